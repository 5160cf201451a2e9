// The similarity at which each merge of a tree joined its two sides under
// single linkage (the largest similarity between them) or complete linkage
// (the smallest), read off the pair vector itself. The engines report a
// merge as the height 1 - s, which rounds; for these two linkages the merge
// value is one of the pairs' own values, so here it comes out exactly and
// the tree's heights can be the caller's distances bit for bit. NaN pairs
// are passed over, as both rules ignore a NaN side; a merge with only NaN
// between its sides gets NaN.
#include "../frame/host.h"

#include <cmath>

#include "../frame/interrupts.h"
#include "../frame/pair_index.h"
#include "../frame/scratch.h"
#include "../glue/routines.h"

SEXP ext_merge_values(SEXP sim, SEXP merge, SEXP largest) {
  if (!Rf_isReal(sim) || !Rf_isInteger(merge) || !Rf_isLogical(largest) ||
      XLENGTH(largest) != 1)
    Rf_error("internal error: ext_merge_values takes doubles, an integer merge table and a flag");
  const int merges = Rf_nrows(merge);
  const int n = merges + 1;
  if (Rf_ncols(merge) != 2 || n < 2 || n > tarvok::max_objects ||
      XLENGTH(sim) != static_cast<R_xlen_t>(n) * (n - 1) / 2)
    Rf_error("internal error: ext_merge_values takes a merge table of n - 1 rows and n(n - 1)/2 pairs");
  const bool take_largest = LOGICAL(largest)[0] == 1;
  const double *s = REAL_RO(sim);
  const int *side = INTEGER(merge);
  // Member lists as chains through next[]: each cluster formed by merge k
  // is the chain from first[k] to last[k]; object i (0-based) starts alone.
  int *next = tarvok::scratch<int>(static_cast<std::size_t>(n));
  int *first = tarvok::scratch<int>(static_cast<std::size_t>(merges));
  int *last = tarvok::scratch<int>(static_cast<std::size_t>(merges));
  for (int i = 0; i < n; ++i) next[i] = -1;
  SEXP out = PROTECT(Rf_allocVector(REALSXP, merges));
  double *value = REAL(out);
  tarvok::InterruptPacer pacer;
  for (int k = 0; k < merges; ++k) {
    int head[2], tail[2];
    for (int e = 0; e < 2; ++e) {
      const int a = side[k + e * merges];
      if (a < 0 ? (-a > n) : (a == 0 || a > k)) {
        UNPROTECT(1);
        Rf_error("internal error: ext_merge_values takes a valid merge table");
      }
      head[e] = a < 0 ? -a - 1 : first[a - 1];
      tail[e] = a < 0 ? -a - 1 : last[a - 1];
    }
    double best = R_NaN;
    double work = 0;
    for (int i = head[0]; i >= 0; i = next[i]) {
      for (int j = head[1]; j >= 0; j = next[j]) {
        const int lo = i < j ? i : j;
        const int hi = i < j ? j : i;
        const double v = s[tarvok::pair_offset(n, lo + 1, hi + 1)];
        if (std::isnan(v)) continue;
        if (std::isnan(best) || (take_largest ? v > best : v < best)) best = v;
        work += 1;
      }
      work += 1;
    }
    value[k] = best;
    next[tail[0]] = head[1];
    first[k] = head[0];
    last[k] = tail[1];
    pacer.done(work);
  }
  UNPROTECT(1);
  return out;
}
