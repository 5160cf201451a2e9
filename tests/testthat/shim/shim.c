/* Test-only bridge to Tarvok's value-form routines, which R's .C cannot
 * call because they take scalars by value or return their result. Each
 * entry looks the routine up by its exported name in the loaded Tarvok
 * library, so it also checks that the name is exported. Inputs are copied
 * before the call; the copies are returned where the routine writes them. */
#include <R.h>
#include <Rinternals.h>
#include <R_ext/Rdynload.h>
#include <Rmath.h> /* R_pow_di */

typedef double (*d_di)(double, int);
typedef int (*i_iii)(int, int, int);
typedef int (*i_ppp)(int *, int *, int *);
typedef double (*d_iii)(int, int, int);
typedef double (*d_pi)(double *, int);
typedef void (*v_pii)(double *, int, int);
typedef void (*v_piip)(double *, int, int, double *);
typedef double (*d_ipp)(int, int *, int *);
typedef int (*i_pi)(int *, int);
typedef double (*d_fishersubset)(int *, int *, int *, int *, int *, double *,
                                 double *, int *, double *);

static DL_FUNC find(SEXP name) {
  const char *text = CHAR(STRING_ELT(name, 0));
  DL_FUNC f = R_FindSymbol(text, "Tarvok", NULL);
  if (f == NULL) Rf_error("routine '%s' is not exported by Tarvok", text);
  return f;
}

/* double f(double, int), elementwise over x and m of equal length */
SEXP shim_d_di(SEXP name, SEXP x, SEXP m) {
  d_di f = (d_di)find(name);
  R_xlen_t len = XLENGTH(x);
  SEXP out = PROTECT(Rf_allocVector(REALSXP, len));
  for (R_xlen_t k = 0; k < len; ++k) REAL(out)[k] = f(REAL(x)[k], INTEGER(m)[k]);
  UNPROTECT(1);
  return out;
}

/* int f(int, int, int) and double f(int, int, int), elementwise */
SEXP shim_i_iii(SEXP name, SEXP a, SEXP b, SEXP c) {
  i_iii f = (i_iii)find(name);
  R_xlen_t len = XLENGTH(a);
  SEXP out = PROTECT(Rf_allocVector(INTSXP, len));
  for (R_xlen_t k = 0; k < len; ++k)
    INTEGER(out)[k] = f(INTEGER(a)[k], INTEGER(b)[k], INTEGER(c)[k]);
  UNPROTECT(1);
  return out;
}

SEXP shim_d_iii(SEXP name, SEXP a, SEXP b, SEXP c) {
  d_iii f = (d_iii)find(name);
  R_xlen_t len = XLENGTH(a);
  SEXP out = PROTECT(Rf_allocVector(REALSXP, len));
  for (R_xlen_t k = 0; k < len; ++k)
    REAL(out)[k] = f(INTEGER(a)[k], INTEGER(b)[k], INTEGER(c)[k]);
  UNPROTECT(1);
  return out;
}

/* the value that ioffst_ returns, elementwise */
SEXP shim_i_ppp(SEXP name, SEXP a, SEXP b, SEXP c) {
  i_ppp f = (i_ppp)find(name);
  R_xlen_t len = XLENGTH(a);
  SEXP out = PROTECT(Rf_allocVector(INTSXP, len));
  for (R_xlen_t k = 0; k < len; ++k)
    INTEGER(out)[k] = f(INTEGER(a) + k, INTEGER(b) + k, INTEGER(c) + k);
  UNPROTECT(1);
  return out;
}

/* double f(double *values, int m): list(value, values after) */
SEXP shim_d_pi(SEXP name, SEXP values, SEXP m) {
  d_pi f = (d_pi)find(name);
  SEXP copy = PROTECT(Rf_duplicate(values));
  SEXP out = PROTECT(Rf_allocVector(VECSXP, 2));
  SET_VECTOR_ELT(out, 0, Rf_ScalarReal(f(REAL(copy), Rf_asInteger(m))));
  SET_VECTOR_ELT(out, 1, copy);
  UNPROTECT(2);
  return out;
}

/* void f(double *data, int n, int p): data after */
SEXP shim_v_pii(SEXP name, SEXP data, SEXP n, SEXP p) {
  v_pii f = (v_pii)find(name);
  SEXP copy = PROTECT(Rf_duplicate(data));
  f(REAL(copy), Rf_asInteger(n), Rf_asInteger(p));
  UNPROTECT(1);
  return copy;
}

/* void f(double *data, int n, int p, double *out): list(data, out) after */
SEXP shim_v_piip(SEXP name, SEXP data, SEXP n, SEXP p, SEXP out_in) {
  v_piip f = (v_piip)find(name);
  SEXP data_copy = PROTECT(Rf_duplicate(data));
  SEXP out_copy = PROTECT(Rf_duplicate(out_in));
  f(REAL(data_copy), Rf_asInteger(n), Rf_asInteger(p), REAL(out_copy));
  SEXP out = PROTECT(Rf_allocVector(VECSXP, 2));
  SET_VECTOR_ELT(out, 0, data_copy);
  SET_VECTOR_ELT(out, 1, out_copy);
  UNPROTECT(3);
  return out;
}

