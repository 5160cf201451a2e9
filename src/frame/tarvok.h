// The library's exported routines, with C linkage and their exact
// signatures. Everything else in the library has hidden visibility.
//
// Calling forms:
//   by reference - every argument is a pointer to a host vector; results are
//                  written into those vectors (R's .C interface);
//   value        - scalars by value, arrays as pointers, result returned;
//   object       - R objects in, a newly allocated R object out (.Call).
#ifndef TARVOK_FRAME_TARVOK_H
#define TARVOK_FRAME_TARVOK_H

#include "host.h"

// The export mark. TarvokExt.so is linked from some of the library's
// sources as well (src/glue/library_*.cpp define TARVOK_EXT_BUILD); there
// the routines are hidden, so that it exports its registration routine
// only. On Windows the exports come from a .def file (src/Tarvok-win.def),
// as ELF visibility does not apply to a DLL.
#if defined(TARVOK_EXT_BUILD) && !defined(_WIN32)
#define TARVOK_EXPORT __attribute__((visibility("hidden")))
#elif defined(_WIN32)
#define TARVOK_EXPORT
#else
#define TARVOK_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {

// Clustering. The engines merge n objects into one cluster; hcass2_ turns
// their merge history into R's merge table and leaf order.
TARVOK_EXPORT void tarvoknn_(int *n, int *len, int *method, int *merge_lo,
                             int *merge_hi, double *height, double *size,
                             int *nn_index, double *nn_sim, int *active,
                             double *sim, double *epsilon);
TARVOK_EXPORT void tarvokn3_(int *n, int *len, int *method, int *merge_lo,
                             int *merge_hi, double *height, double *size,
                             int *active, double *sim, double *sim0);
TARVOK_EXPORT void hcass2_(int *n, int *merge_lo, int *merge_hi,
                           int *leaf_order, int *tree_left, int *tree_right);

// Pair index: the pair (i, j), i < j, of n objects sits at 1-based position
// j + (i - 1) n - i (i + 1) / 2 of the pair vector.
TARVOK_EXPORT int ioffst_(int *n, int *i, int *j);
TARVOK_EXPORT int offset(int n, int i, int j);

// Combining criteria: the similarity of a fresh union lo + hi to a third
// cluster k, from the similarities of its two sides.
TARVOK_EXPORT void tippett_(double *size_lo, double *size_hi, double *sim_lo,
                            double *sim_hi, double *epsilon, double *result);
TARVOK_EXPORT void complete_(double *size_lo, double *size_hi, double *sim_lo,
                             double *sim_hi, double *result);
TARVOK_EXPORT void fisher_(double *size_k, double *size_lo, double *size_hi,
                           double *sim_lo, double *sim_hi, double *result);
TARVOK_EXPORT void normal_(double *size_lo, double *size_hi, double *sim_lo,
                           double *sim_hi, double *result);

// Distribution function of a sum of m independent uniforms, and criterion 6.
TARVOK_EXPORT double truncated_pow(double x, int m);
TARVOK_EXPORT double psumunif(double x, int m);
TARVOK_EXPORT void cdf_sum_uniform(double *x, int *m, double *result);
TARVOK_EXPORT void uniform_(int *k, int *merge_lo, int *merge_hi,
                            int *merge_count, int *n, double *sim0,
                            double *result);

// Fisher combination whose degrees of freedom count sub-clusters.
// fishersubset_ returns p and also writes it to *result, so that a caller
// through R's .C interface (which discards return values) can read it; the
// first argument is not read.
TARVOK_EXPORT double ddf(int size_k, int size_other, int subset_bound);
TARVOK_EXPORT double fishersubset_(int *unused, int *size_k, int *merge_lo,
                                   int *merge_hi, int *merge_count,
                                   double *sim_lo, double *sim_hi,
                                   int *subset_bound, double *result);

// Similarities between objects: n x p column-major data to a standardised
// pair vector.
TARVOK_EXPORT void similarity_objects(double *data, int *n, int *p,
                                      double *out, int *sim_method);
TARVOK_EXPORT double normalize_similarity(double *values, int m);
TARVOK_EXPORT void normalize_data(double *data, int n, int p);
TARVOK_EXPORT void similarity_numerical_euclidean(double *data, int n, int p,
                                                  double *out);
TARVOK_EXPORT void similarity_numerical_cosinus(double *data, int n, int p,
                                                double *out);
TARVOK_EXPORT void similarity_categorical(double *data, int n, int p,
                                          double *out);
TARVOK_EXPORT void similarity_ordinal(double *data, int n, int p, double *out);

// Similarities between variables from the empirical-copula statistic.
TARVOK_EXPORT double empirical_copula(int n, int *ranks_a, int *ranks_b);
TARVOK_EXPORT void simulate_empirical_copula(int *n, double *null_sample,
                                             int *replicates);
TARVOK_EXPORT void similarity_empirical_copula(int *ranks, int *n, int *p,
                                               double *out,
                                               double *null_sample,
                                               int *replicates);

// Host utilities.
TARVOK_EXPORT SEXP inPartition(SEXP data);
TARVOK_EXPORT SEXP max_dist(SEXP x, SEXP y);
TARVOK_EXPORT int subset2binary(int *members, int count);

}  // extern "C"

#endif
