// The ranks of the pair values for the level statistics: one stable radix
// sort of the values, with a check for Ctrl-C every ~10 ms, so that a sort
// of a billion values can be stopped (R's order() cannot be while it runs).
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "../frame/huge_pages.h"
#include "../frame/interrupts.h"
#include "../frame/scratch.h"
#include "../frame/threads.h"
#include "../glue/routines.h"

namespace {

// A double as an unsigned key in the order of the values: the sign bit of
// positive values is set, negative values are inverted bit for bit. -0 is
// read as +0, so that the two zeros tie as they compare equal.
inline std::uint64_t order_key(double x) {
  if (x == 0) x = 0.0;
  std::uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  return (bits >> 63) ? ~bits : bits | (std::uint64_t(1) << 63);
}

// The sort runs from the most significant bits down, 11 bits a pass
// (2048 buckets keep the scatter's write streams within the caches; 16-bit
// digits ran 2.5 times slower at 50 million values), starting below the
// highest bit in which any two keys differ. Every pass is stable, so keys
// of one bucket keep their order, and a range is split further until it is
// small enough for insertion sort or its keys are equal. The result, a
// stable sort, is one permutation whatever the thread count. Compared with
// passes from the least significant digit up, a range that fits the caches
// is sorted there, and digits shared by a range's keys move nothing.
constexpr int digit_bits = 11;
constexpr std::size_t buckets = std::size_t(1) << digit_bits;
constexpr R_xlen_t insertion_below = 48;
constexpr int min_digit_bits = 6;

int highest_bit(std::uint64_t v) {
  int b = -1;
  while (v) {
    v >>= 1;
    ++b;
  }
  return b;
}

// Stable insertion sort of keys[from, to) with their positions.
void insertion_sort(std::uint64_t *keys, int *at, R_xlen_t from, R_xlen_t to) {
  for (R_xlen_t i = from + 1; i < to; ++i) {
    const std::uint64_t key = keys[i];
    const int where = at[i];
    R_xlen_t j = i;
    while (j > from && keys[j - 1] > key) {
      keys[j] = keys[j - 1];
      at[j] = at[j - 1];
      --j;
    }
    keys[j] = key;
    at[j] = where;
  }
}

// Sorts [from, to) whose keys agree above bit `bits` (the bits below it
// are left), reading (keys, at) and using (spare_keys, spare_at) for the
// scatter; the sorted range ends in (final_keys, final_at), which is one
// of the two pairs of buffers.
struct Buffers {
  std::uint64_t *keys[2];
  int *at[2];
};

// A range of the buffers still to sort: [from, to) in buffers `side`, its
// keys equal above bit `bits`.
struct Range {
  R_xlen_t from, to;
  int bits, side;
};

constexpr int digits = (64 + digit_bits - 1) / digit_bits;

void sort_range(const Buffers &b, int side, int final_side, R_xlen_t from, R_xlen_t to, int bits) {
  std::uint64_t *keys = b.keys[side];
  int *at = b.at[side];
  if (to - from <= insertion_below || bits <= 0) {
    if (bits > 0) insertion_sort(keys, at, from, to);
    if (side != final_side) {
      std::memcpy(b.keys[final_side] + from, keys + from, sizeof(std::uint64_t) * (to - from));
      std::memcpy(b.at[final_side] + from, at + from, sizeof(int) * (to - from));
    }
    return;
  }
  // A short range takes a narrower digit (about two keys a bucket), so
  // that clearing and walking the buckets does not outweigh its keys.
  int width = bits < digit_bits ? bits : digit_bits;
  const int fitting = std::max(min_digit_bits, highest_bit(static_cast<std::uint64_t>(to - from)) - 1);
  if (fitting < width) width = fitting;
  const int shift = bits - width;
  const std::uint64_t mask = (std::uint64_t(1) << width) - 1;
  // Ranges here are below 2^31 keys.
  const std::size_t used = std::size_t(1) << width;
  int count[buckets + 1];
  std::memset(count, 0, sizeof(int) * (used + 1));
  for (R_xlen_t i = from; i < to; ++i) ++count[((keys[i] >> shift) & mask) + 1];
  // One bucket holding every key: nothing moves at this digit.
  if (count[((keys[from] >> shift) & mask) + 1] == to - from) {
    sort_range(b, side, final_side, from, to, shift);
    return;
  }
  for (std::size_t d = 0; d < used; ++d) count[d + 1] += count[d];
  int place[buckets];
  for (std::size_t d = 0; d < used; ++d) place[d] = count[d];
  std::uint64_t *next_keys = b.keys[1 - side];
  int *next_at = b.at[1 - side];
  for (R_xlen_t i = from; i < to; ++i) {
    const R_xlen_t p = from + place[(keys[i] >> shift) & mask]++;
    next_keys[p] = keys[i];
    next_at[p] = at[i];
  }
  for (std::size_t d = 0; d < used; ++d)
    if (count[d + 1] > count[d])
      sort_range(b, 1 - side, final_side, from + count[d], from + count[d + 1], shift);
}

}  // namespace

