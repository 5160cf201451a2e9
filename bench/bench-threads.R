# Threads: the engines on 4 threads against fastcluster on one core, in one
# R process on the same random data, and the speedup curve of each engine
# at 1, 2, 4 and 8 threads. Random similarities (standard normal scores,
# rounded so that ties occur); fastcluster clusters the distances 1 - s of
# the same values (average linkage for every criterion, for scale; minimum
# is complete linkage's merge rule on similarities). The engines are called
# as tarvok_hclust calls them (Tarvok:::engine_run / tail_engine_run), so
# the times include the working copy of the pair vector. Object
# similarities are timed against dist() on the same matrix.
#
# Other jobs may share the machine: the load average at the start and the
# end is printed with the tables, and every figure is the median over
# interleaved rounds (bench/timing.R). On a virtual machine the first touch
# of fresh memory costs several times the later ones, so a warm-up run of
# each size comes first, untimed. Threads beyond the idle cores wait a time
# slice at every merge's barrier: read the 8-thread column with the load.
#
# Usage: Rscript bench/bench-threads.R <libdir> [rounds] [parts]
# parts: a comma-separated choice of engines, largest, objects, levels,
# reference (all five by default).
args <- commandArgs(trailingOnly = TRUE)
lib <- if (length(args) >= 1) normalizePath(args[[1]]) else "lib"
rounds <- if (length(args) >= 2) as.integer(args[[2]]) else 2L
parts <- if (length(args) >= 3) strsplit(args[[3]], ",")[[1]] else c("engines", "largest", "objects", "levels", "reference")
.libPaths(c(lib, .libPaths()))
suppressPackageStartupMessages({
  library(Tarvok)
  library(fastcluster)
})
source(file.path("bench", "timing.R"))

load_average <- function() {
  line <- tryCatch(readLines("/proc/loadavg", 1), error = function(e) NA)
  if (is.na(line)) "unknown" else paste(strsplit(line, " ")[[1]][1:3], collapse = " ")
}
cat(sprintf("processors %d; load average at start: %s\n", parallel::detectCores(), load_average()))

engine_of <- c(average = 3L, minimum = 4L, tippett = 2L, fisher = 5L, uniform_sum = 6L,
               complete_power = 8L)
run_engine <- function(criterion, s, n) {
  code <- engine_of[[criterion]]
  if (code %in% c(3L, 4L)) Tarvok:::engine_run(s, n, code, 1)
  else Tarvok:::tail_engine_run(s, n, code, 1, "standard")
}
similarities <- function(n, seed = 1) {
  set.seed(seed)
  round(rnorm(n * (n - 1) / 2), 3)
}
as_distances <- function(s, n)
  structure(1 - s, Size = n, Diag = FALSE, Upper = FALSE, class = "dist")

with_threads <- function(t, f) {
  old <- tarvok_threads(t)
  on.exit(tarvok_threads(old))
  f()
}

