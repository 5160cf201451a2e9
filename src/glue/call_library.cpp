// Calls of the library's own routines (Tarvok.so, found by their exported
// names) on working copies that this routine makes, in place of the copies
// that .C would make. .C copies its arguments in one uninterruptible pass
// (and the pair vector back once more for its result): at 16000 objects
// that is a gigabyte each way, and Ctrl-C waited for it, as it waited for
// R's zero-filled result vector. Here the copies are made and filled in
// blocks with an interrupt check between them and handed over as the
// vectors the routine rewrites. The results are those of the library's
// routines on the same arguments, bit for bit.
//
// The inputs are read through REAL_RO: a similarity object is often a
// wrapper around a vector that another object shares (R makes one when it
// sets attributes), and asking such a wrapper for a writable pointer
// (REAL) makes it copy the whole vector first, in one uninterruptible pass.
//
// The engines: for criteria that read probabilities the standardised
// similarities go through the standard normal distribution function on the
// way (Rf_pnorm5(x, 0, 1, 1, 0), the call R's pnorm makes, so the engines
// see the same bits).
#include <climits>

#include "../frame/host.h"

#include <R_ext/Rdynload.h>

#include "../cluster/threaded_engines.h"
#include "../frame/huge_pages.h"
#include "../frame/interrupts.h"
#include "../frame/scratch.h"
#include "../frame/threads.h"
#include "routines.h"

// The library's routines as the extension builds them (hidden there, see
// glue/library_*.cpp).
#define TARVOK_EXT_BUILD
#include "../frame/tarvok.h"

namespace {

typedef void (*NnEngine)(int *, int *, int *, int *, int *, double *, double *, int *,
                         double *, int *, double *, double *);
typedef void (*ExhaustiveEngine)(int *, int *, int *, int *, int *, double *, double *,
                                 int *, double *, double *);

DL_FUNC library_routine(const char *name) {
  DL_FUNC routine = R_FindSymbol(name, "Tarvok", nullptr);
  if (routine == nullptr) Rf_error("internal error: Tarvok.so has no routine '%s'", name);
  return routine;
}

// to[t] = from[t], or its normal probability (or 0 without from), in
// blocks of 2^16 values, bands of blocks side by side on threads (each
// value its own, so the bits do not depend on the threads) and an
// interrupt check between bands.
// A value copied into fresh memory costs about 5 ns, the first write of
// its page included (0.65 s per GB here), so it counts as 10 units of
// work, and a pnorm as 30.
void copy_in_blocks(const double *from, double *to, R_xlen_t count, bool to_probability,
                    tarvok::InterruptPacer &pacer, int threads = 1) {
  tarvok::run_blocks(
      static_cast<std::size_t>(count), std::size_t(1) << 16, threads,
      [&](std::size_t start, std::size_t end) {
        if (from == nullptr) {
          for (std::size_t t = start; t < end; ++t) to[t] = 0;
        } else if (to_probability) {
          for (std::size_t t = start; t < end; ++t) to[t] = Rf_pnorm5(from[t], 0.0, 1.0, 1, 0);
        } else {
          for (std::size_t t = start; t < end; ++t) to[t] = from[t];
        }
      },
      [&](std::size_t items) {
        pacer.done((to_probability ? 30.0 : 10.0) * static_cast<double>(items));
      });
}

}  // namespace

