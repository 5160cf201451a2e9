// Pieces shared by the two agglomeration engines: the ordered list of live
// clusters, the row starts of the pair vector, recording a merge and the
// engines' errors. Everything here is a plain value or lives
// in per-call scratch memory, so an R error or interrupt leaks nothing.
#ifndef TARVOK_CLUSTER_ENGINE_COMMON_H
#define TARVOK_CLUSTER_ENGINE_COMMON_H

#include <cmath>
#include <cstring>

#include "../frame/huge_pages.h"
#include "../frame/interrupts.h"
#include "../frame/pair_index.h"
#include "../frame/scratch.h"
#include "../frame/threads.h"

namespace tarvok {
namespace cluster {

// Every search for a maximum starts here; what does not beat it (under the
// engine's own comparison) has no partner.
constexpr double search_start = -1e300;

// Live clusters in ascending order, kept twice: a doubly linked list over
// 1 ... n with the head sentinel 0 and the tail sentinel n + 1 (a merge
// unlinks the absorbed cluster in O(1); the criteria's member lists walk
// it), and a dense sorted array `id` of the `count` live clusters, which the
// engines' loops walk. Walking the array costs independent loads where the
// list costs one dependent load per step, and a loop can look ahead in it
// at no cost; dropping a cluster moves the part of the array after it, a
// sequential copy of at most n ints.
struct LiveList {
  int *next;
  int *prev;
  int *id;
  int count;
};

inline LiveList live_all(int n) {
  LiveList live;
  live.next = scratch<int>(static_cast<std::size_t>(n) + 2);
  live.prev = scratch<int>(static_cast<std::size_t>(n) + 2);
  live.id = scratch<int>(static_cast<std::size_t>(n) + 1);
  for (int i = 0; i <= n; ++i) {
    live.next[i] = i + 1;
    live.prev[i + 1] = i;
  }
  live.prev[0] = 0;
  live.next[n + 1] = n + 1;
  for (int t = 0; t < n; ++t) live.id[t] = t + 1;
  live.id[n] = n + 1;  // sentinel: above every cluster
  live.count = n;
  return live;
}

// Position in id of the first live cluster >= cluster (count if none).
inline int live_position(const LiveList &live, int cluster) {
  int lo = 0;
  int hi = live.count;
  while (lo < hi) {
    const int mid = (lo + hi) / 2;
    if (live.id[mid] < cluster)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

inline void live_unlink(LiveList &live, int cluster) {
  live.next[live.prev[cluster]] = live.next[cluster];
  live.prev[live.next[cluster]] = live.prev[cluster];
  const int at = live_position(live, cluster);
  // Moves the tail down by one, the sentinel included.
  std::memmove(live.id + at, live.id + at + 1,
               sizeof(int) * static_cast<std::size_t>(live.count - at));
  --live.count;
}

// How far ahead of its current position a loop over live clusters asks
// for the column entries it will read (one cache line and page each).
constexpr int lookahead = 16;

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
  static constexpr bool takes_nan = true;
  static bool takes(double candidate, double best) { return !(best >= candidate); }
};
// Last maximum (exhaustive engine): a candidate replaces the best when it is
// >= it, so the last of equal maxima wins and a NaN never does.
struct LastMaximum {
  static constexpr bool takes_nan = false;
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
  const int *id = r.live.id;
  const int count = r.live.count;
  const int base = r.row[i];
  double best = search_start;
  int winner = 0;
  const int from = live_position(r.live, i + 1);
  for (int t = from; t < count; ++t) {
    const int j = id[t];
    double candidate = sim[base + j];
    if (Tie::takes(candidate, best)) {
      best = candidate;
      winner = j;
    }
  }
  const long long visited = count - from;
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

// The initial scan on threads (the extension's builds): the rows are
// independent, each scanned as initial_scan scans it. They go in bands of
// about 1e7 entries, each band split over the threads, with an interrupt
// check between bands on this (the main) thread.
// With `from`, the pair vector is first filled from it in the same pass
// (each entry copied and scanned while it is in a register, instead of a
// copy and then a second read of the whole vector).
template <class Tie>
void initial_scan_on_threads(Rows &r, int *nan_count, int threads,
                             const double *from = nullptr) {
  const int n = r.n;
  // Bands of rows between interrupt checks; a band that is also copied
  // writes fresh memory, whose first touch can cost ten times a read (and
  // more where the system compacts memory for huge pages): a tenth as long.
  const double band = from == nullptr ? 1e7 : 1e6;
  int first = 1;
  while (first < n) {
    int last = first;
    double entries = 0;
    while (last < n && entries < band) entries += n - last++;
    const int rows = last - first;
    const int chunks = rows < 8 * threads ? rows : 8 * threads;
    run_chunks(threads, chunks, [&](int c) {
      long long begin, end;
      chunk_range(rows, chunks, c, &begin, &end);
      for (int i = first + static_cast<int>(begin); i < first + end; ++i) {
        double *entries_of_row = r.sim + (r.row[i] + i + 1);
        const double *source = from == nullptr ? entries_of_row : from + (r.row[i] + i + 1);
        const int count = n - i;
        double best = search_start;
        int winner = 0;
        int nans = 0;
        for (int t = 0; t < count; ++t) {
          double candidate = source[t];
          if (from != nullptr) entries_of_row[t] = candidate;
          nans += is_nan(candidate);
          if (Tie::takes(candidate, best)) {
            best = candidate;
            winner = i + 1 + t;
          }
        }
        r.best_column[i - 1] = winner;
        r.best_value[i - 1] = best;
        if (nan_count != nullptr) nan_count[i] = nans;
      }
    });
    // A value copied into fresh memory costs about ten visits of one.
    r.pacer.done(from == nullptr ? entries : 11 * entries);
    first = last;
  }
}

// The row chosen by the tie rule over the stored maxima of the rows that
// have one; 0 when none has.
template <class Tie>
int choose(const Rows &r) {
  const int *id = r.live.id;
  double best = search_start;
  int winner = 0;
  for (int t = 0, i = id[0]; i < r.n; i = id[++t]) {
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

// From this many objects on, the engines first move the pair vector onto
// huge pages (frame/huge_pages.h). Every merge reads the survivor's and the
// absorbed cluster's columns, one entry per row and so one small page per
// entry; once the page tables of the vector outgrow the caches, each of
// those reads costs a page-table walk from memory as well. Measured with
// the move (0.4 s per GB) counted: average at n = 24000 15.5 s on small
// pages, 9.0 s on huge ones; at n = 16000 4.4 s against 3.6 s while other
// jobs shared the caches, and 0.1-0.2 s gained for the 0.4 s of the move on
// an idle machine. Below that the walks stay cached.
// Builds may set another bound (the tests move the vector on small cases).
#ifndef TARVOK_HUGE_PAGE_OBJECTS
#define TARVOK_HUGE_PAGE_OBJECTS 16000
#endif
constexpr int huge_page_objects = TARVOK_HUGE_PAGE_OBJECTS;

// The rows and their maxima at the start of a run.
inline Rows rows_at_start(int n, double *sim, int *best_column,
                          double *best_value) {
  if (n >= huge_page_objects)
    move_to_huge_pages(sim, sizeof(double) * (static_cast<std::size_t>(n) *
                                              static_cast<std::size_t>(n - 1) / 2));
  Rows r;
  r.n = n;
  r.sim = sim;
  r.row = row_starts(n);
  r.live = live_all(n);
  r.best_column = best_column;
  r.best_value = best_value;
  return r;
}

// The same for a pair vector its caller asked to live on huge pages before
// its first write (the extension's engines): nothing is moved.
inline Rows rows_in_place_at_start(int n, double *sim, int *best_column,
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