if ("engines" %in% parts) {
# Ratios against fastcluster at 4 threads.
ratio_rows <- list()
for (n in c(10000L, 20000L)) {
  s <- similarities(n)
  d <- as_distances(s, n)
  invisible(with_threads(4, function() run_engine("average", s, n)))
  criteria <- if (n == 10000L) names(engine_of) else c("average", "minimum")
  cases <- list(fastcluster_average = function() fastcluster::hclust(d, "average"))
  for (criterion in criteria)
    cases[[criterion]] <- local({
      crit <- criterion
      function() with_threads(4, function() run_engine(crit, s, n))
    })
  times <- bench_median(cases, rounds = rounds)
  for (criterion in criteria)
    ratio_rows[[length(ratio_rows) + 1]] <- data.frame(
      n = n, criterion = criterion, threads = 4L,
      seconds = round(times[[criterion]], 3),
      fastcluster_average = round(times[["fastcluster_average"]], 3),
      ratio = round(times[[criterion]] / times[["fastcluster_average"]], 2),
      target = if (criterion %in% c("average", "minimum")) "<= 0.25" else "<= 1")
  rm(s, d)
  invisible(gc(FALSE))
}
cat("\nEngines on 4 threads against fastcluster::hclust(average) on one core\n")
print(do.call(rbind, ratio_rows), row.names = FALSE)

# Speedup curves at n = 10^4.
n <- 10000L
s <- similarities(n)
curve <- NULL
for (criterion in names(engine_of)) {
  cases <- list()
  for (t in c(1L, 2L, 4L, 8L))
    cases[[as.character(t)]] <- local({
      crit <- criterion
      threads <- t
      function() with_threads(threads, function() run_engine(crit, s, n))
    })
  times <- bench_median(cases, rounds = 1L)
  curve <- rbind(curve, data.frame(criterion = criterion, t(round(times, 3)),
                                   speedup_8 = round(times[["1"]] / times[["8"]], 2),
                                   check.names = FALSE))
}
cat("\nSeconds at n = 10000 on 1, 2, 4, 8 threads\n")
print(curve, row.names = FALSE)
rm(s)
invisible(gc(FALSE))
}

if ("largest" %in% parts) {
# The largest n in 10 minutes on 4 threads, for average and tippett,
# estimated from the growth between n = 10^4 and 2 * 10^4 (a power law
# fitted to the two times, not a run of 10 minutes), and bounded by the
# library's limit of 46340 objects and by memory: the similarity and
# the engine's working copy (or the log tails) are two pair vectors.
total_memory <- tryCatch({
  line <- grep("^MemTotal:", readLines("/proc/meminfo"), value = TRUE)
  as.double(strsplit(trimws(sub("MemTotal:", "", line)), " +")[[1]][1]) * 1024
}, error = function(e) NA_real_)
memory_n <- floor(sqrt(2 * total_memory / (2 * 8)))
sizes <- c(10000L, 20000L)
growth_rows <- list()
for (criterion in c("average", "tippett")) {
  seconds <- numeric(0)
  for (n in sizes) {
    s <- similarities(n)
    invisible(with_threads(4, function() run_engine(criterion, s, n)))  # warm-up
    seconds[[as.character(n)]] <- bench_median(list(run = function()
      with_threads(4, function() run_engine(criterion, s, n))), rounds = 1L)[["run"]]
    rm(s)
    invisible(gc(FALSE))
  }
  power <- log(seconds[[2]] / seconds[[1]]) / log(sizes[2] / sizes[1])
  reach <- sizes[2] * (600 / seconds[[2]])^(1 / power)
  bound <- min(46340, memory_n, na.rm = TRUE)
  growth_rows[[criterion]] <- data.frame(
    criterion = criterion, s_10000 = round(seconds[[1]], 2), s_20000 = round(seconds[[2]], 2),
    power = round(power, 2), n_in_600_s = round(reach, -2), bound = bound,
    largest_n = min(round(reach, -2), bound),
    seconds_at_bound = round(seconds[[2]] * (bound / sizes[2])^power, 1))
}
cat(sprintf("\nLargest n in 10 minutes on 4 threads (power-law growth from n = 10^4 to 2 * 10^4; bound: the library's 46340 objects and %.0f GB of memory for two pair vectors)\n",
            total_memory / 2^30))
print(do.call(rbind, growth_rows), row.names = FALSE)
}

