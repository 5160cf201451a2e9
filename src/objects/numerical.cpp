// Similarities from numerical variables: per variable a raw similarity that
// falls with the squared difference of two objects' values, standardised
// over all n^2 ordered pairs (diagonal included) and added into out.
//
// Each variable needs three walks over its pairs, each depending on the one
// before: the running sum (and maximum), then the running sum of squared
// centred values, then the contributions. The two sums are sequential
// chains in pair order, so a single walk is bound by the latency of one
// addition per pair. The walks are therefore pipelined across variables:
// one sweep over the pairs adds the contributions of variables v, v + 1,
// sums the squares of v + 2, v + 3 and sums the values of v + 4, v + 5.
// Two variables travel together as the two lanes of a vector, so each
// lane's chain is that variable's own sum in pair-vector order; every out[k]
// still receives the variables' contributions one by one in column order.
// The numbers are therefore those of three plain walks per variable.
//
// The raw pair values are recomputed from the data at each walk instead of
// being kept in a pair-sized scratch vector: two values in cache cost less
// than a stored pair value from memory, and the arithmetic is the same. The
// only scratch is one interleaved copy of the data matrix.
#include "../frame/tarvok.h"
#include "../frame/scratch.h"
#include "objects.h"

#include <cstring>

namespace {

// Two doubles, one variable per lane. Lane-wise IEEE operations give each
// lane exactly the number the scalar operation would.
typedef double lanes __attribute__((vector_size(16)));
typedef long long lane_mask __attribute__((vector_size(16)));

// R_pow_di(x, 2) is 1.0 * (x * x): the same number as x * x for every double
// (NaN passes through, +-Inf gives +Inf), without a call into libR per pair.
inline lanes square(lanes x) { return x * x; }

// Two adjacent doubles; the scratch block promises no 16-byte alignment.
inline lanes load(const double *at) {
  lanes value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

// Where mask is set, a; elsewhere b.
inline lanes select(lane_mask mask, lanes a, lanes b) {
  return reinterpret_cast<lanes>((reinterpret_cast<lane_mask>(a) & mask) |
                                 (reinterpret_cast<lane_mask>(b) & ~mask));
}

// Up to two consecutive variables and their statistics, lane by lane. A
// block of one variable fills both lanes with it and adds only lane 0.
struct Block {
  int first = 0;
  int count = 0;
  lanes sum = {0, 0};      // raw values (euclidean: squared differences)
  lanes largest = {0, 0};  // euclidean only: running maximum, from 0.0
  lanes mean = {0, 0};
  lanes squares = {0, 0};  // squared centred raw similarities
  lanes sd = {0, 0};
};

// s_ij = A - d_ij with d_ij = (x_i - x_j)^2 and A the largest d_ij; the
// diagonal value is A.
struct SquaredDifference {
  double count;    // n
  double ordered;  // n^2

  static lanes raw(lanes xi, lanes xj) { return square(xi - xj); }
  static void accumulate(lanes &sum, lanes &largest, lanes d) {
    sum = sum + d;
    // d > largest is false for NaN, which never becomes the maximum.
    largest = select(d > largest, d, largest);
  }
  static lanes centred(lanes d, lanes largest, lanes mean) {
    return (largest - d) - mean;
  }
  double mean(double sum, double largest) const {
    return (ordered * largest - 2 * sum) / ordered;
  }
  double sd(double squares, double largest, double mean) const {
    return std::sqrt((2 * squares + count * R_pow_di(largest - mean, 2)) /
                     ordered);
  }
};

// s_ij = 1/p - (x_i - x_j)^2 / 2, the variable's share of the cosine when
// the rows have unit length; the diagonal value is 1/p.
struct CosineShare {
  double count;         // n
  double ordered;       // n^2
  double share;         // 1/p
  double diagonal_sum;  // n/p

  lanes raw(lanes xi, lanes xj) const {
    const lanes shares = {share, share}, half = {0.5, 0.5};
    return shares - half * square(xi - xj);
  }
  static void accumulate(lanes &sum, lanes &, lanes s) { sum = sum + s; }
  static lanes centred(lanes s, lanes, lanes mean) { return s - mean; }
  double mean(double sum, double) const {
    return (2 * sum + diagonal_sum) / ordered;
  }
  double sd(double squares, double, double mean) const {
    return std::sqrt((2 * squares + count * R_pow_di(share - mean, 2)) /
                     ordered);
  }
};

// The three blocks that one sweep works on, each with its two columns
// interleaved (object i's two values at 2i, 2i + 1) so a pair of lanes is
// one load.
struct Sweep {
  int n;
  double *out;
  const Block *contribute;
  const double *cx;
  Block *centre;
  const double *qx;
  Block *accumulate;
  const double *sx;
};

// One sweep over the pairs, by rows (row i's pairs are contiguous in out),
// each stage present or not.
template <class Form, bool Contribute, bool BothLanes, bool Centre,
          bool Accumulate>
void sweep(const Form form, const Sweep &w) {
  const lanes zero = {0, 0};
  const lanes c_largest = Contribute ? w.contribute->largest : zero;
  const lanes c_mean = Contribute ? w.contribute->mean : zero;
  const lanes c_sd = Contribute ? w.contribute->sd : zero;
  const lanes q_largest = Centre ? w.centre->largest : zero;
  const lanes q_mean = Centre ? w.centre->mean : zero;
  lanes squares = Centre ? w.centre->squares : zero;
  lanes sum = Accumulate ? w.accumulate->sum : zero;
  lanes largest = Accumulate ? w.accumulate->largest : zero;
  const int n = w.n;
  double *row_out = w.out;
  for (int i = 0; i < n - 1; ++i) {
    const lanes ci = Contribute ? load(w.cx + 2 * i) : zero;
    const lanes qi = Centre ? load(w.qx + 2 * i) : zero;
    const lanes si = Accumulate ? load(w.sx + 2 * i) : zero;
    const int len = n - 1 - i;
    for (int t = 0; t < len; ++t) {
      const int j = i + 1 + t;
      if (Contribute) {
        const lanes value = Form::centred(form.raw(ci, load(w.cx + 2 * j)),
                                          c_largest, c_mean) / c_sd;
        double sum_so_far = row_out[t] + value[0];
        if (BothLanes) sum_so_far = sum_so_far + value[1];
        row_out[t] = sum_so_far;
      }
      if (Centre)
        squares = squares + square(Form::centred(
                                form.raw(qi, load(w.qx + 2 * j)),
                                q_largest, q_mean));
      if (Accumulate)
        Form::accumulate(sum, largest, form.raw(si, load(w.sx + 2 * j)));
    }
    row_out += len;
  }
  if (Centre) w.centre->squares = squares;
  if (Accumulate) {
    w.accumulate->sum = sum;
    w.accumulate->largest = largest;
  }
}

// Runtime stage flags to the instantiation that has them built in.
template <class Form, bool C, bool Both, bool Q>
void sweep_s(const Form form, const Sweep &w, bool s) {
  if (s) sweep<Form, C, Both, Q, true>(form, w);
  else sweep<Form, C, Both, Q, false>(form, w);
}
template <class Form, bool C, bool Both>
void sweep_q(const Form form, const Sweep &w, bool q, bool s) {
  if (q) sweep_s<Form, C, Both, true>(form, w, s);
  else sweep_s<Form, C, Both, false>(form, w, s);
}
template <class Form>
void sweep_any(const Form form, const Sweep &w, bool c, bool both, bool q,
               bool s) {
  if (c && both) sweep_q<Form, true, true>(form, w, q, s);
  else if (c) sweep_q<Form, true, false>(form, w, q, s);
  else sweep_q<Form, false, false>(form, w, q, s);
}

template <class Form>
void add_numerical(const Form &form, const double *data, int n, int p,
                   double *out) {
  const int m = tarvok::objects::pair_count(n);
  if (p <= 0 || m == 0) return;
  const std::ptrdiff_t stride = n;
  const int blocks = p / 2 + p % 2;  // (p + 1) / 2 without overflow
  // Block b's two columns interleaved; a block of one variable repeats it.
  double *packed = tarvok::scratch<double>(2 * static_cast<std::size_t>(n) * blocks);
  for (int b = 0; b < blocks; ++b) {
    const double *first = data + stride * (2 * b);
    const double *second = 2 * b + 1 < p ? first + stride : first;
    double *into = packed + 2 * stride * b;
    for (std::ptrdiff_t i = 0; i < n; ++i) {
      into[2 * i] = first[i];
      into[2 * i + 1] = second[i];
    }
  }
  auto interleaved = [&](const Block &b) { return packed + 2 * stride * (b.first / 2); };
  Block slots[3];  // block b lives in slot b % 3
  tarvok::objects::InterruptPacer pacer;

  // Sweep w contributes block w - 2, centres w - 1 and sums w.
  for (int w = 0; w < blocks + 2; ++w) {
    const int bc = w - 2, bq = w - 1, bs = w;
    const bool contribute = bc >= 0, centre = bq >= 0 && bq < blocks,
               accumulate = bs < blocks;
    Sweep work{n, out, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    if (accumulate) {
      Block &b = slots[bs % 3];
      b = Block();
      b.first = 2 * bs;
      b.count = p - b.first < 2 ? 1 : 2;
      work.accumulate = &b;
      work.sx = interleaved(b);
    }
    if (centre) {
      Block &b = slots[bq % 3];
      work.centre = &b;
      work.qx = interleaved(b);
    }
    if (contribute) {
      const Block &b = slots[bc % 3];
      work.contribute = &b;
      work.cx = interleaved(b);
    }
    sweep_any(form, work, contribute,
              contribute && work.contribute->count == 2, centre, accumulate);

    if (accumulate) {
      Block &b = slots[bs % 3];
      for (int lane = 0; lane < 2; ++lane)
        b.mean[lane] = form.mean(b.sum[lane], b.largest[lane]);
    }
    if (centre) {
      Block &b = slots[bq % 3];
      for (int lane = 0; lane < 2; ++lane)
        b.sd[lane] = form.sd(b.squares[lane], b.largest[lane], b.mean[lane]);
    }
    // Between sweeps every variable is in a consistent state: safe to stop.
    const int stages = contribute + centre + accumulate;
    pacer.done(2.0 * m * stages);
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
