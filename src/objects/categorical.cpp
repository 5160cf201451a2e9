// Similarities from categorical and ordinal variables. Per variable the raw
// similarity of a pair is an equality indicator (categorical) or the range
// minus the absolute difference (ordinal); its mean and variance over all
// n^2 ordered pairs come from the distribution of the values, read off the
// column once it is sorted. The column is left sorted in place.
//
// The pair values are taken from a copy of the column as it was on entry,
// made before the sort, so that the contributions belong to the objects in
// their original order; a column of n values replaces a pair-sized scratch
// vector and gives the same numbers.
#include "../frame/tarvok.h"
#include "../frame/scratch.h"
#include "objects.h"

#include <climits>

namespace {

// Adds one contribution per pair, by rows, each taken from the pair's two
// values in the unsorted column.
template <class Contribution>
void add_by_pairs(const double *values, int n, double *out,
                  const Contribution &contribution) {
  double *row_out = out;
  for (int i = 0; i < n - 1; ++i) {
    const double xi = values[i];
    const double *after = values + i + 1;
    const int len = n - 1 - i;
    for (int t = 0; t < len; ++t) row_out[t] += contribution(xi, after[t]);
    row_out += len;
  }
}

void copy_column(const double *column, int n, double *into) {
  for (int i = 0; i < n; ++i) into[i] = column[i];
}

}  // namespace

void similarity_categorical(double *data, int n, int p, double *out) {
  tarvok::objects::check_object_count(n);
  const int m = tarvok::objects::pair_count(n);
  // With fewer than two objects a column is already sorted and there is
  // no pair to add to.
  if (p <= 0 || m == 0) return;
  double *unsorted = tarvok::scratch<double>(n);
  const double count = n;
  tarvok::objects::InterruptPacer pacer;
  for (int v = 0; v < p; ++v) {
    double *column = data + static_cast<std::ptrdiff_t>(n) * v;
    copy_column(column, n, unsorted);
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

    // The indicator takes two values, so the pair's contribution is one of
    // two quotients, each the same division the pair would make.
    const double same = (1.0 - share) / sd;
    const double differ = (0.0 - share) / sd;
    add_by_pairs(unsorted, n, out, [same, differ](double xi, double xj) {
      return xi == xj ? same : differ;
    });
    pacer.done(m);
  }
}

namespace tarvok {
namespace objects {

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

void add_ordinal_contributions(double *data, int n, int p, double *out) {
  const int m = pair_count(n);
  if (p <= 0 || m == 0) return;
  double *unsorted = scratch<double>(n);
  // Value histogram: one cell per whole number from the column's smallest
  // value up; its capacity carries over between variables, and each
  // variable writes every cell up to its range before using it.
  std::size_t capacity = 32;
  int *histogram = scratch<int>(capacity);
  // The occupied cells in ascending order: the pair sums below skip empty
  // cells, whose terms are +0 and leave a non-negative sum unchanged.
  int *occupied = scratch<int>(n);
  const double count = n;
  const double ordered = count * count;
  const double ordered_squared = ordered * ordered;
  InterruptPacer pacer;

  for (int v = 0; v < p; ++v) {
    double *column = data + static_cast<std::ptrdiff_t>(n) * v;
    copy_column(column, n, unsorted);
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

    add_by_pairs(unsorted, n, out, [range, mean, sd](double xi, double xj) {
      return (range - std::fabs(xi - xj) - mean) / sd;
    });
    pacer.done(m + 0.5 * cells_occupied * static_cast<double>(cells_occupied));
  }
}

}  // namespace objects
}  // namespace tarvok

void similarity_ordinal(double *data, int n, int p, double *out) {
  tarvok::objects::check_object_count(n);
  const char *fault = tarvok::objects::ordinal_data_fault(data, n, p);
  if (fault != nullptr) Rf_error("%s", fault);
  tarvok::objects::add_ordinal_contributions(data, n, p, out);
}
