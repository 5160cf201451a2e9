// Member lists: rebuilt from a merge history (uniform_, fishersubset_), or
// kept up to date merge by merge (the exhaustive engine under criterion 6).
//
// The backwards scan of the merge history lists a cluster's representative
// first and then each other member when the scan reaches the merge that
// absorbed it, that is, by absorption, latest first. So the list of lo + hi
// is lo, then hi (absorbed just now), then the other members of both, merged
// by absorption time, latest first: not simply lo's list followed by hi's.
#ifndef TARVOK_CRITERIA_MEMBER_LIST_H
#define TARVOK_CRITERIA_MEMBER_LIST_H

#include "../frame/scratch.h"

namespace tarvok {

// Writes into list the members of the cluster that representative names
// just before merge `before` (1-based): the representative first, then, for
// merges before - 1 down to 1, the absorbed side of every merge whose
// survivor is already listed. Returns the number of members. Each merge adds
// at most one entry, so list needs room for `before` entries whatever the
// history holds.
inline int gather_members(int representative, const int *merge_lo,
                          const int *merge_hi, int before, int *list) {
  int count = 1;
  list[0] = representative;
  for (int t = before - 1; t >= 1; --t) {
    int survivor = merge_lo[t - 1];
    for (int e = 0; e < count; ++e) {
      if (list[e] == survivor) {
        list[count++] = merge_hi[t - 1];
        break;
      }
    }
  }
  return count;
}

namespace criteria {

// Incremental member lists: cluster r is r, next_member[r], ...;
// absorbed_at[x] is the merge that absorbed x, members_of[r] the length.
struct MemberLists {
  int *next_member;
  int *absorbed_at;
  int *members_of;
  int *sides;  // lo's list followed by hi's list, for the current merge
};

inline MemberLists singletons(int n) {
  MemberLists m;
  const std::size_t count = static_cast<std::size_t>(n) + 1;
  m.next_member = scratch<int>(count);
  m.absorbed_at = scratch<int>(count);
  m.members_of = scratch<int>(count);
  m.sides = scratch<int>(count);
  for (int x = 0; x <= n; ++x) {
    m.next_member[x] = 0;
    m.absorbed_at[x] = 0;
    m.members_of[x] = 1;
  }
  return m;
}

// Lays out lo's list then hi's list; returns their total length.
inline int gather_sides(MemberLists &m, int lo, int hi) {
  int count = 0;
  for (int x = lo; x != 0; x = m.next_member[x]) m.sides[count++] = x;
  for (int x = hi; x != 0; x = m.next_member[x]) m.sides[count++] = x;
  return count;
}

// The sum over the pairs (a, b), a of k's list, b of the sides, both in list
// order: the same additions in the same order as uniform_ makes them.
inline double sum_member_pairs(const MemberLists &m, int k, int sides_count,
                               const double *sim0, const int *row) {
  const int *sides = m.sides;
  double sum = 0;
  for (int a = k; a != 0; a = m.next_member[a]) {
    const int row_a = row[a];
    for (int t = 0; t < sides_count; ++t) {
      const int b = sides[t];
      sum = sum + sim0[a < b ? row_a + b : row[b] + a];
    }
  }
  return sum;
}

// lo's list becomes lo, hi, then both tails merged by absorption, latest
// first.
inline void join_lists(MemberLists &m, int lo, int hi, int s) {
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

}  // namespace criteria
}  // namespace tarvok

#endif
