/*
 * Two interchangeable allocators, picked at compile time; growing may move the block, so callers
 * must go on with the returned pointer.
 */
#include "scratch.h"

#include <cstdlib>
#include <cstring>

namespace tarvok {

#ifdef TARVOK_EXACT_SCRATCH

void *scratch_alloc(std::size_t count, int element_size) {
  std::size_t bytes = count * static_cast<std::size_t>(element_size);
  // A zero-byte request asks for one byte, because malloc(0) may return null and would then be
  // reported as a failure.
  void *block = std::malloc(bytes == 0 ? 1 : bytes);
  if (block == nullptr) Rf_error("cannot allocate scratch memory");
  return block;
}

void *scratch_grow(void *block, std::size_t new_count, std::size_t old_count,
                   int element_size) {
  void *grown = scratch_alloc(new_count, element_size);
  // Growing 32 four-byte ints to 64 copies 128 bytes and zeroes the other 128; shrinking copies
  // only what fits.
  std::size_t kept = (old_count < new_count ? old_count : new_count) *
                     static_cast<std::size_t>(element_size);
  if (kept > 0) std::memcpy(grown, block, kept);
  if (new_count > old_count)
    std::memset(static_cast<char *>(grown) + kept, 0,
                (new_count - old_count) * static_cast<std::size_t>(element_size));
  return grown;
}

#else

void *scratch_alloc(std::size_t count, int element_size) {
  return R_alloc(count, element_size);
}

void *scratch_grow(void *block, std::size_t new_count, std::size_t old_count,
                   int element_size) {
  return S_realloc(static_cast<char *>(block), static_cast<R_xlen_t>(new_count),
                   static_cast<R_xlen_t>(old_count), element_size);
}

#endif

}  // namespace tarvok
