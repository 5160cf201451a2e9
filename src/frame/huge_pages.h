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
#include <cstring>

#include "scratch.h"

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

// Moves the whole huge pages inside [block, block + bytes), a block that
// has been written already (on small pages), onto huge pages, keeping every
// byte: each 2 MB piece is copied aside, handed back to the system
// (MADV_DONTNEED, after which the range reads as zeros and its next write
// takes a fresh page, a huge one under the advice) and copied back. That
// costs two copies of the block and one fresh page per 2 MB (about 0.4 s
// per GB here), much less than the kernel's own collapse (MADV_COLLAPSE,
// about 1.8 s per GB). Where the advice is refused nothing is touched; where
// no huge page is free the piece comes back on small pages, unchanged.
// Only for a block that nothing else reads or writes meanwhile. R looks
// for Ctrl-C every 8 pieces (16 MB, a few milliseconds), between pieces,
// where every byte is in its place: the move of a gigabyte takes 0.4 s.
inline void move_to_huge_pages(void *block, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE) && defined(MADV_DONTNEED)
  const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(block);
  const std::uintptr_t begin = (at + huge_page_bytes - 1) & ~(huge_page_bytes - 1);
  const std::uintptr_t end = (at + bytes) & ~(huge_page_bytes - 1);
  if (end <= begin) return;
  if (madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE) != 0)
    return;
  char *aside = scratch<char>(huge_page_bytes);
  constexpr std::size_t pieces_between_checks = 8;
  std::size_t moved = 0;
  for (std::uintptr_t piece = begin; piece < end; piece += huge_page_bytes) {
    if (++moved % pieces_between_checks == 0) R_CheckUserInterrupt();
    void *p = reinterpret_cast<void *>(piece);
    std::memcpy(aside, p, huge_page_bytes);
    if (madvise(p, huge_page_bytes, MADV_DONTNEED) != 0) continue;  // untouched
    std::memcpy(p, aside, huge_page_bytes);
  }
#else
  (void)block;
  (void)bytes;
#endif
}

}  // namespace tarvok

#endif
