// Object similarities from variables that may be missing on some objects,
// and from weighted variables.
//
// Each variable contributes, for every pair of objects on which it is
// observed, the library's own standardised contribution computed over the
// objects that have it (the same per-variable routine as the library, on
// the observed part of the column), times the variable's weight. A pair's
// sum covers the variables observed on both objects; with W the total
// weight and w_ij the weight observed on the pair, the sum is multiplied by
// sqrt(W / w_ij), so that under independence, where the sum of standardised
// contributions has variance w_ij, every pair has the variance W of a pair
// observed on every variable. A pair with no common variable is NaN. The
// finished values are standardised over the pairs that have one.
//
// Where every variable is observed on every pair, the weights make no
// difference to the factor (it is never applied) and the standardisation is
// the library's, so a weight 2 gives the numbers of the same column twice,
// side by side.
#include "../frame/interrupts.h"
#include "../frame/scratch.h"
#include "../frame/threads.h"
#include "objects.h"
#include "../glue/routines.h"

#include <cmath>

namespace {

using tarvok::objects::pair_count;

enum ObjectMethod : int {
  numerical = 1,
  cosine = 2,
  categorical = 3,
  ordinal = 4,
  boolean = 5
};

// Adds one variable's contributions over n objects into out (the routine of
// the method, p = 1). The column is sorted in place by the categorical and
// ordinal routines, so it is always a copy.
void add_variable(int method, double *column, int n, double *out) {
  switch (method) {
    case numerical:
      tarvok::objects::add_euclidean_contributions(column, n, 1, out, nullptr);
      break;
    case cosine:
    case boolean:
      tarvok::objects::add_cosine_contributions(column, n, 1, out, nullptr);
      break;
    case categorical:
      tarvok::objects::add_categorical_contributions(column, n, 1, out, nullptr);
      break;
    case ordinal:
      tarvok::objects::add_ordinal_contributions(column, n, 1, out, nullptr);
      break;
  }
}

// Position of the pair (i, j), i < j, 0-based, in the pair vector of n.
inline std::ptrdiff_t row_start(std::ptrdiff_t n, std::ptrdiff_t i) {
  return i * (2 * n - i - 1) / 2;
}

// Centre and scale the values that are not NaN, over those values.
void standardise_present(double *values, std::ptrdiff_t m) {
  double sum = 0, count = 0;
  for (std::ptrdiff_t k = 0; k < m; ++k)
    if (!std::isnan(values[k])) {
      sum += values[k];
      count += 1;
    }
  const double mean = sum / count;
  double squares = 0;
  for (std::ptrdiff_t k = 0; k < m; ++k)
    if (!std::isnan(values[k])) squares += (values[k] - mean) * (values[k] - mean);
  const double sd = std::sqrt(squares / count);
  for (std::ptrdiff_t k = 0; k < m; ++k) values[k] = (values[k] - mean) / sd;
}

}  // namespace

