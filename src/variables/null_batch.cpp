// Every null sample of a call of variable_similarity in one compiled call:
// random tables with given margins (the copula statistic, Pearson's
// chi-square, Kruskal-Wallis), permutations of two tie patterns (the
// copula statistic, untied data included, and Kruskal-Wallis) and of the
// units of a bootstrap resample, drawn and judged without returning to R
// between samples.
//
// Replicate r of sample g draws from its own counter-based stream (g, r)
// (task_stream.h), keyed once from R's generator. The samples are the same
// for any number of threads: a thread takes blocks of replicates, and a
// replicate's numbers do not depend on who draws it or when. Everything a
// thread writes to is its own (its work space, its replicates' places in
// the result); everything shared is read only. R is called only on the
// main thread, between rounds of blocks: allocation before, Ctrl-C checks
// between rounds.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#ifdef _OPENMP
#include <omp.h>
#endif

// The vector forms of the shared nulls' bit sets and counting, where the
// compiler can build them for AVX-512 and the machine is asked at run time.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TARVOK_VECTOR_POPCOUNT 1
#include <immintrin.h>
#endif

#include "../frame/interrupts.h"
#include "../frame/scratch.h"
#include "../frame/threads.h"
#include "../glue/routines.h"
#include "copula_exact.h"
#include "table_nulls.h"
#include "task_stream.h"
#include "copula_statistic.h"
#include "unit_sums.h"

using namespace tarvok::copula_exact;
namespace tb = tarvok::tables;

