#include "threads.h"

#include <cmath>
#include <cstdlib>

#if defined(_OPENMP) && !defined(_WIN32)
#include <pthread.h>
#endif

namespace tarvok {

namespace {

// A child process forked after OpenMP ran here (parallel::mclapply,
// future's multicore plan) inherits a thread pool whose threads it does
// not have: a parallel region there never returns. So a forked child runs
// on one thread, as data.table's do. The handler is registered before the
// first parallel region of the process.
bool forked_child = false;
#if defined(_OPENMP) && !defined(_WIN32)
void mark_forked_child() { forked_child = true; }
#endif

void watch_forks() {
#if defined(_OPENMP) && !defined(_WIN32)
  static bool watching = false;
  if (!watching) {
    pthread_atfork(nullptr, nullptr, mark_forked_child);
    watching = true;
  }
#endif
}

}  // namespace

bool in_forked_child() {
  watch_forks();
  return forked_child;
}

int thread_count() {
  if (in_forked_child()) return 1;
#ifdef _OPENMP
  // The count is the R layer's (options, future workers, check limits), so
  // that R and the compiled code never disagree about it.
  SEXP name = PROTECT(Rf_mkString("Tarvok"));
  SEXP ns = PROTECT(R_FindNamespace(name));
  SEXP call = PROTECT(Rf_lang1(Rf_install("threads_in_use")));
  SEXP answer = PROTECT(Rf_eval(call, ns));
  const int threads = TYPEOF(answer) == INTSXP && XLENGTH(answer) == 1 &&
                              INTEGER(answer)[0] != NA_INTEGER
                          ? INTEGER(answer)[0]
                          : 1;
  UNPROTECT(4);
  return threads < 1 ? 1 : threads;
#else
  return 1;
#endif
}

int stepping_threads(int threads) {
  if (threads <= 1) return 1;
#if defined(_OPENMP) && !defined(_WIN32)
  if (Rf_GetOption1(Rf_install("tarvok.threads")) != R_NilValue) return threads;
  double load[1];
  if (getloadavg(load, 1) != 1 || !(load[0] >= 0)) return threads;
  const double idle = std::floor(omp_get_num_procs() - load[0]) + 1;
  if (idle < threads) return idle < 1 ? 1 : static_cast<int>(idle);
#endif
  return threads;
}

int threaded_from(int usual) {
  SEXP from = Rf_GetOption1(Rf_install("tarvok.threads.from"));
  if (TYPEOF(from) == INTSXP && XLENGTH(from) == 1 && INTEGER(from)[0] >= 1)
    return INTEGER(from)[0];
  if (TYPEOF(from) == REALSXP && XLENGTH(from) == 1 && REAL(from)[0] >= 1 &&
      REAL(from)[0] < 2e9)
    return static_cast<int>(REAL(from)[0]);
  return usual;
}

}  // namespace tarvok

// ext_thread_support(): c(OpenMP built in (0/1), processors available to
// the process, OpenMP's thread limit (OMP_THREAD_LIMIT; NA when unlimited
// or without OpenMP)).
// ext_in_forked_child(): TRUE in a process forked after this object was
// first asked about threads (it then runs on one thread).
extern "C" SEXP ext_in_forked_child() {
  return Rf_ScalarLogical(tarvok::in_forked_child());
}

extern "C" SEXP ext_thread_support() {
  tarvok::in_forked_child();  // from now on forks are noticed
  SEXP out = PROTECT(Rf_allocVector(INTSXP, 3));
#ifdef _OPENMP
  INTEGER(out)[0] = 1;
  INTEGER(out)[1] = omp_get_num_procs();
  const int limit = omp_get_thread_limit();
  INTEGER(out)[2] = limit > 0 && limit < 100000 ? limit : NA_INTEGER;
#else
  INTEGER(out)[0] = 0;
  INTEGER(out)[1] = 1;
  INTEGER(out)[2] = NA_INTEGER;
#endif
  UNPROTECT(1);
  return out;
}
