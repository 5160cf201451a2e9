// The empirical-copula statistic of two rank vectors and its null sample
// under independence, simulated with R's generator.
#include <cstring>

#include "../frame/interrupts.h"
#include "../frame/scratch.h"
#include "../frame/tarvok.h"
#include "copula_kernel.h"
#include "draw_order.h"

namespace tarvok {

CopulaConstants copula_constants_for(int n) {
  double N = n;
  CopulaConstants c;
  c.first = (N + N + 1.0) / (N * 6.0);
  c.denominator = (N + N) * (N + 1.0);
  c.n_plus_1 = N + 1.0;
  return c;
}

void copula_parts(const CopulaConstants &c, int n, const int *ranks,
                  CopulaPartsOf &parts) {
  for (int k = 0; k < n; ++k) {
    double A = ranks[k];
    parts.square[k] = (A - 1.0) * A;
    parts.share[k] = A / c.n_plus_1;
  }
}

// Rf_fmax2 without its NaN branch: shares of integer ranks are never NaN.
static inline double larger(double x, double y) { return x < y ? y : x; }

// Two doubles in one register; every lane operation is the IEEE operation
// of the scalar code, so the lanes hold the scalar doubles.
typedef double DoublePair __attribute__((vector_size(16)));

// row[j] = D(n, A_i, A_j) for all j, from the parts of observation i and of
// every observation.
static void kernel_row(int n, const CopulaConstants &c, double square_i,
                       double share_i, const double *square,
                       const double *share, double *row) {
  const DoublePair first = {c.first, c.first};
  const DoublePair denominator = {c.denominator, c.denominator};
  const DoublePair square_ii = {square_i, square_i};
  const DoublePair share_ii = {share_i, share_i};
  int j = 0;
  for (; j < n - 1; j += 2) {
    DoublePair square_j, share_j;
    std::memcpy(&square_j, square + j, sizeof square_j);
    std::memcpy(&share_j, share + j, sizeof share_j);
    DoublePair third = share_ii < share_j ? share_j : share_ii;
    DoublePair kernel = (first + (square_ii + square_j) / denominator) - third;
    std::memcpy(row + j, &kernel, sizeof kernel);
  }
  for (; j < n; ++j)
    row[j] = (c.first + (square_i + square[j]) / c.denominator) -
             larger(share_i, share[j]);
}

// One statistic costs 3 n^2 units of work (two kernel rows and the
// products, per row): past some thousands of observations that is seconds,
// so R looks for Ctrl-C between rows as well, not only between statistics.
double copula_statistic_parts(int n, const CopulaConstants &c,
                              const CopulaPartsOf &a,
                              const CopulaPartsOf &b) {
  InterruptPacer pacer;
  double sum = 0.0;
  for (int i = 0; i < n; ++i) {
    kernel_row(n, c, a.square[i], a.share[i], a.square, a.share, a.row);
    kernel_row(n, c, b.square[i], b.share[i], b.square, b.share, b.row);
    const double *row_a = a.row, *row_b = b.row;
    for (int j = 0; j < n; ++j) sum += row_a[j] * row_b[j];
    pacer.done(3.0 * n);
  }
  return sum / static_cast<double>(n);
}

CopulaPartsOf copula_parts_scratch(int n) {
  std::size_t count = static_cast<std::size_t>(n);
  CopulaPartsOf parts;
  parts.square = scratch<double>(count);
  parts.share = scratch<double>(count);
  parts.row = scratch<double>(count);
  return parts;
}

double *copula_table(int n) {
  std::size_t side = static_cast<std::size_t>(n);
  double *table = scratch<double>(side * side);
  for (int a = 1; a <= n; ++a) {
    double *row = table + static_cast<std::size_t>(a - 1) * side;
    for (int b = 1; b <= n; ++b) row[b - 1] = copula_kernel(n, a, b);
  }
  return table;
}

bool copula_ranks_in_table(int n, const int *ranks) {
  for (int k = 0; k < n; ++k)
    if (ranks[k] < 1 || ranks[k] > n) return false;
  return true;
}

double copula_statistic_table(int n, const double *table, const int *ranks_a,
                              const int *ranks_b) {
  const std::ptrdiff_t side = n;
  double sum = 0.0;
  for (int i = 0; i < n; ++i) {
    // Row a_i of the table holds D(n, a_i, .), row b_i holds D(n, b_i, .).
    const double *row_a = table + (ranks_a[i] - 1) * side;
    const double *row_b = table + (ranks_b[i] - 1) * side;
    for (int j = 0; j < n; ++j)
      sum += row_a[ranks_a[j] - 1] * row_b[ranks_b[j] - 1];
  }
  return sum / static_cast<double>(n);
}

CopulaLaneRanks copula_lane_scratch(int n) {
  const std::size_t count = static_cast<std::size_t>(n) * copula_lanes;
  return CopulaLaneRanks{scratch<std::uint64_t>(count)};
}

// Each product takes two table look-ups; the two ranks that address them
// come in one load (a in the low half, b in the high half), which leaves the
// load ports to the look-ups.
void copula_statistics_lanes(int n, const double *table,
                             const CopulaLaneRanks &ranks, double *statistic) {
  const std::ptrdiff_t side = n;
  double sum[copula_lanes];
  for (int s = 0; s < copula_lanes; ++s) sum[s] = 0.0;
  const double *row_a[copula_lanes], *row_b[copula_lanes];
  for (int i = 0; i < n; ++i) {
    const std::uint64_t *at_i = ranks.ab + copula_lanes * static_cast<std::ptrdiff_t>(i);
    for (int s = 0; s < copula_lanes; ++s) {
      row_a[s] = table + static_cast<std::uint32_t>(at_i[s]) * side;
      row_b[s] = table + static_cast<std::uint32_t>(at_i[s] >> 32) * side;
    }
    const std::uint64_t *at_j = ranks.ab;
    for (int j = 0; j < n; ++j, at_j += copula_lanes) {
#pragma GCC unroll 8
      for (int s = 0; s < copula_lanes; ++s) {
        const std::uint64_t ab = at_j[s];
        sum[s] += row_a[s][static_cast<std::uint32_t>(ab)] *
                  row_b[s][static_cast<std::uint32_t>(ab >> 32)];
      }
    }
  }
  for (int s = 0; s < copula_lanes; ++s)
    statistic[s] = sum[s] / static_cast<double>(n);
}

void copula_statistics_shared(int n, const double *table, const int *ranks_a,
                              const std::uint64_t *lanes_b, double *statistic) {
  constexpr int lanes = copula_shared_lanes;
  constexpr int words = lanes / 2;
  const std::ptrdiff_t side = n;
  double sum[lanes];
  for (int s = 0; s < lanes; ++s) sum[s] = 0.0;
  const double *row_b[lanes];
  for (int i = 0; i < n; ++i) {
    const double *row_a = table + (ranks_a[i] - 1) * side;
    const std::uint64_t *b_i = lanes_b + words * static_cast<std::ptrdiff_t>(i);
    for (int s = 0; s < lanes; ++s)
      row_b[s] = table + static_cast<std::uint32_t>(b_i[s / 2] >> (32 * (s % 2))) * side;
    const std::uint64_t *b_j = lanes_b;
    for (int j = 0; j < n; ++j, b_j += words) {
      const double kernel_a = row_a[ranks_a[j] - 1];
#pragma GCC unroll 8
      for (int s = 0; s < lanes; ++s)
        sum[s] += kernel_a *
                  row_b[s][static_cast<std::uint32_t>(b_j[s / 2] >> (32 * (s % 2)))];
    }
  }
  for (int s = 0; s < lanes; ++s) statistic[s] = sum[s] / static_cast<double>(n);
}

}  // namespace tarvok

