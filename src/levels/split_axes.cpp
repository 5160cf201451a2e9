// The split axes of a tree's merges and what the split tests read from each:
// its dip and the curvature of its density at the mode.
//
// Merge m joins children A and B, laid out side by side (A first) in the
// tree's leaf layout, where every node is a block of positions. Member i of
// the block gets
//   d_i = sum over A of s(i, a) / count - sum over B of s(i, b) / count,
// each sum over the pairs with a similarity, i's own pair left out. With
// i's row of similarities laid out in the same order, both sums are
// differences of the row's running sums at the block's ends, so one pass
// over every row serves every node that holds the row's object.
//
// The pass reads the pair vector in tiles of consecutive objects: row j's
// pairs with the objects of the tile are a contiguous run for every j
// before the tile, and the tile's own rows are contiguous after it, so the
// reads stream through memory. Tiles run on threads; each row's d values go
// to fixed places, so no result depends on the thread count.
//
// The running sums are accumulated in long double and stored as doubles at
// every step, and the means, standard deviations and normal densities of
// the curvature step keep the order of operations of R's cumsum(), mean(),
// sd() and dnorm(), so that the results are those of the same steps written
// in R, bit for bit.
#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>

#include "../frame/interrupts.h"
#include "../frame/scratch.h"
#include "../frame/threads.h"
#include "../glue/routines.h"
#include "dip.h"