// ext_object_pairwise(data, method, weights): data an n x p double matrix
// (NA or NaN where a value is missing), method a library similarity method
// code, weights p positive doubles. Returns the m standardised similarities,
// NaN for the pairs with no common variable.
extern "C" SEXP ext_object_pairwise(SEXP data, SEXP method_code, SEXP weights) {
  if (TYPEOF(data) != REALSXP || !Rf_isMatrix(data))
    Rf_error("internal error: the data must be a double matrix");
  if (TYPEOF(method_code) != INTSXP || XLENGTH(method_code) != 1)
    Rf_error("internal error: the method must be one integer code");
  const int method = INTEGER(method_code)[0];
  if (method < numerical || method > boolean)
    Rf_error("internal error: unknown similarity method %d", method);
  const int n = Rf_nrows(data), p = Rf_ncols(data);
  if (TYPEOF(weights) != REALSXP || XLENGTH(weights) != p)
    Rf_error("internal error: one double weight per variable is needed");
  tarvok::objects::check_object_count(n);
  const double *w = REAL(weights);
  for (int v = 0; v < p; ++v)
    if (!(w[v] > 0) || !std::isfinite(w[v]))
      Rf_error("internal error: weights must be positive and finite");

  const std::ptrdiff_t rows = n, m = pair_count(n);
  const double *x = REAL(data);
  SEXP values = PROTECT(Rf_allocVector(REALSXP, m));
  double *out = REAL(values);
  for (std::ptrdiff_t k = 0; k < m; ++k) out[k] = 0;

  // Cosine and boolean: each object's observed values to unit weighted
  // length, the weight counting a variable as that many copies.
  double *scaled = nullptr;
  if (method == cosine || method == boolean) {
    scaled = tarvok::scratch<double>(static_cast<std::size_t>(rows * p));
    for (std::ptrdiff_t i = 0; i < n; ++i) {
      double squares = 0;
      for (int v = 0; v < p; ++v) {
        const double value = x[i + rows * v];
        if (!std::isnan(value)) squares += w[v] * (value * value);
      }
      const double norm = std::sqrt(squares);
      for (int v = 0; v < p; ++v) scaled[i + rows * v] = x[i + rows * v] / norm;
    }
    x = scaled;
  }

  bool any_missing = false;
  for (std::ptrdiff_t k = 0; k < rows * p && !any_missing; ++k) any_missing = std::isnan(x[k]);
  // The weight observed on each pair, needed only when some value is missing.
  double *covered = nullptr;
  if (any_missing) {
    covered = tarvok::scratch<double>(static_cast<std::size_t>(m));
    for (std::ptrdiff_t k = 0; k < m; ++k) covered[k] = 0;
  }

  double *column = tarvok::scratch<double>(static_cast<std::size_t>(n));
  int *observed = tarvok::scratch<int>(static_cast<std::size_t>(n));
  double *terms = tarvok::scratch<double>(static_cast<std::size_t>(m));
  tarvok::InterruptPacer pacer;
  // The sums over the variables are per pair (each pair its own additions,
  // in variable order), so blocks of pairs run side by side on threads.
  const int threads = m >= tarvok::threaded_from(1 << 18) ? tarvok::thread_count() : 1;
  const auto per_pair = [&](auto &&body) {
    tarvok::run_blocks(
        static_cast<std::size_t>(m), std::size_t(1) << 16, threads,
        [&](std::size_t start, std::size_t end) {
          for (std::size_t k = start; k < end; ++k) body(static_cast<std::ptrdiff_t>(k));
        },
        [&](std::size_t items) { pacer.done(static_cast<double>(items)); });
  };
  double total = 0;
  for (int v = 0; v < p; ++v) {
    total += w[v];
    int count = 0;
    for (int i = 0; i < n; ++i) {
      const double value = x[i + rows * v];
      if (!std::isnan(value)) {
        observed[count] = i;
        column[count++] = value;
      }
    }
    const std::ptrdiff_t pairs = pair_count(count);
    for (std::ptrdiff_t k = 0; k < pairs; ++k) terms[k] = 0;
    add_variable(method, column, count, terms);
    pacer.done(4.0 * static_cast<double>(pairs));
    if (count == n) {
      const double weight = w[v];
      if (covered != nullptr)
        per_pair([&](std::ptrdiff_t k) {
          out[k] += weight * terms[k];
          covered[k] += weight;
        });
      else
        per_pair([&](std::ptrdiff_t k) { out[k] += weight * terms[k]; });
    } else {
      // Pair (a, b) of the observed objects is the pair (observed[a],
      // observed[b]) of all objects.
      std::ptrdiff_t t = 0;
      for (int a = 0; a + 1 < count; ++a) {
        const std::ptrdiff_t i = observed[a], start = row_start(rows, i) - i - 1;
        for (int b = a + 1; b < count; ++b, ++t) {
          const std::ptrdiff_t k = start + observed[b];
          out[k] += w[v] * terms[t];
          covered[k] += w[v];
        }
      }
    }
    pacer.done(static_cast<double>(pairs));
  }

  bool empty = false;
  if (covered != nullptr) {
    per_pair([&](std::ptrdiff_t k) {
      if (covered[k] == 0)
        out[k] = NAN;
      else if (covered[k] != total)
        out[k] *= std::sqrt(total / covered[k]);
    });
    for (std::ptrdiff_t k = 0; k < m && !empty; ++k) empty = covered[k] == 0;
  }
  if (m > 0) {
    if (!empty) {
      double sum = 0;
      for (std::ptrdiff_t k = 0; k < m; ++k) sum += out[k];
      tarvok::objects::standardise_with_sum(out, static_cast<int>(m), sum);
    } else {
      standardise_present(out, m);
    }
  }

  UNPROTECT(1);
  return values;
}

namespace {

// The mean of the values that are not NaN, as R's mean() finds it for
// those values: a long double sum, divided, then corrected by the mean of
// the residuals.
double present_mean(const double *values, std::ptrdiff_t m, double count,
                    bool squared) {
  long double sum = 0;
  for (std::ptrdiff_t k = 0; k < m; ++k)
    if (!std::isnan(values[k])) sum += squared ? values[k] * values[k] : values[k];
  sum /= count;
  if (std::isfinite(static_cast<double>(sum))) {
    long double residuals = 0;
    for (std::ptrdiff_t k = 0; k < m; ++k)
      if (!std::isnan(values[k]))
        residuals += (squared ? values[k] * values[k] : values[k]) - sum;
    sum += residuals / count;
  }
  return static_cast<double>(sum);
}

}  // namespace

// ext_standardise_present(values): the values that are not NaN centred and
// scaled over themselves, exactly as
//   kept <- !is.nan(v); centred <- v[kept] - mean(v[kept])
//   v[kept] <- centred / sqrt(mean(centred^2))
// does in R, without its four copies of the pair vector. A vector that
// nothing else holds is changed in place and returned.
extern "C" SEXP ext_standardise_present(SEXP values) {
  if (TYPEOF(values) != REALSXP) Rf_error("internal error: the values must be doubles");
  SEXP result = PROTECT(MAYBE_SHARED(values) ? Rf_duplicate(values) : values);
  double *v = REAL(result);
  const std::ptrdiff_t m = XLENGTH(result);
  double count = 0;
  for (std::ptrdiff_t k = 0; k < m; ++k) count += std::isnan(v[k]) ? 0 : 1;
  if (count > 0) {
    const double mean = present_mean(v, m, count, false);
    for (std::ptrdiff_t k = 0; k < m; ++k)
      if (!std::isnan(v[k])) v[k] = v[k] - mean;
    const double sd = std::sqrt(present_mean(v, m, count, true));
    for (std::ptrdiff_t k = 0; k < m; ++k)
      if (!std::isnan(v[k])) v[k] = v[k] / sd;
  }
  UNPROTECT(1);
  return result;
}
