// The .Call routines of TarvokExt.so, one line each: the routine's name and
// its number of arguments. Included by routines.h (declarations) and by
// registration.cpp (the registration table).
TARVOK_EXT_ROUTINE(ext_log_tails, 2)
TARVOK_EXT_ROUTINE(ext_tail_hclust, 5)
