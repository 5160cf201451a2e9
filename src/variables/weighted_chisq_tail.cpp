// The upper tail of a weighted sum of noncentral chi-squares, the limiting
// law of the empirical-copula statistic beyond its null sample.
#include <cmath>

#include "../frame/interrupts.h"
#include "../glue/routines.h"

namespace {

// The second-order term of Lugannani and Rice at the standardised saddle
// point u, for standardised third and fourth cumulants l3 and l4, without
// the 1/w^3 that the normal base adds and that two laws sharing one w
// share.
double second_order(double u, double l3, double l4) {
  return (l4 / 8 - 5 * l3 * l3 / 24) / u - l3 / (2 * u * u) - 1 / (u * u * u);
}

// Lugannani and Rice with the normal base and its second-order term.
double normal_based_log_tail(double w, double u, double l3, double l4, double log_phi) {
  // P = tail(w) + phi(w) (1/u - 1/w + second-order term)
  //   = phi(w) (mills(w) - 1/w + 1/u + ...), in logs so that it holds far
  // below the smallest double.
  const double mills = std::exp(Rf_pnorm5(w, 0, 1, 0, 1) - log_phi);
  // Near the mean (w, u -> 0) the terms cancel to nothing but rounding:
  // there, in the bulk, the first-order form stands alone.
  const double second = w < 0.1 ? 0.0 : second_order(u, l3, l4) + 1 / (w * w * w);
  const double bracket = mills - 1 / w + 1 / u + second;
  return bracket > 0 ? log_phi + std::log(bracket) : Rf_pnorm5(w, 0, 1, 0, 1);
}

// A base law B with the same w as Q: P(Q > x) ~ P(B > xi) + phi(w) (1/u -
// 1/u0 + S(u) - S0(u0)), u0 and S0 the base's standardised saddle point
// and second-order term at xi (both laws' Lugannani-Rice expansions, one
// subtracted from the other). Near the mean both 1/u and 1/u0 grow
// without bound and cancel to rounding: there the base's tail stands
// alone.
double based_log_tail(double log_base, double w, double u, double second, double u0,
                      double second0, double log_phi) {
  if (w < 0.1) return log_base;
  const double correction =
      std::exp(log_phi - log_base) * (1 / u - 1 / u0 + second - second0);
  return correction > -1 ? log_base + std::log1p(correction) : log_base;
}

// The gamma base of shape a and the leading pole. The base quantile is a y
// / rate with y > 1 solving a (y - 1 - log y) = w^2 / 2, the gamma law's
// saddle-point exponent; in z = y - 1 (which keeps its digits near the
// mean), z - log1p(z) is convex and increasing, so Newton steps from 1 + 2
// r (where it is above r) fall monotonically onto the root. The base's
// own u0 is sqrt(a) z, its standardised cumulants 2 / sqrt(a) and 6 / a
// wherever it is read.
double gamma_based_log_tail(double a, double w, double u, double second, double log_phi) {
  const double r = 0.5 * w * w / a;
  double z = 1 + 2 * r;
  for (int step = 0; step < 200; ++step) {
    const double next = z - (z - std::log1p(z) - r) * (1 + z) / z;
    const bool settled = !(next < z) || z - next <= 1e-15 * z;
    if (next > 0 && next < z) z = next;
    if (settled) break;
  }
  const double log_base = Rf_pgamma(a * (1 + z), a, 1, 0, 1);
  const double u0 = std::sqrt(a) * z;
  return based_log_tail(log_base, w, u, second, u0, second_order(u0, 2 / std::sqrt(a), 6 / a),
                        log_phi);
}

// log(exp(a) + exp(b)).
double log_add(double a, double b) {
  const double top = a > b ? a : b;
  return top == -INFINITY ? top : top + std::log1p(std::exp(-std::fabs(a - b)));
}

// log P(c1 X1 + c2 X2 > xi) for X_j chi-square with k_j degrees of freedom,
// c1 > c2 > 0, exactly, by Ruben's mixture: with rho = c2 / c1,
//   (1 - 2 c1 t)^(-k1/2) = rho^(k1/2) sum_i (k1/2)_i / i! (1 - rho)^i
//                                      (1 - 2 c2 t)^(-k1/2 - i),
// so P = sum_i P(I = i) Q_i, Q_i = P(chi-square(k1 + k2 + 2i) > xi / c2),
// for I negative binomial: all terms positive; Q_(i+1) = Q_i + step_i,
// the step a Poisson term of ratio h / (shape + i + 1), h = xi / (2 c2).
// Weights, tails and steps are carried as plain numbers, each against a
// log offset that moves when the number leaves [1e-250, 1e250], so a term
// costs a few products. The sum stops where a bound on what is left falls
// below e^-40 of it: after the term j, every further ratio of terms is at
// most (1 - rho) max(1, (k1/2 + j) / (j + 1)) (1 + step_j / Q_j), the
// shape's step over the tail falling with the shape.
double two_term_log_tail(double c1, double k1, double c2, double k2, double xi,
                         tarvok::InterruptPacer &pacer) {
  const double rho = c2 / c1, half = 0.5 * xi / c2, rest = 1 - rho;
  const double shape = 0.5 * (k1 + k2);
  if (!(half > 0 && half < 1e15)) return R_NaN;
  double weight = 1, weight_at = 0.5 * k1 * std::log(rho);
  double tail = 1, tail_at = Rf_pgamma(half, shape, 1, 0, 1);
  double step = std::exp(shape * std::log(half) - half - Rf_lgammafn(shape + 1) - tail_at);
  double term = 1, partial = 1, folded = -INFINITY;
  const double small = std::exp(-40.0);
  for (double i = 0; i < 1e9; ++i) {
    weight *= rest * (0.5 * k1 + i) / (i + 1);
    tail += step;
    step *= half / (shape + i + 1);
    bool moved = false;
    double fold_at = weight_at + tail_at;
    if (weight < 1e-250) {
      weight_at += std::log(weight);
      weight = 1;
      moved = true;
    }
    if (tail > 1e250) {
      tail_at += std::log(tail);
      step /= tail;
      tail = 1;
      moved = true;
    }
    if (moved) {
      // The partial sum joins the log total; a new partial sum starts.
      folded = log_add(folded, std::log(partial) + fold_at);
      partial = 0;
      fold_at = weight_at + tail_at;
    }
    const double previous = term;
    term = weight * tail;
    partial += term;
    if (!(term == term)) return R_NaN;
    const double ratio = rest * std::fmax(1.0, (0.5 * k1 + i + 1) / (i + 2)) * (1 + step / tail);
    if (!moved && term < previous && ratio < 1 && term * ratio / (1 - ratio) < small * partial)
      break;
    pacer.done(5);
  }
  return log_add(folded, std::log(partial) + weight_at + tail_at);
}

// The same with the second group noncentral, chi-square(k2, lambda):
// that is chi-square(k2 + 2J) for J Poisson with mean lambda / 2, so the
// tail is the Poisson mixture of the central two-pole tails. Far out the
// larger J weigh more (their tails are heavier), so the sum runs past the
// Poisson mode until the terms have fallen e^-40 below the largest and
// keep falling.
double two_pole_log_tail(double c1, double k1, double c2, double k2, double lambda, double xi,
                         tarvok::InterruptPacer &pacer) {
  if (!(lambda > 0)) return two_term_log_tail(c1, k1, c2, k2, xi, pacer);
  const double half = 0.5 * lambda;
  double total = -INFINITY, top = -INFINITY, previous = -INFINITY;
  for (double J = 0; J < 1e6; ++J) {
    const double term = Rf_dpois(J, half, 1) + two_term_log_tail(c1, k1, c2, k2 + 2 * J, xi, pacer);
    if (!(term == term)) return R_NaN;
    total = log_add(total, term);
    if (term > top) top = term;
    if (J > half && term < previous && term < top - 40) break;
    previous = term;
  }
  return total;
}

}  // namespace

