// One pass over a pair vector for what the R layer checks before it
// clusters or records a similarity object: the smallest and the largest
// value other than NaN, and the number of NaN (NA included). R's own
// min(), max() and is.na() take a pass each, and none of them looks for
// Ctrl-C: at 46340 objects each pass over 8.6 GB takes about a second.
// Here the pass runs in blocks with interrupt checks between them. The
// extremes follow R's rule for min(x, na.rm = TRUE) and max(): the first
// value taken, then only a strictly smaller (larger) one; none at all
// gives Inf and -Inf. The values are read through REAL_RO, which gives a
// wrapper's data as they are (REAL would copy shared data first).
#include "../frame/host.h"

#include "../frame/interrupts.h"
#include "../frame/scratch.h"
#include "../frame/threads.h"
#include "routines.h"

namespace {

struct BlockSummary {
  double low, high, nan;
  bool seen;
};

// The rule over x[start, end). Touches no R object (any thread).
void summarise(const double *x, R_xlen_t start, R_xlen_t end, BlockSummary *out) {
  double low = R_PosInf, high = R_NegInf, nan = 0;
  bool seen = false;
  for (R_xlen_t t = start; t < end; ++t) {
    const double v = x[t];
    if (std::isnan(v)) {
      nan += 1;
    } else if (!seen) {
      low = high = v;
      seen = true;
    } else {
      if (v < low) low = v;
      if (v > high) high = v;
    }
  }
  *out = {low, high, nan, seen};
}

}  // namespace

SEXP ext_value_summary(SEXP values) {
  if (!Rf_isReal(values)) Rf_error("internal error: ext_value_summary takes doubles");
  const double *x = REAL_RO(values);
  const R_xlen_t count = XLENGTH(values);
  constexpr R_xlen_t block = R_xlen_t(1) << 16;
  const int threads = tarvok::thread_count();
  // Blocks side by side on threads, each summarised by the rule; the
  // blocks' summaries are then folded in block order by the same rule,
  // which keeps the first of equal extremes, as one pass does.
  const int side_by_side = threads > 1 && count >= tarvok::threaded_from(4 * block)
                               ? 4 * threads : 1;
  BlockSummary *summary = tarvok::scratch<BlockSummary>(static_cast<std::size_t>(side_by_side));
  BlockSummary all = {R_PosInf, R_NegInf, 0, false};
  tarvok::InterruptPacer pacer;
  for (R_xlen_t band = 0; band < count; band += side_by_side * block) {
    const R_xlen_t band_end = band + side_by_side * block < count ? band + side_by_side * block : count;
    const int blocks = static_cast<int>((band_end - band + block - 1) / block);
    tarvok::run_chunks(threads, blocks, [&](int c) {
      const R_xlen_t start = band + c * block;
      summarise(x, start, start + block < band_end ? start + block : band_end, &summary[c]);
    });
    for (int c = 0; c < blocks; ++c) {
      all.nan += summary[c].nan;
      if (!summary[c].seen) continue;
      if (!all.seen) {
        all.low = summary[c].low;
        all.high = summary[c].high;
        all.seen = true;
      } else {
        if (summary[c].low < all.low) all.low = summary[c].low;
        if (summary[c].high > all.high) all.high = summary[c].high;
      }
    }
    pacer.done(2.0 * static_cast<double>(band_end - band));
  }
  const double low = all.low, high = all.high, nan = all.nan;
  SEXP out = PROTECT(Rf_allocVector(REALSXP, 3));
  REAL(out)[0] = low;
  REAL(out)[1] = high;
  REAL(out)[2] = nan;
  UNPROTECT(1);
  return out;
}
