// The exact empirical-copula statistic's core, shared by the routines that
// compute it for data (copula_exact.cpp), for permutation nulls
// (copula_nulls.cpp) and for tables (table_statistics.cpp): the rows of a
// pair, the work space over the second variable's levels, the integer sums,
// and the checks of the sizes these routines take from R.
#ifndef TARVOK_VARIABLES_COPULA_EXACT_H
#define TARVOK_VARIABLES_COPULA_EXACT_H
#include <cstdint>

#include "../frame/host.h"
#include "../frame/scratch.h"
#include "table_nulls.h"

namespace tarvok {
namespace copula_exact {


typedef unsigned __int128 Wide;  // integers modulo 2^128

// The largest number of observations (total weight) the exact sums serve.
constexpr std::int64_t exact_limit = 1000000;

// Rows of one pair, in increasing order of alpha: the doubled rank of the
// first variable, the level (0-based rank among its distinct values) of the
// second, and the row's weight (all 1 when weight is null).
struct PairRows {
  int m;
  const std::int64_t *alpha;
  const int *level;
  const std::int64_t *weight;
};

// The second variable's doubled rank at each level (increasing), and work
// space over the levels.
struct LevelSpace {
  int levels;
  const std::int64_t *beta;
  std::int64_t *total;     // weight per level
  std::int64_t *reach;     // sum_j w_j max(beta_level, beta_j)
  std::int64_t *tree_w;    // Fenwick tree: weights (1-based)
  std::int64_t *tree_s;    // Fenwick tree: weighted doubled ranks
};

inline LevelSpace level_space(int levels, const std::int64_t *beta) {
  const std::size_t count = static_cast<std::size_t>(levels) + 1;
  LevelSpace s;
  s.levels = levels;
  s.beta = beta;
  s.total = tarvok::scratch<std::int64_t>(count);
  s.reach = tarvok::scratch<std::int64_t>(count);
  s.tree_w = tarvok::scratch<std::int64_t>(count);
  s.tree_s = tarvok::scratch<std::int64_t>(count);
  return s;
}

inline Wide wide(std::int64_t x) { return static_cast<Wide>(x); }

using tarvok::tables::rounded_ratio;

// The exact statistic of one pair, from its rows and the second variable's
// levels; total_weight is N.
template <bool weighted>
inline double exact_statistic(const PairRows &rows, LevelSpace &space,
                       std::int64_t total_weight) {
  const std::int64_t N = total_weight;
  const int m = rows.m;
  const int levels = space.levels;
  auto weight_of = [&](int k) -> std::int64_t { return weighted ? rows.weight[k] : 1; };
  const std::int64_t g_constant = 2 * (2 * N + 1) * (N + 1);
  auto g = [&](std::int64_t x) -> Wide { return wide(g_constant) + wide(3 * x * (x - 2)); };

  // Weights per level of beta, and sum_j w_j max(beta_l, beta_j) per level.
  for (int l = 0; l <= levels; ++l) space.total[l] = space.tree_w[l] = space.tree_s[l] = 0;
  std::int64_t sum_alpha = 0;
  for (int k = 0; k < m; ++k) {
    space.total[rows.level[k]] += weight_of(k);
    sum_alpha += weight_of(k) * rows.alpha[k];
  }
  std::int64_t sum_beta = 0;
  for (int l = 0; l < levels; ++l) sum_beta += space.total[l] * space.beta[l];
  {
    std::int64_t below_w = 0, below_s = 0;
    for (int l = 0; l < levels; ++l) {
      below_w += space.total[l];
      below_s += space.total[l] * space.beta[l];
      space.reach[l] = space.beta[l] * below_w + (sum_beta - below_s);
    }
  }

  Wide w_ga_gb = 0, w_ga = 0, w_gb = 0, w_ga_rb = 0, w_gb_ra = 0;
  Wide diagonal = 0, cross = 0;
  std::int64_t seen_s = 0;  // weighted beta of the rows already swept
  std::int64_t below_w = 0, below_s = 0;  // rows up to the current alpha
  for (int start = 0; start < m;) {
    const std::int64_t alpha = rows.alpha[start];
    // The rows of one value of alpha reach the same sum over j.
    int end = start;
    std::int64_t group_w = 0;
    while (end < m && rows.alpha[end] == alpha) group_w += weight_of(end++);
    below_w += group_w;
    below_s += group_w * alpha;
    const std::int64_t reach_a = alpha * below_w + (sum_alpha - below_s);
    const Wide ga = g(alpha);
    for (int k = start; k < end; ++k) {
      const std::int64_t w = weight_of(k);
      const int level = rows.level[k];
      const std::int64_t beta = space.beta[level];
      const Wide gb = g(beta);
      w_ga_gb += wide(w) * ga * gb;
      w_ga += wide(w) * ga;
      w_gb += wide(w) * gb;
      w_ga_rb += wide(w) * ga * wide(space.reach[level]);
      w_gb_ra += wide(w) * gb * wide(reach_a);
      diagonal += wide(w * w) * wide(alpha) * wide(beta);
      // Earlier rows: max(beta_i, beta) summed with their weights.
      std::int64_t le_w = 0, le_s = 0;
      for (int t = level + 1; t > 0; t -= t & -t) {
        le_w += space.tree_w[t];
        le_s += space.tree_s[t];
      }
      const std::int64_t earlier = beta * le_w + (seen_s - le_s);
      cross += wide(w) * wide(alpha) * wide(earlier);
      for (int t = level + 1; t <= levels; t += t & -t) {
        space.tree_w[t] += w;
        space.tree_s[t] += w * beta;
      }
      seen_s += w * beta;
    }
    start = end;
  }
  const Wide K = wide(12 * N);
  const Wide total = wide(2 * N) * w_ga_gb + Wide(2) * w_ga * w_gb -
                     Wide(2) * K * (w_ga_rb + w_gb_ra) +
                     K * K * (diagonal + Wide(2) * cross);
  const Wide scale = wide(24 * N) * wide(N + 1);
  return rounded_ratio(total, wide(N) * scale * scale);
}

inline double statistic_of(const PairRows &rows, LevelSpace &space, std::int64_t N) {
  return rows.weight != nullptr ? exact_statistic<true>(rows, space, N)
                                : exact_statistic<false>(rows, space, N);
}

// Doubled mid-ranks of groups of the given sizes, in order:
// 2 (sizes before) + size + 1.
inline std::int64_t *doubled_midranks(const int *sizes, int groups, std::int64_t *total) {
  std::int64_t *ranks = tarvok::scratch<std::int64_t>(static_cast<std::size_t>(groups) + 1);
  std::int64_t before = 0;
  for (int u = 0; u < groups; ++u) {
    if (sizes[u] < 0) Rf_error("internal error: negative group size");
    ranks[u] = 2 * before + sizes[u] + 1;
    before += sizes[u];
  }
  *total = before;
  return ranks;
}

inline void check_total(std::int64_t N) {
  if (N > exact_limit)
    Rf_error("the exact statistic serves at most %lld observations (total weight), not %lld",
             static_cast<long long>(exact_limit), static_cast<long long>(N));
}

inline int replicate_count(SEXP replicates) {
  if (TYPEOF(replicates) != INTSXP || XLENGTH(replicates) != 1 ||
      INTEGER(replicates)[0] == NA_INTEGER || INTEGER(replicates)[0] < 0)
    Rf_error("internal error: 'replicates' must be one non-negative integer");
  return INTEGER(replicates)[0];
}

inline const int *group_sizes(SEXP sizes, const char *what) {
  if (TYPEOF(sizes) != INTSXP || XLENGTH(sizes) < 1)
    Rf_error("internal error: %s must be integer group sizes", what);
  return INTEGER(sizes);
}

// Two tie patterns: group sizes of each variable in increasing order of its
// values, with equal totals N; and the doubled mid-ranks of their groups.
struct TwoPatterns {
  const int *sizes_a, *sizes_b;
  int groups_a, groups_b;
  std::int64_t *alpha, *beta;
  std::int64_t N;
};

inline TwoPatterns two_patterns(SEXP a, SEXP b) {
  TwoPatterns p;
  p.sizes_a = group_sizes(a, "the first pattern");
  p.sizes_b = group_sizes(b, "the second pattern");
  p.groups_a = static_cast<int>(XLENGTH(a));
  p.groups_b = static_cast<int>(XLENGTH(b));
  std::int64_t N_b = 0;
  p.alpha = doubled_midranks(p.sizes_a, p.groups_a, &p.N);
  p.beta = doubled_midranks(p.sizes_b, p.groups_b, &N_b);
  if (p.N != N_b || p.N < 1) Rf_error("internal error: the two patterns must have one positive total");
  check_total(p.N);
  return p;
}

}  // namespace copula_exact
}  // namespace tarvok

#endif
