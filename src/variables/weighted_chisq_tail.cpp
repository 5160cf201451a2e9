// The upper tail of a weighted sum of noncentral chi-squares, the limiting
// law of the empirical-copula statistic beyond its null sample.
#include <cmath>

#include "../frame/interrupts.h"
#include "../glue/routines.h"

namespace {

// Lugannani and Rice with the normal base and its second-order term.
template <class Higher>
double normal_based_log_tail(double t, double w, double u, double K2, double log_phi,
                             const Higher &higher) {
  // P = tail(w) + phi(w) (1/u - 1/w + second-order term)
  //   = phi(w) (mills(w) - 1/w + 1/u + ...), in logs so that it holds far
  // below the smallest double.
  const double mills = std::exp(Rf_pnorm5(w, 0, 1, 0, 1) - log_phi);
  double K3, K4;
  higher(t, K3, K4);
  const double l3 = K3 / (K2 * std::sqrt(K2)), l4 = K4 / (K2 * K2);
  // Near the mean (w, u -> 0) the terms cancel to nothing but rounding:
  // there, in the bulk, the first-order form stands alone.
  const double second = w < 0.1 ? 0.0
      : (l4 / 8 - 5 * l3 * l3 / 24) / u - l3 / (2 * u * u) - 1 / (u * u * u) + 1 / (w * w * w);
  const double bracket = mills - 1 / w + 1 / u + second;
  return bracket > 0 ? log_phi + std::log(bracket) : Rf_pnorm5(w, 0, 1, 0, 1);
}

// The same with the gamma base of shape a and the leading pole. The base
// quantile is a y / rate with y > 1 solving a (y - 1 - log y) = w^2 / 2,
// the gamma law's saddle-point exponent; in z = y - 1 (which keeps its
// digits near the mean), z - log1p(z) is convex and increasing, so Newton
// steps from 1 + 2 r (where it is above r) fall monotonically onto the
// root. The base's own u0 is sqrt(a) z.
double gamma_based_log_tail(double a, double w, double u, double log_phi) {
  const double r = 0.5 * w * w / a;
  double z = 1 + 2 * r;
  for (int step = 0; step < 200; ++step) {
    const double next = z - (z - std::log1p(z) - r) * (1 + z) / z;
    const bool settled = !(next < z) || z - next <= 1e-15 * z;
    if (next > 0 && next < z) z = next;
    if (settled) break;
  }
  const double log_base = Rf_pgamma(a * (1 + z), a, 1, 0, 1);
  // Near the mean both 1/u and 1/u0 grow without bound and cancel to
  // rounding: there the base's tail stands alone.
  if (w < 0.1) return log_base;
  const double correction = std::exp(log_phi - log_base) * (1 / u - 1 / (std::sqrt(a) * z));
  return correction > -1 ? log_base + std::log1p(correction) : log_base;
}

}  // namespace