if ("objects" %in% parts) {
# Object similarities of complete data against dist() of the same matrix
# (for mixed data, of its codes) on one core, at 1, 2, 4 and 8 threads:
# n = 10^4, p = 10. The contributions, the final scaling and the mixed
# combination split over pairs; the per-variable sums split over the
# variables' vector lanes, each lane one chain in pair order, and the
# running sum and the sum of squares of the standardisation stay single
# chains, which keeps the library's bits.
set.seed(2)
n <- 10000L
numerical <- matrix(rnorm(n * 10), n, 10)
mixed <- data.frame(numerical[, 1:5], c1 = factor(sample(4, n, TRUE)),
                    c2 = factor(sample(3, n, TRUE)), c3 = factor(sample(5, n, TRUE)),
                    o1 = ordered(sample(6, n, TRUE)), o2 = ordered(sample(7, n, TRUE)))
object_data <- list(
  numerical = numerical,
  categorical = matrix(as.double(sample(6, n * 10, TRUE)), n, 10),
  ordinal = matrix(as.double(sample(20, n * 10, TRUE)), n, 10),
  mixed = mixed)
object_rows <- list()
for (type in names(object_data)) {
  x <- object_data[[type]]
  codes <- if (is.data.frame(x)) data.matrix(x) else x
  object_cases <- list(dist = function() stats::dist(codes))
  for (t in c(1, 2, 4, 8))
    object_cases[[sprintf("threads_%d", t)]] <- local({
      threads <- t
      kind <- type
      function() with_threads(threads, function() suppressMessages(object_similarity(x, kind)))
    })
  invisible(object_cases$threads_4())
  times <- bench_median(object_cases, rounds = max(rounds, 3L))
  object_rows[[type]] <- data.frame(
    type = type, dist = round(times[["dist"]], 3),
    t(round(times[sprintf("threads_%d", c(1, 2, 4, 8))], 3)),
    ratio_1 = round(times[["threads_1"]] / times[["dist"]], 2),
    ratio_4 = round(times[["threads_4"]] / times[["dist"]], 2), check.names = FALSE)
}
cat("\nObject similarities, n = 10000, p = 10: seconds on 1, 2, 4, 8 threads and ratios to dist() (target <= 0.35 on 4 threads)\n")
print(do.call(rbind, object_rows), row.names = FALSE)
rm(x, codes, numerical, mixed, object_data)
invisible(gc(FALSE))
}

if ("levels" %in% parts) {
# The levels of a tree against the tree's own time (target <= 1.5), and the
# reference against the gap statistic (cluster::clusGap, B = 100, K.max = 10)
# cutting the same kind of tree (average linkage on object_similarity, one
# tree per data set, null or observed) at n = 2000 (target <= 0.3), all on
# 4 threads; clusGap also on 1 thread, the peer as users run it. One cloud
# of standard normal points in 5 dimensions. The reference takes several
# seconds: one round of it.
similarity_of <- function(x) suppressMessages(object_similarity(x, "numerical"))
level_rows <- list()
for (n in c(2000L, 10000L)) {
  set.seed(n)
  x <- matrix(rnorm(n * 5), n)
  s <- similarity_of(x)
  tree <- with_threads(4, function() tarvok_hclust(s, "average"))
  # The first levels of a session also read diptest's table and fault in
  # fresh memory: a warm-up call, then interleaved rounds, each case run
  # `repeats` times a round where one run takes some 20 ms.
  invisible(with_threads(4, function() tarvok_levels(tree, s)))
  repeats <- if (n <= 2000L) 5L else 1L
  times <- bench_median(list(
    tree = function() with_threads(4, function() for (r in seq_len(repeats)) tarvok_hclust(s, "average")),
    levels = function() with_threads(4, function() for (r in seq_len(repeats)) tarvok_levels(tree, s))),
    rounds = max(rounds, 3L))
  times <- times / repeats
  level_rows[[length(level_rows) + 1]] <- data.frame(
    n = n, case = "levels / tree", threads = 4L, seconds = round(times[["levels"]], 3),
    peer = round(times[["tree"]], 3), ratio = round(times[["levels"]] / times[["tree"]], 2),
    target = "<= 1.5")
  if (n == 2000L) {
    gap_on_tree <- function() {
      key <- NULL; cut <- NULL
      cut_tree <- function(z, k) {
        if (!identical(z, key)) { key <<- z; cut <<- tarvok_hclust(similarity_of(z), "average") }
        list(cluster = cutree(cut, k))
      }
      set.seed(1)
      cluster::clusGap(x, cut_tree, K.max = 10, B = 100, verbose = FALSE)
    }
    times <- bench_median(list(
      reference = function() with_threads(4, function()
        tarvok_levels(tree, s, reference = list(data = x))),
      clusGap_4 = function() with_threads(4, gap_on_tree),
      clusGap_1 = function() with_threads(1, gap_on_tree)), rounds = 1L)
    for (peer in c("clusGap_4", "clusGap_1"))
      level_rows[[length(level_rows) + 1]] <- data.frame(
        n = n, case = sprintf("reference / clusGap (B = 100, %s thread%s)",
                              sub("clusGap_", "", peer), if (peer == "clusGap_1") "" else "s"),
        threads = 4L, seconds = round(times[["reference"]], 3), peer = round(times[[peer]], 3),
        ratio = round(times[["reference"]] / times[[peer]], 2), target = "<= 0.3")
  }
  rm(s, tree)
  invisible(gc(FALSE))
}
cat("\nLevels and the reference on 4 threads\n")
print(do.call(rbind, level_rows), row.names = FALSE)
}

