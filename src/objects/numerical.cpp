// Similarities from numerical variables: per variable a raw similarity that
// falls with the squared difference of two objects' values, standardised
// over all n^2 ordered pairs (diagonal included) and added into out.
//
// Each variable needs three walks over its pairs, each depending on the one
// before: the running sum (and maximum) of its raw values, the running sum
// of its squared centred values, and its contributions. The two sums are
// chains in pair-vector order, so one variable alone is bound by the latency
// of one addition per pair; every variable's chain is independent of the
// others, though. So the first two walks take all variables at once, one
// variable per vector lane (a copy of the data with each object's values
// side by side), and each lane's chain is that variable's own sum in pair
// order. The third walk goes over out once, a block of pairs at a time with
// one pair per lane: every variable's contribution is added into the block
// in column order, so each pair receives exactly the additions of one pass
// per variable, and out is read and written once instead of once per
// variable. The numbers are those of three plain walks per variable.
#ifdef TARVOK_EXT_BUILD
#include <type_traits>
#endif

#include "../frame/tarvok.h"
#include "../frame/scratch.h"
#include "objects.h"
#include "vector_variants.h"
#ifdef TARVOK_EXT_BUILD
#include "../frame/threads.h"
#include "threaded_rows.h"
#endif

namespace {

using tarvok::objects::load_quad;
using tarvok::objects::Quad;
using tarvok::objects::splat;
using tarvok::objects::store_quad;

// R_pow_di(x, 2) is 1.0 * (x * x): the same number as x * x for every double
// (NaN passes through, +-Inf gives +Inf), without a call into libR per pair.
template <class T>
inline T square(const T &x) { return x * x; }

// s_ij = A - d_ij with d_ij = (x_i - x_j)^2 and A the largest d_ij; the
// diagonal value is A. The walks see d_ij; s_ij is formed once A is known.
struct SquaredDifference {
  double count;    // n
  double ordered;  // n^2

  template <class T>
  T raw(const T &xi, const T &xj) const { return square(xi - xj); }
  template <class T>
  static void accumulate(T &sum, T &largest, const T &d) {
    sum = sum + d;
    // d > largest is false for NaN, which never becomes the maximum.
    largest = d > largest ? d : largest;
  }
  template <class T>
  static T centred(const T &d, const T &largest, const T &mean) { return (largest - d) - mean; }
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

