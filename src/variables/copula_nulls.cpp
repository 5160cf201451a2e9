// Null samples of the exact empirical-copula statistic: untied observations
// from the library's own draws, two tie patterns by permutation, and the
// statistic of given contingency tables of two patterns.
#include <algorithm>

#include "../frame/interrupts.h"
#include "../frame/scratch.h"
#include "../glue/routines.h"
#include "copula_exact.h"
#include "draw_order.h"
#include "shuffle.h"

using namespace tarvok::copula_exact;

namespace {

// The order rsort_with_index gives to draws that are equal. R's generators
// have 32 bits of resolution, so among 2n draws equal ones are common once n
// passes some 30000. rsort_with_index is a Shell sort with the gaps
// h = 1, 4, 13, ... (the first above n / 9 first): each pass sorts every
// chain of positions c, c + h, c + 2h, ... stably. So after a pass, chain c
// holds its elements below the tied value v in its first below[c] places,
// then the tied ones in their order of position, then the rest; and as
// h = 3 h' + 1 leaves remainder 1 by the next gap h', position c + h r lies
// in chain (c + r) mod h' of the next pass. The counts below v per chain of
// each pass follow from those of the pass before in O(h), and with them
// the positions of the tied draws: O(n) for a group instead of a sort.
struct TieSpace {
  int *below;
  int *next_below;
  int *step;  // differences over the chains of the next pass
};

constexpr int tie_group_limit = 16;  // larger groups, or more of them: rsort_with_index
constexpr int tie_groups_limit = 8;

int first_gap(int n) {
  int h = 1;
  while (h <= n / 9) h = 3 * h + 1;
  return h;
}

TieSpace tie_space(int n) {
  const std::size_t count = static_cast<std::size_t>(first_gap(n)) + 2;
  return TieSpace{tarvok::scratch<int>(count), tarvok::scratch<int>(count),
                  tarvok::scratch<int>(count)};
}

// order[0..n-1]: the observations (1-based) sorted by draw; order[s..s+k-1]
// have equal draws. Writes them to index[s..s+k-1] in rsort_with_index's
// order.
void order_tie_group(const int *order, int s, int k, int n, TieSpace &w, int *index) {
  int position[tie_group_limit], moved[tie_group_limit];
  for (int j = 0; j < k; ++j) position[j] = order[s + j] - 1;
  int h = first_gap(n);
  for (int c = 0; c < h; ++c) w.below[c] = 0;
  for (int t = 0; t < s; ++t) ++w.below[(order[t] - 1) % h];
  for (;;) {
    for (int j = 0; j < k; ++j) {
      const int c = position[j] % h;
      int before = 0;
      for (int i = 0; i < k; ++i)
        before += position[i] % h == c && position[i] < position[j];
      moved[j] = c + h * (w.below[c] + before);
    }
    for (int j = 0; j < k; ++j) position[j] = moved[j];
    if (h == 1) break;
    const int next = h / 3;
    int every = 0;
    for (int c = 0; c <= next; ++c) w.step[c] = 0;
    for (int c = 0; c < h; ++c) {
      // Places r < below[c] of chain c go to chain (c + r) mod next.
      every += w.below[c] / next;
      const int rest = w.below[c] % next;
      if (rest == 0) continue;
      const int from = c % next, to = from + rest;
      ++w.step[from];
      if (to <= next) {
        --w.step[to];
      } else {
        --w.step[next];
        ++w.step[0];
        --w.step[to - next];
      }
    }
    int running = 0;
    for (int c = 0; c < next; ++c) {
      running += w.step[c];
      w.next_below[c] = every + running;
    }
    int *swap = w.below;
    w.below = w.next_below;
    w.next_below = swap;
    h = next;
  }
  for (int j = 0; j < k; ++j) index[position[j]] = order[s + j];
}

// index[k] = the observation (1-based) with the k-th smallest draw, exactly
// as the library's order_draws gives it (rsort_with_index's order where
// draws are equal), without its Shell sort for a few equal draws.
void order_draws_as_library(double *draws, int *index, const tarvok::DrawOrderSpace &space,
                            TieSpace &ties, int n) {
  const int current = tarvok::radix_sort_draws(draws, space, n);
  if (current < 0) {
    tarvok::order_draws(draws, index, space, n);
    return;
  }
  const std::uint64_t *sorted = space.keys[current];
  const int *order = space.observations[current];
  int groups = 0;
  bool few = true;
  for (int k = 1; few && k < n; ++k) {
    if (sorted[k - 1] != sorted[k]) continue;
    int end = k + 1;
    while (end < n && sorted[end] == sorted[k]) ++end;
    few = ++groups <= tie_groups_limit && end - (k - 1) <= tie_group_limit;
    k = end - 1;
  }
  if (!few) {
    tarvok::order_draws(draws, index, space, n);
    return;
  }
  for (int k = 0; k < n; ++k) index[k] = order[k];
  for (int k = 1; groups > 0 && k < n; ++k) {
    if (sorted[k - 1] != sorted[k]) continue;
    int end = k + 1;
    while (end < n && sorted[end] == sorted[k]) ++end;
    order_tie_group(order, k - 1, end - (k - 1), n, ties, index);
    k = end - 1;
  }
}

}  // namespace