namespace {

// mean(): a long double sum, then the mean of the residuals added back.
double r_mean(const double *x, R_xlen_t n) {
  long double s = 0;
  for (R_xlen_t i = 0; i < n; ++i) s += x[i];
  s /= n;
  if (std::isfinite(static_cast<double>(s))) {
    long double t = 0;
    for (R_xlen_t i = 0; i < n; ++i) t += (x[i] - s);
    s += t / n;
  }
  return static_cast<double>(s);
}

// sd(): the square root of var(), whose mean is the two-pass one above and
// whose sum of squared deviations is a long double sum.
double r_sd(const double *x, R_xlen_t n) {
  if (n < 2) return NA_REAL;
  long double s = 0;
  for (R_xlen_t i = 0; i < n; ++i) s += x[i];
  long double mean = s / n;
  if (std::isfinite(static_cast<double>(mean))) {
    long double t = 0;
    for (R_xlen_t i = 0; i < n; ++i) t += (x[i] - mean);
    mean = mean + t / n;
  }
  const long double centre = static_cast<double>(mean);
  long double squares = 0;
  for (R_xlen_t i = 0; i < n; ++i) squares += (x[i] - centre) * (x[i] - centre);
  return std::sqrt(static_cast<double>(squares / (n - 1)));
}

// dnorm(x): the standard normal density as R's dnorm() computes it, with
// its exact split of x beyond 5 that keeps the far tail's digits.
double r_dnorm(double x) {
  constexpr double one_over_sqrt_2pi = 0.398942280401432677939946059934;
  if (std::isnan(x)) return x + 1.0;
  if (!std::isfinite(x)) return 0.0;
  x = std::fabs(x);
  if (x >= 2 * std::sqrt(DBL_MAX)) return 0.0;
  if (x < 5) return one_over_sqrt_2pi * std::exp(-0.5 * x * x);
  if (x > std::sqrt(-2 * M_LN2 * (DBL_MIN_EXP + 1 - DBL_MANT_DIG))) return 0.0;
  const double x1 = std::ldexp(std::nearbyint(std::ldexp(x, 16)), -16);
  const double x2 = x - x1;
  return one_over_sqrt_2pi * (std::exp(-0.5 * x1 * x1) * std::exp((-0.5 * x2 - x1) * x2));
}

// R's max(0, x).
double at_least_zero(double x) { return std::isnan(x) ? x : (x > 0 ? x : 0.0); }

// The grid points where the kernel density may be highest. Only the first
// highest point matters, and the density at all 256 points costs 256 n
// exponentials: the sums of exp(-u^2 / 2) are first followed along the
// grid from each value's nearest point with two products a step (u moves
// by step / h; the ratio of neighbouring terms is exp(-u step / h -
// (step / h)^2 / 2), and that ratio changes by exp(-(step / h)^2)), which
// is exact to a relative 2e-11 after 256 steps, and the points whose sum
// is not within the sums' error bound of the largest are ruled out. The
// bound also holds the rounding of the grid and of the direct evaluation;
// where it would be wide (the grid far from 0 for the kernel's width, or
// an infinite range) every point stays in. The direct evaluation then
// runs at the points left, so the point chosen is the one all 256 direct
// evaluations would choose.
void screen_grid(const double *d, int n, const double *at, int grid, double h, bool quartered,
                 bool *candidate) {
  for (int g = 0; g < grid; ++g) candidate[g] = true;
  const double from = at[0], to = at[grid - 1];
  const double range = (to - from) / h;
  const double largest = std::fabs(from) > std::fabs(to) ? std::fabs(from) : std::fabs(to);
  if (quartered || !std::isfinite(range) || !(h > 0) || !std::isfinite(largest / h)) return;
  const double reach = range + 2;  // |u| on the grid, at most
  constexpr double eps = 2.3e-16;
  const double grid_error = reach * (4 * largest * eps / h + 1e-15 * reach);
  const double relative = 2e-11 + grid_error + (reach * reach + 2) * eps + 1e-15;
  if (!(relative < 1e-7)) return;
  const double step = (to - from) / (grid - 1) / h;  // u's change a grid step
  constexpr double negligible = 1e-20;  // terms below it are dropped
  double sum[256];
  for (int g = 0; g < grid; ++g) sum[g] = 0;
  const double shrink = std::exp(-step * step);
  for (int k = 0; k < n; ++k) {
    double nearest = std::nearbyint((d[k] - from) / (to - from) * (grid - 1));
    if (!(nearest >= 0)) nearest = 0;
    if (nearest > grid - 1) nearest = grid - 1;
    const int g0 = static_cast<int>(nearest);
    const double u0 = (at[g0] - d[k]) / h;
    const double e0 = std::exp(-0.5 * u0 * u0);
    sum[g0] += e0;
    double e = e0, ratio = std::exp(-u0 * step - 0.5 * step * step);
    for (int g = g0 + 1; g < grid && e > negligible; ++g) {
      e *= ratio;
      ratio *= shrink;
      sum[g] += e;
    }
    e = e0;
    ratio = std::exp(u0 * step - 0.5 * step * step);
    for (int g = g0 - 1; g >= 0 && e > negligible; --g) {
      e *= ratio;
      ratio *= shrink;
      sum[g] += e;
    }
  }
  double top = 0;
  for (int g = 0; g < grid; ++g)
    if (sum[g] > top) top = sum[g];
  // Dropped terms: each value leaves out at most 256 terms below
  // `negligible` on either side.
  const double dropped = 2.0 * grid * negligible * n;
  const double floor = top * (1 - 4 * relative) - 4 * dropped;
  for (int g = 0; g < grid; ++g) candidate[g] = sum[g] >= floor;
}

// The curvature at the mode of the kernel density of d (n finite values)
// with kernel scale `spread` widened as the caller asks: the density's
// highest point on a grid of 256 over the range, and there
// kappa = |f''| / f^3 and its lower bound `margin` standard errors down.
// `density` is scratch of n doubles.
void mode_curvature(const double *d, int n, double spread, double margin, double *density,
                    double *kappa, double *lower) {
  if (!std::isfinite(spread) || spread <= 0) spread = r_sd(d, n);
  const double h = spread * std::pow(static_cast<double>(n), -1.0 / 9.0);
  double from = d[0], to = d[0];
  for (int k = 1; k < n; ++k) {
    if (d[k] < from) from = d[k];
    if (d[k] > to) to = d[k];
  }
  // seq(from, to, length.out = 256)
  constexpr int grid = 256;
  const double delta = to - from;
  const bool quartered = !std::isfinite(delta);
  const double base = quartered ? from / 4 : from;
  const double step = quartered ? (to / 4 - from / 4) / (grid - 1) : delta / (grid - 1);
  double at[grid];
  for (int g = 0; g < grid; ++g) {
    at[g] = g == 0 ? base : (g == grid - 1 ? (quartered ? to / 4 : to) : base + g * step);
    if (quartered) at[g] *= 4;
  }
  bool candidate[grid];
  screen_grid(d, n, at, grid, h, quartered, candidate);
  double best = 0, best_at = 0;
  bool found = false;
  for (int g = 0; g < grid; ++g) {
    if (!candidate[g]) continue;
    const double m = at[g];
    for (int k = 0; k < n; ++k) density[k] = r_dnorm((m - d[k]) / h);
    const double f = r_mean(density, n) / h;
    // which.max: the first of the largest, NaN passed over.
    if (!std::isnan(f) && (!found || f > best)) {
      best = f;
      best_at = m;
      found = true;
    }
  }
  if (!found) {
    *kappa = NA_REAL;
    *lower = NA_REAL;
    return;
  }
  const double m = best_at;
  for (int k = 0; k < n; ++k) density[k] = r_dnorm((m - d[k]) / h);
  const double f = r_mean(density, n) / h;
  const double h3 = std::pow(h, 3.0);
  for (int k = 0; k < n; ++k) {
    const double u = (m - d[k]) / h;
    density[k] = (u * u - 1) * density[k] / h3;
  }
  const double bend = -r_mean(density, n);
  const double se = r_sd(density, n) / std::sqrt(static_cast<double>(n));
  const double f3 = std::pow(f, 3.0);
  *kappa = at_least_zero(bend) / f3;
  *lower = at_least_zero(bend - margin * se) / f3;
}

// The smaller positive spread of d within the two children (the first
// `first` positions of the block and the rest), or the spread of the whole
// axis where neither has one. `seen` marks the finite values.
double child_spread(const double *all, const unsigned char *seen, int size, int first,
                    double *buffer) {
  double spreads[2];
  for (int side = 0; side < 2; ++side) {
    int count = 0;
    const int from = side == 0 ? 0 : first, to = side == 0 ? first : size;
    for (int k = from; k < to; ++k)
      if (seen[k]) buffer[count++] = all[k];
    spreads[side] = r_sd(buffer, count);
  }
  double out = NA_REAL;
  for (double s : spreads)
    if (std::isfinite(s) && s > 0 && (std::isnan(out) || s < out)) out = s;
  if (std::isnan(out)) {
    int count = 0;
    for (int k = 0; k < size; ++k)
      if (seen[k]) buffer[count++] = all[k];
    out = r_sd(buffer, count);
  }
  return out;
}

struct Nodes {
  int count;
  const int *merge;          // 0-based merge of each node
  const R_xlen_t *offset;    // where each node's d starts
  const int *start, *first, *second;  // per merge, 1-based layout
};

// Tied values of an axis (an axis of categories, ranks or counts takes few
// values) placed evenly over their atom's cell, so that the dip reads the
// atoms' counts as a histogram instead of each atom as a mode. Values within
// `tolerance` of the range are one atom; cells run from midpoint to midpoint
// between neighbouring atoms, the outer ones mirrored about their atom; a
// lone value stays where it is. `order` is scratch for n ints. Returns
// whether any value moved. The order of distinct values is kept, so the
// children's sides still hold; the steps are those of the R function
// spread_ties(), whose values these are up to the last bits of the atoms'
// means.
bool spread_ties(double *v, int n, double tolerance, int *order) {
  if (n < 2) return false;
  for (int q = 0; q < n; ++q) order[q] = q;
  std::sort(order, order + n, [&](int a, int b) { return v[a] < v[b] || (v[a] == v[b] && a < b); });
  const double tol = tolerance * (v[order[n - 1]] - v[order[0]]);
  int atoms = 1;
  for (int q = 1; q < n; ++q)
    if (v[order[q]] - v[order[q - 1]] > tol) ++atoms;
  if (atoms == n || atoms < 2) return false;
  // Walk the atoms in order, holding the previous, current and next atom's
  // mean, so that each atom's cell is known when its members are placed.
  auto atom_end = [&](int from) {
    int to = from + 1;
    while (to < n && !(v[order[to]] - v[order[to - 1]] > tol)) ++to;
    return to;
  };
  auto atom_mean = [&](int from, int to) {
    double sum = 0;
    for (int q = from; q < to; ++q) sum += v[order[q]];
    return sum / (to - from);
  };
  // The moved values cannot be written until the next atom's mean is read,
  // and that mean reads only later positions: write each atom when done.
  int from = 0, to = atom_end(0);
  double previous = 0, at = atom_mean(from, to);
  bool has_previous = false;
  while (from < n) {
    const int next_from = to;
    const int next_to = next_from < n ? atom_end(next_from) : n;
    const bool has_next = next_from < n;
    const double next = has_next ? atom_mean(next_from, next_to) : 0;
    const int count = to - from;
    if (count > 1) {
      const double upper_middle = has_next ? (next + at) / 2 : 0;
      const double lower_middle = has_previous ? (at + previous) / 2 : 0;
      const double lower = has_previous ? lower_middle : 2 * at - upper_middle;
      const double upper = has_next ? upper_middle : 2 * at - lower_middle;
      for (int q = from; q < to; ++q)
        v[order[q]] = lower + (static_cast<double>(q - from + 1) - 0.5) / count * (upper - lower);
    }
    previous = at;
    has_previous = true;
    at = next;
    from = next_from;
    to = next_to;
  }
  return true;
}

}  // namespace

