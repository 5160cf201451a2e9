// Mixed data: the standardised similarities S_t of each kind of variables,
// weighed by sqrt(p_t) and standardised again over the pairs, in two passes
// over the pair vectors instead of R's whole-vector temporaries: the first
// forms the total sum_t sqrt(p_t) * S_t (R's elementwise arithmetic, the
// same bits as Reduce(`+`, Map(...))) and sums its values and squares, the
// second centres and scales it. Mean and deviation come from sums taken
// four lanes at a time within blocks (in long double across blocks), so
// they agree with R's mean() to rounding, not bit for bit.
//
// A pair that some kinds leave NaN (no variable of that kind observed on
// both objects) takes the kinds it has, times sqrt(sum of all p_t / sum of
// its p_t); a pair that every kind leaves NaN stays NaN, and the mean and
// deviation are taken over the pairs that have a value.
//
// Both passes run block by block, blocks side by side on threads; the
// blocks' sums are folded on the main thread in block order, so no bit
// depends on the threads.
#include "../frame/interrupts.h"
#include "../frame/scratch.h"
#include "../frame/threads.h"
#include "vector_variants.h"
#include "../glue/routines.h"

#include <cmath>


namespace {

using tarvok::objects::load_quad;
using tarvok::objects::Quad;
using tarvok::objects::splat;
using tarvok::objects::store_quad;

// The sum and the sum of squares of a block, in four lanes, added up at the
// end; false, with the sums unfinished, when the block holds a NaN.
TARVOK_PAIR_LOOP bool sum_block(const double *x, R_xlen_t len, double *sum,
                                double *squares) {
  Quad lanes = splat(0), lane_squares = splat(0);
  R_xlen_t k = 0;
  for (; k + 4 <= len; k += 4) {
    const Quad v = load_quad(x + k);
    lanes = lanes + v;
    lane_squares = lane_squares + v * v;
  }
  double total = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
  double total_squares = (lane_squares[0] + lane_squares[1]) +
                         (lane_squares[2] + lane_squares[3]);
  for (; k < len; ++k) {
    total += x[k];
    total_squares += x[k] * x[k];
  }
  *sum = total;
  *squares = total_squares;
  // NaN anywhere makes the sum NaN (the values are finite or NaN).
  return !std::isnan(total);
}

// A block's sums, and whether they stand for it (no NaN in the block);
// where they do not, the block's values are summed one by one in order.
struct BlockSums {
  double sum;
  double squares;
  bool clean;
};

// The total of out[start, end): sum_t sqrt(p_t) * S_t, a pair without some
// kind taking the kinds it has, rescaled. Each pair's total is its own
// chain of operations, so the pairs may be taken one at a time with every
// kind added in order: the first part's value is still in out[k] when a
// NaN total asks for it. A block that held a NaN total is summed value by
// value afterwards (its block sums are not used), as before the rescaling.
// Touches no R object (it may run on any thread).
void combine_block(const double *const *part, R_xlen_t kinds, const double *root,
                   const double *weight, double all_weight, double *out, R_xlen_t start,
                   R_xlen_t end, BlockSums *sums) {
  bool had_nan = false;
  for (R_xlen_t k = start; k < end; ++k) {
    double total = root[0] * out[k];
    for (R_xlen_t t = 1; t < kinds; ++t) total = total + root[t] * part[t][k];
    if (std::isnan(total)) {
      had_nan = true;
      // Some kind has no value for the pair: the kinds it has, rescaled.
      double kept = 0, present = 0;
      for (R_xlen_t t = 0; t < kinds; ++t) {
        const double s = part[t][k];
        if (std::isnan(s)) continue;
        kept = kept + root[t] * s;
        present += weight[t];
      }
      total = present == 0 ? NAN : kept * std::sqrt(all_weight / present);
    }
    out[k] = total;
  }
  sums->clean = !had_nan && sum_block(out + start, end - start, &sums->sum, &sums->squares);
}

TARVOK_PAIR_LOOP void centre_and_scale(double *x, R_xlen_t m, double mean, double sd) {
  const Quad centre = splat(mean), scale = splat(sd);
  R_xlen_t k = 0;
  for (; k + 4 <= m; k += 4) store_quad(x + k, (load_quad(x + k) - centre) / scale);
  for (; k < m; ++k) x[k] = (x[k] - mean) / sd;
}

}  // namespace

