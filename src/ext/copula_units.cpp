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
#include "routines.h"

namespace {

constexpr std::int64_t units_total_limit = 1000000;  // as the exact statistic

const int *integer_vector(SEXP x, const char *what) {
  if (TYPEOF(x) != INTSXP || XLENGTH(x) < 1)
    Rf_error("internal error: %s must be a non-empty integer vector", what);
  return INTEGER(x);
}

}  // namespace

// ext_copula_null_units(alpha, weight, sizes, replicates): the null sample
// of the statistic for k units. alpha: the fixed variable's doubled
// (weighted) mid-ranks of the units in increasing order; weight: their
// counts (positive, total N); sizes: the permuted variable's number of
// units per distinct value, in increasing order of value (total k). Each
// replicate shuffles the permuted variable's values over the units
// (Fisher-Yates with R_unif_index, from their laid-out order).
extern "C" SEXP ext_copula_null_units(SEXP alpha_in, SEXP weight_in, SEXP sizes_in,
                                      SEXP replicates_in) {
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
  const double work_per_replicate = 70.0 * k;
  tarvok::InterruptPacer pacer;

  GetRNGstate();
  for (int r = 0; r < replicates; ++r) {
    // From the laid-out order every time, so a sample drawn in chunks is
    // the sample drawn at once.
    std::memcpy(level, laid_out, units * sizeof *level);
    for (int i = k - 1; i > 0; --i) {
      const int j = static_cast<int>(R_unif_index(i + 1.0));
      const int keep = level[i];
      level[i] = level[j];
      level[j] = keep;
    }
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
        tarvok_ext_weighted_statistic(k, alpha, level, weight, levels, beta, N, work);
    // An interrupt jumps out before PutRNGstate: R's stream stays as it was.
    pacer.done(work_per_replicate);
  }
  PutRNGstate();
  UNPROTECT(1);
  return result;
}
