// Agglomeration by exhaustive search, criteria 5 to 8: the library's build
// of the exhaustive engine (engines.h) with the rules of rules.h.
//
// Criterion 6 keeps every live cluster's member list as the merges go
// (member_list.h) instead of rebuilding it from the history for every pair.
#include "../criteria/member_list.h"
#include "../criteria/rules.h"
#include "../frame/tarvok.h"
#include "engines.h"

namespace {

namespace cluster = tarvok::cluster;
namespace criteria = tarvok::criteria;
using cluster::ExhaustiveRows;
using cluster::PerMerge;
using tarvok::criteria::MemberLists;

using Fisher = cluster::WithThirdSize<criteria::fisher_value, criteria::fisher_cost>;

}  // namespace

// Runs the whole agglomeration in place: sim is overwritten with union similarities, and size must
// already hold the starting cluster sizes, which each merge then adds up. With fewer than two
// objects it returns with every output untouched.
void tarvokn3_(int *n_objects, int * /* len */, int *method, int *merge_lo,
               int *merge_hi, double *height, double *size, int *active,
               double *sim, double *sim0) {
  const int n = *n_objects;
  if (n < 2) return;
  cluster::check_object_count(n);
  const int code = *method;

  for (int i = 0; i < n; ++i) active[i] = 1;

  ExhaustiveRows e = cluster::exhaustive_rows_at_start(n, sim);

  MemberLists lists;
  double *union_value = nullptr;
  // Only this criterion reads sim0 and needs member lists; for the other codes lists stays
  // unfilled and union_value null.
  if (code == criteria::sum_of_uniforms) {
    lists = criteria::singletons(
        n, [sim0](int, int, int at) { return sim0[at]; }, e.rows.row, e.rows.pacer);
    union_value = tarvok::scratch<double>(static_cast<std::size_t>(n));
  }

  cluster::agglomerate(e, merge_lo, merge_hi, height, size, active,
                       [&](ExhaustiveRows &rows, int s, int lo, int hi) {
    const double size_lo = size[lo - 1];
    const double size_hi = size[hi - 1];
    switch (code) {
      case criteria::fisher:
        cluster::update(rows, lo, hi, Fisher{size, size_lo, size_hi});
        break;
      case criteria::sum_of_uniforms: {
        const auto refer = [](double sum, int pairs, int) { return psumunif(sum, pairs); };
        // The order matters: Precomputed only looks values up, so they must be ready before the
        // update, and they are formed while lo and hi still have separate lists, which join_lists
        // then merges for later steps.
        criteria::union_values(lists, sim0, rows.rows.row, rows.rows.live.next, lo, hi,
                               union_value, rows.rows.pacer, refer);
        cluster::update(rows, lo, hi, cluster::Precomputed{union_value});
        criteria::join_lists(lists, lo, hi, s, rows.rows.live.next);
        break;
      }
      case criteria::normal_scores:
        cluster::update(rows, lo, hi, PerMerge<criteria::NormalScores>{{size_lo, size_hi}});
        break;
      case criteria::complete_power:
        cluster::update(rows, lo, hi, PerMerge<criteria::CompletePower>{{size_lo, size_hi}});
        break;
      default:
        // Without a rule sim keeps its entries, so the union goes on with lo's similarities and
        // merging still runs to the end.
        cluster::update(rows, lo, hi, cluster::NoRule{});
        break;
    }
  });

  // Turns merge similarities into heights, 0.97 becoming 0.03; only the n - 1 entries that hold
  // merges are touched.
  for (int s = 0; s < n - 1; ++s) height[s] = 1 - height[s];
}
