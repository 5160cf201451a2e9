// The copula statistic, its null sample and the variable similarities as
// plain loops: every kernel value formed afresh from its formula, as the
// statistic is defined. The benchmark times the library against these.
#define R_NO_REMAP
#define STRICT_R_HEADERS
#include <R.h>
#include <Rmath.h>
#include <R_ext/Utils.h>

#define PLAIN_EXPORT extern "C" __attribute__((visibility("default")))

static double kernel(int n, int a, int b) {
  double N = n, A = a, B = b;
  double first = (N + N + 1.0) / (N * 6.0);
  double second = ((A - 1.0) * A + (B - 1.0) * B) / ((N + N) * (N + 1.0));
  double third = Rf_fmax2(A, B) / (N + 1.0);
  return (first + second) - third;
}

static double statistic(int n, const int *a, const int *b) {
  double sum = 0.0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      sum += kernel(n, a[i], a[j]) * kernel(n, b[i], b[j]);
  return sum / (double)n;
}

PLAIN_EXPORT void plain_simulate(int *n_in, double *null_sample,
                                 int *replicates_in) {
  int n = *n_in, replicates = *replicates_in;
  double *draws_a = (double *)R_alloc(n, sizeof(double));
  double *draws_b = (double *)R_alloc(n, sizeof(double));
  int *index_a = (int *)R_alloc(n, sizeof(int));
  int *index_b = (int *)R_alloc(n, sizeof(int));
  GetRNGstate();
  for (int r = 0; r < replicates; ++r) {
    for (int k = 0; k < n; ++k) {
      draws_a[k] = unif_rand();
      draws_b[k] = unif_rand();
      index_a[k] = index_b[k] = k + 1;
    }
    rsort_with_index(draws_a, index_a, n);
    rsort_with_index(draws_b, index_b, n);
    null_sample[r] = statistic(n, index_a, index_b);
  }
  PutRNGstate();
}

PLAIN_EXPORT void plain_similarity(int *ranks, int *n_in, int *p_in,
                                   double *out, double *null_sample,
                                   int *replicates_in) {
  int n = *n_in, p = *p_in, m = *replicates_in;
  double *stats = (double *)R_alloc((size_t)p * (p - 1) / 2, sizeof(double));
  double largest = 0.0;
  long k = 0;
  for (int v = 0; v < p - 1; ++v)
    for (int w = v + 1; w < p; ++w, ++k) {
      double d = statistic(n, ranks + (long)v * n, ranks + (long)w * n);
      stats[k] = d;
      if (d > largest) largest = d;
      int c = 0;
      for (int s = 0; s < m; ++s)
        if (d >= null_sample[s]) ++c;
      out[k] = c / (m + 1.0);
    }
  double divisor = (m + 2.0) * largest;
  for (long e = 0; e < k; ++e) out[e] = out[e] + stats[e] / divisor;
}

// The bound of the statistic's additions: `total` additions of a product
// into `chains` independent running sums, interleaved; one chain is a
// single dependent sum, as in a plain statistic.
PLAIN_EXPORT void plain_chains(double *total_in, int *chains_in, double *result) {
  const long total = (long)*total_in;
  const int chains = *chains_in;
  double sum[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  volatile double seed = 1e-9;
  const double x = seed, y = seed;
  if (chains == 1) {
    for (long k = 0; k < total; ++k) sum[0] += x * y;
  } else {
    for (long k = 0; k < total; k += 8)
      for (int c = 0; c < 8; ++c) sum[c] += x * y;
  }
  *result = sum[0] + sum[1] + sum[2] + sum[3] + sum[4] + sum[5] + sum[6] + sum[7];
}