if ("reference" %in% parts) {
# Where the reference's time goes: the work it does for each null data set
# (tarvok_levels(tree, s, reference = list(data = x)) at n = 2000, one
# cloud in 5 dimensions), step by step, in seconds per null data set over
# 10 of them, on 1 and 4 threads: drawing the data set, its similarities,
# its tree, its level statistics (z) and its split tests (the null of the
# dips), as the reference does them: the tree's layout made once for both,
# the z alone, the pairs ranked in one workspace kept over the null data
# sets. The reference draws 99 such data sets; clusGap (B = 100) builds
# 100 trees of the same kind and cuts each at 1 to 10 clusters.
similarity_of <- function(x) suppressMessages(object_similarity(x, "numerical"))
set.seed(2000)
n <- 2000L
x <- matrix(rnorm(n * 5), n)
draw <- Tarvok:::null_model(x, "objects", "one_cluster", "numerical", NULL)
split_nulls <- Tarvok:::null_split_nodes(10L, 0.05, "curvature")
steps <- c("draw", "similarity", "tree", "levels", "split_tests")
profile_rows <- list()
for (t in c(1L, 4L)) {
  spent <- setNames(numeric(length(steps)), steps)
  ranking <- Tarvok:::rank_workspace()
  set.seed(1)
  for (b in seq_len(10)) {
    with_threads(t, function() {
      spent[["draw"]] <<- spent[["draw"]] + system.time(x0 <- draw())[["elapsed"]]
      spent[["similarity"]] <<- spent[["similarity"]] + system.time(s0 <- similarity_of(x0))[["elapsed"]]
      spent[["tree"]] <<- spent[["tree"]] + system.time({
        tree0 <- tarvok_hclust(s0, "average")
        shape0 <- Tarvok:::tree_shape(tree0)
      })[["elapsed"]]
      spent[["levels"]] <<- spent[["levels"]] + system.time(
        Tarvok:::level_statistics(tree0, s0, z_only = TRUE, workspace = ranking, shape = shape0))[["elapsed"]]
      spent[["split_tests"]] <<- spent[["split_tests"]] + system.time(split_nulls(tree0, s0, shape0))[["elapsed"]]
    })
  }
  per_null <- spent / 10
  profile_rows[[length(profile_rows) + 1]] <- data.frame(
    threads = t, t(round(per_null, 4)), total = round(sum(per_null), 3),
    share_split_tests = round(per_null[["split_tests"]] / sum(per_null), 2),
    share_levels = round(per_null[["levels"]] / sum(per_null), 2), check.names = FALSE)
}
cat("\nThe reference at n = 2000: seconds per null data set, step by step (10 null data sets)\n")
old_width <- options(width = 200)
print(do.call(rbind, profile_rows), row.names = FALSE)
options(old_width)
}
cat(sprintf("load average at the end: %s\n", load_average()))