namespace {

enum SampleKind : int { tables_kind = 0, shuffled_kind = 1, units_kind = 2 };
enum StatisticKind : int { copula_statistic = 0, pearson_statistic = 1, kruskal_statistic = 2 };

// What one null sample needs, built on the main thread. Mutable work
// space inside these (col_left, earlier, centred_sum) is replaced by each
// thread's own before use.
struct Sample {
  int kind, statistic;
  tb::Margins m;
  const double *lf;         // tables: log factorials and reciprocals for N
  tb::DrawPlan plan;        // tables
  tb::CopulaTable copula;   // tables, copula
  tb::CumulativeCopula by_counts;  // the same, from the tables' cumulative counts
  tb::KruskalTable kruskal; // Kruskal-Wallis, either kind
  const std::int64_t *alpha_of, *beta_of;  // shuffled copula: doubled mid-ranks per group
  // units: k units in increasing order of the held variable's doubled
  // mid-ranks (alpha_of), their counts, and the dealt variable's number of
  // units per value; with the direct sum where it is the faster.
  int k, levels;
  std::int64_t N;
  const std::int64_t *weight_of;
  const int *unit_sizes;
  bool direct;
  tarvok::units::DirectSum sum;
  // Grouped units: the units of one held value and one count form a group
  // (group_alpha, group_weight, in increasing order of both), and a draw
  // is the table of the dealt values over the groups (m, lf, plan).
  bool grouped;
  const std::int64_t *group_alpha, *group_weight;
  double work;              // predicted ns per replicate
};

// A thread's work space, sized for the largest sample.
struct Work {
  int *tables, *counts;
  double *uniforms;
  int *col_left;
  std::int64_t *earlier, *centred;
  int *laid_out, *level, *row_of;
  std::int64_t *alpha;
  std::int64_t *total, *reach, *tree_w, *tree_s;
  std::uint64_t *unit_beta, *unit_g_beta;
  std::int64_t *row_alpha, *row_weight;
};

struct Sizes {
  std::size_t cells = 1, per_table = 1, la = 1, lb = 1, N = 1;
};

Work work_space(const Sizes &s) {
  Work w;
  const std::size_t lanes = tb::kLanes;
  w.tables = tarvok::scratch<int>(s.cells * lanes);
  w.counts = tarvok::scratch<int>(s.cells);
  w.uniforms = tarvok::scratch<double>(s.per_table * lanes + 1);
  w.col_left = tarvok::scratch<int>(s.lb * lanes);
  w.earlier = tarvok::scratch<std::int64_t>(s.lb);
  w.centred = tarvok::scratch<std::int64_t>(s.la);
  w.laid_out = tarvok::scratch<int>(s.N);
  w.level = tarvok::scratch<int>(s.N);
  w.row_of = tarvok::scratch<int>(s.N);
  w.alpha = tarvok::scratch<std::int64_t>(s.N);
  w.total = tarvok::scratch<std::int64_t>(s.N + 1);
  w.reach = tarvok::scratch<std::int64_t>(s.N + 1);
  w.tree_w = tarvok::scratch<std::int64_t>(s.N + 1);
  w.tree_s = tarvok::scratch<std::int64_t>(s.N + 1);
  w.unit_beta = tarvok::scratch<std::uint64_t>(s.N);
  w.unit_g_beta = tarvok::scratch<std::uint64_t>(s.N);
  w.row_alpha = tarvok::scratch<std::int64_t>(s.N);
  w.row_weight = tarvok::scratch<std::int64_t>(s.N);
  return w;
}

// Replicates [first, first + count) of a tables sample, by lanes of tables
// drawn side by side; each table inverts the uniforms of its own stream.
void draw_table_replicates(const Sample &s, Work &w, std::uint32_t key0, std::uint32_t key1,
                           std::uint32_t sample, int first, int count, double *out) {
  tb::DrawPlan plan = s.plan;
  plan.col_left = w.col_left;
  tb::KruskalTable kruskal = s.kruskal;
  kruskal.centred_sum = w.centred;
  const int per_table = tb::uniforms_per_table(s.m), cells = s.m.la * s.m.lb;
  for (int r = 0; r < count; r += tb::kLanes) {
    const int lanes = count - r < tb::kLanes ? count - r : tb::kLanes;
    for (int t = 0; t < lanes; ++t) {
      tarvok::TaskStream stream(key0, key1, sample, static_cast<std::uint32_t>(first + r + t));
      for (int k = 0; k < per_table; ++k) w.uniforms[t * per_table + k] = stream.uniform();
    }
    tb::draw_tables(plan, s.lf, w.uniforms, lanes, w.tables);
    for (int t = 0; t < lanes; ++t) {
      const int *table = w.tables + t * cells;
      double value;
      switch (s.statistic) {
        case copula_statistic:
          // Cumulative counts and their products: the same bits as
          // copula_statistic(copula, table), in fewer steps.
          tb::cumulative_counts(s.m, table, w.counts);
          value = tb::cumulative_copula_statistic(s.by_counts, w.counts);
          break;
        case pearson_statistic: value = tb::pearson_statistic(s.m, table); break;
        default: value = tb::kruskal_statistic(kruskal, table);
      }
      out[r + t] = value;
    }
  }
}

// Replicates of a permutation sample: the second pattern's levels laid out
// in order and shuffled (Fisher-Yates) against the first's in order.
void draw_shuffled_replicates(const Sample &s, Work &w, std::uint32_t key0, std::uint32_t key1,
                              std::uint32_t sample, int first, int count, double *out) {
  const int n = s.m.N;
  for (int v = 0, k = 0; v < s.m.lb; ++v)
    for (int c = 0; c < s.m.cols[v]; ++c) w.laid_out[k++] = v;
  LevelSpace space;
  if (s.statistic == copula_statistic) {
    for (int u = 0, k = 0; u < s.m.la; ++u)
      for (int c = 0; c < s.m.rows[u]; ++c) w.alpha[k++] = s.alpha_of[u];
    space.levels = s.m.lb;
    space.beta = s.beta_of;
    space.total = w.total;
    space.reach = w.reach;
    space.tree_w = w.tree_w;
    space.tree_s = w.tree_s;
  } else {
    for (int u = 0, k = 0; u < s.m.la; ++u)
      for (int c = 0; c < s.m.rows[u]; ++c) w.row_of[k++] = u;
  }
  tb::KruskalTable kruskal = s.kruskal;
  kruskal.centred_sum = w.centred;
  const std::int64_t centre = static_cast<std::int64_t>(n) + 1;
  for (int r = 0; r < count; ++r) {
    tarvok::TaskStream stream(key0, key1, sample, static_cast<std::uint32_t>(first + r));
    std::memcpy(w.level, w.laid_out, static_cast<std::size_t>(n) * sizeof *w.level);
    for (int i = n - 1; i > 0; --i) {
      const int j = stream.below(i + 1);
      const int keep = w.level[i];
      w.level[i] = w.level[j];
      w.level[j] = keep;
    }
    if (s.statistic == copula_statistic) {
      PairRows rows = {n, w.alpha, w.level, nullptr};
      out[r] = exact_statistic<false>(rows, space, n);
    } else {
      for (int u = 0; u < s.m.la; ++u) kruskal.centred_sum[u] = 0;
      for (int k = 0; k < n; ++k)
        kruskal.centred_sum[w.row_of[k]] += kruskal.beta[w.level[k]] - centre;
      out[r] = tb::kruskal_from_sums(kruskal);
    }
  }
}

// Replicates of a unit-permutation sample (a bootstrap resample): the
// dealt variable's values shuffled over the units, each unit keeping its
// count; the dealt variable's mid-ranks follow from the counts its values
// land on (as in copula_units.cpp).
void draw_unit_replicates(const Sample &s, Work &w, std::uint32_t key0, std::uint32_t key1,
                          std::uint32_t sample, int first, int count, double *out) {
  const int k = s.k, levels = s.levels;
  for (int l = 0, j = 0; l < levels; ++l)
    for (int c = 0; c < s.unit_sizes[l]; ++c) w.laid_out[j++] = l;
  tarvok::units::DirectSum sum = s.sum;
  sum.beta = w.unit_beta;
  sum.g_beta = w.unit_g_beta;
  std::int64_t *beta = w.alpha;  // levels + 1 values
  for (int r = 0; r < count; ++r) {
    tarvok::TaskStream stream(key0, key1, sample, static_cast<std::uint32_t>(first + r));
    std::memcpy(w.level, w.laid_out, static_cast<std::size_t>(k) * sizeof *w.level);
    for (int i = k - 1; i > 0; --i) {
      const int j = stream.below(i + 1);
      const int keep = w.level[i];
      w.level[i] = w.level[j];
      w.level[j] = keep;
    }
    for (int l = 0; l < levels; ++l) w.total[l] = 0;
    for (int j = 0; j < k; ++j) w.total[w.level[j]] += s.weight_of[j];
    std::int64_t before = 0;
    for (int l = 0; l < levels; ++l) {
      beta[l] = 2 * before + w.total[l] + 1;
      before += w.total[l];
    }
    out[r] = s.direct
                 ? tarvok_ext_statistic_of_total(tarvok::units::direct_total(sum, w.level, beta), s.N)
                 : tarvok_ext_weighted_statistic(k, s.alpha_of, w.level, s.weight_of, levels, beta,
                                                 s.N, w.reach);
  }
}

// Replicates of a unit-permutation sample drawn through its groups. Which
// units of a group get which dealt values does not change the statistic
// (they share their held value and count), only how many of the group get
// each value: under the permutation of the units that is the random table
// with the groups' sizes and the dealt variable's units per value as
// margins. Each nonzero cell is one row of the statistic, weighted by the
// group's count times the cell, which gives the statistic of the units to
// the last bit (its sums are exact integers).
void draw_grouped_unit_replicates(const Sample &s, Work &w, std::uint32_t key0,
                                  std::uint32_t key1, std::uint32_t sample, int first, int count,
                                  double *out) {
  tb::DrawPlan plan = s.plan;
  plan.col_left = w.col_left;
  const int la = s.m.la, lb = s.m.lb, cells = la * lb, per_table = tb::uniforms_per_table(s.m);
  std::int64_t *beta = w.alpha;  // lb + 1 values
  for (int r = 0; r < count; r += tb::kLanes) {
    const int lanes = count - r < tb::kLanes ? count - r : tb::kLanes;
    for (int t = 0; t < lanes; ++t) {
      tarvok::TaskStream stream(key0, key1, sample, static_cast<std::uint32_t>(first + r + t));
      for (int k = 0; k < per_table; ++k) w.uniforms[t * per_table + k] = stream.uniform();
    }
    tb::draw_tables(plan, s.lf, w.uniforms, lanes, w.tables);
    for (int t = 0; t < lanes; ++t) {
      const int *table = w.tables + t * cells;
      for (int l = 0; l < lb; ++l) w.total[l] = 0;
      int rows = 0;
      for (int g = 0; g < la; ++g)
        for (int l = 0; l < lb; ++l) {
          const int x = table[g + la * l];
          if (x == 0) continue;
          w.row_alpha[rows] = s.group_alpha[g];
          w.row_weight[rows] = x * s.group_weight[g];
          w.level[rows++] = l;
          w.total[l] += x * s.group_weight[g];
        }
      std::int64_t before = 0;
      for (int l = 0; l < lb; ++l) {
        beta[l] = 2 * before + w.total[l] + 1;
        before += w.total[l];
      }
      out[r + t] = tarvok_ext_weighted_statistic(rows, w.row_alpha, w.level, w.row_weight, lb,
                                                 beta, s.N, w.reach);
    }
  }
}

// The groups of a unit sample (see draw_grouped_unit_replicates), taken
// where their table has far fewer cells than there are units; the margins'
// log factorials are the caller's to set.
void group_units(Sample &s) {
  s.grouped = false;
  if (s.direct) return;
  const int k = s.k;
  int *size = tarvok::scratch<int>(static_cast<std::size_t>(k));
  std::int64_t *alpha = tarvok::scratch<std::int64_t>(static_cast<std::size_t>(k));
  std::int64_t *weight = tarvok::scratch<std::int64_t>(static_cast<std::size_t>(k));
  std::int64_t *run = tarvok::scratch<std::int64_t>(static_cast<std::size_t>(k));
  int groups = 0;
  for (int j = 0; j < k;) {
    int end = j;
    while (end < k && s.alpha_of[end] == s.alpha_of[j]) ++end;
    const int length = end - j;
    std::memcpy(run, s.weight_of + j, static_cast<std::size_t>(length) * sizeof *run);
    std::sort(run, run + length);
    for (int i = 0; i < length; ++i) {
      if (i == 0 || run[i] != run[i - 1]) {
        alpha[groups] = s.alpha_of[j];
        weight[groups] = run[i];
        size[groups++] = 0;
      }
      ++size[groups - 1];
    }
    j = end;
    // Too many groups for the table to pay: the units are shuffled.
    if (8.0 * groups * s.levels > k) return;
  }
  s.grouped = true;
  s.group_alpha = alpha;
  s.group_weight = weight;
  s.m.la = groups;
  s.m.lb = s.levels;
  s.m.N = k;
  s.m.rows = size;
  s.m.cols = s.unit_sizes;
  s.plan = tb::draw_plan(s.m);
  s.work = 30.0 * groups * s.levels;
}

// A unit sample from R: c(alpha, counts) (2k integers) and the dealt
// variable's units per value.
void unit_sample(Sample &s, SEXP held, SEXP dealt) {
  if (TYPEOF(held) != INTSXP || XLENGTH(held) < 2 || XLENGTH(held) % 2 != 0 ||
      TYPEOF(dealt) != INTSXP || XLENGTH(dealt) < 1)
    Rf_error("internal error: a unit sample needs c(alpha, counts) and the dealt sizes");
  const int k = static_cast<int>(XLENGTH(held) / 2), levels = static_cast<int>(XLENGTH(dealt));
  const int *held_values = INTEGER(held);
  std::int64_t *alpha = tarvok::scratch<std::int64_t>(static_cast<std::size_t>(k));
  std::int64_t *weight = tarvok::scratch<std::int64_t>(static_cast<std::size_t>(k));
  std::int64_t N = 0;
  for (int j = 0; j < k; ++j) {
    weight[j] = held_values[k + j];
    if (held_values[k + j] == NA_INTEGER || weight[j] < 1)
      Rf_error("internal error: unit counts must be positive");
    N += weight[j];
  }
  check_total(N);
  for (int j = 0; j < k; ++j) {
    alpha[j] = held_values[j];
    if (held_values[j] == NA_INTEGER || alpha[j] < 1 || alpha[j] > 2 * N + 1 ||
        (j > 0 && alpha[j] < alpha[j - 1]))
      Rf_error("internal error: alpha must be increasing doubled ranks in 1..2N+1");
  }
  std::int64_t placed = 0;
  for (int l = 0; l < levels; ++l) {
    if (INTEGER(dealt)[l] == NA_INTEGER || INTEGER(dealt)[l] < 1)
      Rf_error("internal error: invalid group size");
    placed += INTEGER(dealt)[l];
  }
  if (placed != k) Rf_error("internal error: the group sizes must add up to the units");
  s.k = k;
  s.levels = levels;
  s.N = N;
  s.alpha_of = alpha;
  s.weight_of = weight;
  s.unit_sizes = INTEGER(dealt);
  s.direct = N <= tarvok::units::direct_total_limit && k <= tarvok::units::direct_units_limit;
  if (s.direct) s.sum = tarvok::units::direct_sum(k, N, alpha, weight);
  s.work = s.direct ? 0.5 * k * (k + 1.0) : 70.0 * k;
}

// Margins from two R vectors of positive group sizes with one total.
tb::Margins sample_margins(SEXP a, SEXP b) {
  tb::Margins m;
  m.rows = group_sizes(a, "the first pattern");
  m.cols = group_sizes(b, "the second pattern");
  m.la = static_cast<int>(XLENGTH(a));
  m.lb = static_cast<int>(XLENGTH(b));
  std::int64_t total_a = 0, total_b = 0;
  for (int u = 0; u < m.la; ++u) {
    if (m.rows[u] < 1) Rf_error("internal error: group sizes must be positive");
    total_a += m.rows[u];
  }
  for (int v = 0; v < m.lb; ++v) {
    if (m.cols[v] < 1) Rf_error("internal error: group sizes must be positive");
    total_b += m.cols[v];
  }
  if (total_a != total_b) Rf_error("internal error: the two patterns must have one total");
  check_total(total_a);
  m.N = static_cast<int>(total_a);
  return m;
}

// The result of G samples of `replicates` draws: a replicates x G matrix,
// or with as_list a list of G vectors (which R takes apart for free, where
// the columns of a matrix are copies); *result is left protected. Returns
// where each sample starts.
double **sample_result(int replicates, int G, bool as_list, SEXP *result) {
  double **columns = tarvok::scratch<double *>(static_cast<std::size_t>(G) + 1);
  if (as_list) {
    *result = PROTECT(Rf_allocVector(VECSXP, G));
    for (int g = 0; g < G; ++g) {
      SET_VECTOR_ELT(*result, g, Rf_allocVector(REALSXP, replicates));
      columns[g] = REAL(VECTOR_ELT(*result, g));
    }
  } else {
    *result = PROTECT(Rf_allocMatrix(REALSXP, replicates, G));
    for (int g = 0; g < G; ++g) columns[g] = REAL(*result) + static_cast<R_xlen_t>(g) * replicates;
  }
  return columns;
}

// Sorts each of G samples of `replicates` numbers (no NaN) in increasing
// order, on the threads: a radix sort on the bits of the doubles, mapped so
// that their order as unsigned integers is the numbers' order (negatives
// reversed), a byte per pass, passes over a byte every number shares
// skipped. Equal numbers stay equal; -0 comes before 0.
void sort_samples(double *const *columns, int replicates, int G, int threads) {
  if (replicates < 2 || G < 1) return;
  std::uint64_t **keys = tarvok::scratch<std::uint64_t *>(static_cast<std::size_t>(threads));
  for (int t = 0; t < threads; ++t)
    keys[t] = tarvok::scratch<std::uint64_t>(2 * static_cast<std::size_t>(replicates));
#ifdef _OPENMP
#pragma omp parallel for num_threads(threads) schedule(dynamic, 16)
#endif
  for (int g = 0; g < G; ++g) {
    const int t = tarvok::worker_index();
    double *x = columns[g];
    std::uint64_t *from = keys[t], *to = keys[t] + replicates;
    const std::uint64_t sign = std::uint64_t(1) << 63;
    std::uint64_t all_and = ~std::uint64_t(0), all_or = 0;
    for (int i = 0; i < replicates; ++i) {
      std::uint64_t bits;
      std::memcpy(&bits, x + i, sizeof bits);
      bits = (bits & sign) ? ~bits : (bits | sign);
      from[i] = bits;
      all_and &= bits;
      all_or |= bits;
    }
    for (int shift = 0; shift < 64; shift += 8) {
      if ((((all_and ^ all_or) >> shift) & 0xFF) == 0) continue;  // one byte for all
      int count[257] = {0};
      for (int i = 0; i < replicates; ++i) ++count[((from[i] >> shift) & 0xFF) + 1];
      for (int b = 0; b < 256; ++b) count[b + 1] += count[b];
      for (int i = 0; i < replicates; ++i) to[count[(from[i] >> shift) & 0xFF]++] = from[i];
      std::uint64_t *swap = from;
      from = to;
      to = swap;
    }
    for (int i = 0; i < replicates; ++i) {
      std::uint64_t bits = from[i];
      bits = (bits & sign) ? (bits & ~sign) : ~bits;
      std::memcpy(x + i, &bits, sizeof bits);
    }
  }
}

}  // namespace