// ext_mixed_combine(parts, roots, weights): parts a list of K >= 1 double
// pair vectors of one length, roots the K values sqrt(p_t) (computed by R),
// weights the K values p_t. The combined similarities are written over the
// first part, which the caller owns and hands over (its values are read
// before they are overwritten, pair by pair); it is returned.
extern "C" SEXP ext_mixed_combine(SEXP parts, SEXP roots, SEXP weights) {
  if (TYPEOF(parts) != VECSXP || XLENGTH(parts) < 1)
    Rf_error("internal error: the parts must be a list of similarity vectors");
  const R_xlen_t kinds = XLENGTH(parts);
  if (TYPEOF(roots) != REALSXP || XLENGTH(roots) != kinds || TYPEOF(weights) != REALSXP ||
      XLENGTH(weights) != kinds)
    Rf_error("internal error: one root and one weight per part are needed");
  const R_xlen_t m = XLENGTH(VECTOR_ELT(parts, 0));
  for (R_xlen_t t = 0; t < kinds; ++t) {
    SEXP part = VECTOR_ELT(parts, t);
    if (TYPEOF(part) != REALSXP || XLENGTH(part) != m)
      Rf_error("internal error: the parts must be double vectors of one length");
    for (R_xlen_t u = 0; u < t; ++u)
      if (VECTOR_ELT(parts, u) == part) Rf_error("internal error: the parts must be distinct vectors");
  }
  const double *root = REAL(roots), *weight = REAL(weights);
  double all_weight = 0;
  for (R_xlen_t t = 0; t < kinds; ++t) all_weight += weight[t];

  constexpr R_xlen_t block = 1 << 14;
  SEXP result = VECTOR_ELT(parts, 0);
  double *out = REAL(result);
  const double **part = tarvok::scratch<const double *>(static_cast<std::size_t>(kinds));
  // The other parts are only read, through REAL_RO: a part that R has
  // wrapped (as it does to set or drop an attribute of a shared vector)
  // would copy all its values for a writable pointer.
  part[0] = out;
  for (R_xlen_t t = 1; t < kinds; ++t) part[t] = REAL_RO(VECTOR_ELT(parts, t));
  const int threads = tarvok::thread_count();
  // Bands of 256 blocks (about 4 million pairs) per parallel region: few
  // regions, each short enough for an interrupt check between them.
  const int side_by_side = threads > 1 && m >= tarvok::threaded_from(4 * block) ? 256 : 1;
  BlockSums *sums = tarvok::scratch<BlockSums>(static_cast<std::size_t>(side_by_side));
  tarvok::InterruptPacer pacer;
  // The total, a block at a time, and the sums of its values and squares on
  // the way (over the pairs that have a value), taken block by block in
  // order whatever the threads.
  long double sum = 0, squares = 0;
  R_xlen_t count = 0;
  for (R_xlen_t band = 0; band < m; band += side_by_side * block) {
    const R_xlen_t band_end = band + side_by_side * block < m ? band + side_by_side * block : m;
    const int blocks = static_cast<int>((band_end - band + block - 1) / block);
    tarvok::run_chunks(threads, blocks, [&](int b) {
      const R_xlen_t start = band + b * block;
      const R_xlen_t end = start + block < band_end ? start + block : band_end;
      combine_block(part, kinds, root, weight, all_weight, out, start, end, &sums[b]);
    });
    for (int b = 0; b < blocks; ++b) {
      const R_xlen_t start = band + b * block;
      const R_xlen_t end = start + block < band_end ? start + block : band_end;
      if (sums[b].clean) {
        sum += sums[b].sum;
        squares += sums[b].squares;
        count += end - start;
        continue;
      }
      for (R_xlen_t k = start; k < end; ++k) {
        if (std::isnan(out[k])) continue;
        sum += out[k];
        squares += out[k] * out[k];
        ++count;
      }
    }
    pacer.done(static_cast<double>(kinds + 1) * static_cast<double>(band_end - band));
  }
  // Mean and population standard deviation from the two sums: the parts
  // are standardised, so the mean is close to 0 and E[x^2] - mean^2 loses
  // no digits.
  const long double mean_sum = sum / count;
  const double mean = static_cast<double>(mean_sum);
  const double sd = std::sqrt(static_cast<double>(squares / count - mean_sum * mean_sum));
  pacer.done(static_cast<double>(m));
  tarvok::run_blocks(
      static_cast<std::size_t>(m), std::size_t(1) << 18, threads,
      [&](std::size_t start, std::size_t end) {
        centre_and_scale(out + start, static_cast<R_xlen_t>(end - start), mean, sd);
      },
      [&](std::size_t items) { pacer.done(static_cast<double>(items)); });
  return result;
}