// One pass over a pair vector for what the R layer checks before it
// clusters or records a similarity object: the smallest and the largest
// value other than NaN, and the number of NaN (NA included). R's own
// min(), max() and is.na() take a pass each, and none of them looks for
// Ctrl-C: at 46340 objects each pass over 8.6 GB takes about a second.
// Here the pass runs in blocks with interrupt checks between them. The
// extremes follow R's rule for min(x, na.rm = TRUE) and max(): the first
// value taken, then only a strictly smaller (larger) one; none at all
// gives Inf and -Inf. The values are read through REAL_RO, which gives a
// wrapper's data as they are (REAL would copy shared data first).
#include "../frame/host.h"

#include "../frame/interrupts.h"
#include "routines.h"

SEXP ext_value_summary(SEXP values) {
  if (!Rf_isReal(values)) Rf_error("internal error: ext_value_summary takes doubles");
  const double *x = REAL_RO(values);
  const R_xlen_t count = XLENGTH(values);
  double low = R_PosInf;
  double high = R_NegInf;
  bool seen = false;
  double nan = 0;
  tarvok::InterruptPacer pacer;
  constexpr R_xlen_t block = R_xlen_t(1) << 16;
  for (R_xlen_t start = 0; start < count; start += block) {
    const R_xlen_t end = start + block < count ? start + block : count;
    for (R_xlen_t t = start; t < end; ++t) {
      const double v = x[t];
      if (std::isnan(v)) {
        nan += 1;
      } else if (!seen) {
        low = high = v;
        seen = true;
      } else {
        if (v < low) low = v;
        if (v > high) high = v;
      }
    }
    pacer.done(2.0 * static_cast<double>(end - start));
  }
  SEXP out = PROTECT(Rf_allocVector(REALSXP, 3));
  REAL(out)[0] = low;
  REAL(out)[1] = high;
  REAL(out)[2] = nan;
  UNPROTECT(1);
  return out;
}
