// The agglomeration engines on the tail scale (tail_rules.h), for the
// criteria that read similarities as probabilities: 2 on the
// nearest-neighbour engine, 5 to 8 on the exhaustive one.
//
// Why here: Tarvok.so keeps its 28 routines and their bits, and gains no
// symbol. These engines are the library's own (cluster/engines.h, the same
// templates, tie rules and row bookkeeping) instantiated with other rules,
// so the second scale adds rules and a calling layer, not a second copy of
// the engines. The calling layer is a .Call routine: it reads the user's
// similarities in place (no copy through .C), and writes their scores (the
// negated log tails; for criteria 2 and 7 scores of their own, see
// tail_rules.h) straight into the one working vector it allocates; criterion
// 6 also keeps the tails in the library's dense copy.
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>

#include "engines.h"
#include "normal_upper_tail.h"
#include "../criteria/member_list.h"
#include "../glue/routines.h"
#include "../criteria/tail_rules.h"
#include "../frame/threads.h"

namespace {

namespace cluster = tarvok::cluster;
namespace criteria = tarvok::criteria;
namespace tails = tarvok::tails;
using cluster::PerMerge;

// A pair vector of scratch memory; with `huge` and once it spans many huge
// pages, asked to live on them before its first write (below that the
// alignment's extra huge page would cost more than it saves).
double *pair_vector(std::size_t count, bool huge) {
  constexpr std::size_t many = 8 * tarvok::huge_page_bytes / sizeof(double);
  return huge && count >= many ? criteria::huge_page_scratch(count)
                               : tarvok::scratch<double>(count);
}

// The working vector: score(value, scale) of every pair's similarity (w =
// -u, or criterion 2's own score), transformed in blocks so that an
// interrupt is seen during a long transform; each pair's score is its own,
// so blocks run side by side on threads. The vector is asked to live on
// huge pages before its first write (the engines move nothing later):
// every merge reads down two of its columns, one small page per entry
// otherwise (average on the plain scale, n = 10^4: 0.85 s on small pages,
// 0.66 s on huge ones), and criteria 5 and 6 read a second vector down the
// same columns.
// finish(t, value, score) gives the pair's entry in the working vector from
// its score (and may write the pair's entries of other vectors), in the
// same pass: each pair's similarity and score are read once, while they
// are in cache, instead of once per vector.
struct KeepScore {
  double operator()(std::size_t, double, double score) const { return score; }
};

template <class Score, class Finish = KeepScore>
double *working_scores(const double *values, std::size_t count, int scale,
                       const Score &score, tarvok::InterruptPacer &pacer,
                       int threads, const Finish &finish = Finish(),
                       double extra_cost = 0) {
  double *w = pair_vector(count, true);
  tarvok::run_blocks(
      count, std::size_t(1) << 16, threads,
      [&](std::size_t start, std::size_t end) {
        for (std::size_t t = start; t < end; ++t) {
          const double value = values[t];
          w[t] = finish(t, value, score(value, scale));
        }
      },
      [&](std::size_t items) {
        pacer.done(((scale == tails::standardised ? 30.0 : 5.0) + extra_cost) *
                   static_cast<double>(items));
      });
  return w;
}

// Criteria 5 and 6 on additive statistics. Each live pair (k, c) of
// clusters carries a statistic that is a sum over the member pairs of k
// and c, so the union's statistic against k is the sum of its sides'
// (Stat::add) and the union's score is one evaluation of the statistic's
// law at its number of member pairs (Stat::score). The statistics live in
// `stat`, a pair vector beside the engine's working scores; the rule writes
// the union's statistic into the (lo, k) cell as the engine writes its
// score into the same cell of the working vector.
//
// Deferred scores. The survivor's row (the pairs (lo, k), k > lo) is
// rebuilt at every merge, and its maximum is all the choice needs of it.
// With the same number of member pairs, the score is a monotone function
// of the statistic (Stat::surely_below), so a pair whose statistic is
// strictly worse than that of the row's running maximum cannot be the
// maximum, nor tie with it in exact arithmetic: its score is not
// evaluated, and its cell holds a marker instead. Only a rescan of the
// row reads such cells again (the rule and the row bookkeeping of later
// updates do not read the old scores), and the rescan evaluates them
// first (DeferredRows). Merges that add one object to a large cluster,
// most merges on many data, then evaluate a few of the row's scores
// instead of all. A running maximum of score 0 (a union of similarity 0,
// which can tie exactly) defers nothing.
constexpr std::uint64_t deferred_bits = 0x7ff4d1f0d1f0d1f0ULL;  // a NaN of our own
inline double deferred_score() {
  double v;
  std::memcpy(&v, &deferred_bits, sizeof v);
  return v;
}
inline bool is_deferred(double v) {
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return bits == deferred_bits;
}

// Deferred scores below the survivor. A row k < lo receives one new
// score, at column lo, and its bookkeeping (cluster::ExhaustiveRows::below)
// reads that score only to compare it with the row's stored maximum x (or
// its bound, for a stale row), unless the row has no maximum at all. Where
// an upper bound of the score is cheap and strictly below x, the score
// cannot be x or more, and the row goes on exactly as if it had been
// evaluated: the cell holds the marker, which compares false with
// everything, as a value below x does there, and a rescan of the row
// evaluates it. Statistics without such a bound evaluate every score.
// above(stat, m, memo) is above(stat, m) with the parts that depend on m
// alone kept in memo for the next call at the same m (a row's pairs with
// single objects all have the same m); the same value to the last bit.
// Where the law is evaluated once per pair count to tighten the sum of
// uniforms' bound (ScoreBound<tails::TailSum>): the anchors' lower bounds
// of log F at m / 2 - c sqrt(m / 12), c in sum_anchor_spread.
constexpr int sum_anchors = 3;
constexpr double sum_anchor_spread[sum_anchors] = {3.5, 2, 1};
struct SumAnchors {
  double m;
  double log_f[sum_anchors];
};
// A table of anchors by pair count, one per thread (direct-mapped: a pair
// count that lands on a taken entry replaces it). Its entries are
// functions of m alone, so which thread computed them changes nothing.
constexpr int anchor_table_entries = 4096;

struct BoundMemo {
  double m = -1;
  double t0 = 0;
  double at_t0 = 0;
  double log_f[sum_anchors] = {0, 0, 0};  // the anchors at m (m >= anchored_terms)
  // The threads' anchor tables, anchor_table_entries each, or none.
  SumAnchors *tables = nullptr;
};

// Anchor tables for up to `threads` threads, empty.
inline SumAnchors *anchor_tables(int threads) {
  const std::size_t entries = static_cast<std::size_t>(anchor_table_entries) * threads;
  SumAnchors *tables = tarvok::scratch<SumAnchors>(entries);
  for (std::size_t e = 0; e < entries; ++e) tables[e].m = -1;
  return tables;
}

template <class Stat>
struct ScoreBound {
  static constexpr bool exists = false;
  static double above(double, double) { return INFINITY; }
  static double above(double, double, BoundMemo &) { return INFINITY; }
};

// Fisher's score is -log Q(m, W), Q the upper tail of the gamma law of
// integer shape m at W = half_w >= 0: Q(m, W) = e^-W sum_{i < m} W^i / i!,
// at least any one of its terms, so -log Q(m, W) <= W - j log W + log j!
// for every j < m; j = min(m - 1, floor(W)), the largest term, keeps the
// bound within about log(2 pi W) / 2 of the score. log j! is bounded above
// by Stirling's series cut after its 1 / (12 y) term (the series
// alternates with falling terms). The margin covers the rounding of the
// bound's parts and of the evaluated score (relative 1e-9 of the parts'
// sizes, far above either); a score below near_zero is negative, below
// any bound. NaN or negative statistics get no bound.
inline double log_factorial_above(double j) {
  static const double small[10] = {0, 0, 0.69314718055994529, 1.791759469228055,
                                   3.1780538303479458, 4.7874917427820458,
                                   6.5792512120101012, 8.5251613610654147,
                                   10.604602902745251, 12.801827480081469};
  if (j < 10) return small[static_cast<int>(j)] * (1 + 1e-15);
  const double y = j + 1;
  return (y - 0.5) * std::log(y) - y + 0.91893853320467274 + 1 / (12 * y);
}
template <>
struct ScoreBound<tails::FisherStatistic> {
  static constexpr bool exists = true;
  static double above(double half_w, double m) {
    if (!(half_w >= 0) || !(m >= 1) || half_w > 1e15 || m > 1e15) return INFINITY;
    const double floor_w = std::floor(half_w);
    const double j = floor_w < m - 1 ? floor_w : m - 1;
    const double log_w_term = j == 0 ? 0 : j * std::log(half_w);
    const double log_factorial = log_factorial_above(j);
    const double bound = half_w - log_w_term + log_factorial;
    return bound + 1e-9 * (half_w + std::fabs(log_w_term) + log_factorial + 1);
  }
  static double above(double half_w, double m, BoundMemo &) { return above(half_w, m); }
};

// The sum of uniforms' score is -log F(T; m), F the law of a sum of m
// uniforms and T the sum of tails (the entry, or its log when negative).
// Inclusion and exclusion over the uniforms above 1 gives F(T; m) >=
// (T^m - m (T - 1)^m) / m! for T >= 1 (and F = T^m / m! below 1), so the
// score is at most log m! - m log T - log(1 - r), r = m (1 - 1 / T)^m,
// wherever r < 1; it is used up to T0 = m / (log 2m + 1), where r <=
// m exp(-m / T0) = 1 / 2e. From m / 2 on, F >= 1/2. Between them log F,
// concave (the law's density is log-concave), lies above its chord from
// T0 to m / 2, and so above the chord through the bound at T0 and log
// F(m / 2) = -log 2. The margin covers the rounding of the parts and the
// law's own error (1e-12 of F).
// That chord is far below log F in the middle, where most unions' sums
// lie. From anchored_terms pairs on, the law is evaluated at three anchors
// between T0 and m / 2 (once per pair count, kept in a table), and the
// chords through T0, the anchors and m / 2, each anchor lowered by a
// margin for the law's error, lie below log F by its concavity.
constexpr double anchored_terms = 64;

template <>
struct ScoreBound<tails::TailSum> {
  static constexpr bool exists = true;
  // The bound at T >= 1 (log_t its log) where r < 1, or INFINITY.
  static double two_terms(double t, double log_t, double m) {
    const double log_factorial = log_factorial_above(m);
    const double power = m * log_t;
    double loss = 0;
    if (t > 1) {
      const double r = std::exp(std::log(m) + m * std::log1p(-1 / t));
      if (!(r <= 0.5)) return INFINITY;
      loss = -std::log1p(-r);
    }
    const double bound = log_factorial - power + loss;
    return bound + 1e-9 * (log_factorial + std::fabs(power) + loss + 1);
  }
  static double above(double entry, double m) {
    BoundMemo memo;
    return above(entry, m, memo);
  }
  // The anchors' lower bounds of log F at m (m >= anchored_terms).
  static void anchors(double m, double *log_f) {
    const double middle = 0.5 * m;
    const double spread = std::sqrt(m / 12);
    for (int a = 0; a < sum_anchors; ++a) {
      const double t = middle - sum_anchor_spread[a] * spread;
      const double value = tails::log_sum_uniform(t, std::log(t), static_cast<int>(m));
      log_f[a] = value - 1e-9 * (std::fabs(value) + 1);
    }
  }
  static void anchors(double m, BoundMemo &memo) {
    if (memo.tables == nullptr) {
      anchors(m, memo.log_f);
      return;
    }
    std::uint64_t bits;
    std::memcpy(&bits, &m, sizeof bits);
    SumAnchors *table = memo.tables + static_cast<std::size_t>(anchor_table_entries) *
                                          static_cast<std::size_t>(tarvok::worker_index());
    SumAnchors &entry =
        table[(bits * 0x9e3779b97f4a7c15ULL) >> 52 & (anchor_table_entries - 1)];
    if (entry.m != m) {
      anchors(m, entry.log_f);
      entry.m = m;
    }
    for (int a = 0; a < sum_anchors; ++a) memo.log_f[a] = entry.log_f[a];
  }
  static double above(double entry, double m, BoundMemo &memo) {
    if (!(m >= 1) || m > 1e15 || tarvok::is_nan(entry)) return INFINITY;
    constexpr double log_2 = 0.69314718055994531;
    const double t = entry < 0 ? std::exp(entry) : entry;
    const double middle = 0.5 * m;
    if (t >= middle) return log_2 + 1e-9;
    if (memo.m != m) {
      memo.m = m;
      memo.t0 = m / (std::log(2 * m) + 1);
      memo.at_t0 = memo.t0 < 1 ? 0 : two_terms(memo.t0, std::log(memo.t0), m);
      if (m >= anchored_terms && m <= 1e9) anchors(m, memo);
    }
    const double t0 = memo.t0;
    if (t <= t0 || t0 < 1) return two_terms(t, entry < 0 ? entry : std::log(t), m);
    // The chord's ends: (t0, -at_t0), the anchors, (m / 2, -log 2).
    double left_t = t0, left = -memo.at_t0;
    double right_t = middle, right = -log_2;
    if (m >= anchored_terms && m <= 1e9) {
      const double spread = std::sqrt(m / 12);
      for (int a = 0; a < sum_anchors; ++a) {
        const double at = middle - sum_anchor_spread[a] * spread;
        if (at <= t) {
          left_t = at;
          left = memo.log_f[a];
        } else {
          right_t = at;
          right = memo.log_f[a];
          break;
        }
      }
    }
    const double along = (t - left_t) / (right_t - left_t);
    const double chord = left + along * (right - left);
    return -chord + 1e-9 * (std::fabs(chord) + std::fabs(left) + std::fabs(right) + 1);
  }
};

// The survivor's row's running maximum as the pieces of a threaded update
// share it: its score, statistic and pair count, written by the piece that
// finds a larger score, read by the others every few cells (a sequence
// lock: odd while written). Which cells a piece then defers depends on
// when the others wrote, but every deferred cell is below a score the row
// holds, so the row's maximum, and every value the engine reads, is the
// same on any schedule.
struct SharedBest {
  std::atomic<unsigned> sequence{0};
  std::atomic<double> score{cluster::search_start};
  std::atomic<double> stat{0};
  std::atomic<double> pairs{-1};