// ext_copula_null_untied(n, replicates): the null sample of the statistic
// for n untied observations, from the very draws and permutations of the
// library's simulate_empirical_copula (2n draws per replicate, first and
// second variable interleaved), each statistic exact.
extern "C" SEXP ext_copula_null_untied(SEXP n_in, SEXP replicates_in) {
  if (TYPEOF(n_in) != INTSXP || XLENGTH(n_in) != 1 || INTEGER(n_in)[0] < 1)
    Rf_error("internal error: 'n' must be one positive integer");
  const int n = INTEGER(n_in)[0];
  check_total(n);
  const int replicates = replicate_count(replicates_in);
  SEXP result = PROTECT(Rf_allocVector(REALSXP, replicates));
  double *null_sample = REAL(result);
  const std::size_t count = static_cast<std::size_t>(n);
  double *draws_a = tarvok::scratch<double>(count);
  double *draws_b = tarvok::scratch<double>(count);
  int *index_a = tarvok::scratch<int>(count);
  int *index_b = tarvok::scratch<int>(count);
  int *position = tarvok::scratch<int>(count);
  tarvok::DrawOrderSpace work = tarvok::draw_order_scratch(count);
  TieSpace ties = tie_space(n);
  std::int64_t *alpha = tarvok::scratch<std::int64_t>(count);
  std::int64_t *beta = tarvok::scratch<std::int64_t>(count);
  int *level = tarvok::scratch<int>(count);
  for (int k = 0; k < n; ++k) alpha[k] = beta[k] = 2 * (k + 1);
  LevelSpace space = level_space(n, beta);
  const double work_per_replicate = 60.0 * n;
  tarvok::InterruptPacer pacer;

  GetRNGstate();
  for (int r = 0; r < replicates; ++r) {
    for (int k = 0; k < n; ++k) {
      draws_a[k] = unif_rand();
      draws_b[k] = unif_rand();
    }
    order_draws_as_library(draws_a, index_a, work, ties, n);
    order_draws_as_library(draws_b, index_b, work, ties, n);
    // The library's statistic reads the two index arrays as rank vectors;
    // rows in increasing order of the first are its inverse.
    for (int k = 0; k < n; ++k) position[index_a[k] - 1] = k;
    for (int v = 0; v < n; ++v) level[v] = index_b[position[v]] - 1;
    PairRows rows = {n, alpha, level, nullptr};
    null_sample[r] = exact_statistic<false>(rows, space, n);
    // An interrupt jumps out before PutRNGstate: R's stream stays as it was.
    pacer.done(work_per_replicate);
  }
  PutRNGstate();
  UNPROTECT(1);
  return result;
}

