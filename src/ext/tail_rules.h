// The probability criteria on the scale of the upper tail. A similarity s
// is carried as u = log(1 - s), the natural log of its upper tail, so that
// values that round to 1 on the plain scale (1 - 1e-30, or pnorm(z) for
// z > 8.3) keep their digits down to the smallest double and below. The
// engines hold w = -u = -log(1 - s) >= 0: larger is more alike, as for s,
// so they choose with exactly their tie rules, and a NaN stays a NaN.
//
// Each rule is the plain-scale rule of the same criterion rewritten on
// tails (rules.h has the plain ones): R's distribution functions asked for
// the upper tail in logs (lower_tail 0, log_p 1), and log1p / expm1 where a
// tail is formed from its complement.
#ifndef TARVOK_EXT_TAIL_RULES_H
#define TARVOK_EXT_TAIL_RULES_H

#include <cfloat>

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

// log(1 - exp(x)) for x <= 0, accurate at both ends: expm1 near 0, log1p
// far from it (the split at -log 2 of R's own R_Log1_Exp).
inline double log1mexp(double x) {
  return x > -M_LN2 ? std::log(-std::expm1(x)) : std::log1p(-std::exp(x));
}

// Criterion 2: 1 - s^e = -expm1(e log s), with log s = log(1 - exp(u))
// formed on the tail; the union keeps the larger similarity (the smaller
// tail). An exponent of exactly 1 (epsilon 0) passes u through unchanged.
// Below u = -700 the tail exp(u) is about to underflow, and log s = -exp(u)
// with it: there 1 - s^e = e exp(u) (1 - (e - 1) exp(u) / 2 + ...), whose
// log is log(e) + u to far beyond double precision.
struct Tippett {
  static constexpr double cost = 150;  // two logs and two exps per side
  double exponent_lo, exponent_hi;
  Tippett(double size_lo, double size_hi, double epsilon) {
    const double combined = size_lo + size_hi;
    exponent_lo = R_pow(combined / size_lo, epsilon);
    exponent_hi = R_pow(combined / size_hi, epsilon);
  }
  static double side(double w, double exponent) {
    if (exponent == 1) return w;
    if (w > 700) return w - std::log(exponent);
    return -log1mexp(exponent * log1mexp(-w));
  }
  double operator()(double a, double b) const {
    return Rf_fmax2(side(a, exponent_lo), side(b, exponent_hi));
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
constexpr double fisher_cost = criteria::fisher_cost;
inline double fisher_value(double size_k, double size_lo, double size_hi,
                           double a, double b) {
  const double df_lo = 2 * size_k * size_lo;
  const double df_hi = 2 * size_k * size_hi;
  const double df = 2 * size_k * (size_lo + size_hi);
  return -Rf_pchisq(chisq_quantile(-a, df_lo) + chisq_quantile(-b, df_hi), df, 0, 1);
}

// Criterion 7: normal scores from the upper tails, weighted by
// sqrt(own size / N), referred back likewise.
struct NormalScores {
  static constexpr double cost = 200;
  double weight_lo, weight_hi;
  NormalScores(double size_lo, double size_hi) {
    const double combined = size_lo + size_hi;
    weight_lo = std::sqrt(size_lo / combined);
    weight_hi = std::sqrt(size_hi / combined);
  }
  double operator()(double a, double b) const {
    const double score_lo = normal_quantile(-a);
    const double score_hi = normal_quantile(-b);
    return -Rf_pnorm5(weight_lo * score_lo + weight_hi * score_hi, 0, 1, 0, 1);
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
