// Scratch memory for one host call. Normally R's per-call pool (R_alloc),
// reclaimed by R when the call returns, also after an error. Built with
// TARVOK_EXACT_SCRATCH (the sanitizer build) every block is an exact-size
// malloc instead, so that overruns are seen; those blocks are leaked on
// purpose, as leak detection is off there.
#ifndef TARVOK_FRAME_SCRATCH_H
#define TARVOK_FRAME_SCRATCH_H

#include "host.h"

namespace tarvok {

// An uninitialised block of count elements of element_size bytes.
void *scratch_alloc(std::size_t count, int element_size);

// A new block of new_count elements whose first old_count are copied from
// block and whose rest are zero; block itself is left to the pool.
void *scratch_grow(void *block, std::size_t new_count, std::size_t old_count,
                   int element_size);

template <typename T>
T *scratch(std::size_t count) {
  return static_cast<T *>(scratch_alloc(count, static_cast<int>(sizeof(T))));
}

}  // namespace tarvok

#endif
