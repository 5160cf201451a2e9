// The two agglomeration engines as templates over their update rules, so
// that every build of an engine (the library's exported routines, and the
// package's extension object with its own rules) runs the same loops.
//
// Both engines keep, for every live row i, its maximum over the live
// columns j > i under the engine's tie rule (engine_common.h), and differ in
// how a row follows a merge (the row bookkeeping below); the update loop
// that writes the union's similarities and the merge loop are shared.
//
// Nearest-neighbour engine (first maximum). The result is exactly that of
// rescanning every live row after every merge, but only the rows a merge can
// have changed are rescanned:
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
// between the survivor and the absorbed cluster only lose a column. A row
// whose scan chose nothing (no live partner above it, or only values at or
// below -1e300) has no neighbour: its column is 0 and the row takes no part
// in the choice, NaN before it or not.
//
// Exhaustive engine (last maximum). The engine joins the last live pair of
// largest similarity in pair-vector order, so a NaN or a value below -1e300
// is never chosen. The last of the rows whose maximum equals the overall
// maximum, with that row's column, is the pair the full scan picks. A row
// that loses its maximum (it sat at the absorbed column, or at the
// survivor's column and went down) is not rescanned at once: its stored
// value becomes an upper bound of its maximum (the row is stale), and it is
// rescanned only when the choice falls on it. The choice over the stored
// values then picks the same row as the choice over the true maxima: if the
// winner w is exact, every row after w is bounded below w's value and every
// row before w at most at it. A stale row that receives a value above its
// bound has that value as its exact, strictly largest entry. A NaN never
// is, nor displaces, a maximum or a bound.
#ifndef TARVOK_CLUSTER_ENGINES_H
#define TARVOK_CLUSTER_ENGINES_H

#include <type_traits>

#include "engine_common.h"

namespace tarvok {
namespace cluster {

// The update rules as the loop calls them: rule(k, a, b) with k the third
// cluster and a, b its similarities to lo and hi; `cost` paces interrupts.

// A rule that depends on the merge only (weights, exponents formed once).
template <class Rule>
struct PerMerge {
  static constexpr double cost = Rule::cost;
  Rule rule;
  double operator()(int, double a, double b) const { return rule(a, b); }
};

// A rule that also reads the third cluster's size (criterion 5, whose
// degrees of freedom depend on it): value(size_k, size_lo, size_hi, a, b).
template <double (*value)(double, double, double, double, double), int cost_units>
struct WithThirdSize {
  static constexpr double cost = cost_units;
  const double *size;
  double size_lo, size_hi;
  double operator()(int k, double a, double b) const {
    return value(size[k - 1], size_lo, size_hi, a, b);
  }
};

// Values computed for every k before the update (criterion 6).
struct Precomputed {
  static constexpr double cost = 1;  // paced where the values are computed
  const double *value;
  double operator()(int k, double, double) const { return value[k - 1]; }
};

// Codes without a rule write nothing; only the rows follow the loss of hi.
struct NoRule {
  static constexpr double cost = 1;
  double operator()(int, double a, double) const { return a; }
};
template <class Rule>
inline constexpr bool writes = true;
template <>
inline constexpr bool writes<NoRule> = false;

// A rule that reads a pair vector of its own at the cells the update
// writes (the extension's additive statistics) asks for them ahead as the
// loop asks for the working vector's: rule.prefetch(at_lo, at_hi) with the
// offsets of a row's pairs with lo and hi. Rules without it get no call.
template <class Rule, class = void>
struct prefetches : std::false_type {};
template <class Rule>
struct prefetches<Rule, std::void_t<decltype(&Rule::prefetch)>> : std::true_type {};

// Row bookkeeping of the nearest-neighbour engine: the caller's nn_index and
// nn_sim as best_column and best_value, and the NaN count of every row.
struct NnRows {
  using Tie = FirstMaximum;
  static constexpr bool counts_nan = true;
  static constexpr bool threaded = false;
  Rows rows;
  int *nan_count;  // entry i: NaN among the live entries of row i