  // Before each update (on the main thread).
  void reset() {
    sequence.store(0, std::memory_order_relaxed);
    score.store(cluster::search_start, std::memory_order_relaxed);
    stat.store(0, std::memory_order_relaxed);
    pairs.store(-1, std::memory_order_relaxed);
  }

  // Offers (score, stat, pairs); kept if the score is strictly larger.
  void offer(double s, double t, double m) {
    unsigned at = sequence.load(std::memory_order_relaxed);
    for (;;) {
      if (at & 1u) {
        at = sequence.load(std::memory_order_relaxed);
        continue;
      }
      if (!(s > score.load(std::memory_order_relaxed))) return;
      if (sequence.compare_exchange_weak(at, at + 1, std::memory_order_acquire,
                                         std::memory_order_relaxed))
        break;
    }
    if (s > score.load(std::memory_order_relaxed)) {
      score.store(s, std::memory_order_relaxed);
      stat.store(t, std::memory_order_relaxed);
      pairs.store(m, std::memory_order_relaxed);
    }
    sequence.store(at + 2, std::memory_order_release);
  }
  // Reads a consistent triple; false while one is being written.
  bool read(double *s, double *t, double *m) const {
    const unsigned before = sequence.load(std::memory_order_acquire);
    if (before & 1u) return false;
    *s = score.load(std::memory_order_relaxed);
    *t = stat.load(std::memory_order_relaxed);
    *m = pairs.load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    return sequence.load(std::memory_order_relaxed) == before;
  }
};

template <class Stat>
struct Additive {
  static constexpr double cost = Stat::cost;
  double *stat;
  const int *row;
  const double *size;
  int lo, hi;
  double size_union;
  // The rows' stored maxima (cluster::Rows), read for rows below lo.
  const int *best_column;
  const double *best_value;
  // The survivor's row so far, as the update loop's last-maximum search
  // sees it: its maximum score, and that pair's statistic and pair count.
  mutable double best_score = cluster::search_start;
  mutable double best_stat = 0;
  mutable double best_pairs = -1;
  // Shared by the pieces of a threaded update (nullptr on one thread).
  SharedBest *shared = nullptr;
  mutable int since_read = 0;
  mutable BoundMemo memo;  // memo.tables: the anchor tables, set by the caller
  // Pair counts of the survivor's row evaluated so far (a few, the first
  // met), each with the best statistic evaluated at it, of a score above
  // 0. A cell whose statistic is strictly worse at the same pair count
  // scores strictly below that cell, so below the row's maximum: deferred
  // as by the running maximum.
  static constexpr int seen_counts = 8;
  mutable int seen = 0;
  mutable double seen_pairs[seen_counts];
  mutable double seen_stat[seen_counts];

