// The null of the empirical-copula statistic (and of a nominal pair's
// chi-square or Kruskal-Wallis statistic) for a bootstrap resample of
// observations. A resample holds some observations several times; under
// independence it is the drawn units (distinct observations) that are
// exchangeable, each carrying its number of draws, not the N draws
// themselves. Permuting the N draws would break up the copies of a unit,
// whose tied values are aligned in every variable, and read that alignment
// as dependence. So one variable's units stay in place with their counts
// and the other variable's values are permuted over the units: each draw
// moves with the unit it belongs to, and the second variable's mid-ranks
// follow from the counts its values land on.
#include <climits>
#include <cstring>

#include "../frame/interrupts.h"
#include "../frame/scratch.h"
#include "copula_statistic.h"
#include "../glue/routines.h"
#include "shuffle.h"
#include "table_nulls.h"
#include "unit_sums.h"

namespace {

constexpr std::int64_t units_total_limit = 1000000;  // as the exact statistic

using namespace tarvok::units;

const int *integer_vector(SEXP x, const char *what) {
  if (TYPEOF(x) != INTSXP || XLENGTH(x) < 1)
    Rf_error("internal error: %s must be a non-empty integer vector", what);
  return INTEGER(x);
}

}  // namespace

// ext_copula_null_units(alpha, weight, sizes, replicates, direct): the null sample
// of the statistic for k units. alpha: the fixed variable's doubled
// (weighted) mid-ranks of the units in increasing order; weight: their
// counts (positive, total N); sizes: the permuted variable's number of
// units per distinct value, in increasing order of value (total k). Each
// replicate shuffles the permuted variable's values over the units
// (Fisher-Yates with R_unif_index, from their laid-out order). direct:
// NA to choose the faster of the two exact sums, TRUE or FALSE to ask for
// the direct sum or the sweep (the same values).
extern "C" SEXP ext_copula_null_units(SEXP alpha_in, SEXP weight_in, SEXP sizes_in,
                                      SEXP replicates_in, SEXP direct_in) {
  const int *alpha_of = integer_vector(alpha_in, "alpha");
  const int *weight_of = integer_vector(weight_in, "weight");
  const int *sizes = integer_vector(sizes_in, "sizes");
  const int k = static_cast<int>(XLENGTH(alpha_in));
  if (XLENGTH(weight_in) != k) Rf_error("internal error: one weight per unit");
  if (TYPEOF(replicates_in) != INTSXP || XLENGTH(replicates_in) != 1 ||
      INTEGER(replicates_in)[0] == NA_INTEGER || INTEGER(replicates_in)[0] < 0)
    Rf_error("internal error: 'replicates' must be one non-negative integer");
  const int replicates = INTEGER(replicates_in)[0];
  const int levels = static_cast<int>(XLENGTH(sizes_in));

  std::int64_t N = 0;
  for (int j = 0; j < k; ++j) {
    if (weight_of[j] == NA_INTEGER || weight_of[j] < 1)
      Rf_error("internal error: unit counts must be positive");
    N += weight_of[j];
    if (N > units_total_limit)
      Rf_error("the exact statistic serves at most %lld observations (total weight)",
               static_cast<long long>(units_total_limit));
  }
  for (int j = 0; j < k; ++j)
    if (alpha_of[j] == NA_INTEGER || alpha_of[j] < 1 || alpha_of[j] > 2 * N + 1 ||
        (j > 0 && alpha_of[j] < alpha_of[j - 1]))
      Rf_error("internal error: alpha must be increasing doubled ranks in 1..2N+1");
  std::int64_t placed = 0;
  for (int l = 0; l < levels; ++l) {
    if (sizes[l] == NA_INTEGER || sizes[l] < 1) Rf_error("internal error: invalid group size");
    placed += sizes[l];
  }
  if (placed != k) Rf_error("internal error: the group sizes must add up to the units");
  if (TYPEOF(direct_in) != LGLSXP || XLENGTH(direct_in) != 1)
    Rf_error("internal error: 'direct' must be one logical");
  const int asked = LOGICAL(direct_in)[0];
  if (asked == TRUE && N > direct_total_limit)
    Rf_error("internal error: the direct sum serves at most %lld observations",
             static_cast<long long>(direct_total_limit));
  const bool direct = asked == NA_LOGICAL ? N <= direct_total_limit && k <= direct_units_limit
                                          : asked == TRUE;

  SEXP result = PROTECT(Rf_allocVector(REALSXP, replicates));
  double *null_sample = REAL(result);
  const std::size_t units = static_cast<std::size_t>(k);
  const std::size_t level_room = static_cast<std::size_t>(levels) + 1;
  std::int64_t *alpha = tarvok::scratch<std::int64_t>(units);
  std::int64_t *weight = tarvok::scratch<std::int64_t>(units);
  int *laid_out = tarvok::scratch<int>(units);
  int *level = tarvok::scratch<int>(units);
  std::int64_t *total = tarvok::scratch<std::int64_t>(level_room);
  std::int64_t *beta = tarvok::scratch<std::int64_t>(level_room);
  std::int64_t *work = tarvok::scratch<std::int64_t>(4 * level_room);
  for (int j = 0; j < k; ++j) {
    alpha[j] = alpha_of[j];
    weight[j] = weight_of[j];
  }
  for (int l = 0, j = 0; l < levels; ++l)
    for (int c = 0; c < sizes[l]; ++c) laid_out[j++] = l;
  DirectSum sum = {};
  if (direct) sum = direct_sum(k, N, alpha, weight);
  const double work_per_replicate = direct ? 0.5 * k * (k + 1.0) : 70.0 * k;
  tarvok::InterruptPacer pacer;

  GetRNGstate();
  for (int r = 0; r < replicates; ++r) {
    tarvok::shuffle_laid_out(laid_out, level, k);
    // The permuted variable's doubled mid-ranks, from the counts of the
    // units its values landed on.
    for (int l = 0; l < levels; ++l) total[l] = 0;
    for (int j = 0; j < k; ++j) total[level[j]] += weight[j];
    std::int64_t before = 0;
    for (int l = 0; l < levels; ++l) {
      beta[l] = 2 * before + total[l] + 1;
      before += total[l];
    }
    null_sample[r] =
        direct ? tarvok_ext_statistic_of_total(direct_total(sum, level, beta), N)
               : tarvok_ext_weighted_statistic(k, alpha, level, weight, levels, beta, N, work);
    // An interrupt jumps out before PutRNGstate: R's stream stays as it was.
    pacer.done(work_per_replicate);
  }
  PutRNGstate();
  UNPROTECT(1);
  return result;
}

