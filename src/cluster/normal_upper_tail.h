// log(1 - pnorm(x)) of a standard normal, the working scores' first step
// on the standardised scale, for every pair of the vector: the value of
// Rmath's pnorm(x, 0, 1, lower_tail = 0, log_p = 1) to the last bit.
//
// It is Cody's rational approximations in the arrangement Rmath gives them
// (pnorm_both), the same constants, operations in the same order, the
// same libm calls, with what the upper tail in logs never reads left out:
// Rmath forms both tails' logs for x < -0.674 and keeps one, calls ldexp
// for its halvings (a multiplication by 0.5 here, exact alike, subnormals
// rounded alike), and goes through two calls per value. About a third of
// the time per value; the tests compare it with Rmath over every branch.
// The file is compiled without contraction into fused multiply-adds, as
// R's own library is built, so that every product and sum rounds alike.
#ifndef TARVOK_CLUSTER_NORMAL_UPPER_TAIL_H
#define TARVOK_CLUSTER_NORMAL_UPPER_TAIL_H

#include <cfloat>
#include <cmath>

namespace tarvok {
namespace cluster {

inline double normal_log_upper_tail(double x) {
  if (std::isnan(x)) return x + 0.0 + 1.0;  // as pnorm returns x + mu + sigma
  if (!std::isfinite(x)) return x < 0 ? 0.0 : -INFINITY;
  static const double a[5] = {2.2352520354606839287, 161.02823106855587881,
                              1067.6894854603709582, 18154.981253343561249,
                              0.065682337918207449113};
  static const double b[4] = {47.20258190468824187, 976.09855173777669322,
                              10260.932208618978205, 45507.789335026729956};
  static const double c[9] = {0.39894151208813466764, 8.8831497943883759412,
                              93.506656132177855979,  597.27027639480026226,
                              2494.5375852903726711,  6848.1904505362823326,
                              11602.651437647350124,  9842.7148383839780218,
                              1.0765576773720192317e-8};
  static const double d[8] = {22.266688044328115691, 235.38790178262499861,
                              1519.377599407554805,  6485.558298266760755,
                              18615.571640885098091, 34900.952721145977266,
                              38912.003286093271411, 19685.429676859990727};
  static const double p[6] = {0.21589853405795699,     0.1274011611602473639,
                              0.022235277870649807,    0.001421619193227893466,
                              2.9112874951168792e-5,   0.02307344176494017303};
  static const double q[5] = {1.28426009614491121, 0.468238212480865118,
                              0.0659881378689285515, 0.00378239633202758244,
                              7.29751555083966205e-5};
  const double y = std::fabs(x);
  if (y <= 0.67448975) {
    double xnum, xden;
    if (y > DBL_EPSILON * 0.5) {
      const double xsq = x * x;
      xnum = a[4] * xsq;
      xden = xsq;
      for (int i = 0; i < 3; ++i) {
        xnum = (xnum + a[i]) * xsq;
        xden = (xden + b[i]) * xsq;
      }
    } else {
      xnum = xden = 0.0;
    }
    const double temp = x * (xnum + a[3]) / (xden + b[3]);
    return std::log(0.5 - temp);
  }
  double temp, point;
  if (y <= 5.656854249492380195206754896838) {
    double xnum = c[8] * y;
    double xden = y;
    for (int i = 0; i < 7; ++i) {
      xnum = (xnum + c[i]) * y;
      xden = (xden + d[i]) * y;
    }
    temp = (xnum + c[7]) / (xden + d[7]);
    point = y;
  } else if (y < 1e170) {
    const double xsq = 1.0 / (x * x);
    double xnum = p[5] * xsq;
    double xden = xsq;
    for (int i = 0; i < 4; ++i) {
      xnum = (xnum + p[i]) * xsq;
      xden = (xden + q[i]) * xsq;
    }
    temp = xsq * (xnum + p[4]) / (xden + q[4]);
    temp = (0.398942280401432677939946059934 - temp) / y;
    point = x;
  } else {
    return x > 0 ? -INFINITY : 0.0;
  }
  // exp(-point^2 / 2) temp is the smaller tail, split so that the square
  // is exact: point^2 = xsq^2 + del.
  const double xsq = std::trunc(point * 16) / 16;
  const double del = (point - xsq) * (point + xsq);
  if (x > 0) return (-xsq * (xsq * 0.5)) - del * 0.5 + std::log(temp);
  return std::log1p(-std::exp(-xsq * (xsq * 0.5)) * std::exp(-(del * 0.5)) * temp);
}

// log pnorm(x), Rmath's pnorm(x, 0, 1, lower_tail = 1, log_p = 1): the
// upper tail at -x, whose every branch is that of x with the signs of
// its intermediate values turned (the products and quotients round
// alike), except a NaN, which pnorm returns as x + mu + sigma.
inline double normal_log_lower_tail(double x) {
  if (std::isnan(x)) return x + 0.0 + 1.0;
  return normal_log_upper_tail(-x);
}

}  // namespace cluster
}  // namespace tarvok

#endif
