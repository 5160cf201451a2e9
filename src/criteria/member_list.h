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

#include <cstdint>

#include "../frame/huge_pages.h"
#include "../frame/interrupts.h"
#include "../frame/scratch.h"
#include "../frame/tarvok.h"
#include "rules.h"

namespace tarvok {

// Writes into list the members of the cluster that representative names
// just before merge `before` (1-based): the representative first, then, for
// merges before - 1 down to 1, the absorbed side of every merge whose
// survivor is already listed. Returns the number of members. Each merge adds
// at most one entry, so list needs room for `before` entries whatever the
// history holds.
// The membership test makes the scan quadratic in the history's length,
// so it is paced.
inline int gather_members(int representative, const int *merge_lo,
                          const int *merge_hi, int before, int *list,
                          InterruptPacer &pacer) {
  int count = 1;
  list[0] = representative;
  for (int t = before - 1; t >= 1; --t) {
    int survivor = merge_lo[t - 1];
    int e = 0;
    for (; e < count; ++e) {
      if (list[e] == survivor) {
        list[count++] = merge_hi[t - 1];
        break;
      }
    }
    pacer.done(e + 1);
  }
  return count;
}

namespace criteria {

// Criterion 6 reads every member pair of a third cluster k and the fresh
// union. With at most this many objects it reads them from a dense
// symmetric copy of the object similarities (n^2 doubles: 2 GiB at the
// limit, beside the caller's two pair vectors), where the pairs of one
// member of k lie in one row; above it, from the pair vector itself, which
// needs no memory but reads half the pairs down a column.
constexpr int dense_copy_limit = 16384;

// From this many objects on, the dense copy (72 MB here) is far larger than
// the caches, and each merge streams every row it reads from memory: rows
// are then read in increasing column order into a panel (see union_sums),
// about 1.5 times faster at n = 5000. Below it the rows mostly stay in the
// caches and the direct reads are faster. The panel also needs many sides.
// A build with TARVOK_PANEL_ALWAYS takes the panel for every merge: the
// tests build it so and compare it with the library on small cases.
#if defined(TARVOK_PANEL_ALWAYS)
constexpr int panel_min_objects = 1;
constexpr int panel_min_sides = 1;
#else
constexpr int panel_min_objects = 3000;
constexpr int panel_min_sides = 64;
#endif

// The member lists of the live clusters, each a contiguous run of the pool
// in list order (representative first). absorbed_at[x] is the merge that
// absorbed x, 0 while x is a representative.
struct MemberLists {
  int n;
  int *pool;
  int *spare;       // a second pool, for compaction
  std::size_t capacity;
  std::size_t top;  // first free entry of the pool
  int *start;       // entry r: where r's list starts in the pool
  int *members_of;  // entry r: its length
  int *absorbed_at;
  int *sides;       // lo's list followed by hi's list, for the current merge
  int sides_count;
  int *joined;      // the list of the union while it is built
  const double *dense;  // the dense copy, or null
  // With the dense copy: the sides in increasing column order, each with
  // its place in the sides list, and a panel of eight rows' values at the
  // sides, value t of lane l at 8 t + l.
  int *sorted_sides;
  int *side_slot;
  int *column_mark;
  double *panel;
};

// A block of count doubles for the dense copy, asked to live on huge pages
// (the copy is read down its rows and written down its columns, one small
// page a step otherwise). The block is ours and untouched, so the advice
// takes effect as its pages are first written; a system without huge
// pages ignores it.
inline double *huge_page_scratch(std::size_t count) {
  const std::size_t bytes = count * sizeof(double);
  char *block = static_cast<char *>(scratch_alloc(bytes + huge_page_bytes, 1));
  const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(block);
  char *aligned = block + ((huge_page_bytes - at % huge_page_bytes) % huge_page_bytes);
  advise_huge_pages(aligned, bytes);
  return reinterpret_cast<double *>(aligned);
}

// The lists at the start, each object on its own, and (up to
// dense_copy_limit objects) the dense copy of the object values:
// pair_value(i, j, at) gives the value of the pair (i, j), i < j, whose
// offset in the pair vector is at.
template <class PairValue>
MemberLists singletons(int n, const PairValue &pair_value, const int *row,
                       InterruptPacer &pacer) {
  MemberLists m;
  const std::size_t count = static_cast<std::size_t>(n) + 1;
  m.n = n;
  m.capacity = 2 * count;
  m.pool = scratch<int>(m.capacity);
  m.spare = scratch<int>(m.capacity);
  m.start = scratch<int>(count);
  m.members_of = scratch<int>(count);
  m.absorbed_at = scratch<int>(count);
  m.sides = scratch<int>(count);
  m.joined = scratch<int>(count);
  m.sides_count = 0;
  for (int x = 0; x <= n; ++x) {
    m.pool[x] = x;
    m.start[x] = x;
    m.members_of[x] = 1;
    m.absorbed_at[x] = 0;
  }
  m.top = count;
  m.dense = nullptr;
  m.sorted_sides = m.side_slot = m.column_mark = nullptr;
  m.panel = nullptr;
  if (n <= dense_copy_limit && n >= panel_min_objects) {
    m.sorted_sides = scratch<int>(count);
    m.side_slot = scratch<int>(count);
    m.column_mark = scratch<int>(count);
    for (int x = 0; x <= n; ++x) m.column_mark[x] = 0;
    m.panel = scratch<double>(8 * count);
  }
  if (n <= dense_copy_limit) {
    // Row a - 1 of the copy holds sim0(a, b) at column b - 1.
    const std::size_t width = static_cast<std::size_t>(n);
    double *dense = huge_page_scratch(width * width);
    for (int i = 1; i <= n; ++i) {
      dense[(i - 1) * width + (i - 1)] = 0;
      for (int j = i + 1; j <= n; ++j) {
        const double v = pair_value(i, j, row[i] + j);
        dense[(i - 1) * width + (j - 1)] = v;
        dense[(j - 1) * width + (i - 1)] = v;
      }
      pacer.done(2.0 * (n - i));
    }
    m.dense = dense;
  }
  return m;
}

// Lays out lo's list then hi's list as the sides of the current merge.
inline void gather_sides(MemberLists &m, int lo, int hi) {
  int count = 0;
  for (int t = 0; t < m.members_of[lo]; ++t) m.sides[count++] = m.pool[m.start[lo] + t];
  for (int t = 0; t < m.members_of[hi]; ++t) m.sides[count++] = m.pool[m.start[hi] + t];
  m.sides_count = count;
}

// One sum in progress: cluster k, its next member and how many are left,
// the sum so far.
struct PairSum {
  int k;
  const int *member;
  int left;
  double sum;
};

// The pairs of member a with the sides: in the dense copy, row a; in the
// pair vector, (a, b) is row[a] + b when a < b and row[b] + a otherwise.
struct DensePairs {
  static constexpr bool dense_rows = true;
  const double *dense;
  std::size_t width;
  const double *row_of(int a) const {
    return dense + (static_cast<std::size_t>(a) - 1) * width;
  }
  double at(const double *row_a, int, int b) const { return row_a[b - 1]; }
};

struct PackedPairs {
  static constexpr bool dense_rows = false;
  const double *sim0;
  const int *row;
  const double *row_of(int a) const { return sim0 + row[a]; }
  double at(const double *row_a, int a, int b) const {
    return a < b ? row_a[b] : sim0[row[b] + a];
  }
};

// Every live k other than lo gets value[k - 1] = refer(sum, pairs, k), the
// sum over the pairs (a, b), a of k's list, b of the sides, both in list
// order, referred to the law of the sum of that many uniforms: the same
// additions in the same order as uniform_ makes them. Eight sums run side
// by side, so that their chains of additions overlap; each keeps its own
// order.
template <class Pairs, class Refer>
void union_sums(const MemberLists &m, const Pairs &pairs, const int *next,
                int lo, double *value, InterruptPacer &pacer, const Refer &refer) {
  constexpr int lanes = 8;
  const int n = m.n;
  const int *sides = m.sides;
  const int count = m.sides_count;
  auto finish = [&](const PairSum &p) {
    const int m_pairs = m.members_of[p.k] * count;
    value[p.k - 1] = refer(p.sum, m_pairs, p.k);
    pacer.done(m_pairs + sum_uniform_cost(m_pairs));
  };
  auto start = [&](PairSum &p, int k) {
    p.k = k;
    p.member = m.pool + m.start[k];
    p.left = m.members_of[k];
    p.sum = 0;
  };
  int queue = next[0];
  if (queue == lo) queue = next[queue];
  PairSum lane[lanes];
  int active = 0;
  while (active < lanes && queue <= n) {
    start(lane[active++], queue);
    queue = next[queue];
    if (queue == lo) queue = next[queue];
  }
  // Rows read in increasing column order stream from memory; read in the
  // order of the sides they would be read at random. So with the dense copy
  // and many sides, each row's values go first into a panel in the order of
  // the sides, and the sums read the panel: the same additions in the same
  // order.
  const bool by_panel = Pairs::dense_rows && n >= panel_min_objects &&
                        count >= panel_min_sides;
  if (by_panel) {
    for (int t = 0; t < count; ++t) m.column_mark[sides[t]] = t + 1;
    int j = 0;
    for (int b = 1; b <= n; ++b) {
      if (m.column_mark[b] == 0) continue;
      m.sorted_sides[j] = b;
      m.side_slot[j] = m.column_mark[b] - 1;
      m.column_mark[b] = 0;
      ++j;
    }
  }
  if (active == lanes) {
    for (;;) {
      const double *r[lanes];
      int a[lanes];
      for (int l = 0; l < lanes; ++l) {
        a[l] = *lane[l].member;
        r[l] = pairs.row_of(a[l]);
      }
      double sum[lanes];
      for (int l = 0; l < lanes; ++l) sum[l] = lane[l].sum;
      if (by_panel) {
        double *panel = m.panel;
        for (int j = 0; j < count; ++j) {
          const int b = m.sorted_sides[j];
          double *to = panel + lanes * static_cast<std::ptrdiff_t>(m.side_slot[j]);
#pragma GCC unroll 8
          for (int l = 0; l < lanes; ++l) to[l] = pairs.at(r[l], a[l], b);
        }
        for (int t = 0; t < count; ++t) {
          const double *from = panel + lanes * static_cast<std::ptrdiff_t>(t);
#pragma GCC unroll 8
          for (int l = 0; l < lanes; ++l) sum[l] = sum[l] + from[l];
        }
      } else {
        for (int t = 0; t < count; ++t) {
          const int b = sides[t];
#pragma GCC unroll 16
          for (int l = 0; l < lanes; ++l) sum[l] = sum[l] + pairs.at(r[l], a[l], b);
        }
      }
      for (int l = 0; l < lanes; ++l) lane[l].sum = sum[l];
      bool full = true;
      for (int l = 0; l < lanes; ++l) {
        PairSum &p = lane[l];
        ++p.member;
        if (--p.left > 0) continue;
        finish(p);
        if (queue <= n) {
          start(p, queue);
          queue = next[queue];
          if (queue == lo) queue = next[queue];
        } else {
          p.left = 0;
          full = false;
        }
      }
      if (!full) break;
    }
  }
  // The sums still open finish one by one.
  for (int l = 0; l < lanes && l < active; ++l) {
    PairSum &p = lane[l];
    if (p.left == 0) continue;
    for (; p.left > 0; --p.left, ++p.member) {
      const int a = *p.member;
      const double *row_a = pairs.row_of(a);
      double sum = p.sum;
      for (int t = 0; t < count; ++t) sum = sum + pairs.at(row_a, a, sides[t]);
      p.sum = sum;
    }
    finish(p);
  }
}

// The values of merge (lo, hi) against every other live cluster: the sides
// laid out, then the sums read from the dense copy or, without one, from
// the pair vector `pairs` (whose row starts are `row`).
template <class Refer>
void union_values(MemberLists &m, const double *pairs, const int *row,
                  const int *next, int lo, int hi, double *value,
                  InterruptPacer &pacer, const Refer &refer) {
  gather_sides(m, lo, hi);
  if (m.dense != nullptr)
    union_sums(m, DensePairs{m.dense, static_cast<std::size_t>(m.n)}, next, lo, value,
               pacer, refer);
  else
    union_sums(m, PackedPairs{pairs, row}, next, lo, value, pacer, refer);
}

// lo's list becomes lo, hi, then both tails merged by absorption, latest
// first. next walks the live clusters (hi already gone), for compaction.
inline void join_lists(MemberLists &m, int lo, int hi, int s, const int *next) {
  m.absorbed_at[hi] = s;
  const int *tail_lo = m.pool + m.start[lo] + 1;
  const int *end_lo = m.pool + m.start[lo] + m.members_of[lo];
  const int *tail_hi = m.pool + m.start[hi] + 1;
  const int *end_hi = m.pool + m.start[hi] + m.members_of[hi];
  int *out = m.joined;
  *out++ = lo;
  *out++ = hi;
  while (tail_lo != end_lo && tail_hi != end_hi) {
    if (m.absorbed_at[*tail_lo] > m.absorbed_at[*tail_hi])
      *out++ = *tail_lo++;
    else
      *out++ = *tail_hi++;
  }
  while (tail_lo != end_lo) *out++ = *tail_lo++;
  while (tail_hi != end_hi) *out++ = *tail_hi++;
  const int length = m.members_of[lo] + m.members_of[hi];

  if (m.top + static_cast<std::size_t>(length) > m.capacity) {
    // The live lists fill at most n entries of the other pool.
    std::size_t top = 0;
    for (int r = next[0]; r <= m.n; r = next[r]) {
      if (r == lo) continue;
      const int *from = m.pool + m.start[r];
      m.start[r] = static_cast<int>(top);
      for (int t = 0; t < m.members_of[r]; ++t) m.spare[top++] = from[t];
    }
    int *swap = m.pool;
    m.pool = m.spare;
    m.spare = swap;
    m.top = top;
  }
  m.start[lo] = static_cast<int>(m.top);
  for (int t = 0; t < length; ++t) m.pool[m.top + t] = m.joined[t];
  m.top += static_cast<std::size_t>(length);
  m.members_of[lo] = length;
}

}  // namespace criteria
}  // namespace tarvok

#endif