// values: the pair vector (doubles, read only); n; code: criterion 1-8
// (1, 3 and 4 on the extension's build of the nearest-neighbour engine,
// on threads; the others on the library's routines);
// epsilon; to_probability: TRUE to take pnorm of the values. Returns
// list(merge_lo, merge_hi, height), each of length n, as the engines leave
// them.
SEXP ext_engine_call(SEXP values, SEXP n_objects, SEXP method, SEXP epsilon_value,
                        SEXP to_probability_flag) {
  if (!Rf_isReal(values) || !Rf_isInteger(n_objects) || XLENGTH(n_objects) != 1 ||
      !Rf_isInteger(method) || XLENGTH(method) != 1 || !Rf_isReal(epsilon_value) ||
      XLENGTH(epsilon_value) != 1 || !Rf_isLogical(to_probability_flag) ||
      XLENGTH(to_probability_flag) != 1)
    Rf_error("internal error: ext_engine_call takes doubles, n, code, epsilon, a flag");
  int n = INTEGER(n_objects)[0];
  int code = INTEGER(method)[0];
  double epsilon = REAL(epsilon_value)[0];
  const bool to_probability = LOGICAL(to_probability_flag)[0] == TRUE;
  if (n < 2 || code < 1 || code > 8) Rf_error("internal error: n %d, criterion %d", n, code);
  const R_xlen_t count = static_cast<R_xlen_t>(n) * (n - 1) / 2;
  if (XLENGTH(values) != count)
    Rf_error("internal error: %d objects need %.0f similarities", n, static_cast<double>(count));

  const int threads = tarvok::thread_count();
  tarvok::InterruptPacer pacer;
  SEXP work = PROTECT(Rf_allocVector(REALSXP, count));
  // The extension's engine (criteria 1, 3, 4) moves nothing to huge pages
  // itself: the vector is asked onto them before its first write. Every
  // merge reads down two of its columns, one small page per entry
  // otherwise (average, n = 10^4, one thread: 0.85 s, 0.66 s on huge pages).
  if (code == 1 || code == 3 || code == 4)
    tarvok::advise_huge_pages(REAL(work), sizeof(double) * static_cast<std::size_t>(count));
  // Criteria 1, 3 and 4 on the values as they are copy them in their
  // engine's first pass over the rows.
  const bool copied_by_engine = !to_probability && (code == 1 || code == 3 || code == 4);
  if (!copied_by_engine)
    copy_in_blocks(REAL_RO(values), REAL(work), count, to_probability, pacer, threads);
  // The sum of uniforms also reads the similarities as they stand before
  // any merge; the other criteria are handed a placeholder.
  double placeholder = 0;
  double *sim0 = &placeholder;
  if (code == 6) {
    SEXP original = PROTECT(Rf_allocVector(REALSXP, count));
    copy_in_blocks(REAL(work), REAL(original), count, false, pacer, threads);
    sim0 = REAL(original);
  }

  SEXP result = PROTECT(Rf_allocVector(VECSXP, 3));
  SEXP names = PROTECT(Rf_allocVector(STRSXP, 3));
  const char *labels[] = {"merge_lo", "merge_hi", "height"};
  for (int t = 0; t < 3; ++t) SET_STRING_ELT(names, t, Rf_mkChar(labels[t]));
  Rf_setAttrib(result, R_NamesSymbol, names);
  SET_VECTOR_ELT(result, 0, Rf_allocVector(INTSXP, n));
  SET_VECTOR_ELT(result, 1, Rf_allocVector(INTSXP, n));
  SET_VECTOR_ELT(result, 2, Rf_allocVector(REALSXP, n));
  int *merge_lo = INTEGER(VECTOR_ELT(result, 0));
  int *merge_hi = INTEGER(VECTOR_ELT(result, 1));
  double *height = REAL(VECTOR_ELT(result, 2));
  // The engines write n - 1 entries; the last is 0, as in R's zeroed vectors.
  for (int i = 0; i < n; ++i) {
    merge_lo[i] = 0;
    merge_hi[i] = 0;
    height[i] = 0;
  }
  double *size = tarvok::scratch<double>(static_cast<std::size_t>(n));
  int *active = tarvok::scratch<int>(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    size[i] = 1;
    active[i] = 0;
  }
  int len = static_cast<int>(count > INT_MAX ? INT_MAX : count);  // not read
  if (code <= 4) {
    int *nn_index = tarvok::scratch<int>(static_cast<std::size_t>(n));
    double *nn_sim = tarvok::scratch<double>(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
      nn_index[i] = 0;
      nn_sim[i] = 0;
    }
    if (code == 2) {
      // Tippett's rule on plain probabilities, the library's literal path.
      NnEngine engine = reinterpret_cast<NnEngine>(library_routine("tarvoknn_"));
      engine(&n, &len, &code, merge_lo, merge_hi, height, size, nn_index, nn_sim, active,
             REAL(work), &epsilon);
    } else {
      // Criteria 1, 3 and 4: the library's engine built here, on threads.
      tarvok::cluster::nn_engine_on_threads(n, code, merge_lo, merge_hi, height, size,
                                            nn_index, nn_sim, active, REAL(work), epsilon,
                                            threads,
                                            copied_by_engine ? REAL_RO(values) : nullptr);
    }
  } else {
    ExhaustiveEngine engine = reinterpret_cast<ExhaustiveEngine>(library_routine("tarvokn3_"));
    engine(&n, &len, &code, merge_lo, merge_hi, height, size, active, REAL(work), sim0);
  }
  UNPROTECT(code == 6 ? 4 : 3);
  return result;
}

// data: the n x p data matrix (doubles, read only: the library scales or
// sorts its copy); code: the similarity method 1-5. Returns the pair
// vector that similarity_objects leaves (it adds into a zeroed vector),
// its console note printed as the library prints it.
SEXP ext_objects_call(SEXP data, SEXP n_objects, SEXP method) {
  if (!Rf_isReal(data) || !Rf_isInteger(n_objects) || XLENGTH(n_objects) != 1 ||
      !Rf_isInteger(method) || XLENGTH(method) != 1)
    Rf_error("internal error: ext_objects_call takes doubles, n, a method code");
  int n = INTEGER(n_objects)[0];
  int code = INTEGER(method)[0];
  if (n < 2 || XLENGTH(data) % n != 0 || XLENGTH(data) / n > INT_MAX)
    Rf_error("internal error: %d objects and %.0f data values", n,
             static_cast<double>(XLENGTH(data)));
  int p = static_cast<int>(XLENGTH(data) / n);
  const R_xlen_t count = static_cast<R_xlen_t>(n) * (n - 1) / 2;

  tarvok::InterruptPacer pacer;
  double *work = tarvok::scratch<double>(static_cast<std::size_t>(XLENGTH(data)));
  copy_in_blocks(REAL_RO(data), work, XLENGTH(data), false, pacer);
  SEXP out = PROTECT(Rf_allocVector(REALSXP, count));
  // The zeros are the first touch of n^2 / 2 fresh values: on threads, and
  // on huge pages, one page fault per 2 MB instead of per 4 kB (n = 10^4:
  // the faults of 400 MB were a third of the call).
  tarvok::advise_huge_pages(REAL(out), sizeof(double) * static_cast<std::size_t>(count));
  copy_in_blocks(nullptr, REAL(out), count, false, pacer, tarvok::thread_count());
  // The library's routine built here (glue/library_object_similarity.cpp):
  // the same code, with its pair loops on threads.
  similarity_objects(work, &n, &p, REAL(out), &code);
  UNPROTECT(1);
  return out;
}
