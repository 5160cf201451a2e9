// The .Call routines of TarvokExt.so, one line each: the routine's name and
// its number of arguments. Included by routines.h (declarations) and by
// registration.cpp (the registration table).
TARVOK_EXT_ROUTINE(ext_log_tails, 2)
TARVOK_EXT_ROUTINE(ext_tail_hclust, 6)
TARVOK_EXT_ROUTINE(ext_log_sum_uniform, 2)
TARVOK_EXT_ROUTINE(ext_copula_exact_pairs, 2)
TARVOK_EXT_ROUTINE(ext_copula_null_untied, 2)
TARVOK_EXT_ROUTINE(ext_copula_null_shuffled, 3)
TARVOK_EXT_ROUTINE(ext_copula_table_statistics, 3)
TARVOK_EXT_ROUTINE(ext_object_pairwise, 3)
TARVOK_EXT_ROUTINE(ext_pair_ranks, 1)
TARVOK_EXT_ROUTINE(ext_mixed_combine, 3)
TARVOK_EXT_ROUTINE(ext_engine_call, 5)
TARVOK_EXT_ROUTINE(ext_copula_null_units, 5)
TARVOK_EXT_ROUTINE(ext_objects_call, 3)
