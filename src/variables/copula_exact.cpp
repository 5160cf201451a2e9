// The empirical-copula statistic in O(n log n), exact, for rank vectors
// with ties (mid-ranks) and frequency weights (its null samples are in
// copula_nulls.cpp, its core in copula_exact.h).
//
// Ranks enter doubled (alpha = 2 x mid-rank), so that mid-ranks of tied
// observations are whole numbers. With N observations (the total weight),
// the kernel is D(a, b) = E(alpha, beta) / (24 N (N + 1)) where
//   E(alpha, beta) = g(alpha) + g(beta) - 12 N max(alpha, beta),
//   g(x)           = 2 (2N + 1)(N + 1) + 3 x (x - 2),
// an integer. The statistic is sum_ij w_i w_j E_a(i, j) E_b(i, j) divided
// by N (24 N (N + 1))^2. Expanding the product, every term is a sum over
// one index (Term 1) or a sum over i of a closed-form sum over j (Terms 2
// and 3, through R_i = sum_j w_j max(x_i, x_j)), except
//   sum_ij w_i w_j max(alpha_i, alpha_j) max(beta_i, beta_j),
// which a sweep in increasing order of alpha with a Fenwick tree over the
// levels of beta (weights and weighted values) gives in O(n log n).
//
// Every sum is an integer, kept modulo 2^128. The true total lies within
// +-144 N^4 (N + 1)^2 (|D| <= 1/2), below 2^127 for N <= 10^6, so the
// residue is the total itself, whatever the intermediate terms overflow
// to. It is divided once, with correct rounding, into the statistic.
#include <algorithm>

#include "../frame/interrupts.h"
#include "../glue/routines.h"
#include "copula_exact.h"
#include "copula_statistic.h"

using namespace tarvok::copula_exact;

