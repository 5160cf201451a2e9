// Run-time choice of the widest vector unit for the pair loops. A loop
// marked TARVOK_PAIR_LOOP is compiled twice, for the baseline instruction
// set and for AVX2, and the loader picks the clone the machine supports.
// Both clones run the same IEEE operations lane by lane (division and
// square root are correctly rounded in every instruction set, and
// contraction into fused multiply-adds is off for the whole build), so they
// give the same bits; only the number of lanes per instruction differs.
//
// A build with TARVOK_PAIR_LOOP_VARIANT defined compiles just one variant
// (0 baseline, 1 AVX2): the tests build both that way and compare them with
// the library as loaded.
#ifndef TARVOK_OBJECTS_VECTOR_VARIANTS_H
#define TARVOK_OBJECTS_VECTOR_VARIANTS_H

#include <cstring>

#if defined(TARVOK_PAIR_LOOP_VARIANT)
#if TARVOK_PAIR_LOOP_VARIANT == 1
#define TARVOK_PAIR_LOOP __attribute__((target("avx2"), flatten))
#else
#define TARVOK_PAIR_LOOP __attribute__((flatten))
#endif
#elif defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define TARVOK_PAIR_LOOP \
  __attribute__((target_clones("avx2", "default"), flatten))
#else
#define TARVOK_PAIR_LOOP
#endif

namespace tarvok {
namespace objects {

// GCC's baseline build notes (-Wpsabi) that returning a Quad by value would
// be passed differently with AVX. These helpers are inline and never cross a
// translation unit, so the note is moot; it is left unsilenced because a
// pragma or flag that suppresses diagnostics is not portable.

// Four doubles. Lane-wise operations are the scalar IEEE operations; the
// baseline clone carries them out as two halves.
typedef double Quad __attribute__((vector_size(32)));
typedef long long QuadMask __attribute__((vector_size(32)));

// Unaligned: scratch blocks and the host's vectors promise 8-byte alignment.
inline Quad load_quad(const double *at) {
  Quad value;
  std::memcpy(&value, at, sizeof value);
  return value;
}
inline void store_quad(double *at, const Quad &value) {
  std::memcpy(at, &value, sizeof value);
}
inline Quad splat(double x) { return Quad{x, x, x, x}; }

// Adds p variables' contributions into one row of pairs, out_row[t] for
// t < len, every pair receiving them in column order: blocks of 16 pairs
// in four Quads, then the rest one by one. A Terms type gives for variable
// v its per-variable lanes (`lanes(v)`), the contributions of the four
// pairs from t on (`quad(lanes, v, t)`) and of the pair t alone
// (`one(v, t)`), the same IEEE operations either way.
//
// With running_sum, the finished values of out are also added to it in
// order of position, a block at a time: that chain overlaps with the work
// of the next block.
template <class Terms>
inline void add_row_terms(const Terms &terms, int len, int p, double *out_row,
                          double *running_sum) {
  double running = running_sum != nullptr ? *running_sum : 0.0;
  int t = 0;
  for (; t + 16 <= len; t += 16) {
    Quad acc[4];
#pragma GCC unroll 4
    for (int g = 0; g < 4; ++g) acc[g] = load_quad(out_row + t + 4 * g);
    for (int v = 0; v < p; ++v) {
      const typename Terms::Lanes lanes = terms.lanes(v);
#pragma GCC unroll 4
      for (int g = 0; g < 4; ++g) acc[g] = acc[g] + terms.quad(lanes, v, t + 4 * g);
    }
#pragma GCC unroll 4
    for (int g = 0; g < 4; ++g) store_quad(out_row + t + 4 * g, acc[g]);
    if (running_sum != nullptr)
      for (int u = 0; u < 16; ++u) running += out_row[t + u];
  }
  for (; t < len; ++t) {
    double acc = out_row[t];
    for (int v = 0; v < p; ++v) acc = acc + terms.one(v, t);
    out_row[t] = acc;
    if (running_sum != nullptr) running += acc;
  }
  if (running_sum != nullptr) *running_sum = running;
}

}  // namespace objects
}  // namespace tarvok

#endif
