// The object-similarity driver: one standardised contribution per variable
// and pair, summed into out, then the sum standardised over the pairs.
#include "../frame/interrupts.h"
#include "../frame/tarvok.h"
#include "objects.h"
#include "vector_variants.h"
#ifdef TARVOK_EXT_BUILD
#include "../frame/threads.h"
#endif

namespace {

const char *note_for(int method) {
  switch (method) {
    case 1:
    case 2:
      return "QVRsim: the objects are assumed to be described by numerical "
             "variables\n";
    case 3:
      return "QVRsim: the objects are assumed to be described by categorical "
             "variables\n";
    case 4:
      return "QVRsim: the objects are assumed to be described by ranks "
             "induced by ordinal variables\n";
    case 5:
      return "QVRsim: the objects are assumed to be described by boolean "
             "variables\n";
    default:
      return nullptr;
  }
}

}  // namespace

void similarity_objects(double *data, int *n, int *p, double *out,
                        int *sim_method) {
  const int method = *sim_method;
  const int objects = *n;
  const int variables = *p;
  const char *note = note_for(method);
  // Every refusal comes before the note, so a failed call prints nothing
  // and leaves data and out as they were. The method code is judged first:
  // it alone says whether the request means anything.
  if (note == nullptr) Rf_error("invalid similarity method");
  tarvok::objects::check_object_count(objects);
  if (method == 4) {
    const char *fault =
        tarvok::objects::ordinal_data_fault(data, objects, variables);
    if (fault != nullptr) Rf_error("%s", fault);
  }

  Rprintf("%s", note);
  // The routines sum the finished pair values on their way, which spares
  // the standardisation its first pass over out.
  double sum = 0;
  bool summed = false;
  switch (method) {
    case 1:
      summed = tarvok::objects::add_euclidean_contributions(data, objects,
                                                            variables, out, &sum);
      break;
    case 2:
    case 5:
      normalize_data(data, objects, variables);
      summed = tarvok::objects::add_cosine_contributions(data, objects, variables,
                                                         out, &sum);
      break;
    case 3:
      summed = tarvok::objects::add_categorical_contributions(data, objects,
                                                              variables, out, &sum);
      break;
    case 4:
      summed = tarvok::objects::add_ordinal_contributions(data, objects,
                                                          variables, out, &sum);
      break;
  }
  const int m = tarvok::objects::pair_count(objects);
  if (summed) tarvok::objects::standardise_with_sum(out, m, sum);
  else normalize_similarity(out, m);
}

// Rows to unit Euclidean length. Each row's squares are summed in variable
// order; p is small next to the pair work, so the strided walk costs little.
void normalize_data(double *data, int n, int p) {
  if (n <= 0 || p <= 0) return;
  const std::ptrdiff_t stride = n;
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    double *row = data + i;
    double squares = 0;
    for (std::ptrdiff_t v = 0; v < p; ++v)
      squares += R_pow_di(row[v * stride], 2);
    const double norm = std::sqrt(squares);
    for (std::ptrdiff_t v = 0; v < p; ++v) row[v * stride] = row[v * stride] / norm;
  }
}

namespace {

using tarvok::objects::load_quad;
using tarvok::objects::splat;
using tarvok::objects::store_quad;

// The passes over all pairs run in blocks with an interrupt check between
// them (a pass over the 1e9 pairs of the largest n takes a second or more);
// the order of the operations inside is the same as in one loop. A multiple
// of 4, so the blocks keep the four-at-a-time grouping.
constexpr int pass_block = 1 << 16;

// values[k] = (values[k] - mean) / sd, four at a time: lane-wise IEEE
// division, the same number for every k.
TARVOK_PAIR_LOOP void centre_and_scale(double *values, int m, double mean,
                                       double sd) {
  const tarvok::objects::Quad centre = splat(mean), scale = splat(sd);
  tarvok::InterruptPacer pacer;
  int k = 0;
  while (k + 4 <= m) {
    const int end = k + pass_block <= m ? k + pass_block : m - (m - k) % 4;
    for (; k < end; k += 4)
      store_quad(values + k, (load_quad(values + k) - centre) / scale);
    pacer.done(pass_block);
  }
  for (; k < m; ++k) values[k] = (values[k] - mean) / sd;
}

#ifdef TARVOK_EXT_BUILD
// values[start, end) as centre_and_scale does them: the same division of
// the same numbers, so any cut of the vector gives the same bits.
TARVOK_PAIR_LOOP void centre_and_scale_range(double *values, std::size_t start,
                                             std::size_t end, double mean, double sd) {
  const tarvok::objects::Quad centre = splat(mean), scale = splat(sd);
  std::size_t k = start;
  for (; k + 4 <= end; k += 4)
    store_quad(values + k, (load_quad(values + k) - centre) / scale);
  for (; k < end; ++k) values[k] = (values[k] - mean) / sd;
}

// The extension scales blocks of pairs side by side on threads.
void centre_and_scale_all(double *values, int m, double mean, double sd) {
  const int threads = tarvok::thread_count();
  if (threads > 1 && m >= tarvok::threaded_from(pass_block)) {
    tarvok::InterruptPacer pacer;
    tarvok::run_blocks(
        static_cast<std::size_t>(m), pass_block, threads,
        [&](std::size_t start, std::size_t end) {
          centre_and_scale_range(values, start, end, mean, sd);
        },
        [&](std::size_t band) { pacer.done(static_cast<double>(band)); });
    return;
  }
  centre_and_scale(values, m, mean, sd);
}
#else
inline void centre_and_scale_all(double *values, int m, double mean, double sd) {
  centre_and_scale(values, m, mean, sd);
}
#endif

}  // namespace

namespace tarvok {
namespace objects {

// The squares run in index order; a sequential chain by contract.
double standardise_with_sum(double *values, int m, double sum) {
  const double count = m;
  const double mean = sum / count;
  double squares = 0;
  InterruptPacer pacer;
  for (int start = 0; start < m; start += pass_block) {
    const int end = m - start > pass_block ? start + pass_block : m;
    for (int k = start; k < end; ++k) {
      // R_pow_di(x, 2) multiplies 1.0 by x * x (NaN passes through, +-Inf
      // squares to +Inf), so the plain product is the same number.
      const double centred = values[k] - mean;
      squares += centred * centred;
    }
    pacer.done(end - start);
  }
  const double sd = std::sqrt(squares / count);
  centre_and_scale_all(values, m, mean, sd);
  return sd;
}

}  // namespace objects
}  // namespace tarvok

// Centre on the mean and divide by the population standard deviation.
// The sum runs in index order, a sequential chain by contract.
double normalize_similarity(double *values, int m) {
  if (m <= 0) return std::sqrt(0.0 / m);
  double sum = 0;
  tarvok::InterruptPacer pacer;
  for (int start = 0; start < m; start += pass_block) {
    const int end = m - start > pass_block ? start + pass_block : m;
    for (int k = start; k < end; ++k) sum += values[k];
    pacer.done(end - start);
  }
  return tarvok::objects::standardise_with_sum(values, m, sum);
}
