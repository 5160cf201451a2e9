// Threads of the extension (TarvokExt.so; the library, Tarvok.so, has none).
//
// How many: thread_count() asks the R layer (tarvok_threads(), R/threads.R)
// once, at the start of a .Call, on the main thread. Built without OpenMP
// (SHLIB_OPENMP_CXXFLAGS empty, as with Apple's clang) it is 1 and every
// loop below runs on the calling thread.
//
// The same bits on any number of threads: work is split into chunks whose
// results land in one slot per chunk (never per thread), and the main thread
// combines the slots in chunk order. A best pair is folded by (value,
// position) with the search's own tie rule, so the winner is the one a
// single scan in ascending order would pick. Inside a chunk there is no R
// API at all: no allocation, no warning, no R_CheckUserInterrupt (which may
// longjmp) and no R random numbers; the chunk counts its work and the main
// thread paces the interrupt checks between parallel regions.
#ifndef TARVOK_FRAME_THREADS_H
#define TARVOK_FRAME_THREADS_H

#include "host.h"

#ifdef _OPENMP
#include <omp.h>
#endif

namespace tarvok {

// The number of threads the R layer asks for (at least 1; 1 without
// OpenMP). Main thread only: it evaluates an R function.
int thread_count();

// True in a child process forked after the first question about threads
// (such a child runs on one thread: OpenMP's pool does not survive a fork).
bool in_forked_child();

// From how many items on (live clusters of a merge, pairs of a loop) the
// caller's loop splits over threads: `usual`, or the option
// tarvok.threads.from when it is set (the tests set it low so that small
// cases run every threaded path). Main thread only.
int threaded_from(int usual);

// How many of `threads` a loop that meets all its threads at every step
// (an engine's merges: one short parallel region each) should use. A
// thread the system has paused holds every merge up until it runs again,
// a time slice or more: with more threads than idle processors a run can
// take a hundred times as long as on one thread. So where the count is
// the default (options(tarvok.threads) unset), at most the processors the
// one-minute load average leaves idle, plus the calling thread's own; a
// count the user asked for is kept. Any count gives the same results.
// Main thread only.
int stepping_threads(int threads);

// The calling thread's number inside a parallel region (0 outside one and
// without OpenMP), for indexing per-thread scratch: never results, which
// land in per-chunk slots.
inline int worker_index() {
#ifdef _OPENMP
  return omp_get_thread_num();
#else
  return 0;
#endif
}

// Results of one chunk, padded to a cache line so that threads writing
// neighbouring slots seldom share one (slots live in scratch memory, which
// promises no 64-byte alignment, so no alignas).
struct ChunkSlot {
  double value;   // the chunk's best value under the tie rule
  int index;      // where it was found; 0 for none
  int nans;       // NaN counted in the chunk
  double work;    // units of work done, for the interrupt pacer
  char padding[40];
};

// Runs body(chunk) for chunk = 0 ... chunks - 1 on up to `threads` threads
// (dynamic assignment: chunks of uneven cost balance, and no result depends
// on which thread ran which chunk). body must not touch R.
template <class Body>
void run_chunks(int threads, int chunks, Body &&body) {
#ifdef _OPENMP
  if (threads > 1 && chunks > 1) {
#pragma omp parallel for num_threads(threads) schedule(dynamic, 1)
    for (int c = 0; c < chunks; ++c) body(c);
    return;
  }
#else
  (void)threads;
#endif
  for (int c = 0; c < chunks; ++c) body(c);
}

// body(start, end) over [0, count) in blocks of `block` items, several
// blocks side by side on threads, and between(items) on the calling thread
// after every band of blocks (an interrupt check: each band is short).
// For loops whose items are independent of each other.
template <class Body, class Between>
void run_blocks(std::size_t count, std::size_t block, int threads, Body &&body,
                Between &&between) {
  const std::size_t band = block * static_cast<std::size_t>(threads < 1 ? 1 : threads) * 4;
  for (std::size_t first = 0; first < count; first += band) {
    const std::size_t last = first + band < count ? first + band : count;
    const int blocks = static_cast<int>((last - first + block - 1) / block);
    run_chunks(threads, blocks, [&](int b) {
      const std::size_t start = first + block * static_cast<std::size_t>(b);
      body(start, start + block < last ? start + block : last);
    });
    between(last - first);
  }
}

// [begin, end) of chunk c when `count` items are cut into `chunks` runs of
// (nearly) equal length, in order.
inline void chunk_range(long long count, int chunks, int c, long long *begin,
                        long long *end) {
  *begin = count * c / chunks;
  *end = count * (c + 1) / chunks;
}

// Folds the chunks' best values in chunk order by Tie::takes, from `start`
// (no winner). A chunk's own best comes from its scan in ascending order
// started at `start`; the fold then gives what one scan over all chunks
// gives, because without NaN both tie rules keep the first (or the last)
// of equal maxima, and a rule that never takes a NaN ignores it. A rule
// that does take a NaN (first maximum) makes everything after the last
// NaN depend on what came before it: that case is not folded, and the
// caller rescans in order (returns false).
template <class Tie>
bool fold_best(const ChunkSlot *slot, int chunks, double start, double *value,
               int *index) {
  double best = start;
  int winner = 0;
  for (int c = 0; c < chunks; ++c) {
    if (Tie::takes_nan && slot[c].nans > 0) return false;
    if (slot[c].index != 0 && Tie::takes(slot[c].value, best)) {
      best = slot[c].value;
      winner = slot[c].index;
    }
  }
  *value = best;
  *index = winner;
  return true;
}

}  // namespace tarvok

#endif