// ext_nominal_unit_null(codes_a, codes_b, weights, rows, kind, replicates):
// the null sample of a nominal pair of a resample (kind 1 Pearson's
// chi-square, 2 Kruskal-Wallis with a's levels as the groups): each
// replicate deals b's levels out over the units at random, each unit
// keeping its count, and the statistic follows with b's margin of that
// deal. codes_a, codes_b: the units' levels (1-based; b's in increasing
// order of value for kind 2); weights: their counts; rows: a's margin.
// The permutation is R's own sample.int(k) (the same draws from R's
// generator), so the sample is the one a loop over sample.int() in R gives.
extern "C" SEXP ext_nominal_unit_null(SEXP codes_a, SEXP codes_b, SEXP weights_in,
                                      SEXP rows_in, SEXP kind_in, SEXP replicates_in) {
  const int *a = integer_vector(codes_a, "codes_a");
  const int *b = integer_vector(codes_b, "codes_b");
  const int *weight = integer_vector(weights_in, "weights");
  const int *rows = integer_vector(rows_in, "rows");
  const int k = static_cast<int>(XLENGTH(codes_a));
  if (XLENGTH(codes_b) != k || XLENGTH(weights_in) != k)
    Rf_error("internal error: one level of each variable and one count per unit");
  if (TYPEOF(kind_in) != INTSXP || XLENGTH(kind_in) != 1 ||
      (INTEGER(kind_in)[0] != 1 && INTEGER(kind_in)[0] != 2))
    Rf_error("internal error: 'kind' must be 1 (Pearson) or 2 (Kruskal-Wallis)");
  const bool pearson = INTEGER(kind_in)[0] == 1;
  if (TYPEOF(replicates_in) != INTSXP || XLENGTH(replicates_in) != 1 ||
      INTEGER(replicates_in)[0] == NA_INTEGER || INTEGER(replicates_in)[0] < 0)
    Rf_error("internal error: 'replicates' must be one non-negative integer");
  const int replicates = INTEGER(replicates_in)[0];
  const int la = static_cast<int>(XLENGTH(rows_in));
  int lb = 0;
  std::int64_t N = 0, rows_total = 0;
  for (int j = 0; j < k; ++j) {
    if (weight[j] == NA_INTEGER || weight[j] < 1)
      Rf_error("internal error: unit counts must be positive");
    if (a[j] == NA_INTEGER || a[j] < 1 || a[j] > la || b[j] == NA_INTEGER || b[j] < 1)
      Rf_error("internal error: a level is out of range");
    if (b[j] > lb) lb = b[j];
    N += weight[j];
  }
  for (int u = 0; u < la; ++u) rows_total += rows[u];
  int *held = tarvok::scratch<int>(static_cast<std::size_t>(lb));
  for (int v = 0; v < lb; ++v) held[v] = 0;
  for (int j = 0; j < k; ++j) ++held[b[j] - 1];
  for (int v = 0; v < lb; ++v)
    if (held[v] == 0) Rf_error("internal error: every level of b must be held by a unit");
  if (rows_total != N || N > INT_MAX / 2)
    Rf_error("internal error: the rows' margin must add up to the counts");

  SEXP result = PROTECT(Rf_allocVector(REALSXP, replicates));
  double *null_sample = REAL(result);
  const std::size_t units = static_cast<std::size_t>(k);
  const std::size_t cells = static_cast<std::size_t>(la) * lb;
  int *left = tarvok::scratch<int>(units);
  int *dealt = tarvok::scratch<int>(units);
  int *cols = tarvok::scratch<int>(static_cast<std::size_t>(lb));
  int *table = tarvok::scratch<int>(cells);
  tarvok::tables::Margins m;
  m.la = la;
  m.lb = lb;
  m.N = static_cast<int>(N);
  m.rows = rows;
  m.cols = cols;
  tarvok::InterruptPacer pacer;

  GetRNGstate();
  for (int r = 0; r < replicates; ++r) {
    // sample.int(k): the i-th draw takes one of the indices left, whose
    // last one fills its place.
    for (int j = 0; j < k; ++j) left[j] = j;
    for (int i = 0, remaining = k; i < k; ++i) {
      const int j = static_cast<int>(R_unif_index(remaining));
      dealt[i] = b[left[j]] - 1;
      left[j] = left[--remaining];
    }
    for (int v = 0; v < lb; ++v) cols[v] = 0;
    for (int j = 0; j < k; ++j) cols[dealt[j]] += weight[j];
    if (pearson) {
      for (std::size_t c = 0; c < cells; ++c) table[c] = 0;
      for (int j = 0; j < k; ++j)
        table[(a[j] - 1) + static_cast<std::size_t>(la) * dealt[j]] += weight[j];
      null_sample[r] = tarvok::tables::pearson_statistic(m, table);
    } else {
      tarvok::tables::KruskalTable kruskal = tarvok::tables::kruskal_table(m);
      const std::int64_t centre = N + 1;
      for (int u = 0; u < la; ++u) kruskal.centred_sum[u] = 0;
      for (int j = 0; j < k; ++j)
        kruskal.centred_sum[a[j] - 1] +=
            static_cast<std::int64_t>(weight[j]) * (kruskal.beta[dealt[j]] - centre);
      null_sample[r] = tarvok::tables::kruskal_from_sums(kruskal);
    }
    // An interrupt jumps out before PutRNGstate: R's stream stays as it was.
    pacer.done(20.0 * k + static_cast<double>(cells));
  }
  PutRNGstate();
  UNPROTECT(1);
  return result;
}
