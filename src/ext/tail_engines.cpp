// The agglomeration engines on the tail scale (tail_rules.h), for the
// criteria that read similarities as probabilities: 2 on the
// nearest-neighbour engine, 5 to 8 on the exhaustive one.
//
// Why here: Tarvok.so keeps its 28 routines and their bits, and gains no
// symbol. These engines are the library's own (cluster/engines.h, the same
// templates, tie rules and row bookkeeping) instantiated with other rules,
// so the second scale adds rules and a calling layer, not a second copy of
// the engines. The calling layer is a .Call routine: it reads the user's
// similarities in place (no copy through .C), and writes their scores (the
// negated log tails; for criteria 2 and 7 scores of their own, see
// tail_rules.h) straight into the one working vector it allocates; criterion
// 6 also keeps the tails in the library's dense copy.
#include "../cluster/engines.h"
#include "../criteria/member_list.h"
#include "routines.h"
#include "tail_rules.h"

namespace {

namespace cluster = tarvok::cluster;
namespace criteria = tarvok::criteria;
namespace tails = tarvok::tails;
using cluster::PerMerge;

// The working vector: score(value, scale) of every pair's similarity (w =
// -u, or criterion 2's own score), transformed in blocks so that an
// interrupt is seen during a long transform.
template <class Score>
double *working_scores(const double *values, std::size_t count, int scale,
                       const Score &score, tarvok::InterruptPacer &pacer) {
  double *w = tarvok::scratch<double>(count);
  constexpr std::size_t block = 1 << 16;
  for (std::size_t start = 0; start < count; start += block) {
    const std::size_t end = start + block < count ? start + block : count;
    for (std::size_t t = start; t < end; ++t) w[t] = score(values[t], scale);
    pacer.done((scale == tails::standardised ? 30.0 : 5.0) * static_cast<double>(end - start));
  }
  return w;
}

using Fisher = cluster::WithThirdSize<tails::fisher_value, tails::fisher_cost>;

// Criterion 6 refers each sum of member tails to the law of the sum of
// uniforms. A sum small enough to have lost terms to underflow (every
// member pair then has a similarity within 1e-280 of 1) is formed again
// from the pairs' log tails, read from the user's values.
struct TailSums {
  const criteria::MemberLists *lists;
  const double *values;  // the user's similarities
  const int *row;
  int scale;

  double log_tail(int a, int b) const {
    const int i = a < b ? a : b;
    const int j = a < b ? b : a;
    return tails::log_upper_tail(values[row[i] + j], scale);
  }

  // log of the sum of the tails of k's member pairs with the sides, by
  // log-sum-exp over the pairs.
  double log_sum(int k) const {
    const criteria::MemberLists &m = *lists;
    const int *members = m.pool + m.start[k];
    double largest = -INFINITY;
    for (int x = 0; x < m.members_of[k]; ++x)
      for (int y = 0; y < m.sides_count; ++y)
        largest = Rf_fmax2(largest, log_tail(members[x], m.sides[y]));
    if (!(largest > -INFINITY)) return largest;
    double sum = 0;
    for (int x = 0; x < m.members_of[k]; ++x)
      for (int y = 0; y < m.sides_count; ++y)
        sum += std::exp(log_tail(members[x], m.sides[y]) - largest);
    return largest + std::log(sum);
  }