  bool below_seen(double joined, double pairs) const {
    for (int i = 0; i < seen; ++i)
      if (seen_pairs[i] == pairs) return Stat::surely_below(joined, seen_stat[i]);
    return false;
  }
  void note_seen(double joined, double pairs) const {
    for (int i = 0; i < seen; ++i)
      if (seen_pairs[i] == pairs) {
        if (Stat::surely_below(seen_stat[i], joined)) seen_stat[i] = joined;
        return;
      }
    if (seen < seen_counts) {
      seen_pairs[seen] = pairs;
      seen_stat[seen] = joined;
      ++seen;
    }
  }

  // Takes the shared maximum where it is larger than the piece's own.
  void read_shared() const {
    double s, t, m;
    if (shared->read(&s, &t, &m) && s > best_score) {
      best_score = s;
      best_stat = t;
      best_pairs = m;
    }
  }

  // Starts the survivor's row from the union's score against column k > lo
  // (live, not hi), evaluated here and written nowhere: a score the row
  // holds after the update, so whatever it defers is below the row's
  // maximum. The update evaluates k again as it comes to it.
  // A NaN score starts nothing (no score would ever replace it).
  void start_from(int k) const {
    const double joined = Stat::add(stat[row[lo] + k], stat[k < hi ? row[k] + hi : row[hi] + k]);
    const double pairs = size[k - 1] * size_union;
    const double score = Stat::score(joined, pairs);
    if (tarvok::is_nan(score)) return;
    best_score = score;
    best_stat = joined;
    best_pairs = pairs;
  }

