// Similarities from categorical and ordinal variables. Per variable the raw
// similarity of a pair is an equality indicator (categorical) or the range
// minus the absolute difference (ordinal); its mean and variance over all
// n^2 ordered pairs come from the distribution of the values, read off the
// column once it is sorted. The column is left sorted in place.
//
// The pair values are taken from a copy of the matrix as it was on entry,
// made before the sorts, so that the contributions belong to the objects in
// their original order. Every variable's statistics are found first; then
// one pass over out adds all contributions, a block of pairs at a time with
// every variable added into the block in column order. Each pair receives
// the additions of one pass per variable, in the same order, while out is
// read and written once instead of once per variable.
#include "../frame/tarvok.h"
#include "../frame/scratch.h"
#include "objects.h"
#include "vector_variants.h"

#include <climits>

#ifdef TARVOK_EXT_BUILD
#include "../frame/threads.h"
#include "threaded_rows.h"
#endif

namespace {

using tarvok::objects::load_quad;
using tarvok::objects::Quad;
using tarvok::objects::splat;

double *copy_matrix(const double *data, int n, int p) {
  const std::size_t count = static_cast<std::size_t>(n) * static_cast<std::size_t>(p);
  double *copy = tarvok::scratch<double>(count);
  for (std::size_t k = 0; k < count; ++k) copy[k] = data[k];
  return copy;
}

// A categorical variable's contribution is one of two quotients, each the
// division (e - b) / sd that the pair would make.
struct CategoricalTerms {
  const double *same;    // per variable: (1 - b) / sd
  const double *differ;  // per variable: (0 - b) / sd
};

// Row i's pairs (i, i + 1 + t) of the unsorted matrix x.
struct CategoricalRow {
  const double *x;
  std::ptrdiff_t stride;
  int i;
  const CategoricalTerms &terms;

  struct Lanes {
    Quad own, same, differ;
  };
  Lanes lanes(int v) const {
    return {splat(x[stride * v + i]), splat(terms.same[v]), splat(terms.differ[v])};
  }
  Quad quad(const Lanes &k, int v, int t) const {
    return k.own == load_quad(x + stride * v + i + 1 + t) ? k.same : k.differ;
  }
  double one(int v, int t) const {
    return x[stride * v + i] == x[stride * v + i + 1 + t] ? terms.same[v]
                                                          : terms.differ[v];
  }
};

TARVOK_PAIR_LOOP void categorical_row_pass(const double *x, int n, int p, int i,
                                           const CategoricalTerms &terms,
                                           double *out_row, double *running_sum) {
  tarvok::objects::add_row_terms(CategoricalRow{x, n, i, terms}, n - 1 - i, p,
                                 out_row, running_sum);
}

// An ordinal variable's contribution for the pair (i, j) is
// ((t - |x_i - x_j|) - mean) / sd, divided per pair: lane-wise vector
// division is cheaper here than looking the quotient up by the distance,
// which takes one scalar load per pair and lane.
struct OrdinalTerms {
  const double *range;  // per variable
  const double *mean;
  const double *sd;
};

// |x| by clearing the sign bit, lane by lane: IEEE fabs.
inline Quad magnitude(const Quad &x) {
  const tarvok::objects::QuadMask no_sign = {
      0x7fffffffffffffffLL, 0x7fffffffffffffffLL, 0x7fffffffffffffffLL,
      0x7fffffffffffffffLL};
  return reinterpret_cast<Quad>(reinterpret_cast<tarvok::objects::QuadMask>(x) &
                                no_sign);
}

// Row i's pairs (i, i + 1 + t) of the unsorted matrix x.
struct OrdinalRow {
  const double *x;
  std::ptrdiff_t stride;
  int i;
  const OrdinalTerms &terms;

