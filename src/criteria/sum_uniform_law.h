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
//   - elsewhere the second-order saddle-point form (Lugannani-Rice with
//     Daniels' correction), and within one standard deviation of the
//     middle, where its terms cancel, the Edgeworth series to 1 / m^2. Its
//     relative error in F, measured against 3000-bit evaluations of the
//     alternating sum over 80 points per m: below 1.3e-6 for every m > 48,
//     5e-7 at m = 300, 1e-7 at m = 1000; the tests hold it to 2e-6.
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

// The cumulant function of one uniform, K(t) = log((e^t - 1) / t), and
// its first four derivatives at t < 0, all from one expm1 (e = e^t):
//   K' = 1 + 1 / (e - 1) - 1 / t,     K'' = 1 / t^2 - e / (e - 1)^2,
//   K''' = -2 / t^3 + e (e + 1) / (e - 1)^3,
//   K'''' = 6 / t^4 - e (e^2 + 4 e + 1) / (e - 1)^4;
// near t = 0, where these cancel, by their series. k0_centred is
// K(t) - t / 2 = log(sinh(z) / z), z = t / 2; it and K'''' are formed only
// when asked for.
struct UniformCumulants {
  double k0_centred, k1, k2, k3, k4;
  // em1 = expm1(t), read only for t <= -0.1.
  UniformCumulants(double t, double em1, bool all) {
    const double t2 = t * t;
    if (t > -0.1) {
      k1 = 0.5 + t * (1.0 / 12 + t2 * (-1.0 / 720 + t2 * (1.0 / 30240 - t2 / 1209600)));
      k2 = 1.0 / 12 + t2 * (-1.0 / 240 + t2 * (1.0 / 6048 - t2 / 172800));
      k3 = t * (-1.0 / 120 + t2 * (1.0 / 1512 - t2 / 28800));
      k4 = -1.0 / 120 + t2 * (1.0 / 504 - t2 / 5760);
    } else {
      const double e = em1 + 1;
      const double r = 1 / em1;
      const double r2 = r * r;
      k1 = 1 + r - 1 / t;
      k2 = 1 / t2 - e * r2;
      k3 = -2 / (t2 * t) + e * (e + 1) * r2 * r;
      if (all) {
        k4 = 6 / (t2 * t2) - e * (e * (e + 4) + 1) * r2 * r2;
        if (t <= -0.5) k0_centred = std::log(em1 / t) - 0.5 * t;
      }
    }
    if (all && t > -0.5) {
      const double z2 = 0.25 * t2;
      k0_centred =
          z2 * (1.0 / 6 + z2 * (-1.0 / 180 + z2 * (1.0 / 2835 + z2 * (-1.0 / 37800 + z2 / 467775))));
    }
  }
};

