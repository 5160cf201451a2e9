// The empirical-copula kernel and the fast forms of the statistic built on
// it. Internal to the library: nothing here is exported.
//
// The statistic of two rank vectors is
//   S / n,  S = sum over i (outer) and j (inner) of D(n, a_i, a_j) D(n, b_i, b_j),
// one running double in exactly that order. Every fast form below produces
// the same kernel doubles as copula_kernel and adds the products in the same
// order, so all forms agree to the last bit: the similarities compare
// statistics with a null sample for equality, and a changed bit would change
// a count.
#ifndef TARVOK_VARIABLES_COPULA_KERNEL_H
#define TARVOK_VARIABLES_COPULA_KERNEL_H

#include "../frame/host.h"

namespace tarvok {

// D(n, a, b) = [(2N + 1) / (6N) + (A (A - 1) + B (B - 1)) / (2N (N + 1))]
//              - max(A, B) / (N + 1),
// with each term formed in this order; the reference every fast form meets.
inline double copula_kernel(int n, int a, int b) {
  double N = n;
  double A = a;
  double B = b;
  double first = (N + N + 1.0) / (N * 6.0);
  double second = ((A - 1.0) * A + (B - 1.0) * B) / ((N + N) * (N + 1.0));
  double third = Rf_fmax2(A, B) / (N + 1.0);
  return (first + second) - third;
}

// The parts of the kernel that depend on n only, formed as copula_kernel
// forms them.
struct CopulaConstants {
  double first;        // (N + N + 1) / (N * 6)
  double denominator;  // (N + N) * (N + 1)
  double n_plus_1;     // N + 1
};

CopulaConstants copula_constants_for(int n);

// Per-observation parts of the kernel for one rank vector: square[k] =
// (A - 1) A and share[k] = A / (N + 1) for A = ranks[k], and room for one
// row of kernel values. With them the kernel is
//   (first + (square_i + square_j) / denominator) - max(share_i, share_j):
// the same doubles as copula_kernel, because dividing by N + 1 > 0 is
// monotone, so the larger share is the share of the larger rank.
struct CopulaPartsOf {
  double *square;
  double *share;
  double *row;  // D(n, A_i, A_j) over j for the current i
};

// Three arrays of n doubles from scratch memory (n >= 1).
CopulaPartsOf copula_parts_scratch(int n);

void copula_parts(const CopulaConstants &c, int n, const int *ranks,
                  CopulaPartsOf &parts);

// The statistic from the parts of two rank vectors (n >= 1); any integer
// ranks. Row i of each vector's kernel values is formed first, then its
// products are added to the one running sum in order of j.
double copula_statistic_parts(int n, const CopulaConstants &c,
                              const CopulaPartsOf &a,
                              const CopulaPartsOf &b);

// The largest n for which a table of all kernel values is built: n^2
// doubles, 32 MiB at this bound.
constexpr int copula_table_limit = 2048;

// The table costs about as much as a few statistics from parts, so it is
// built only for at least this many statistics.
constexpr double copula_table_min_statistics = 4;

// A table of D(n, a, b) for ranks a, b in 1..n, at (a - 1) n + (b - 1),
// from scratch memory; computed by copula_kernel itself. 1 <= n <= limit.
double *copula_table(int n);

// Whether every rank lies in 1..n, so that the table covers the vector.
bool copula_ranks_in_table(int n, const int *ranks);

// The statistic by table look-up; both vectors must be covered by the table.
double copula_statistic_table(int n, const double *table, const int *ranks_a,
                              const int *ranks_b);

// Statistics computed together by copula_statistics_lanes: their chains of
// additions are independent, so they overlap instead of waiting on each
// other.
constexpr int copula_lanes = 4;

// Rank vectors of copula_lanes statistics side by side: lane s of
// observation j at j * copula_lanes + s, both ranks less one (a table row
// and column) in one word, a in the low 32 bits and b in the high 32 bits.
// Lanes without a statistic of their own repeat another lane.
struct CopulaLaneRanks {
  std::uint64_t *ab;
};

// Room for n observations of every lane, from scratch memory (n >= 1).
CopulaLaneRanks copula_lane_scratch(int n);

// The copula_lanes statistics by table look-up, statistic[s] for lane s;
// each lane's sum runs in the order of copula_statistic_table, so it gives
// the same bits. Every rank must lie in 1..n.
void copula_statistics_lanes(int n, const double *table,
                             const CopulaLaneRanks &ranks, double *statistic);

// Statistics of one rank vector a against copula_shared_lanes others,
// computed together: each kernel value of a is read once for all of them,
// and their chains of additions overlap.
constexpr int copula_shared_lanes = 8;

// statistic[s] for a against lane s of lanes_b: observation j of lanes s
// and s + 1 (s even) in word j * copula_shared_lanes / 2 + s / 2, each rank
// less one, lane s in the low 32 bits; ranks_a holds ranks 1..n. Each lane
// sums in the order of copula_statistic_table, so it gives the same bits.
void copula_statistics_shared(int n, const double *table, const int *ranks_a,
                              const std::uint64_t *lanes_b, double *statistic);

}  // namespace tarvok

#endif