  template <class T>
  T raw(const T &xi, const T &xj) const { return share - 0.5 * square(xi - xj); }
  template <class T>
  static void accumulate(T &sum, T &, const T &s) { sum = sum + s; }
  template <class T>
  static T centred(const T &s, const T &, const T &mean) { return s - mean; }
  double mean(double sum, double) const {
    return (2 * sum + diagonal_sum) / ordered;
  }
  double sd(double squares, double, double mean) const {
    return std::sqrt((2 * squares + count * R_pow_di(share - mean, 2)) /
                     ordered);
  }
};

// The running statistics of every variable, lane v for variable v; the
// arrays are padded to whole quads (padding lanes see zeros and are never
// read back).
struct Statistics {
  double *sum;
  double *largest;
  double *mean;
  double *squares;
  double *sd;
};

// Up to this many quads of variables travel together through a row, their
// chains independent of one another, so that the additions overlap.
constexpr int group_quads = 6;

// Row i's pairs (i, j), j > i, into the running sums and maxima of the
// variables of quads first .. first + G - 1. by_object holds object j's
// values at j * width, one variable per lane.
template <int G, class Form>
inline void sum_group(const Form &form, const double *by_object, int n,
                      std::ptrdiff_t width, int i, int first,
                      const Statistics &st) {
  Quad sum[G], largest[G], own[G];
#pragma GCC unroll 8
  for (int g = 0; g < G; ++g) {
    sum[g] = load_quad(st.sum + 4 * static_cast<std::ptrdiff_t>(first + g));
    largest[g] = load_quad(st.largest + 4 * static_cast<std::ptrdiff_t>(first + g));
    own[g] = load_quad(by_object + width * i + 4 * static_cast<std::ptrdiff_t>(first + g));
  }
  const double *xj = by_object + width * (i + 1) + 4 * static_cast<std::ptrdiff_t>(first);
  for (int j = i + 1; j < n; ++j, xj += width)
#pragma GCC unroll 8
    for (int g = 0; g < G; ++g)
      Form::accumulate(sum[g], largest[g], form.raw(own[g], load_quad(xj + 4 * g)));
#pragma GCC unroll 8
  for (int g = 0; g < G; ++g) {
    store_quad(st.sum + 4 * static_cast<std::ptrdiff_t>(first + g), sum[g]);
    store_quad(st.largest + 4 * static_cast<std::ptrdiff_t>(first + g), largest[g]);
  }
}

// Row i's pairs into the running sums of squared centred values.
template <int G, class Form>
inline void square_group(const Form &form, const double *by_object, int n,
                         std::ptrdiff_t width, int i, int first,
                         const Statistics &st) {
  Quad squares[G], largest[G], mean[G], own[G];
#pragma GCC unroll 8
  for (int g = 0; g < G; ++g) {
    squares[g] = load_quad(st.squares + 4 * static_cast<std::ptrdiff_t>(first + g));
    largest[g] = load_quad(st.largest + 4 * static_cast<std::ptrdiff_t>(first + g));
    mean[g] = load_quad(st.mean + 4 * static_cast<std::ptrdiff_t>(first + g));
    own[g] = load_quad(by_object + width * i + 4 * static_cast<std::ptrdiff_t>(first + g));
  }
  const double *xj = by_object + width * (i + 1) + 4 * static_cast<std::ptrdiff_t>(first);
  for (int j = i + 1; j < n; ++j, xj += width)
#pragma GCC unroll 8
    for (int g = 0; g < G; ++g)
      squares[g] = squares[g] + square(Form::centred(
                                    form.raw(own[g], load_quad(xj + 4 * g)),
                                    largest[g], mean[g]));
  for (int g = 0; g < G; ++g) store_quad(st.squares + 4 * static_cast<std::ptrdiff_t>(first + g), squares[g]);
}

// A group of the given size through one of the two walks.
template <bool Squares, int G, class Form>
inline void walk_group(const Form &form, const double *x, int n,
                       std::ptrdiff_t width, int i, int first,
                       const Statistics &st) {
  if (Squares) square_group<G>(form, x, n, width, i, first, st);
  else sum_group<G>(form, x, n, width, i, first, st);
}

template <bool Squares, class Form>
inline void walk_row(const Form &form, const double *x, int n, int quads,
                     int i, const Statistics &st) {
  const std::ptrdiff_t width = 4 * static_cast<std::ptrdiff_t>(quads);
  for (int first = 0; first < quads; first += group_quads) {
    switch (quads - first < group_quads ? quads - first : group_quads) {
      case 1: walk_group<Squares, 1>(form, x, n, width, i, first, st); break;
      case 2: walk_group<Squares, 2>(form, x, n, width, i, first, st); break;
      case 3: walk_group<Squares, 3>(form, x, n, width, i, first, st); break;
      case 4: walk_group<Squares, 4>(form, x, n, width, i, first, st); break;
      case 5: walk_group<Squares, 5>(form, x, n, width, i, first, st); break;
      default: walk_group<Squares, 6>(form, x, n, width, i, first, st); break;
    }
  }
}

// Row i's contributions, out_row[t] for the pair (i, i + 1 + t).
template <class Form>
struct ContributionRow {
  const Form &form;
  const double *data;
  std::ptrdiff_t stride;
  int i;
  const Statistics &st;

  struct Lanes {
    Quad own, largest, mean, sd;
  };
  Lanes lanes(int v) const {
    return {splat(data[stride * v + i]), splat(st.largest[v]), splat(st.mean[v]),
            splat(st.sd[v])};
  }
  Quad quad(const Lanes &k, int v, int t) const {
    return Form::centred(form.raw(k.own, load_quad(data + stride * v + i + 1 + t)),
                         k.largest, k.mean) / k.sd;
  }
  double one(int v, int t) const {
    return Form::centred(form.raw(data[stride * v + i], data[stride * v + i + 1 + t]),
                         st.largest[v], st.mean[v]) / st.sd[v];
  }
};

template <class Form>
inline void contribute_row(const Form &form, const double *data, int n, int p,
                           int i, const Statistics &st, double *out_row,
                           double *running_sum) {
  tarvok::objects::add_row_terms(ContributionRow<Form>{form, data, n, i, st},
                                 n - 1 - i, p, out_row, running_sum);
}

// The row walks as functions of their own, compiled for each vector unit.
#define TARVOK_NUMERICAL_ROWS(Form, suffix)                                    \
  TARVOK_PAIR_LOOP void sum_row_##suffix(const Form &form, const double *x,   \
                                         int n, int quads, int i,             \
                                         const Statistics &st) {              \
    walk_row<false>(form, x, n, quads, i, st);                                         \
  }                                                                            \
  TARVOK_PAIR_LOOP void square_row_##suffix(const Form &form, const double *x,\
                                            int n, int quads, int i,          \
                                            const Statistics &st) {           \
    walk_row<true>(form, x, n, quads, i, st);                                      \
  }                                                                            \
  TARVOK_PAIR_LOOP void contribute_row_##suffix(                               \
      const Form &form, const double *data, int n, int p, int i,               \
      const Statistics &st, double *out_row, double *sum) {                    \
    contribute_row(form, data, n, p, i, st, out_row, sum);                     \
  }                                                                            \
  inline void sum_row_of(const Form &form, const double *x, int n, int quads, \
                         int i, const Statistics &st) {                        \
    sum_row_##suffix(form, x, n, quads, i, st);                                \
  }                                                                            \
  inline void square_row_of(const Form &form, const double *x, int n,         \
                            int quads, int i, const Statistics &st) {          \
    square_row_##suffix(form, x, n, quads, i, st);                             \
  }                                                                            \
  inline void contribute_row_of(const Form &form, const double *data, int n,  \
                                int p, int i, const Statistics &st,            \
                                double *out_row, double *sum) {                \
    contribute_row_##suffix(form, data, n, p, i, st, out_row, sum);            \
  }