// mu t(mu) at mu = i / 512, i = 0 ... 256, where t(mu) < 0 solves
// K'(t) = mu (bisection in 200-bit arithmetic): smooth on [0, 1/2], from -1
// (t = -1 / mu far in the tail) to 0 (t = 12 (mu - 1/2) near the middle).
constexpr int saddle_table_steps = 256;
constexpr double saddle_table[saddle_table_steps + 1] = {
    -1,
    -1,
    -1,
    -1,
    -1,
    -1,
    -1,
    -1,
    -1,
    -1,
    -1,
    -1,
    -1,
    -0.99999999999999967,
    -0.99999999999999523,
    -0.99999999999994882,
    -0.99999999999959477,
    -0.99999999999749456,
    -0.99999999998738953,
    -0.99999999994661459,
    -0.9999999998048803,
    -0.99999999937116368,
    -0.9999999981818477,
    -0.99999999521624028,
    -0.99999998840929438,
    -0.99999997387963846,
    -0.99999994478761656,
    -0.99999988974535781,
    -0.99999979071953393,
    -0.99999962039601598,
    -0.99999933901108329,
    -0.99999889069219072,
    -0.99999819938836954,
    -0.99999716450238652,
    -0.99999565636096599,
    -0.99999351167399408,
    -0.99999052913812592,
    -0.99998646533507773,
    -0.99998103106135983,
    -0.99997388820608102,
    -0.99996464726874723,
    -0.99995286558174135,
    -0.99993804627431504,
    -0.99991963798806449,
    -0.99989703532929786,
    -0.99986958002234694,
    -0.99983656271031041,
    -0.9997972253361912,
    -0.99975076402789098,
    -0.99969633240484046,
    -0.99963304522179164,
    -0.99955998226602161,
    -0.99947619242736663,
    -0.99938069786559758,
    -0.99927249820615394,
    -0.99915057470269697,
    -0.99901389431291554,
    -0.99886141364216352,
    -0.99869208271753807,
    -0.9985048485627005,
    -0.99829865855092714,
    -0.99807246352044154,
    -0.99782522064195811,
    -0.99755589603351813,
    -0.99726346712213376,
    -0.99694692475548574,
    -0.99660527506998353,
    -0.99623754112395835,
    -0.99584276430665108,
    -0.99542000553506771,
    -0.99496834625174457,
    -0.99448688923706485,
    -0.99397475925005618,
    -0.99343110351161823,
    -0.99285509204394184,
    -0.99224591787951966,
    -0.99160279715265665,
    -0.99092496908579886,
    -0.99021169588233748,
    -0.98946226253684177,
    -0.98867597657294071,
    -0.98785216771833406,
    -0.98699018752567813,
    -0.98608940894736763,
    -0.9851492258715393,
    -0.98416905262595178,
    -0.98314832345575909,
    -0.98208649198059639,
    -0.9809830306358327,
    -0.97983743010232038,
    -0.97864919872848721,
    -0.97741786194816638,
    -0.97614296169714954,
    -0.97482405583107212,
    -0.97346071754689567,
    -0.97205253480994225,
    -0.97059910978815311,
    -0.96910005829499335,
    -0.9675550092421914,
    -0.96596360410330273,
    -0.9643254963889033,
    -0.96264035113405555,
    -0.96090784439854793,
    -0.95912766278028105,
    -0.95729950294206234,
    -0.95542307115197356,
    -0.9534980828373899,
    -0.95152426215265595,
    -0.94950134156035881,
    -0.94742906142608563,
    -0.94530716962650296,
    -0.94313542117056026,
    -0.94091357783358121,
    -0.93864140780398408,
    -0.93631868534234641,
    -0.93394519045251401,
    -0.93152070856443703,
    -0.92904503022840867,
    -0.92651795082037292,
    -0.92393927025796074,
    -0.92130879272691646,
    -0.91862632641756925,
    -0.915891683271011,
    -0.91310467873464052,
    -0.91026513152673916,
    -0.90737286340974821,
    -0.90442769897192188,
    -0.90142946541703839,
    -0.89837799236185656,
    -0.89527311164101331,
    -0.89211465711906612,
    -0.88890246450938926,
    -0.88563637119964556,
    -0.88231621608355804,
    -0.87894183939871973,
    -0.8755130825701829,
    -0.87202978805958209,
    -0.86849179921954933,
    -0.86489896015319079,
    -0.86125111557840195,
    -0.85754811069680315,
    -0.85378979106709063,
    -0.84997600248259941,
    -0.84610659085288642,
    -0.84218140208914749,
    -0.83820028199328767,
    -0.83416307615047469,
    -0.83006962982500598,
    -0.82591978785933318,
    -0.82171339457608694,
    -0.8174502936829563,
    -0.81313032818027953,
    -0.80875334027120871,
    -0.80431917127431796,
    -0.79982766153852747,
    -0.79527865036022094,
    -0.79067197590244076,
    -0.78600747511604685,
    -0.78128498366273069,
    -0.77650433583977962,
    -0.77166536450649259,
    -0.76676790101214709,
    -0.76181177512542753,
    -0.75679681496522178,
    -0.75172284693270142,
    -0.74658969564460076,
    -0.74139718386761422,
    -0.73614513245383417,
    -0.73083336027715362,
    -0.72546168417056189,
    -0.72002991886426138,
    -0.71453787692453941,
    -0.70898536869332751,
    -0.70337220222838515,
    -0.69769818324404653,
    -0.69196311505246966,
    -0.68616679850533002,
    -0.68030903193590186,
    -0.67438961110147344,
    -0.66840832912604042,
    -0.66236497644322756,
    -0.65625934073938752,
    -0.65009120689682509,
    -0.64386035693710253,
    -0.63756656996437422,
    -0.63120962210870779,
    -0.62478928646934473,
    -0.61830533305785618,
    -0.6117575287411503,
    -0.60514563718428882,
    -0.5984694187930697,
    -0.59172863065633441,
    -0.58492302648795913,
    -0.57805235656848952,
    -0.57111636768637764,
    -0.56411480307878292,
    -0.55704740237189676,
    -0.5499139015207517,
    -0.5427140327484774,
    -0.53544752448496291,
    -0.52811410130488867,
    -0.52071348386508831,
    -0.51324538884120319,
    -0.50570952886359,
    -0.49810561245244483,
    -0.49043334395210286,
    -0.48269242346447766,
    -0.47488254678159958,
    -0.46700340531721513,
    -0.45905468603740757,
    -0.45103607139020019,
    -0.44294723923410134,
    -0.4347878627655517,
    -0.4265576104452331,
    -0.41825614592319754,
    -0.40988312796277526,
    -0.40143821036321942,
    -0.39292104188104432,
    -0.38433126615001512,
    -0.37566852159974318,
    -0.36693244137284403,
    -0.35812265324061104,
    -0.34923877951715948,
    -0.34028043697199339,
    -0.33124723674094697,
    -0.32213878423545178,
    -0.31295467905007956,
    -0.30369451486830989,
    -0.29435787936646984,
    -0.28494435411579289,
    -0.27545351448254241,
    -0.2658849295261439,
    -0.25623816189526855,
    -0.24651276772181047,
    -0.23670829651269662,
    -0.22682429103946894,
    -0.21686028722557535,
    -0.20681581403130495,
    -0.19669039333630153,
    -0.1864835398195871,
    -0.17619476083702576,
    -0.16582355629615647,
    -0.15536941852832056,
    -0.14483183215800885,
    -0.13421027396935015,
    -0.12350421276966161,
    -0.11271310924997816,
    -0.1018364158424767,
    -0.090873576574707987,
    -0.079824026920546381,
    -0.068687193647765266,
    -0.057462494662143086,
    -0.046149338848002076,
    -0.034747125905078835,
    -0.0232552461816228,
    -0.011673080503615475,
    0};

