// The direct double sum of the copula statistic over weighted units, for
// the unit-permutation nulls of a bootstrap resample (copula_units.cpp and
// null_batch.cpp). direct_sum allocates from R's pool: call it on the
// main thread; direct_total writes only the DirectSum's beta and g_beta,
// which a thread gives its own.
#ifndef TARVOK_VARIABLES_UNIT_SUMS_H
#define TARVOK_VARIABLES_UNIT_SUMS_H

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Every term of the sum is a whole number. Where the sum of their absolute
// values stays below 2^53 (up to some 120 observations), each partial sum
// is a whole number a double holds exactly, in any order of additions: the
// replicates then run in doubles, several sums side by side, and give the
// same integer as the words.
struct DirectSum {
  int k;
  Word K;              // 12 N
  Word g_constant;     // 2 (2N + 1)(N + 1)
  const Word *diagonal;  // w_i^2 E_a(i, i)
  const Word *upper;     // 2 w_i w_j E_a(i, j), i < j, row after row
  Word *beta;            // per replicate: each unit's doubled mid-rank times K
  Word *g_beta;          // and g of the doubled mid-rank
  bool in_doubles;       // the sum is exact in doubles
  const double *diagonal_real, *upper_real;  // diagonal and upper as doubles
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
  // |E_b| for doubled mid-ranks in 1..2N+1 is at most 2 g(2N+1) + K (2N+1),
  // and the terms' absolute values add up to at most that times the held
  // variable's sum of |w_i w_j E_a(i, j)| (each one below 2^53 itself,
  // added here in doubles with room for their rounding).
  const double top = 2.0 * N + 1, K = 12.0 * N;
  const double E_bound = 2 * (2 * (2 * N + 1.0) * (N + 1) + 3 * top * (top - 2)) + K * top;
  double *diagonal_real = tarvok::scratch<double>(units);
  double *upper_real = tarvok::scratch<double>(units * (units - 1) / 2 + 1);
  double held_sum = 0;
  for (int i = 0, at = 0; i < k; ++i) {
    diagonal_real[i] = static_cast<double>(static_cast<std::int64_t>(diagonal[i]));
    held_sum += diagonal_real[i] < 0 ? -diagonal_real[i] : diagonal_real[i];
    for (int j = i + 1; j < k; ++j, ++at) {
      upper_real[at] = static_cast<double>(static_cast<std::int64_t>(upper[at]));
      held_sum += upper_real[at] < 0 ? -upper_real[at] : upper_real[at];
    }
  }
  d.in_doubles = held_sum * E_bound < 0x1p52 && k <= direct_units_limit;
  d.diagonal_real = diagonal_real;
  d.upper_real = upper_real;
  return d;
}

// The total in doubles (see DirectSum): the terms of a row two at a time
// (SSE2, where the compiler has it), every partial sum a whole number
// held exactly.
inline std::int64_t direct_total_in_doubles(const DirectSum &d, const int *level,
                                            const std::int64_t *beta_of) {
  const int k = d.k;
  const double K = static_cast<double>(d.K), g_constant = static_cast<double>(d.g_constant);
  double k_beta[direct_units_limit], g_beta[direct_units_limit];
  for (int j = 0; j < k; ++j) {
    const double b = static_cast<double>(beta_of[level[j]]);
    k_beta[j] = K * b;
    g_beta[j] = g_constant + 3 * b * (b - 2);
  }
  double rest = 0;
  const double *upper = d.upper_real;
#if defined(__SSE2__)
  __m128d sum0 = _mm_setzero_pd(), sum1 = _mm_setzero_pd();
#endif
  for (int i = 0; i < k; ++i) {
    const double kbi = k_beta[i], gi = g_beta[i];
    rest += d.diagonal_real[i] * (2 * gi - kbi);
    int j = i + 1;
#if defined(__SSE2__)
    const __m128d kb_i = _mm_set1_pd(kbi), g_i = _mm_set1_pd(gi);
    for (; j + 4 <= k; j += 4, upper += 4) {
      const __m128d e0 = _mm_sub_pd(_mm_add_pd(g_i, _mm_loadu_pd(g_beta + j)),
                                    _mm_max_pd(kb_i, _mm_loadu_pd(k_beta + j)));
      const __m128d e1 = _mm_sub_pd(_mm_add_pd(g_i, _mm_loadu_pd(g_beta + j + 2)),
                                    _mm_max_pd(kb_i, _mm_loadu_pd(k_beta + j + 2)));
      sum0 = _mm_add_pd(sum0, _mm_mul_pd(_mm_loadu_pd(upper), e0));
      sum1 = _mm_add_pd(sum1, _mm_mul_pd(_mm_loadu_pd(upper + 2), e1));
    }
#endif
    for (; j < k; ++j, ++upper) {
      const double kbj = k_beta[j];
      rest += *upper * (gi + g_beta[j] - (kbi > kbj ? kbi : kbj));
    }
  }
#if defined(__SSE2__)
  double lanes[4];
  _mm_storeu_pd(lanes, sum0);
  _mm_storeu_pd(lanes + 2, sum1);
  rest += (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
#endif
  return static_cast<std::int64_t>(rest);
}

// The total for the second variable's doubled mid-ranks per level, the
// units' levels given. K max(b_i, b_j) is max(K b_i, K b_j): one product a
// term.
inline std::int64_t direct_total(DirectSum &d, const int *level, const std::int64_t *beta_of) {
  if (d.in_doubles) return direct_total_in_doubles(d, level, beta_of);
  const int k = d.k;
  for (int j = 0; j < k; ++j) {
    const Word b = static_cast<Word>(beta_of[level[j]]);
    d.beta[j] = d.K * b;
    d.g_beta[j] = g_of(d, b);
  }
  Word total = 0;
  const Word *upper = d.upper;
  for (int i = 0; i < k; ++i) {
    const Word kbi = d.beta[i], gi = d.g_beta[i];
    total += d.diagonal[i] * (2 * gi - kbi);
    Word row = 0;
    for (int j = i + 1; j < k; ++j) {
      const Word kbj = d.beta[j];
      row += *upper++ * (gi + d.g_beta[j] - (kbi > kbj ? kbi : kbj));
    }
    total += row;
  }
  return static_cast<std::int64_t>(total);
}

}  // namespace units
}  // namespace tarvok

#endif
