// Merge history to tree form: R's merge table and leaf order.
//
// In a history as the engines write it, a side of merge s names the cluster
// that the latest earlier merge with that survivor formed, or a single
// object when there is none; one pass that remembers, per representative,
// the latest merge that formed its cluster gives every link in O(n). The
// leaf order is the depth-first walk of the table from the last row, left
// subtree first: each row's leaves occupy a contiguous run whose start is
// known once the row's parent has been placed, so the rows are placed from
// the last to the first, with the subtree sizes counted beforehand.
//
// Anything that is not such a history is refused before a result is
// written, so no index read from it can reach outside the arrays.
#include "../frame/scratch.h"
#include "../frame/tarvok.h"

namespace {

// Each merge joins two live representatives lo < hi within 1 ... n, and an
// absorbed representative is never named again.
bool is_engine_history(int n, const int *merge_lo, const int *merge_hi,
                       char *absorbed) {
  for (int i = 0; i <= n; ++i) absorbed[i] = 0;
  for (int s = 0; s < n - 1; ++s) {
    const int lo = merge_lo[s];
    const int hi = merge_hi[s];
    if (lo < 1 || hi > n || lo >= hi) return false;
    if (absorbed[lo] || absorbed[hi]) return false;
    absorbed[hi] = 1;
  }
  return true;
}

// Rows of the merge table: objects negative, earlier merges positive; a
// single object before a merge number, two merge numbers ascending.
void link_rows(int n, const int *merge_lo, const int *merge_hi,
               int *tree_left, int *tree_right, int *formed) {
  for (int i = 0; i <= n; ++i) formed[i] = 0;
  for (int s = 1; s < n; ++s) {
    const int lo = merge_lo[s - 1];
    const int hi = merge_hi[s - 1];
    int left = formed[lo] != 0 ? formed[lo] : -lo;
    int right = formed[hi] != 0 ? formed[hi] : -hi;
    if (left > 0 && (right < 0 || right < left)) {
      const int swap = left;
      left = right;
      right = swap;
    }
    tree_left[s - 1] = left;
    tree_right[s - 1] = right;
    formed[lo] = s;
  }
}

void place_leaves(int n, const int *tree_left, const int *tree_right,
                  int *leaf_order, int *leaves, int *start) {
  // leaves[s]: number of objects under row s.
  for (int s = 1; s < n; ++s) {
    const int left = tree_left[s - 1];
    const int right = tree_right[s - 1];
    leaves[s] = (left < 0 ? 1 : leaves[left]) + (right < 0 ? 1 : leaves[right]);
  }
  start[n - 1] = 0;
  for (int s = n - 1; s >= 1; --s) {
    const int left = tree_left[s - 1];
    const int right = tree_right[s - 1];
    int at = start[s];
    if (left < 0) {
      leaf_order[at] = -left;
      at += 1;
    } else {
      start[left] = at;
      at += leaves[left];
    }
    if (right < 0)
      leaf_order[at] = -right;
    else
      start[right] = at;
  }
}

}  // namespace

void hcass2_(int *n_objects, int *merge_lo, int *merge_hi, int *leaf_order,
             int *tree_left, int *tree_right) {
  const int n = *n_objects;
  if (n < 2) return;
  const std::size_t count = static_cast<std::size_t>(n) + 1;
  char *absorbed = tarvok::scratch<char>(count);
  if (!is_engine_history(n, merge_lo, merge_hi, absorbed))
    Rf_error("invalid merge history");

  int *formed = tarvok::scratch<int>(count);
  link_rows(n, merge_lo, merge_hi, tree_left, tree_right, formed);
  // Entry n carries no merge and is passed through as it came.
  tree_left[n - 1] = merge_lo[n - 1];
  tree_right[n - 1] = merge_hi[n - 1];

  int *start = tarvok::scratch<int>(count);
  place_leaves(n, tree_left, tree_right, leaf_order, formed, start);
}
