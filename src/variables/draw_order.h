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

// Sorts the bit patterns of the draws by bytes, carrying the observation
// numbers (1-based): non-negative doubles order as their bit patterns do.
// Returns the generation of space that holds the sorted keys and
// observations, or -1 when a draw is negative or NaN. draws is only read.
inline int radix_sort_draws(const double *draws, const DrawOrderSpace &space, int n) {
  std::uint64_t *keys = space.keys[0];
  int *observations = space.observations[0];
  bool usable = true;
  for (int k = 0; k < n; ++k) {
    std::memcpy(keys + k, draws + k, sizeof *keys);
    observations[k] = k + 1;
    usable = usable && draws[k] >= 0.0 && !std::signbit(draws[k]);
  }
  if (!usable) return -1;
  int current = 0;
  for (int shift = 0; shift < 64; shift += 8) {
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
  return current;
}

// index[k] = the observation (1-based) with the k-th smallest draw. Distinct
// draws have one order only, so any sort gives rsort_with_index's result,
// and the radix sort finds it. Where two draws are equal, or a draw is
// negative or NaN, rsort_with_index itself decides, on the draws as they
// came; otherwise draws is left as it came.
inline void order_draws(double *draws, int *index, const DrawOrderSpace &space, int n) {
  const int current = radix_sort_draws(draws, space, n);
  bool usable = current >= 0;
  const std::uint64_t *sorted = usable ? space.keys[current] : nullptr;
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