// ext_null_batch(kinds, statistics, patterns, replicates, control): null
// samples g = 1 .. G, each of `replicates` draws, as a replicates x G
// matrix. kinds[g]: 0 random tables with the two patterns as margins, 1
// permutations of the second pattern against the first; statistics[g]: 0
// the copula statistic, 1 Pearson's chi-square (tables only), 2
// Kruskal-Wallis with the groups first; patterns: a list of 2 G integer
// vectors, the group sizes of sample g's two patterns at 2g - 1 and 2g
// (each in increasing order of value). kinds[g] 2: permutations of the
// units of a bootstrap resample (the copula statistic only), patterns
// c(alpha, counts) of the held variable's units in increasing order of
// alpha, and the dealt variable's units per value. control: the two key words (whole
// numbers below 2^32, as doubles), the number of the first sample (its
// stream name; samples drawn in several calls continue the numbering), and
// the number of threads; a fifth value, if given, is the number of the
// first replicate (replicates drawn in several calls continue each
// sample's streams, so a sample drawn in stages is the sample drawn at
// once); a sixth, if not 0, asks for each sample in increasing order (for
// the callers that only count draws below a statistic: sorted here, on the
// threads, each sample is sorted once and the counting is a search); a
// seventh, if not 0, for a list of the G samples instead of the matrix.
extern "C" SEXP ext_null_batch(SEXP kinds, SEXP statistics, SEXP patterns, SEXP replicates_in,
                               SEXP control) {
  if (TYPEOF(kinds) != INTSXP || TYPEOF(statistics) != INTSXP ||
      XLENGTH(statistics) != XLENGTH(kinds) || TYPEOF(patterns) != VECSXP ||
      XLENGTH(patterns) != 2 * XLENGTH(kinds))
    Rf_error("internal error: kinds, statistics and two patterns per sample are needed");
  if (TYPEOF(control) != REALSXP || XLENGTH(control) < 4 || XLENGTH(control) > 7)
    Rf_error("internal error: control must hold the key, the first sample and the threads");
  const double *c = REAL(control);
  const int control_length = static_cast<int>(XLENGTH(control));
  for (int k = 0; k < control_length; ++k)
    if (!(c[k] >= 0) || c[k] >= 4294967296.0 || c[k] != static_cast<double>(static_cast<std::int64_t>(c[k])))
      Rf_error("internal error: control values must be whole numbers below 2^32");
  const std::uint32_t key0 = static_cast<std::uint32_t>(c[0]), key1 = static_cast<std::uint32_t>(c[1]);
  const std::uint32_t first_sample = static_cast<std::uint32_t>(c[2]);
  int threads = c[3] < 1 ? 1 : static_cast<int>(c[3] > 1024 ? 1024 : c[3]);
  const int replicates = replicate_count(replicates_in);
  if (control_length >= 5 && c[4] + replicates > 2147483647.0)
    Rf_error("internal error: the replicates run past the streams' numbering");
  const int first_replicate = control_length >= 5 ? static_cast<int>(c[4]) : 0;
  const bool sorted = control_length >= 6 && c[5] != 0;
  const bool as_list = control_length == 7 && c[6] != 0;
  const int G = static_cast<int>(XLENGTH(kinds));

  Sample *samples = tarvok::scratch<Sample>(static_cast<std::size_t>(G) + 1);
  Sizes most;
  // Log factorials per distinct total, shared by the samples of that total.
  int *lf_total = tarvok::scratch<int>(static_cast<std::size_t>(G) + 1);
  const double **lf_of = tarvok::scratch<const double *>(static_cast<std::size_t>(G) + 1);
  int lf_count = 0;
  for (int g = 0; g < G; ++g) {
    Sample &s = samples[g];
    s.kind = INTEGER(kinds)[g];
    s.statistic = INTEGER(statistics)[g];
    if (s.kind < tables_kind || s.kind > units_kind || s.statistic < copula_statistic ||
        s.statistic > kruskal_statistic || (s.kind == shuffled_kind && s.statistic == pearson_statistic) ||
        (s.kind == units_kind && s.statistic != copula_statistic))
      Rf_error("internal error: unknown kind of null sample");
    if (s.kind == units_kind) {
      unit_sample(s, VECTOR_ELT(patterns, 2 * g), VECTOR_ELT(patterns, 2 * g + 1));
      if (static_cast<std::size_t>(s.k) > most.N) most.N = s.k;
      if (static_cast<std::size_t>(4 * (s.levels + 1)) > most.N) most.N = 4 * (s.levels + 1);
      group_units(s);
      if (s.grouped) {
        int found = -1;
        for (int k = lf_count - 1; k >= 0 && found < 0; --k)
          if (lf_total[k] == s.m.N) found = k;
        if (found < 0) {
          lf_total[lf_count] = s.m.N;
          lf_of[lf_count] = tb::log_factorials(s.m.N);
          found = lf_count++;
        }
        s.lf = lf_of[found];
        const std::size_t cells = static_cast<std::size_t>(s.m.la) * s.m.lb;
        if (cells > most.cells) most.cells = cells;
        const std::size_t per_table = static_cast<std::size_t>(tb::uniforms_per_table(s.m));
        if (per_table > most.per_table) most.per_table = per_table;
        if (static_cast<std::size_t>(s.m.lb) > most.lb) most.lb = s.m.lb;
        if (cells > most.N) most.N = cells;
      }
      continue;
    }
    s.m = sample_margins(VECTOR_ELT(patterns, 2 * g), VECTOR_ELT(patterns, 2 * g + 1));
    const std::size_t cells = static_cast<std::size_t>(s.m.la) * s.m.lb;
    if (s.statistic == kruskal_statistic) s.kruskal = tb::kruskal_table(s.m);
    if (s.kind == tables_kind) {
      if (cells > static_cast<std::size_t>(s.m.N) + 64)
        Rf_error("internal error: a table sample larger than its data");
      int found = -1;
      for (int k = lf_count - 1; k >= 0 && found < 0; --k)
        if (lf_total[k] == s.m.N) found = k;
      if (found < 0) {
        lf_total[lf_count] = s.m.N;
        lf_of[lf_count] = tb::log_factorials(s.m.N);
        found = lf_count++;
      }
      s.lf = lf_of[found];
      s.plan = tb::draw_plan(s.m);
      if (s.statistic == copula_statistic) {
        s.copula = tb::copula_table(s.m);
        s.by_counts = tb::cumulative_copula(s.copula);
      }
      s.work = 30.0 * static_cast<double>(cells);
      if (cells > most.cells) most.cells = cells;
      const std::size_t per_table = static_cast<std::size_t>(tb::uniforms_per_table(s.m));
      if (per_table > most.per_table) most.per_table = per_table;
    } else {
      std::int64_t total = 0;
      s.alpha_of = doubled_midranks(s.m.rows, s.m.la, &total);
      s.beta_of = doubled_midranks(s.m.cols, s.m.lb, &total);
      s.work = 60.0 * s.m.N;
      if (static_cast<std::size_t>(s.m.N) > most.N) most.N = s.m.N;
    }
    if (static_cast<std::size_t>(s.m.la) > most.la) most.la = s.m.la;
    if (static_cast<std::size_t>(s.m.lb) > most.lb) most.lb = s.m.lb;
  }

  // Blocks of replicates of about a millisecond each (whole lanes of
  // tables, at least one permutation); which thread draws which block
  // changes nothing in the result.
  std::int64_t block_count = 0;
  int *block_size = tarvok::scratch<int>(static_cast<std::size_t>(G) + 1);
  for (int g = 0; g < G; ++g) {
    double per = 1e6 / samples[g].work;
    int size = per >= replicates ? replicates : static_cast<int>(per);
    if (samples[g].kind == tables_kind) size = (size / tb::kLanes + 1) * tb::kLanes;
    if (samples[g].kind == units_kind && size < 64) size = 64;
    if (samples[g].kind == units_kind && samples[g].grouped)
      size = (size / tb::kLanes + 1) * tb::kLanes;
    if (size > replicates) size = replicates;
    block_size[g] = size < 1 ? 1 : size;
    block_count += replicates == 0 ? 0 : (replicates + block_size[g] - 1) / block_size[g];
  }
  int *block_sample = tarvok::scratch<int>(static_cast<std::size_t>(block_count) + 1);
  int *block_first = tarvok::scratch<int>(static_cast<std::size_t>(block_count) + 1);
  {
    std::int64_t b = 0;
    for (int g = 0; g < G; ++g)
      for (int r = 0; r < replicates; r += block_size[g]) {
        block_sample[b] = g;
        block_first[b++] = r;
      }
  }

#ifdef _OPENMP
  if (threads > block_count) threads = block_count < 1 ? 1 : static_cast<int>(block_count);
#else
  threads = 1;
#endif
  Work *work = tarvok::scratch<Work>(static_cast<std::size_t>(threads));
  for (int t = 0; t < threads; ++t) work[t] = work_space(most);

  SEXP result;
  double **columns = sample_result(replicates, G, as_list, &result);
  // Rounds of blocks between checks for Ctrl-C: about 10 ms of work per
  // thread, and a block for each thread at least.
  tarvok::InterruptPacer pacer;
  for (std::int64_t start = 0; start < block_count;) {
    double round_work = 0;
    std::int64_t end = start;
    while (end < block_count && (end - start < threads || round_work < 1e7 * threads)) {
      round_work += samples[block_sample[end]].work * block_size[block_sample[end]];
      ++end;
    }
    const std::int64_t from = start, to = end;
#ifdef _OPENMP
#pragma omp parallel for num_threads(threads) schedule(dynamic, 1)
#endif
    for (std::int64_t b = from; b < to; ++b) {
      const int t = tarvok::worker_index();
      const int g = block_sample[b], r = block_first[b];
      const int count = replicates - r < block_size[g] ? replicates - r : block_size[g];
      double *at = columns[g] + r;
      const std::uint32_t name = first_sample + static_cast<std::uint32_t>(g);
      if (samples[g].kind == tables_kind)
        draw_table_replicates(samples[g], work[t], key0, key1, name, first_replicate + r, count,
                             at);
      else if (samples[g].kind == shuffled_kind)
        draw_shuffled_replicates(samples[g], work[t], key0, key1, name, first_replicate + r, count,
                             at);
      else if (samples[g].grouped)
        draw_grouped_unit_replicates(samples[g], work[t], key0, key1, name, first_replicate + r,
                                     count, at);
      else
        draw_unit_replicates(samples[g], work[t], key0, key1, name, first_replicate + r, count,
                             at);
    }
    pacer.done(round_work / threads);
    start = end;
  }
  // Every statistic drawn is a number (tables and permutations never give
  // NaN), so the order is total.
  if (sorted) sort_samples(columns, replicates, G, threads);
  UNPROTECT(1);
  return result;
}