using namespace tarvok;

// The statistic of no observations: 0 / n, NaN for n = 0.
static double empty_statistic(int n) { return 0.0 / static_cast<double>(n); }

double empirical_copula(int n, int *ranks_a, int *ranks_b) {
  if (n <= 0) return empty_statistic(n);
  CopulaConstants c = copula_constants_for(n);
  CopulaPartsOf a = copula_parts_scratch(n);
  CopulaPartsOf b = copula_parts_scratch(n);
  copula_parts(c, n, ranks_a, a);
  copula_parts(c, n, ranks_b, b);
  return copula_statistic_parts(n, c, a, b);
}

void simulate_empirical_copula(int *n_in, double *null_sample,
                               int *replicates_in) {
  const int n = *n_in;
  const int replicates = *replicates_in;
  const std::size_t count = n > 0 ? static_cast<std::size_t>(n) : 0;

  // All scratch is obtained before the generator is loaded and reused by
  // every replicate.
  double *draws_a = nullptr, *draws_b = nullptr;
  int *index_a = nullptr, *index_b = nullptr;
  DrawOrderSpace work = {{nullptr, nullptr}, {nullptr, nullptr}};
  if (count > 0) {
    draws_a = scratch<double>(count);
    draws_b = scratch<double>(count);
    index_a = scratch<int>(count);
    index_b = scratch<int>(count);
    work = draw_order_scratch(count);
  }
  // One table serves every replicate when it fits; else the per-observation
  // parts are refreshed per replicate.
  const bool by_table = n >= 1 && n <= copula_table_limit &&
                        replicates >= copula_table_min_statistics;
  const double *table = by_table ? copula_table(n) : nullptr;
  CopulaConstants c = copula_constants_for(n);
  CopulaPartsOf parts_a = {nullptr, nullptr, nullptr};
  CopulaPartsOf parts_b = parts_a;
  if (!by_table && count > 0 && replicates > 0) {
    parts_a = copula_parts_scratch(n);
    parts_b = copula_parts_scratch(n);
  }
  const double work_per_replicate = static_cast<double>(n) * n;
  InterruptPacer pacer;

  // With the table, the permutations of up to copula_lanes replicates are
  // drawn first, each replicate's draws in the order of the stream, and
  // their statistics are then computed side by side.
  CopulaLaneRanks lanes = {nullptr};
  if (by_table) lanes = copula_lane_scratch(n);

  GetRNGstate();
  for (int r = 0; r < replicates;) {
    const int batch = by_table && replicates - r >= 2
                          ? (replicates - r < copula_lanes ? replicates - r : copula_lanes)
                          : 1;
    for (int s = 0; s < batch; ++s) {
      // Interleaved draws, first variable then second, so that the stream
      // and hence the sample depend on the seed alone.
      for (int k = 0; k < n; ++k) {
        draws_a[k] = unif_rand();
        draws_b[k] = unif_rand();
      }
      if (n <= 0) continue;
      // Each index array becomes the observations in increasing order of
      // that variable's draws: a uniform random permutation.
      order_draws(draws_a, index_a, work, n);
      order_draws(draws_b, index_b, work, n);
      if (batch > 1) {
        for (int k = 0; k < n; ++k)
          lanes.ab[copula_lanes * k + s] =
              static_cast<std::uint32_t>(index_a[k] - 1) |
              static_cast<std::uint64_t>(static_cast<std::uint32_t>(index_b[k] - 1)) << 32;
      }
    }
    if (batch > 1) {
      // Lanes past the batch repeat its first replicate.
      for (int s = batch; s < copula_lanes; ++s)
        for (int k = 0; k < n; ++k)
          lanes.ab[copula_lanes * k + s] = lanes.ab[copula_lanes * k];
      double statistic[copula_lanes];
      copula_statistics_lanes(n, table, lanes, statistic);
      for (int s = 0; s < batch; ++s) null_sample[r + s] = statistic[s];
    } else if (n <= 0) {
      null_sample[r] = empty_statistic(n);
    } else if (by_table) {
      null_sample[r] = copula_statistic_table(n, table, index_a, index_b);
    } else {
      copula_parts(c, n, index_a, parts_a);
      copula_parts(c, n, index_b, parts_b);
      null_sample[r] = copula_statistic_parts(n, c, parts_a, parts_b);
    }
    r += batch;
    // An interrupt jumps out before PutRNGstate, leaving R's stream as it
    // was before the call.
    pacer.done(work_per_replicate * batch);
  }
  PutRNGstate();
}
