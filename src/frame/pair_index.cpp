/*
 * Exports the pair position 1-based by reference and 0-based by value.
 */
#include "pair_index.h"
#include "tarvok.h"

int ioffst_(int *n, int *i, int *j) { return tarvok::pair_position(*n, *i, *j); }

int offset(int n, int i, int j) { return tarvok::pair_offset(n, i, j); }
