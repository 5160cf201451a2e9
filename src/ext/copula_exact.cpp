// The empirical-copula statistic in O(n log n), exact, for rank vectors
// with ties (mid-ranks) and frequency weights, and the null samples that go
// with it.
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
#include "../frame/scratch.h"
#include "../variables/draw_order.h"
#include "copula_statistic.h"
#include "routines.h"
#include "shuffle.h"
#include "table_nulls.h"

namespace {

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

LevelSpace level_space(int levels, const std::int64_t *beta) {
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
double exact_statistic(const PairRows &rows, LevelSpace &space,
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

double statistic_of(const PairRows &rows, LevelSpace &space, std::int64_t N) {
  return rows.weight != nullptr ? exact_statistic<true>(rows, space, N)
                                : exact_statistic<false>(rows, space, N);
}

// Doubled mid-ranks of groups of the given sizes, in order:
// 2 (sizes before) + size + 1.
std::int64_t *doubled_midranks(const int *sizes, int groups, std::int64_t *total) {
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

void check_total(std::int64_t N) {
  if (N > exact_limit)
    Rf_error("the exact statistic serves at most %lld observations (total weight), not %lld",
             static_cast<long long>(exact_limit), static_cast<long long>(N));
}

int replicate_count(SEXP replicates) {
  if (TYPEOF(replicates) != INTSXP || XLENGTH(replicates) != 1 ||
      INTEGER(replicates)[0] == NA_INTEGER || INTEGER(replicates)[0] < 0)
    Rf_error("internal error: 'replicates' must be one non-negative integer");
  return INTEGER(replicates)[0];
}

const int *group_sizes(SEXP sizes, const char *what) {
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

TwoPatterns two_patterns(SEXP a, SEXP b) {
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
  // value of every level.
  const std::size_t rows = static_cast<std::size_t>(m);
  int **order = tarvok::scratch<int *>(static_cast<std::size_t>(p));
  int **level = tarvok::scratch<int *>(static_cast<std::size_t>(p));
  std::int64_t **value = tarvok::scratch<std::int64_t *>(static_cast<std::size_t>(p));
  int *levels = tarvok::scratch<int>(static_cast<std::size_t>(p));
  tarvok::InterruptPacer pacer;
  for (int v = 0; v < p; ++v) {
    const int *column = a + static_cast<std::ptrdiff_t>(v) * m;
    order[v] = tarvok::scratch<int>(rows);
    level[v] = tarvok::scratch<int>(rows);
    value[v] = tarvok::scratch<std::int64_t>(rows);
    for (int k = 0; k < m; ++k) order[v][k] = k;
    std::sort(order[v], order[v] + m,
              [column](int x, int y) { return column[x] < column[y]; });
    int l = -1;
    for (int k = 0; k < m; ++k) {
      const int row = order[v][k];
      if (l < 0 || column[row] != value[v][l]) value[v][++l] = column[row];
      level[v][row] = l;
    }
    levels[v] = l + 1;
    pacer.done(20.0 * m);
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

namespace {

// The statistics a table or a permutation of two patterns is judged by.
enum TableStatistic : int { copula_kind = 0, pearson_kind = 1, kruskal_kind = 2 };

int statistic_kind(SEXP kind) {
  if (TYPEOF(kind) != INTSXP || XLENGTH(kind) != 1 || INTEGER(kind)[0] < copula_kind ||
      INTEGER(kind)[0] > kruskal_kind)
    Rf_error("internal error: unknown table statistic");
  return INTEGER(kind)[0];
}

// Two margins with positive sizes and one total.
tarvok::tables::Margins margins(SEXP a, SEXP b) {
  tarvok::tables::Margins m;
  m.rows = group_sizes(a, "the row margin");
  m.cols = group_sizes(b, "the column margin");
  m.la = static_cast<int>(XLENGTH(a));
  m.lb = static_cast<int>(XLENGTH(b));
  std::int64_t total_a = 0, total_b = 0;
  for (int u = 0; u < m.la; ++u) {
    if (m.rows[u] < 1) Rf_error("internal error: margins must be positive");
    total_a += m.rows[u];
  }
  for (int v = 0; v < m.lb; ++v) {
    if (m.cols[v] < 1) Rf_error("internal error: margins must be positive");
    total_b += m.cols[v];
  }
  if (total_a != total_b) Rf_error("internal error: the two margins must have one total");
  check_total(total_a);
  m.N = static_cast<int>(total_a);
  return m;
}

// One statistic of any kind over tables of one pair of margins.
struct TableJudge {
  int kind;
  tarvok::tables::Margins m;
  tarvok::tables::CopulaTable copula;
  tarvok::tables::KruskalTable kruskal;
};

TableJudge table_judge(const tarvok::tables::Margins &m, int kind) {
  TableJudge j;
  j.kind = kind;
  j.m = m;
  if (kind == copula_kind) j.copula = tarvok::tables::copula_table(m);
  if (kind == kruskal_kind) j.kruskal = tarvok::tables::kruskal_table(m);
  return j;
}

double judge(TableJudge &j, const int *table) {
  switch (j.kind) {
    case copula_kind: return tarvok::tables::copula_statistic(j.copula, table);
    case pearson_kind: return tarvok::tables::pearson_statistic(j.m, table);
    default: return tarvok::tables::kruskal_statistic(j.kruskal, table);
  }
}

}  // namespace

// ext_table_null(rows, cols, replicates, kind): the null sample of a
// statistic (kind: 0 the copula statistic, 1 Pearson's chi-square, 2
// Kruskal-Wallis with the groups in rows) over random tables with the
// given margins: each table drawn and judged in one loop, in one reused
// buffer. Successive calls continue R's stream: a sample drawn in chunks
// is the sample drawn at once.
extern "C" SEXP ext_table_null(SEXP rows, SEXP cols, SEXP replicates_in, SEXP kind_in) {
  const tarvok::tables::Margins m = margins(rows, cols);
  const int kind = statistic_kind(kind_in);
  const int replicates = replicate_count(replicates_in);
  SEXP result = PROTECT(Rf_allocVector(REALSXP, replicates));
  double *null_sample = REAL(result);
  const double *lf = tarvok::tables::log_factorials(m.N);
  int *table = tarvok::scratch<int>(static_cast<std::size_t>(m.la) * m.lb);
  const tarvok::tables::DrawPlan plan = tarvok::tables::draw_plan(m);
  TableJudge j = table_judge(m, kind);
  const double work = 30.0 * m.la * m.lb;
  tarvok::InterruptPacer pacer;
  GetRNGstate();
  for (int r = 0; r < replicates; ++r) {
    tarvok::tables::draw_table(plan, lf, table);
    null_sample[r] = judge(j, table);
    pacer.done(work);
  }
  PutRNGstate();
  UNPROTECT(1);
  return result;
}

// ext_table_statistic(tables, rows, cols, kind): the statistic of each
// table of `tables` (integer counts of la x lb tables, column-major, one
// after the other) whose margins are rows and cols.
extern "C" SEXP ext_table_statistic(SEXP tables, SEXP rows, SEXP cols, SEXP kind_in) {
  const tarvok::tables::Margins m = margins(rows, cols);
  const int kind = statistic_kind(kind_in);
  const R_xlen_t cells = static_cast<R_xlen_t>(m.la) * m.lb;
  if (TYPEOF(tables) != INTSXP || XLENGTH(tables) % cells != 0)
    Rf_error("internal error: tables must be integer counts of %d x %d tables", m.la, m.lb);
  const R_xlen_t count = XLENGTH(tables) / cells;
  SEXP result = PROTECT(Rf_allocVector(REALSXP, count));
  TableJudge j = table_judge(m, kind);
  tarvok::InterruptPacer pacer;
  for (R_xlen_t r = 0; r < count; ++r) {
    const int *table = INTEGER(tables) + r * cells;
    // A table off its margins would be judged by the wrong constants.
    for (int u = 0; u < m.la; ++u) {
      std::int64_t sum = 0;
      for (int v = 0; v < m.lb; ++v) {
        const int c = table[u + m.la * v];
        if (c == NA_INTEGER || c < 0) Rf_error("internal error: invalid count");
        sum += c;
      }
      if (sum != m.rows[u]) Rf_error("internal error: a table does not add up to its margins");
    }
    for (int v = 0; v < m.lb; ++v) {
      std::int64_t sum = 0;
      for (int u = 0; u < m.la; ++u) sum += table[u + m.la * v];
      if (sum != m.cols[v]) Rf_error("internal error: a table does not add up to its margins");
    }
    REAL(result)[r] = judge(j, table);
    pacer.done(10.0 * static_cast<double>(cells));
  }
  UNPROTECT(1);
  return result;
}

// ext_nominal_null_shuffled(rows, cols, replicates, kind): the null sample
// of Pearson's chi-square (kind 1) or Kruskal-Wallis (kind 2, groups in
// rows) by permutation, for margins whose table would be larger than the
// data: the column levels are laid out in order and shuffled
// (Fisher-Yates with R_unif_index) against the row levels in order.
extern "C" SEXP ext_nominal_null_shuffled(SEXP rows, SEXP cols, SEXP replicates_in,
                                          SEXP kind_in) {
  const tarvok::tables::Margins m = margins(rows, cols);
  const int kind = statistic_kind(kind_in);
  if (kind == copula_kind) Rf_error("internal error: the copula statistic has its own shuffle");
  const int replicates = replicate_count(replicates_in);
  SEXP result = PROTECT(Rf_allocVector(REALSXP, replicates));
  double *null_sample = REAL(result);
  const int n = m.N;
  const std::size_t count = static_cast<std::size_t>(n);
  int *row_of = tarvok::scratch<int>(count);
  int *laid_out = tarvok::scratch<int>(count);
  int *level = tarvok::scratch<int>(count);
  for (int u = 0, k = 0; u < m.la; ++u)
    for (int c = 0; c < m.rows[u]; ++c) row_of[k++] = u;
  for (int v = 0, k = 0; v < m.lb; ++v)
    for (int c = 0; c < m.cols[v]; ++c) laid_out[k++] = v;
  tarvok::tables::KruskalTable kruskal;
  int *cell_count = nullptr;
  if (kind == kruskal_kind) {
    kruskal = tarvok::tables::kruskal_table(m);
  } else {
    cell_count = tarvok::scratch<int>(static_cast<std::size_t>(m.la) * m.lb);
    for (std::size_t c = 0; c < static_cast<std::size_t>(m.la) * m.lb; ++c) cell_count[c] = 0;
  }
  const std::int64_t centre = static_cast<std::int64_t>(n) + 1;
  tarvok::InterruptPacer pacer;
  GetRNGstate();
  for (int r = 0; r < replicates; ++r) {
    tarvok::shuffle_laid_out(laid_out, level, n);
    if (kind == kruskal_kind) {
      for (int u = 0; u < m.la; ++u) kruskal.centred_sum[u] = 0;
      for (int k = 0; k < n; ++k) kruskal.centred_sum[row_of[k]] += kruskal.beta[level[k]] - centre;
      null_sample[r] = tarvok::tables::kruskal_from_sums(kruskal);
    } else {
      // Only the cells that hold observations: each is summed once, then
      // cleared for the next replicate.
      for (int k = 0; k < n; ++k) ++cell_count[row_of[k] + m.la * level[k]];
      long double sum = 0;
      for (int k = 0; k < n; ++k) {
        int &c = cell_count[row_of[k] + m.la * level[k]];
        if (c == 0) continue;
        sum += static_cast<long double>(c) * c /
               (static_cast<long double>(m.rows[row_of[k]]) * m.cols[level[k]]);
        c = 0;
      }
      const long double N = n;
      null_sample[r] = static_cast<double>(N * sum - N);
    }
    pacer.done(40.0 * n);
  }
  PutRNGstate();
  UNPROTECT(1);
  return result;
}

// ext_nominal_pair_statistic(codes_a, codes_b, weights, rows, cols, kind):
// the observed statistic of one pair (kind 1 Pearson's chi-square, 2
// Kruskal-Wallis with a's levels as the groups), from the levels of each
// observation (1-based; b's in increasing order of value for kind 2), the
// frequency weights (NULL: 1 each) and the two margins they give.
extern "C" SEXP ext_nominal_pair_statistic(SEXP codes_a, SEXP codes_b, SEXP weights,
                                           SEXP rows, SEXP cols, SEXP kind_in) {
  const tarvok::tables::Margins m = margins(rows, cols);
  const int kind = statistic_kind(kind_in);
  if (kind == copula_kind) Rf_error("internal error: the copula statistic has its own routine");
  const R_xlen_t count = XLENGTH(codes_a);
  if (TYPEOF(codes_a) != INTSXP || TYPEOF(codes_b) != INTSXP || XLENGTH(codes_b) != count)
    Rf_error("internal error: levels must be two integer vectors of one length");
  const bool weighted = !Rf_isNull(weights);
  if (weighted && (TYPEOF(weights) != INTSXP || XLENGTH(weights) != count))
    Rf_error("internal error: weights must be one integer per observation");
  const int *a = INTEGER(codes_a), *b = INTEGER(codes_b);
  const int *w = weighted ? INTEGER(weights) : nullptr;
  for (R_xlen_t k = 0; k < count; ++k)
    if (a[k] < 1 || a[k] > m.la || b[k] < 1 || b[k] > m.lb || (weighted && w[k] < 0))
      Rf_error("internal error: a level or a weight is out of range");
  const std::size_t cells = static_cast<std::size_t>(m.la) * m.lb;
  double statistic;
  if (kind == pearson_kind) {
    int *table = tarvok::scratch<int>(cells);
    for (std::size_t c = 0; c < cells; ++c) table[c] = 0;
    for (R_xlen_t k = 0; k < count; ++k)
      table[(a[k] - 1) + static_cast<std::size_t>(m.la) * (b[k] - 1)] += weighted ? w[k] : 1;
    statistic = tarvok::tables::pearson_statistic(m, table);
  } else {
    tarvok::tables::KruskalTable kruskal = tarvok::tables::kruskal_table(m);
    const std::int64_t centre = static_cast<std::int64_t>(m.N) + 1;
    for (int u = 0; u < m.la; ++u) kruskal.centred_sum[u] = 0;
    for (R_xlen_t k = 0; k < count; ++k)
      kruskal.centred_sum[a[k] - 1] +=
          static_cast<std::int64_t>(weighted ? w[k] : 1) * (kruskal.beta[b[k] - 1] - centre);
    statistic = tarvok::tables::kruskal_from_sums(kruskal);
  }
  return Rf_ScalarReal(statistic);
}

// ext_weighted_chisq_log_tail(coefficients, noncentrality, shift, variance,
// x): log P(Q > x) for Q = shift + sum_j c_j (Z_j + m_j)^2 + s Z_0 (Z_j
// independent standard normal, c_j > 0, m_j^2 the noncentralities, s^2 the
// variance), by the saddle-point approximation of Lugannani and Rice,
// which keeps its relative accuracy far into the upper tail. x at or below
// the mean of Q gives NaN (the approximation is meant for the tail).
extern "C" SEXP ext_weighted_chisq_log_tail(SEXP coefficients, SEXP noncentrality, SEXP shift_in,
                                            SEXP variance_in, SEXP x_in) {
  if (TYPEOF(coefficients) != REALSXP || XLENGTH(coefficients) < 1 ||
      TYPEOF(noncentrality) != REALSXP || XLENGTH(noncentrality) != XLENGTH(coefficients) ||
      TYPEOF(shift_in) != REALSXP || XLENGTH(shift_in) != 1 || TYPEOF(variance_in) != REALSXP ||
      XLENGTH(variance_in) != 1 || !(REAL(variance_in)[0] >= 0) || TYPEOF(x_in) != REALSXP)
    Rf_error("internal error: coefficients, noncentralities, shift, variance and x must be doubles");
  const double *c = REAL(coefficients), *delta = REAL(noncentrality);
  const double shift = REAL(shift_in)[0], s2 = REAL(variance_in)[0];
  const R_xlen_t terms = XLENGTH(coefficients);
  double largest = 0, mean = shift;
  for (R_xlen_t j = 0; j < terms; ++j) {
    if (!(c[j] > 0) || !(delta[j] >= 0))
      Rf_error("internal error: coefficients must be positive, noncentralities not negative");
    if (c[j] > largest) largest = c[j];
    mean += c[j] * (1 + delta[j]);
  }
  // The cumulant generating function of Q - shift and its two derivatives.
  auto cumulants = [&](double t, double &K, double &K1, double &K2) {
    K = 0.5 * s2 * t * t;
    K1 = s2 * t;
    K2 = s2;
    for (R_xlen_t j = 0; j < terms; ++j) {
      const double one = 1 - 2 * c[j] * t;
      K += -0.5 * std::log(one) + c[j] * delta[j] * t / one;
      K1 += c[j] / one + c[j] * delta[j] / (one * one);
      K2 += 2 * c[j] * c[j] / (one * one) + 4 * c[j] * c[j] * delta[j] / (one * one * one);
    }
  };
  const R_xlen_t count = XLENGTH(x_in);
  SEXP result = PROTECT(Rf_allocVector(REALSXP, count));
  tarvok::InterruptPacer pacer;
  for (R_xlen_t e = 0; e < count; ++e) {
    const double x = REAL(x_in)[e] - shift;
    if (!(REAL(x_in)[e] > mean)) {
      REAL(result)[e] = R_NaN;
      continue;
    }
    // K'(t) = x for t in (0, 1 / (2 largest)) (any t > 0 without terms'
    // poles only for a normal part, which has no terms here): Newton steps
    // kept inside a shrinking bracket, bisection otherwise.
    double lo = 0, hi = 0.5 / largest, t = 0, K, K1, K2;
    for (int step = 0; step < 200; ++step) {
      cumulants(t, K, K1, K2);
      if (K1 < x) lo = t; else hi = t;
      double next = t - (K1 - x) / K2;
      if (!(next > lo && next < hi)) next = 0.5 * (lo + hi);
      const bool settled = std::fabs(next - t) <= 1e-15 * hi;
      t = next;
      if (settled) break;
    }
    cumulants(t, K, K1, K2);
    const double w = std::sqrt(std::fmax(2 * (t * x - K), 0.0));
    const double u = t * std::sqrt(K2);
    // P = tail(w) + phi(w) (1/u - 1/w) = phi(w) (mills(w) - 1/w + 1/u),
    // in logs so that it holds far below the smallest double.
    const double log_phi = Rf_dnorm4(w, 0, 1, 1);
    const double mills = std::exp(Rf_pnorm5(w, 0, 1, 0, 1) - log_phi);
    const double bracket = mills - 1 / w + 1 / u;
    REAL(result)[e] = bracket > 0 ? log_phi + std::log(bracket) : Rf_pnorm5(w, 0, 1, 0, 1);
    pacer.done(200.0 * static_cast<double>(terms));
  }
  UNPROTECT(1);
  return result;
}

// The exact weighted statistic for other translation units of TarvokExt
// (copula_statistic.h): rows in increasing order of alpha, each with the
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
