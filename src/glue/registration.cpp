// TarvokExt.so: the package's compiled code beyond the library.
//
// Tarvok.so is a fixed interface: exactly its 28 routines, found by name,
// with no registration or initialisation routine, and results that are
// compared bit for bit. Everything the R layer needs beyond those routines
// (a second numerical scale for the criteria, faster exact statistics)
// lives here instead, in a second shared object of the package that R
// loads beside the library (useDynLib(TarvokExt, .registration = TRUE)).
// It is built from the same sources and headers as the library (the engine
// templates, the criteria, the host layer), so one piece of logic keeps one
// home, but it has the modern interface: .Call routines taking and
// returning R objects, registered here, with dynamic lookup switched off so
// that R reaches them only through the registered symbols (C_<name> in the
// package's namespace).
#include "../frame/host.h"

#include <R_ext/Rdynload.h>
#include <R_ext/Visibility.h>

#include "routines.h"

namespace {

#define TARVOK_EXT_ROUTINE(name, count) {#name, (DL_FUNC) & name, count},
const R_CallMethodDef call_routines[] = {
#include "routine_list.h"
    {nullptr, nullptr, 0}};
#undef TARVOK_EXT_ROUTINE

}  // namespace

extern "C" attribute_visible void R_init_TarvokExt(DllInfo *dll) {
  R_registerRoutines(dll, nullptr, call_routines, nullptr, nullptr);
  R_useDynamicSymbols(dll, FALSE);
  R_forceSymbols(dll, TRUE);
}