// ext_weighted_chisq_log_tail(coefficients, noncentrality, shift, variance,
// x): log P(Q > x) for Q = shift + sum_j c_j (Z_j + m_j)^2 + s Z_0 (Z_j
// independent standard normal, c_j > 0, m_j^2 the noncentralities, s^2 the
// variance), by a saddle-point approximation of Lugannani and Rice's kind
// with its second-order term. Where the largest coefficient belongs to
// central terms only, the far tail is theirs: it has the pole of c_1
// chi-square(k) at t = 1 / (2 c_1), and the normal base of Lugannani and
// Rice misses that shape by a nearly constant 3.4% even with its
// second-order term. The base is then a law with that pole (Wood, Booth
// and Butler 1993):
//   P ~ P(B > xi) + phi(w) (1/u - 1/u0 + S(u) - S0(u0)),
// xi the base's quantile whose saddle-point exponent is that of x, u0 its
// standardised saddle point, S and S0 the two laws' second-order terms.
// Where the next coefficient c_2 is at least a fifth of c_1, B is c_1
// chi-square(k_1) + c_2 chi-square(k_2, lambda_2) (lambda_2 the summed
// noncentrality of c_2's terms), its tail summed exactly: the two poles
// together are what the gamma law of the first alone misses (5% where c_2
// is 0.7-0.9 of c_1); this base is exact for two such coefficients.
// Otherwise B is the gamma law of the leading pole and shape k_1 / 2,
// exact for one coefficient. A noncentral leading term keeps the normal
// base (Daniels 1987). x at or below the mean of Q gives NaN
// (the approximation is meant for the tail).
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
  // The leading terms (equal up to rounding) and the next ones: k_1 and
  // k_2 their counts, each set central or not. A noncentrality below 1e-12
  // counts as none: eigenvectors orthogonal to the row means leave
  // rounding there (1e-33 and less for symmetric tie patterns), which
  // changes the law by as little but would change its base.
  double runner_up = 0;
  for (R_xlen_t j = 0; j < terms; ++j)
    if (c[j] < largest * (1 - 1e-9) && c[j] > runner_up) runner_up = c[j];
  double k1 = 0, k2 = 0, lambda2 = 0;
  bool central_lead = true;
  for (R_xlen_t j = 0; j < terms; ++j) {
    if (c[j] >= largest * (1 - 1e-9)) {
      k1 += 1;
      central_lead = central_lead && !(delta[j] > 1e-12);
    } else if (c[j] >= runner_up * (1 - 1e-9)) {
      k2 += 1;
      if (delta[j] > 1e-12) lambda2 += delta[j];
    }
  }
  // The base: 2 for the two leading poles (the second group noncentral
  // with their summed noncentrality lambda2), 1 for the gamma law of the
  // first, 0 for the normal law. Without the two-pole base (a next
  // coefficient below a fifth, or lambda2 above 50, whose Poisson mixture
  // would be long), a noncentral next coefficient within 10% acts with the
  // first far into the tail (two terms 1 and 0.95: the normal base within
  // 3% where the gamma base is off by 6%).
  const int base = !central_lead ? 0
                 : k2 > 0 && lambda2 <= 50 && runner_up >= 0.2 * largest ? 2
                 : runner_up >= 0.9 * largest && lambda2 > 0 ? 0 : 1;
  // The two-pole base's cumulant generating function and its derivatives
  // at s (of order 0 to 4); the noncentral part lambda2 c2 s / (1 - 2 c2 s)
  // has derivatives lambda2 f_d c2^d / (1 - 2 c2 s)^(d + 1), f = 1, 4, 24,
  // 192.
  auto base_cumulants = [&](double s, double *B) {
    const double one1 = 1 - 2 * largest * s, one2 = 1 - 2 * runner_up * s;
    double p1 = largest / one1, p2 = runner_up / one2;
    B[0] = -0.5 * (k1 * std::log(one1) + k2 * std::log(one2)) + lambda2 * runner_up * s / one2;
    const double factor[4] = {1, 2, 8, 48}, shifted[4] = {1, 4, 24, 192};
    for (int d = 1; d <= 4; ++d) {
      B[d] = factor[d - 1] * (k1 * p1 + k2 * p2) + lambda2 * shifted[d - 1] * p2 / one2;
      p1 *= largest / one1;
      p2 *= runner_up / one2;
    }
  };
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
    const double log_phi = Rf_dnorm4(w, 0, 1, 1);
    double K3, K4;
    higher(t, K3, K4);
    const double l3 = K3 / (K2 * std::sqrt(K2)), l4 = K4 / (K2 * K2);
    if (base == 0) {
      REAL(result)[e] = normal_based_log_tail(w, u, l3, l4, log_phi);
    } else if (base == 1) {
      REAL(result)[e] = gamma_based_log_tail(0.5 * k1, w, u, second_order(u, l3, l4), log_phi);
    } else {
      // The base's saddle point s: s K_B'(s) - K_B(s) = w^2 / 2, rising
      // from 0 at s = 0 with derivative s K_B''(s); Newton steps from the
      // saddle point of Q inside a shrinking bracket, bisection otherwise.
      double B[5], s = t;
      lo = 0;
      hi = 0.5 / largest;
      for (int step = 0; step < 200; ++step) {
        base_cumulants(s, B);
        const double gap = s * B[1] - B[0] - 0.5 * w * w;
        if (gap < 0) lo = s; else hi = s;
        double next = s - gap / (s * B[2]);
        if (!(next > lo && next < hi)) next = 0.5 * (lo + hi);
        const bool settled = std::fabs(next - s) <= 1e-15 * hi;
        s = next;
        if (settled) break;
      }
      base_cumulants(s, B);
      const double u0 = s * std::sqrt(B[2]);
      const double second0 =
          second_order(u0, B[3] / (B[2] * std::sqrt(B[2])), B[4] / (B[2] * B[2]));
      const double log_base =
          two_pole_log_tail(largest, k1, runner_up, k2, lambda2, B[1], pacer);
      REAL(result)[e] =
          based_log_tail(log_base, w, u, second_order(u, l3, l4), u0, second0, log_phi);
    }
    pacer.done(200.0 * static_cast<double>(terms));
  }
  UNPROTECT(1);
  return result;
}

