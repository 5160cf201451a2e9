// Small routines for the R side: partition co-membership, maximal whole
// distances and subset bit codes.
#include <cstdint>

#include "../frame/tarvok.h"

// The n x n matrix with 1 where two objects carry the same label. Labels
// are compared as plain integers, so two NA labels count as the same.
SEXP inPartition(SEXP data) {
  if (!Rf_isInteger(data)) Rf_error("'data' must be a 'integer' vector");
  const int n = LENGTH(data);
  const int *label = INTEGER(data);
  SEXP result = Rf_protect(Rf_allocMatrix(INTSXP, n, n));
  int *cell = INTEGER(result);
  // n^2 passes 2^31 from n = 46341 on.
  const R_xlen_t rows = n;
  for (R_xlen_t i = 0; i < rows; ++i) {
    int *column = cell + i * rows;
    const int label_i = label[i];
    for (R_xlen_t j = 0; j < rows; ++j) column[j] = label[j] == label_i ? 1 : 0;
  }
  Rf_unprotect(1);
  return result;
}

// For each x_i the largest |trunc(x_i - y_j)| over j, 0 when there is none.
// The difference is truncated to a 32-bit integer first, so a pair closer
// than 1 counts as 0.
SEXP max_dist(SEXP x, SEXP y) {
  if (!Rf_isReal(x)) Rf_error(" ' x ' must be ' ");
  if (!Rf_isReal(y)) Rf_error(" ' y ' must be ' double ' ");
  const int nx = LENGTH(x);
  const int ny = LENGTH(y);
  const double *xs = REAL(x);
  const double *ys = REAL(y);
  SEXP result = Rf_protect(Rf_allocVector(REALSXP, nx));
  double *best_of = REAL(result);
  for (int i = 0; i < nx; ++i) {
    double best = 0.0;
    for (int j = 0; j < ny; ++j) {
      const double difference = xs[i] - ys[j];
      // Only a difference whose truncation has a magnitude within 32 bits
      // takes part; NaN fails both comparisons. Outside this range the
      // conversion to int would be undefined.
      if (!(difference > -2147483648.0 && difference < 2147483648.0)) continue;
      const int whole = static_cast<int>(difference);
      const double distance = whole < 0 ? -whole : whole;
      if (distance > best) best = distance;
    }
    best_of[i] = best;
  }
  Rf_unprotect(1);
  return result;
}

// The sum of 2^(e mod 32) over the members e, in unsigned 32-bit arithmetic:
// distinct members in 0..31 give their bit set; a repeated member adds its
// bit twice and carries.
int subset2binary(int *members, int count) {
  std::uint32_t sum = 0;
  for (int k = 0; k < count; ++k) {
    const std::uint32_t bit = static_cast<std::uint32_t>(members[k]) & 31u;
    sum += std::uint32_t{1} << bit;
  }
  // Read back as two's complement: bit 31 alone is -2^31.
  return static_cast<std::int32_t>(sum);
}