  double operator()(double sum, int pairs, int k) const {
    const double log_t = sum < tails::smallest_safe_sum ? log_sum(k) : std::log(sum);
    return tails::sum_uniform_value(sum, log_t, pairs);
  }
};

void run_tippett(int n, double *w, int *merge_lo, int *merge_hi, double *height,
                 double *size, int *active, double epsilon) {
  cluster::NnRows e = cluster::nn_rows_at_start(
      n, w, tarvok::scratch<int>(static_cast<std::size_t>(n)),
      tarvok::scratch<double>(static_cast<std::size_t>(n)));
  cluster::agglomerate(e, merge_lo, merge_hi, height, size, active,
                       [&](cluster::NnRows &rows, int, int lo, int hi) {
    cluster::update(rows, lo, hi,
                    PerMerge<tails::Tippett>{{size[lo - 1], size[hi - 1], epsilon}});
  });
}

// Criteria 5, 7, 8 on the working vector.
void run_exhaustive(int n, int code, double *w, int *merge_lo, int *merge_hi,
                    double *height, double *size, int *active) {
  cluster::ExhaustiveRows e = cluster::exhaustive_rows_at_start(n, w);
  cluster::agglomerate(e, merge_lo, merge_hi, height, size, active,
                       [&](cluster::ExhaustiveRows &rows, int, int lo, int hi) {
    const double size_lo = size[lo - 1];
    const double size_hi = size[hi - 1];
    switch (code) {
      case criteria::fisher:
        cluster::update(rows, lo, hi, Fisher{size, size_lo, size_hi});
        break;
      case criteria::normal_scores:
        cluster::update(rows, lo, hi, PerMerge<tails::NormalScores>{{size_lo, size_hi}});
        break;
      default:
        cluster::update(rows, lo, hi, PerMerge<tails::CompletePower>{{size_lo, size_hi}});
        break;
    }
  });
}

// Criterion 6: the working scores w = -u, and the pairs' tails 1 - s in the
// library's dense copy (or, above its limit, packed), which the sums read.
// A single n x n block holding the scores above its diagonal and the tails
// below would save one pair vector, but half of the pairs a sum reads then
// lie down a column: at n = 5000 it took 66 s against 34 s (and 21 s for
// the plain scale), so the scores keep a vector of their own.
void run_sum_of_uniforms(int n, const double *values, int scale, int *merge_lo,
                         int *merge_hi, double *height, double *size, int *active,
                         tarvok::InterruptPacer &pacer) {
  const std::size_t count = static_cast<std::size_t>(n) * (n - 1) / 2;
  double *w = working_scores(
      values, count, scale,
      [](double value, int from) { return -tails::log_upper_tail(value, from); }, pacer);
  cluster::ExhaustiveRows e = cluster::exhaustive_rows_at_start(n, w);
  const int *row = e.rows.row;
  criteria::MemberLists lists = criteria::singletons(
      n, [w](int, int, int at) { return std::exp(-w[at]); }, row, e.rows.pacer);
  const double *packed = nullptr;
  if (lists.dense == nullptr) {
    double *t = tarvok::scratch<double>(count);
    for (std::size_t at = 0; at < count; ++at) t[at] = std::exp(-w[at]);
    packed = t;
  }
  double *union_value = tarvok::scratch<double>(static_cast<std::size_t>(n));
  const TailSums refer{&lists, values, row, scale};

  cluster::agglomerate(e, merge_lo, merge_hi, height, size, active,
                       [&](cluster::ExhaustiveRows &rows, int s, int lo, int hi) {
    criteria::union_values(lists, packed, row, rows.rows.live.next, lo, hi, union_value,
                           rows.rows.pacer, refer);
    cluster::update(rows, lo, hi, cluster::Precomputed{union_value});
    criteria::join_lists(lists, lo, hi, s, rows.rows.live.next);
  });
}

}  // namespace