// ext_copula_exact_pairs(alpha, weights): the statistic of every pair of
// columns of alpha (an integer matrix of doubled mid-ranks, rows =
// observations), in pair-vector order. weights: NULL or one non-negative
// integer per row.
extern "C" SEXP ext_copula_exact_pairs(SEXP alpha, SEXP weights) {
  if (TYPEOF(alpha) != INTSXP || !Rf_isMatrix(alpha))
    Rf_error("internal error: doubled ranks must be an integer matrix");
  const int m = Rf_nrows(alpha), p = Rf_ncols(alpha);
  const bool weighted = !Rf_isNull(weights);
  if (weighted && (TYPEOF(weights) != INTSXP || XLENGTH(weights) != m))
    Rf_error("internal error: weights must be one integer per row");
  const int *w_in = weighted ? INTEGER(weights) : nullptr;
  std::int64_t N = 0;
  if (weighted) {
    for (int k = 0; k < m; ++k) {
      if (w_in[k] == NA_INTEGER || w_in[k] < 0) Rf_error("internal error: invalid weight");
      N += w_in[k];
      check_total(N);
    }
  } else {
    N = m;
  }
  check_total(N);
  const double pairs = p > 1 ? 0.5 * p * (p - 1.0) : 0.0;
  SEXP result = PROTECT(Rf_allocVector(REALSXP, static_cast<R_xlen_t>(pairs)));
  if (pairs == 0 || m == 0) {
    for (R_xlen_t e = 0; e < XLENGTH(result); ++e) REAL(result)[e] = R_NaN;
    UNPROTECT(1);
    return result;
  }
  const int *a = INTEGER(alpha);
  for (R_xlen_t e = 0; e < static_cast<R_xlen_t>(m) * p; ++e)
    if (a[e] == NA_INTEGER || a[e] < 1 || a[e] > 2 * N + 1)
      Rf_error("internal error: doubled ranks must lie in 1..2N+1");

  // Per column: the rows in increasing order, each row's level, and the
  // value of every level. Doubled mid-ranks are whole numbers in 1..2N+1,
  // so a counting sort orders a column in linear passes, each followed by
  // an interrupt check (a comparison sort took 80 ms a column at a million
  // rows, with no check inside). Tied rows may come in any order: every sum
  // below is exact.
  const std::size_t rows = static_cast<std::size_t>(m);
  const std::size_t slots = static_cast<std::size_t>(2 * N + 2);
  int **order = tarvok::scratch<int *>(static_cast<std::size_t>(p));
  int **level = tarvok::scratch<int *>(static_cast<std::size_t>(p));
  std::int64_t **value = tarvok::scratch<std::int64_t *>(static_cast<std::size_t>(p));
  int *levels = tarvok::scratch<int>(static_cast<std::size_t>(p));
  int *slot = tarvok::scratch<int>(slots);
  tarvok::InterruptPacer pacer;
  for (int v = 0; v < p; ++v) {
    const int *column = a + static_cast<std::ptrdiff_t>(v) * m;
    order[v] = tarvok::scratch<int>(rows);
    level[v] = tarvok::scratch<int>(rows);
    value[v] = tarvok::scratch<std::int64_t>(rows);
    std::fill(slot, slot + slots, 0);
    for (int k = 0; k < m; ++k) ++slot[column[k]];
    pacer.done(4.0 * (static_cast<double>(slots) + m));
    // slot[x] becomes the first position of value x in the order.
    int position = 0;
    for (std::size_t x = 0; x < slots; ++x) {
      const int held = slot[x];
      slot[x] = position;
      position += held;
    }
    for (int k = 0; k < m; ++k) order[v][slot[column[k]]++] = k;
    pacer.done(4.0 * (static_cast<double>(slots) + m));
    int l = -1;
    for (int k = 0; k < m; ++k) {
      const int row = order[v][k];
      if (l < 0 || column[row] != value[v][l]) value[v][++l] = column[row];
      level[v][row] = l;
    }
    levels[v] = l + 1;
    pacer.done(4.0 * m);
  }

  std::int64_t *pair_alpha = tarvok::scratch<std::int64_t>(rows);
  int *pair_level = tarvok::scratch<int>(rows);
  std::int64_t *pair_weight = weighted ? tarvok::scratch<std::int64_t>(rows) : nullptr;
  LevelSpace space = level_space(m, nullptr);
  double *out = REAL(result);
  R_xlen_t e = 0;
  for (int v = 0; v < p - 1; ++v) {
    const int *column = a + static_cast<std::ptrdiff_t>(v) * m;
    for (int k = 0; k < m; ++k) {
      pair_alpha[k] = column[order[v][k]];
      if (weighted) pair_weight[k] = w_in[order[v][k]];
    }
    for (int x = v + 1; x < p; ++x) {
      for (int k = 0; k < m; ++k) pair_level[k] = level[x][order[v][k]];
      space.levels = levels[x];
      space.beta = value[x];
      PairRows pair = {m, pair_alpha, pair_level, pair_weight};
      out[e++] = statistic_of(pair, space, N);
      pacer.done(40.0 * m);
    }
  }
  UNPROTECT(1);
  return result;
}

// level of the second variable and its weight; beta the doubled mid-rank of
// every level (increasing); work at least 4 (levels + 1) integers.
double tarvok_ext_weighted_statistic(int m, const std::int64_t *alpha, const int *level,
                                     const std::int64_t *weight, int levels,
                                     const std::int64_t *beta, std::int64_t N,
                                     std::int64_t *work) {
  const std::size_t count = static_cast<std::size_t>(levels) + 1;
  LevelSpace space = {levels, beta, work, work + count, work + 2 * count, work + 3 * count};
  PairRows rows = {m, alpha, level, weight};
  return exact_statistic<true>(rows, space, N);
}

// The statistic from its integer total (the sum of w_i w_j E_a E_b over all
// ordered pairs, as a signed 64-bit value), rounded once as above.
double tarvok_ext_statistic_of_total(std::int64_t total, std::int64_t N) {
  const Wide scale = wide(24 * N) * wide(N + 1);
  return rounded_ratio(wide(total), wide(N) * scale * scale);
}
