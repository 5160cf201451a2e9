// Position of the pair (i, j), 1 <= i < j <= n, in the pair vector
// (1,2), (1,3), ..., (1,n), (2,3), ..., (n-1,n).
//
// The arithmetic is 32-bit, as the exported index routines fix it: exact for
// n <= 46341, where i (i + 1) still fits. That product is even, so halving
// it truncates nothing. It is carried out in unsigned arithmetic, which
// gives the same numbers wherever the signed result is defined and wraps
// around instead of overflowing for arguments outside that range.
#ifndef TARVOK_FRAME_PAIR_INDEX_H
#define TARVOK_FRAME_PAIR_INDEX_H

#include "host.h"

namespace tarvok {

// The largest number of objects (or variables) the library serves: n^2 and
// every pair position fit a 32-bit signed integer.
constexpr int max_objects = 46340;

// The one check of a served count against that bound. `what` names the
// things counted and `done` what is done to them, as in "too many objects:
// at most 46340 can be clustered".
inline void check_served_count(int count, const char *what, const char *done) {
  if (count > max_objects)
    Rf_error("too many %s: at most %d can be %s", what, max_objects, done);
}

inline unsigned pair_position_bits(int n, int i, int j) {
  unsigned ui = static_cast<unsigned>(i);
  unsigned half = (ui * (ui + 1u)) / 2u;
  return (ui - 1u) * static_cast<unsigned>(n) + static_cast<unsigned>(j) - half;
}

// 1-based position.
inline int pair_position(int n, int i, int j) {
  return static_cast<int>(pair_position_bits(n, i, j));
}

// 0-based offset.
inline int pair_offset(int n, int i, int j) {
  return static_cast<int>(pair_position_bits(n, i, j) - 1u);
}

}  // namespace tarvok

#endif
