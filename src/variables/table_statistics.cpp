// The statistics of two variables that depend on the data only through
// their table (the copula statistic, Pearson's chi-square, Kruskal-Wallis):
// their null samples over random tables with given margins, by shuffling
// where a table would be larger than the data, and the observed statistic
// of a nominal pair.
#include "../frame/interrupts.h"
#include "../frame/scratch.h"
#include "../glue/routines.h"
#include "copula_exact.h"
#include "shuffle.h"
#include "table_nulls.h"

using namespace tarvok::copula_exact;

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
// given margins: a few tables at a time drawn and judged in one loop, in
// one reused buffer. With kind -1, the tables themselves (integer counts,
// column-major, one after the other), drawn from the stream as for a
// sample. Successive calls continue R's stream: a sample drawn in chunks
// is the sample drawn at once.
extern "C" SEXP ext_table_null(SEXP rows, SEXP cols, SEXP replicates_in, SEXP kind_in) {
  const tarvok::tables::Margins m = margins(rows, cols);
  const bool keep_tables = TYPEOF(kind_in) == INTSXP && XLENGTH(kind_in) == 1 &&
                           INTEGER(kind_in)[0] == -1;
  const int kind = keep_tables ? copula_kind : statistic_kind(kind_in);
  const int replicates = replicate_count(replicates_in);
  const int cells = m.la * m.lb;
  SEXP result = PROTECT(keep_tables
                            ? Rf_allocVector(INTSXP, static_cast<R_xlen_t>(replicates) * cells)
                            : Rf_allocVector(REALSXP, replicates));
  const double *lf = tarvok::tables::log_factorials(m.N);
  constexpr int lanes = tarvok::tables::kLanes;
  const int per_table = tarvok::tables::uniforms_per_table(m);
  int *tables = tarvok::scratch<int>(static_cast<std::size_t>(cells) * lanes);
  double *uniforms = tarvok::scratch<double>(static_cast<std::size_t>(per_table) * lanes + 1);
  const tarvok::tables::DrawPlan plan = tarvok::tables::draw_plan(m);
  TableJudge j = table_judge(m, kind);
  const double work = 30.0 * cells;
  tarvok::InterruptPacer pacer;
  GetRNGstate();
  for (int r = 0; r < replicates; r += lanes) {
    const int count = replicates - r < lanes ? replicates - r : lanes;
    // Table after table, each its own run of the stream.
    for (int k = 0; k < count * per_table; ++k) uniforms[k] = unif_rand();
    tarvok::tables::draw_tables(plan, lf, uniforms, count, tables);
    for (int t = 0; t < count; ++t) {
      if (keep_tables) {
        int *out = INTEGER(result) + static_cast<R_xlen_t>(r + t) * cells;
        for (int c = 0; c < cells; ++c) out[c] = tables[t * cells + c];
      } else {
        REAL(result)[r + t] = judge(j, tables + t * cells);
      }
    }
    pacer.done(work * count);
  }
  PutRNGstate();
  UNPROTECT(1);
  return result;
}

// ext_table_statistic(tables, rows, cols, kind): the statistic of each
// table of `tables` (integer counts of la x lb tables, column-major, one
// after the other) whose margins are rows and cols. Kind 3 is the copula
// statistic from the table's cumulative counts, as the nulls from shared
// permutations judge their tables (the same bits as kind 0).
extern "C" SEXP ext_table_statistic(SEXP tables, SEXP rows, SEXP cols, SEXP kind_in) {
  const tarvok::tables::Margins m = margins(rows, cols);
  const bool cumulative = TYPEOF(kind_in) == INTSXP && XLENGTH(kind_in) == 1 &&
                          INTEGER(kind_in)[0] == 3;
  const int kind = cumulative ? copula_kind : statistic_kind(kind_in);
  const R_xlen_t cells = static_cast<R_xlen_t>(m.la) * m.lb;
  if (TYPEOF(tables) != INTSXP || XLENGTH(tables) % cells != 0)
    Rf_error("internal error: tables must be integer counts of %d x %d tables", m.la, m.lb);
  const R_xlen_t count = XLENGTH(tables) / cells;
  SEXP result = PROTECT(Rf_allocVector(REALSXP, count));
  TableJudge j = table_judge(m, kind);
  tarvok::tables::CumulativeCopula by_counts;
  int *counts = tarvok::scratch<int>(static_cast<std::size_t>(cells));
  if (cumulative) by_counts = tarvok::tables::cumulative_copula(j.copula);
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
    if (cumulative) {
      tarvok::tables::cumulative_counts(m, table, counts);
      REAL(result)[r] = tarvok::tables::cumulative_copula_statistic(by_counts, counts);
    } else {
      REAL(result)[r] = judge(j, table);
    }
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
