// Agglomeration by exhaustive search, criteria 5 to 8.
//
// The engine joins the last live pair of largest similarity in pair-vector
// order: pairs in ascending order, a candidate replaces the running best
// when it is >= it, so a NaN or a value below -1e300 is never chosen. That
// pair is found without scanning every live pair: each row i keeps its own
// last maximum over the live j > i (the largest j among equal maxima, 0 when
// no entry qualifies), and the last of the rows whose maximum equals the
// overall maximum, with that row's column, is the pair the full scan picks.
//
// After a merge the survivor's row is rebuilt while it is written; every
// other row compares its one new entry with its maximum under the
// last-maximum rule. A row that loses its maximum (it sat at the absorbed
// column, or at the survivor's column and went down) is not rescanned at
// once: its stored value becomes an upper bound of its maximum (the row is
// stale), and it is rescanned only when the choice falls on it. The choice
// over the stored values then picks the same row as the choice over the
// true maxima: if the winner w is exact, every row after w is bounded below
// w's value and every row before w at most at it. A stale row that receives
// a value above its bound has that value as its exact, strictly largest
// entry. A NaN never is, nor displaces, a maximum or a bound.
//
// Criterion 6 keeps every live cluster's member list as the merges go
// (member_list.h) instead of rebuilding it from the history for every pair.
#include "../criteria/member_list.h"
#include "../criteria/rules.h"
#include "../frame/tarvok.h"
#include "engine_common.h"

namespace {

using tarvok::cluster::LastMaximum;
using tarvok::cluster::Rows;
using tarvok::cluster::search_start;
using tarvok::criteria::MemberLists;
namespace criteria = tarvok::criteria;

struct ExhaustiveEngine {
  Rows rows;
  unsigned char *stale;  // entry i - 1: row i's stored value is only a bound
};

inline void rescan(ExhaustiveEngine &e, int k) {
  tarvok::cluster::rescan<LastMaximum>(e.rows, k);
  e.stale[k - 1] = 0;
}

// Row k keeps x, the maximum it had, as the bound of its entries.
inline void make_stale(ExhaustiveEngine &e, int k, double x) {
  e.stale[k - 1] = 1;
  e.rows.best_value[k - 1] = x;
}

// The choice, made again after rescanning a stale winner until the winner
// is exact.
int choose(ExhaustiveEngine &e) {
  for (;;) {
    const int w = tarvok::cluster::choose<LastMaximum>(e.rows);
    if (w == 0 || !e.stale[w - 1]) return w;
    rescan(e, w);
  }
}

inline void set_exact(Rows &r, int k, int column, double v) {
  r.best_column[k - 1] = column;
  r.best_value[k - 1] = v;
}

// Row k < lo: column lo went to v, column hi left.
inline void keep_row_below(ExhaustiveEngine &e, int k, int lo, int hi,
                           double v) {
  Rows &r = e.rows;
  const double x = r.best_value[k - 1];
  if (e.stale[k - 1]) {
    if (v > x) {
      set_exact(r, k, lo, v);
      e.stale[k - 1] = 0;
    }
    return;
  }
  const int j = r.best_column[k - 1];
  if (j == hi) {
    if (v > x)
      set_exact(r, k, lo, v);
    else
      make_stale(e, k, x);
  } else if (j == lo) {
    // Still the last maximum unless its value went down (or became NaN).
    if (v >= x)
      r.best_value[k - 1] = v;
    else
      make_stale(e, k, x);
  } else if (j == 0) {
    if (v >= search_start) set_exact(r, k, lo, v);
  } else if (v > x || (v == x && lo > j)) {
    set_exact(r, k, lo, v);
  }
}

// The update rules, called with k and the two old similarities.
struct Fisher {
  static constexpr double cost = criteria::fisher_cost;
  const double *size;
  double size_lo, size_hi;
  double operator()(int k, double a, double b) const {
    return criteria::fisher_value(size[k - 1], size_lo, size_hi, a, b);
  }
};

// Criteria 7 and 8: weights and exponents formed once per merge.
template <class Rule>
struct PerMerge {
  static constexpr double cost = Rule::cost;
  Rule rule;
  double operator()(int, double a, double b) const { return rule(a, b); }
};

// Criterion 6: the values, computed for all k before the update
// (member_list.h), since they read only the object similarities.
struct SumOfUniforms {
  static constexpr double cost = 1;  // paced where the values are summed
  const double *value;
  double operator()(int k, double, double) const { return value[k - 1]; }
};

// Writes the union's similarity to every other live cluster (hi is already
// unlinked) and keeps every row's last maximum current.
template <class Rule>
void update(ExhaustiveEngine &e, int lo, int hi, const Rule &rule) {
  Rows &r = e.rows;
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
    const double v = rule(k, sim[at_lo], sim[row[k] + hi]);
    tarvok::cluster::count_evaluation<Rule>(r.pacer);
    sim[at_lo] = v;
    keep_row_below(e, k, lo, hi, v);
    ++visited;
  }

