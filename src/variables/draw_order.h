// The order of a replicate's uniform draws, as rsort_with_index gives it,
// found by a radix sort of the draws' bit patterns. Shared by the library's
// null simulation and the extension's exact one, so both read the same
// permutations from the same draws.
#ifndef TARVOK_VARIABLES_DRAW_ORDER_H
#define TARVOK_VARIABLES_DRAW_ORDER_H

#include <cstring>

#include "../frame/host.h"
#include "../frame/scratch.h"

namespace tarvok {

// Working space of order_draws: two generations of keys and observations.
struct DrawOrderSpace {
  std::uint64_t *keys[2];
  int *observations[2];
};

inline DrawOrderSpace draw_order_scratch(std::size_t count) {
  DrawOrderSpace space;
  for (int g = 0; g < 2; ++g) {
    space.keys[g] = scratch<std::uint64_t>(count);
    space.observations[g] = scratch<int>(count);
  }
  return space;
}

// index[k] = the observation (1-based) with the k-th smallest draw. Distinct
// draws have one order only, so any sort gives rsort_with_index's result:
// non-negative doubles (uniform draws) order as their bit patterns do, so a
// byte-wise radix sort of the patterns finds it. Where two draws are equal,
// or a draw is negative or NaN, rsort_with_index itself decides, on the
// draws as they came; otherwise draws is left as it came.
inline void order_draws(double *draws, int *index, const DrawOrderSpace &space, int n) {
  std::uint64_t *keys = space.keys[0];
  int *observations = space.observations[0];
  bool usable = true;
  for (int k = 0; k < n; ++k) {
    std::memcpy(keys + k, draws + k, sizeof *keys);
    observations[k] = k + 1;
    usable = usable && draws[k] >= 0.0 && !std::signbit(draws[k]);
  }
  int current = 0;
  for (int shift = 0; usable && shift < 64; shift += 8) {
    int count[256] = {0};
    const std::uint64_t *from = space.keys[current];
    for (int k = 0; k < n; ++k) ++count[(from[k] >> shift) & 0xff];
    if (count[(from[0] >> shift) & 0xff] == n) continue;  // one byte for all
    int start = 0;
    for (int b = 0; b < 256; ++b) {
      const int c = count[b];
      count[b] = start;
      start += c;
    }
    const int *from_obs = space.observations[current];
    std::uint64_t *to = space.keys[1 - current];
    int *to_obs = space.observations[1 - current];
    for (int k = 0; k < n; ++k) {
      const int at = count[(from[k] >> shift) & 0xff]++;
      to[at] = from[k];
      to_obs[at] = from_obs[k];
    }
    current = 1 - current;
  }
  const std::uint64_t *sorted = space.keys[current];
  for (int k = 1; usable && k < n; ++k) usable = sorted[k - 1] < sorted[k];
  if (!usable) {
    for (int o = 0; o < n; ++o) index[o] = o + 1;
    rsort_with_index(draws, index, n);
    return;
  }
  const int *order = space.observations[current];
  for (int k = 0; k < n; ++k) index[k] = order[k];
}

}  // namespace tarvok

#endif
