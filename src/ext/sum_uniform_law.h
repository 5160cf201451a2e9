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
//     terms fall at least by half each: the ratio of term i + 1 to term i,
//     (m - i) / (i + 1) (1 - 1 / (x - i))^m, falls with i, so when the
//     first ratio is at most 1/2 the sum keeps all its digits. This covers
//     x up to about m / log(2 m), far into the lower tail.
//   - elsewhere the second-order saddle-point form (Lugannani-Rice with
//     Daniels' correction), and within a quarter standard deviation of the
//     middle, where its terms cancel, the Edgeworth series to 1 / m^2. Its
//     relative error in F, measured against 4000-bit evaluations of the
//     alternating sum: at most 5e-5 at m = 49 and falling as 1 / m^2 (2e-6
//     at m = 200, 4e-7 at m = 400); the tests hold it to that bound.
#ifndef TARVOK_EXT_SUM_UNIFORM_LAW_H
#define TARVOK_EXT_SUM_UNIFORM_LAW_H

#include <cmath>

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
    // In place, ascending: entry i reads the old entries i and i + 1.
    for (int i = 0; i <= shifts; ++i) {
      const double y = x - i;
      f[i] = y >= j ? 1 : (y * f[i] + (j - y) * f[i + 1]) * inverse;
    }
  }
  return f[0];
}

