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

#include "../criteria/rules.h"
#include "../frame/host.h"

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

// Criterion 8: the union's miss (1 - s) is the larger of the sides' misses
// raised to N / own size, so its log is the larger of (N / size) u.
struct CompletePower {
  static constexpr double cost = 4;
  double ratio_lo, ratio_hi;
  CompletePower(double size_lo, double size_hi) {
    const double combined = size_lo + size_hi;
    ratio_lo = combined / size_lo;
    ratio_hi = combined / size_hi;
  }
  double operator()(double a, double b) const {
    return -Rf_fmax2(ratio_lo * -a, ratio_hi * -b);
  }
};

// The quantiles of a similarity s = 1 - exp(u): from its upper tail u in
// logs where that tail is below 1/2 (s near 1, where the digits are in u),
// from its lower tail s, in logs too, where s is below 1/2: there R's
// upper-tail quantiles fail (NaN for a tail within 1e-300 of 1), and
// log(s) = log(-expm1(u)) is exact.
inline double chisq_quantile(double u, double df) {
  return u > -M_LN2 ? Rf_qchisq(std::log(-std::expm1(u)), df, 1, 1) : Rf_qchisq(u, df, 0, 1);
}
inline double normal_quantile(double u) {
  return u > -M_LN2 ? Rf_qnorm5(std::log(-std::expm1(u)), 0, 1, 1, 1)
                    : Rf_qnorm5(u, 0, 1, 0, 1);
}

// Criterion 5: chi-square quantiles of the two sides (a similarity near 1
// has a small tail and a large quantile), summed, and referred back as an
// upper tail in logs.
constexpr int fisher_cost = criteria::fisher_cost;
inline double fisher_value(double size_k, double size_lo, double size_hi,
                           double a, double b) {
  const double df_lo = 2 * size_k * size_lo;
  const double df_hi = 2 * size_k * size_hi;
  const double df = 2 * size_k * (size_lo + size_hi);
  return -Rf_pchisq(chisq_quantile(-a, df_lo) + chisq_quantile(-b, df_hi), df, 0, 1);
}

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

// The sum-of-uniforms distribution F(x; m) for 1 <= x <= m / 2 and m <= 20,
// by the alternating sum: there its terms do not cancel to nothing.
inline double sum_uniform_lower(double x, int m) {
  double sum = 0;
  double sign = 1;
  for (int i = 0; i <= m && x - i > 0; ++i) {
    sum += sign * R_pow_di(x - i, m) / (Rf_gammafn(m - i + 1) * Rf_gammafn(i + 1));
    sign = -sign;
  }
  return sum;
}

// Criterion 6 on tails. With S the sum of the m members' similarities and
// T = m - S the sum of their tails, the Irwin-Hall law is symmetric about
// m / 2, so the union's tail is 1 - F(S; m) = F(T; m). T is summed from the
// tails themselves (log_t = log T, for a T that underflows). Below T = 1
// only the first term of the alternating sum is left, T^m / m!, taken in
// logs; up to m / 2 the alternating sum at T; beyond it 1 - F(m - T; m)
// (the smaller argument, where the sum keeps its digits); beyond 20 terms
// the normal law with mean m / 2 and variance m / 12, in logs. So the
// result lies in [0, 1] on the similarity scale. Returns w; a NaN sum
// gives what the plain rule gives (similarity 0 up to 20 terms, NaN
// beyond).
inline double sum_uniform_value(double t, double log_t, int m) {
  if (m > 20) return -Rf_pnorm5(t, 0.5 * m, std::sqrt(m / 12.0), 1, 1);
  if (is_nan(t) || m < 0) return 0;
  double u;
  if (t < 1)
    u = m * log_t - Rf_lgammafn(m + 1.0);
  else if (t <= 0.5 * m)
    u = std::log(sum_uniform_lower(t, m));
  else
    u = std::log1p(-sum_uniform_lower(m - t, m));
  return u < 0 ? -u : 0;
}

// Below this a sum of tails may have lost terms to underflow; it is then
// summed again in logs.
constexpr double smallest_safe_sum = 1e-280;

}  // namespace tails
}  // namespace tarvok

#endif