TARVOK_NUMERICAL_ROWS(SquaredDifference, squared_difference)
TARVOK_NUMERICAL_ROWS(CosineShare, cosine_share)
#undef TARVOK_NUMERICAL_ROWS

double *zeros(std::size_t count) {
  double *block = tarvok::scratch<double>(count);
  for (std::size_t k = 0; k < count; ++k) block[k] = 0;
  return block;
}

#ifdef TARVOK_EXT_BUILD
// The first two walks for the quads [first, last) only, over the rows
// [first_row, last_row): each lane's chain is its variable's own, so a
// walk cut by quads adds the same numbers in the same order as walk_row.
template <bool Squares, class Form>
inline void walk_band(const Form &form, const double *x, int n, int quads,
                      int first_row, int last_row, int first, int last,
                      const Statistics &st) {
  const std::ptrdiff_t width = 4 * static_cast<std::ptrdiff_t>(quads);
  for (int i = first_row; i < last_row; ++i)
    for (int q = first; q < last; q += group_quads) {
      switch (last - q < group_quads ? last - q : group_quads) {
        case 1: walk_group<Squares, 1>(form, x, n, width, i, q, st); break;
        case 2: walk_group<Squares, 2>(form, x, n, width, i, q, st); break;
        case 3: walk_group<Squares, 3>(form, x, n, width, i, q, st); break;
        case 4: walk_group<Squares, 4>(form, x, n, width, i, q, st); break;
        case 5: walk_group<Squares, 5>(form, x, n, width, i, q, st); break;
        default: walk_group<Squares, 6>(form, x, n, width, i, q, st); break;
      }
    }
}

#define TARVOK_NUMERICAL_BANDS(Form, suffix)                                   \
  TARVOK_PAIR_LOOP void sum_band_##suffix(const Form &form, const double *x,  \
                                          int n, int quads, int first_row,     \
                                          int last_row, int first, int last,   \
                                          const Statistics &st) {              \
    walk_band<false>(form, x, n, quads, first_row, last_row, first, last, st); \
  }                                                                            \
  TARVOK_PAIR_LOOP void square_band_##suffix(                                  \
      const Form &form, const double *x, int n, int quads, int first_row,      \
      int last_row, int first, int last, const Statistics &st) {               \
    walk_band<true>(form, x, n, quads, first_row, last_row, first, last, st);  \
  }                                                                            \
  inline void band_of(std::false_type, const Form &form, const double *x,     \
                      int n, int quads, int first_row, int last_row,           \
                      int first, int last, const Statistics &st) {             \
    sum_band_##suffix(form, x, n, quads, first_row, last_row, first, last, st);\
  }                                                                            \
  inline void band_of(std::true_type, const Form &form, const double *x,      \
                      int n, int quads, int first_row, int last_row,           \
                      int first, int last, const Statistics &st) {             \
    square_band_##suffix(form, x, n, quads, first_row, last_row, first, last,  \
                         st);                                                  \
  }

TARVOK_NUMERICAL_BANDS(SquaredDifference, squared_difference)
TARVOK_NUMERICAL_BANDS(CosineShare, cosine_share)
#undef TARVOK_NUMERICAL_BANDS