  void prefetch(int at_lo, int at_hi) const {
    __builtin_prefetch(stat + at_lo);
    __builtin_prefetch(stat + at_hi);
  }
  double operator()(int k, double, double) const {
    const int at_lo = k < lo ? row[k] + lo : row[lo] + k;
    const int at_hi = k < hi ? row[k] + hi : row[hi] + k;
    const double joined = Stat::add(stat[at_lo], stat[at_hi]);
    stat[at_lo] = joined;
    const double pairs = size[k - 1] * size_union;
    if (k < lo) {
      if constexpr (ScoreBound<Stat>::exists) {
        if (best_column[k - 1] != 0 &&
            ScoreBound<Stat>::above(joined, pairs, memo) < best_value[k - 1])
          return deferred_score();
      }
      return Stat::score(joined, pairs);
    }
    if (shared != nullptr && ++since_read == 16) {
      since_read = 0;
      read_shared();
    }
    if (best_score > 0 && pairs == best_pairs && Stat::surely_below(joined, best_stat))
      return deferred_score();
    if (below_seen(joined, pairs)) return deferred_score();
    if constexpr (ScoreBound<Stat>::exists) {
      if (ScoreBound<Stat>::above(joined, pairs, memo) < best_score) return deferred_score();
    }
    if (shared != nullptr) {
      // Before the costly evaluation, the others' latest maximum.
      read_shared();
      since_read = 0;
      if (best_score > 0 && pairs == best_pairs && Stat::surely_below(joined, best_stat))
        return deferred_score();
      if constexpr (ScoreBound<Stat>::exists) {
        if (ScoreBound<Stat>::above(joined, pairs, memo) < best_score) return deferred_score();
      }
    }
    const double score = Stat::score(joined, pairs);
    if (score > 0) note_seen(joined, pairs);
    if (cluster::LastMaximum::takes(score, best_score)) {
      best_score = score;
      best_stat = joined;
      best_pairs = pairs;
      if (shared != nullptr) shared->offer(score, joined, pairs);
    }
    return score;
  }
};

// The exhaustive engine's rows, with the deferred scores of a row
// evaluated before the row is rescanned.
template <class Stat>
struct DeferredRows : cluster::ExhaustiveRows {
  const double *stat;
  const double *size;
  int threads = 1;  // a long row's deferred scores are evaluated on threads
  SumAnchors *anchors = nullptr;  // the anchor tables of the bounds

  void rescan(int k) {
    cluster::Rows &r = rows;
    const int *id = r.live.id;
    const int base = r.row[k];
    const int from = cluster::live_position(r.live, k + 1);
    const int count = r.live.count;
    // Each cell's score is its own: pieces of the row side by side.
    const int pieces = threads > 1 && count - from >= 4096 ? 4 * threads : 1;
    tarvok::run_chunks(threads, pieces, [&](int c) {
      long long begin, end;
      tarvok::chunk_range(count - from, pieces, c, &begin, &end);
      // A deferred score whose bound is below a value the piece holds
      // cannot be the row's maximum: it stays deferred. The piece's
      // evaluated scores are known before any deferred one is evaluated.
      double held = cluster::search_start;
      BoundMemo memo;
      memo.tables = anchors;
      if constexpr (ScoreBound<Stat>::exists) {
        for (long long t = from + begin; t < from + end; ++t) {
          const double cell = r.sim[base + id[t]];
          if (cell > held) held = cell;
        }
      }
      for (long long t = from + begin; t < from + end; ++t) {
        const int j = id[t];
        double &cell = r.sim[base + j];
        if (is_deferred(cell)) {
          const double pairs = size[k - 1] * size[j - 1];
          if (ScoreBound<Stat>::above(stat[base + j], pairs, memo) < held) continue;
          cell = Stat::score(stat[base + j], pairs);
        }
        if (cell > held) held = cell;
      }
    });
    cluster::ExhaustiveRows::rescan(k);
  }

