# The objects of the package's two shared objects, read by Makevars (from
# configure) and Makevars.win alike, so that every platform builds the same
# sources.

# Tarvok: the library, exactly its 28 exported routines.
LIBRARY_OBJECTS = \
	platform_checks.o frame/pair_index.o frame/scratch.o \
	criteria/pairwise.o criteria/sum_uniform.o criteria/fisher_subset.o \
	cluster/nn_engine.o cluster/exhaustive_engine.o cluster/merge_tree.o \
	objects/object_similarity.o objects/numerical.o objects/categorical.o \
	variables/copula.o variables/copula_similarity.o \
	util/host_utilities.o

# TarvokExt: the registered .Call routines. The library sources it needs
# come in through ext/library_*.cpp, which hide the library's routines.
EXT_OBJECTS = \
	ext/registration.o ext/log_tails.o ext/tail_engines.o ext/copula_exact.o ext/copula_units.o \
	ext/object_pairwise.o ext/mixed_combine.o ext/pair_ranks.o \
	ext/library_object_similarity.o ext/library_numerical.o \
	ext/library_categorical.o ext/library_pair_index.o ext/library_merge_tree.o \
	ext/call_library.o ext/pair_summary.o \
	frame/scratch.o