// ext_dip(x): Hartigan's dip of the finite double vector x.
extern "C" SEXP ext_dip(SEXP x) {
  if (TYPEOF(x) != REALSXP) Rf_error("internal error: the dip needs doubles");
  const R_xlen_t n = XLENGTH(x);
  if (n >= INT_MAX) Rf_error("internal error: too many values for the dip");
  double *sorted = tarvok::scratch<double>(n + 1);
  std::memcpy(sorted + 1, REAL(x), sizeof(double) * n);
  for (R_xlen_t k = 1; k <= n; ++k)
    if (!std::isfinite(sorted[k])) Rf_error("internal error: the dip needs finite values");
  std::sort(sorted + 1, sorted + n + 1);
  int *work = tarvok::scratch<int>(4 * (n + 1));
  const int m = static_cast<int>(n);
  return Rf_ScalarReal(tarvok::hartigan_dip(sorted, m, work, work + (m + 1), work + 2 * (m + 1),
                                            work + 3 * (m + 1)));
}

// ext_split_axes(values, leaf, start, first, second, nodes, tuning):
// values the pair vector (dist order, NA or NaN for a pair without a
// similarity); leaf the 1-based layout position of every object; start,
// first, second per merge (the block's first position and the sizes of the
// children laid out first and second); nodes the merges wanted (1-based);
// tuning c(widening, margin, curvature) as the split tests use them (the
// kernel scale is `widening` times the smaller child spread; curvature 0
// skips that step). Returns list(offset, d, count, dip, kappa, lower), one
// entry per node but d: each node's axis at d[offset + 1 .. offset + size]
// in layout order; count the finite values among them; dip, kappa and
// lower (the curvature at the mode and its lower bound) of the finite
// values, NA where there are fewer than 4 or they are all equal.
extern "C" SEXP ext_split_axes(SEXP values, SEXP leaf_, SEXP start_, SEXP first_, SEXP second_,
                               SEXP nodes_, SEXP tuning) {
  if (TYPEOF(values) != REALSXP || TYPEOF(leaf_) != INTSXP || TYPEOF(start_) != INTSXP ||
      TYPEOF(first_) != INTSXP || TYPEOF(second_) != INTSXP || TYPEOF(nodes_) != INTSXP ||
      TYPEOF(tuning) != REALSXP || XLENGTH(tuning) != 4)
    Rf_error("internal error: bad arguments to the split axes");
  const int n = static_cast<int>(XLENGTH(leaf_));
  const R_xlen_t pairs = static_cast<R_xlen_t>(n) * (n - 1) / 2;
  if (n < 2 || XLENGTH(values) != pairs || XLENGTH(start_) != n - 1 ||
      XLENGTH(first_) != n - 1 || XLENGTH(second_) != n - 1)
    Rf_error("internal error: the split axes' layout does not fit the pairs");
  const double *x = REAL(values);
  const int *leaf = INTEGER(leaf_);
  const int *start = INTEGER(start_), *first = INTEGER(first_), *second = INTEGER(second_);
  const int count = static_cast<int>(XLENGTH(nodes_));
  const double widening = REAL(tuning)[0], margin = REAL(tuning)[1];
  const bool curvature = REAL(tuning)[2] != 0;
  const double tie_tolerance = REAL(tuning)[3];

  int *merge = tarvok::scratch<int>(count + 1);
  R_xlen_t *offset = tarvok::scratch<R_xlen_t>(count + 1);
  R_xlen_t total = 0;
  int largest = 1;
  for (int k = 0; k < count; ++k) {
    const int m = INTEGER(nodes_)[k];
    if (m < 1 || m > n - 1) Rf_error("internal error: a split axis of no merge");
    merge[k] = m - 1;
    offset[k] = total;
    const int size = first[m - 1] + second[m - 1];
    if (start[m - 1] < 1 || size < 2 || start[m - 1] - 1 + size > n)
      Rf_error("internal error: a merge's block lies outside the layout");
    total += size;
    if (size > largest) largest = size;
  }
  offset[count] = total;

  // The nodes holding each layout position, as lists in one array.
  int *held_from = tarvok::scratch<int>(n + 1);
  std::memset(held_from, 0, sizeof(int) * (n + 1));
  for (int k = 0; k < count; ++k) {
    const int u = start[merge[k]] - 1, size = first[merge[k]] + second[merge[k]];
    for (int p = u; p < u + size; ++p) ++held_from[p + 1];
  }
  for (int p = 0; p < n; ++p) held_from[p + 1] += held_from[p];
  int *held = tarvok::scratch<int>(total > 0 ? total : 1);
  int *fill = tarvok::scratch<int>(n);
  std::memcpy(fill, held_from, sizeof(int) * n);
  for (int k = 0; k < count; ++k) {
    const int u = start[merge[k]] - 1, size = first[merge[k]] + second[merge[k]];
    for (int p = u; p < u + size; ++p) held[fill[p]++] = k;
  }
  for (int i = 0; i < n; ++i)
    if (leaf[i] < 1 || leaf[i] > n) Rf_error("internal error: a leaf outside the layout");

  SEXP d_ = PROTECT(Rf_allocVector(REALSXP, total));
  double *d = REAL(d_);
  const int threads = n >= tarvok::threaded_from(512) ? tarvok::thread_count() : 1;
  tarvok::InterruptPacer pacer;

  // Rows in tiles of `tile` objects; each worker keeps the tile's rows in
  // layout order (NaN marks a pair without a similarity, the diagonal
  // included) and one row of running sums and missing counts.
  constexpr int tile = 16;
  const std::size_t row_length = static_cast<std::size_t>(n);
  double *rows = tarvok::scratch<double>(row_length * tile * threads);
  double *sums = tarvok::scratch<double>(row_length * threads);
  int *absent = tarvok::scratch<int>(row_length * threads);
  const int tiles = (n + tile - 1) / tile;
  const std::size_t tiles_per_band = 1;
  tarvok::run_blocks(
      static_cast<std::size_t>(tiles), tiles_per_band, threads,
      [&](std::size_t tile_from, std::size_t tile_to) {
        const int w = tarvok::worker_index();
        double *mine = rows + row_length * tile * w;
        double *sum = sums + row_length * w;
        int *miss = absent + row_length * w;
        for (std::size_t t = tile_from; t < tile_to; ++t) {
          const int i0 = static_cast<int>(t) * tile;
          const int i1 = i0 + tile < n ? i0 + tile : n;
          bool wanted = false;
          for (int i = i0; i < i1; ++i)
            if (held_from[leaf[i]] > held_from[leaf[i] - 1]) wanted = true;
          if (!wanted) continue;
          for (int j = 0; j < i0; ++j) {
            const double *run = x + static_cast<R_xlen_t>(j) * (2 * n - j - 1) / 2 + (i0 - j - 1);
            const int at = leaf[j] - 1;
            for (int i = i0; i < i1; ++i) mine[row_length * (i - i0) + at] = run[i - i0];
          }
          for (int i = i0; i < i1; ++i) {
            double *row = mine + row_length * (i - i0);
            row[leaf[i] - 1] = NAN;
            const double *run = x + static_cast<R_xlen_t>(i) * (2 * n - i - 1) / 2 - (i + 1);
            for (int j = i + 1; j < n; ++j) {
              const double v = run[j];
              row[leaf[j] - 1] = v;
              if (j < i1) mine[row_length * (j - i0) + leaf[i] - 1] = v;
            }
          }
          for (int i = i0; i < i1; ++i) {
            const int p = leaf[i] - 1;
            if (held_from[p + 1] == held_from[p]) continue;
            const double *row = mine + row_length * (i - i0);
            long double running = 0;
            int missing = 0;
            for (int q = 0; q < n; ++q) {
              const double v = row[q];
              if (std::isnan(v)) {
                ++missing;
              } else {
                running += v;
              }
              sum[q] = static_cast<double>(running);
              miss[q] = missing;
            }
            for (int e = held_from[p]; e < held_from[p + 1]; ++e) {
              const int k = held[e];
              const int m = merge[k];
              const int u = start[m] - 1, a = first[m], b = second[m];
              const int mid = u + a, end = u + a + b;  // A is [u, mid), B [mid, end)
              const double before = u > 0 ? sum[u - 1] : 0.0;
              const double sum_a = sum[mid - 1] - before;
              const double sum_b = sum[end - 1] - sum[mid - 1];
              const int missing_before = u > 0 ? miss[u - 1] : 0;
              const int count_a = a - (miss[mid - 1] - missing_before);
              const int count_b = b - (miss[end - 1] - miss[mid - 1]);
              d[offset[k] + (p - u)] =
                  sum_a / static_cast<double>(count_a) - sum_b / static_cast<double>(count_b);
            }
          }
        }
      },
      [&](std::size_t done) {
        pacer.done(static_cast<double>(done) * tile * static_cast<double>(n) * 3.0);
      });

  // What the tests read from each axis, node by node (largest first, so
  // that the threads end together).
  SEXP counts_ = PROTECT(Rf_allocVector(INTSXP, count));
  SEXP dip_ = PROTECT(Rf_allocVector(REALSXP, count));
  SEXP kappa_ = PROTECT(Rf_allocVector(REALSXP, count));
  SEXP lower_ = PROTECT(Rf_allocVector(REALSXP, count));
  int *finite = INTEGER(counts_);
  double *dip = REAL(dip_), *kappa = REAL(kappa_), *lower = REAL(lower_);
  int *by_size = tarvok::scratch<int>(count + 1);
  for (int k = 0; k < count; ++k) by_size[k] = k;
  std::sort(by_size, by_size + count, [&](int a, int b) {
    const R_xlen_t size_a = offset[a + 1] - offset[a], size_b = offset[b + 1] - offset[b];
    return size_a != size_b ? size_a > size_b : a < b;
  });
  const std::size_t scratch_length = static_cast<std::size_t>(largest) + 1;
  double *values_of = tarvok::scratch<double>(scratch_length * threads);
  double *spare = tarvok::scratch<double>(scratch_length * threads);
  unsigned char *seen_of = tarvok::scratch<unsigned char>(scratch_length * threads);
  int *hull = tarvok::scratch<int>(4 * scratch_length * threads);
  double *spread_of = tarvok::scratch<double>(scratch_length * threads);
  tarvok::run_blocks(
      static_cast<std::size_t>(count), 1, threads,
      [&](std::size_t from, std::size_t to) {
        const int w = tarvok::worker_index();
        double *v = values_of + scratch_length * w;
        double *buffer = spare + scratch_length * w;
        unsigned char *seen = seen_of + scratch_length * w;
        int *work = hull + 4 * scratch_length * w;
        for (std::size_t r = from; r < to; ++r) {
          const int k = by_size[r];
          const int m = merge[k];
          const int size = first[m] + second[m];
          const double *axis = d + offset[k];
          int kept = 0, kept_first = 0;
          for (int q = 0; q < size; ++q) {
            seen[q] = std::isfinite(axis[q]);
            if (seen[q]) {
              v[kept++] = axis[q];
              if (q < first[m]) ++kept_first;
            }
          }
          finite[k] = kept;
          dip[k] = kappa[k] = lower[k] = NA_REAL;
          if (kept < 4) continue;
          bool flat = true;
          for (int q = 1; q < kept && flat; ++q) flat = v[q] == v[0];
          if (flat) continue;
          // Tied values become a histogram of their atoms; the curvature
          // reads the spread values at their layout positions.
          if (tie_tolerance > 0 && spread_ties(v, kept, tie_tolerance, work)) {
            double *spread_axis = spread_of + scratch_length * w;
            for (int q = 0, j = 0; q < size; ++q)
              spread_axis[q] = seen[q] ? v[j++] : axis[q];
            axis = spread_axis;
          }
          if (curvature) {
            const double spread = widening * child_spread(axis, seen, size, first[m], buffer);
            mode_curvature(v, kept, spread, margin, buffer, &kappa[k], &lower[k]);
          }
          // The dip reads the sorted values from 1.
          buffer[0] = 0;
          std::memcpy(buffer + 1, v, sizeof(double) * kept);
          std::sort(buffer + 1, buffer + kept + 1);
          const int stride = kept + 1;
          dip[k] = tarvok::hartigan_dip(buffer, kept, work, work + stride, work + 2 * stride,
                                        work + 3 * stride);
        }
      },
      [&](std::size_t) { pacer.done(1e6); });

  SEXP offsets_ = PROTECT(Rf_allocVector(REALSXP, count));
  for (int k = 0; k < count; ++k) REAL(offsets_)[k] = static_cast<double>(offset[k]);
  SEXP result = PROTECT(Rf_allocVector(VECSXP, 6));
  SEXP names = PROTECT(Rf_allocVector(STRSXP, 6));
  const char *labels[] = {"offset", "d", "count", "dip", "kappa", "lower"};
  for (int i = 0; i < 6; ++i) SET_STRING_ELT(names, i, Rf_mkChar(labels[i]));
  SET_VECTOR_ELT(result, 0, offsets_);
  SET_VECTOR_ELT(result, 1, d_);
  SET_VECTOR_ELT(result, 2, counts_);
  SET_VECTOR_ELT(result, 3, dip_);
  SET_VECTOR_ELT(result, 4, kappa_);
  SET_VECTOR_ELT(result, 5, lower_);
  Rf_setAttrib(result, R_NamesSymbol, names);
  UNPROTECT(8);
  return result;
}
