// The combining criteria: the eight criterion codes and, for every criterion
// whose value depends only on the two old similarities and the sizes, its
// rule in value form. The engines call these rules directly, and the
// exported by-reference routines of the pairwise criteria are one-line
// wrappers of them, so each criterion's arithmetic is written once.
//
// The rules of criteria 2, 7 and 8 come in two steps: the part that depends
// only on the sizes of the merge (exponents, weights) is formed once per
// merge, the rest once per third cluster. The split changes no bit: the
// per-merge part is the same host call with the same arguments that a
// per-pair evaluation would make.
#ifndef TARVOK_CRITERIA_RULES_H
#define TARVOK_CRITERIA_RULES_H

#include "../frame/host.h"

namespace tarvok {
namespace criteria {

// The codes by which the host selects the update after a merge.
enum Criterion : int {
  larger_penalised = 1,  // epsilon ln(size) + similarity, the larger side
  tippett = 2,           // each side's similarity to a size exponent
  weighted_average = 3,  // size-weighted average
  smaller = 4,           // the smaller similarity
  fisher = 5,            // chi-square quantiles summed, referred back
  sum_of_uniforms = 6,   // member pairs summed, referred to Irwin-Hall
  normal_scores = 7,     // weighted normal scores, referred back
  complete_power = 8     // one minus the larger power of the misses
};

// What one evaluation of each rule costs, in the units of the interrupt
// pacer (about the time of reading one pair; measured on x86-64 with R's
// own distribution functions), so that the engines reach an interrupt check
// after about the same time whatever the criterion.

// Criterion 1: the three logarithms depend on the merge only.
struct LargerPenalised {
  static constexpr double cost = 5;
  double log_lo, log_hi, log_union;
  LargerPenalised(double epsilon, double size_lo, double size_hi)
      : log_lo(epsilon * std::log(size_lo)),
        log_hi(epsilon * std::log(size_hi)),
        log_union(epsilon * std::log(size_lo + size_hi)) {}
  double operator()(double a, double b) const {
    double term_lo = log_lo + a;
    double term_hi = log_hi + b;
    double larger = is_nan(term_lo) ? term_hi
                    : term_hi > term_lo ? term_hi
                                        : term_lo;
    return larger - log_union;
  }
};

// Criterion 2: each side's similarity raised to (N / own size)^epsilon, the
// larger kept.
struct Tippett {
  static constexpr double cost = 50;  // two powers
  double exponent_lo, exponent_hi;
  Tippett(double size_lo, double size_hi, double epsilon) {
    double combined = size_lo + size_hi;
    exponent_lo = R_pow(combined / size_lo, epsilon);
    exponent_hi = R_pow(combined / size_hi, epsilon);
  }
  double operator()(double a, double b) const {
    return Rf_fmax2(R_pow(a, exponent_lo), R_pow(b, exponent_hi));
  }
};

// Criterion 3.
struct WeightedAverage {
  static constexpr double cost = 2;
  double size_lo, size_hi, total;
  WeightedAverage(double lo, double hi)
      : size_lo(lo), size_hi(hi), total(lo + hi) {}
  double operator()(double a, double b) const {
    return (a * size_lo + b * size_hi) / total;
  }
};

// Criterion 4: the smaller value, a NaN side ignored.
struct Smaller {
  static constexpr double cost = 2;
  double operator()(double a, double b) const {
    return a > b ? b : is_nan(a) ? b : a;
  }
};

// Criterion 5: chi-square quantiles with 2 size_k size degrees of freedom,
// summed and referred back to the union's degrees of freedom. The degrees
// of freedom depend on the third cluster, so nothing is formed per merge.
constexpr int fisher_cost = 3000;  // two chi-square quantiles and a
                                      // distribution function
inline double fisher_value(double size_k, double size_lo, double size_hi,
                           double a, double b) {
  double df_lo = 2 * size_k * size_lo;
  double df_hi = 2 * size_k * size_hi;
  double df = 2 * size_k * (size_lo + size_hi);
  double q_lo = Rf_qchisq(a, df_lo, 1, 0);
  double q_hi = Rf_qchisq(b, df_hi, 1, 0);
  return Rf_pchisq(q_lo + q_hi, df, 1, 0);
}

// Criterion 7: normal scores weighted by sqrt(own size / N), so that the
// weights' squares sum to one and the combination is again standard normal.
struct NormalScores {
  static constexpr double cost = 150;  // two normal quantiles and a
                                       // distribution function
  double weight_lo, weight_hi;
  NormalScores(double size_lo, double size_hi) {
    double combined = size_lo + size_hi;
    weight_lo = std::sqrt(size_lo / combined);
    weight_hi = std::sqrt(size_hi / combined);
  }
  double operator()(double a, double b) const {
    double score_lo = Rf_qnorm5(a, 0, 1, 1, 0);
    double score_hi = Rf_qnorm5(b, 0, 1, 1, 0);
    return Rf_pnorm5(weight_lo * score_lo + weight_hi * score_hi, 0, 1, 1, 0);
  }
};

// Criterion 8: one minus the larger of (1 - sim)^(N / own size).
struct CompletePower {
  static constexpr double cost = 60;  // two powers
  double ratio_lo, ratio_hi;
  CompletePower(double size_lo, double size_hi) {
    double combined = size_lo + size_hi;
    ratio_lo = combined / size_lo;
    ratio_hi = combined / size_hi;
  }
  double operator()(double a, double b) const {
    return 1 - Rf_fmax2(R_pow(1 - a, ratio_lo), R_pow(1 - b, ratio_hi));
  }
};

// The sum-of-uniforms distribution function with m terms: m + 1 integer
// powers and twice as many gamma values up to 20 terms, one normal law
// beyond.
inline double sum_uniform_cost(int m) { return m > 20 || m < 0 ? 60 : 40.0 * (m + 1); }

}  // namespace criteria
}  // namespace tarvok

#endif
