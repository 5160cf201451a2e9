// The walk of the level statistics: for every merge, the sum of the doubled
// midranks of the pairs it moves from between to within (the pairs across
// its two children), their number when some pairs have no similarity, and
// on request every pair's merge.
//
// A pair (i, j) is moved by the merge that first holds both objects. For
// object i, the merges above its leaf cut the leaf layout into nested
// blocks, and the positions each merge adds to i's cluster (the other
// child's block) tile the layout: one pass over them gives the merge of
// every pair in i's row, and i's pairs with later objects are a contiguous
// run of the pair vector. The rows run on threads; every sum is of whole
// numbers below 2^53 (64-bit integers per thread, added at the end), so
// no result depends on the order or the thread count.
#include <cstdint>
#include <cstring>

#include "../frame/interrupts.h"
#include "../frame/scratch.h"
#include "../frame/threads.h"
#include "../glue/routines.h"

// ext_level_walk(r2, merge, leaf, start, first, levels_wanted, base): r2 the
// doubled midranks in dist order (0 for a pair without a similarity);
// merge the tree's merge table (integer, n - 1 rows); leaf, start and
// first the leaf layout (1-based, as tree_shape gives them: merge m's
// block starts at start[m], its first child fills first[m] positions);
// levels_wanted TRUE to return every pair's merge; base a whole number
// from 2 to 2^30. Returns list(high, low, seen, level_of): per merge the
// sum of the moved pairs' r2 as high * base + low (0 <= low < base; the
// sum itself can pass 2^53 on large trees), the number of them with
// r2 > 0 (doubles, exact), and the 1-based merge of every pair (an integer
// pair vector) or NULL.
extern "C" SEXP ext_level_walk(SEXP r2_, SEXP merge_, SEXP leaf_, SEXP start_, SEXP first_,
                               SEXP levels_wanted, SEXP base_) {
  if (TYPEOF(r2_) != REALSXP || TYPEOF(merge_) != INTSXP || TYPEOF(leaf_) != INTSXP ||
      TYPEOF(start_) != INTSXP || TYPEOF(first_) != INTSXP || TYPEOF(levels_wanted) != LGLSXP ||
      XLENGTH(levels_wanted) != 1 || TYPEOF(base_) != REALSXP || XLENGTH(base_) != 1 ||
      !(REAL(base_)[0] >= 2 && REAL(base_)[0] <= 1073741824.0) ||
      REAL(base_)[0] != static_cast<double>(static_cast<std::int64_t>(REAL(base_)[0])))
    Rf_error("internal error: bad arguments to the level walk");
  const std::int64_t base = static_cast<std::int64_t>(REAL(base_)[0]);
  const int n = static_cast<int>(XLENGTH(leaf_));
  const R_xlen_t pairs = static_cast<R_xlen_t>(n) * (n - 1) / 2;
  if (n < 2 || XLENGTH(r2_) != pairs || XLENGTH(merge_) != 2 * static_cast<R_xlen_t>(n - 1) ||
      XLENGTH(start_) != n - 1 || XLENGTH(first_) != n - 1)
    Rf_error("internal error: the level walk's layout does not fit the pairs");
  const double *r2 = REAL(r2_);
  const int *merge = INTEGER(merge_);
  const int *leaf = INTEGER(leaf_), *start = INTEGER(start_), *first = INTEGER(first_);
  const bool note = LOGICAL(levels_wanted)[0] == TRUE;
  const int steps = n - 1;

  // The merge above every leaf and every merge (0-based; -1 above the root),
  // and each merge's block end.
  int *above_leaf = tarvok::scratch<int>(n);
  int *above = tarvok::scratch<int>(steps);
  int *end = tarvok::scratch<int>(steps);
  for (int i = 0; i < n; ++i) above_leaf[i] = -1;
  for (int m = 0; m < steps; ++m) above[m] = -1;
  int *size = tarvok::scratch<int>(steps);
  for (int m = 0; m < steps; ++m) {
    int total = 0;
    for (int side = 0; side < 2; ++side) {
      const int child = merge[m + side * steps];
      if (child < 0 && -child <= n) {
        above_leaf[-child - 1] = m;
        total += 1;
      } else if (child > 0 && child <= m) {
        above[child - 1] = m;
        total += size[child - 1];
      } else {
        Rf_error("internal error: a bad merge table in the level walk");
      }
    }
    size[m] = total;
    end[m] = start[m] - 1 + total;
    if (start[m] < 1 || end[m] > n || first[m] < 1 || first[m] >= total)
      Rf_error("internal error: a merge's block lies outside the layout");
  }
  for (int i = 0; i < n; ++i)
    if (above_leaf[i] < 0 || leaf[i] < 1 || leaf[i] > n)
      Rf_error("internal error: a leaf outside the layout");

  SEXP level_of_ = PROTECT(note ? Rf_allocVector(INTSXP, pairs) : R_NilValue);
  int *level_of = note ? INTEGER(level_of_) : nullptr;

  const int threads = pairs >= tarvok::threaded_from(1 << 16) ? tarvok::thread_count() : 1;
  std::int64_t *moved = tarvok::scratch<std::int64_t>(static_cast<std::size_t>(steps) * threads);
  std::int64_t *seen = tarvok::scratch<std::int64_t>(static_cast<std::size_t>(steps) * threads);
  std::memset(moved, 0, sizeof(std::int64_t) * steps * threads);
  std::memset(seen, 0, sizeof(std::int64_t) * steps * threads);
  int *rows = tarvok::scratch<int>(static_cast<std::size_t>(n) * threads);
  tarvok::InterruptPacer pacer;

  // Rows in blocks of about the same number of pairs: block b holds the
  // objects whose rows start in its share of the pair vector.
  const int blocks = n < 256 ? 1 : 256;
  int *first_row = tarvok::scratch<int>(blocks + 1);
  {
    int i = 0;
    for (int b = 0; b <= blocks; ++b) {
      const R_xlen_t from = pairs * b / blocks;
      while (i < n - 1 && static_cast<R_xlen_t>(i) * (2 * n - i - 1) / 2 < from) ++i;
      first_row[b] = b == blocks ? n - 1 : i;
    }
  }
  tarvok::run_blocks(
      static_cast<std::size_t>(blocks), 1, threads,
      [&](std::size_t b_from, std::size_t b_to) {
        const int w = tarvok::worker_index();
        std::int64_t *my_moved = moved + static_cast<std::size_t>(steps) * w;
        std::int64_t *my_seen = seen + static_cast<std::size_t>(steps) * w;
        int *level = rows + static_cast<std::size_t>(n) * w;  // by layout position
        for (std::size_t b = b_from; b < b_to; ++b) {
          for (int i = first_row[b]; i < first_row[b + 1]; ++i) {
            const int p = leaf[i] - 1;
            for (int m = above_leaf[i]; m >= 0; m = above[m]) {
              const int u = start[m] - 1, mid = u + first[m];
              const int from = p < mid ? mid : u, to = p < mid ? end[m] : mid;
              for (int q = from; q < to; ++q) level[q] = m;
            }
            const R_xlen_t row = static_cast<R_xlen_t>(i) * (2 * n - i - 1) / 2 - (i + 1);
            for (int j = i + 1; j < n; ++j) {
              const int m = level[leaf[j] - 1];
              const double value = r2[row + j];
              my_moved[m] += static_cast<std::int64_t>(value);
              my_seen[m] += value > 0;
              if (note) level_of[row + j] = m + 1;
            }
          }
        }
      },
      [&](std::size_t done) {
        // A pair is a read, a lookup, an addition and a write (8 units),
        // a row's layout labels one more unit per object.
        pacer.done(static_cast<double>(done) * (static_cast<double>(pairs) * 8.0 +
                                                static_cast<double>(n) * n) / blocks);
      });

  SEXP high_ = PROTECT(Rf_allocVector(REALSXP, steps));
  SEXP low_ = PROTECT(Rf_allocVector(REALSXP, steps));
  SEXP seen_ = PROTECT(Rf_allocVector(REALSXP, steps));
  for (int m = 0; m < steps; ++m) {
    std::int64_t a = 0, c = 0;
    for (int w = 0; w < threads; ++w) {
      a += moved[static_cast<std::size_t>(steps) * w + m];
      c += seen[static_cast<std::size_t>(steps) * w + m];
    }
    REAL(high_)[m] = static_cast<double>(a / base);
    REAL(low_)[m] = static_cast<double>(a % base);
    REAL(seen_)[m] = static_cast<double>(c);
  }
  SEXP result = PROTECT(Rf_allocVector(VECSXP, 4));
  SEXP names = PROTECT(Rf_allocVector(STRSXP, 4));
  const char *labels[] = {"high", "low", "seen", "level_of"};
  for (int i = 0; i < 4; ++i) SET_STRING_ELT(names, i, Rf_mkChar(labels[i]));
  SET_VECTOR_ELT(result, 0, high_);
  SET_VECTOR_ELT(result, 1, low_);
  SET_VECTOR_ELT(result, 2, seen_);
  SET_VECTOR_ELT(result, 3, level_of_);
  Rf_setAttrib(result, R_NamesSymbol, names);
  UNPROTECT(6);
  return result;
}