// One of the first two walks with the variables' quads side by side on
// threads, a band of rows (about 2^22 pairs) per parallel region and an
// interrupt check between bands. A walk along one variable's chain cannot
// be cut (its sum runs in pair order), but the chains of different
// quads are independent: several quads on one core are bound by its
// arithmetic, one quad per core only by the latency of its additions.
template <bool Squares, class Form>
void walk_on_threads(const Form &form, const double *x, int n, int p, int quads,
                     const Statistics &st, int threads) {
  tarvok::objects::InterruptPacer pacer;
  const int groups = quads < threads ? quads : threads;
  constexpr long long band_pairs = 1LL << 22;
  for (int first_row = 0; first_row < n - 1;) {
    int last_row = first_row;
    long long pairs = 0;
    while (last_row < n - 1 && pairs < band_pairs) pairs += n - 1 - last_row++;
    tarvok::run_chunks(threads, groups, [&](int c) {
      long long first, last;
      tarvok::chunk_range(quads, groups, c, &first, &last);
      band_of(std::integral_constant<bool, Squares>(), form, x, n, quads, first_row,
              last_row, static_cast<int>(first), static_cast<int>(last), st);
    });
    pacer.done(static_cast<double>(pairs) * p);
    first_row = last_row;
  }
}
#endif

// Returns whether the contributions were added (and with running_sum, out
// summed); with no variable or no pair nothing happens.
template <class Form>
bool add_numerical(const Form &form, const double *data, int n, int p,
                   double *out, double *running_sum) {
  const int m = tarvok::objects::pair_count(n);
  if (p <= 0 || m == 0) return false;
  const std::ptrdiff_t stride = n;
  const int quads = p / 4 + (p % 4 != 0);  // (p + 3) / 4 without overflow
  const std::size_t width = 4 * static_cast<std::size_t>(quads);

  // Object i's values side by side, zero in the padding lanes.
  double *by_object = zeros(width * static_cast<std::size_t>(n));
  for (int v = 0; v < p; ++v)
    for (std::ptrdiff_t i = 0; i < n; ++i)
      by_object[width * i + v] = data[stride * v + i];
  const Statistics st{zeros(width), zeros(width), zeros(width), zeros(width),
                      zeros(width)};
  tarvok::objects::InterruptPacer pacer;

#ifdef TARVOK_EXT_BUILD
  const int threads = tarvok::thread_count();
  const bool threaded = threads > 1 && m >= tarvok::threaded_from(1 << 16);
  if (threaded && quads > 1) {
    walk_on_threads<false>(form, by_object, n, p, quads, st, threads);
    for (std::size_t v = 0; v < width; ++v)
      st.mean[v] = form.mean(st.sum[v], st.largest[v]);
    walk_on_threads<true>(form, by_object, n, p, quads, st, threads);
  } else
#endif
  {
    // Between rows every running sum is consistent: safe to stop.
    for (int i = 0; i < n - 1; ++i) {
      sum_row_of(form, by_object, n, quads, i, st);
      pacer.done(static_cast<double>(n - 1 - i) * p);
    }
    for (std::size_t v = 0; v < width; ++v)
      st.mean[v] = form.mean(st.sum[v], st.largest[v]);
    for (int i = 0; i < n - 1; ++i) {
      square_row_of(form, by_object, n, quads, i, st);
      pacer.done(static_cast<double>(n - 1 - i) * p);
    }
  }
  for (std::size_t v = 0; v < width; ++v)
    st.sd[v] = form.sd(st.squares[v], st.largest[v], st.mean[v]);
#ifdef TARVOK_EXT_BUILD
  if (threaded) {
    tarvok::objects::contribute_rows_on_threads(
        n, p, out, running_sum, threads, [&](int i, double *out_row) {
          contribute_row_of(form, data, n, p, i, st, out_row, nullptr);
        });
    return true;
  }
#endif
  double *row_out = out;
  for (int i = 0; i < n - 1; ++i) {
    contribute_row_of(form, data, n, p, i, st, row_out, running_sum);
    row_out += n - 1 - i;
    pacer.done(static_cast<double>(n - 1 - i) * p);
  }
  return true;
}

}  // namespace

namespace tarvok {
namespace objects {

bool add_euclidean_contributions(const double *data, int n, int p, double *out,
                                 double *running_sum) {
  const double count = n;
  return add_numerical(SquaredDifference{count, count * count}, data, n, p, out,
                       running_sum);
}

bool add_cosine_contributions(const double *data, int n, int p, double *out,
                              double *running_sum) {
  const double count = n;
  const CosineShare form{count, count * count, 1.0 / p, count / p};
  return add_numerical(form, data, n, p, out, running_sum);
}

}  // namespace objects
}  // namespace tarvok

void similarity_numerical_euclidean(double *data, int n, int p, double *out) {
  tarvok::objects::check_object_count(n);
  tarvok::objects::add_euclidean_contributions(data, n, p, out, nullptr);
}

void similarity_numerical_cosinus(double *data, int n, int p, double *out) {
  tarvok::objects::check_object_count(n);
  tarvok::objects::add_cosine_contributions(data, n, p, out, nullptr);
}