namespace {

// The mid-p counts of K statistics d in one null sample of M draws (NA
// draws left out), written to counts; null, values and mid are work space
// of M + 1 doubles each. Returns the sample's law anchor, its top-th
// largest draw present (top = 20 from 1000 draws on, fewer below, the
// largest below 100 draws), NA when no draw is present.
double midp_counts_of(const double *d_in, R_xlen_t K, const double *drawn, R_xlen_t M, bool copula,
                      double *counts, double *null, double *values, double *mid) {
  R_xlen_t m = 0;
  bool in_order = true;
  for (R_xlen_t i = 0; i < M; ++i) {
    const double x = drawn[i];
    if (std::isnan(x)) continue;
    if (m > 0 && x < null[m - 1]) in_order = false;
    null[m++] = x;
  }
  const double beyond_value = NA_REAL;
  bool all_beyond = m > 0;
  if (m > 0) {
    const double largest = in_order ? null[m - 1] : *std::max_element(null, null + m);
    for (R_xlen_t k = 0; k < K && all_beyond; ++k) {
      const double d = std::isnan(d_in[k]) ? -INFINITY : d_in[k];
      const double slack = copula ? 0.0 : 1e-12 * std::fabs(d);
      if (!(d - slack > largest)) all_beyond = false;
    }
  }
  if (m > 0 && !in_order) std::sort(null, null + m);
  R_xlen_t top = m / 50;
  if (top > 20) top = 20;
  if (top < 1) top = 1;
  const double anchor = m > 0 ? null[m - top] : NA_REAL;
  if (m == 0 || all_beyond) {
    for (R_xlen_t k = 0; k < K; ++k) counts[k] = beyond_value;
    return anchor;
  }
  // The distinct draws and their mid-p counts: those below plus half those
  // equal.
  R_xlen_t distinct = 0;
  for (R_xlen_t i = 0; i < m;) {
    R_xlen_t j = i + 1;
    while (j < m && null[j] == null[i]) ++j;
    values[distinct] = null[i];
    mid[distinct++] = static_cast<double>(j) - static_cast<double>(j - i) / 2;
    i = j;
  }
  for (R_xlen_t k = 0; k < K; ++k) {
    if (!copula && !(d_in[k] > -INFINITY)) {
      counts[k] = 0;
      continue;
    }
    const double d = std::isnan(d_in[k]) ? -INFINITY : d_in[k];
    const double slack = copula ? 0.0 : 1e-12 * std::fabs(d);
    // Distinct draws below d - slack, and up to d + slack.
    const R_xlen_t below = std::lower_bound(values, values + distinct, d - slack) - values;
    const R_xlen_t reached = std::upper_bound(values, values + distinct, d + slack) - values;
    if (reached > below) {
      counts[k] = mid[reached - 1];
    } else if (reached < distinct) {
      const double lower_value = below == 0 ? 0.0 : values[below - 1];
      const double lower_count = below == 0 ? 0.0 : mid[below - 1];
      const double width = values[below] - lower_value;
      const double above = d - lower_value;
      const double share = width > 0 ? (above > 0 ? above : 0.0) / width : 0.0;
      counts[k] = lower_count + (mid[below] - lower_count) * share;
    } else {
      counts[k] = beyond_value;
    }
  }
  return anchor;
}

}  // namespace

