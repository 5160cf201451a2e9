// A Ctrl-C point for R code. R itself looks for interrupts only about once
// every thousand evaluations, so a loop over the columns of a large data
// matrix (a sort or a match of a million values per call) could run for
// seconds without one; the R layer calls this between such steps.
#include "interrupts.h"
#include "../glue/routines.h"

extern "C" SEXP ext_check_interrupt(void) {
  R_CheckUserInterrupt();
  return R_NilValue;
}