  int choose() {
    for (;;) {
      const int w = cluster::choose<Tie>(rows);
      if (w == 0 || !stale[w - 1]) return w;
      rescan(w);
    }
  }
};

// The engines run on threads (engines.h, Threaded): the tail rules are
// arithmetic and Rmath's distribution functions, which touch no R state.
template <class Stat>
void run_additive(int n, double *w, double *stat, int *merge_lo, int *merge_hi,
                  double *height, double *size, int *active, int threads) {
  DeferredRows<Stat> deferred;
  static_cast<cluster::ExhaustiveRows &>(deferred) =
      cluster::exhaustive_rows_at_start(n, w, threads);
  deferred.stat = stat;
  deferred.size = size;
  deferred.threads = threads;
  deferred.anchors = anchor_tables(threads < 1 ? 1 : threads);
  using Book = cluster::Threaded<DeferredRows<Stat>>;
  Book e = cluster::on_threads(deferred, threads, cluster::costly_threaded_live);
  // A rescan's pieces meet at every chosen stale row: as many threads as
  // the merges use.
  static_cast<DeferredRows<Stat> &>(e).threads = e.threads;
  const int *row = e.rows.row;
  SharedBest shared;
  cluster::agglomerate(e, merge_lo, merge_hi, height, size, active,
                       [&](Book &rows, int, int lo, int hi) {
    Additive<Stat> rule{stat, row, size, lo, hi, size[lo - 1] + size[hi - 1],
                        rows.rows.best_column, rows.rows.best_value};
    rule.memo.tables = rows.anchors;
    // On threads each piece of the survivor's row would find its own
    // running maximum, evaluating its first scores until it has one (at 4
    // threads about five times the evaluations of one scan). The pieces
    // share it instead (SharedBest), and start from the union's score
    // against the column where hi's row had its maximum, when hi has a row
    // and it is exact (its column is live): the likeliest place of the
    // union's new maximum, for one evaluation more.
    if (rows.threads > 1 && rows.rows.live.count >= rows.from_live) {
      shared.reset();
      rule.shared = &shared;
      if (hi < n && rows.rows.best_column[hi - 1] != 0 && !rows.stale[hi - 1]) {
        rule.start_from(rows.rows.best_column[hi - 1]);
        shared.offer(rule.best_score, rule.best_stat, rule.best_pairs);
      }
    }
    cluster::update(rows, lo, hi, rule);
  });
}

// The nearest-neighbour engine's rows over the working vector, on threads.
using NearestBook = cluster::Threaded<cluster::NnRows>;
NearestBook nearest_book(int n, double *w, int threads) {
  return cluster::on_threads(
      cluster::nn_rows_at_start(n, w, tarvok::scratch<int>(static_cast<std::size_t>(n)),
                                tarvok::scratch<double>(static_cast<std::size_t>(n)), threads),
      threads);
}

void run_tippett(int n, double *w, int *merge_lo, int *merge_hi, double *height,
                 double *size, int *active, double epsilon, int threads) {
  NearestBook e = nearest_book(n, w, threads);
  cluster::agglomerate(e, merge_lo, merge_hi, height, size, active,
                       [&](NearestBook &rows, int, int lo, int hi) {
    cluster::update(rows, lo, hi,
                    PerMerge<tails::Tippett>{{size[lo - 1], size[hi - 1], epsilon}});
  });
}

// Criteria 1, 3 and 4 on the working vector, on the nearest-neighbour
// engine as the plain scale has them.
void run_nearest(int n, int code, double *w, int *merge_lo, int *merge_hi, double *height,
                 double *size, int *active, double epsilon, int threads) {
  NearestBook e = nearest_book(n, w, threads);
  cluster::agglomerate(e, merge_lo, merge_hi, height, size, active,
                       [&](NearestBook &rows, int, int lo, int hi) {
    const double size_lo = size[lo - 1];
    const double size_hi = size[hi - 1];
    if (code == criteria::smaller)
      cluster::update(rows, lo, hi, PerMerge<tails::TailSmaller>{{}});
    else if (code == criteria::weighted_average)
      cluster::update(rows, lo, hi, PerMerge<tails::TailAverage>{{size_lo, size_hi}});
    else
      cluster::update(rows, lo, hi, PerMerge<tails::TailPenalised>{{epsilon, size_lo, size_hi}});
  });
}

// Criterion 1 with epsilon > 0. A union's tail is a leaf pair's tail t
// plus the penalties P added along the merges that carried it, and once t
// is below 1e-16 of P the score w = -log(t + P) no longer holds t: unions
// with the same penalty tie in w, and the first maximum would go by
// position (so by the order of the objects). Beside w every cell keeps
// its P and log t, and where two scores are equal the cell with the
// smaller t + P is the more alike. The rows' maxima follow that order,
// on one thread.
struct PenaltyCells {
  double *penalty;   // P of every cell
  double *log_leaf;  // log t of every cell
  // Cell c is strictly more alike than cell b, their scores being equal.
  bool closer(std::size_t c, std::size_t b) const {
    if (penalty[c] == penalty[b]) return log_leaf[c] < log_leaf[b];
    const double gap = (penalty[c] - penalty[b]) + (std::exp(log_leaf[c]) - std::exp(log_leaf[b]));
    return gap < 0;
  }
};

struct PenalisedRows {
  using Tie = cluster::FirstMaximum;
  static constexpr bool counts_nan = true;
  static constexpr bool threaded = false;
  cluster::Rows rows;
  int *nan_count;  // entry i: NaN among the live entries of row i
  PenaltyCells cells;