// ext_midp_counts(statistics, sample, copula): the mid-p count of each
// statistic d in a null sample (NA draws left out): the draws below d plus
// half those equal to it, interpolated linearly in d between neighbouring
// distinct draws, and from 0 at statistic 0 to the smallest draw; NA for a
// statistic beyond every draw, and NA for all when every statistic is. A
// NaN statistic reaches nothing (0). Unless copula is TRUE, a statistic
// meets a draw within a relative 1e-12, as equal tables can give other
// statistics than the copula's through sums in another order. A sample
// already in increasing order is not sorted again.
extern "C" SEXP ext_midp_counts(SEXP statistics, SEXP sample, SEXP copula_in) {
  if (TYPEOF(statistics) != REALSXP || TYPEOF(sample) != REALSXP ||
      TYPEOF(copula_in) != LGLSXP || XLENGTH(copula_in) != 1)
    Rf_error("internal error: statistics, a sample and one flag are needed");
  const bool copula = LOGICAL(copula_in)[0] == TRUE;
  const R_xlen_t K = XLENGTH(statistics), M = XLENGTH(sample);
  const std::size_t space = static_cast<std::size_t>(M) + 1;
  double *null = tarvok::scratch<double>(space), *values = tarvok::scratch<double>(space);
  double *mid = tarvok::scratch<double>(space);
  SEXP result = PROTECT(Rf_allocVector(REALSXP, K));
  midp_counts_of(REAL(statistics), K, REAL(sample), M, copula, REAL(result), null, values, mid);
  UNPROTECT(1);
  return result;
}

// ext_midp_batch(statistics, group, samples, copula): the mid-p counts of
// every pair of a call at once, as ext_midp_counts gives them pair group by
// pair group: statistic k against samples[[group[k]]] (group 1-based, every
// group a list element, NA draws left out), copula[g] saying whether group
// g's statistic is the copula statistic. A list of the counts (one per
// statistic) and of each sample's law anchor (its top-th largest draw, as
// above; NA for a sample without draws).
extern "C" SEXP ext_midp_batch(SEXP statistics, SEXP group, SEXP samples, SEXP copula_in) {
  if (TYPEOF(statistics) != REALSXP || TYPEOF(group) != INTSXP ||
      XLENGTH(group) != XLENGTH(statistics) || TYPEOF(samples) != VECSXP ||
      TYPEOF(copula_in) != LGLSXP || XLENGTH(copula_in) != XLENGTH(samples))
    Rf_error("internal error: statistics, their groups, a sample and a flag per group are needed");
  const R_xlen_t K = XLENGTH(statistics), G = XLENGTH(samples);
  const int *g_of = INTEGER(group);
  R_xlen_t most = 0;
  for (R_xlen_t g = 0; g < G; ++g) {
    SEXP sample = VECTOR_ELT(samples, g);
    if (TYPEOF(sample) != REALSXP) Rf_error("internal error: every sample must be doubles");
    if (XLENGTH(sample) > most) most = XLENGTH(sample);
  }
  // The statistics of each group, gathered by a counting sort on the group.
  R_xlen_t *start = tarvok::scratch<R_xlen_t>(static_cast<std::size_t>(G) + 2);
  for (R_xlen_t g = 0; g <= G + 1; ++g) start[g] = 0;
  for (R_xlen_t k = 0; k < K; ++k) {
    if (g_of[k] == NA_INTEGER || g_of[k] < 1 || g_of[k] > G)
      Rf_error("internal error: a group outside the samples");
    ++start[g_of[k] + 1];
  }
  for (R_xlen_t g = 1; g <= G + 1; ++g) start[g] += start[g - 1];
  R_xlen_t *member = tarvok::scratch<R_xlen_t>(static_cast<std::size_t>(K) + 1);
  {
    R_xlen_t *next = tarvok::scratch<R_xlen_t>(static_cast<std::size_t>(G) + 1);
    for (R_xlen_t g = 0; g < G; ++g) next[g] = start[g + 1];
    for (R_xlen_t k = 0; k < K; ++k) member[next[g_of[k] - 1]++] = k;
  }
  const std::size_t space = static_cast<std::size_t>(most) + 1;
  double *null = tarvok::scratch<double>(space), *values = tarvok::scratch<double>(space);
  double *mid = tarvok::scratch<double>(space);
  double *d = tarvok::scratch<double>(static_cast<std::size_t>(K) + 1);
  double *c = tarvok::scratch<double>(static_cast<std::size_t>(K) + 1);
  SEXP result = PROTECT(Rf_allocVector(VECSXP, 2));
  SEXP counts = Rf_allocVector(REALSXP, K);
  SET_VECTOR_ELT(result, 0, counts);
  SEXP anchors = Rf_allocVector(REALSXP, G);
  SET_VECTOR_ELT(result, 1, anchors);
  const double *statistic = REAL(statistics);
  for (R_xlen_t g = 0; g < G; ++g) {
    const R_xlen_t first = start[g + 1], count = start[g + 2] - start[g + 1];
    for (R_xlen_t j = 0; j < count; ++j) d[j] = statistic[member[first + j]];
    SEXP sample = VECTOR_ELT(samples, g);
    REAL(anchors)[g] = midp_counts_of(d, count, REAL(sample), XLENGTH(sample),
                                      LOGICAL(copula_in)[g] == TRUE, c, null, values, mid);
    for (R_xlen_t j = 0; j < count; ++j) REAL(counts)[member[first + j]] = c[j];
  }
  UNPROTECT(1);
  return result;
}

// ext_philox_block(counter, key): one block of the generator, for checking
// it against the published known answers: counter four and key two whole
// numbers below 2^32 (as doubles); the four output words, as doubles.
extern "C" SEXP ext_philox_block(SEXP counter, SEXP key) {
  if (TYPEOF(counter) != REALSXP || XLENGTH(counter) != 4 || TYPEOF(key) != REALSXP ||
      XLENGTH(key) != 2)
    Rf_error("internal error: four counter words and two key words are needed");
  std::uint32_t c[4];
  for (int k = 0; k < 4; ++k) c[k] = static_cast<std::uint32_t>(REAL(counter)[k]);
  tarvok::philox4x32_10(c, static_cast<std::uint32_t>(REAL(key)[0]),
                        static_cast<std::uint32_t>(REAL(key)[1]));
  SEXP out = PROTECT(Rf_allocVector(REALSXP, 4));
  for (int k = 0; k < 4; ++k) REAL(out)[k] = c[k];
  UNPROTECT(1);
  return out;
}

