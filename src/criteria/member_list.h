// Member lists rebuilt from a merge history.
#ifndef TARVOK_CRITERIA_MEMBER_LIST_H
#define TARVOK_CRITERIA_MEMBER_LIST_H

namespace tarvok {

// Writes into list the members of the cluster that representative names
// just before merge `before` (1-based): the representative first, then, for
// merges before - 1 down to 1, the absorbed side of every merge whose
// survivor is already listed. Returns the number of members. Each merge adds
// at most one entry, so list needs room for `before` entries whatever the
// history holds.
inline int gather_members(int representative, const int *merge_lo,
                          const int *merge_hi, int before, int *list) {
  int count = 1;
  list[0] = representative;
  for (int t = before - 1; t >= 1; --t) {
    int survivor = merge_lo[t - 1];
    for (int e = 0; e < count; ++e) {
      if (list[e] == survivor) {
        list[count++] = merge_hi[t - 1];
        break;
      }
    }
  }
  return count;
}

}  // namespace tarvok

#endif
