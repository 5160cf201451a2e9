// The four combining rules whose value depends only on the two old
// similarities and the cluster sizes. Each reads all of its inputs before
// writing result, so result may alias an input.
#include "../frame/tarvok.h"

// Criterion 2: each side's similarity raised to (N / own size)^epsilon, the
// larger kept.
void tippett_(double *size_lo, double *size_hi, double *sim_lo, double *sim_hi,
              double *epsilon, double *result) {
  double combined = *size_lo + *size_hi;
  double exponent_lo = R_pow(combined / *size_lo, *epsilon);
  double exponent_hi = R_pow(combined / *size_hi, *epsilon);
  double term_lo = R_pow(*sim_lo, exponent_lo);
  double term_hi = R_pow(*sim_hi, exponent_hi);
  *result = Rf_fmax2(term_lo, term_hi);
}

// Criterion 8: one minus the larger of (1 - sim)^(N / own size).
void complete_(double *size_lo, double *size_hi, double *sim_lo,
               double *sim_hi, double *result) {
  double combined = *size_lo + *size_hi;
  double miss_lo = R_pow(1 - *sim_lo, combined / *size_lo);
  double miss_hi = R_pow(1 - *sim_hi, combined / *size_hi);
  *result = 1 - Rf_fmax2(miss_lo, miss_hi);
}

// Criterion 5: chi-square quantiles with 2 size_k size degrees of freedom,
// summed and referred back to the union's degrees of freedom.
void fisher_(double *size_k, double *size_lo, double *size_hi, double *sim_lo,
             double *sim_hi, double *result) {
  double df_lo = 2 * *size_k * *size_lo;
  double df_hi = 2 * *size_k * *size_hi;
  double df = 2 * *size_k * (*size_lo + *size_hi);
  double q_lo = Rf_qchisq(*sim_lo, df_lo, 1, 0);
  double q_hi = Rf_qchisq(*sim_hi, df_hi, 1, 0);
  *result = Rf_pchisq(q_lo + q_hi, df, 1, 0);
}

// Criterion 7: normal scores weighted by sqrt(own size / N), so that the
// weights' squares sum to one and the combination is again standard normal.
void normal_(double *size_lo, double *size_hi, double *sim_lo, double *sim_hi,
             double *result) {
  double combined = *size_lo + *size_hi;
  double weight_lo = std::sqrt(*size_lo / combined);
  double weight_hi = std::sqrt(*size_hi / combined);
  double score_lo = Rf_qnorm5(*sim_lo, 0, 1, 1, 0);
  double score_hi = Rf_qnorm5(*sim_hi, 0, 1, 1, 0);
  *result = Rf_pnorm5(weight_lo * score_lo + weight_hi * score_hi, 0, 1, 1, 0);
}