/* double f(int n, int *a, int *b) */
SEXP shim_d_ipp(SEXP name, SEXP n, SEXP a, SEXP b) {
  d_ipp f = (d_ipp)find(name);
  SEXP a_copy = PROTECT(Rf_duplicate(a));
  SEXP b_copy = PROTECT(Rf_duplicate(b));
  double value = f(Rf_asInteger(n), INTEGER(a_copy), INTEGER(b_copy));
  UNPROTECT(2);
  return Rf_ScalarReal(value);
}

/* int f(int *members, int count) */
SEXP shim_i_pi(SEXP name, SEXP members, SEXP count) {
  i_pi f = (i_pi)find(name);
  SEXP copy = PROTECT(Rf_duplicate(members));
  int value = f(INTEGER(copy), Rf_asInteger(count));
  UNPROTECT(1);
  return Rf_ScalarInteger(value);
}

/* fishersubset_: c(returned value, value written to result) */
SEXP shim_fishersubset(SEXP unused, SEXP size_k, SEXP merge_lo, SEXP merge_hi,
                       SEXP merge_count, SEXP sim_lo, SEXP sim_hi,
                       SEXP subset_bound) {
  d_fishersubset f = (d_fishersubset)find(Rf_mkString("fishersubset_"));
  double result = -12345;
  double value = f(INTEGER(unused), INTEGER(size_k), INTEGER(merge_lo),
                   INTEGER(merge_hi), INTEGER(merge_count), REAL(sim_lo),
                   REAL(sim_hi), INTEGER(subset_bound), &result);
  SEXP out = PROTECT(Rf_allocVector(REALSXP, 2));
  REAL(out)[0] = value;
  REAL(out)[1] = result;
  UNPROTECT(1);
  return out;
}

/* R_pow_di(x, k) elementwise, to compare R's integer power with a product */
SEXP shim_pow_di(SEXP x, SEXP k) {
  R_xlen_t len = XLENGTH(x);
  SEXP out = PROTECT(Rf_allocVector(REALSXP, len));
  for (R_xlen_t i = 0; i < len; ++i) REAL(out)[i] = R_pow_di(REAL(x)[i], INTEGER(k)[i]);
  UNPROTECT(1);
  return out;
}

/* void f(double *data, int n, int p, double *out) and similarity_objects,
 * run on the caller's vectors themselves rather than on copies, so that
 * whatever a routine wrote before raising an error stays visible. The
 * caller passes freshly made vectors that nothing else refers to. */
typedef void (*v_ppppp_objects)(double *, int *, int *, double *, int *);

SEXP shim_v_piip_in_place(SEXP name, SEXP data, SEXP n, SEXP p, SEXP out) {
  v_piip f = (v_piip)find(name);
  f(REAL(data), Rf_asInteger(n), Rf_asInteger(p), REAL(out));
  return R_NilValue;
}

SEXP shim_objects_in_place(SEXP data, SEXP n, SEXP p, SEXP out, SEXP method) {
  v_ppppp_objects f = (v_ppppp_objects)find(Rf_mkString("similarity_objects"));
  f(REAL(data), INTEGER(n), INTEGER(p), REAL(out), INTEGER(method));
  return R_NilValue;
}

/* A deliberately coarse generator for R's "user-supplied" kind: 64 levels,
 * so that simulated draws tie often. Used only where a test selects it. */
static unsigned int coarse_state = 1;
static double coarse_value;
double *user_unif_rand(void) {
  coarse_state = coarse_state * 1103515245u + 12345u;
  coarse_value = ((coarse_state >> 16) % 64 + 0.5) / 64.0;
  return &coarse_value;
}
void user_unif_init(unsigned int seed) { coarse_state = seed; }

/* The simulated null sample done plainly: per replicate 2n interleaved
 * draws, both index arrays ordered by rsort_with_index, and the statistic
 * as one double sum of kernel products from the formula. */
static double shim_kernel(int n, int a, int b) {
  double N = n, A = a, B = b;
  double first = (N + N + 1.0) / (N * 6.0);
  double second = ((A - 1.0) * A + (B - 1.0) * B) / ((N + N) * (N + 1.0));
  double third = Rf_fmax2(A, B) / (N + 1.0);
  return (first + second) - third;
}

SEXP shim_plain_simulate(SEXP n_in, SEXP replicates_in) {
  int n = Rf_asInteger(n_in), replicates = Rf_asInteger(replicates_in);
  SEXP out = PROTECT(Rf_allocVector(REALSXP, replicates));
  double *draws_a = (double *)R_alloc(n, sizeof(double));
  double *draws_b = (double *)R_alloc(n, sizeof(double));
  int *a = (int *)R_alloc(n, sizeof(int));
  int *b = (int *)R_alloc(n, sizeof(int));
  GetRNGstate();
  for (int r = 0; r < replicates; ++r) {
    for (int k = 0; k < n; ++k) {
      draws_a[k] = unif_rand();
      draws_b[k] = unif_rand();
      a[k] = b[k] = k + 1;
    }
    rsort_with_index(draws_a, a, n);
    rsort_with_index(draws_b, b, n);
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j)
        sum += shim_kernel(n, a[i], a[j]) * shim_kernel(n, b[i], b[j]);
    REAL(out)[r] = sum / (double)n;
  }
  PutRNGstate();
  UNPROTECT(1);
  return out;
}
