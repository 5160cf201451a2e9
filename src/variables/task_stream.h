// Random streams for tasks that may run on any thread: a counter-based
// generator (Philox4x32-10, Salmon, Moraes, Dror and Shaw 2011), whose
// output is a fixed function of a key and a counter. A stream is named by
// two numbers, here a null sample and one of its replicates; the key is
// seeded once from R's generator on the main thread. So every replicate
// draws the same numbers whichever thread draws it, in whatever order, and
// however the replicates are split among threads.
#ifndef TARVOK_VARIABLES_TASK_STREAM_H
#define TARVOK_VARIABLES_TASK_STREAM_H

#include <cstdint>

namespace tarvok {

// Ten rounds of Philox4x32 on the counter, with the key bumped by the
// Weyl constants between rounds.
inline void philox4x32_10(std::uint32_t counter[4], std::uint32_t k0, std::uint32_t k1) {
  std::uint32_t c0 = counter[0], c1 = counter[1], c2 = counter[2], c3 = counter[3];
  for (int round = 0; round < 10; ++round) {
    const std::uint64_t p0 = static_cast<std::uint64_t>(0xD2511F53u) * c0;
    const std::uint64_t p1 = static_cast<std::uint64_t>(0xCD9E8D57u) * c2;
    const std::uint32_t hi0 = static_cast<std::uint32_t>(p0 >> 32), lo0 = static_cast<std::uint32_t>(p0);
    const std::uint32_t hi1 = static_cast<std::uint32_t>(p1 >> 32), lo1 = static_cast<std::uint32_t>(p1);
    c0 = hi1 ^ c1 ^ k0;
    c1 = lo1;
    c2 = hi0 ^ c3 ^ k1;
    c3 = lo0;
    k0 += 0x9E3779B9u;
    k1 += 0xBB67AE85u;
  }
  counter[0] = c0;
  counter[1] = c1;
  counter[2] = c2;
  counter[3] = c3;
}

// The uniforms of one task: block b of task (a, b') is Philox of the
// counter (b, b', a, 'TRVK') under the key. Each block gives two doubles
// with 53 random bits, at the midpoints of their cells: inside (0, 1), as
// R's own uniforms are.
struct TaskStream {
  std::uint32_t k0, k1, task_a, task_b, block;
  double cached;
  bool have_cached;

  TaskStream(std::uint32_t key0, std::uint32_t key1, std::uint32_t a, std::uint32_t b)
      : k0(key0), k1(key1), task_a(a), task_b(b), block(0), cached(0), have_cached(false) {}

  double uniform() {
    if (have_cached) {
      have_cached = false;
      return cached;
    }
    std::uint32_t c[4] = {block++, task_b, task_a, 0x5452564Bu};
    philox4x32_10(c, k0, k1);
    const double scale = 1.0 / 9007199254740992.0;  // 2^-53
    const std::uint64_t first = (static_cast<std::uint64_t>(c[0]) << 21) | (c[1] >> 11);
    const std::uint64_t second = (static_cast<std::uint64_t>(c[2]) << 21) | (c[3] >> 11);
    cached = (static_cast<double>(second) + 0.5) * scale;
    have_cached = true;
    return (static_cast<double>(first) + 0.5) * scale;
  }

  // A whole number uniform on 0 .. count - 1 (count at most 2^31): the
  // 53-bit uniform's cell, whose bias is below count / 2^53.
  int below(int count) { return static_cast<int>(uniform() * count); }
};

}  // namespace tarvok

#endif
