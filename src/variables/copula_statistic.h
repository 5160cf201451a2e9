// The exact empirical-copula statistic of copula_exact.cpp, for the other
// routines of TarvokExt that simulate nulls of their own.
#ifndef TARVOK_EXT_COPULA_STATISTIC_H
#define TARVOK_EXT_COPULA_STATISTIC_H

#include <cstdint>

// The statistic of m weighted rows (total weight N) in increasing order of
// alpha (doubled mid-ranks of the first variable); level[k] is row k's
// level of the second variable, beta[l] the doubled mid-rank of level l
// (increasing in l), work scratch of at least 4 (levels + 1) integers.
double tarvok_ext_weighted_statistic(int m, const std::int64_t *alpha, const int *level,
                                     const std::int64_t *weight, int levels,
                                     const std::int64_t *beta, std::int64_t N,
                                     std::int64_t *work);

// The statistic whose integer total (the sum over all ordered pairs i, j
// of w_i w_j E_a(i, j) E_b(i, j)) is `total`, for total weight N.
double tarvok_ext_statistic_of_total(std::int64_t total, std::int64_t N);

#endif