// Null samples of many pairs of variables observed on one set of
// observations, from permutations shared by the pairs: replicate r of set s
// permutes the observations once (its own stream (s, r)), and every pair
// of the set judges the table of its first variable as observed against
// its second as permuted. Each pair's sample is so a sample of its
// permutation law, as one drawn for it alone; what the pairs share is the
// permutation, which turns a table into counts over bit sets: a cell is
// the number of observations in a level of the first variable and, once
// permuted, a level of the second, the popcount of two sets' intersection.
// With a hundred variables that is a hundredth of the permuting per pair,
// and a cell costs n / 64 word operations instead of a hypergeometric draw.
namespace {

typedef std::uint64_t Word;

// The levels of one column as bit sets over the observations, level after
// level (levels x words).
struct LevelSets {
  int levels;
  Word *bits;
};

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define TARVOK_POPCOUNT_LOOP __attribute__((target_clones("popcnt", "default")))
#else
#define TARVOK_POPCOUNT_LOOP
#endif

// The cumulative counts of a fixed column against a permuted one, both as
// bit sets of cumulative levels (level <= t): X_ts, the observations in
// both the fixed column's set t and the permuted one's set s, for
// t < rows and s < cols, at t + rows s.
TARVOK_POPCOUNT_LOOP
void count_cumulative(const Word *a_bits, const Word *b_bits, int rows, int cols, int words,
                      int *x) {
  for (int t = 0; t < rows; ++t) {
    const Word *a = a_bits + static_cast<std::size_t>(t) * words;
    // Up to four columns at once: each word of the row read once, and four
    // independent sums for the processor to overlap.
    for (int s = 0; s < cols; s += 4) {
      const int count = cols - s < 4 ? cols - s : 4;
      const Word *b0 = b_bits + static_cast<std::size_t>(s) * words;
      const Word *b1 = count > 1 ? b0 + words : b0;
      const Word *b2 = count > 2 ? b0 + 2 * words : b0;
      const Word *b3 = count > 3 ? b0 + 3 * words : b0;
      int c[4] = {0, 0, 0, 0};
      for (int k = 0; k < words; ++k) {
        const Word here = a[k];
        c[0] += __builtin_popcountll(here & b0[k]);
        c[1] += __builtin_popcountll(here & b1[k]);
        c[2] += __builtin_popcountll(here & b2[k]);
        c[3] += __builtin_popcountll(here & b3[k]);
      }
      for (int j = 0; j < count; ++j) x[t + rows * (s + j)] = c[j];
    }
  }
}

#ifdef TARVOK_VECTOR_POPCOUNT
// count_cumulative eight words at a time (AVX-512 with its vector
// popcount), the last words of a set by a masked load: the same counts.
__attribute__((target("avx512f,avx512vpopcntdq")))
void count_cumulative_vector(const Word *a_bits, const Word *b_bits, int rows, int cols, int words,
                             int *x) {
  const int whole = words / 8;
  const __mmask8 tail = static_cast<__mmask8>((1u << (words % 8)) - 1u);
  for (int t = 0; t < rows; ++t) {
    const Word *a = a_bits + static_cast<std::size_t>(t) * words;
    for (int s = 0; s < cols; s += 4) {
      const int count = cols - s < 4 ? cols - s : 4;
      const Word *b0 = b_bits + static_cast<std::size_t>(s) * words;
      const Word *b1 = count > 1 ? b0 + words : b0;
      const Word *b2 = count > 2 ? b0 + 2 * words : b0;
      const Word *b3 = count > 3 ? b0 + 3 * words : b0;
      __m512i c0 = _mm512_setzero_si512(), c1 = c0, c2 = c0, c3 = c0;
      int k = 0;
      for (int w = 0; w < whole; ++w, k += 8) {
        const __m512i here = _mm512_loadu_si512(a + k);
        c0 = _mm512_add_epi64(c0, _mm512_popcnt_epi64(_mm512_and_si512(here, _mm512_loadu_si512(b0 + k))));
        c1 = _mm512_add_epi64(c1, _mm512_popcnt_epi64(_mm512_and_si512(here, _mm512_loadu_si512(b1 + k))));
        c2 = _mm512_add_epi64(c2, _mm512_popcnt_epi64(_mm512_and_si512(here, _mm512_loadu_si512(b2 + k))));
        c3 = _mm512_add_epi64(c3, _mm512_popcnt_epi64(_mm512_and_si512(here, _mm512_loadu_si512(b3 + k))));
      }
      if (tail != 0) {
        const __m512i here = _mm512_maskz_loadu_epi64(tail, a + k);
        c0 = _mm512_add_epi64(c0, _mm512_popcnt_epi64(_mm512_and_si512(here, _mm512_maskz_loadu_epi64(tail, b0 + k))));
        c1 = _mm512_add_epi64(c1, _mm512_popcnt_epi64(_mm512_and_si512(here, _mm512_maskz_loadu_epi64(tail, b1 + k))));
        c2 = _mm512_add_epi64(c2, _mm512_popcnt_epi64(_mm512_and_si512(here, _mm512_maskz_loadu_epi64(tail, b2 + k))));
        c3 = _mm512_add_epi64(c3, _mm512_popcnt_epi64(_mm512_and_si512(here, _mm512_maskz_loadu_epi64(tail, b3 + k))));
      }
      const long long sums[4] = {_mm512_reduce_add_epi64(c0), _mm512_reduce_add_epi64(c1),
                                 _mm512_reduce_add_epi64(c2), _mm512_reduce_add_epi64(c3)};
      for (int j = 0; j < count; ++j) x[t + rows * (s + j)] = static_cast<int>(sums[j]);
    }
  }
}

// The cumulative level sets of a permuted column (at most 255 levels) for
// one permutation, 64 observations at a time: their levels (less one) as
// bytes, compared with each level at once; observations past n are in no
// set. The same sets as laying each observation into its level's set and
// accumulating (accumulate_levels), without a store per observation.
__attribute__((target("avx512f,avx512bw")))
void cumulative_sets_vector(const int *level, const int *order, int n, int levels, int words,
                            Word *bits) {
  unsigned char code[64];
  for (int word = 0; word < words; ++word) {
    const int from = word * 64, count = n - from < 64 ? n - from : 64;
    for (int j = 0; j < count; ++j) code[j] = static_cast<unsigned char>(level[order[from + j]] - 1);
    for (int j = count; j < 64; ++j) code[j] = 0xFF;
    const __m512i value = _mm512_loadu_si512(code);
    for (int l = 0; l < levels; ++l)
      bits[static_cast<std::size_t>(l) * words + word] =
          _mm512_cmple_epu8_mask(value, _mm512_set1_epi8(static_cast<char>(l)));
  }
}

bool vector_popcount_available() {
  return __builtin_cpu_supports("avx512vpopcntdq") && __builtin_cpu_supports("avx512bw");
}
#else
void count_cumulative_vector(const Word *, const Word *, int, int, int, int *) {}
void cumulative_sets_vector(const int *, const int *, int, int, int, Word *) {}
bool vector_popcount_available() { return false; }
#endif

// Level sets made cumulative in place: set l becomes the union of sets
// 0..l (the last, every observation, is never read).
void accumulate_levels(Word *bits, int levels, int words) {
  for (int l = 1; l < levels; ++l) {
    Word *here = bits + static_cast<std::size_t>(l) * words;
    const Word *before = here - words;
    for (int k = 0; k < words; ++k) here[k] |= before[k];
  }
}

// A column's level sizes and its bit sets of cumulative levels (set l holds
// the observations of level <= l + 1), from its level codes 1..levels,
// every level held.
void cumulative_level_sets(const int *level, int n, int words, int **sizes, LevelSets *sets) {
  int levels = 0;
  for (int i = 0; i < n; ++i) {
    if (level[i] == NA_INTEGER || level[i] < 1 || level[i] > n)
      Rf_error("internal error: level codes must lie in 1..n");
    if (level[i] > levels) levels = level[i];
  }
  *sizes = tarvok::scratch<int>(static_cast<std::size_t>(levels));
  for (int l = 0; l < levels; ++l) (*sizes)[l] = 0;
  sets->levels = levels;
  sets->bits = tarvok::scratch<Word>(static_cast<std::size_t>(levels) * words);
  std::memset(sets->bits, 0, sizeof(Word) * static_cast<std::size_t>(levels) * words);
  for (int i = 0; i < n; ++i) {
    ++(*sizes)[level[i] - 1];
    sets->bits[static_cast<std::size_t>(level[i] - 1) * words + (i >> 6)] |= Word(1) << (i & 63);
  }
  for (int l = 0; l < levels; ++l)
    if ((*sizes)[l] == 0) Rf_error("internal error: every level must be held");
  accumulate_levels(sets->bits, levels, words);
}

// The table (cell (u, v) at u + la v) of the cumulative counts x (as
// count_cumulative gives them) and the margins' reaches: the counts of the
// levels up to each.
void table_of_counts(const int *x, const int *row_reach, const int *col_reach, int la, int lb,
                     int *table) {
  const int rows = la - 1;
  for (int v = 0; v < lb; ++v)
    for (int u = 0; u < la; ++u) {
      auto X = [&](int t, int s) -> int {
        if (t < 0 || s < 0) return 0;
        if (t < rows && s < lb - 1) return x[t + rows * s];
        return t == rows ? col_reach[s] : row_reach[t];
      };
      table[u + la * v] = X(u, v) - X(u - 1, v) - X(u, v - 1) + X(u - 1, v - 1);
    }
}

struct SharedNull {
  int set, a, b;  // set, fixed column, permuted column (0-based)
  int statistic;
  tb::Margins m;
  tb::CumulativeCopula copula;
  tb::KruskalTable kruskal;
  int *row_reach, *col_reach;  // Pearson and Kruskal-Wallis: for their tables
};

struct SharedSet {
  int n, words;
  int first_null, nulls;      // its nulls, consecutive
  int *permuted, permuted_count;  // columns of the set taken as the permuted one
};

}  // namespace

