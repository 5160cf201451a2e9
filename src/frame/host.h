// The one place where R's headers come in. System and C++ headers are
// included first, and R's macros that would shadow C++ names are disabled.
//
// Rmath.h declares its functions under short names that it maps to R's
// exported Rf_ names by macros; with the mapping off nothing would link. So
// the mapping stays on and the library calls the Rf_ names, and the short
// macros that collide with ordinary identifiers are removed afterwards.
#ifndef TARVOK_FRAME_HOST_H
#define TARVOK_FRAME_HOST_H

#include <cmath>
#include <cstddef>
#include <cstdint>

#define R_NO_REMAP
#define STRICT_R_HEADERS

#include <R.h>
#include <Rinternals.h>
#include <Rmath.h>
#include <R_ext/Utils.h>

#undef beta
#undef choose
#undef df
#undef dt
#undef sign

namespace tarvok {

// The one NaN test of the library (the engines' NaN counts, the rules that
// ignore a NaN side).
inline bool is_nan(double x) { return std::isnan(x); }

}  // namespace tarvok

#endif