namespace {

// The ranking of ext_pair_ranks, its four buffers given (see there); a
// workspace to hand back is added to the result as its element
// "workspace".
SEXP rank_pairs(SEXP values, SEXP key_a, SEXP key_b, SEXP at_a, SEXP at_b,
                SEXP workspace = R_NilValue);

}  // namespace

// ext_pair_ranks(values): values a double vector, read in place. Returns
// list(r2, order, starts, sizes, tie_cubes, missing) over the values that
// are not NA or NaN: the doubled midranks among them (a value at sorted
// position k gets 2k, a tie group at sorted positions a..b gets a + b; a
// missing value gets 0), the 1-based positions in ascending order of value
// (ties in the order of the pairs, as order(method = "radix") gives them;
// the missing values last), the first sorted position and size of every
// tie group of two or more values, the tie correction sum of t^3 - t,
// added as R's sum() adds it, and the number of missing values.
extern "C" SEXP ext_pair_ranks(SEXP values) {
  if (TYPEOF(values) != REALSXP) Rf_error("internal error: pair values must be doubles");
  const R_xlen_t count = XLENGTH(values);
  if (count > INT_MAX) Rf_error("internal error: too many pair values for 32-bit positions");
  // Two key buffers and two position buffers, as R vectors so that an
  // interrupt leaves them to the garbage collector. After the sort the
  // spare key buffer receives the ranks.
  SEXP key_a = PROTECT(Rf_allocVector(REALSXP, count));
  SEXP key_b = PROTECT(Rf_allocVector(REALSXP, count));
  SEXP at_a = PROTECT(Rf_allocVector(INTSXP, count));
  SEXP at_b = PROTECT(Rf_allocVector(INTSXP, count));
  SEXP result = rank_pairs(values, key_a, key_b, at_a, at_b);
  UNPROTECT(4);
  return result;
}

namespace {

SEXP fresh_workspace(R_xlen_t count) {
  SEXP workspace = PROTECT(Rf_allocVector(VECSXP, 4));
  SET_VECTOR_ELT(workspace, 0, Rf_allocVector(REALSXP, count));
  SET_VECTOR_ELT(workspace, 1, Rf_allocVector(REALSXP, count));
  SET_VECTOR_ELT(workspace, 2, Rf_allocVector(INTSXP, count));
  SET_VECTOR_ELT(workspace, 3, Rf_allocVector(INTSXP, count));
  UNPROTECT(1);
  return workspace;
}

}  // namespace

// ext_pair_ranks_into(values, workspace): as ext_pair_ranks, in the
// buffers of workspace, list(double, double, integer, integer) vectors as
// long as values, which many rankings of pair vectors of one length (the
// null data sets of a reference) reuse: no fresh memory to fault in and
// nothing for the garbage collector per ranking. The r2 and order
// returned are the workspace's first and fourth vectors, overwritten by
// the next ranking into it. An empty list asks for a fresh workspace
// (left unwritten until the ranking, so that it can take huge pages),
// which the result holds as its element "workspace" for the next one.
extern "C" SEXP ext_pair_ranks_into(SEXP values, SEXP workspace) {
  if (TYPEOF(values) != REALSXP) Rf_error("internal error: pair values must be doubles");
  const R_xlen_t count = XLENGTH(values);
  if (count > INT_MAX) Rf_error("internal error: too many pair values for 32-bit positions");
  const SEXPTYPE kinds[] = {REALSXP, REALSXP, INTSXP, INTSXP};
  if (TYPEOF(workspace) != VECSXP || (XLENGTH(workspace) != 4 && XLENGTH(workspace) != 0))
    Rf_error("internal error: a ranking workspace is a list of four vectors");
  if (XLENGTH(workspace) == 0) {
    SEXP fresh = PROTECT(fresh_workspace(count));
    SEXP result = rank_pairs(values, VECTOR_ELT(fresh, 0), VECTOR_ELT(fresh, 1),
                             VECTOR_ELT(fresh, 2), VECTOR_ELT(fresh, 3), fresh);
    UNPROTECT(1);
    return result;
  }
  for (int k = 0; k < 4; ++k) {
    SEXP buffer = VECTOR_ELT(workspace, k);
    if (TYPEOF(buffer) != kinds[k] || XLENGTH(buffer) != count)
      Rf_error("internal error: a ranking workspace does not fit the pair values");
  }
  return rank_pairs(values, VECTOR_ELT(workspace, 0), VECTOR_ELT(workspace, 1),
                    VECTOR_ELT(workspace, 2), VECTOR_ELT(workspace, 3));
}