  std::size_t cell(int i, int j) const {
    return static_cast<std::size_t>(i < j ? rows.row[i] + j : rows.row[j] + i);
  }
  // The first-maximum rule, equal scores ordered by their cells.
  bool takes(double candidate, std::size_t at, double best, int winner, int i) const {
    if (!(best >= candidate)) return true;
    return winner != 0 && best == candidate && cells.closer(at, cell(i, winner));
  }
  void rescan(int i) {
    const int *id = rows.live.id;
    const int count = rows.live.count;
    const int base = rows.row[i];
    double best = cluster::search_start;
    int winner = 0;
    const int from = cluster::live_position(rows.live, i + 1);
    for (int t = from; t < count; ++t) {
      const int j = id[t];
      const double candidate = rows.sim[base + j];
      if (takes(candidate, static_cast<std::size_t>(base + j), best, winner, i)) {
        best = candidate;
        winner = j;
      }
    }
    rows.best_column[i - 1] = winner;
    rows.best_value[i - 1] = best;
    rows.pacer.done(count - from);
  }
  // Row k < lo: column lo went from a to v, column hi (value b) left.
  void below(int k, int lo, int hi, double a, double b, double v) {
    const int before = nan_count[k];
    const int after = before - tarvok::is_nan(a) - tarvok::is_nan(b) + tarvok::is_nan(v);
    nan_count[k] = after;
    const int j = rows.best_column[k - 1];
    if (before != 0 || after != 0 || j == hi || j == lo) {
      rescan(k);
      return;
    }
    const double x = rows.best_value[k - 1];
    const std::size_t at = cell(k, lo);
    if (j == 0 ? v > cluster::search_start
               : (v > x || (v == x && (cells.closer(at, cell(k, j)) ||
                                       (lo < j && !cells.closer(cell(k, j), at)))))) {
      rows.best_column[k - 1] = lo;
      rows.best_value[k - 1] = v;
    }
  }
  // Row k, lo < k < hi: column hi (value b) left, nothing else changed.
  void between(int k, int hi, double b) {
    const int before = nan_count[k];
    nan_count[k] = before - tarvok::is_nan(b);
    if (before != 0 || rows.best_column[k - 1] == hi) rescan(k);
  }
  // The survivor's row, its maximum found again under the order of cells.
  void survivor(int lo, int, double, int nans) {
    nan_count[lo] = nans;
    rescan(lo);
  }
  int choose() {
    const int *id = rows.live.id;
    double best = cluster::search_start;
    int winner = 0;
    for (int t = 0, i = id[0]; i < rows.n; i = id[++t]) {
      const int j = rows.best_column[i - 1];
      if (j == 0) continue;
      const double candidate = rows.best_value[i - 1];
      bool take = !(best >= candidate);
      if (!take && winner != 0 && best == candidate)
        take = cells.closer(cell(i, j), cell(winner, rows.best_column[winner - 1]));
      if (take) {
        best = candidate;
        winner = i;
      }
    }
    return winner;
  }
};

// The rule of criterion 1 with each union's P and log t carried along:
// the scores as TailPenalised gives them, the side of equal scores chosen
// by its cell.
struct PenalisedCarried {
  static constexpr double cost = 20;
  tails::TailPenalised rule;
  PenaltyCells cells;
  const int *row;
  int lo, hi;
  double penalty_lo, penalty_hi;
  std::size_t cell(int i, int j) const {
    return static_cast<std::size_t>(i < j ? row[i] + j : row[j] + i);
  }
  double operator()(int k, double a, double b) const {
    const double term_lo = tails::TailPenalised::side(a, rule.log_penalty_lo);
    const double term_hi = tails::TailPenalised::side(b, rule.log_penalty_hi);
    const std::size_t at_lo = cell(k, lo), at_hi = cell(k, hi);
    const double carried_lo = cells.penalty[at_lo] + penalty_lo;
    const double carried_hi = cells.penalty[at_hi] + penalty_hi;
    bool take_hi = tarvok::is_nan(term_lo) || term_hi > term_lo;
    if (!take_hi && term_hi == term_lo) {
      // Equal scores: the smaller t + P, the lo side where they are equal.
      if (carried_hi == carried_lo)
        take_hi = cells.log_leaf[at_hi] < cells.log_leaf[at_lo];
      else
        take_hi = (carried_hi - carried_lo) +
                      (std::exp(cells.log_leaf[at_hi]) - std::exp(cells.log_leaf[at_lo])) < 0;
    }
    if (take_hi) {
      cells.penalty[at_lo] = carried_hi;
      cells.log_leaf[at_lo] = cells.log_leaf[at_hi];
      return term_hi;
    }
    cells.penalty[at_lo] = carried_lo;
    return term_lo;
  }
};

void run_penalised(int n, double *w, int *merge_lo, int *merge_hi, double *height,
                   double *size, int *active, double epsilon) {
  const std::size_t count = static_cast<std::size_t>(n) * (n - 1) / 2;
  PenalisedRows e;
  e.rows = cluster::rows_in_place_at_start(
      n, w, tarvok::scratch<int>(static_cast<std::size_t>(n)),
      tarvok::scratch<double>(static_cast<std::size_t>(n)));
  e.nan_count = tarvok::scratch<int>(static_cast<std::size_t>(n) + 1);
  e.cells.penalty = pair_vector(count, true);
  e.cells.log_leaf = pair_vector(count, true);
  for (std::size_t t = 0; t < count; ++t) {
    e.cells.penalty[t] = 0;
    e.cells.log_leaf[t] = -w[t];
  }
  for (int i = 1; i < n; ++i) {
    int nans = 0;
    for (int j = i + 1; j <= n; ++j) nans += tarvok::is_nan(w[e.rows.row[i] + j]);
    e.nan_count[i] = nans;
    e.rescan(i);
  }
  const int *row = e.rows.row;
  cluster::agglomerate(e, merge_lo, merge_hi, height, size, active,
                       [&](PenalisedRows &rows, int, int lo, int hi) {
    const double size_lo = size[lo - 1], size_hi = size[hi - 1];
    const double combined = size_lo + size_hi;
    cluster::update(rows, lo, hi,
                    PenalisedCarried{{epsilon, size_lo, size_hi}, rows.cells, row, lo, hi,
                                     epsilon * std::log(combined / size_lo),
                                     epsilon * std::log(combined / size_hi)});
  });
}

// Criteria 7 and 8 on the working vector.
void run_exhaustive(int n, int code, double *w, int *merge_lo, int *merge_hi,
                    double *height, double *size, int *active, int threads) {
  using Book = cluster::Threaded<cluster::ExhaustiveRows>;
  Book e = cluster::on_threads(cluster::exhaustive_rows_at_start(n, w, threads), threads);
  cluster::agglomerate(e, merge_lo, merge_hi, height, size, active,
                       [&](Book &rows, int, int lo, int hi) {
    const double size_lo = size[lo - 1];
    const double size_hi = size[hi - 1];
    if (code == criteria::normal_scores)
      cluster::update(rows, lo, hi, PerMerge<tails::NormalScores>{{size_lo, size_hi}});
    else
      cluster::update(rows, lo, hi, PerMerge<tails::CompletePower>{{size_lo, size_hi}});
  });
}

// Scores of the pairs near similarity 0 as their logs (tail_rules.h), for
// criteria 5, 6 and 8 (and 1, 3, 4 where their scores are the pairs' own).
struct NearZeroLogs {
  int scale;
  double operator()(std::size_t, double value, double w) const {
    return w < tails::near_zero ? tails::near_zero_score(value, scale) : w;
  }
};

// Beside the working scores, the pairs' additive statistics of criteria 5
// and 6, formed from the score before its near-zero form: Fisher's -log(1 -
// s) (the score itself), or the tail 1 - s in the form the sums of tails
// keep it.
struct WithStatistics {
  double *stat;
  bool fisher;
  int scale;
  double operator()(std::size_t t, double value, double w) const {
    stat[t] = fisher ? w : tails::tail_sum_entry(-w);
    return NearZeroLogs{scale}(t, value, w);
  }
};

// Whether normal_log_upper_tail gives Rmath's values here: a few points on
// every branch (and the branches' edges) compared bit for bit. A build
// whose library rounds otherwise (products fused into multiply-adds)
// falls back on Rmath itself.
bool fast_normal_tail_agrees() {
  static const double probe[] = {0,      -0.0,    1e-17,   -1e-17, 0.3,    -0.3,
                                 0.67448975, -0.67448975, 0.6744898, -0.6744898,
                                 1,      -1,      2.5,     -2.5,   5.6568542494923797,
                                 -5.6568542494923797, 5.66, -5.66, 8.2924, -8.2924,
                                 20,     -20,     37.6,    -37.6,  1e10,   -1e10,
                                 1e171,  -1e171,  INFINITY, -INFINITY};
  for (double x : probe) {
    const double fast[2] = {tarvok::cluster::normal_log_upper_tail(x),
                            tarvok::cluster::normal_log_lower_tail(x)};
    const double rmath[2] = {Rf_pnorm5(x, 0, 1, 0, 1), Rf_pnorm5(x, 0, 1, 1, 1)};
    if (std::memcmp(fast, rmath, sizeof fast) != 0) return false;
  }
  return true;
}

}  // namespace

