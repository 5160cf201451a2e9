// Pieces shared by the object-similarity driver and the per-variable
// routines: the pair count, the bound on n and the ordinal data check.
#ifndef TARVOK_OBJECTS_OBJECTS_H
#define TARVOK_OBJECTS_OBJECTS_H

#include "../frame/host.h"
#include "../frame/interrupts.h"
#include "../frame/pair_index.h"

namespace tarvok {
namespace objects {

// Number of distinct pairs of n objects; 0 for n < 2 (also for negative n,
// where the formula would give a positive count for an empty matrix).
inline int pair_count(int n) { return n < 2 ? 0 : n * (n - 1) / 2; }

// n(n - 1)/2 and n^2 must fit 32 bits; beyond the bound the pair vector
// itself could not be indexed.
inline void check_object_count(int n) { check_served_count(n, "objects", "compared"); }

// The ordinal histogram has one cell per whole number from a column's
// smallest to its largest value, indexed by 32-bit differences. Returns the
// reason the matrix cannot be used, or nullptr when every column is fine.
const char *ordinal_data_fault(const double *data, int n, int p);

// The per-variable routines without their checks (n within the object
// bound; ordinal data passed ordinal_data_fault). Each adds every
// variable's contributions into out and, with running_sum, also adds the
// finished values of out to *running_sum in order of position, the first
// step of standardising them. Returns false, having done nothing, when
// there is no variable or no pair.
bool add_euclidean_contributions(const double *data, int n, int p, double *out,
                                 double *running_sum);
bool add_cosine_contributions(const double *data, int n, int p, double *out,
                              double *running_sum);
bool add_categorical_contributions(double *data, int n, int p, double *out,
                                   double *running_sum);
bool add_ordinal_contributions(double *data, int n, int p, double *out,
                               double *running_sum);

// normalize_similarity given the sum of the m > 0 values in index order.
double standardise_with_sum(double *values, int m, double sum);

using tarvok::InterruptPacer;

}  // namespace objects
}  // namespace tarvok

#endif
