// Pacing of user-interrupt checks in long loops: R looks for Ctrl-C about
// once every 1e7 units of work, at points the caller chooses. A unit is
// about the time of one cheap step (a pair read, a kernel product); costly
// work counts as many units as it takes that time (a chi-square quantile
// as some thousands), so that a check comes every ~10 ms whatever the work. A plain value without a
// destructor, so it may live in a frame that the interrupt's longjmp leaves.
#ifndef TARVOK_FRAME_INTERRUPTS_H
#define TARVOK_FRAME_INTERRUPTS_H

#include "host.h"

namespace tarvok {

struct InterruptPacer {
  double pending = 0;
  void done(double work) {
    pending += work;
    if (pending >= 1e7) {
      pending = 0;
      R_CheckUserInterrupt();
    }
  }
};

}  // namespace tarvok

#endif
