// The nearest-neighbour engine of the library (tarvoknn_) as the extension
// builds it: the same templates (engines.h), rules (rules.h) and tie rules,
// with the row bookkeeping on threads (Threaded), so the merges, heights
// and every stored maximum are the library's on any number of threads.
// Criteria 1, 3 and 4 only: their rules are arithmetic and a logarithm per
// merge (formed on the main thread), nothing that touches R, so the
// updates may run off the main thread.
#include "threaded_engines.h"

#include "../criteria/rules.h"
#include "engines.h"

namespace tarvok {
namespace cluster {

namespace {

using Book = Threaded<NnRows>;

void update_by_code(Book &e, int code, int lo, int hi, const double *size,
                    double epsilon) {
  namespace rules = tarvok::criteria;
  const double size_lo = size[lo - 1];
  const double size_hi = size[hi - 1];
  switch (code) {
    case rules::larger_penalised:
      update(e, lo, hi, PerMerge<rules::LargerPenalised>{{epsilon, size_lo, size_hi}});
      break;
    case rules::weighted_average:
      update(e, lo, hi, PerMerge<rules::WeightedAverage>{{size_lo, size_hi}});
      break;
    case rules::smaller:
      update(e, lo, hi, PerMerge<rules::Smaller>{});
      break;
    default:
      update(e, lo, hi, NoRule{});
      break;
  }
}

}  // namespace

void nn_engine_on_threads(int n, int code, int *merge_lo, int *merge_hi, double *height,
                          double *size, int *nn_index, double *nn_sim, int *active,
                          double *sim, double epsilon, int threads, const double *from) {
  check_object_count(n);
  if (code == tarvok::criteria::tippett) Rf_error("internal error: criterion 2 runs on the library");
  for (int i = 0; i < n; ++i) active[i] = 1;
  Book e = on_threads(nn_rows_at_start(n, sim, nn_index, nn_sim, threads, from), threads);
  agglomerate(e, merge_lo, merge_hi, height, size, active,
              [&](Book &rows, int, int lo, int hi) {
                update_by_code(rows, code, lo, hi, size, epsilon);
              });
  if (code == tarvok::criteria::larger_penalised) {
    const double c = 1 + height[0];
    for (int s = 0; s < n - 1; ++s) height[s] = c - height[s];
  } else {
    for (int s = 0; s < n - 1; ++s) height[s] = 1 - height[s];
  }
}

}  // namespace cluster
}  // namespace tarvok