// ext_weighted_chisq_log_tail(coefficients, noncentrality, shift, variance,
// x): log P(Q > x) for Q = shift + sum_j c_j (Z_j + m_j)^2 + s Z_0 (Z_j
// independent standard normal, c_j > 0, m_j^2 the noncentralities, s^2 the
// variance), by a saddle-point approximation of Lugannani and Rice's kind.
// Where the largest coefficient belongs to central terms only, the far
// tail is theirs: it has the pole of c_1 chi-square(k) at t = 1 / (2 c_1),
// and the normal base of Lugannani and Rice misses that shape by a nearly
// constant 3.4% even with its second-order term. The base is then the
// gamma law of that pole and shape k / 2 (Wood, Booth and Butler 1993):
//   P ~ G(xi) + phi(w) (1/u - 1/u0),
// xi the gamma quantile whose saddle-point exponent is that of x, u0 its
// standardised saddle point; exact for one such term and within 0.2%
// from 1e-3 to 1e-12 while the next coefficient is at most half of c_1.
// A noncentral leading term, or a next coefficient within 10% of c_1,
// keeps the normal base with its second-order term (Daniels 1987). x at
// or below the mean of Q gives NaN (the approximation is meant for the
// tail).
extern "C" SEXP ext_weighted_chisq_log_tail(SEXP coefficients, SEXP noncentrality, SEXP shift_in,
                                            SEXP variance_in, SEXP x_in) {
  if (TYPEOF(coefficients) != REALSXP || XLENGTH(coefficients) < 1 ||
      TYPEOF(noncentrality) != REALSXP || XLENGTH(noncentrality) != XLENGTH(coefficients) ||
      TYPEOF(shift_in) != REALSXP || XLENGTH(shift_in) != 1 || TYPEOF(variance_in) != REALSXP ||
      XLENGTH(variance_in) != 1 || !(REAL(variance_in)[0] >= 0) || TYPEOF(x_in) != REALSXP)
    Rf_error("internal error: coefficients, noncentralities, shift, variance and x must be doubles");
  const double *c = REAL(coefficients), *delta = REAL(noncentrality);
  const double shift = REAL(shift_in)[0], s2 = REAL(variance_in)[0];
  const R_xlen_t terms = XLENGTH(coefficients);
  double largest = 0, mean = shift;
  for (R_xlen_t j = 0; j < terms; ++j) {
    if (!(c[j] > 0) || !(delta[j] >= 0))
      Rf_error("internal error: coefficients must be positive, noncentralities not negative");
    if (c[j] > largest) largest = c[j];
    mean += c[j] * (1 + delta[j]);
  }
  // The leading terms (equal up to rounding): the gamma base's shape is
  // half their count, unless one of them is noncentral, or the next
  // coefficient comes within 10% of theirs. There the two poles act
  // together far into the tail, and the normal base is the closer (two
  // terms 1 and 0.95: within 3% where the gamma base is off by 6%).
  double shape = 0, runner_up = 0;
  for (R_xlen_t j = 0; j < terms; ++j) {
    if (c[j] < largest * (1 - 1e-9)) {
      if (c[j] > runner_up) runner_up = c[j];
      continue;
    }
    if (delta[j] > 0) {
      shape = 0;
      break;
    }
    shape += 0.5;
  }
  if (runner_up >= 0.9 * largest) shape = 0;
  // The cumulant generating function of Q - shift and its two derivatives.
  auto cumulants = [&](double t, double &K, double &K1, double &K2) {
    K = 0.5 * s2 * t * t;
    K1 = s2 * t;
    K2 = s2;
    for (R_xlen_t j = 0; j < terms; ++j) {
      const double one = 1 - 2 * c[j] * t;
      K += -0.5 * std::log(one) + c[j] * delta[j] * t / one;
      K1 += c[j] / one + c[j] * delta[j] / (one * one);
      K2 += 2 * c[j] * c[j] / (one * one) + 4 * c[j] * c[j] * delta[j] / (one * one * one);
    }
  };
  // Its third and fourth derivatives (the normal part has none).
  auto higher = [&](double t, double &K3, double &K4) {
    K3 = 0;
    K4 = 0;
    for (R_xlen_t j = 0; j < terms; ++j) {
      const double one = 1 - 2 * c[j] * t, c3 = c[j] * c[j] * c[j];
      const double one3 = one * one * one;
      K3 += 8 * c3 / one3 + 24 * c3 * delta[j] / (one3 * one);
      K4 += 48 * c3 * c[j] / (one3 * one) + 192 * c3 * c[j] * delta[j] / (one3 * one * one);
    }
  };
  const R_xlen_t count = XLENGTH(x_in);
  SEXP result = PROTECT(Rf_allocVector(REALSXP, count));
  tarvok::InterruptPacer pacer;
  for (R_xlen_t e = 0; e < count; ++e) {
    const double x = REAL(x_in)[e] - shift;
    if (!(REAL(x_in)[e] > mean)) {
      REAL(result)[e] = R_NaN;
      continue;
    }
    // K'(t) = x for t in (0, 1 / (2 largest)) (any t > 0 without terms'
    // poles only for a normal part, which has no terms here): Newton steps
    // kept inside a shrinking bracket, bisection otherwise.
    double lo = 0, hi = 0.5 / largest, t = 0, K, K1, K2;
    for (int step = 0; step < 200; ++step) {
      cumulants(t, K, K1, K2);
      if (K1 < x) lo = t; else hi = t;
      double next = t - (K1 - x) / K2;
      if (!(next > lo && next < hi)) next = 0.5 * (lo + hi);
      const bool settled = std::fabs(next - t) <= 1e-15 * hi;
      t = next;
      if (settled) break;
    }
    cumulants(t, K, K1, K2);
    const double w = std::sqrt(std::fmax(2 * (t * x - K), 0.0));
    const double u = t * std::sqrt(K2);
    // P = tail(w) + phi(w) (1/u - 1/w + second-order term)
    //   = phi(w) (mills(w) - 1/w + 1/u + ...), in logs so that it holds far
    // below the smallest double.
    const double log_phi = Rf_dnorm4(w, 0, 1, 1);
    REAL(result)[e] = shape > 0 ? gamma_based_log_tail(shape, w, u, log_phi)
                                : normal_based_log_tail(t, w, u, K2, log_phi, higher);
    pacer.done(200.0 * static_cast<double>(terms));
  }
  UNPROTECT(1);
  return result;
}

// The exact weighted statistic for other translation units of TarvokExt
// (copula_statistic.h): rows in increasing order of alpha, each with the
