// Agglomeration with stored nearest neighbours, criteria 1 to 4.
//
// Every live cluster i < n keeps its nearest neighbour among the live j > i,
// chosen by the engine's rule: candidates in ascending order, and a
// candidate replaces the running best unless the best is >= it (so the first
// of equal maxima wins, a NaN always replaces, and anything replaces a NaN).
// The result is exactly that of rescanning every live row after every merge,
// but only the rows a merge can have changed are rescanned:
//
//   - the survivor's row, rebuilt while its new similarities are written;
//   - a row whose neighbour was absorbed (it may tie at another column);
//   - a row whose neighbour is the survivor and whose value went down;
//   - a row that holds a NaN among its live entries, before or after the
//     merge: there the winner depends on the position of the NaN, so the
//     row is always rescanned (the plain refresh, row by row).
//
// Every other row sees one new value, at the survivor's column, and is
// updated by one comparison that honours the first-maximum rule. Rows
// between the survivor and the absorbed cluster only lose a column.
//
// A row whose scan chose nothing (no live partner above it, or only values
// at or below -1e300) has no neighbour: nn_index holds 0 and the row takes
// no part in the choice, NaN before it or not.
#include "../criteria/rules.h"
#include "../frame/tarvok.h"
#include "engine_common.h"

namespace {

using tarvok::cluster::FirstMaximum;
using tarvok::cluster::is_nan;
using tarvok::cluster::search_start;
namespace criteria = tarvok::criteria;

struct NnEngine {
  tarvok::cluster::Rows rows;  // best_column, best_value: the caller's
                               // nn_index and nn_sim
  int *nan_count;              // entry i: NaN among the live entries of row i
};

inline void rescan(NnEngine &e, int k) {
  tarvok::cluster::rescan<FirstMaximum>(e.rows, k);
}

// Row k < lo: column lo went from a to v, column hi (value b) left.
inline void keep_row_below(NnEngine &e, int k, int lo, int hi, double a,
                           double b, double v) {
  const int before = e.nan_count[k];
  const int after = before - is_nan(a) - is_nan(b) + is_nan(v);
  e.nan_count[k] = after;
  if (before != 0 || after != 0) {
    rescan(e, k);
    return;
  }
  const int j = e.rows.best_column[k - 1];
  const double x = e.rows.best_value[k - 1];
  if (j == hi) {
    rescan(e, k);
  } else if (j == lo) {
    // Still the first maximum unless its value went down.
    if (v >= x)
      e.rows.best_value[k - 1] = v;
    else
      rescan(e, k);
  } else if (j == 0) {
    // Every other entry is at or below the start value.
    if (v > search_start) {
      e.rows.best_column[k - 1] = lo;
      e.rows.best_value[k - 1] = v;
    }
  } else if (v > x || (v == x && lo < j)) {
    e.rows.best_column[k - 1] = lo;
    e.rows.best_value[k - 1] = v;
  }
}

// Row k, lo < k < hi: column hi (value b) left, nothing else changed.
inline void keep_row_between(NnEngine &e, int k, int hi, double b) {
  const int before = e.nan_count[k];
  e.nan_count[k] = before - is_nan(b);
  if (before != 0 || e.rows.best_column[k - 1] == hi) rescan(e, k);
}

// Codes without a rule write nothing.
struct NoRule {
  static constexpr double cost = 1;
};
template <class Rule>
constexpr bool writes = true;
template <>
constexpr bool writes<NoRule> = false;

// Writes the union's similarity to every other live cluster and keeps every
// row's neighbour current; hi is already unlinked.
template <class Rule>
void update(NnEngine &e, int lo, int hi, const Rule &rule) {
  tarvok::cluster::Rows &r = e.rows;
  double *sim = r.sim;
  const int *row = r.row;
  const int *next = r.live.next;
  const int n = r.n;
  long long visited = 0;

  int k = next[0];
  tarvok::cluster::Lookahead ahead(r.live, k);
  for (; k < lo; k = next[k]) {
    ahead.fetch2(r.live, sim, row, lo, hi, lo);
    const int at_lo = row[k] + lo;
    const double a = sim[at_lo];
    const double b = sim[row[k] + hi];
    double v = a;
    if constexpr (writes<Rule>) {
      v = rule(a, b);
      sim[at_lo] = v;
    }
    keep_row_below(e, k, lo, hi, a, b, v);
    ++visited;
  }

  // The survivor's row, rebuilt as its entries are written, in ascending k.
  double best = search_start;
  int winner = 0;
  int nans = 0;
  ahead = tarvok::cluster::Lookahead(r.live, next[lo]);
  for (k = next[lo]; k < hi; k = next[k]) {
    ahead.fetch(r.live, sim, row, hi, hi);
    const int at_lo = row[lo] + k;
    const double b = sim[row[k] + hi];
    double v = sim[at_lo];
    if constexpr (writes<Rule>) {
      v = rule(v, b);
      sim[at_lo] = v;
    }
    nans += is_nan(v);
    if (FirstMaximum::takes(v, best)) {
      best = v;
      winner = k;
    }
    keep_row_between(e, k, hi, b);
    ++visited;
  }
  const int row_hi = row[hi];
  for (; k <= n; k = next[k]) {
    const int at_lo = row[lo] + k;
    double v = sim[at_lo];
    if constexpr (writes<Rule>) {
      v = rule(v, sim[row_hi + k]);
      sim[at_lo] = v;
    }
    nans += is_nan(v);
    if (FirstMaximum::takes(v, best)) {
      best = v;
      winner = k;
    }
    ++visited;
  }
  r.best_column[lo - 1] = winner;
  r.best_value[lo - 1] = best;
  e.nan_count[lo] = nans;
  tarvok::cluster::count_visits<Rule>(r.pacer, visited);
}

void update_by_code(NnEngine &e, int code, int lo, int hi, const double *size,
                    double epsilon) {
  const double size_lo = size[lo - 1];
  const double size_hi = size[hi - 1];
  switch (code) {
    case criteria::larger_penalised:
      update(e, lo, hi, criteria::LargerPenalised(epsilon, size_lo, size_hi));
      break;
    case criteria::tippett:
      update(e, lo, hi, criteria::Tippett(size_lo, size_hi, epsilon));
      break;
    case criteria::weighted_average:
      update(e, lo, hi, criteria::WeightedAverage(size_lo, size_hi));
      break;
    case criteria::smaller:
      update(e, lo, hi, criteria::Smaller{});
      break;
    default:
      update(e, lo, hi, NoRule{});
      break;
  }
}

}  // namespace

