// Hartigan's dip of a sorted sample (Hartigan and Hartigan 1985): the
// largest distance, over the data, between the empirical distribution and
// the closest unimodal law, found by walking inwards from both ends. The
// closest unimodal law is the greatest convex minorant of the empirical
// distribution left of the modal interval [low, high] and the least concave
// majorant right of it; each round narrows the modal interval to where the
// two hulls are furthest apart, until it no longer moves or the hulls come
// no further apart than the dip found so far.
//
// Everything is counted in units of 1/n on the distribution's scale (the
// empirical distribution steps from i - 1 to i at x[i]) and halved at the
// end; the smallest dip of n distinct values is then 1/(2n). Plain arrays
// and no R API: it runs on any thread.
#ifndef TARVOK_LEVELS_DIP_H
#define TARVOK_LEVELS_DIP_H

namespace tarvok {

// x[1..n] sorted ascending (x[0] unused), n >= 1. Scratch: four int arrays
// of n + 1 entries each (mn, mj, gcm, lcm).
inline double hartigan_dip(const double *x, int n, int *mn, int *mj, int *gcm, int *lcm) {
  if (n < 2 || x[n] == x[1]) return 0.0;
  // mn[j]: the vertex before j on the convex minorant of the points 1..j;
  // a vertex is dropped while it lies on or above the chord past it.
  mn[1] = 1;
  for (int j = 2; j <= n; ++j) {
    mn[j] = j - 1;
    for (;;) {
      const int a = mn[j];
      const int b = mn[a];
      if (a == 1 ||
          (x[j] - x[a]) * static_cast<double>(a - b) < (x[a] - x[b]) * static_cast<double>(j - a))
        break;
      mn[j] = b;
    }
  }
  // mj[k]: the vertex after k on the concave majorant of the points k..n.
  mj[n] = n;
  for (int k = n - 1; k >= 1; --k) {
    mj[k] = k + 1;
    for (;;) {
      const int a = mj[k];
      const int b = mj[a];
      if (a == n ||
          (x[a] - x[k]) * static_cast<double>(b - a) < (x[b] - x[a]) * static_cast<double>(a - k))
        break;
      mj[k] = b;
    }
  }

  int low = 1, high = n;
  double dip = 1.0;
  for (;;) {
    // The minorant's vertices from high down to low, the majorant's from
    // low up to high.
    int l_gcm = 1;
    gcm[1] = high;
    while (gcm[l_gcm] > low) {
      gcm[l_gcm + 1] = mn[gcm[l_gcm]];
      ++l_gcm;
    }
    int l_lcm = 1;
    lcm[1] = low;
    while (lcm[l_lcm] < high) {
      lcm[l_lcm + 1] = mj[lcm[l_lcm]];
      ++l_lcm;
    }
    // The largest vertical distance between the two hulls, taken at the
    // vertices of either, from low to high.
    int ig = l_gcm, ih = l_lcm;
    double d = 0.0;
    if (l_gcm != 2 || l_lcm != 2) {
      int ix = l_gcm - 1, iv = 2;
      do {
        const int gx = gcm[ix];
        const int lv = lcm[iv];
        if (gx > lv) {
          const int g1 = gcm[ix + 1];
          const double dx = static_cast<double>(lv - g1 + 1) -
                            (x[lv] - x[g1]) * static_cast<double>(gx - g1) / (x[gx] - x[g1]);
          ++iv;
          if (dx >= d) {
            d = dx;
            ig = ix + 1;
            ih = iv - 1;
          }
        } else {
          const int l1 = lcm[iv - 1];
          const double dx = (x[gx] - x[l1]) * static_cast<double>(lv - l1) / (x[lv] - x[l1]) -
                            static_cast<double>(gx - l1 - 1);
          --ix;
          if (dx >= d) {
            d = dx;
            ig = ix + 1;
            ih = iv;
          }
        }
        if (ix < 1) ix = 1;
        if (iv > l_lcm) iv = l_lcm;
      } while (gcm[ix] != lcm[iv]);
    } else {
      d = 1.0;
    }
    if (d < dip) break;

    // The dips of the minorant left of the new modal interval and of the
    // majorant right of it: the empirical law's furthest point from each
    // segment.
    double dip_l = 0.0;
    for (int j = ig; j < l_gcm; ++j) {
      double furthest = 1.0;
      const int jb = gcm[j + 1], je = gcm[j];
      if (je - jb > 1 && x[je] != x[jb]) {
        const double slope = static_cast<double>(je - jb) / (x[je] - x[jb]);
        for (int jj = jb; jj <= je; ++jj) {
          const double t = static_cast<double>(jj - jb + 1) - (x[jj] - x[jb]) * slope;
          if (furthest < t) furthest = t;
        }
      }
      if (dip_l < furthest) dip_l = furthest;
    }
    double dip_u = 0.0;
    for (int j = ih; j < l_lcm; ++j) {
      double furthest = 1.0;
      const int jb = lcm[j], je = lcm[j + 1];
      if (je - jb > 1 && x[je] != x[jb]) {
        const double slope = static_cast<double>(je - jb) / (x[je] - x[jb]);
        for (int jj = jb; jj <= je; ++jj) {
          const double t = (x[jj] - x[jb]) * slope - static_cast<double>(jj - jb - 1);
          if (furthest < t) furthest = t;
        }
      }
      if (dip_u < furthest) dip_u = furthest;
    }
    const double here = dip_u > dip_l ? dip_u : dip_l;
    if (dip < here) dip = here;
    if (low == gcm[ig] && high == lcm[ih]) break;
    low = gcm[ig];
    high = lcm[ih];
  }
  return dip / (2.0 * n);
}

}  // namespace tarvok

#endif
