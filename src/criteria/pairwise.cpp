// The exported forms of the pairwise criteria: each reads its inputs, then
// writes the value of its rule (rules.h), so result may alias an input.
#include "../frame/tarvok.h"
#include "rules.h"

using namespace tarvok::criteria;

void tippett_(double *size_lo, double *size_hi, double *sim_lo, double *sim_hi,
              double *epsilon, double *result) {
  *result = Tippett(*size_lo, *size_hi, *epsilon)(*sim_lo, *sim_hi);
}

void complete_(double *size_lo, double *size_hi, double *sim_lo,
               double *sim_hi, double *result) {
  *result = CompletePower(*size_lo, *size_hi)(*sim_lo, *sim_hi);
}

void fisher_(double *size_k, double *size_lo, double *size_hi, double *sim_lo,
             double *sim_hi, double *result) {
  *result = fisher_value(*size_k, *size_lo, *size_hi, *sim_lo, *sim_hi);
}

void normal_(double *size_lo, double *size_hi, double *sim_lo, double *sim_hi,
             double *result) {
  *result = NormalScores(*size_lo, *size_hi)(*sim_lo, *sim_hi);
}