// ext_shared_table_nulls(columns, nulls, statistics, replicates, control):
// columns, a list of integer vectors, each the level codes 1..L (every
// level held, in increasing order of value) of one variable over the
// observations of its set (each frequency-weighted observation as often
// as its weight); nulls, 3 G integers: for null g its set (0-based, sets
// numbered from 0 without gaps, a set's nulls consecutive), its fixed and
// its permuted column (0-based); statistics, G codes as in ext_null_batch
// (0 copula, 1 Pearson's chi-square, 2 Kruskal-Wallis with the fixed
// column as the groups); control: the two key words and the number of
// threads, and optionally a fourth value, if not 0 asking for a list of the
// G samples, and a fifth, if not 0 asking for the plain bit sets and
// counting where the vector forms would serve (the same samples; for the
// tests). A replicates x G matrix (or that list), each sample in
// increasing order (its uses count draws below a statistic); the same for
// any number of threads.
extern "C" SEXP ext_shared_table_nulls(SEXP columns, SEXP nulls, SEXP statistics,
                                       SEXP replicates_in, SEXP control) {
  if (TYPEOF(columns) != VECSXP || TYPEOF(nulls) != INTSXP || XLENGTH(nulls) % 3 != 0 ||
      TYPEOF(statistics) != INTSXP || XLENGTH(statistics) * 3 != XLENGTH(nulls))
    Rf_error("internal error: columns, three integers and a statistic per null are needed");
  if (TYPEOF(control) != REALSXP || XLENGTH(control) < 3 || XLENGTH(control) > 5)
    Rf_error("internal error: control must hold the key and the threads");
  const double *c = REAL(control);
  const bool as_list = XLENGTH(control) >= 4 && c[3] != 0;
  const bool vector_counts = !(XLENGTH(control) == 5 && c[4] != 0) && vector_popcount_available();
  for (int k = 0; k < static_cast<int>(XLENGTH(control)); ++k)
    if (!(c[k] >= 0) || c[k] >= 4294967296.0 || c[k] != static_cast<double>(static_cast<std::int64_t>(c[k])))
      Rf_error("internal error: control values must be whole numbers below 2^32");
  const std::uint32_t key0 = static_cast<std::uint32_t>(c[0]), key1 = static_cast<std::uint32_t>(c[1]);
  int threads = c[2] < 1 ? 1 : static_cast<int>(c[2] > 1024 ? 1024 : c[2]);
  const int replicates = replicate_count(replicates_in);
  const int C = static_cast<int>(XLENGTH(columns)), G = static_cast<int>(XLENGTH(statistics));
  const int *triples = INTEGER(nulls);

  // Columns: their levels' sizes and fixed bit sets.
  int *column_set = tarvok::scratch<int>(static_cast<std::size_t>(C) + 1);
  int **sizes = tarvok::scratch<int *>(static_cast<std::size_t>(C) + 1);
  LevelSets *fixed = tarvok::scratch<LevelSets>(static_cast<std::size_t>(C) + 1);
  for (int k = 0; k < C; ++k) column_set[k] = -1;
  int S = 0;
  for (int g = 0; g < G; ++g) {
    const int s = triples[3 * g], a = triples[3 * g + 1], b = triples[3 * g + 2];
    if (s < 0 || s > S || (g > 0 && s < triples[3 * (g - 1)]) || a < 0 || a >= C || b < 0 ||
        b >= C || a == b)
      Rf_error("internal error: invalid null (set, fixed column, permuted column)");
    if (s == S) ++S;
    if ((column_set[a] >= 0 && column_set[a] != s) || (column_set[b] >= 0 && column_set[b] != s))
      Rf_error("internal error: a column serves two sets");
    column_set[a] = s;
    column_set[b] = s;
    const int code = INTEGER(statistics)[g];
    if (code < copula_statistic || code > kruskal_statistic)
      Rf_error("internal error: unknown statistic");
  }
  SharedSet *sets = tarvok::scratch<SharedSet>(static_cast<std::size_t>(S) + 1);
  for (int s = 0; s < S; ++s) {
    sets[s].n = -1;
    sets[s].nulls = 0;
    sets[s].permuted_count = 0;
  }
  for (int k = 0; k < C; ++k) {
    if (column_set[k] < 0) continue;
    SEXP column = VECTOR_ELT(columns, k);
    if (TYPEOF(column) != INTSXP || XLENGTH(column) < 1 || XLENGTH(column) > 1000000)
      Rf_error("internal error: a column must be integer level codes");
    SharedSet &set = sets[column_set[k]];
    const int n = static_cast<int>(XLENGTH(column));
    if (set.n >= 0 && set.n != n) Rf_error("internal error: the columns of a set differ in length");
    set.n = n;
    set.words = (n + 63) / 64;
    cumulative_level_sets(INTEGER(column), n, set.words, &sizes[k], &fixed[k]);
  }
  // Nulls, and the columns each set permutes.
  SharedNull *shared = tarvok::scratch<SharedNull>(static_cast<std::size_t>(G) + 1);
  int *permuted_slot = tarvok::scratch<int>(static_cast<std::size_t>(C) + 1);
  for (int k = 0; k < C; ++k) permuted_slot[k] = -1;
  std::size_t most_cells = 1, most_la = 1, most_lb = 1, most_bits = 1, most_n = 1;
  for (int g = 0; g < G; ++g) {
    SharedNull &u = shared[g];
    u.set = triples[3 * g];
    u.a = triples[3 * g + 1];
    u.b = triples[3 * g + 2];
    u.statistic = INTEGER(statistics)[g];
    SharedSet &set = sets[u.set];
    if (set.nulls == 0) set.first_null = g;
    ++set.nulls;
    u.m.la = fixed[u.a].levels;
    u.m.lb = fixed[u.b].levels;
    u.m.rows = sizes[u.a];
    u.m.cols = sizes[u.b];
    u.m.N = set.n;
    check_total(set.n);
    if (u.statistic == copula_statistic) {
      tb::CopulaTable table = tb::copula_table(u.m);
      u.copula = tb::cumulative_copula(table);
    } else {
      u.row_reach = tarvok::scratch<int>(static_cast<std::size_t>(u.m.la));
      u.col_reach = tarvok::scratch<int>(static_cast<std::size_t>(u.m.lb));
      for (int l = 0, reach = 0; l < u.m.la; ++l) u.row_reach[l] = reach += u.m.rows[l];
      for (int l = 0, reach = 0; l < u.m.lb; ++l) u.col_reach[l] = reach += u.m.cols[l];
    }
    if (u.statistic == kruskal_statistic) u.kruskal = tb::kruskal_table(u.m);
    const std::size_t cells = static_cast<std::size_t>(u.m.la) * u.m.lb;
    if (cells > most_cells) most_cells = cells;
    if (static_cast<std::size_t>(u.m.la) > most_la) most_la = u.m.la;
    if (static_cast<std::size_t>(u.m.lb) > most_lb) most_lb = u.m.lb;
    if (static_cast<std::size_t>(set.n) > most_n) most_n = set.n;
  }
  for (int s = 0; s < S; ++s) {
    SharedSet &set = sets[s];
    set.permuted = tarvok::scratch<int>(static_cast<std::size_t>(set.nulls));
    std::size_t bits = 0;
    for (int g = set.first_null; g < set.first_null + set.nulls; ++g) {
      const int b = shared[g].b;
      if (permuted_slot[b] >= 0) continue;
      permuted_slot[b] = set.permuted_count;
      set.permuted[set.permuted_count++] = b;
      bits += static_cast<std::size_t>(fixed[b].levels) * set.words;
    }
    if (bits > most_bits) most_bits = bits;
  }
  // Where each permuted column's sets start in a thread's work space.
  std::size_t *offset = tarvok::scratch<std::size_t>(static_cast<std::size_t>(C) + 1);
  for (int s = 0; s < S; ++s) {
    std::size_t at = 0;
    for (int j = 0; j < sets[s].permuted_count; ++j) {
      const int b = sets[s].permuted[j];
      offset[b] = at;
      at += static_cast<std::size_t>(fixed[b].levels) * sets[s].words;
    }
  }

  // Units of work: a set and a block of its replicates.
  const int block = 16;
  const int per_set = replicates == 0 ? 0 : (replicates + block - 1) / block;
  const std::int64_t units = static_cast<std::int64_t>(S) * per_set;
#ifdef _OPENMP
  if (threads > units) threads = units < 1 ? 1 : static_cast<int>(units);
#else
  threads = 1;
#endif
  struct SharedWork {
    int *order, *table, *counts;
    Word *bits;
    std::int64_t *earlier, *centred;
  };
  SharedWork *work = tarvok::scratch<SharedWork>(static_cast<std::size_t>(threads));
  for (int t = 0; t < threads; ++t) {
    work[t].order = tarvok::scratch<int>(most_n);
    work[t].table = tarvok::scratch<int>(most_cells);
    work[t].counts = tarvok::scratch<int>(most_cells);
    work[t].bits = tarvok::scratch<Word>(most_bits);
    work[t].earlier = tarvok::scratch<std::int64_t>(most_lb);
    work[t].centred = tarvok::scratch<std::int64_t>(most_la);
  }
  const int **level_of = tarvok::scratch<const int *>(static_cast<std::size_t>(C) + 1);
  for (int k = 0; k < C; ++k)
    level_of[k] = column_set[k] >= 0 ? INTEGER(VECTOR_ELT(columns, k)) : nullptr;

  SEXP result;
  double **sample_at = sample_result(replicates, G, as_list, &result);
  tarvok::InterruptPacer pacer;
  std::int64_t start = 0;
  while (start < units) {
    // Rounds of about 10 ms of work per thread between checks for Ctrl-C.
    double round_work = 0;
    std::int64_t end = start;
    while (end < units && (end - start < threads || round_work < 1e7 * threads)) {
      const SharedSet &set = sets[end / per_set];
      round_work += block * (set.n * (2.0 + set.permuted_count) + set.nulls * (30.0 + 16.0 * set.words));
      ++end;
    }
    const std::int64_t from = start, to = end;
#ifdef _OPENMP
#pragma omp parallel for num_threads(threads) schedule(dynamic, 1)
#endif
    for (std::int64_t unit = from; unit < to; ++unit) {
      const int t = tarvok::worker_index();
      SharedWork &w = work[t];
      const int s = static_cast<int>(unit / per_set);
      const SharedSet &set = sets[s];
      const int first = static_cast<int>(unit % per_set) * block;
      const int last = first + block < replicates ? first + block : replicates;
      tb::KruskalTable kruskal;
      for (int r = first; r < last; ++r) {
        // The permutation: observation i of a permuted column takes the
        // value of observation order[i].
        tarvok::TaskStream stream(key0, key1, static_cast<std::uint32_t>(s), static_cast<std::uint32_t>(r));
        for (int i = 0; i < set.n; ++i) w.order[i] = i;
        for (int i = set.n - 1; i > 0; --i) {
          const int j = stream.below(i + 1);
          const int keep = w.order[i];
          w.order[i] = w.order[j];
          w.order[j] = keep;
        }
        for (int j = 0; j < set.permuted_count; ++j) {
          const int b = set.permuted[j];
          Word *bits = w.bits + offset[b];
          const int *level = level_of[b];
          if (vector_counts && fixed[b].levels <= 255) {
            cumulative_sets_vector(level, w.order, set.n, fixed[b].levels, set.words, bits);
            continue;
          }
          std::memset(bits, 0, sizeof(Word) * static_cast<std::size_t>(fixed[b].levels) * set.words);
          for (int i = 0; i < set.n; ++i)
            bits[static_cast<std::size_t>(level[w.order[i]] - 1) * set.words + (i >> 6)] |=
                Word(1) << (i & 63);
          accumulate_levels(bits, fixed[b].levels, set.words);
        }
        for (int g = set.first_null; g < set.first_null + set.nulls; ++g) {
          const SharedNull &u = shared[g];
          const int la = u.m.la, lb = u.m.lb;
          const Word *a_bits = fixed[u.a].bits, *b_bits = w.bits + offset[u.b];
          if (vector_counts)
            count_cumulative_vector(a_bits, b_bits, la - 1, lb - 1, set.words, w.counts);
          else
            count_cumulative(a_bits, b_bits, la - 1, lb - 1, set.words, w.counts);
          double value;
          if (u.statistic == copula_statistic) {
            value = tb::cumulative_copula_statistic(u.copula, w.counts);
          } else {
            table_of_counts(w.counts, u.row_reach, u.col_reach, la, lb, w.table);
            if (u.statistic == pearson_statistic) {
              value = tb::pearson_statistic(u.m, w.table);
            } else {
              kruskal = u.kruskal;
              kruskal.centred_sum = w.centred;
              value = tb::kruskal_statistic(kruskal, w.table);
            }
          }
          sample_at[g][r] = value;
        }
      }
    }
    pacer.done(round_work / threads);
    start = end;
  }
  sort_samples(sample_at, replicates, G, threads);
  UNPROTECT(1);
  return result;
}

