// Compile-time checks only: this file holds no code and no data, and the
// library has no start-up or shut-down code of its own. (It sits at the top
// of src/ because R's package checks want a source file there.) What the exported
// interface takes for granted: R's integers are 32-bit two's complement and its reals IEEE 754 doubles,
// so that pair positions, ranks and the bit-for-bit results mean the same on
// every platform that builds the library.
#include <climits>
#include <limits>

#include "frame/pair_index.h"

static_assert(sizeof(int) == 4 && INT_MAX == 2147483647,
              "the library needs 32-bit int");
static_assert(std::numeric_limits<double>::is_iec559,
              "the library needs IEEE 754 doubles");
static_assert(static_cast<long long>(tarvok::max_objects) * tarvok::max_objects <=
                  INT_MAX,
              "n^2 must fit a 32-bit int at the largest served n");