void tarvoknn_(int *n_objects, int * /* len */, int *method, int *merge_lo,
               int *merge_hi, double *height, double *size, int *nn_index,
               double *nn_sim, int *active, double *sim, double *epsilon) {
  const int n = *n_objects;
  if (n < 2) return;
  tarvok::cluster::check_object_count(n);
  const int code = *method;

  for (int i = 0; i < n; ++i) active[i] = 1;

  NnEngine e;
  e.rows = tarvok::cluster::rows_at_start(n, sim, nn_index, nn_sim);
  e.nan_count = tarvok::scratch<int>(static_cast<std::size_t>(n) + 1);
  tarvok::cluster::initial_scan<FirstMaximum>(e.rows, e.nan_count);

  for (int s = 1; s < n; ++s) {
    const int lo = tarvok::cluster::choose<FirstMaximum>(e.rows);
    if (lo == 0) tarvok::cluster::no_pair_left();
    const int hi = nn_index[lo - 1];

    tarvok::cluster::record_merge(s, lo, hi, nn_sim[lo - 1], merge_lo, merge_hi,
                                  height, active, e.rows.live);

    update_by_code(e, code, lo, hi, size, *epsilon);
    size[lo - 1] = size[lo - 1] + size[hi - 1];
    e.rows.pacer.done(n - s);
  }

  if (code == criteria::larger_penalised) {
    const double c = 1 + height[0];
    for (int s = 0; s < n - 1; ++s) height[s] = c - height[s];
  } else {
    for (int s = 0; s < n - 1; ++s) height[s] = 1 - height[s];
  }
}
