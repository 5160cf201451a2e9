// The probability criteria on the scale of the upper tail. A similarity s
// is carried as u = log(1 - s), the natural log of its upper tail, so that
// values that round to 1 on the plain scale (1 - 1e-30, or pnorm(z) for
// z > 8.3) keep their digits down to the smallest double and below. The
// engines hold w = -u = -log(1 - s) >= 0: larger is more alike, as for s,
// so they choose with exactly their tie rules, and a NaN stays a NaN
// (criteria 2 and 7 hold other increasing functions of s, see below).
//
// Each rule is the plain-scale rule of the same criterion rewritten on
// tails (rules.h has the plain ones): R's distribution functions asked for
// the upper tail in logs (lower_tail 0, log_p 1), and log1p / expm1 where a
// tail is formed from its complement.
#ifndef TARVOK_EXT_TAIL_RULES_H
#define TARVOK_EXT_TAIL_RULES_H

#include "rules.h"
#include "../frame/host.h"
#include "sum_uniform_law.h"

namespace tarvok {
namespace tails {

// How the user's similarities are read.
enum SimilarityScale : int {
  standardised = 0,  // standard normal under independence: u = log(1 - pnorm(z))
  probability = 1    // in [0, 1]: u = log1p(-s)
};

// u of one similarity on its scale: the same Rmath function for every value.
inline double log_upper_tail(double value, int scale) {
  return scale == standardised ? Rf_pnorm5(value, 0, 1, 0, 1) : std::log1p(-value);
}

// Criterion 2 raises each side's similarity to a power and keeps the
// larger: on v = -log(-log s) that is v - log(e), one subtraction per side,
// where the tail form would need four logs and exps. v rises with s, as w
// does, so the engine makes the same choices; it keeps the digits of s near
// 1 (v = -u up to far beyond double precision once exp(u) < 1e-300) and
// near 0 as well. A similarity of exactly 0 (v = -Inf, which the engine
// would never choose) is held at -1e299: below every other value, above
// the engine's search start, and unchanged by any exponent.
// log s comes from the lower tail in logs, one Rmath call, except where
// it is within 1e-300 of 0: there -log s = exp(u) (1 + exp(u) / 2 + ...),
// so v = -u.
constexpr double tippett_zero = -1e299;
inline double tippett_score(double value, int scale) {
  const double log_s = scale == standardised ? Rf_pnorm5(value, 0, 1, 1, 1) : std::log(value);
  if (scale == standardised && log_s > -1e-300) return -Rf_pnorm5(value, 0, 1, 0, 1);
  const double v = -std::log(-log_s);
  return v == -INFINITY ? tippett_zero : v;
}
// u = log(1 - s) back from v: 1 - s = -expm1(-exp(-v)).
inline double tippett_log_tail(double v) {
  const double log_minus_log_s = -v;
  return log_minus_log_s < -700 ? log_minus_log_s
                                : std::log(-std::expm1(-std::exp(log_minus_log_s)));
}
struct Tippett {
  static constexpr double cost = 4;
  double log_exponent_lo, log_exponent_hi;
  Tippett(double size_lo, double size_hi, double epsilon) {
    const double combined = size_lo + size_hi;
    log_exponent_lo = std::log(R_pow(combined / size_lo, epsilon));
    log_exponent_hi = std::log(R_pow(combined / size_hi, epsilon));
  }
  double operator()(double a, double b) const {
    return Rf_fmax2(a - log_exponent_lo, b - log_exponent_hi);
  }
};

// Both ends. A union whose similarity s is tiny has w = -log(1 - s) = s,
// which rounds to 0 below 1e-308 (with it every late merge of well
// separated groups would tie and go by position). Below near_zero, the
// score of criteria 5, 6 and 8 is instead log s, from the lower tail of the
// same law, and so is that of criteria 3, 4 and single linkage (criterion
// 1 with epsilon 0, whose scores are the pairs' own): negative, so below every plain score (at least near_zero),
// rising with s as w does, finite down to the smallest log (a similarity
// of exactly 0 is held at score_of_zero, above the engine's search start).
constexpr double near_zero = 1e-300;
constexpr double log_near_zero = -690.77552789821368;  // log(1e-300)
constexpr double score_of_zero = -1e299;
inline double log_similarity_score(double log_s) {
  return log_s > score_of_zero ? log_s : score_of_zero;
}
// The score of one pair's similarity where w is below near_zero.
inline double near_zero_score(double value, int scale) {
  return log_similarity_score(scale == standardised ? Rf_pnorm5(value, 0, 1, 1, 1)
                                                    : std::log(value));
}
// u = log(1 - s) back from a score of criteria 1 (single linkage), 3, 4,
// 5, 6 and 8.
inline double near_zero_log_tail(double score) {
  return score >= 0 || is_nan(score) ? -score : std::log1p(-std::exp(score));
}
// log s of a score w = -log(1 - s), or of a score held as its log s.
inline double near_zero_log_similarity(double score) {
  return score < 0 ? score : std::log(-std::expm1(-score));
}

// Criteria 1, 3 and 4 on tails, for similarities that are probabilities
// (variables beyond their null sample hold 1 - 2^-53 on the plain scale,
// where these rules would tie and go by position). The engine holds
// w = -log(1 - s).
//
// Criterion 4: the smaller similarity is the larger tail, and min commutes
// with the increasing map s -> w: the plain rule on w, NaN side ignored.
using TailSmaller = criteria::Smaller;

// Criterion 3: 1 - (s_lo n_lo + s_hi n_hi) / N = (t_lo n_lo + t_hi n_hi) / N
// for the tails t = 1 - s, so the union's log tail is the log of the
// size-weighted mean of the sides' tails, by logsumexp. That holds the
// digits of the union's tail, not of s: where both sides are below 1/2
// the mean of their similarities is taken instead, in logs (log s =
// log(-expm1(-w)), or the score itself below near_zero, see below), so
// that unions of nearly unrelated clusters (s of 1e-20 or 1e-310, whose
// tails all round to 1) are ranked by their similarities. Where one side
// is above 1/2 the union's s is at least its share of 1/2 and the tails
// keep its digits.
struct TailAverage {
  static constexpr double cost = 20;
  double log_share_lo, log_share_hi;
  TailAverage(double size_lo, double size_hi) {
    const double combined = size_lo + size_hi;
    log_share_lo = std::log(size_lo / combined);
    log_share_hi = std::log(size_hi / combined);
  }
  static double log_sum(double x, double y) {
    const double top = x > y ? x : y;
    if (top == -INFINITY) return -INFINITY;
    return top + std::log1p(std::exp(-std::fabs(x - y)));
  }
  double operator()(double a, double b) const {
    if (is_nan(a) || is_nan(b)) return NAN;
    if (a <= M_LN2 && b <= M_LN2) {
      const double log_s = log_sum(log_share_lo + near_zero_log_similarity(a),
                                   log_share_hi + near_zero_log_similarity(b));
      return log_s >= log_near_zero ? -std::log1p(-std::exp(log_s))
                                    : log_similarity_score(log_s);
    }
    // A side held as its log s (< 1e-300) has w = s, nothing beside 1/2.
    const double lo = log_share_lo - (a < 0 ? 0 : a), hi = log_share_hi - (b < 0 ? 0 : b);
    const double top = lo > hi ? lo : hi;
    if (top == -INFINITY) return INFINITY;  // both sides at similarity 1
    return -(top + std::log1p(std::exp(-std::fabs(lo - hi))));
  }
};

// Criterion 1: epsilon ln(n_side) + s_side - epsilon ln(N), the larger side
// kept, has the tail t_side + epsilon ln(N / n_side): the log of that sum,
// by logsumexp of log t_side and log(epsilon ln(N / n_side)); with epsilon
// 0 (single linkage) the plain larger w. NaN side ignored.
struct TailPenalised {
  static constexpr double cost = 20;
  double log_penalty_lo, log_penalty_hi;
  TailPenalised(double epsilon, double size_lo, double size_hi) {
    const double combined = size_lo + size_hi;
    log_penalty_lo = std::log(epsilon * std::log(combined / size_lo));
    log_penalty_hi = std::log(epsilon * std::log(combined / size_hi));
  }
  static double side(double w, double log_penalty) {
    if (log_penalty == -INFINITY || is_nan(w)) return w;
    const double log_tail = -w;
    const double top = log_tail > log_penalty ? log_tail : log_penalty;
    return -(top + std::log1p(std::exp(-std::fabs(log_tail - log_penalty))));
  }
  double operator()(double a, double b) const {
    const double term_lo = side(a, log_penalty_lo), term_hi = side(b, log_penalty_hi);
    return is_nan(term_lo) ? term_hi : term_hi > term_lo ? term_hi : term_lo;
  }
};

// Criterion 8: the union's miss (1 - s) is the larger of the sides' misses
// raised to N / own size, so its log is the larger of (N / size) u: on w,
// the smaller of (N / size) w. Near 0, 1 - (1 - s)^r = r s (1 + O(s)), so
// a side's log s moves by log r.
struct CompletePower {
  static constexpr double cost = 4;
  double ratio_lo, ratio_hi;
  CompletePower(double size_lo, double size_hi) {
    const double combined = size_lo + size_hi;
    ratio_lo = combined / size_lo;
    ratio_hi = combined / size_hi;
  }
  static double side(double w, double ratio) {
    if (w >= 0 || is_nan(w)) {
      const double raised = ratio * w;
      return raised >= near_zero || is_nan(raised) ? raised
                                                   : log_similarity_score(std::log(raised));
    }
    if (w == score_of_zero) return w;
    const double log_s = std::log(ratio) + w;
    return log_s >= log_near_zero ? std::exp(log_s) : log_s;
  }
  double operator()(double a, double b) const {
    return -Rf_fmax2(-side(a, ratio_lo), -side(b, ratio_hi));
  }
};

// The normal quantile of a similarity s = 1 - exp(u): from its upper tail
// u in logs where that tail is below 1/2 (s near 1, where the digits are in
// u), from its lower tail s, in logs too, where s is below 1/2: there R's
// upper-tail quantiles fail (NaN for a tail within 1e-300 of 1), and
// log(s) = log(-expm1(u)) is exact.
inline double normal_quantile(double u) {
  return u > -M_LN2 ? Rf_qnorm5(std::log(-std::expm1(u)), 0, 1, 1, 1)
                    : Rf_qnorm5(u, 0, 1, 0, 1);
}

// Criterion 5 refers, on the plain scale, the sum of the sides' chi-square
// quantiles of 2 size_k size_side degrees of freedom back to the chi-square
// law of 2 m degrees of freedom, m = size_k (size_lo + size_hi). A quantile
// of that law at a similarity the law gave is the statistic it was given,
// so in exact arithmetic the statistic of a cluster pair is Fisher's sum
// over its m member pairs, W = -2 sum log(1 - s), and the union's is the
// sum of its sides'. Half of it, -sum u (a pair's own w), is kept, and the
// union's tail is the upper tail of the gamma law of shape m at it, in
// logs: one evaluation, no quantile.

struct FisherStatistic {
  static constexpr double cost = 200;
  static double add(double a, double b) { return a + b; }
  static double score(double half_w, double m) {
    const double w = -Rf_pgamma(half_w, m, 1, 0, 1);
    return w >= near_zero || is_nan(w) ? w : log_similarity_score(Rf_pgamma(half_w, m, 1, 1, 1));
  }
  // With the same m, a smaller statistic has the smaller score.
  static bool surely_below(double a, double b) { return a < b; }
};

// Criterion 7 refers the weighted sum of the sides' normal scores back to
// the normal law, and the next update takes the score of that value again:
// so the engine holds the scores themselves, z = qnorm(s) (larger = more
// alike, as s), and the rule is the weighted sum, with no quantile or
// distribution function in between. Standardised similarities are their own
// scores; probabilities get theirs from the tail. A similarity of exactly
// 0 (z = -Inf, which the engine would never choose) is held at -1e299 and
// combines as -Inf does: NaN beside NaN or +Inf (similarity 1), 0 beside
// anything else.
constexpr double normal_zero = -1e299;
inline double normal_score(double value, int scale) {
  const double z = scale == standardised ? value : normal_quantile(std::log1p(-value));
  return z == -INFINITY ? normal_zero : z;
}
// u = log(1 - s) of a score.
inline double normal_log_tail(double z) { return Rf_pnorm5(z, 0, 1, 0, 1); }
struct NormalScores {
  static constexpr double cost = 3;
  double weight_lo, weight_hi;
  NormalScores(double size_lo, double size_hi) {
    const double combined = size_lo + size_hi;
    weight_lo = std::sqrt(size_lo / combined);
    weight_hi = std::sqrt(size_hi / combined);
  }
  double operator()(double a, double b) const {
    if (a == normal_zero || b == normal_zero) {
      const double other = a == normal_zero ? b : a;
      return is_nan(other) || other == INFINITY ? NAN : normal_zero;
    }
    return weight_lo * a + weight_hi * b;
  }
};

// Criterion 6 on tails. With S the sum of the m member pairs' similarities
// and T = m - S the sum of their tails, the Irwin-Hall law is symmetric
// about m / 2, so the union's tail is 1 - F(S; m) = F(T; m), evaluated in
// logs by sum_uniform_law.h for every m. T is summed from the tails
// themselves; a sum below smallest_plain_sum is carried as its log (a
// negative entry, -Inf for a sum of exact zeros), so that sums of tails
// that underflow keep their digits. A NaN sum gives what the plain rule
// gives: similarity 0 up to 20 terms (its truncated powers of NaN are 0),
// NaN beyond.
constexpr double smallest_plain_sum = 1e-280;
constexpr double log_smallest_plain_sum = -644.72382603833279;  // log(1e-280)
inline double tail_sum_entry(double u) {
  const double t = std::exp(u);
  return t >= smallest_plain_sum ? t : u;
}
struct TailSum {
  // The law's inversion: about 3 us where it is evaluated.
  static constexpr double cost = 3000;
  static double add(double a, double b) {
    if (a >= 0 && b >= 0) return a + b;
    if (is_nan(a) || is_nan(b)) return NAN;
    const double la = a < 0 ? a : std::log(a);
    const double lb = b < 0 ? b : std::log(b);
    const double top = la > lb ? la : lb;
    if (top == -INFINITY) return -INFINITY;
    const double joined = top + std::log1p(std::exp(-std::fabs(la - lb)));
    return joined >= log_smallest_plain_sum ? std::exp(joined) : joined;
  }
  static double score(double entry, double m) {
    if (is_nan(entry)) return m > 20 ? NAN : 0;
    const double t = entry < 0 ? std::exp(entry) : entry;
    const double log_t = entry < 0 ? entry : (entry < 1 ? std::log(entry) : 0);
    const double u = log_sum_uniform(t, log_t, static_cast<int>(m));
    const double w = u < 0 ? -u : 0;
    if (w >= near_zero || is_nan(w)) return w;
    // s = 1 - F(T; m) = F(m - T; m): the sum of the similarities.
    const double sum = m - t;
    return log_similarity_score(sum > 0 ? log_sum_uniform(sum, std::log(sum), static_cast<int>(m))
                                        : -INFINITY);
  }
  // With the same m, a larger sum of tails has the smaller score. Entries
  // compare as their sums do: a sum kept as its log (negative) is below
  // every plain one (at least 1e-280), and logs compare as their sums.
  static bool surely_below(double a, double b) { return a > b; }
};

// The same sums referred beyond 20 terms to the normal law of mean m / 2
// and variance m / 12 that the plain scale uses there: not a route users
// take, but the measure of what the law itself changes (and, where
// nothing saturates, the plain scale's own merges).
struct TailSumNormalBeyond20 {
  static constexpr double cost = 200;
  static double add(double a, double b) { return TailSum::add(a, b); }
  static double score(double entry, double m) {
    if (m <= 20) return TailSum::score(entry, m);
    const double t = entry < 0 ? std::exp(entry) : entry;
    return -Rf_pnorm5(t, 0.5 * m, std::sqrt(m / 12.0), 1, 1);
  }
  static bool surely_below(double a, double b) { return TailSum::surely_below(a, b); }
};

}  // namespace tails
}  // namespace tarvok

#endif
