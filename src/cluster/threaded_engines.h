// The library's engines built into the extension with threads.
#ifndef TARVOK_CLUSTER_THREADED_ENGINES_H
#define TARVOK_CLUSTER_THREADED_ENGINES_H

namespace tarvok {
namespace cluster {

// tarvoknn_ for criteria 1, 3 and 4 (and codes without a rule) on up to
// `threads` threads: the same arguments (n at least 2), the same results
// bit for bit. With `from`, sim is filled with a copy of it first, in the
// engine's initial scan (sim's prior contents are not read).
void nn_engine_on_threads(int n, int code, int *merge_lo, int *merge_hi, double *height,
                          double *size, int *nn_index, double *nn_sim, int *active,
                          double *sim, double epsilon, int threads,
                          const double *from = nullptr);

}  // namespace cluster
}  // namespace tarvok

#endif