  struct Lanes {
    Quad own, range, mean, sd;
  };
  Lanes lanes(int v) const {
    return {splat(x[stride * v + i]), splat(terms.range[v]), splat(terms.mean[v]),
            splat(terms.sd[v])};
  }
  Quad quad(const Lanes &k, int v, int t) const {
    return (k.range - magnitude(k.own - load_quad(x + stride * v + i + 1 + t)) -
            k.mean) / k.sd;
  }
  double one(int v, int t) const {
    const double *column = x + stride * v;
    return (terms.range[v] - std::fabs(column[i] - column[i + 1 + t]) -
            terms.mean[v]) / terms.sd[v];
  }
};

TARVOK_PAIR_LOOP void ordinal_row_pass(const double *x, int n, int p, int i,
                                       const OrdinalTerms &terms,
                                       double *out_row, double *running_sum) {
  tarvok::objects::add_row_terms(OrdinalRow{x, n, i, terms}, n - 1 - i, p,
                                 out_row, running_sum);
}

}  // namespace

namespace tarvok {
namespace objects {

bool add_categorical_contributions(double *data, int n, int p, double *out,
                                   double *running_sum) {
  const int m = tarvok::objects::pair_count(n);
  // With fewer than two objects a column is already sorted and there is
  // no pair to add to.
  if (p <= 0 || m == 0) return false;
  const double *unsorted = copy_matrix(data, n, p);
  double *same = tarvok::scratch<double>(static_cast<std::size_t>(p));
  double *differ = tarvok::scratch<double>(static_cast<std::size_t>(p));
  const double count = n;
  tarvok::objects::InterruptPacer pacer;
  for (int v = 0; v < p; ++v) {
    double *column = data + static_cast<std::ptrdiff_t>(n) * v;
    R_rsort(column, n);

    // b: the probability that two objects drawn with replacement share a
    // value, summed over the runs of equal values. NaN equals nothing, so
    // each NaN (sorted last) is a run of its own.
    double share = 0;
    int run = 1;
    for (int k = 1; k < n; ++k) {
      if (column[k] == column[k - 1]) {
        ++run;
      } else {
        share += R_pow_di(run / count, 2);
        run = 1;
      }
    }
    share += R_pow_di(run / count, 2);
    const double sd = std::sqrt(share * (1 - share));
    same[v] = (1.0 - share) / sd;
    differ[v] = (0.0 - share) / sd;
    pacer.done(n);
  }

  const CategoricalTerms terms{same, differ};
#ifdef TARVOK_EXT_BUILD
  const int threads = thread_count();
  if (threads > 1 && m >= threaded_from(1 << 16)) {
    contribute_rows_on_threads(n, p, out, running_sum, threads,
                               [&](int i, double *out_row) {
                                 categorical_row_pass(unsorted, n, p, i, terms,
                                                      out_row, nullptr);
                               });
    return true;
  }
#endif
  double *row_out = out;
  for (int i = 0; i < n - 1; ++i) {
    categorical_row_pass(unsorted, n, p, i, terms, row_out, running_sum);
    row_out += n - 1 - i;
    pacer.done(static_cast<double>(n - 1 - i) * p);
  }
  return true;
}

const char *ordinal_data_fault(const double *data, int n, int p) {
  for (int v = 0; v < p && n > 0; ++v) {
    const double *column = data + static_cast<std::ptrdiff_t>(n) * v;
    double lowest = column[0], highest = column[0];
    for (int i = 0; i < n; ++i) {
      const double x = column[i];
      if (!std::isfinite(x) || x != std::trunc(x))
        return "ordinal variables must hold finite whole numbers";
      if (x < lowest) lowest = x;
      if (x > highest) highest = x;
    }
    // Whole numbers this far apart differ exactly when their difference
    // fits 32 bits, so the comparison is not fooled by rounding.
    if (highest - lowest > static_cast<double>(INT_MAX))
      return "the range of an ordinal variable must fit a 32-bit integer";
  }
  return nullptr;
}

bool add_ordinal_contributions(double *data, int n, int p, double *out,
                               double *running_sum) {
  const int m = pair_count(n);
  if (p <= 0 || m == 0) return false;
  const double *unsorted = copy_matrix(data, n, p);
  // Value histogram: one cell per whole number from the column's smallest
  // value up; its capacity carries over between variables, and each
  // variable writes every cell up to its range before using it.
  std::size_t capacity = 32;
  int *histogram = scratch<int>(capacity);
  // The occupied cells in ascending order: the pair sums below skip empty
  // cells, whose terms are +0 and leave a non-negative sum unchanged.
  int *occupied = scratch<int>(n);
  const std::size_t variables = static_cast<std::size_t>(p);
  double *ranges = scratch<double>(variables);
  double *means = scratch<double>(variables);
  double *sds = scratch<double>(variables);
  const double count = n;
  const double ordered = count * count;
  const double ordered_squared = ordered * ordered;
  InterruptPacer pacer;

  for (int v = 0; v < p; ++v) {
    double *column = data + static_cast<std::ptrdiff_t>(n) * v;
    R_rsort(column, n);

    int cell = 0, cells_occupied = 1;
    histogram[0] = 1;
    occupied[0] = 0;
    for (int k = 1; k < n; ++k) {
      if (column[k] == column[k - 1]) {
        ++histogram[cell];
        continue;
      }
      // Exact: both values are whole and their difference fits 32 bits.
      const int gap = static_cast<int>(column[k] - column[k - 1]);
      const int next = cell + gap;
      if (static_cast<std::size_t>(next) >= capacity) {
        const std::size_t grown =
            capacity + 32 * ((static_cast<std::size_t>(next) - capacity) / 32 + 1);
        histogram = static_cast<int *>(
            scratch_grow(histogram, grown, capacity, sizeof(int)));
        capacity = grown;
      }
      for (int empty = cell + 1; empty < next; ++empty) histogram[empty] = 0;
      histogram[next] = 1;
      cell = next;
      occupied[cells_occupied++] = cell;
    }
    const double range = cell;

    // Sums over pairs of cells l < k, l outer and k inner, both ascending:
    // total = sum of count_l count_k (k - l), squares with (k - l)^2.
    double total = 0, squares = 0;
    for (int a = 0; a < cells_occupied; ++a) {
      const int lower = occupied[a];
      const double lower_count = histogram[lower];
      for (int b = a + 1; b < cells_occupied; ++b) {
        const int upper = occupied[b];
        const double weight = lower_count * histogram[upper];
        const double distance = upper - lower;
        total += weight * distance;
        // R_pow_di(x, 2) is 1.0 * (x * x), the same number as the product.
        squares += weight * (distance * distance);
      }
    }
    const double mean = range - 2 * total / ordered;
    const double sd = std::sqrt(2 * squares / ordered -
                                4 * R_pow_di(total, 2) / ordered_squared);
    ranges[v] = range;
    means[v] = mean;
    sds[v] = sd;

    pacer.done(n + 0.5 * cells_occupied * static_cast<double>(cells_occupied));
  }

  const OrdinalTerms terms{ranges, means, sds};
#ifdef TARVOK_EXT_BUILD
  const int threads = thread_count();
  if (threads > 1 && m >= threaded_from(1 << 16)) {
    contribute_rows_on_threads(n, p, out, running_sum, threads,
                               [&](int i, double *out_row) {
                                 ordinal_row_pass(unsorted, n, p, i, terms, out_row,
                                                  nullptr);
                               });
    return true;
  }
#endif
  double *row_out = out;
  for (int i = 0; i < n - 1; ++i) {
    ordinal_row_pass(unsorted, n, p, i, terms, row_out, running_sum);
    row_out += n - 1 - i;
    pacer.done(static_cast<double>(n - 1 - i) * p);
  }
  return true;
}

}  // namespace objects
}  // namespace tarvok

void similarity_categorical(double *data, int n, int p, double *out) {
  tarvok::objects::check_object_count(n);
  tarvok::objects::add_categorical_contributions(data, n, p, out, nullptr);
}

void similarity_ordinal(double *data, int n, int p, double *out) {
  tarvok::objects::check_object_count(n);
  const char *fault = tarvok::objects::ordinal_data_fault(data, n, p);
  if (fault != nullptr) Rf_error("%s", fault);
  tarvok::objects::add_ordinal_contributions(data, n, p, out, nullptr);
}
