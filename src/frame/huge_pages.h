// Advice that a block be backed by transparent huge pages (2 MB), for the
// large blocks that are read with long strides: one page-table walk then
// covers 512 small pages. Only a block that has not been touched yet takes
// the advice as its pages are first written; on a system without the
// advice (not Linux, or a kernel built without huge pages) this does
// nothing.
#ifndef TARVOK_FRAME_HUGE_PAGES_H
#define TARVOK_FRAME_HUGE_PAGES_H

#include <cstddef>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace tarvok {

constexpr std::size_t huge_page_bytes = std::size_t(1) << 21;

// Advises the whole huge pages inside [block, block + bytes).
inline void advise_huge_pages(void *block, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(block);
  const std::uintptr_t begin = (at + huge_page_bytes - 1) & ~(huge_page_bytes - 1);
  const std::uintptr_t end = (at + bytes) & ~(huge_page_bytes - 1);
  if (end > begin)
    madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)block;
  (void)bytes;
#endif
}

}  // namespace tarvok

#endif
