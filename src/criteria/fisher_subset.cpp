// Fisher-type combination whose degrees of freedom count the pairs made of
// one object of one side and a subset of 1 to subset_bound - 1 objects of the
// other side.
#include "../frame/interrupts.h"
#include "../frame/scratch.h"
#include "../frame/tarvok.h"
#include "member_list.h"

double ddf(int size_k, int size_other, int subset_bound) {
  double subsets_other = 0;
  double subsets_k = 0;
  tarvok::InterruptPacer pacer;
  for (int i = 1; i < subset_bound; ++i) {
    // Past both sizes every further binomial coefficient is an exact 0 and
    // the sums cannot change, so a huge bound costs nothing. A negative
    // size has no such end (its coefficients never vanish): the loop then
    // stops only once both sums are NaN, which no addition changes, and is
    // otherwise interruptible.
    if (i > size_k && i > size_other && size_k >= 0 && size_other >= 0) break;
    if (std::isnan(subsets_other) && std::isnan(subsets_k)) break;
    subsets_other += Rf_choose(size_other, i);
    subsets_k += Rf_choose(size_k, i);
    pacer.done(200);  // two binomial coefficients
  }
  return 2.0 * size_k * subsets_other + 2.0 * size_other * subsets_k;
}

double fishersubset_(int * /* unused */, int *size_k, int *merge_lo,
                     int *merge_hi, int *merge_count, double *sim_lo,
                     double *sim_hi, int *subset_bound, double *result) {
  int s = *merge_count;
  if (s < 1) Rf_error("invalid merge history");
  int *members_lo = tarvok::scratch<int>(s);
  int *members_hi = tarvok::scratch<int>(s);
  tarvok::InterruptPacer pacer;
  int count_lo = tarvok::gather_members(merge_lo[s - 1], merge_lo, merge_hi, s,
                                        members_lo, pacer);
  int count_hi = tarvok::gather_members(merge_hi[s - 1], merge_lo, merge_hi, s,
                                        members_hi, pacer);

  double df_union = ddf(*size_k, count_lo + count_hi, *subset_bound);
  double df_lo = ddf(*size_k, count_lo, *subset_bound);
  double df_hi = ddf(*size_k, count_hi, *subset_bound);
  double q_lo = Rf_qchisq(*sim_lo, df_lo, 1, 0);
  double q_hi = Rf_qchisq(*sim_hi, df_hi, 1, 0);
  double p = Rf_pchisq(q_lo + q_hi, df_union, 1, 0);
  *result = p;
  return p;
}
