// The extension's walk over the pair vector with rows side by side on
// threads, shared by the per-variable routines (numerical, categorical,
// ordinal) as the extension builds them. The library never includes it.
//
// Each pair's value is its own row's work, every variable added in column
// order as on one thread, so no bit depends on the threads. The running
// sum is a chain in pair order (add_row_terms adds each finished value to
// it in position order, row after row): it is left out of the rows and
// taken band by band in the same order, each band's sum one more chunk of
// the next band's parallel region, so that the chain overlaps the work.
#ifndef TARVOK_OBJECTS_THREADED_ROWS_H
#define TARVOK_OBJECTS_THREADED_ROWS_H

#include "../frame/interrupts.h"
#include "../frame/threads.h"

namespace tarvok {
namespace objects {

// Pairs of the rows before row i: (n - 1) + ... + (n - i).
inline long long pairs_before(long long i, int n) { return i * (n - 1) - i * (i - 1) / 2; }

// row(i, out_row) adds row i's contributions into out_row (the pairs
// (i, i + 1 + t)) without a running sum; it must not touch R.
template <class Row>
void contribute_rows_on_threads(int n, int p, double *out, double *running_sum,
                                int threads, Row &&row) {
  InterruptPacer pacer;
  const long long rows = static_cast<long long>(n) - 1;
  const long long block = 16;
  const long long band = block * threads * 4;
  double running = running_sum != nullptr ? *running_sum : 0.0;
  // Adds the values of rows [first, last) to the running sum, in order.
  auto sum_rows = [&](long long first, long long last) {
    const long long end = pairs_before(last, n);
    for (long long k = pairs_before(first, n); k < end; ++k) running += out[k];
  };
  long long summed = 0;  // rows whose values are in the running sum
  for (long long first = 0; first < rows; first += band) {
    const long long last = first + band < rows ? first + band : rows;
    const int blocks = static_cast<int>((last - first + block - 1) / block);
    const int lead = running_sum != nullptr && summed < first ? 1 : 0;
    run_chunks(threads, blocks + lead, [&](int c) {
      if (c < lead) {
        sum_rows(summed, first);
        return;
      }
      const long long start = first + block * (c - lead);
      const long long end = start + block < last ? start + block : last;
      for (long long i = start; i < end; ++i)
        row(static_cast<int>(i), out + pairs_before(i, n));
    });
    summed = lead ? first : summed;
    pacer.done(static_cast<double>(pairs_before(last, n) - pairs_before(first, n)) * p);
  }
  if (running_sum == nullptr) return;
  sum_rows(summed, rows);
  *running_sum = running;
}

}  // namespace objects
}  // namespace tarvok

#endif
