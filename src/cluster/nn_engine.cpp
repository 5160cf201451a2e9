// Agglomeration with stored nearest neighbours, criteria 1 to 4: the
// library's build of the nearest-neighbour engine (engines.h) with the
// rules of rules.h.
#include "../criteria/rules.h"
#include "../frame/tarvok.h"
#include "engines.h"

namespace {

namespace cluster = tarvok::cluster;
namespace criteria = tarvok::criteria;
using cluster::PerMerge;

template <class Rule>
PerMerge<Rule> per_merge(const Rule &rule) {
  return PerMerge<Rule>{rule};
}

// Builds the criterion's rule once per merge from the two sizes, which agglomerate adds together
// only after this returns; the update loop then applies that rule to each remaining cluster.
void update_by_code(cluster::NnRows &e, int code, int lo, int hi,
                    const double *size, double epsilon) {
  const double size_lo = size[lo - 1];
  const double size_hi = size[hi - 1];
  switch (code) {
    case criteria::larger_penalised:
      // Here epsilon comes first, while Tippett takes it last; the arguments are all doubles, so a
      // swapped order would still compile.
      cluster::update(e, lo, hi, per_merge(criteria::LargerPenalised(epsilon, size_lo, size_hi)));
      break;
    case criteria::tippett:
      cluster::update(e, lo, hi, per_merge(criteria::Tippett(size_lo, size_hi, epsilon)));
      break;
    case criteria::weighted_average:
      cluster::update(e, lo, hi, per_merge(criteria::WeightedAverage(size_lo, size_hi)));
      break;
    case criteria::smaller:
      cluster::update(e, lo, hi, per_merge(criteria::Smaller{}));
      break;
    default:
      cluster::update(e, lo, hi, cluster::NoRule{});
      break;
  }
}

}  // namespace

// The caller's nn_index and nn_sim serve as the engine's working store of row maxima, and sim is
// overwritten as clusters merge.
void tarvoknn_(int *n_objects, int * /* len */, int *method, int *merge_lo,
               int *merge_hi, double *height, double *size, int *nn_index,
               double *nn_sim, int *active, double *sim, double *epsilon) {
  const int n = *n_objects;
  if (n < 2) return;
  cluster::check_object_count(n);
  const int code = *method;
  const double eps = *epsilon;

  for (int i = 0; i < n; ++i) active[i] = 1;

  cluster::NnRows e = cluster::nn_rows_at_start(n, sim, nn_index, nn_sim);
  cluster::agglomerate(e, merge_lo, merge_hi, height, size, active,
                       [&](cluster::NnRows &rows, int, int lo, int hi) {
                         update_by_code(rows, code, lo, hi, size, eps);
                       });

  if (code == criteria::larger_penalised) {
    // Read before the loop overwrites height[0]. The shift puts the first merge at height 1 and
    // measures the others from it: similarities 0.9 and 0.7 give c = 1.9 and heights 1.0 and 1.2.
    const double c = 1 + height[0];
    for (int s = 0; s < n - 1; ++s) height[s] = c - height[s];
  } else {
    // Plain complement for the other codes: similarity 0.9 becomes height 0.1.
    for (int s = 0; s < n - 1; ++s) height[s] = 1 - height[s];
  }
}
