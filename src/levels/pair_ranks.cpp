// The ranks of the pair values for the level statistics: one stable radix
// sort of the values, with a check for Ctrl-C every ~10 ms, so that a sort
// of a billion values can be stopped (R's order() cannot be while it runs).
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "../frame/interrupts.h"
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

// Digits of 11 bits: 2048 buckets keep the scatter's write streams within
// the caches (16-bit digits ran 2.5 times slower at 50 million values).
constexpr int digit_bits = 11;
constexpr int digits = (64 + digit_bits - 1) / digit_bits;
constexpr std::size_t buckets = std::size_t(1) << digit_bits;
constexpr R_xlen_t block = 1 << 16;

inline std::size_t digit_of(std::uint64_t key, int d) {
  return static_cast<std::size_t>(key >> (d * digit_bits)) & (buckets - 1);
}

// The same stable sort on threads: the array is cut into one contiguous run
// per thread, and every pass counts each run's digits, gives run c's keys
// of digit b the places after those of every smaller digit and after those
// of digit b in runs before c, and moves every run in its own order. Keys
// of one digit thus keep their order, as in the one-run sort, and the
// result is the same permutation. The runs go in bands of 2^20 keys each,
// with an interrupt check between bands. Returns whether the keys ended in
// the second buffers.
struct ThreadedSort {
  std::uint64_t *keys, *keys_next;
  int *at, *at_next;
  R_xlen_t count;
  int threads;
  R_xlen_t *counts;  // runs x buckets, run c's counts at c * buckets
  tarvok::InterruptPacer *pacer;

  void run_start(int c, R_xlen_t *begin, R_xlen_t *end) const {
    long long b, e;
    tarvok::chunk_range(count, threads, c, &b, &e);
    *begin = static_cast<R_xlen_t>(b);
    *end = static_cast<R_xlen_t>(e);
  }
  // body(c, from, to) over band `band` of every run, side by side.
  template <class Body>
  void in_bands(double units, Body &&body) const {
    constexpr R_xlen_t band = R_xlen_t(1) << 20;
    const R_xlen_t longest = count / threads + 1;
    for (R_xlen_t first = 0; first < longest; first += band) {
      tarvok::run_chunks(threads, threads, [&](int c) {
        R_xlen_t begin, end;
        run_start(c, &begin, &end);
        const R_xlen_t from = begin + first;
        const R_xlen_t to = from + band < end ? from + band : end;
        if (from < to) body(c, from, to);
      });
      const R_xlen_t done = band * threads < count ? band * threads : count;
      pacer->done(units * static_cast<double>(done));
    }
  }
};

