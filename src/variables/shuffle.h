// A uniform random permutation of laid-out levels, for the permutation
// nulls of TarvokExt.
#ifndef TARVOK_EXT_SHUFFLE_H
#define TARVOK_EXT_SHUFFLE_H

#include <cstring>

#include "../frame/host.h"

namespace tarvok {

// level = laid_out[0 .. count - 1] shuffled by Fisher-Yates with R's
// R_unif_index. Every replicate starts again from the laid-out order, so a
// null sample drawn in chunks is the sample drawn at once. Call between
// GetRNGstate and PutRNGstate.
inline void shuffle_laid_out(const int *laid_out, int *level, int count) {
  std::memcpy(level, laid_out, static_cast<std::size_t>(count) * sizeof *level);
  for (int i = count - 1; i > 0; --i) {
    const int j = static_cast<int>(R_unif_index(i + 1.0));
    const int keep = level[i];
    level[i] = level[j];
    level[j] = keep;
  }
}

}  // namespace tarvok

#endif