// log F(x; m) by the alternating sum when its terms fall by half or more
// each; returns false (and writes nothing) when they do not.
inline bool log_sum_uniform_alternating(double x, double m, double *log_f) {
  // log of term i over term 0: log C(m, i) + m log(1 - i / x).
  const int last = static_cast<int>(x);  // terms with x - i > 0
  if (last == 0) {
    *log_f = m * std::log(x) - Rf_lgammafn(m + 1);
    return true;
  }
  const double first = std::log(m) + m * std::log1p(-1 / x);
  if (first > -M_LN2) return false;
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

// The cumulant function of one uniform, K(t) = log((e^t - 1) / t), and its
// derivatives, with series near t = 0 where the closed forms cancel. For
// the saddle point only t < 0 is used (x below the mean).
struct UniformCumulants {
  double k0_centred;  // K(t) - t / 2 = log(sinh(t / 2) / (t / 2))
  double k1, k2, k3, k4;
  explicit UniformCumulants(double t) {
    const double z = 0.5 * t;
    const double t2 = t * t;
    if (std::fabs(z) < 0.25) {
      const double z2 = z * z;
      k0_centred = z2 * (1.0 / 6 + z2 * (-1.0 / 180 + z2 * (1.0 / 2835 + z2 * (-1.0 / 37800 + z2 / 467775))));
    } else {
      k0_centred = std::log(std::sinh(std::fabs(z)) / std::fabs(z));
    }
    if (std::fabs(t) < 0.1) {
      k1 = 0.5 + t * (1.0 / 12 + t2 * (-1.0 / 720 + t2 * (1.0 / 30240 - t2 / 1209600)));
      k2 = 1.0 / 12 + t2 * (-1.0 / 240 + t2 * (1.0 / 6048 - t2 / 172800));
      k3 = t * (-1.0 / 120 + t2 * (1.0 / 1512 - t2 / 28800));
      k4 = -1.0 / 120 + t2 * (1.0 / 504 - t2 / 5760);
    } else {
      const double s = std::sinh(z);
      const double s2 = s * s;
      k1 = 0.5 + 0.5 * std::cosh(z) / s - 1 / t;
      k2 = 1 / t2 - 0.25 / s2;
      k3 = -2 / (t2 * t) + 0.25 * std::cosh(z) / (s2 * s);
      k4 = 6 / (t2 * t2) - (2 + std::cosh(t)) / (8 * s2 * s2);
    }
  }
};

// K'(t) and K''(t) for t < 0, from one expm1 (series near 0).
inline void uniform_mean_variance(double t, double *k1, double *k2) {
  if (t > -0.1) {
    const double t2 = t * t;
    *k1 = 0.5 + t * (1.0 / 12 + t2 * (-1.0 / 720 + t2 * (1.0 / 30240 - t2 / 1209600)));
    *k2 = 1.0 / 12 + t2 * (-1.0 / 240 + t2 * (1.0 / 6048 - t2 / 172800));
    return;
  }
  const double em1 = std::expm1(t);
  *k1 = 1 + 1 / em1 - 1 / t;
  *k2 = 1 / (t * t) - (em1 + 1) / (em1 * em1);
}

// The saddle point t < 0 of mean mu in (0, 1/2): K'(t) = mu. K' rises and
// is convex below 0, so after at most one step Newton's steps stay right
// of the root and converge; the start is Cohen's inverse of the Langevin
// function (K'(t) - 1/2 = L(t / 2) / 2), within a few per cent. Once a step
// is below 1e-9 of t the next would be below 1e-17.
inline double uniform_saddle_point(double mu) {
  const double a = 2 * mu - 1;
  double t = 2 * a * (3 - a * a) / (1 - a * a);
  for (int step = 0; step < 60; ++step) {
    double k1, k2;
    uniform_mean_variance(t, &k1, &k2);
    double next = t - (k1 - mu) / k2;
    if (!(next < 0)) next = 0.5 * t;
    const bool done = std::fabs(next - t) <= 1e-9 * std::fabs(t);
    t = next;
    if (done) break;
  }
  return t;
}

// log F(x; m) for m > exact_terms and 1 <= x <= m / 2, by the saddle point.
inline double log_sum_uniform_saddle(double x, double m) {
  const double sd = std::sqrt(m / 12);
  const double z = (x - 0.5 * m) / sd;
  if (z > -1) {
    // Edgeworth: standardised cumulants of a uniform, 4th -6/5, 6th 48/7.
    const double k4 = -1.2, k6 = 48.0 / 7;
    const double z2 = z * z;
    const double he3 = z * (z2 - 3);
    const double he5 = z * (z2 * (z2 - 10) + 15);
    const double he7 = z * (z2 * (z2 * (z2 - 21) + 105) - 105);
    const double correction = k4 / (24 * m) * he3 + k4 * k4 / (1152 * m * m) * he7 +
                              k6 / (720 * m * m) * he5;
    return std::log(Rf_pnorm5(z, 0, 1, 1, 0) -
                    Rf_dnorm4(z, 0, 1, 0) * correction);
  }
  const double mu = x / m;
  const double t = uniform_saddle_point(mu);
  const UniformCumulants c(t);
  // t mu - K(t) = t (mu - 1/2) - (K(t) - t / 2), both parts positive-ish.
  const double exponent = t * (mu - 0.5) - c.k0_centred;
  const double w = -std::sqrt(2 * m * (exponent > 0 ? exponent : 0));
  const double variance = m * c.k2;
  const double u = t * std::sqrt(variance);
  const double rho3 = m * c.k3 / (variance * std::sqrt(variance));
  const double rho4 = m * c.k4 / (variance * variance);
  const double correction = (rho4 / 8 - 5 * rho3 * rho3 / 24) / u - 1 / (u * u * u) -
                            rho3 / (2 * u * u) + 1 / (w * w * w);
  // F = phi(w) (Phi(w) / phi(w) + 1 / w - 1 / u - correction), in logs.
  const double log_phi = Rf_dnorm4(w, 0, 1, 1);
  const double mills = std::exp(Rf_pnorm5(w, 0, 1, 1, 1) - log_phi);
  const double bracket = mills + 1 / w - 1 / u - correction;
  return log_phi + std::log(bracket);
}

// log F(x; m) for 0 <= x <= m / 2 (log_x: log x, exact where x underflows).
inline double log_sum_uniform_lower(double x, double log_x, int m) {
  if (x < 1) return m * log_x - Rf_lgammafn(m + 1.0);
  if (m <= exact_terms) return std::log(sum_uniform_recursion(x, m));
  double log_f;
  if (log_sum_uniform_alternating(x, m, &log_f)) return log_f;
  return log_sum_uniform_saddle(x, m);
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