bool sort_on_threads(ThreadedSort &t, const R_xlen_t *histogram) {
  bool swapped = false;
  for (int d = 0; d < digits; ++d) {
    if (t.count == 0 || histogram[d * buckets + digit_of(t.keys[0], d)] == t.count) continue;
    std::memset(t.counts, 0, sizeof(R_xlen_t) * buckets * static_cast<std::size_t>(t.threads));
    const std::uint64_t *keys = t.keys;
    t.in_bands(1.0, [&](int c, R_xlen_t from, R_xlen_t to) {
      R_xlen_t *mine = t.counts + static_cast<std::size_t>(c) * buckets;
      for (R_xlen_t i = from; i < to; ++i) ++mine[digit_of(keys[i], d)];
    });
    R_xlen_t total = 0;
    for (std::size_t b = 0; b < buckets; ++b)
      for (int c = 0; c < t.threads; ++c) {
        R_xlen_t &place = t.counts[static_cast<std::size_t>(c) * buckets + b];
        const R_xlen_t here = place;
        place = total;
        total += here;
      }
    std::uint64_t *keys_next = t.keys_next;
    const int *at = t.at;
    int *at_next = t.at_next;
    t.in_bands(3.0, [&](int c, R_xlen_t from, R_xlen_t to) {
      R_xlen_t *offset = t.counts + static_cast<std::size_t>(c) * buckets;
      for (R_xlen_t i = from; i < to; ++i) {
        const R_xlen_t place = offset[digit_of(keys[i], d)]++;
        keys_next[place] = keys[i];
        at_next[place] = at[i];
      }
    });
    std::uint64_t *k = t.keys; t.keys = t.keys_next; t.keys_next = k;
    int *a = t.at; t.at = t.at_next; t.at_next = a;
    swapped = !swapped;
  }
  return swapped;
}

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
  const double *x = REAL(values);
  tarvok::InterruptPacer pacer;

  // Two key buffers and two position buffers, as R vectors so that an
  // interrupt leaves them to the garbage collector. After the sort the
  // spare key buffer receives the ranks.
  SEXP key_a = PROTECT(Rf_allocVector(REALSXP, count));
  SEXP key_b = PROTECT(Rf_allocVector(REALSXP, count));
  SEXP at_a = PROTECT(Rf_allocVector(INTSXP, count));
  SEXP at_b = PROTECT(Rf_allocVector(INTSXP, count));
  std::uint64_t *keys = reinterpret_cast<std::uint64_t *>(REAL(key_a));
  std::uint64_t *keys_next = reinterpret_cast<std::uint64_t *>(REAL(key_b));
  int *at = INTEGER(at_a);
  int *at_next = INTEGER(at_b);
  R_xlen_t *histogram =
      reinterpret_cast<R_xlen_t *>(R_alloc(digits * buckets, sizeof(R_xlen_t)));
  std::memset(histogram, 0, digits * buckets * sizeof(R_xlen_t));

  R_xlen_t missing = 0;
  for (R_xlen_t start = 0; start < count; start += block) {
    const R_xlen_t end = start + block < count ? start + block : count;
    for (R_xlen_t i = start; i < end; ++i) {
      // NA and NaN (of either sign) sort after every value.
      const bool absent = std::isnan(x[i]);
      if (absent) ++missing;
      const std::uint64_t key = absent ? ~std::uint64_t(0) : order_key(x[i]);
      keys[i] = key;
      at[i] = static_cast<int>(i + 1);
      for (int d = 0; d < digits; ++d) ++histogram[d * buckets + digit_of(key, d)];
    }
    pacer.done(4.0 * static_cast<double>(end - start));
  }

  // From a million values on, the passes run on threads.
  const int threads =
      count >= tarvok::threaded_from(1 << 20) ? tarvok::thread_count() : 1;
  bool swapped = false;
  if (threads > 1) {
    ThreadedSort t{keys, keys_next, at, at_next, count, threads,
                   reinterpret_cast<R_xlen_t *>(
                       R_alloc(buckets * static_cast<std::size_t>(threads), sizeof(R_xlen_t))),
                   &pacer};
    swapped = sort_on_threads(t, histogram);
    keys = t.keys;
    at = t.at;
  }
  for (int d = 0; d < digits && threads == 1; ++d) {
    R_xlen_t *offset = histogram + d * buckets;
    // A digit shared by every key moves nothing.
    if (count == 0 || offset[digit_of(keys[0], d)] == count) continue;
    R_xlen_t total = 0;
    for (std::size_t b = 0; b < buckets; ++b) {
      const R_xlen_t here = offset[b];
      offset[b] = total;
      total += here;
    }
    for (R_xlen_t start = 0; start < count; start += block) {
      const R_xlen_t end = start + block < count ? start + block : count;
      for (R_xlen_t i = start; i < end; ++i) {
        const R_xlen_t to = offset[digit_of(keys[i], d)]++;
        keys_next[to] = keys[i];
        at_next[to] = at[i];
      }
      pacer.done(3.0 * static_cast<double>(end - start));
    }
    std::uint64_t *k = keys; keys = keys_next; keys_next = k;
    int *a = at; at = at_next; at_next = a;
    swapped = !swapped;
  }
  SEXP order = swapped ? at_b : at_a;
  SEXP ranks = swapped ? key_a : key_b;
  double *r2 = REAL(ranks);
  const R_xlen_t observed = count - missing;
  for (R_xlen_t k = observed; k < count; ++k) r2[at[k] - 1] = 0;

  // Tie groups: a first pass counts them and writes the ranks, a second
  // one lists them.
  R_xlen_t groups = 0;
  long double tie_cubes = 0;
  for (R_xlen_t first = 0; first < observed;) {
    R_xlen_t last = first;
    while (last + 1 < observed && keys[last + 1] == keys[first]) ++last;
    const R_xlen_t size = last - first + 1;
    if (size > 1) {
      ++groups;
      const double t = static_cast<double>(size);
      tie_cubes += std::pow(t, 3.0) - t;
    }
    const double rank = static_cast<double>(first + 1) + static_cast<double>(last + 1);
    for (R_xlen_t k = first; k <= last; ++k) r2[at[k] - 1] = rank;
    pacer.done(2.0 * static_cast<double>(size));
    first = last + 1;
  }
  SEXP starts = PROTECT(Rf_allocVector(INTSXP, groups));
  SEXP sizes = PROTECT(Rf_allocVector(INTSXP, groups));
  R_xlen_t g = 0;
  for (R_xlen_t first = 0; first < observed && g < groups;) {
    R_xlen_t last = first;
    while (last + 1 < observed && keys[last + 1] == keys[first]) ++last;
    if (last > first) {
      INTEGER(starts)[g] = static_cast<int>(first + 1);
      INTEGER(sizes)[g] = static_cast<int>(last - first + 1);
      ++g;
    }
    pacer.done(static_cast<double>(last - first + 1));
    first = last + 1;
  }

  SEXP result = PROTECT(Rf_allocVector(VECSXP, 6));
  SEXP names = PROTECT(Rf_allocVector(STRSXP, 6));
  const char *labels[] = {"r2", "order", "starts", "sizes", "tie_cubes", "missing"};
  for (int i = 0; i < 6; ++i) SET_STRING_ELT(names, i, Rf_mkChar(labels[i]));
  SET_VECTOR_ELT(result, 0, ranks);
  SET_VECTOR_ELT(result, 1, order);
  SET_VECTOR_ELT(result, 2, starts);
  SET_VECTOR_ELT(result, 3, sizes);
  SET_VECTOR_ELT(result, 4, Rf_ScalarReal(static_cast<double>(tie_cubes)));
  SET_VECTOR_ELT(result, 5, Rf_ScalarReal(static_cast<double>(missing)));
  Rf_setAttrib(result, R_NamesSymbol, names);
  UNPROTECT(8);
  return result;
}
