// Pieces shared by the two agglomeration engines: the ordered list of live
// clusters, the row starts of the pair vector, recording a merge and the
// engines' errors. Everything here is a plain value or lives
// in per-call scratch memory, so an R error or interrupt leaks nothing.
#ifndef TARVOK_CLUSTER_ENGINE_COMMON_H
#define TARVOK_CLUSTER_ENGINE_COMMON_H

#include <cmath>

#include "../frame/interrupts.h"
#include "../frame/pair_index.h"
#include "../frame/scratch.h"

namespace tarvok {
namespace cluster {

// Every search for a maximum starts here; what does not beat it (under the
// engine's own comparison) has no partner.
constexpr double search_start = -1e300;

// Live clusters in ascending order: a doubly linked list over 1 ... n with
// the head sentinel 0 and the tail sentinel n + 1. A merge unlinks the
// absorbed cluster in O(1), and walking the list costs O(live), not O(n).
struct LiveList {
  int *next;
  int *prev;
};

inline LiveList live_all(int n) {
  LiveList live;
  live.next = scratch<int>(static_cast<std::size_t>(n) + 2);
  live.prev = scratch<int>(static_cast<std::size_t>(n) + 2);
  for (int i = 0; i <= n; ++i) {
    live.next[i] = i + 1;
    live.prev[i + 1] = i;
  }
  live.prev[0] = 0;
  live.next[n + 1] = n + 1;
  return live;
}

inline void live_unlink(LiveList &live, int cluster) {
  live.next[live.prev[cluster]] = live.next[cluster];
  live.prev[live.next[cluster]] = live.prev[cluster];
}

// Walks the live list a fixed number of steps ahead of a loop, so that the
// loop can ask for the column entries it will read (one cache line and page
// each) while it works on the current one.
struct Lookahead {
  static constexpr int distance = 16;
  int at;
  Lookahead(const LiveList &live, int from) : at(from) {
    for (int t = 0; t < distance && at != live.next[at]; ++t) at = live.next[at];
  }
  // Prefetches the entry at column `column` of the row `distance` steps ahead
  // (while that row is below `limit`) and moves one step.
  void fetch(const LiveList &live, const double *sim, const int *row,
             int column, int limit) {
    if (at < limit) {
      __builtin_prefetch(sim + (row[at] + column));
      at = live.next[at];
    }
  }
  void fetch2(const LiveList &live, const double *sim, const int *row,
              int column_a, int column_b, int limit) {
    if (at < limit) {
      __builtin_prefetch(sim + (row[at] + column_a));
      __builtin_prefetch(sim + (row[at] + column_b));
      at = live.next[at];
    }
  }
};

// row[i] + j is the 0-based offset of the pair (i, j), i < j, in the pair
// vector: the same 32-bit value as pair_offset(n, i, j), computed once per
// row instead of once per access.
inline int *row_starts(int n) {
  int *row = scratch<int>(static_cast<std::size_t>(n) + 1);
  row[0] = 0;
  for (int i = 1; i <= n; ++i) row[i] = pair_offset(n, i, 0);
  return row;
}

inline void check_object_count(int n) {
  check_served_count(n, "objects", "clustered");
}

// The one thing in which the engines' searches differ: which of equal
// values wins. Candidates come in ascending order; `takes` says whether a
// candidate replaces the running best.
//
// First maximum (nearest-neighbour engine): a candidate replaces the best
// unless the best is >= it, so the first of equal maxima wins, a NaN always
// replaces, and anything replaces a NaN.
struct FirstMaximum {
  static bool takes(double candidate, double best) { return !(best >= candidate); }
};
// Last maximum (exhaustive engine): a candidate replaces the best when it is
// >= it, so the last of equal maxima wins and a NaN never does.
struct LastMaximum {
  static bool takes(double candidate, double best) { return candidate >= best; }
};

// The pair vector as the engines see it, with every live row's stored
// maximum over its live columns j > i.
struct Rows {
  int n;
  double *sim;
  const int *row;       // row[i] + j: offset of the pair (i, j)
  LiveList live;
  int *best_column;     // entry i - 1: column of row i's maximum, 0 for none
  double *best_value;   // entry i - 1: that maximum
  InterruptPacer pacer;
};

// Row i's maximum by the tie rule, over its live columns.
template <class Tie>
void rescan(Rows &r, int i) {
  const double *sim = r.sim;
  const int *next = r.live.next;
  const int base = r.row[i];
  double best = search_start;
  int winner = 0;
  long long visited = 0;
  for (int j = next[i]; j <= r.n; j = next[j]) {
    double candidate = sim[base + j];
    if (Tie::takes(candidate, best)) {
      best = candidate;
      winner = j;
    }
    ++visited;
  }
  r.best_column[i - 1] = winner;
  r.best_value[i - 1] = best;
  r.pacer.done(visited);
}

// Every row's maximum at the start, when all columns are live (contiguous
// entries). With nan_count given, entry i counts the NaN of row i.
template <class Tie>
void initial_scan(Rows &r, int *nan_count) {
  const int n = r.n;
  for (int i = 1; i < n; ++i) {
    const double *entries = r.sim + (r.row[i] + i + 1);
    const int count = n - i;
    double best = search_start;
    int winner = 0;
    int nans = 0;
    for (int t = 0; t < count; ++t) {
      double candidate = entries[t];
      nans += is_nan(candidate);
      if (Tie::takes(candidate, best)) {
        best = candidate;
        winner = i + 1 + t;
      }
    }
    r.best_column[i - 1] = winner;
    r.best_value[i - 1] = best;
    if (nan_count != nullptr) nan_count[i] = nans;
    r.pacer.done(count);
  }
}

// The row chosen by the tie rule over the stored maxima of the rows that
// have one; 0 when none has.
template <class Tie>
int choose(const Rows &r) {
  const int *next = r.live.next;
  double best = search_start;
  int winner = 0;
  for (int i = next[0]; i < r.n; i = next[i]) {
    if (r.best_column[i - 1] == 0) continue;
    double candidate = r.best_value[i - 1];
    if (Tie::takes(candidate, best)) {
      best = candidate;
      winner = i;
    }
  }
  return winner;
}

// Pacing of the updates by the cost of their rule: a costly evaluation
// counts at once, so that even one long update reaches an interrupt check
// in time; cheap ones are counted with the pairs the update visits.
template <class Rule>
constexpr bool paced_per_evaluation = Rule::cost >= 100;

template <class Rule>
inline void count_evaluation(InterruptPacer &pacer) {
  if constexpr (paced_per_evaluation<Rule>) pacer.done(Rule::cost);
}

template <class Rule>
inline void count_visits(InterruptPacer &pacer, long long visited) {
  pacer.done(static_cast<double>(visited) *
             (paced_per_evaluation<Rule> ? 1 : Rule::cost));
}

// The rows and their maxima at the start of a run.
inline Rows rows_at_start(int n, double *sim, int *best_column,
                          double *best_value) {
  Rows r;
  r.n = n;
  r.sim = sim;
  r.row = row_starts(n);
  r.live = live_all(n);
  r.best_column = best_column;
  r.best_value = best_value;
  return r;
}

// Writes merge s (1-based) into the history and retires hi: it is never
// named again, and walks of the live clusters pass it by.
inline void record_merge(int s, int lo, int hi, double similarity, int *merge_lo,
                         int *merge_hi, double *height, int *active,
                         LiveList &live) {
  merge_lo[s - 1] = lo;
  merge_hi[s - 1] = hi;
  height[s - 1] = similarity;
  active[hi - 1] = 0;
  live_unlink(live, hi);
}

[[noreturn]] inline void no_pair_left() {
  Rf_error(
      "no pair of clusters left to merge: every remaining similarity is NaN "
      "or at most -1e300");
}

}  // namespace cluster
}  // namespace tarvok

#endif