// ext_copula_table_pairs(columns, pairs): the copula statistic of each pair
// of columns (pairs: 2 K integers, the two columns of pair k, 0-based),
// each column the level codes 1..L of an ordered variable (every level
// held, in increasing order of value) over the same observations, each
// frequency-weighted observation as often as its weight. The statistic of
// a pair depends on its table alone, which the popcounts of the two
// columns' cumulative level sets give; judged as copula_statistic judges
// a table, from the same integer total as ext_copula_exact_pairs, so the
// same bits, at a popcount per cell instead of a sweep over the
// observations. For variables of few levels.
extern "C" SEXP ext_copula_table_pairs(SEXP columns, SEXP pairs) {
  if (TYPEOF(columns) != VECSXP || TYPEOF(pairs) != INTSXP || XLENGTH(pairs) % 2 != 0)
    Rf_error("internal error: columns and two columns per pair are needed");
  const int C = static_cast<int>(XLENGTH(columns));
  const R_xlen_t K = XLENGTH(pairs) / 2;
  int n = -1;
  for (int k = 0; k < C; ++k) {
    SEXP column = VECTOR_ELT(columns, k);
    if (TYPEOF(column) != INTSXP || XLENGTH(column) < 1 || XLENGTH(column) > 1000000 ||
        (n >= 0 && XLENGTH(column) != n))
      Rf_error("internal error: the columns must be integer level codes of one length");
    n = static_cast<int>(XLENGTH(column));
  }
  if (n > 0) check_total(n);
  const int words = n < 0 ? 0 : (n + 63) / 64;
  int **sizes = tarvok::scratch<int *>(static_cast<std::size_t>(C) + 1);
  LevelSets *sets = tarvok::scratch<LevelSets>(static_cast<std::size_t>(C) + 1);
  for (int k = 0; k < C; ++k) {
    cumulative_level_sets(INTEGER(VECTOR_ELT(columns, k)), n, words, &sizes[k], &sets[k]);
  }
  const bool vector_counts = vector_popcount_available();
  std::size_t most = 1;
  for (int k = 0; k < C; ++k)
    if (static_cast<std::size_t>(sets[k].levels) > most) most = sets[k].levels;
  int *counts = tarvok::scratch<int>(most * most);
  int *table = tarvok::scratch<int>(most * most);
  int *row_reach = tarvok::scratch<int>(most), *col_reach = tarvok::scratch<int>(most);
  SEXP result = PROTECT(Rf_allocVector(REALSXP, K));
  const int *pair = INTEGER(pairs);
  tarvok::InterruptPacer pacer;
  for (R_xlen_t k = 0; k < K; ++k) {
    const int a = pair[2 * k], b = pair[2 * k + 1];
    if (a == NA_INTEGER || b == NA_INTEGER || a < 0 || a >= C || b < 0 || b >= C)
      Rf_error("internal error: a pair outside the columns");
    tb::Margins m;
    m.la = sets[a].levels;
    m.lb = sets[b].levels;
    m.rows = sizes[a];
    m.cols = sizes[b];
    m.N = n;
    if (vector_counts)
      count_cumulative_vector(sets[a].bits, sets[b].bits, m.la - 1, m.lb - 1, words, counts);
    else
      count_cumulative(sets[a].bits, sets[b].bits, m.la - 1, m.lb - 1, words, counts);
    for (int l = 0, reach = 0; l < m.la; ++l) row_reach[l] = reach += m.rows[l];
    for (int l = 0, reach = 0; l < m.lb; ++l) col_reach[l] = reach += m.cols[l];
    table_of_counts(counts, row_reach, col_reach, m.la, m.lb, table);
    tb::CopulaTable judge = tb::copula_table(m);
    REAL(result)[k] = tb::copula_statistic(judge, table);
    pacer.done(40.0 * m.la * m.lb * (words + 4));
  }
  UNPROTECT(1);
  return result;
}
