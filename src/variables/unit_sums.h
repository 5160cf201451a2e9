// The direct double sum of the copula statistic over weighted units, for
// the unit-permutation nulls of a bootstrap resample (copula_units.cpp and
// null_batch.cpp). direct_sum allocates from R's pool: call it on the
// main thread; direct_total writes only the DirectSum's beta and g_beta,
// which a thread gives its own.
#ifndef TARVOK_VARIABLES_UNIT_SUMS_H
#define TARVOK_VARIABLES_UNIT_SUMS_H

#include <cstdint>

#include "../frame/scratch.h"

namespace tarvok {
namespace units {

// The direct double sum over the units, for small totals. Its total,
// sum_ij w_i w_j E_a(i, j) E_b(i, j), lies within +-144 N^4 (N + 1)^2,
// below 2^63 for N <= 600, so sums kept modulo 2^64 (unsigned words, whose
// overflow wraps) are the total itself: the same integer as the sweep's,
// rounded the same way, so the same statistic to the last bit. With the
// held variable fixed, w_i w_j E_a(i, j) is computed once per null; a
// replicate then costs k^2 / 2 products in 64 bits, against the sweep's
// k log k steps in 128-bit arithmetic: less up to about 60 units (1.4 us
// against 2.0 us a replicate at 20 units, 10.5 against 8.8 at 100).
constexpr std::int64_t direct_total_limit = 600;
constexpr int direct_units_limit = 60;

typedef std::uint64_t Word;  // integers modulo 2^64

struct DirectSum {
  int k;
  Word K;              // 12 N
  Word g_constant;     // 2 (2N + 1)(N + 1)
  const Word *diagonal;  // w_i^2 E_a(i, i)
  const Word *upper;     // 2 w_i w_j E_a(i, j), i < j, row after row
  Word *beta;            // per replicate: each unit's doubled mid-rank
  Word *g_beta;          // and g of it
};

inline Word g_of(const DirectSum &d, Word x) { return d.g_constant + 3 * x * (x - 2); }

inline DirectSum direct_sum(int k, std::int64_t N, const std::int64_t *alpha,
                     const std::int64_t *weight) {
  DirectSum d;
  d.k = k;
  d.K = static_cast<Word>(12 * N);
  d.g_constant = static_cast<Word>(2 * (2 * N + 1) * (N + 1));
  const std::size_t units = static_cast<std::size_t>(k);
  Word *diagonal = tarvok::scratch<Word>(units);
  Word *upper = tarvok::scratch<Word>(units * (units - 1) / 2 + 1);
  for (int i = 0, at = 0; i < k; ++i) {
    const Word a = static_cast<Word>(alpha[i]), w = static_cast<Word>(weight[i]);
    const Word ga = g_of(d, a);
    diagonal[i] = w * w * (2 * ga - d.K * a);
    // Units are in increasing order of alpha: max(alpha_i, alpha_j) = alpha_j.
    for (int j = i + 1; j < k; ++j, ++at) {
      const Word b = static_cast<Word>(alpha[j]);
      upper[at] = 2 * w * static_cast<Word>(weight[j]) * (ga + g_of(d, b) - d.K * b);
    }
  }
  d.diagonal = diagonal;
  d.upper = upper;
  d.beta = tarvok::scratch<Word>(units);
  d.g_beta = tarvok::scratch<Word>(units);
  return d;
}

// The total for the second variable's doubled mid-ranks per level, the
// units' levels given.
inline std::int64_t direct_total(DirectSum &d, const int *level, const std::int64_t *beta_of) {
  const int k = d.k;
  for (int j = 0; j < k; ++j) {
    d.beta[j] = static_cast<Word>(beta_of[level[j]]);
    d.g_beta[j] = g_of(d, d.beta[j]);
  }
  Word total = 0;
  const Word *upper = d.upper;
  for (int i = 0; i < k; ++i) {
    const Word bi = d.beta[i], gi = d.g_beta[i];
    total += d.diagonal[i] * (2 * gi - d.K * bi);
    Word row = 0;
    for (int j = i + 1; j < k; ++j) {
      const Word bj = d.beta[j];
      row += *upper++ * (gi + d.g_beta[j] - d.K * (bi > bj ? bi : bj));
    }
    total += row;
  }
  return static_cast<std::int64_t>(total);
}

}  // namespace units
}  // namespace tarvok

#endif
