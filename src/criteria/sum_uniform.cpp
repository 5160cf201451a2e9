// The distribution of a sum of m independent uniforms on [0, 1] (the
// Irwin-Hall law) and criterion 6, which refers the summed object
// similarities between a fresh union and a third cluster to it.
#include <climits>

#include "../frame/interrupts.h"
#include "../frame/pair_index.h"
#include "../frame/scratch.h"
#include "../frame/tarvok.h"
#include "member_list.h"

double truncated_pow(double x, int m) {
  // A plain x > 0: zero and NaN both give 0, also for m = 0.
  return x > 0 ? R_pow_di(x, m) : 0.0;
}

namespace {

// Exact alternating sum up to 20 terms, the normal law beyond. Every term of
// the sum is evaluated, in ascending order, and the result is not clamped:
// callers compare it bit for bit.
double sum_uniform_cdf(double x, int m) {
  if (m > 20) return Rf_pnorm5(x, 0.5 * m, std::sqrt(m / 12.0), 1, 0);
  if (m < 0) return 0;
  double sum = 0;
  double sign = 1;
  for (int i = 0; i <= m; ++i) {
    sum = sum + (sign * truncated_pow(x - i, m)) /
                    (Rf_gammafn(m - i + 1) * Rf_gammafn(i + 1));
    sign = -sign;
  }
  return sum;
}

}  // namespace

double psumunif(double x, int m) { return sum_uniform_cdf(x, m); }

void cdf_sum_uniform(double *x, int *m, double *result) {
  *result = sum_uniform_cdf(*x, *m);
}

namespace {

// Every pair that criterion 6 reads must name two different objects of
// 1 ... n; anything else would read outside the pair vector.
void check_pair(int i, int j, int n) {
  if (i < 1 || j > n || i == j) Rf_error("invalid merge history");
}

}  // namespace

void uniform_(int *k, int *merge_lo, int *merge_hi, int *merge_count, int *n,
              double *sim0, double *result) {
  int s = *merge_count;
  if (s < 1 || *n < 2 || *n > tarvok::max_objects) Rf_error("invalid merge history");
  int lo = merge_lo[s - 1];
  int hi = merge_hi[s - 1];
  int *members_k = tarvok::scratch<int>(s);
  int *members_lo = tarvok::scratch<int>(s);
  int *members_hi = tarvok::scratch<int>(s);
  tarvok::InterruptPacer pacer;
  int count_k = tarvok::gather_members(*k, merge_lo, merge_hi, s, members_k, pacer);
  int count_lo = tarvok::gather_members(lo, merge_lo, merge_hi, s, members_lo, pacer);
  int count_hi = tarvok::gather_members(hi, merge_lo, merge_hi, s, members_hi, pacer);
  // The three clusters of a history as the engines write it are disjoint
  // sets of at most n objects, so the pair count fits easily; a longer
  // history that names objects again can make it overflow.
  const long long wide_pairs =
      static_cast<long long>(count_k) * (static_cast<long long>(count_lo) + count_hi);
  if (wide_pairs > INT_MAX) Rf_error("invalid merge history");
  const int pairs = static_cast<int>(wide_pairs);

  double sum = 0;
  for (int a = 0; a < count_k; ++a) {
    int object = members_k[a];
    for (int b = 0; b < count_lo; ++b) {
      int i = Rf_imin2(object, members_lo[b]), j = Rf_imax2(object, members_lo[b]);
      check_pair(i, j, *n);
      sum = sum + sim0[tarvok::pair_offset(*n, i, j)];
    }
    for (int b = 0; b < count_hi; ++b) {
      int i = Rf_imin2(object, members_hi[b]), j = Rf_imax2(object, members_hi[b]);
      check_pair(i, j, *n);
      sum = sum + sim0[tarvok::pair_offset(*n, i, j)];
    }
    pacer.done(count_lo + count_hi);
  }
  *result = psumunif(sum, pairs);
}