// ext_copula_null_shuffled(fixed, permuted, replicates): the null sample
// of the statistic given two tie patterns, by permutation. fixed and
// permuted are the group sizes of the two variables in increasing order of
// their values (equal totals N). Each replicate lays the second variable's
// levels out in order and shuffles them (Fisher-Yates with R_unif_index),
// then pairs them with the first variable's observations in order.
extern "C" SEXP ext_copula_null_shuffled(SEXP fixed, SEXP permuted, SEXP replicates_in) {
  const TwoPatterns p = two_patterns(fixed, permuted);
  const int *t = p.sizes_a, *s = p.sizes_b;
  const int la = p.groups_a, lb = p.groups_b;
  const std::int64_t N = p.N;
  const std::int64_t *alpha_of = p.alpha, *beta_of = p.beta;
  const int replicates = replicate_count(replicates_in);
  SEXP result = PROTECT(Rf_allocVector(REALSXP, replicates));
  double *null_sample = REAL(result);
  const int n = static_cast<int>(N);
  const std::size_t count = static_cast<std::size_t>(n);
  std::int64_t *alpha = tarvok::scratch<std::int64_t>(count);
  int *laid_out = tarvok::scratch<int>(count);
  int *level = tarvok::scratch<int>(count);
  for (int u = 0, k = 0; u < la; ++u)
    for (int c = 0; c < t[u]; ++c) alpha[k++] = alpha_of[u];
  for (int v = 0, k = 0; v < lb; ++v)
    for (int c = 0; c < s[v]; ++c) laid_out[k++] = v;
  LevelSpace space = level_space(lb, beta_of);
  const double work_per_replicate = 60.0 * n;
  tarvok::InterruptPacer pacer;

  GetRNGstate();
  for (int r = 0; r < replicates; ++r) {
    tarvok::shuffle_laid_out(laid_out, level, n);
    PairRows rows = {n, alpha, level, nullptr};
    null_sample[r] = exact_statistic<false>(rows, space, N);
    pacer.done(work_per_replicate);
  }
  PutRNGstate();
  UNPROTECT(1);
  return result;
}

// ext_copula_table_statistics(tables, fixed, permuted): the statistic of
// each contingency table in tables (la x lb counts, column-major, one
// table after the other; rows follow the groups of fixed, columns those of
// permuted, both in increasing order of value). The statistic depends on
// the data only through these counts.
extern "C" SEXP ext_copula_table_statistics(SEXP tables, SEXP fixed, SEXP permuted) {
  const TwoPatterns p = two_patterns(fixed, permuted);
  const int la = p.groups_a, lb = p.groups_b;
  const std::int64_t N = p.N;
  const std::int64_t *alpha_of = p.alpha, *beta_of = p.beta;
  const R_xlen_t cells = static_cast<R_xlen_t>(la) * lb;
  if (TYPEOF(tables) != INTSXP || XLENGTH(tables) % cells != 0)
    Rf_error("internal error: tables must be integer counts of %d x %d tables", la, lb);
  const R_xlen_t count = XLENGTH(tables) / cells;
  SEXP result = PROTECT(Rf_allocVector(REALSXP, count));
  const std::size_t room = static_cast<std::size_t>(cells);
  std::int64_t *alpha = tarvok::scratch<std::int64_t>(room);
  std::int64_t *weight = tarvok::scratch<std::int64_t>(room);
  int *level = tarvok::scratch<int>(room);
  LevelSpace space = level_space(lb, beta_of);
  tarvok::InterruptPacer pacer;
  const int *counts = INTEGER(tables);
  for (R_xlen_t r = 0; r < count; ++r) {
    const int *table = counts + r * cells;
    int m = 0;
    std::int64_t total = 0;
    for (int u = 0; u < la; ++u)
      for (int v = 0; v < lb; ++v) {
        const int c = table[u + static_cast<std::ptrdiff_t>(la) * v];
        if (c == NA_INTEGER || c < 0) Rf_error("internal error: invalid count");
        if (c == 0) continue;
        alpha[m] = alpha_of[u];
        level[m] = v;
        weight[m] = c;
        total += c;
        ++m;
      }
    if (total != N) Rf_error("internal error: a table does not add up to its margins");
    PairRows rows = {m, alpha, level, weight};
    REAL(result)[r] = exact_statistic<true>(rows, space, N);
    pacer.done(40.0 * static_cast<double>(cells));
  }
  UNPROTECT(1);
  return result;
}
