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
// After a merge only the survivor's row (rebuilt while it is written), rows
// whose maximum sat at the absorbed column, and rows whose maximum sat at the
// survivor's column and went down are rescanned; every other row compares
// its one new entry with its maximum under the last-maximum rule. A NaN
// never is, nor displaces, a maximum, so it needs no special care.
//
// Criterion 6 keeps every live cluster's member list itself. The backwards
// scan of the merge history lists a cluster's representative first and then
// each other member when the scan reaches the merge that absorbed it, that
// is, by absorption, latest first. So the list of lo + hi is lo, then hi
// (absorbed just now), then the other members of both, merged by absorption
// time, latest first: not simply lo's list followed by hi's.
#include "../frame/tarvok.h"
#include "engine_common.h"

namespace {

using tarvok::cluster::LiveList;
using tarvok::cluster::search_start;
using tarvok::InterruptPacer;

struct ExhaustiveEngine {
  int n;
  double *sim;
  const int *row;    // row[i] + j: offset of the pair (i, j)
  LiveList live;
  int *best_j;       // entry i: column of row i's last maximum, 0 for none
  double *best_sim;  // entry i: that maximum
  InterruptPacer pacer;
};

// Member lists for criterion 6: cluster r is r, next_member[r], ...;
// absorbed_at[x] is the merge that absorbed x, members_of[r] the length.
struct MemberLists {
  int *next_member;
  int *absorbed_at;
  int *members_of;
  int *sides;  // lo's list followed by hi's list, for the current merge
};

void rescan(ExhaustiveEngine &e, int i) {
  const double *sim = e.sim;
  const int *next = e.live.next;
  const int base = e.row[i];
  double best = search_start;
  int winner = 0;
  long long visited = 0;
  for (int j = next[i]; j <= e.n; j = next[j]) {
    double candidate = sim[base + j];
    if (candidate >= best) {
      best = candidate;
      winner = j;
    }
    ++visited;
  }
  e.best_j[i] = winner;
  e.best_sim[i] = best;
  e.pacer.done(visited);
}

void initial_maxima(ExhaustiveEngine &e) {
  const int n = e.n;
  for (int i = 1; i < n; ++i) {
    const double *entries = e.sim + (e.row[i] + i + 1);
    const int count = n - i;
    double best = search_start;
    int winner = 0;
    for (int t = 0; t < count; ++t) {
      double candidate = entries[t];
      if (candidate >= best) {
        best = candidate;
        winner = i + 1 + t;
      }
    }
    e.best_j[i] = winner;
    e.best_sim[i] = best;
    e.pacer.done(count);
  }
}

// The last row attaining the overall maximum.
int choose(const ExhaustiveEngine &e) {
  const int *next = e.live.next;
  double best = search_start;
  int winner = 0;
  for (int i = next[0]; i < e.n; i = next[i]) {
    if (e.best_j[i] == 0) continue;
    double candidate = e.best_sim[i];
    if (candidate >= best) {
      best = candidate;
      winner = i;
    }
  }
  return winner;
}

// Row k < lo: column lo went to v, column hi left.
inline void keep_row_below(ExhaustiveEngine &e, int k, int lo, int hi,
                           double v) {
  const int j = e.best_j[k];
  const double x = e.best_sim[k];
  if (j == hi) {
    rescan(e, k);
  } else if (j == lo) {
    // Still the last maximum unless its value went down (or became NaN).
    if (v >= x)
      e.best_sim[k] = v;
    else
      rescan(e, k);
  } else if (j == 0) {
    if (v >= search_start) {
      e.best_j[k] = lo;
      e.best_sim[k] = v;
    }
  } else if (v > x || (v == x && lo > j)) {
    e.best_j[k] = lo;
    e.best_sim[k] = v;
  }
}

// Criterion routines, called with the engine's own entries.
struct Fisher {
  double *size, *size_lo, *size_hi;
  double operator()(int k, double *a, double *b) const {
    double result;
    fisher_(size + (k - 1), size_lo, size_hi, a, b, &result);
    return result;
  }
};

struct Normal {
  double *size_lo, *size_hi;
  double operator()(int, double *a, double *b) const {
    double result;
    normal_(size_lo, size_hi, a, b, &result);
    return result;
  }
};

struct Complete {
  double *size_lo, *size_hi;
  double operator()(int, double *a, double *b) const {
    double result;
    complete_(size_lo, size_hi, a, b, &result);
    return result;
  }
};

// Criterion 6: the sum over the pairs (a, b), a of k's list, b of lo's then
// hi's list, in list order, referred to the sum of that many uniforms. The
// same additions in the same order as uniform_ makes them.
struct SumOfUniforms {
  const MemberLists *lists;
  const double *sim0;
  const int *row;
  int sides_count;
  InterruptPacer *pacer;
  double operator()(int k, double *, double *) const {
    const int *sides = lists->sides;
    const int *next_member = lists->next_member;
    double sum = 0;
    for (int a = k; a != 0; a = next_member[a]) {
      const int row_a = row[a];
      for (int t = 0; t < sides_count; ++t) {
        const int b = sides[t];
        sum = sum + sim0[a < b ? row_a + b : row[b] + a];
      }
    }
    const int pairs = lists->members_of[k] * sides_count;
    pacer->done(pairs);
    return psumunif(sum, pairs);
  }
};

MemberLists singletons(int n) {
  MemberLists m;
  const std::size_t count = static_cast<std::size_t>(n) + 1;
  m.next_member = tarvok::scratch<int>(count);
  m.absorbed_at = tarvok::scratch<int>(count);
  m.members_of = tarvok::scratch<int>(count);
  m.sides = tarvok::scratch<int>(count);
  for (int x = 0; x <= n; ++x) {
    m.next_member[x] = 0;
    m.absorbed_at[x] = 0;
    m.members_of[x] = 1;
  }
  return m;
}

// Lays out lo's list then hi's list; returns their total length.
int gather_sides(MemberLists &m, int lo, int hi) {
  int count = 0;
  for (int x = lo; x != 0; x = m.next_member[x]) m.sides[count++] = x;
  for (int x = hi; x != 0; x = m.next_member[x]) m.sides[count++] = x;
  return count;
}

// lo's list becomes lo, hi, then both tails merged by absorption, latest
// first.
void join_lists(MemberLists &m, int lo, int hi, int s) {
  int *next = m.next_member;
  int tail_lo = next[lo];
  int tail_hi = next[hi];
  m.absorbed_at[hi] = s;
  next[lo] = hi;
  int last = hi;
  while (tail_lo != 0 && tail_hi != 0) {
    if (m.absorbed_at[tail_lo] > m.absorbed_at[tail_hi]) {
      next[last] = tail_lo;
      last = tail_lo;
      tail_lo = next[tail_lo];
    } else {
      next[last] = tail_hi;
      last = tail_hi;
      tail_hi = next[tail_hi];
    }
  }
  next[last] = tail_lo != 0 ? tail_lo : tail_hi;
  m.members_of[lo] += m.members_of[hi];
}

// Writes the union's similarity to every other live cluster (hi is already
// unlinked) and keeps every row's last maximum current.
template <class Rule>
void update(ExhaustiveEngine &e, int lo, int hi, const Rule &rule) {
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
    const double v = rule(k, sim + at_lo, sim + (row[k] + hi));
    sim[at_lo] = v;
    keep_row_below(e, k, lo, hi, v);
    ++visited;
  }