// ext_normal_log_tail(x, lower): log(1 - pnorm(x)) (lower FALSE) or log
// pnorm(x) (lower TRUE) of each x (doubles) as the tail engines' working
// scores compute them on the standardised scale.
extern "C" SEXP ext_normal_log_tail(SEXP x, SEXP lower_tail) {
  if (TYPEOF(x) != REALSXP || TYPEOF(lower_tail) != LGLSXP || XLENGTH(lower_tail) != 1)
    Rf_error("internal error: x must be doubles, lower one logical");
  const bool lower = LOGICAL(lower_tail)[0] == TRUE;
  const R_xlen_t count = XLENGTH(x);
  SEXP result = PROTECT(Rf_allocVector(REALSXP, count));
  for (R_xlen_t t = 0; t < count; ++t)
    REAL(result)[t] = lower ? tarvok::cluster::normal_log_lower_tail(REAL(x)[t])
                            : tarvok::cluster::normal_log_upper_tail(REAL(x)[t]);
  UNPROTECT(1);
  return result;
}

// ext_tail_hclust(values, n, scale, criterion, epsilon, law): the tree of n
// objects on the tail scale under a probability criterion (2, 5, 6, 7 or
// 8), or under 1, 3 or 4 for similarities that are probabilities. values: the pair vector of the user's similarities (doubles, read
// in place, never written); scale: 0 for standardised similarities, 1 for
// probabilities; law (criterion 6 only): 0 for the law of the sum itself,
// 1 for the normal law beyond 20 terms as the plain scale has it (for
// measurements). Returns list(merge, height, log_height, order, merge_lo,
// merge_hi): the tree as hclust has it (merge table, heights 1 - s of the
// merges' similarities s, leaf order), log_height = log(1 - s), and the
// merge history (n - 1 entries each) that the tree was made from.
extern "C" SEXP ext_tail_hclust(SEXP values, SEXP n_objects, SEXP scale_code,
                                SEXP criterion, SEXP epsilon_value, SEXP law_code) {
  if (TYPEOF(values) != REALSXP) Rf_error("internal error: similarities must be doubles");
  if (TYPEOF(n_objects) != INTSXP || XLENGTH(n_objects) != 1 ||
      TYPEOF(scale_code) != INTSXP || XLENGTH(scale_code) != 1 ||
      TYPEOF(criterion) != INTSXP || XLENGTH(criterion) != 1 ||
      TYPEOF(epsilon_value) != REALSXP || XLENGTH(epsilon_value) != 1 ||
      TYPEOF(law_code) != INTSXP || XLENGTH(law_code) != 1)
    Rf_error("internal error: n, scale, criterion and law must be one integer, epsilon one double");
  const int n = INTEGER(n_objects)[0];
  const int scale = INTEGER(scale_code)[0];
  const int code = INTEGER(criterion)[0];
  const double epsilon = REAL(epsilon_value)[0];
  const int law = INTEGER(law_code)[0];
  if (law != 0 && law != 1) Rf_error("internal error: unknown law %d", law);
  if (n < 2 || n == NA_INTEGER) Rf_error("internal error: at least 2 objects are needed");
  cluster::check_object_count(n);
  if (scale != tails::standardised && scale != tails::probability)
    Rf_error("internal error: unknown similarity scale %d", scale);
  if (code != criteria::larger_penalised && code != criteria::weighted_average &&
      code != criteria::smaller && code != criteria::tippett && code != criteria::fisher &&
      code != criteria::sum_of_uniforms && code != criteria::normal_scores &&
      code != criteria::complete_power)
    Rf_error("internal error: criterion %d has no tail scale", code);
  const std::size_t count = static_cast<std::size_t>(n) * (n - 1) / 2;
  if (static_cast<std::size_t>(XLENGTH(values)) != count)
    Rf_error("internal error: %d objects need %.0f similarities", n, static_cast<double>(count));

  // The history in arrays of n entries, as the tree conversion takes it.
  const std::size_t objects = static_cast<std::size_t>(n);
  int *merge_lo = tarvok::scratch<int>(objects);
  int *merge_hi = tarvok::scratch<int>(objects);
  double *height = tarvok::scratch<double>(objects);
  merge_lo[n - 1] = merge_hi[n - 1] = 0;
  height[n - 1] = 0;
  double *size = tarvok::scratch<double>(objects);
  int *active = tarvok::scratch<int>(objects);
  for (int i = 0; i < n; ++i) {
    size[i] = 1;
    active[i] = 1;
  }
  const int threads = tarvok::thread_count();
  tarvok::InterruptPacer pacer;
  // The similarities are read in place (REAL_RO: asking a shared wrapper for
  // a writable pointer would copy the whole vector first, uninterruptibly).
  // Each merge's score back to u = log(1 - s).
  if (code == criteria::tippett) {
    // tails::tippett_score, its two normal tails computed as above.
    const bool fast_normal = scale == tails::standardised && fast_normal_tail_agrees();
    const auto score = [fast_normal](double value, int from) {
      if (!fast_normal) return tails::tippett_score(value, from);
      const double log_s = cluster::normal_log_lower_tail(value);
      if (log_s > -1e-300) return -cluster::normal_log_upper_tail(value);
      const double v = -std::log(-log_s);
      return v == -INFINITY ? tails::tippett_zero : v;
    };
    double *v = working_scores(REAL_RO(values), count, scale, score, pacer, threads);
    run_tippett(n, v, merge_lo, merge_hi, height, size, active, epsilon, threads);
    for (int s = 0; s < n - 1; ++s) height[s] = tails::tippett_log_tail(height[s]);
  } else if (code == criteria::normal_scores) {
    double *z = working_scores(REAL_RO(values), count, scale, tails::normal_score, pacer,
                               threads);
    run_exhaustive(n, code, z, merge_lo, merge_hi, height, size, active, threads);
    for (int s = 0; s < n - 1; ++s) height[s] = tails::normal_log_tail(height[s]);
  } else {
    const bool fast_normal = scale == tails::standardised && fast_normal_tail_agrees();
    const auto tail_score = [fast_normal](double value, int from) {
      return fast_normal ? -cluster::normal_log_upper_tail(value)
                         : -tails::log_upper_tail(value, from);
    };
    // Scores near 0 held as log s (tail_rules.h). With epsilon > 0
    // criterion 1 adds a side's penalty to its tail, and scores below 0 are
    // the rule's own: there the near-0 digits are the penalty's.
    const bool logs_near_zero = code != criteria::larger_penalised || epsilon == 0;
    if (code == criteria::fisher || code == criteria::sum_of_uniforms) {
      double *stat = pair_vector(count, true);
      double *w = working_scores(REAL_RO(values), count, scale, tail_score, pacer, threads,
                                 WithStatistics{stat, code == criteria::fisher, scale}, 5.0);
      if (code == criteria::fisher)
        run_additive<tails::FisherStatistic>(n, w, stat, merge_lo, merge_hi, height, size,
                                             active, threads);
      else if (law == 0)
        run_additive<tails::TailSum>(n, w, stat, merge_lo, merge_hi, height, size, active,
                                     threads);
      else
        run_additive<tails::TailSumNormalBeyond20>(n, w, stat, merge_lo, merge_hi, height,
                                                   size, active, threads);
    } else if (logs_near_zero) {
      double *w = working_scores(REAL_RO(values), count, scale, tail_score, pacer, threads,
                                 NearZeroLogs{scale});
      if (code == criteria::complete_power)
        run_exhaustive(n, code, w, merge_lo, merge_hi, height, size, active, threads);
      else
        run_nearest(n, code, w, merge_lo, merge_hi, height, size, active, epsilon, threads);
    } else {
      double *w = working_scores(REAL_RO(values), count, scale, tail_score, pacer, threads);
      run_penalised(n, w, merge_lo, merge_hi, height, size, active, epsilon);
    }
    if (logs_near_zero)
      for (int s = 0; s < n - 1; ++s) height[s] = tails::near_zero_log_tail(height[s]);
    else
      for (int s = 0; s < n - 1; ++s) height[s] = -height[s];
  }

  int *leaf_order = tarvok::scratch<int>(objects);
  int *tree_left = tarvok::scratch<int>(objects);
  int *tree_right = tarvok::scratch<int>(objects);
  int count_objects = n;
  hcass2_(&count_objects, merge_lo, merge_hi, leaf_order, tree_left, tree_right);

  const int merges = n - 1;
  const char *labels[] = {"merge", "height", "log_height", "order", "merge_lo", "merge_hi"};
  SEXP result = PROTECT(Rf_allocVector(VECSXP, 6));
  SEXP names = PROTECT(Rf_allocVector(STRSXP, 6));
  for (int t = 0; t < 6; ++t) SET_STRING_ELT(names, t, Rf_mkChar(labels[t]));
  Rf_setAttrib(result, R_NamesSymbol, names);
  SEXP merge = Rf_allocMatrix(INTSXP, merges, 2);
  SET_VECTOR_ELT(result, 0, merge);
  SEXP heights = Rf_allocVector(REALSXP, merges);
  SET_VECTOR_ELT(result, 1, heights);
  SEXP log_heights = Rf_allocVector(REALSXP, merges);
  SET_VECTOR_ELT(result, 2, log_heights);
  SEXP order = Rf_allocVector(INTSXP, n);
  SET_VECTOR_ELT(result, 3, order);
  SEXP lo = Rf_allocVector(INTSXP, merges);
  SET_VECTOR_ELT(result, 4, lo);
  SEXP hi = Rf_allocVector(INTSXP, merges);
  SET_VECTOR_ELT(result, 5, hi);
  for (int s = 0; s < merges; ++s) {
    INTEGER(merge)[s] = tree_left[s];
    INTEGER(merge)[merges + s] = tree_right[s];
    REAL(log_heights)[s] = height[s];
    REAL(heights)[s] = std::exp(height[s]);
    INTEGER(lo)[s] = merge_lo[s];
    INTEGER(hi)[s] = merge_hi[s];
  }
  for (int i = 0; i < n; ++i) INTEGER(order)[i] = leaf_order[i];
  UNPROTECT(2);
  return result;
}

