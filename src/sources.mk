# The objects of the package's two shared objects, read by Makevars (from
# configure) and Makevars.win alike, so that every platform builds the same
# sources. The folders say what the code does (src/README); this file says
# which shared object each source joins.

# Tarvok: the library, exactly its 28 exported routines.
LIBRARY_OBJECTS = \
	platform_checks.o frame/pair_index.o frame/scratch.o \
	criteria/pairwise.o criteria/sum_uniform.o criteria/fisher_subset.o \
	cluster/nn_engine.o cluster/exhaustive_engine.o cluster/merge_tree.o \
	objects/object_similarity.o objects/numerical.o objects/categorical.o \
	variables/copula.o variables/copula_similarity.o \
	util/host_utilities.o

# TarvokExt: the registered .Call routines. The library sources it needs
# come in through glue/library_*.cpp, which hide the library's routines.
EXT_OBJECTS = \
	glue/registration.o glue/call_library.o glue/pair_summary.o \
	glue/library_object_similarity.o glue/library_numerical.o \
	glue/library_categorical.o glue/library_pair_index.o glue/library_merge_tree.o \
	criteria/log_tails.o cluster/tail_engines.o cluster/threaded_engines.o \
	objects/object_pairwise.o objects/mixed_combine.o \
	variables/copula_exact.o variables/copula_nulls.o variables/table_statistics.o \
	variables/weighted_chisq_tail.o variables/copula_units.o variables/null_batch.o \
	levels/pair_ranks.o levels/split_axes.o levels/level_walk.o \
	cluster/merge_values.o \
	frame/scratch.o frame/threads.o frame/interrupts.o

# The extension's objects that may run on threads (OpenMP): all but the
# one it shares with the library, so that Tarvok.so is built exactly as
# without threads.
EXT_THREADED_OBJECTS = $(filter-out $(LIBRARY_OBJECTS), $(EXT_OBJECTS))
