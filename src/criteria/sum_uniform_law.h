// The law of a sum of m independent uniforms on [0, 1] (Irwin-Hall), in
// logs: log F(x; m) for every m, accurate where F is far below double's
// range and where it is close to 1.
//
// F is symmetric about m / 2, so only x <= m / 2 is evaluated and
// F(x) = 1 - F(m - x) above it. Below m / 2 the evaluation is, in order:
//
//   - x < 1: F = x^m / m! exactly (one term of the alternating sum).
//   - m <= exact_terms: the positive recursion of the cardinal B-spline,
//     m F_m(y) = y F_{m-1}(y) + (m - y) F_{m-1}(y - 1), over the shifts
//     y = x, x - 1, ..., down to 0: every weight lies in [0, 1], nothing
//     cancels, and the relative error grows by a few ulps a level (below
//     1e-13 at m = 48). O(m x) operations.
//   - the alternating sum (1/m!) sum_i (-1)^i C(m, i) (x - i)^m where its
//     terms fall fast: the ratio of term i + 1 to term i,
//     (m - i) / (i + 1) (1 - 1 / (x - i))^m, falls with i, so when the
//     first ratio r is at most 0.9 the sum is at least (1 - r) times its
//     first term and the magnitudes at most 1 / (1 - r) times it: the
//     relative error stays below 100 ulps. This covers x up to about
//     m / log(m), far into the lower tail.
//   - elsewhere the inversion of the moment generating function along the
//     vertical line Re z = c < 0 near the saddle point,
//       F(x) = -(1/pi) int_0^Inf Re[exp(m L(z) - z (x - m/2)) / z] dv,
//     z = c + iv, L(z) = log(sinh(z/2) / (z/2)), by the trapezoidal rule.
//     The integrand is analytic within |c| of the real v axis (the pole
//     of 1/z, the zeros of sinh), so a step below 0.15 |c| and half the
//     integrand's width leaves an error of order exp(-2 pi / 0.15), far
//     below rounding; 20 to 100 points. The line is exact for any c < 0,
//     so near the middle, where the saddle point nears the pole at 0, it
//     is kept 2 / sqrt(m) away. The relative error in F is that of
//     m L(z) in double, about 1e-16 |log F| + 1e-16 min(m, 2000): below
//     1e-13 for m up to 1e4 and F above 1e-300 (measured against
//     3000-bit evaluations of the alternating sum; the tests hold it to
//     1e-12), and it is the same smooth form on both sides of every
//     switch, so F is monotone in x and m to that accuracy.
#ifndef TARVOK_EXT_SUM_UNIFORM_LAW_H
#define TARVOK_EXT_SUM_UNIFORM_LAW_H

#include <cmath>
#include <complex>

#include "../frame/host.h"

