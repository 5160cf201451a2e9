// Similarities from numerical variables: per variable a raw similarity that
// falls with the squared difference of two objects' values, standardised
// over all n^2 ordered pairs (diagonal included) and added into out.
//
// Each variable needs three walks over its pairs, each depending on the one
// before: the running sum (and maximum), then the running sum of squared
// centred values, then the contributions. The two sums are sequential
// chains in pair order, so a single walk is bound by the latency of one
// addition per pair. The walks are therefore pipelined across variables:
// one sweep over the pairs adds the contributions of variable v, sums the
// squares of v + 1 and sums the values of v + 2, three independent chains.
// Every quantity still sees its terms in pair-vector order, and every out[k]
// still receives the variables' contributions in column order, so the
// numbers are those of three plain walks per variable.
//
// The raw pair values are recomputed from the column at each walk instead
// of being kept in a pair-sized scratch vector: two values of a column in
// cache cost less than a stored pair value from memory, and the arithmetic
// is the same.
#include "../frame/tarvok.h"
#include "objects.h"

namespace {

struct VariableStats {
  double sum = 0;      // raw values (euclidean: squared differences)
  double largest = 0;  // euclidean only: running maximum, from 0.0
  double mean = 0;
  double squares = 0;  // squared centred raw similarities
  double sd = 0;
};

// R_pow_di(x, 2) is 1.0 * (x * x): the same number as x * x for every double
// (NaN passes through, +-Inf gives +Inf), without a call into libR per pair.
inline double square(double x) { return x * x; }

// s_ij = A - d_ij with d_ij = (x_i - x_j)^2 and A the largest d_ij; the
// diagonal value is A.
struct SquaredDifference {
  double count;    // n
  double ordered;  // n^2

  static double raw(double xi, double xj) { return square(xi - xj); }
  static void accumulate(double &sum, double &largest, double d) {
    sum += d;
    if (d > largest) largest = d;
  }
  static double centred(double d, double largest, double mean) {
    return (largest - d) - mean;
  }
  void finish_mean(VariableStats &s) const {
    s.mean = (ordered * s.largest - 2 * s.sum) / ordered;
  }
  void finish_sd(VariableStats &s) const {
    s.sd = std::sqrt((2 * s.squares + count * R_pow_di(s.largest - s.mean, 2)) /
                     ordered);
  }
};

// s_ij = 1/p - (x_i - x_j)^2 / 2, the variable's share of the cosine when
// the rows have unit length; the diagonal value is 1/p.
struct CosineShare {
  double count;        // n
  double ordered;      // n^2
  double share;        // 1/p
  double diagonal_sum; // n/p

  double raw(double xi, double xj) const {
    return share - 0.5 * square(xi - xj);
  }
  static void accumulate(double &sum, double &, double s) { sum += s; }
  static double centred(double s, double, double mean) { return s - mean; }
  void finish_mean(VariableStats &s) const {
    s.mean = (2 * s.sum + diagonal_sum) / ordered;
  }
  void finish_sd(VariableStats &s) const {
    s.sd = std::sqrt((2 * s.squares + count * R_pow_di(share - s.mean, 2)) /
                     ordered);
  }
};

// One sweep over the pairs, by rows (row i's pairs are contiguous in out):
// contributions of the column xc, squares of xq, sums of xs, each stage
// present or not.
template <class Form, bool Contribute, bool Centre, bool Accumulate>
void sweep(const Form &form, int n, double *out, const double *xc,
           const VariableStats &sc, const double *xq, VariableStats &sq,
           const double *xs, VariableStats &ss) {
  const double c_largest = sc.largest, c_mean = sc.mean, c_sd = sc.sd;
  const double q_largest = sq.largest, q_mean = sq.mean;
  double squares = sq.squares;
  double sum = ss.sum, largest = ss.largest;
  double *row_out = out;
  for (int i = 0; i < n - 1; ++i) {
    const int len = n - 1 - i;
    for (int t = 0; t < len; ++t) {
      const int j = i + 1 + t;
      if (Contribute)
        row_out[t] +=
            Form::centred(form.raw(xc[i], xc[j]), c_largest, c_mean) / c_sd;
      if (Centre)
        squares += square(Form::centred(form.raw(xq[i], xq[j]), q_largest, q_mean));
      if (Accumulate) Form::accumulate(sum, largest, form.raw(xs[i], xs[j]));
    }
    row_out += len;
  }
  sq.squares = squares;
  ss.sum = sum;
  ss.largest = largest;
}

template <class Form>
void add_numerical(const Form &form, const double *data, int n, int p,
                   double *out) {
  const int m = tarvok::objects::pair_count(n);
  if (p <= 0 || m == 0) return;
  const std::ptrdiff_t stride = n;
  auto column = [&](int v) { return data + stride * v; };
  VariableStats stats[3];  // variable v lives in slot v % 3
  tarvok::objects::InterruptPacer pacer;

  // Sweep w contributes variable w - 2, centres w - 1 and sums w.
  for (int w = 0; w < p + 2; ++w) {
    const int vc = w - 2, vq = w - 1, vs = w;
    const bool contribute = vc >= 0, centre = vq >= 0 && vq < p,
               accumulate = vs < p;
    VariableStats &sc = stats[(vc + 3) % 3], &sq = stats[(vq + 3) % 3],
                  &ss = stats[vs % 3];
    if (accumulate) ss = VariableStats();
    const double *xc = contribute ? column(vc) : nullptr;
    const double *xq = centre ? column(vq) : nullptr;
    const double *xs = accumulate ? column(vs) : nullptr;
    const int stages = (contribute ? 4 : 0) | (centre ? 2 : 0) | (accumulate ? 1 : 0);
    switch (stages) {
      case 1: sweep<Form, false, false, true>(form, n, out, xc, sc, xq, sq, xs, ss); break;
      case 3: sweep<Form, false, true, true>(form, n, out, xc, sc, xq, sq, xs, ss); break;
      case 7: sweep<Form, true, true, true>(form, n, out, xc, sc, xq, sq, xs, ss); break;
      case 6: sweep<Form, true, true, false>(form, n, out, xc, sc, xq, sq, xs, ss); break;
      case 4: sweep<Form, true, false, false>(form, n, out, xc, sc, xq, sq, xs, ss); break;
      case 2: sweep<Form, false, true, false>(form, n, out, xc, sc, xq, sq, xs, ss); break;
    }
    if (accumulate) form.finish_mean(ss);
    if (centre) form.finish_sd(sq);
    // Between sweeps every variable is in a consistent state: safe to stop.
    pacer.done(static_cast<double>(m) * ((stages & 1) + ((stages >> 1) & 1) + (stages >> 2)));
  }
}

}  // namespace

void similarity_numerical_euclidean(double *data, int n, int p, double *out) {
  tarvok::objects::check_object_count(n);
  const double count = n;
  add_numerical(SquaredDifference{count, count * count}, data, n, p, out);
}

void similarity_numerical_cosinus(double *data, int n, int p, double *out) {
  tarvok::objects::check_object_count(n);
  const double count = n;
  const CosineShare form{count, count * count, 1.0 / p, count / p};
  add_numerical(form, data, n, p, out);
}
