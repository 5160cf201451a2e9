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
#include <cmath>

#include "../frame/tarvok.h"
#include "engine_common.h"

namespace {

using tarvok::cluster::LiveList;
using tarvok::cluster::search_start;
using tarvok::InterruptPacer;

struct NnEngine {
  int n;
  double *sim;
  const int *row;     // row[i] + j: offset of the pair (i, j)
  LiveList live;
  int *nn_index;      // entry i - 1: neighbour of row i, 0 for none
  double *nn_sim;     // entry i - 1: its similarity
  int *nan_count;     // entry i: NaN among the live entries of row i
  InterruptPacer pacer;
};

inline bool is_nan(double x) { return std::isnan(x); }

// The plain rule over the live j > i.
void rescan(NnEngine &e, int i) {
  const double *sim = e.sim;
  const int *next = e.live.next;
  const int base = e.row[i];
  double best = search_start;
  int winner = 0;
  long long visited = 0;
  for (int j = next[i]; j <= e.n; j = next[j]) {
    double candidate = sim[base + j];
    if (!(best >= candidate)) {
      best = candidate;
      winner = j;
    }
    ++visited;
  }
  e.nn_index[i - 1] = winner;
  e.nn_sim[i - 1] = best;
  e.pacer.done(visited);
}

void initial_neighbours(NnEngine &e) {
  const int n = e.n;
  for (int i = 1; i < n; ++i) {
    const double *entries = e.sim + (e.row[i] + i + 1);
    const int count = n - i;
    double best = search_start;
    int winner = 0;
    int nans = 0;
    for (int t = 0; t < count; ++t) {
      double candidate = entries[t];
      nans += is_nan(candidate);
      if (!(best >= candidate)) {
        best = candidate;
        winner = i + 1 + t;
      }
    }
    e.nn_index[i - 1] = winner;
    e.nn_sim[i - 1] = best;
    e.nan_count[i] = nans;
    e.pacer.done(count);
  }
}

// The choice rule over the stored values of the rows that have a neighbour.
int choose(const NnEngine &e) {
  const int *next = e.live.next;
  double best = search_start;
  int winner = 0;
  for (int i = next[0]; i < e.n; i = next[i]) {
    if (e.nn_index[i - 1] == 0) continue;
    double candidate = e.nn_sim[i - 1];
    if (!(best >= candidate)) {
      best = candidate;
      winner = i;
    }
  }
  return winner;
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
  const int j = e.nn_index[k - 1];
  const double x = e.nn_sim[k - 1];
  if (j == hi) {
    rescan(e, k);
  } else if (j == lo) {
    // Still the first maximum unless its value went down.
    if (v >= x)
      e.nn_sim[k - 1] = v;
    else
      rescan(e, k);
  } else if (j == 0) {
    // Every other entry is at or below the start value.
    if (v > search_start) {
      e.nn_index[k - 1] = lo;
      e.nn_sim[k - 1] = v;
    }
  } else if (v > x || (v == x && lo < j)) {
    e.nn_index[k - 1] = lo;
    e.nn_sim[k - 1] = v;
  }
}

// Row k, lo < k < hi: column hi (value b) left, nothing else changed.
inline void keep_row_between(NnEngine &e, int k, int hi, double b) {
  const int before = e.nan_count[k];
  e.nan_count[k] = before - is_nan(b);
  if (before != 0 || e.nn_index[k - 1] == hi) rescan(e, k);
}

// The update rules. Each gives the new sim(lo, k) from pointers to
// sim(lo, k) and sim(hi, k); `writes` is false for codes without a rule.

// Criterion 1. The three logarithms depend on the merge only, so they are
// formed once; each is the same value the per-pair expression would give.
struct LargerPenalised {
  static constexpr bool writes = true;
  double log_lo, log_hi, log_union;
  LargerPenalised(double epsilon, double size_lo, double size_hi)
      : log_lo(epsilon * std::log(size_lo)),
        log_hi(epsilon * std::log(size_hi)),
        log_union(epsilon * std::log(size_lo + size_hi)) {}
  double operator()(const double *a, const double *b) const {
    double term_lo = log_lo + *a;
    double term_hi = log_hi + *b;
    double larger = is_nan(term_lo) ? term_hi
                    : term_hi > term_lo ? term_hi
                                        : term_lo;
    return larger - log_union;
  }
};

// Criterion 2, through tippett_ with the engine's own entries.
struct Tippett {
  static constexpr bool writes = true;
  double *size_lo, *size_hi, *epsilon;
  double operator()(double *a, double *b) const {
    double result;
    tippett_(size_lo, size_hi, a, b, epsilon, &result);
    return result;
  }
};

// Criterion 3.
struct WeightedAverage {
  static constexpr bool writes = true;
  double size_lo, size_hi, total;
  WeightedAverage(double lo, double hi)
      : size_lo(lo), size_hi(hi), total(lo + hi) {}
  double operator()(const double *a, const double *b) const {
    return (*a * size_lo + *b * size_hi) / total;
  }
};

// Criterion 4: the smaller value, a NaN side ignored.
struct Smaller {
  static constexpr bool writes = true;
  double operator()(const double *a, const double *b) const {
    return *a > *b ? *b : is_nan(*a) ? *b : *a;
  }
};

struct NoRule {
  static constexpr bool writes = false;
  double operator()(const double *a, const double *) const { return *a; }
};

// Writes the union's similarity to every other live cluster and keeps every
// row's neighbour current; hi is already unlinked.
template <class Rule>
void update(NnEngine &e, int lo, int hi, Rule rule) {
  double *sim = e.sim;
  const int *row = e.row;
  const int *next = e.live.next;
  const int n = e.n;
  long long visited = 0;

  int k = next[0];
  tarvok::cluster::Lookahead ahead(e.live, k);
  for (; k < lo; k = next[k]) {
    ahead.fetch2(e.live, sim, row, lo, hi, lo);
    const int at_lo = row[k] + lo;
    const int at_hi = row[k] + hi;
    const double a = sim[at_lo];
    const double b = sim[at_hi];
    double v = a;
    if (Rule::writes) {
      v = rule(sim + at_lo, sim + at_hi);
      sim[at_lo] = v;
    }
    keep_row_below(e, k, lo, hi, a, b, v);
    ++visited;
  }

  // The survivor's row, rebuilt as its entries are written, in ascending k.
  double best = search_start;
  int winner = 0;
  int nans = 0;
  ahead = tarvok::cluster::Lookahead(e.live, next[lo]);
  for (k = next[lo]; k < hi; k = next[k]) {
    ahead.fetch(e.live, sim, row, hi, hi);
    const int at_lo = row[lo] + k;
    const int at_hi = row[k] + hi;
    const double b = sim[at_hi];
    double v = sim[at_lo];
    if (Rule::writes) {
      v = rule(sim + at_lo, sim + at_hi);
      sim[at_lo] = v;
    }
    nans += is_nan(v);
    if (!(best >= v)) {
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
    if (Rule::writes) {
      v = rule(sim + at_lo, sim + (row_hi + k));
      sim[at_lo] = v;
    }
    nans += is_nan(v);
    if (!(best >= v)) {
      best = v;
      winner = k;
    }
    ++visited;
  }
  e.nn_index[lo - 1] = winner;
  e.nn_sim[lo - 1] = best;
  e.nan_count[lo] = nans;
  e.pacer.done(visited);
}

void update_by_code(NnEngine &e, int method, int lo, int hi, double *size,
                    double *epsilon) {
  double *size_lo = size + (lo - 1);
  double *size_hi = size + (hi - 1);
  switch (method) {
    case 1:
      update(e, lo, hi, LargerPenalised(*epsilon, *size_lo, *size_hi));
      break;
    case 2:
      update(e, lo, hi, Tippett{size_lo, size_hi, epsilon});
      break;
    case 3:
      update(e, lo, hi, WeightedAverage(*size_lo, *size_hi));
      break;
    case 4:
      update(e, lo, hi, Smaller{});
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
  e.n = n;
  e.sim = sim;
  e.row = tarvok::cluster::row_starts(n);
  e.live = tarvok::cluster::live_all(n);
  e.nn_index = nn_index;
  e.nn_sim = nn_sim;
  e.nan_count = tarvok::scratch<int>(static_cast<std::size_t>(n) + 1);
  initial_neighbours(e);

  for (int s = 1; s < n; ++s) {
    const int lo = choose(e);
    if (lo == 0) tarvok::cluster::no_pair_left();
    const int hi = nn_index[lo - 1];

    tarvok::cluster::record_merge(s, lo, hi, nn_sim[lo - 1], merge_lo, merge_hi,
                                  height, active, e.live);

    update_by_code(e, code, lo, hi, size, epsilon);
    size[lo - 1] = size[lo - 1] + size[hi - 1];
    e.pacer.done(n - s);
  }

  if (code == 1) {
    const double c = 1 + height[0];
    for (int s = 0; s < n - 1; ++s) height[s] = c - height[s];
  } else {
    for (int s = 0; s < n - 1; ++s) height[s] = 1 - height[s];
  }
}