// The saddle point t < 0 of mean mu in (0, 1/2): K'(t) = mu, and expm1(t)
// for the cumulants there. The table,
// read by cubic interpolation, gives t to about 1e-10; Halley's steps
// (cubic convergence) finish it: once a step is below 1e-5 of t the next
// would be below 1e-15.
inline double uniform_saddle_point(double mu, double *expm1_t) {
  const double at = mu * (2 * saddle_table_steps);
  int i = static_cast<int>(at);
  if (i < 1) i = 1;
  if (i > saddle_table_steps - 2) i = saddle_table_steps - 2;
  const double d = at - i;  // the points i - 1 ... i + 2 sit at -1, 0, 1, 2
  const double *q = saddle_table + (i - 1);
  const double product =
      -d * (d - 1) * (d - 2) / 6 * q[0] + (d + 1) * (d - 1) * (d - 2) / 2 * q[1] -
      (d + 1) * d * (d - 2) / 2 * q[2] + (d + 1) * d * (d - 1) / 6 * q[3];
  double t = product / mu;
  if (!(t < 0)) t = 12 * (mu - 0.5);
  // expm1(t) follows t: after a small step delta, expm1(t + delta) =
  // expm1(t) + e^t expm1(delta), with expm1(delta) by its series (below
  // 1e-19 left out for |delta| <= 1e-3), so a converged point costs one
  // expm1.
  double em1 = t <= -0.1 ? std::expm1(t) : 0;
  for (int step = 0; step < 40; ++step) {
    const UniformCumulants c(t, em1, false);
    const double f = c.k1 - mu;
    double next = t - 2 * f * c.k2 / (2 * c.k2 * c.k2 - f * c.k3);
    if (!(next < 0)) next = 0.5 * t;
    const double delta = next - t;
    if (next <= -0.1) {
      if (t <= -0.1 && std::fabs(delta) <= 1e-3)
        em1 += (em1 + 1) * (delta * (1 + delta * (0.5 + delta * (1.0 / 6 + delta / 24))));
      else
        em1 = std::expm1(next);
    }
    const bool done = std::fabs(delta) <= 1e-5 * std::fabs(t);
    t = next;
    if (done) break;
  }
  *expm1_t = em1;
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
  double em1;
  const double t = uniform_saddle_point(mu, &em1);
  const UniformCumulants c(t, em1, true);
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