// ext_tail_hclust(values, n, scale, criterion, epsilon): the merges of n
// objects under a probability criterion (2, 5, 6, 7 or 8), on the tail
// scale. values: the pair vector of the user's similarities (doubles, read
// in place, never written); scale: 0 for standardised similarities, 1 for
// probabilities. Returns list(merge_lo, merge_hi, log_height), each of
// length n (entry n unused, as the tree conversion takes it), log_height
// being log(1 - s) of each merge's similarity s.
extern "C" SEXP ext_tail_hclust(SEXP values, SEXP n_objects, SEXP scale_code,
                                SEXP criterion, SEXP epsilon_value) {
  if (TYPEOF(values) != REALSXP) Rf_error("internal error: similarities must be doubles");
  if (TYPEOF(n_objects) != INTSXP || XLENGTH(n_objects) != 1 ||
      TYPEOF(scale_code) != INTSXP || XLENGTH(scale_code) != 1 ||
      TYPEOF(criterion) != INTSXP || XLENGTH(criterion) != 1 ||
      TYPEOF(epsilon_value) != REALSXP || XLENGTH(epsilon_value) != 1)
    Rf_error("internal error: n, scale and criterion must be one integer, epsilon one double");
  const int n = INTEGER(n_objects)[0];
  const int scale = INTEGER(scale_code)[0];
  const int code = INTEGER(criterion)[0];
  const double epsilon = REAL(epsilon_value)[0];
  if (n < 2 || n == NA_INTEGER) Rf_error("internal error: at least 2 objects are needed");
  cluster::check_object_count(n);
  if (scale != tails::standardised && scale != tails::probability)
    Rf_error("internal error: unknown similarity scale %d", scale);
  if (code != criteria::tippett && code != criteria::fisher &&
      code != criteria::sum_of_uniforms && code != criteria::normal_scores &&
      code != criteria::complete_power)
    Rf_error("internal error: criterion %d has no tail scale", code);
  const std::size_t count = static_cast<std::size_t>(n) * (n - 1) / 2;
  if (static_cast<std::size_t>(XLENGTH(values)) != count)
    Rf_error("internal error: %d objects need %.0f similarities", n, static_cast<double>(count));

  SEXP result = PROTECT(Rf_allocVector(VECSXP, 3));
  SEXP names = PROTECT(Rf_allocVector(STRSXP, 3));
  const char *labels[] = {"merge_lo", "merge_hi", "log_height"};
  for (int t = 0; t < 3; ++t) SET_STRING_ELT(names, t, Rf_mkChar(labels[t]));
  Rf_setAttrib(result, R_NamesSymbol, names);
  SEXP lo = Rf_allocVector(INTSXP, n);
  SET_VECTOR_ELT(result, 0, lo);
  SEXP hi = Rf_allocVector(INTSXP, n);
  SET_VECTOR_ELT(result, 1, hi);
  SEXP log_height = Rf_allocVector(REALSXP, n);
  SET_VECTOR_ELT(result, 2, log_height);
  int *merge_lo = INTEGER(lo);
  int *merge_hi = INTEGER(hi);
  double *height = REAL(log_height);
  merge_lo[n - 1] = merge_hi[n - 1] = 0;
  height[n - 1] = 0;

  double *size = tarvok::scratch<double>(static_cast<std::size_t>(n));
  int *active = tarvok::scratch<int>(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    size[i] = 1;
    active[i] = 1;
  }
  tarvok::InterruptPacer pacer;
  // Each merge's score back to u = log(1 - s).
  if (code == criteria::tippett) {
    double *v = working_scores(REAL(values), count, scale, tails::tippett_score, pacer);
    run_tippett(n, v, merge_lo, merge_hi, height, size, active, epsilon);
    for (int s = 0; s < n - 1; ++s) height[s] = tails::tippett_log_tail(height[s]);
  } else if (code == criteria::normal_scores) {
    double *z = working_scores(REAL(values), count, scale, tails::normal_score, pacer);
    run_exhaustive(n, code, z, merge_lo, merge_hi, height, size, active);
    for (int s = 0; s < n - 1; ++s) height[s] = tails::normal_log_tail(height[s]);
  } else {
    if (code == criteria::sum_of_uniforms) {
      run_sum_of_uniforms(n, REAL(values), scale, merge_lo, merge_hi, height, size, active,
                          pacer);
    } else {
      double *w = working_scores(
          REAL(values), count, scale,
          [](double value, int from) { return -tails::log_upper_tail(value, from); }, pacer);
      run_exhaustive(n, code, w, merge_lo, merge_hi, height, size, active);
    }
    for (int s = 0; s < n - 1; ++s) height[s] = -height[s];
  }
  UNPROTECT(2);
  return result;
}