  double best = search_start;
  int winner = 0;
  ahead = tarvok::cluster::Lookahead(e.live, next[lo]);
  for (k = next[lo]; k < hi; k = next[k]) {
    ahead.fetch(e.live, sim, row, hi, hi);
    const int at_lo = row[lo] + k;
    const double v = rule(k, sim + at_lo, sim + (row[k] + hi));
    sim[at_lo] = v;
    if (v >= best) {
      best = v;
      winner = k;
    }
    if (e.best_j[k] == hi) rescan(e, k);
    ++visited;
  }
  const int row_hi = row[hi];
  for (; k <= n; k = next[k]) {
    const int at_lo = row[lo] + k;
    const double v = rule(k, sim + at_lo, sim + (row_hi + k));
    sim[at_lo] = v;
    if (v >= best) {
      best = v;
      winner = k;
    }
    ++visited;
  }
  e.best_j[lo] = winner;
  e.best_sim[lo] = best;
  e.pacer.done(visited);
}

// Codes without a rule write nothing; only the maxima follow the loss of hi.
void forget_absorbed(ExhaustiveEngine &e, int lo, int hi) {
  const int *next = e.live.next;
  for (int k = next[0]; k < hi; k = next[k])
    if (k == lo || e.best_j[k] == hi) rescan(e, k);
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
  e.n = n;
  e.sim = sim;
  e.row = tarvok::cluster::row_starts(n);
  e.live = tarvok::cluster::live_all(n);
  e.best_j = tarvok::scratch<int>(static_cast<std::size_t>(n) + 1);
  e.best_sim = tarvok::scratch<double>(static_cast<std::size_t>(n) + 1);
  initial_maxima(e);

  MemberLists lists;
  if (code == 6) lists = singletons(n);

  for (int s = 1; s < n; ++s) {
    const int lo = choose(e);
    if (lo == 0) tarvok::cluster::no_pair_left();
    const int hi = e.best_j[lo];

    // Recorded before the updates, as criterion 6 counts this merge.
    tarvok::cluster::record_merge(s, lo, hi, e.best_sim[lo], merge_lo, merge_hi,
                                  height, active, e.live);

    double *size_lo = size + (lo - 1);
    double *size_hi = size + (hi - 1);
    switch (code) {
      case 5:
        update(e, lo, hi, Fisher{size, size_lo, size_hi});
        break;
      case 6: {
        int sides = gather_sides(lists, lo, hi);
        update(e, lo, hi,
               SumOfUniforms{&lists, sim0, e.row, sides, &e.pacer});
        join_lists(lists, lo, hi, s);
        break;
      }
      case 7:
        update(e, lo, hi, Normal{size_lo, size_hi});
        break;
      case 8:
        update(e, lo, hi, Complete{size_lo, size_hi});
        break;
      default:
        forget_absorbed(e, lo, hi);
        break;
    }
    *size_lo = *size_lo + *size_hi;
    e.pacer.done(n - s);
  }

  for (int s = 0; s < n - 1; ++s) height[s] = 1 - height[s];
}