  void rescan(int k) { cluster::rescan<Tie>(rows, k); }

  // Row k < lo: column lo went from a to v, column hi (value b) left.
  void below(int k, int lo, int hi, double a, double b, double v) {
    const int before = nan_count[k];
    const int after = before - is_nan(a) - is_nan(b) + is_nan(v);
    nan_count[k] = after;
    if (before != 0 || after != 0) {
      rescan(k);
      return;
    }
    const int j = rows.best_column[k - 1];
    const double x = rows.best_value[k - 1];
    if (j == hi) {
      rescan(k);
    } else if (j == lo) {
      // Still the first maximum unless its value went down.
      if (v >= x)
        rows.best_value[k - 1] = v;
      else
        rescan(k);
    } else if (j == 0) {
      // Every other entry is at or below the start value.
      if (v > search_start) {
        rows.best_column[k - 1] = lo;
        rows.best_value[k - 1] = v;
      }
    } else if (v > x || (v == x && lo < j)) {
      rows.best_column[k - 1] = lo;
      rows.best_value[k - 1] = v;
    }
  }

  // Row k, lo < k < hi: column hi (value b) left, nothing else changed.
  void between(int k, int hi, double b) {
    const int before = nan_count[k];
    nan_count[k] = before - is_nan(b);
    if (before != 0 || rows.best_column[k - 1] == hi) rescan(k);
  }

  void survivor(int lo, int column, double value, int nans) {
    rows.best_column[lo - 1] = column;
    rows.best_value[lo - 1] = value;
    nan_count[lo] = nans;
  }

  int choose() { return cluster::choose<Tie>(rows); }
};

inline NnRows nn_rows_at_start(int n, double *sim, int *nn_index, double *nn_sim) {
  NnRows e;
  e.rows = rows_at_start(n, sim, nn_index, nn_sim);
  e.nan_count = scratch<int>(static_cast<std::size_t>(n) + 1);
  initial_scan<FirstMaximum>(e.rows, e.nan_count);
  return e;
}

// The same, its initial scan on threads (the extension's builds, whose
// pair vectors are asked onto huge pages before their first write, so
// nothing is moved); with `from`, sim is filled from it on the way.
inline NnRows nn_rows_at_start(int n, double *sim, int *nn_index, double *nn_sim,
                               int threads, const double *from = nullptr) {
  NnRows e;
  e.rows = rows_in_place_at_start(n, sim, nn_index, nn_sim);
  e.nan_count = scratch<int>(static_cast<std::size_t>(n) + 1);
  initial_scan_on_threads<FirstMaximum>(e.rows, e.nan_count, threads, from);
  return e;
}

// Row bookkeeping of the exhaustive engine: stored last maxima, some of
// them only bounds.
struct ExhaustiveRows {
  using Tie = LastMaximum;
  static constexpr bool counts_nan = false;
  static constexpr bool threaded = false;
  Rows rows;
  unsigned char *stale;  // entry i - 1: row i's stored value is only a bound

  void rescan(int k) {
    cluster::rescan<Tie>(rows, k);
    stale[k - 1] = 0;
  }

  // Row k keeps x, the maximum it had, as the bound of its entries.
  void make_stale(int k, double x) {
    stale[k - 1] = 1;
    rows.best_value[k - 1] = x;
  }

  void set_exact(int k, int column, double v) {
    rows.best_column[k - 1] = column;
    rows.best_value[k - 1] = v;
  }