  double best = search_start;
  int winner = 0;
  ahead = tarvok::cluster::Lookahead(r.live, next[lo]);
  for (k = next[lo]; k < hi; k = next[k]) {
    ahead.fetch(r.live, sim, row, hi, hi);
    const int at_lo = row[lo] + k;
    const double v = rule(k, sim[at_lo], sim[row[k] + hi]);
    tarvok::cluster::count_evaluation<Rule>(r.pacer);
    sim[at_lo] = v;
    if (LastMaximum::takes(v, best)) {
      best = v;
      winner = k;
    }
    if (!e.stale[k - 1] && r.best_column[k - 1] == hi)
      make_stale(e, k, r.best_value[k - 1]);
    ++visited;
  }
  const int row_hi = row[hi];
  for (; k <= n; k = next[k]) {
    const int at_lo = row[lo] + k;
    const double v = rule(k, sim[at_lo], sim[row_hi + k]);
    tarvok::cluster::count_evaluation<Rule>(r.pacer);
    sim[at_lo] = v;
    if (LastMaximum::takes(v, best)) {
      best = v;
      winner = k;
    }
    ++visited;
  }
  set_exact(r, lo, winner, best);
  e.stale[lo - 1] = 0;
  tarvok::cluster::count_visits<Rule>(r.pacer, visited);
}

// Codes without a rule write nothing; only the maxima follow the loss of hi.
void forget_absorbed(ExhaustiveEngine &e, int lo, int hi) {
  const int *next = e.rows.live.next;
  for (int k = next[0]; k < hi; k = next[k])
    if (k == lo || (!e.stale[k - 1] && e.rows.best_column[k - 1] == hi))
      rescan(e, k);
}

}  // namespace

void tarvokn3_(int *n_objects, int * /* len */, int *method, int *merge_lo,
               int *merge_hi, double *height, double *size, int *active,
               double *sim, double *sim0) {
  const int n = *n_objects;
  if (n < 2) return;
  tarvok::cluster::check_object_count(n);
  const int code = *method;

  for (int i = 0; i < n; ++i) active[i] = 1;

  ExhaustiveEngine e;
  e.rows = tarvok::cluster::rows_at_start(
      n, sim, tarvok::scratch<int>(static_cast<std::size_t>(n)),
      tarvok::scratch<double>(static_cast<std::size_t>(n)));
  e.stale = tarvok::scratch<unsigned char>(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) e.stale[i] = 0;
  Rows &r = e.rows;
  tarvok::cluster::initial_scan<LastMaximum>(r, nullptr);

  MemberLists lists;
  double *union_value = nullptr;
  if (code == criteria::sum_of_uniforms) {
    lists = criteria::singletons(n, sim0, r.row, r.pacer);
    union_value = tarvok::scratch<double>(static_cast<std::size_t>(n));
  }

  for (int s = 1; s < n; ++s) {
    const int lo = choose(e);
    if (lo == 0) tarvok::cluster::no_pair_left();
    const int hi = r.best_column[lo - 1];

    // Recorded before the updates, as criterion 6 counts this merge.
    tarvok::cluster::record_merge(s, lo, hi, r.best_value[lo - 1], merge_lo,
                                  merge_hi, height, active, r.live);

    const double size_lo = size[lo - 1];
    const double size_hi = size[hi - 1];
    switch (code) {
      case criteria::fisher:
        update(e, lo, hi, Fisher{size, size_lo, size_hi});
        break;
      case criteria::sum_of_uniforms: {
        criteria::gather_sides(lists, lo, hi);
        if (lists.dense != nullptr)
          criteria::union_sums(
              lists, criteria::DensePairs{lists.dense, static_cast<std::size_t>(n)},
              r.live.next, lo, union_value, r.pacer);
        else
          criteria::union_sums(lists, criteria::PackedPairs{sim0, r.row},
                               r.live.next, lo, union_value, r.pacer);
        update(e, lo, hi, SumOfUniforms{union_value});
        criteria::join_lists(lists, lo, hi, s, r.live.next);
        break;
      }
      case criteria::normal_scores:
        update(e, lo, hi, PerMerge<criteria::NormalScores>{{size_lo, size_hi}});
        break;
      case criteria::complete_power:
        update(e, lo, hi, PerMerge<criteria::CompletePower>{{size_lo, size_hi}});
        break;
      default:
        forget_absorbed(e, lo, hi);
        break;
    }
    size[lo - 1] = size_lo + size_hi;
    r.pacer.done(n - s);
  }

  for (int s = 0; s < n - 1; ++s) height[s] = 1 - height[s];
}