namespace {

SEXP rank_pairs(SEXP values, SEXP key_a, SEXP key_b, SEXP at_a, SEXP at_b, SEXP workspace) {
  const R_xlen_t count = XLENGTH(values);
  const double *x = REAL(values);
  tarvok::InterruptPacer pacer;
  // Fresh memory costs a fault per small page at its first write: on huge
  // pages the four buffers take 512 times fewer.
  tarvok::advise_huge_pages(REAL(key_a), sizeof(double) * static_cast<std::size_t>(count));
  tarvok::advise_huge_pages(REAL(key_b), sizeof(double) * static_cast<std::size_t>(count));
  tarvok::advise_huge_pages(INTEGER(at_a), sizeof(int) * static_cast<std::size_t>(count));
  tarvok::advise_huge_pages(INTEGER(at_b), sizeof(int) * static_cast<std::size_t>(count));
  Buffers buffers{{reinterpret_cast<std::uint64_t *>(REAL(key_a)),
                   reinterpret_cast<std::uint64_t *>(REAL(key_b))},
                  {INTEGER(at_a), INTEGER(at_b)}};
  std::uint64_t *keys = buffers.keys[0];
  int *at = buffers.at[0];

  // From a million values on, the passes run on threads.
  const int threads =
      count >= tarvok::threaded_from(1 << 20) ? tarvok::thread_count() : 1;
  const int runs = threads;
  R_xlen_t *run_missing = tarvok::scratch<R_xlen_t>(runs);
  std::uint64_t *run_differ = tarvok::scratch<std::uint64_t>(runs);
  const std::uint64_t first_key = count > 0 && !std::isnan(x[0]) ? order_key(x[0]) : ~std::uint64_t(0);
  auto run_range = [&](int c, R_xlen_t *begin, R_xlen_t *end) {
    long long b, e;
    tarvok::chunk_range(count, runs, c, &b, &e);
    *begin = static_cast<R_xlen_t>(b);
    *end = static_cast<R_xlen_t>(e);
  };
  // Runs side by side in bands of 2^20 keys, an interrupt check between.
  auto in_bands = [&](double units, auto &&body) {
    constexpr R_xlen_t band = R_xlen_t(1) << 20;
    const R_xlen_t longest = count / runs + 1;
    for (R_xlen_t first = 0; first < longest; first += band) {
      tarvok::run_chunks(threads, runs, [&](int c) {
        R_xlen_t begin, end;
        run_range(c, &begin, &end);
        const R_xlen_t from = begin + first;
        const R_xlen_t to = from + band < end ? from + band : end;
        if (from < to) body(c, from, to);
      });
      const R_xlen_t done = band * runs < count ? band * runs : count;
      pacer.done(units * static_cast<double>(done));
    }
  };
  for (int c = 0; c < runs; ++c) {
    run_missing[c] = 0;
    run_differ[c] = 0;
  }
  // The first write to fresh memory: a page fault every few hundred keys
  // (which may wait for the kernel to find a huge page), counted as such.
  in_bands(8.0, [&](int c, R_xlen_t from, R_xlen_t to) {
    R_xlen_t missing = 0;
    std::uint64_t differ = 0;
    for (R_xlen_t i = from; i < to; ++i) {
      // NA and NaN (of either sign) sort after every value.
      const bool absent = std::isnan(x[i]);
      missing += absent;
      const std::uint64_t key = absent ? ~std::uint64_t(0) : order_key(x[i]);
      keys[i] = key;
      at[i] = static_cast<int>(i + 1);
      differ |= key ^ first_key;
    }
    run_missing[c] += missing;
    run_differ[c] |= differ;
  });
  R_xlen_t missing = 0;
  std::uint64_t differ = 0;
  for (int c = 0; c < runs; ++c) {
    missing += run_missing[c];
    differ |= run_differ[c];
  }

  // The sorted keys end in the second buffers. A range too large for one
  // thread is split by a pass on threads (each run of it counted and
  // scattered in order, so that keys of one bucket keep their order);
  // the pieces that are small enough are sorted side by side at the end,
  // each on one thread.
  const int high = highest_bit(differ);
  if (high < 0) {
    std::memcpy(buffers.keys[1], keys, sizeof(std::uint64_t) * count);
    std::memcpy(buffers.at[1], at, sizeof(int) * count);
  } else {
    // Also on one thread, so that Ctrl-C is looked for between the pieces.
    const R_xlen_t large = std::max<R_xlen_t>(count / (8 * threads), 1 << 16);
    // Ranges still to sort (a stack: each split leaves at most 2048 pieces
    // at each of at most 6 levels) and the small ones, listed as they
    // appear (each split of a large range, at most count / large of them
    // per level, leaves at most 2048).
    Range *pending = tarvok::scratch<Range>(digits * buckets + 2);
    Range *small = tarvok::scratch<Range>(
        static_cast<std::size_t>(digits) * buckets * static_cast<std::size_t>(count / large + 1) + 2);
    int open = 0;
    R_xlen_t closed = 0;
    pending[open++] = Range{0, count, high + 1, 0};
    R_xlen_t *counts = tarvok::scratch<R_xlen_t>((buckets + 1) * threads);
    while (open > 0) {
      const Range r = pending[--open];
      if (r.to - r.from < large || r.bits <= 0) {
        small[closed++] = r;
        continue;
      }
      const int width = r.bits < digit_bits ? r.bits : digit_bits;
      const int shift = r.bits - width;
      const std::uint64_t mask = (std::uint64_t(1) << width) - 1;
      const std::uint64_t *from_keys = buffers.keys[r.side];
      const int *from_at = buffers.at[r.side];
      std::uint64_t *to_keys = buffers.keys[1 - r.side];
      int *to_at = buffers.at[1 - r.side];
      const R_xlen_t length = r.to - r.from;
      std::memset(counts, 0, sizeof(R_xlen_t) * (buckets + 1) * threads);
      auto piece = [&](int c, R_xlen_t *b, R_xlen_t *e) {
        long long pb, pe;
        tarvok::chunk_range(length, threads, c, &pb, &pe);
        *b = r.from + static_cast<R_xlen_t>(pb);
        *e = r.from + static_cast<R_xlen_t>(pe);
      };
      tarvok::run_chunks(threads, threads, [&](int c) {
        R_xlen_t b, e;
        piece(c, &b, &e);
        R_xlen_t *mine = counts + (buckets + 1) * c;
        for (R_xlen_t i = b; i < e; ++i) ++mine[(from_keys[i] >> shift) & mask];
      });
      pacer.done(static_cast<double>(length));
      R_xlen_t starts_of[buckets + 1];
      R_xlen_t total = r.from;
      int used = 0;
      for (std::size_t d = 0; d < buckets; ++d) {
        starts_of[d] = total;
        R_xlen_t in_bucket = 0;
        for (int c = 0; c < threads; ++c) {
          R_xlen_t &place = counts[(buckets + 1) * c + d];
          const R_xlen_t here = place;
          place = total;
          total += here;
          in_bucket += here;
        }
        used += in_bucket > 0;
      }
      starts_of[buckets] = total;
      if (used == 1) {
        // One bucket holds every key: nothing moves at this digit.
        pending[open++] = Range{r.from, r.to, shift, r.side};
        continue;
      }
      tarvok::run_chunks(threads, threads, [&](int c) {
        R_xlen_t b, e;
        piece(c, &b, &e);
        R_xlen_t *place = counts + (buckets + 1) * c;
        for (R_xlen_t i = b; i < e; ++i) {
          const R_xlen_t p = place[(from_keys[i] >> shift) & mask]++;
          to_keys[p] = from_keys[i];
          to_at[p] = from_at[i];
        }
      });
      pacer.done(3.0 * static_cast<double>(length));
      for (std::size_t d = 0; d < buckets; ++d)
        if (starts_of[d + 1] > starts_of[d])
          pending[open++] = Range{starts_of[d], starts_of[d + 1], shift, 1 - r.side};
    }
    // The small ranges, in groups of about equal numbers of keys.
    const int groups = static_cast<int>(std::min<R_xlen_t>(64 * threads, closed));
    R_xlen_t *group_first = tarvok::scratch<R_xlen_t>(groups + 1);
    {
      R_xlen_t k = 0, keys_before = 0;
      for (int g = 0; g < groups; ++g) {
        group_first[g] = k;
        const R_xlen_t goal = count * (g + 1) / groups;
        while (k < closed && (keys_before < goal || g == groups - 1)) {
          keys_before += small[k].to - small[k].from;
          ++k;
        }
      }
      group_first[groups] = closed;
    }
    tarvok::run_blocks(
        static_cast<std::size_t>(groups), 1, threads,
        [&](std::size_t g_from, std::size_t g_to) {
          for (std::size_t g = g_from; g < g_to; ++g)
            for (R_xlen_t k = group_first[g]; k < group_first[g + 1]; ++k)
              sort_range(buffers, small[k].side, 1, small[k].from, small[k].to, small[k].bits);
        },
        [&](std::size_t done) {
          pacer.done(6.0 * static_cast<double>(count) * static_cast<double>(done) / groups);
        });
  }
  keys = buffers.keys[1];
  at = buffers.at[1];
  SEXP order = at_b;
  SEXP ranks = key_a;
  double *r2 = REAL(ranks);
  const R_xlen_t observed = count - missing;
  for (R_xlen_t k = observed; k < count; ++k) r2[at[k] - 1] = 0;

  // Ranks on threads: every run of the sorted keys finds the ends of the
  // tie groups it holds (looking past its own ends where a group runs on).
  R_xlen_t groups = 0;
  {
    R_xlen_t *run_groups = tarvok::scratch<R_xlen_t>(runs);
    auto ranks_of = [&](int c, R_xlen_t from, R_xlen_t to) {
      R_xlen_t tied = 0;
      R_xlen_t first = from;
      while (first > 0 && keys[first - 1] == keys[from]) --first;
      for (R_xlen_t k = from; k < to;) {
        R_xlen_t last = k;
        while (last + 1 < observed && keys[last + 1] == keys[k]) ++last;
        if (first == k && last > first) ++tied;
        const double rank = static_cast<double>(first + 1) + static_cast<double>(last + 1);
        const R_xlen_t stop = last < to ? last + 1 : to;
        for (R_xlen_t j = k; j < stop; ++j) r2[at[j] - 1] = rank;
        k = last + 1;
        first = k;
      }
      run_groups[c] += tied;
    };
    for (int c = 0; c < runs; ++c) run_groups[c] = 0;
    const R_xlen_t longest = observed / runs + 1;
    constexpr R_xlen_t band = R_xlen_t(1) << 20;
    for (R_xlen_t first = 0; first < longest; first += band) {
      tarvok::run_chunks(threads, runs, [&](int c) {
        long long b, e;
        tarvok::chunk_range(observed, runs, c, &b, &e);
        const R_xlen_t from = static_cast<R_xlen_t>(b) + first;
        const R_xlen_t end = static_cast<R_xlen_t>(e);
        const R_xlen_t to = from + band < end ? from + band : end;
        if (from < to) ranks_of(c, from, to);
      });
      pacer.done(2.0 * static_cast<double>(band * runs < observed ? band * runs : observed));
    }
    for (int c = 0; c < runs; ++c) groups += run_groups[c];
  }

  // The tie groups of two or more values, listed in order (only where
  // there are ties), and the tie correction summed in that order.
  SEXP starts = PROTECT(Rf_allocVector(INTSXP, groups));
  SEXP sizes = PROTECT(Rf_allocVector(INTSXP, groups));
  long double tie_cubes = 0;
  R_xlen_t g = 0;
  for (R_xlen_t first = 0; first < observed && g < groups;) {
    R_xlen_t last = first;
    while (last + 1 < observed && keys[last + 1] == keys[first]) ++last;
    if (last > first) {
      INTEGER(starts)[g] = static_cast<int>(first + 1);
      INTEGER(sizes)[g] = static_cast<int>(last - first + 1);
      const double t = static_cast<double>(last - first + 1);
      tie_cubes += std::pow(t, 3.0) - t;
      ++g;
    }
    pacer.done(static_cast<double>(last - first + 1));
    first = last + 1;
  }

  const int fields = workspace == R_NilValue ? 6 : 7;
  SEXP result = PROTECT(Rf_allocVector(VECSXP, fields));
  SEXP names = PROTECT(Rf_allocVector(STRSXP, fields));
  const char *labels[] = {"r2", "order", "starts", "sizes", "tie_cubes", "missing", "workspace"};
  for (int i = 0; i < fields; ++i) SET_STRING_ELT(names, i, Rf_mkChar(labels[i]));
  SET_VECTOR_ELT(result, 0, ranks);
  SET_VECTOR_ELT(result, 1, order);
  SET_VECTOR_ELT(result, 2, starts);
  SET_VECTOR_ELT(result, 3, sizes);
  SET_VECTOR_ELT(result, 4, Rf_ScalarReal(static_cast<double>(tie_cubes)));
  SET_VECTOR_ELT(result, 5, Rf_ScalarReal(static_cast<double>(missing)));
  if (fields == 7) SET_VECTOR_ELT(result, 6, workspace);
  Rf_setAttrib(result, R_NamesSymbol, names);
  UNPROTECT(4);
  return result;
}

}  // namespace
