// Random contingency tables with given margins, and the statistics of two
// variables that depend on the data only through their table: the
// empirical-copula statistic of two ordered variables, Pearson's
// chi-square of two nominal ones, and the Kruskal-Wallis statistic of an
// ordered variable between the groups of a nominal one.
//
// Under the permutation null of two observed patterns (one variable's
// values permuted against the other's), the table of counts follows the
// multivariate hypergeometric law given both margins. A table is drawn row
// by row: a row's counts over the columns are drawn one column at a time,
// each from the hypergeometric law of the column's remaining items among
// all remaining items, by inversion from its mode (one uniform per cell,
// probabilities from a table of log factorials and their ratios).
//
// The draw of a cell waits on the cells before it, so one table alone is a
// chain of dependent steps. Tables are therefore drawn a few side by side,
// and the first steps of each inversion are taken without branches, so that
// the processor can overlap the chains of the tables. Each table takes its
// own fixed run of uniforms from the stream, so the sample does not depend
// on how many tables are drawn at once.
#ifndef TARVOK_EXT_TABLE_NULLS_H
#define TARVOK_EXT_TABLE_NULLS_H

#include <cstring>

#include "../frame/host.h"
#include "../frame/scratch.h"

namespace tarvok {
namespace tables {

typedef unsigned __int128 Wide;  // integers modulo 2^128

// Steps each side of the mode that an inversion takes without branches,
// and the number of tables drawn side by side.
constexpr int kWindow = 6;
constexpr int kLanes = 8;

// log(k!) for k = 0..N, summed in long double so that the error stays far
// below what the hypergeometric probabilities need.
// They are followed by the reciprocals 1/k for k = 0..N + kWindow + 2 (the
// first unused), which turn the ratios of successive probabilities into
// products; the window's steps past the support read up to that far.
inline double *log_factorials(int N) {
  double *lf = scratch<double>(2 * (static_cast<std::size_t>(N) + 1) + kWindow + 2);
  double *inverse = lf + N + 1;
  inverse[0] = 0;
  for (int k = 1; k <= N + kWindow + 2; ++k) inverse[k] = 1.0 / k;
  long double sum = 0;
  lf[0] = 0;
  for (int k = 1; k <= N; ++k) {
    sum += std::log(static_cast<long double>(k));
    lf[k] = static_cast<double>(sum);
  }
  return lf;
}

// The number of successes among `draws` items drawn without replacement
// from `population` items, `successes` of them successes, by inversion of
// the uniform u: from the mode outwards, alternating sides (mode, mode + 1,
// mode - 1, mode + 2, ...), so that the expected number of steps is of the
// order of the law's standard deviation. Any starting point near the mode
// gives the same law; the one taken needs no division.
//
// The first kWindow steps each side are computed in full and the answer is
// counted from them without branches. The recurrence of the probabilities
// reaches zero at the ends of the support and stays there, so the steps
// past an end add nothing. Only when u lies beyond the window does the
// search go on step by step.
inline int hypergeometric(int successes, int population, int draws, const double *lf,
                          const double *inverse, double u) {
  if (draws == 0 || successes == 0) return 0;
  if (successes == population) return draws;
  if (draws == population) return successes;
  const int failures = population - successes;
  const int lo = draws > failures ? draws - failures : 0;
  const int hi = draws < successes ? draws : successes;
  if (lo == hi) return lo;
  int mode = static_cast<int>(static_cast<double>(draws + 1) * (successes + 1) *
                              inverse[population + 2]);
  if (mode < lo) mode = lo;
  if (mode > hi) mode = hi;
  const int spare = failures - draws;  // failures - draws + x is the failures left out
  const double p_mode =
      std::exp(((lf[successes] + lf[failures]) + (lf[draws] + lf[population - draws])) -
               ((lf[mode] + lf[successes - mode]) + (lf[draws - mode] + lf[spare + mode])) -
               lf[population]);
  double p_up[kWindow], p_down[kWindow];
  double p = p_mode;
  for (int i = 0; i < kWindow; ++i) {
    const int up = mode + i;
    p *= static_cast<double>(successes - up) * (draws - up) * inverse[up + 1] *
         inverse[spare + up + 1];
    p_up[i] = p;
  }
  p = p_mode;
  for (int i = 0; i < kWindow; ++i) {
    const int down = mode - i;
    p *= static_cast<double>(down) * (spare + down) * inverse[successes - down + 1] *
         inverse[draws - down + 1];
    p_down[i] = p;
  }
  u -= p_mode;
  int passed = u > 0;  // values of the sequence that u lies beyond
  for (int i = 0; i < kWindow; ++i) {
    u -= p_up[i];
    passed += u > 0;
    u -= p_down[i];
    passed += u > 0;
  }
  if (u <= 0) {
    const int step = (passed + 1) >> 1;
    return (passed & 1) ? mode + step : mode - step;
  }
  int up = mode + kWindow, down = mode - kWindow;
  double p_hi = p_up[kWindow - 1], p_lo = p_down[kWindow - 1];
  for (;;) {
    bool moved = false;
    if (up < hi) {
      p_hi *= static_cast<double>(successes - up) * (draws - up) * inverse[up + 1] *
              inverse[spare + up + 1];
      ++up;
      u -= p_hi;
      if (u <= 0) return up;
      moved = true;
    }
    if (down > lo) {
      p_lo *= static_cast<double>(down) * (spare + down) * inverse[successes - down + 1] *
              inverse[draws - down + 1];
      --down;
      u -= p_lo;
      if (u <= 0) return down;
      moved = true;
    }
    // Rounding can leave a sliver of probability once the support is
    // exhausted: it goes to the mode.
    if (!moved) return mode;
  }
}

// Two margins: row sizes (la of them) and column sizes (lb), one total N.
struct Margins {
  int la, lb, N;
  const int *rows, *cols;
};

// The order in which a table's cells are drawn: rows and columns by
// increasing size, so that the largest row and column, which take what is
// left without a draw, spare the draws with the widest laws. row_at[k] is
// the k-th row drawn, col_at[k] the k-th column.
struct DrawPlan {
  Margins m;
  int *row_at, *col_at;
  int *col_left;  // work space, one per column and table drawn at once
};

inline int *by_size(const int *sizes, int count) {
  int *at = scratch<int>(static_cast<std::size_t>(count));
  for (int k = 0; k < count; ++k) at[k] = k;
  // Insertion sort, stable: margins have few levels where tables are drawn.
  for (int k = 1; k < count; ++k) {
    const int moving = at[k];
    int j = k;
    while (j > 0 && sizes[at[j - 1]] > sizes[moving]) {
      at[j] = at[j - 1];
      --j;
    }
    at[j] = moving;
  }
  return at;
}

inline DrawPlan draw_plan(const Margins &m) {
  DrawPlan plan;
  plan.m = m;
  plan.row_at = by_size(m.rows, m.la);
  plan.col_at = by_size(m.cols, m.lb);
  plan.col_left = scratch<int>(static_cast<std::size_t>(m.lb) * kLanes);
  return plan;
}

// The uniforms one table takes from the stream: one per drawn cell.
inline int uniforms_per_table(const Margins &m) { return (m.la - 1) * (m.lb - 1); }

// `count` (at most kLanes) random tables with the margins, each
// column-major (cell (u, v) at u + la v) and every cell written, table t
// at tables + t la lb. Table t inverts the uniforms
// uniforms[t c, (t + 1) c), c = uniforms_per_table, cell by cell in the
// order drawn.
inline void draw_tables(const DrawPlan &plan, const double *lf, const double *uniforms,
                        int count, int *tables) {
  const Margins &m = plan.m;
  const int la = m.la, lb = m.lb, cells = la * lb, per_table = uniforms_per_table(m);
  const double *inverse = lf + m.N + 1;
  int *col_left = plan.col_left;  // kLanes x lb, by draw position
  int left[kLanes], rest[kLanes];
  for (int t = 0; t < count; ++t)
    for (int k = 0; k < lb; ++k) col_left[t * lb + k] = m.cols[plan.col_at[k]];
  int pool = m.N;  // items left in all columns, the same in every table
  for (int i = 0; i < la - 1; ++i) {
    const int at = plan.row_at[i];
    for (int t = 0; t < count; ++t) {
      left[t] = m.rows[at];
      rest[t] = pool;  // items left in the columns from k on
    }
    pool -= m.rows[at];
    for (int k = 0; k < lb - 1; ++k) {
      const int cell = at + la * plan.col_at[k];
      const int drawn = i * (lb - 1) + k;
      for (int t = 0; t < count; ++t) {
        int &here = col_left[t * lb + k];
        const int x = hypergeometric(here, rest[t], left[t], lf, inverse,
                                     uniforms[t * per_table + drawn]);
        tables[t * cells + cell] = x;
        rest[t] -= here;
        here -= x;
        left[t] -= x;
      }
    }
    const int cell = at + la * plan.col_at[lb - 1];
    for (int t = 0; t < count; ++t) {
      tables[t * cells + cell] = left[t];
      col_left[t * lb + lb - 1] -= left[t];
    }
  }
  const int at = plan.row_at[la - 1];
  for (int t = 0; t < count; ++t)
    for (int k = 0; k < lb; ++k)
      tables[t * cells + at + la * plan.col_at[k]] = col_left[t * lb + k];
}

// Doubled mid-ranks of groups of the given sizes: 2 (sizes before) + size + 1.
inline std::int64_t *doubled_midranks(const int *sizes, int groups) {
  std::int64_t *ranks = scratch<std::int64_t>(static_cast<std::size_t>(groups) + 1);
  std::int64_t before = 0;
  for (int u = 0; u < groups; ++u) {
    ranks[u] = 2 * before + sizes[u] + 1;
    before += sizes[u];
  }
  return ranks;
}

inline Wide wide(std::int64_t x) { return static_cast<Wide>(x); }

// Scratch for wides, on their 16-byte alignment: the host's pool promises
// only that of a double, and vector instructions fault on less.
inline Wide *wide_scratch(std::size_t count) {
  char *block = scratch<char>(count * sizeof(Wide) + alignof(Wide));
  const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(block);
  const std::uintptr_t aligned = (at + alignof(Wide) - 1) & ~(std::uintptr_t(alignof(Wide)) - 1);
  return reinterpret_cast<Wide *>(aligned);
}

// total / divisor, rounded once to the nearest double (ties to even); total
// is read as a signed 128-bit integer.
inline double rounded_ratio(Wide total, Wide divisor) {
  const bool negative = (total >> 127) != 0;
  Wide magnitude = negative ? Wide(0) - total : total;
  if (magnitude == 0) return 0.0;
  const Wide quotient = magnitude / divisor;
  Wide rest = magnitude % divisor;
  // The quotient is at most N / 4: it fits 64 bits. Long division fills a
  // 64-bit significand; what is left below it only decides the rounding, so
  // it is folded into the lowest bit, which lies below the rounding bit.
  // The digits come as many at a time as the remainder can be shifted
  // within 128 bits: the same digits as one at a time, in a few divisions.
  int divisor_bits = 0;
  for (Wide d = divisor; d != 0; d >>= 1) ++divisor_bits;
  const int chunk = 127 - divisor_bits;
  std::uint64_t significand = static_cast<std::uint64_t>(quotient);
  int exponent = 0;
  while (significand < (std::uint64_t(1) << 63)) {
    int bits = 0;
    for (std::uint64_t q = significand; q != 0; q >>= 1) ++bits;
    // At most 63 places: a 64-bit shift is undefined (bits is 0 when the
    // quotient is).
    int shift = chunk < 64 - bits ? chunk : 64 - bits;
    if (shift > 63) shift = 63;
    rest <<= shift;
    significand = (significand << shift) | static_cast<std::uint64_t>(rest / divisor);
    rest %= divisor;
    exponent -= shift;
  }
  if (rest != 0) significand |= 1;
  const double value = std::ldexp(static_cast<double>(significand), exponent);
  return negative ? -value : value;
}

// Moves the significand M of an estimate (2^52 <= M < 2^53, the ratio's
// double being M 2^e) to the correctly rounded one: scaled is the ratio's
// numerator times 2^(53 - e + 1), so that the midpoints (2M -+ 1) between
// M and its neighbours compare with it as whole numbers. False where six
// steps do not settle it (the estimate was further off than assumed).
inline bool settle_significand(Wide scaled, Wide divisor, std::uint64_t *M) {
  for (int step = 0; step < 6; ++step) {
    const Wide upper = static_cast<Wide>(2 * *M + 1) * divisor;
    const Wide lower = static_cast<Wide>(2 * *M - 1) * divisor;
    if (scaled > upper) {
      ++*M;
      continue;
    }
    if (scaled < lower) {
      --*M;
      continue;
    }
    // On a midpoint, to the even neighbour.
    if (scaled == upper && (*M & 1) != 0) ++*M;
    if (scaled == lower && (*M & 1) != 0) --*M;
    return true;
  }
  return false;
}

// The same rounding as rounded_ratio, in a few products where the sizes
// allow. A double estimate of the ratio is off by under three units in its
// last place; exact 128-bit products of the divisor with the midpoints
// between neighbouring doubles tell on which side of each the ratio lies.
// Where a product could overflow, or the estimate lies near a power of two
// (where the spacing of doubles changes), the long division decides.
// divisor_bits is the bit length of the divisor.
inline double rounded_ratio_checked(Wide total, Wide divisor, int divisor_bits) {
  const bool negative = (total >> 127) != 0;
  const Wide magnitude = negative ? Wide(0) - total : total;
  if (magnitude == 0) return 0.0;
  if (divisor_bits > 72) return rounded_ratio(total, divisor);
  const double estimate = static_cast<double>(magnitude) / static_cast<double>(divisor);
  int exponent = 0;
  const double fraction = std::frexp(estimate, &exponent);
  // estimate = M 2^(exponent - 53), 2^52 <= M < 2^53; the midpoints
  // (2M -+ 1) 2^(exponent - 54) are compared with the ratio scaled by
  // 2^(54 - exponent), both sides whole numbers.
  std::uint64_t M = static_cast<std::uint64_t>(std::ldexp(fraction, 53));
  const int shift = 54 - exponent;
  const std::uint64_t low = std::uint64_t(1) << 52, high = std::uint64_t(1) << 53;
  if (shift < 1 || shift > 127 || M < low + 8 || M > high - 8 ||
      (magnitude >> (128 - shift)) != 0)
    return rounded_ratio(total, divisor);
  if (!settle_significand(magnitude << shift, divisor, &M)) return rounded_ratio(total, divisor);
  const double value = std::ldexp(static_cast<double>(M), exponent - 53);
  return negative ? -value : value;
}

// rounded_ratio_checked with its library calls taken apart: the estimate's
// exponent and significand read off its bits, the checked value put
// together from them, a total below 2^64 converted in 64 bits. The same
// steps on the same numbers, so the same result; anything outside the
// plain case (a value that would not be a normal double, a total of 64
// bits or more) goes to rounded_ratio_checked itself.
inline double rounded_ratio_quick(Wide total, Wide divisor, int divisor_bits) {
  const bool negative = (total >> 127) != 0;
  if (negative || (total >> 64) != 0 || divisor_bits > 72) return rounded_ratio_checked(total, divisor, divisor_bits);
  const std::uint64_t magnitude = static_cast<std::uint64_t>(total);
  if (magnitude == 0) return 0.0;
  const double estimate = static_cast<double>(magnitude) / static_cast<double>(divisor);
  std::uint64_t bits;
  std::memcpy(&bits, &estimate, sizeof bits);
  const int biased = static_cast<int>((bits >> 52) & 0x7ff);
  // Normal, and far from the ends of the exponent range.
  if (biased < 64 || biased > 2000) return rounded_ratio_checked(total, divisor, divisor_bits);
  // frexp: estimate = fraction 2^exponent, fraction in [1/2, 1).
  const int exponent = biased - 1022;
  std::uint64_t M = (bits & ((std::uint64_t(1) << 52) - 1)) | (std::uint64_t(1) << 52);
  const int shift = 54 - exponent;
  const std::uint64_t low = std::uint64_t(1) << 52, high = std::uint64_t(1) << 53;
  const Wide wide_magnitude = magnitude;
  if (shift < 1 || shift > 127 || M < low + 8 || M > high - 8 ||
      (wide_magnitude >> (128 - shift)) != 0)
    return rounded_ratio_checked(total, divisor, divisor_bits);
  if (!settle_significand(wide_magnitude << shift, divisor, &M))
    return rounded_ratio_checked(total, divisor, divisor_bits);
  // ldexp(M, exponent - 53), M in [2^52, 2^53): its bits directly.
  const std::uint64_t out = (static_cast<std::uint64_t>(exponent + 1022) << 52) | (M - low);
  double value;
  std::memcpy(&value, &out, sizeof value);
  return value;
}

// The empirical-copula statistic of a table of two ordered variables
// (rows and columns in increasing order of value), from the same integer
// total as the row-wise exact sums (see copula_exact.cpp), so the same
// table gives the same bits. With g, reach_a and reach_b from the margins,
// the total is
//   2 (sum_u r_u g_u)(sum_v c_v g_v)
//   + sum_u g_u sum_v n_uv (2N g_v - 2K reach_b(v)) - 2K sum_u reach_a(u) sum_v n_uv g_v
//   + K^2 sum_u alpha_u B(x_u, 2 X_{u-1} + x_u),
// x_u being row u, X_{u-1} the sum of the rows before it, and
// B(x, y) = sum_{v, v'} x_v y_v' max(beta_v, beta_v'), which prefix sums over
// the columns give in O(columns). Rows after u meet row u in the term of
// the later row, where alpha is the larger: hence the factor 2. The sums
// within a row are of type Inner: 64 bits where they cannot overflow, the
// 128-bit residues otherwise; a row's sums enter the total once, as wides.
struct CopulaTable {
  Margins m;
  const std::int64_t *alpha, *beta;
  Wide *ga, *ra;              // per row: g(alpha_u), reach_a(u)
  Wide *e_wide, *gb_wide;     // per column: 2N g(beta_v) - 2K reach_b(v), g(beta_v)
  std::int64_t *e64, *gb64;   // the same in 64 bits, where they fit
  Wide constant;              // 2 (sum_u r_u g_u)(sum_v c_v g_v)
  Wide divisor;               // N (24 N (N + 1))^2
  int divisor_bits;           // its bit length
  std::int64_t K;             // 12 N
  bool narrow;                // the within-row sums fit 64 bits
  std::int64_t *ga64, *kra64; // where narrow: g(alpha_u) and 2K reach_a(u) in 64 bits
  std::int64_t *earlier;      // per column: twice the counts of the rows before
};

inline CopulaTable copula_table(const Margins &m) {
  CopulaTable t;
  t.m = m;
  const std::int64_t N = m.N;
  t.alpha = doubled_midranks(m.rows, m.la);
  t.beta = doubled_midranks(m.cols, m.lb);
  t.K = 12 * N;
  // |2N g - 2K reach| <= 80 N^3 and a row holds at most N: 80 N^4 < 2^63.
  t.narrow = N <= 10000;
  const std::int64_t g_constant = 2 * (2 * N + 1) * (N + 1);
  auto g = [&](std::int64_t x) -> Wide { return wide(g_constant) + wide(3 * x * (x - 2)); };
  // reach(x) = sum_j w_j max(x, x_j) over a margin.
  auto reach = [](const int *sizes, const std::int64_t *value, int groups, int at) {
    std::int64_t r = 0;
    for (int k = 0; k < groups; ++k)
      r += sizes[k] * (value[k] > value[at] ? value[k] : value[at]);
    return r;
  };
  const std::size_t la = static_cast<std::size_t>(m.la), lb = static_cast<std::size_t>(m.lb);
  t.ga = wide_scratch(la);
  t.ra = wide_scratch(la);
  Wide sum_ga = 0, sum_gb = 0;
  for (int u = 0; u < m.la; ++u) {
    t.ga[u] = g(t.alpha[u]);
    t.ra[u] = wide(reach(m.rows, t.alpha, m.la, u));
    sum_ga += wide(m.rows[u]) * t.ga[u];
  }
  t.e_wide = wide_scratch(lb);
  t.gb_wide = wide_scratch(lb);
  t.e64 = scratch<std::int64_t>(lb);
  t.gb64 = scratch<std::int64_t>(lb);
  for (int v = 0; v < m.lb; ++v) {
    const Wide gb = g(t.beta[v]);
    t.gb_wide[v] = gb;
    t.e_wide[v] = wide(2 * N) * gb - Wide(2) * wide(t.K) * wide(reach(m.cols, t.beta, m.lb, v));
    // Residues of values that fit read back as the signed values themselves.
    t.gb64[v] = static_cast<std::int64_t>(static_cast<std::uint64_t>(gb));
    t.e64[v] = static_cast<std::int64_t>(static_cast<std::uint64_t>(t.e_wide[v]));
    sum_gb += wide(m.cols[v]) * gb;
  }
  // With N <= 10000, g < 2^35 and 2K reach < 48 N^3 < 2^56.
  t.ga64 = scratch<std::int64_t>(la);
  t.kra64 = scratch<std::int64_t>(la);
  for (int u = 0; u < m.la; ++u) {
    t.ga64[u] = static_cast<std::int64_t>(static_cast<std::uint64_t>(t.ga[u]));
    t.kra64[u] = static_cast<std::int64_t>(static_cast<std::uint64_t>(Wide(2) * wide(t.K) * t.ra[u]));
  }
  t.constant = Wide(2) * sum_ga * sum_gb;
  const Wide scale = wide(24 * N) * wide(N + 1);
  t.divisor = wide(N) * scale * scale;
  t.divisor_bits = 0;
  for (Wide d = t.divisor; d != 0; d >>= 1) ++t.divisor_bits;
  t.earlier = scratch<std::int64_t>(lb);
  return t;
}

// A signed 64-bit value as its residue modulo 2^128.
inline Wide wide_signed(std::int64_t x) {
  return x < 0 ? Wide(0) - static_cast<Wide>(-static_cast<__int128>(x)) : static_cast<Wide>(x);
}

template <typename Inner>
inline Wide copula_total(CopulaTable &t, const int *table) {
  const int la = t.m.la, lb = t.m.lb;
  for (int v = 0; v < lb; ++v) t.earlier[v] = 0;
  Wide total = t.constant, max_sum = 0;
  for (int u = 0; u < la; ++u) {
    const int *row = table + u;  // cell (u, v) at row[la v]
    Inner with_e = 0, with_gb = 0, cross = 0;
    // B(x, y) with y = earlier + x: for each v, beta_v times y up to v plus
    // y beta over the later columns.
    std::int64_t later_beta = 0;
    for (int v = 0; v < lb; ++v) later_beta += (t.earlier[v] + row[la * v]) * t.beta[v];
    std::int64_t up_to = 0;
    for (int v = 0; v < lb; ++v) {
      const std::int64_t x = row[la * v];
      const std::int64_t y = t.earlier[v] + x;
      up_to += y;
      later_beta -= y * t.beta[v];
      t.earlier[v] = y + x;
      if (x == 0) continue;
      if (sizeof(Inner) == 8) {
        with_e += static_cast<Inner>(x * t.e64[v]);
        with_gb += static_cast<Inner>(x * t.gb64[v]);
      } else {
        with_e += static_cast<Inner>(wide(x) * t.e_wide[v]);
        with_gb += static_cast<Inner>(wide(x) * t.gb_wide[v]);
      }
      cross += static_cast<Inner>(x) * static_cast<Inner>(t.beta[v] * up_to + later_beta);
    }
    if (sizeof(Inner) == 8) {
      // The same products modulo 2^128, each of two 64-bit factors.
      const __int128 row = static_cast<__int128>(t.ga64[u]) * static_cast<std::int64_t>(with_e) -
                           static_cast<__int128>(t.kra64[u]) * static_cast<std::int64_t>(with_gb);
      total += static_cast<Wide>(row);
      max_sum += static_cast<Wide>(static_cast<__int128>(t.alpha[u]) * static_cast<std::int64_t>(cross));
      continue;
    }
    const Wide e_sum = static_cast<Wide>(with_e);
    const Wide gb_sum = static_cast<Wide>(with_gb);
    total += t.ga[u] * e_sum - Wide(2) * wide(t.K) * t.ra[u] * gb_sum;
    max_sum += wide(t.alpha[u]) * static_cast<Wide>(cross);
  }
  return total + wide(t.K) * wide(t.K) * max_sum;
}

inline double copula_statistic(CopulaTable &t, const int *table) {
  const Wide total = t.narrow ? copula_total<std::int64_t>(t, table) : copula_total<Wide>(t, table);
  return rounded_ratio_checked(total, t.divisor, t.divisor_bits);
}

// The copula statistic as a function of a table's cumulative counts
// X_ts = #(first variable at level <= t, second at level <= s), for
// t < la - 1 and s < lb - 1 (those beyond follow from the margins). With
// the margins fixed, the integer total of copula_total is
//   constant + sum_ts X_ts (linear_ts + square_ts X_ts)
// exactly: its quadratic part sums max(alpha_u, alpha_u') max(beta_v, beta_v')
// over pairs of cells, and max(alpha_u, alpha_u') is alpha_top less the
// steps alpha_{t+1} - alpha_t of every t >= max(u, u'), so the part is
// K^2 sum_ts (alpha_{t+1} - alpha_t)(beta_{s+1} - beta_s) X_ts^2 plus terms
// of the margins alone; every other term of the total is linear in the
// cells, and so in the X. The coefficients are read off copula_total
// itself (at X = 0, e_f and 2 e_f), so the two agree to the last bit on
// every table: the same total, rounded once. A table costs (la - 1)(lb - 1)
// products instead of copula_total's passes over its cells, and the
// cumulative counts come straight from bit sets of cumulative levels.
struct CumulativeCopula {
  int free_rows, free_cols;  // la - 1, lb - 1; X_ts at t + free_rows s
  Wide constant;
  Wide *linear, *square;
  // Where every linear + square X fits 62 bits for the counts the margins
  // allow, the coefficients in 64 bits: each term is then one 64-bit
  // product and one 128-bit one.
  bool narrow;
  std::int64_t *linear64, *square64;
  Wide divisor;
  int divisor_bits;
};

// The cells of the table whose cumulative counts are x (free_rows x
// free_cols, then the margins' own).
inline void table_of_cumulative(const Margins &m, const std::int64_t *x, int *table) {
  const int la = m.la, lb = m.lb;
  // X at (t, s), 0 before the first level of either variable.
  auto at = [&](int t, int s) -> std::int64_t {
    if (t < 0 || s < 0) return 0;
    if (t < la - 1 && s < lb - 1) return x[t + (la - 1) * s];
    std::int64_t reach = 0;
    if (t == la - 1)
      for (int v = 0; v <= s; ++v) reach += m.cols[v];
    else
      for (int u = 0; u <= t; ++u) reach += m.rows[u];
    return reach;
  };
  for (int u = 0; u < la; ++u)
    for (int v = 0; v < lb; ++v)
      table[u + la * v] =
          static_cast<int>(at(u, v) - at(u - 1, v) - at(u, v - 1) + at(u - 1, v - 1));
}

inline CumulativeCopula cumulative_copula(CopulaTable &t) {
  const Margins &m = t.m;
  CumulativeCopula c;
  c.free_rows = m.la - 1;
  c.free_cols = m.lb - 1;
  const int free = c.free_rows * c.free_cols;
  c.linear = wide_scratch(static_cast<std::size_t>(free) + 1);
  c.square = wide_scratch(static_cast<std::size_t>(free) + 1);
  c.divisor = t.divisor;
  c.divisor_bits = t.divisor_bits;
  std::int64_t *x = scratch<std::int64_t>(static_cast<std::size_t>(free) + 1);
  int *table = scratch<int>(static_cast<std::size_t>(m.la) * m.lb);
  for (int f = 0; f < free; ++f) x[f] = 0;
  table_of_cumulative(m, x, table);
  c.constant = copula_total<Wide>(t, table);
  for (int f = 0; f < free; ++f) {
    x[f] = 1;
    table_of_cumulative(m, x, table);
    const Wide once = copula_total<Wide>(t, table);
    x[f] = 2;
    table_of_cumulative(m, x, table);
    const Wide twice = copula_total<Wide>(t, table);
    x[f] = 0;
    // twice - 2 once + constant = 2 square, exactly (modulo 2^128).
    const __int128 doubled = static_cast<__int128>(twice - Wide(2) * once + c.constant);
    c.square[f] = static_cast<Wide>(doubled / 2);
    c.linear[f] = once - c.constant - c.square[f];
  }
  c.linear64 = scratch<std::int64_t>(static_cast<std::size_t>(free) + 1);
  c.square64 = scratch<std::int64_t>(static_cast<std::size_t>(free) + 1);
  c.narrow = true;
  const __int128 bound = static_cast<__int128>(1) << 62;
  for (int f = 0; f < free && c.narrow; ++f) {
    const __int128 linear = static_cast<__int128>(c.linear[f]);
    const __int128 square = static_cast<__int128>(c.square[f]);
    // A count is at most N (below 2^31).
    const __int128 most = static_cast<__int128>(m.N);
    const __int128 l_size = linear < 0 ? -linear : linear, s_size = square < 0 ? -square : square;
    if (l_size >= bound || s_size >= bound / (most + 1) || l_size + s_size * most >= bound) {
      c.narrow = false;
      break;
    }
    c.linear64[f] = static_cast<std::int64_t>(linear);
    c.square64[f] = static_cast<std::int64_t>(square);
  }
  return c;
}

// The cumulative counts (as above) of a table, cell (u, v) at u + la v.
inline void cumulative_counts(const Margins &m, const int *table, int *x) {
  const int rows = m.la - 1, cols = m.lb - 1;
  for (int s = 0; s < cols; ++s)
    for (int t = 0; t < rows; ++t) {
      int sum = table[t + m.la * s];
      if (t > 0) sum += x[t - 1 + rows * s];
      if (s > 0) sum += x[t + rows * (s - 1)];
      if (t > 0 && s > 0) sum -= x[t - 1 + rows * (s - 1)];
      x[t + rows * s] = sum;
    }
}

// The statistic of the table with cumulative counts x (as above), the
// same bits as copula_statistic of that table.
inline double cumulative_copula_statistic(const CumulativeCopula &c, const int *x) {
  const int free = c.free_rows * c.free_cols;
  Wide total = c.constant;
  if (c.narrow) {
    for (int f = 0; f < free; ++f) {
      const std::int64_t count = x[f];
      total += static_cast<Wide>(static_cast<__int128>(c.linear64[f] + c.square64[f] * count) * count);
    }
  } else {
    for (int f = 0; f < free; ++f) {
      const Wide count = static_cast<Wide>(static_cast<std::uint64_t>(x[f]));
      total += count * (c.linear[f] + c.square[f] * count);
    }
  }
  return rounded_ratio_quick(total, c.divisor, c.divisor_bits);
}

// Pearson's chi-square of a table with positive margins:
// N (sum over non-empty cells of n^2 / (r c)) - N, summed over the columns
// in order and within them over the rows.
inline double pearson_statistic(const Margins &m, const int *table) {
  long double sum = 0;
  for (int v = 0; v < m.lb; ++v) {
    const long double c = m.cols[v];
    for (int u = 0; u < m.la; ++u) {
      const int n = table[u + m.la * v];
      if (n != 0) sum += static_cast<long double>(n) * n / (static_cast<long double>(m.rows[u]) * c);
    }
  }
  const long double N = m.N;
  return static_cast<double>(N * sum - N);
}

// The Kruskal-Wallis statistic, corrected for ties, of the ordered
// variable (columns) between the groups (rows): from the groups' sums of
// centred doubled mid-ranks D_u, H = 3 sum_u D_u^2 / r_u / (N (N + 1) C).
struct KruskalTable {
  Margins m;
  const std::int64_t *beta;
  std::int64_t *centred_sum;  // la
  long double factor;         // 3 / (N (N + 1) C)
};

inline KruskalTable kruskal_table(const Margins &m) {
  KruskalTable k;
  k.m = m;
  k.beta = doubled_midranks(m.cols, m.lb);
  k.centred_sum = scratch<std::int64_t>(static_cast<std::size_t>(m.la));
  const long double N = m.N;
  long double ties = 0;
  for (int v = 0; v < m.lb; ++v) {
    const long double t = m.cols[v];
    ties += t * t * t - t;
  }
  const long double correction = 1 - ties / (N * N * N - N);
  k.factor = 3 / (N * (N + 1) * correction);
  return k;
}

inline double kruskal_from_sums(const KruskalTable &k) {
  long double sum = 0;
  for (int u = 0; u < k.m.la; ++u) {
    const long double d = static_cast<long double>(k.centred_sum[u]);
    sum += d * d / k.m.rows[u];
  }
  return static_cast<double>(k.factor * sum);
}

inline double kruskal_statistic(KruskalTable &k, const int *table) {
  const std::int64_t centre = static_cast<std::int64_t>(k.m.N) + 1;
  for (int u = 0; u < k.m.la; ++u) {
    std::int64_t d = 0;
    for (int v = 0; v < k.m.lb; ++v) d += table[u + k.m.la * v] * (k.beta[v] - centre);
    k.centred_sum[u] = d;
  }
  return kruskal_from_sums(k);
}

}  // namespace tables
}  // namespace tarvok

#endif
