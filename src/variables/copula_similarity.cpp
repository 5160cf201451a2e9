// Similarities between variables: the share of a null sample that each
// pair's copula statistic reaches, plus a term below one count step that
// orders pairs of equal share by their statistic.
#include "../frame/interrupts.h"
#include "../frame/pair_index.h"
#include "../frame/scratch.h"
#include "../frame/tarvok.h"
#include "copula_kernel.h"

using namespace tarvok;

namespace {

// How the statistics of one call are computed: by table when n is small
// enough and the pair's ranks all lie in 1..n, else from per-observation
// parts. Both give the bits of the plain double sum.
struct StatisticPlan {
  int n;
  CopulaConstants constants;
  const double *table;          // nullptr when no table was built
  const unsigned char *covered;  // per column: ranks within the table
  CopulaPartsOf parts_v;       // parts of the outer column
  CopulaPartsOf parts_w;       // parts of the inner column
  int parts_column;             // the column whose parts are in *_v, or 0
};

StatisticPlan plan_statistics(const int *ranks, int n, int p) {
  StatisticPlan plan;
  plan.n = n;
  plan.constants = copula_constants_for(n);
  plan.table = nullptr;
  plan.covered = nullptr;
  plan.parts_v = plan.parts_w = CopulaPartsOf{nullptr, nullptr, nullptr};
  plan.parts_column = 0;
  if (n <= 0) return plan;

  if (n <= copula_table_limit) {
    unsigned char *covered = scratch<unsigned char>(static_cast<std::size_t>(p));
    int covered_columns = 0;
    for (int v = 0; v < p; ++v) {
      covered[v] = copula_ranks_in_table(n, ranks + static_cast<std::ptrdiff_t>(v) * n);
      covered_columns += covered[v];
    }
    plan.covered = covered;
    const double covered_pairs = 0.5 * covered_columns * (covered_columns - 1.0);
    if (covered_pairs >= copula_table_min_statistics) plan.table = copula_table(n);
    if (plan.table != nullptr && covered_columns == p) return plan;
  }
  plan.parts_v = copula_parts_scratch(n);
  plan.parts_w = copula_parts_scratch(n);
  return plan;
}

// The statistic of columns v < w (1-based).
double pair_statistic(StatisticPlan &plan, const int *ranks, int v, int w) {
  const int n = plan.n;
  if (n <= 0) return 0.0 / static_cast<double>(n);
  const int *column_v = ranks + static_cast<std::ptrdiff_t>(v - 1) * n;
  const int *column_w = ranks + static_cast<std::ptrdiff_t>(w - 1) * n;
  if (plan.table != nullptr && plan.covered[v - 1] && plan.covered[w - 1])
    return copula_statistic_table(n, plan.table, column_v, column_w);
  if (plan.parts_column != v) {
    copula_parts(plan.constants, n, column_v, plan.parts_v);
    plan.parts_column = v;
  }
  copula_parts(plan.constants, n, column_w, plan.parts_w);
  return copula_statistic_parts(n, plan.constants, plan.parts_v, plan.parts_w);
}

}  // namespace

void similarity_empirical_copula(int *ranks, int *n_in, int *p_in, double *out,
                                 double *null_sample, int *replicates_in) {
  const int n = *n_in;
  const int p = *p_in;
  const int replicates = *replicates_in;
  // The pair vector over p variables is indexed in 32 bits.
  check_served_count(p, "variables", "compared");
  // Fewer than two variables have no pair; nothing is written.
  if (p < 2) return;

  const double pairs = Rf_choose(p, 2);
  double *statistics = scratch<double>(static_cast<std::size_t>(pairs));
  StatisticPlan plan = plan_statistics(ranks, n, p);
  const double work_per_pair = static_cast<double>(n) * n;
  InterruptPacer pacer;

  // Every statistic first. With the table, the pairs (v, w) of one column v
  // are taken copula_shared_lanes columns w at a time, side by side.
  std::uint64_t *lanes_b = nullptr;
  if (plan.table != nullptr) {
    lanes_b = scratch<std::uint64_t>(static_cast<std::size_t>(n) * (copula_shared_lanes / 2));
  }
  std::ptrdiff_t k = 0;
  for (int v = 1; v < p; ++v) {
    const bool v_tabled = plan.table != nullptr && plan.covered[v - 1];
    for (int w = v + 1; w <= p;) {
      int batch = 0;  // consecutive covered columns from w on
      if (v_tabled)
        while (batch < copula_shared_lanes && w + batch <= p &&
               plan.covered[w + batch - 1])
          ++batch;
      if (batch < 2) {
        statistics[k++] = pair_statistic(plan, ranks, v, w);
        ++w;
        pacer.done(work_per_pair);
        continue;
      }
      for (int s = 0; s < copula_shared_lanes; s += 2) {
        // Lanes past the batch repeat its first column.
        const int *low =
            ranks + static_cast<std::ptrdiff_t>(w - 1 + (s < batch ? s : 0)) * n;
        const int *high =
            ranks + static_cast<std::ptrdiff_t>(w - 1 + (s + 1 < batch ? s + 1 : 0)) * n;
        for (int j = 0; j < n; ++j)
          lanes_b[(copula_shared_lanes / 2) * j + s / 2] =
              static_cast<std::uint32_t>(low[j] - 1) |
              static_cast<std::uint64_t>(static_cast<std::uint32_t>(high[j] - 1)) << 32;
      }
      double statistic[copula_shared_lanes];
      copula_statistics_shared(n, plan.table, ranks + static_cast<std::ptrdiff_t>(v - 1) * n,
                               lanes_b, statistic);
      for (int s = 0; s < batch; ++s) statistics[k++] = statistic[s];
      w += batch;
      pacer.done(work_per_pair * batch);
    }
  }

  // Then, in pair order, the largest statistic and each pair's count.
  double largest = 0.0;
  for (std::ptrdiff_t e = 0; e < k; ++e) {
    const double d = statistics[e];
    // A NaN statistic fails the comparison and never becomes the largest.
    if (d > largest) largest = d;
    // Equality counts: a statistic equal to a null value reaches it.
    std::ptrdiff_t reached = 0;
    for (int s = 0; s < replicates; ++s)
      if (d >= null_sample[s]) ++reached;
    out[e] = static_cast<double>(reached) / (replicates + 1.0);
    pacer.done(replicates);
  }

  // The statistic term stays below 1 / (replicates + 2), under the step
  // between two counts, so it orders ties of count and nothing else. With
  // largest 0 the divisor is 0 and the similarities are NaN, as IEEE gives.
  const double divisor = (replicates + 2.0) * largest;
  for (std::ptrdiff_t e = 0; e < k; ++e)
    out[e] = out[e] + statistics[e] / divisor;
}
