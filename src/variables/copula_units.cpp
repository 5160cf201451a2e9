// The null of the empirical-copula statistic for a bootstrap resample of
// observations. A resample holds some observations several times; under
// independence it is the drawn units (distinct observations) that are
// exchangeable, each carrying its number of draws, not the N draws
// themselves. Permuting the N draws would break up the copies of a unit,
// whose tied values are aligned in every variable, and read that alignment
// as dependence. So one variable's units stay in place with their counts
// and the other variable's values are permuted over the units: each draw
// moves with the unit it belongs to, and the second variable's mid-ranks
// follow from the counts its values land on.
#include <cstring>

#include "../frame/interrupts.h"
#include "../frame/scratch.h"
#include "copula_statistic.h"
#include "../glue/routines.h"
#include "shuffle.h"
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