// ext_log_sum_uniform(x, m): log F(x; m) of the law of a sum of m uniforms,
// as the tail scale of criterion 6 evaluates it, for each x (doubles) and m
// (integers >= 1, recycled to the length of x).
extern "C" SEXP ext_log_sum_uniform(SEXP x, SEXP m) {
  if (TYPEOF(x) != REALSXP || TYPEOF(m) != INTSXP || XLENGTH(m) < 1)
    Rf_error("internal error: x must be doubles and m integers");
  const R_xlen_t count = XLENGTH(x);
  const R_xlen_t terms = XLENGTH(m);
  for (R_xlen_t t = 0; t < terms; ++t)
    if (INTEGER(m)[t] < 1) Rf_error("internal error: m must be at least 1");
  SEXP result = PROTECT(Rf_allocVector(REALSXP, count));
  for (R_xlen_t t = 0; t < count; ++t) {
    const double value = REAL(x)[t];
    const int pairs = INTEGER(m)[t % terms];
    REAL(result)[t] = value < 0 || value > pairs || tarvok::is_nan(value)
                          ? NAN
                          : tails::log_sum_uniform(value, std::log(value), pairs);
  }
  UNPROTECT(1);
  return result;
}

// ext_score_bound(stat, m, criterion): for criterion 5 or 6, the matrix
// cbind(score, bound) of the engine's score of each additive statistic
// (doubles) at m member pairs (doubles, recycled) and the upper bound that
// lets the engine defer it (Inf where there is none).
extern "C" SEXP ext_score_bound(SEXP stat, SEXP m, SEXP criterion) {
  if (TYPEOF(stat) != REALSXP || TYPEOF(m) != REALSXP || XLENGTH(m) < 1 ||
      TYPEOF(criterion) != INTSXP || XLENGTH(criterion) != 1)
    Rf_error("internal error: stat and m must be doubles, criterion one integer");
  const int code = INTEGER(criterion)[0];
  if (code != criteria::fisher && code != criteria::sum_of_uniforms)
    Rf_error("internal error: criterion %d has no additive statistic", code);
  const R_xlen_t count = XLENGTH(stat);
  const R_xlen_t terms = XLENGTH(m);
  if (count > INT_MAX) Rf_error("internal error: too many statistics");
  SEXP result = PROTECT(Rf_allocMatrix(REALSXP, static_cast<int>(count), 2));
  double *out = REAL(result);
  for (R_xlen_t t = 0; t < count; ++t) {
    const double entry = REAL(stat)[t];
    const double pairs = REAL(m)[t % terms];
    if (code == criteria::fisher) {
      out[t] = tails::FisherStatistic::score(entry, pairs);
      out[count + t] = ScoreBound<tails::FisherStatistic>::above(entry, pairs);
    } else {
      out[t] = tails::TailSum::score(entry, pairs);
      out[count + t] = ScoreBound<tails::TailSum>::above(entry, pairs);
    }
  }
  UNPROTECT(1);
  return result;
}