  // Row k < lo: column lo went to v, column hi left.
  void below(int k, int lo, int hi, double, double, double v) {
    const double x = rows.best_value[k - 1];
    if (stale[k - 1]) {
      if (v > x) {
        set_exact(k, lo, v);
        stale[k - 1] = 0;
      }
      return;
    }
    const int j = rows.best_column[k - 1];
    if (j == hi) {
      if (v > x)
        set_exact(k, lo, v);
      else
        make_stale(k, x);
    } else if (j == lo) {
      // Still the last maximum unless its value went down (or became NaN).
      if (v >= x)
        rows.best_value[k - 1] = v;
      else
        make_stale(k, x);
    } else if (j == 0) {
      if (v >= search_start) set_exact(k, lo, v);
    } else if (v > x || (v == x && lo > j)) {
      set_exact(k, lo, v);
    }
  }

  // Row k, lo < k < hi: column hi left.
  void between(int k, int hi, double) {
    if (!stale[k - 1] && rows.best_column[k - 1] == hi)
      make_stale(k, rows.best_value[k - 1]);
  }

  void survivor(int lo, int column, double value, int) {
    set_exact(lo, column, value);
    stale[lo - 1] = 0;
  }

  // The choice, made again after rescanning a stale winner until the winner
  // is exact.
  int choose() {
    for (;;) {
      const int w = cluster::choose<Tie>(rows);
      if (w == 0 || !stale[w - 1]) return w;
      rescan(w);
    }
  }
};

inline ExhaustiveRows exhaustive_rows_at_start(int n, double *sim) {
  ExhaustiveRows e;
  e.rows = rows_at_start(n, sim, scratch<int>(static_cast<std::size_t>(n)),
                         scratch<double>(static_cast<std::size_t>(n)));
  e.stale = scratch<unsigned char>(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) e.stale[i] = 0;
  initial_scan<LastMaximum>(e.rows, nullptr);
  return e;
}

// The same, its initial scan on threads (the extension's builds; nothing
// is moved, as above).
inline ExhaustiveRows exhaustive_rows_at_start(int n, double *sim, int threads) {
  ExhaustiveRows e;
  e.rows = rows_in_place_at_start(n, sim, scratch<int>(static_cast<std::size_t>(n)),
                                  scratch<double>(static_cast<std::size_t>(n)));
  e.stale = scratch<unsigned char>(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) e.stale[i] = 0;
  initial_scan_on_threads<LastMaximum>(e.rows, nullptr, threads);
  return e;
}

// Threads (the extension's builds only; the library's books are serial).
// A merge's update splits into chunks: the rows below the survivor, each
// with its one new entry (and a rescan where the bookkeeping asks for it),
// and the survivor's row, whose maximum each chunk finds over its part and
// the main thread folds in order (fold_best), so that the row's maximum,
// and every stored maximum, is the one the serial update leaves. The rule
// is copied into every chunk (a rule may keep state along the row, as the
// deferred scores do; a copy sees only its own chunk, which can defer less
// but never changes a value). The rules run on threads must not touch R.
template <class Book>
struct Threaded : Book {
  static constexpr bool threaded = true;
  int threads = 1;
  int from_live = 0;          // live clusters from which an update is threaded
  ChunkSlot *slot = nullptr;  // 4 * chunks_per_part(threads) + 1 slots
  // The next choice, found by the threaded update on its way (-1: none);
  // valid because nothing changes the rows between an update and the next
  // choice (agglomerate), which consumes it.
  int chosen = -1;

