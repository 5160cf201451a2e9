// Similarities carried on the scale of their upper tail: u = log(1 - s),
// the natural log of one minus the similarity. Where s rounds to 1 in
// double precision, u still holds the digits (down to log of the smallest
// double and below), so criteria that read similarities as probabilities
// can order values that the plain scale ties at 1.
#include "../frame/interrupts.h"
#include "../glue/routines.h"
#include "tail_rules.h"

using namespace tarvok::tails;

// ext_log_tails(values, scale): a new double vector, without attributes,
// of the log upper tails of `values` (a double vector, read in place).
// Standardised similarities go through the normal upper tail on the log
// scale, the same Rmath function for every value; probabilities through
// log1p(-s). NaN stays NaN.
extern "C" SEXP ext_log_tails(SEXP values, SEXP scale) {
  if (TYPEOF(values) != REALSXP) Rf_error("internal error: similarities must be doubles");
  if (TYPEOF(scale) != INTSXP || XLENGTH(scale) != 1)
    Rf_error("internal error: the scale must be one integer code");
  const int from = INTEGER(scale)[0];
  if (from != standardised && from != probability)
    Rf_error("internal error: unknown similarity scale %d", from);
  const R_xlen_t count = XLENGTH(values);
  SEXP tails = PROTECT(Rf_allocVector(REALSXP, count));
  const double *s = REAL_RO(values);
  double *u = REAL(tails);
  tarvok::InterruptPacer pacer;
  constexpr R_xlen_t block = 1 << 16;
  for (R_xlen_t start = 0; start < count; start += block) {
    const R_xlen_t end = start + block < count ? start + block : count;
    for (R_xlen_t t = start; t < end; ++t) u[t] = log_upper_tail(s[t], from);
    pacer.done((from == standardised ? 30.0 : 5.0) * static_cast<double>(end - start));
  }
  UNPROTECT(1);
  return tails;
}