namespace tarvok {
namespace tails {

// Up to this many terms the positive recursion is cheap (at most 1200
// multiply-adds) and exact to the last digits.
constexpr int exact_terms = 48;

// F(x; m) by the positive recursion, 1 <= x <= m / 2, m <= exact_terms.
inline double sum_uniform_recursion(double x, int m) {
  double f[exact_terms + 2];
  const int shifts = static_cast<int>(x);  // y = x - i > 0 for i <= shifts
  // Level 1: F_1(y) = min(y, 1) for y > 0.
  for (int i = 0; i <= shifts; ++i) {
    const double y = x - i;
    f[i] = y < 1 ? y : 1;
  }
  f[shifts + 1] = 0;
  for (int j = 2; j <= m; ++j) {
    const double inverse = 1.0 / j;
    // Shifts y >= j hold F_j(y) = 1 (as they held 1 at the level before);
    // the others, y < j, have weights in [0, 1]. In place, ascending: entry
    // i reads the old entries i and i + 1.
    const int first = x - j < 0 ? 0 : static_cast<int>(x - j) + 1;
    for (int i = first; i <= shifts; ++i) {
      const double y = x - i;
      f[i] = (y * f[i] + (j - y) * f[i + 1]) * inverse;
    }
  }
  return f[0];
}

// log F(x; m) by the alternating sum when its first ratio is at most 0.9;
// returns false (and writes nothing) when it is not.
inline bool log_sum_uniform_alternating(double x, double m, double *log_f) {
  // log of term i over term 0: log C(m, i) + m log(1 - i / x).
  const int last = static_cast<int>(x);  // terms with x - i > 0
  if (last == 0) {
    *log_f = m * std::log(x) - Rf_lgammafn(m + 1);
    return true;
  }
  // The first ratio is at least m exp(-m / (x - 1)): above 0.9 whenever
  // 4 (x - 1) > m (m > 48 here), which spares its logs in the middle.
  if (4 * (x - 1) > m) return false;
  const double first = std::log(m) + m * std::log1p(-1 / x);
  if (first > std::log(0.9)) return false;
  double sum = 0;  // sum of (-1)^i term_i / term_0 for i >= 1
  double log_choose = 0;
  double sign = -1;
  for (int i = 1; i <= last; ++i) {
    log_choose += std::log((m - i + 1) / i);
    const double log_ratio = log_choose + m * std::log1p(-i / x);
    const double ratio = std::exp(log_ratio);
    sum += sign * ratio;
    if (ratio < 1e-17) break;
    sign = -sign;
  }
  *log_f = m * std::log(x) - Rf_lgammafn(m + 1) + std::log1p(sum);
  return true;
}

// log(sinh(h) / h) for complex h: by its series where it is small (the
// coefficients 2^2k B_2k / (2k (2k)!)), so that m times it keeps its
// absolute accuracy for large m, directly elsewhere.
inline std::complex<double> log_sinhc(std::complex<double> h) {
  const double size = std::abs(h);
  if (size < 0.3) {
    static const double coefficient[10] = {
        0.16666666666666666,     -0.0055555555555555558, 0.00035273368606701937,
        -2.6455026455026456e-05, 2.1377799155576935e-06, -1.803670234005331e-07,
        1.5661391322766986e-08,  -1.3884130493737299e-09, 1.2504359176004997e-10,
        -1.1402575602296091e-11};
    const std::complex<double> h2 = h * h;
    std::complex<double> sum = coefficient[9];
    for (int k = 8; k >= 0; --k) sum = sum * h2 + coefficient[k];
    return sum * h2;
  }
  return std::log(std::sinh(h) / h);
}

// A point c < 0 of the vertical line for x = mu m, mu in (0, 1/2]: the
// real saddle point K'(c) = mu of one uniform's cumulant function
// K(t) = log((e^t - 1) / t), by bisection on the monotone K' to a relative
// 1e-6 (the line needs no more: any c < 0 gives the exact integral), at
// most -2 / sqrt(m).
inline double uniform_line(double mu, double m) {
  auto slope = [](double t) {  // K'(t) = 1 + 1 / (e^t - 1) - 1 / t
    return t > -1e-3 ? 0.5 + t / 12 : 1 + 1 / std::expm1(t) - 1 / t;
  };
  double lo = -1 / mu - 1, hi = 0;  // K'(lo) < mu <= K'(0) = 1/2
  for (int step = 0; step < 80 && hi - lo > 1e-6 * -hi; ++step) {
    const double mid = 0.5 * (lo + hi);
    if (slope(mid) < mu) lo = mid; else hi = mid;
  }
  const double edge = -2 / std::sqrt(m);
  return hi < edge ? hi : edge;
}

// log F(x; m) for 1 <= x <= m / 2 by the inversion on the line Re z = c.
inline double log_sum_uniform_inversion(double x, double m) {
  const double c = uniform_line(x / m, m);
  const double d = x - 0.5 * m;  // exact for x near m / 2
  const double base = m * log_sinhc(std::complex<double>(0.5 * c, 0)).real() - c * d;
  // Width of the integrand in v: 1 / sqrt(m K''(c)).
  const double e = std::expm1(c);
  const double k2 = c > -1e-3 ? 1.0 / 12 : 1 / (c * c) - (e + 1) / (e * e);
  const double width = 1 / std::sqrt(m * k2);
  const double step = std::fmin(0.15 * -c, 0.5 * width);
  // The sum of the even integrand over the whole line, halved: g(0) / 2 +
  // sum_k g(k h), until the modulus of the terms (which falls on the
  // whole but the sinh's periodic bumps, small for m > 48) is negligible.
  double sum = 0.5 / c, size = 0.5 / -c;
  for (int k = 1; k < 100000; ++k) {
    const std::complex<double> z(c, k * step);
    const std::complex<double> exponent = m * log_sinhc(0.5 * z) - z * d - base;
    const double modulus = std::exp(exponent.real()) / std::abs(z);
    if (modulus < 1e-19 * size && k * step > 3 * width) break;
    sum += (std::exp(exponent) / z).real();
    size += modulus;
  }
  const double pi = 3.141592653589793;
  return base + std::log(-sum * step / pi);
}

// log F(x; m) for 0 <= x <= m / 2 (log_x: log x, exact where x underflows).
inline double log_sum_uniform_lower(double x, double log_x, int m) {
  if (x < 1) return m * log_x - Rf_lgammafn(m + 1.0);
  if (m <= exact_terms) return std::log(sum_uniform_recursion(x, m));
  double log_f;
  if (log_sum_uniform_alternating(x, m, &log_f)) return log_f;
  return log_sum_uniform_inversion(x, m);
}

// log F(x; m) of the sum of m >= 1 uniforms, 0 <= x <= m; log_x is log x.
inline double log_sum_uniform(double x, double log_x, int m) {
  if (x <= 0.5 * m) return log_sum_uniform_lower(x, log_x, m);
  const double y = m - x;
  if (!(y > 0)) return 0;
  const double f = std::exp(log_sum_uniform_lower(y, std::log(y), m));
  return std::log1p(-f);
}

}  // namespace tails
}  // namespace tarvok

#endif