  // The choice of the book (its rule, and for the exhaustive books the
  // rescan of a stale winner and a new choice), starting from the row the
  // threaded update found: the row that choose<Tie> would find first.
  int choose() {
    const int w = chosen;
    chosen = -1;
    if (w < 0) return Book::choose();
    if constexpr (std::is_base_of<ExhaustiveRows, Book>::value) {
      if (w != 0 && this->stale[w - 1]) {
        this->rescan(w);
        return Book::choose();
      }
    }
    return w;
  }
};

// Chunks per part of an update: two per thread, so that rows that need a
// rescan do not leave the other threads waiting, and no more: every chunk
// costs its slots, its copies of the rule and book, and a pass of the
// choice (n = 10^4 on 4 threads, against 4 per thread: average 7%, fisher
// and uniform_sum 5% less time).
inline int chunks_per_part(int threads) { return 2 * threads; }

// From this many live clusters on, a merge's update runs on threads; below
// it a parallel region costs more than it saves.
constexpr int threaded_live = 1024;

// Rules whose evaluations are costly (a law's distribution function per
// cell, cost 100 or more) pay for a parallel region with far fewer cells.
constexpr int costly_threaded_live = 128;

template <class Book>
Threaded<Book> on_threads(const Book &book, int threads, int from_live = threaded_live) {
  Threaded<Book> e;
  static_cast<Book &>(e) = book;
  e.threads = stepping_threads(threads < 1 ? 1 : threads);
  e.from_live = threaded_from(from_live);
  e.slot = scratch<ChunkSlot>(4 * static_cast<std::size_t>(chunks_per_part(e.threads)) + 1);
  return e;
}

// The update of one merge on threads (see Threaded); the same writes and
// stored maxima as the serial update below.
// Where a chunk's pacer starts (its threshold is 1e7): far enough below
// that no chunk reaches it, near enough that the work read back from it
// keeps its units (the spacing of doubles near 1e15 is 1/8).
constexpr double deaf_pacer_start = 1e15;

// How far ahead a chunk of a threaded update asks for its rows' entries,
// further than the serial loops' lookahead, as measured (n = 10^4 on 4
// threads, average: 8 rows 0.32x fastcluster, 16 rows 0.264-0.271x, 32
// rows 0.247-0.255x, 64 rows 0.266-0.269x).
constexpr int threaded_lookahead = 32;

template <class Book, class Rule>
void update_on_threads(Book &e, int lo, int hi, const Rule &rule) {
  using Tie = typename Book::Tie;
  Rows &r = e.rows;
  double *sim = r.sim;
  const int *row = r.row;
  const int *id = r.live.id;
  const int count = r.live.count;
  const int at_lo = live_position(r.live, lo);
  const int at_hi = live_position(r.live, hi);
  const int row_lo = row[lo];
  const int row_hi = row[hi];
  const int chunks = chunks_per_part(e.threads);
  ChunkSlot *below_slot = e.slot;
  ChunkSlot *row_slot = e.slot + chunks;
  // The next choice over the rows' stored maxima, in row order: the rows
  // below lo by chunk, lo, the rows after lo by chunk. Each chunk's rows
  // are final once the chunk is done with them.
  ChunkSlot *choice_slot = e.slot + 2 * chunks;
  const int n = r.n;
  const auto choose_among = [&](long long from, long long to, ChunkSlot &slot) {
    double best = search_start;
    int winner = 0;
    int nans = 0;
    for (long long t = from; t < to; ++t) {
      const int i = id[t];
      if (i >= n || r.best_column[i - 1] == 0) continue;
      const double v = r.best_value[i - 1];
      nans += is_nan(v);
      if (Tie::takes(v, best)) {
        best = v;
        winner = i;
      }
    }
    slot.value = best;
    slot.index = winner;
    slot.nans = nans;
  };
  run_chunks(e.threads, 2 * chunks, [&](int task) {
    // The chunk's own copies of the rule and of the book (the same arrays;
    // the chunk writes only its rows' entries), with a pacer that cannot
    // reach its threshold: it gathers the chunk's work, for the main
    // thread's checks, and never calls R here.
    Rule local = rule;
    Book book = e;
    book.rows.pacer.pending = -deaf_pacer_start;
    long long begin, end;
    if (task < chunks) {
      chunk_range(at_lo, chunks, task, &begin, &end);
      for (int t = static_cast<int>(begin); t < end; ++t) {
        if (t + threaded_lookahead < end) {
          const int ahead = row[id[t + threaded_lookahead]];
          __builtin_prefetch(sim + (ahead + lo));
          __builtin_prefetch(sim + (ahead + hi));
          if constexpr (prefetches<Rule>::value) local.prefetch(ahead + lo, ahead + hi);
        }
        const int k = id[t];
        const int k_lo = row[k] + lo;
        const double a = sim[k_lo];
        const double b = sim[row[k] + hi];
        double v = a;
        if constexpr (writes<Rule>) {
          v = local(k, a, b);
          count_evaluation<Rule>(book.rows.pacer);
          sim[k_lo] = v;
        }
        book.below(k, lo, hi, a, b, v);
      }
      below_slot[task].work = book.rows.pacer.pending + deaf_pacer_start;
      choose_among(begin, end, choice_slot[task]);
      return;
    }
    const int c = task - chunks;
    chunk_range(count - at_lo - 1, chunks, c, &begin, &end);
    begin += at_lo + 1;
    end += at_lo + 1;
    double best = search_start;
    int winner = 0;
    int nans = 0;
    for (int t = static_cast<int>(begin); t < end; ++t) {
      const bool between = t < at_hi;
      if (t + threaded_lookahead < end) {
        const int j = id[t + threaded_lookahead];
        const int ahead = j < hi ? row[j] + hi : row_hi + j;
        __builtin_prefetch(sim + ahead);
        if constexpr (prefetches<Rule>::value) local.prefetch(ahead, ahead);
      }
      const int k = id[t];
      const int lo_k = row_lo + k;
      const double b = between ? sim[row[k] + hi] : sim[row_hi + k];
      double v = sim[lo_k];
      if constexpr (writes<Rule>) {
        v = local(k, v, b);
        count_evaluation<Rule>(book.rows.pacer);
        sim[lo_k] = v;
      }
      if constexpr (Book::counts_nan) nans += is_nan(v);
      if (Tie::takes(v, best)) {
        best = v;
        winner = k;
      }
      if (between) book.between(k, hi, b);
    }
    row_slot[c].value = best;
    row_slot[c].index = winner;
    row_slot[c].nans = nans;
    row_slot[c].work = book.rows.pacer.pending + deaf_pacer_start;
    choose_among(begin, end, choice_slot[chunks + 1 + c]);
  });

  double work = 0;
  int nans = 0;
  for (int c = 0; c < chunks; ++c) {
    work += below_slot[c].work + row_slot[c].work;
    nans += row_slot[c].nans;
  }
  double best;
  int winner;
  if (!fold_best<Tie>(row_slot, chunks, search_start, &best, &winner)) {
    // A NaN in the survivor's row under the first-maximum rule: its maximum
    // from one scan in order, as the serial update finds it.
    best = search_start;
    winner = 0;
    for (int t = at_lo + 1; t < count; ++t) {
      const int k = id[t];
      const double v = sim[row_lo + k];
      if (Tie::takes(v, best)) {
        best = v;
        winner = k;
      }
    }
    work += count - at_lo - 1;
  }
  e.survivor(lo, winner, best, nans);
  choose_among(at_lo, at_lo + 1, choice_slot[chunks]);
  double chosen_value;
  int chosen_row;
  e.chosen = fold_best<Tie>(choice_slot, 2 * chunks + 1, search_start, &chosen_value,
                            &chosen_row)
                 ? chosen_row
                 : -1;
  r.pacer.done(work);
  count_visits<Rule>(r.pacer, count - 1);
}

// Writes the union's similarity to every other live cluster (hi is already
// unlinked) and keeps every row's stored maximum current: rows below lo by
// their one new entry, the survivor's row rebuilt in ascending k as it is
// written, rows between lo and hi by the loss of column hi.
template <class Book, class Rule>
void update(Book &e, int lo, int hi, const Rule &rule) {
  if constexpr (Book::threaded) {
    if (e.threads > 1 && e.rows.live.count >= e.from_live) {
      update_on_threads(e, lo, hi, rule);
      return;
    }
  }
  using Tie = typename Book::Tie;
  Rows &r = e.rows;
  double *sim = r.sim;
  const int *row = r.row;
  const int *id = r.live.id;
  const int count = r.live.count;
  // Positions in id: [0, at_lo) below lo, at_lo is lo, [at_lo + 1, at_hi)
  // between lo and hi, [at_hi, count) above hi.
  const int at_lo = live_position(r.live, lo);
  const int at_hi = live_position(r.live, hi);

  // Rows below lo: their columns lo and hi, one cache line each, asked for
  // `lookahead` rows ahead.
  for (int t = 0; t < at_lo; ++t) {
    if (t + lookahead < at_lo) {
      const int ahead = row[id[t + lookahead]];
      __builtin_prefetch(sim + (ahead + lo));
      __builtin_prefetch(sim + (ahead + hi));
      if constexpr (prefetches<Rule>::value) rule.prefetch(ahead + lo, ahead + hi);
    }
    const int k = id[t];
    const int k_lo = row[k] + lo;
    const double a = sim[k_lo];
    const double b = sim[row[k] + hi];
    double v = a;
    if constexpr (writes<Rule>) {
      v = rule(k, a, b);
      count_evaluation<Rule>(r.pacer);
      sim[k_lo] = v;
    }
    e.below(k, lo, hi, a, b, v);
  }

  double best = search_start;
  int winner = 0;
  int nans = 0;
  const int row_lo = row[lo];
  for (int t = at_lo + 1; t < at_hi; ++t) {
    if (t + lookahead < at_hi) {
      const int ahead = row[id[t + lookahead]] + hi;
      __builtin_prefetch(sim + ahead);
      if constexpr (prefetches<Rule>::value) rule.prefetch(ahead, ahead);
    }
    const int k = id[t];
    const int lo_k = row_lo + k;
    const double b = sim[row[k] + hi];
    double v = sim[lo_k];
    if constexpr (writes<Rule>) {
      v = rule(k, v, b);
      count_evaluation<Rule>(r.pacer);
      sim[lo_k] = v;
    }
    if constexpr (Book::counts_nan) nans += is_nan(v);
    if (Tie::takes(v, best)) {
      best = v;
      winner = k;
    }
    e.between(k, hi, b);
  }
  const int row_hi = row[hi];
  for (int t = at_hi; t < count; ++t) {
    const int k = id[t];
    const int lo_k = row_lo + k;
    double v = sim[lo_k];
    if constexpr (writes<Rule>) {
      v = rule(k, v, sim[row_hi + k]);
      count_evaluation<Rule>(r.pacer);
      sim[lo_k] = v;
    }
    if constexpr (Book::counts_nan) nans += is_nan(v);
    if (Tie::takes(v, best)) {
      best = v;
      winner = k;
    }
  }
  e.survivor(lo, winner, best, nans);
  count_visits<Rule>(r.pacer, count - 1);
}

// The merges: choose, record, update, sizes. update_merge(e, s, lo, hi)
// runs the criterion's update (the sizes are still those before the merge).
// Each merge is recorded before its update, as criterion 6 counts it. On
// return height[s - 1] holds merge s's similarity; the callers turn it
// into a height on their own scale.
template <class Book, class UpdateMerge>
void agglomerate(Book &e, int *merge_lo, int *merge_hi, double *height,
                 double *size, int *active, UpdateMerge &&update_merge) {
  Rows &r = e.rows;
  const int n = r.n;
  for (int s = 1; s < n; ++s) {
    const int lo = e.choose();
    if (lo == 0) no_pair_left();
    const int hi = r.best_column[lo - 1];
    record_merge(s, lo, hi, r.best_value[lo - 1], merge_lo, merge_hi, height,
                 active, r.live);
    update_merge(e, s, lo, hi);
    size[lo - 1] = size[lo - 1] + size[hi - 1];
    r.pacer.done(n - s);
  }
}

}  // namespace cluster
}  // namespace tarvok

#endif
