# The cost of the suggested number of clusters: tarvok_levels(tree, s) (the
# level table and the split tests, defaults) and the split tests alone,
# against the gap statistic (cluster::clusGap, B = 100, K.max = 10) cutting
# the same kind of tree (average linkage on object_similarity; one tree per
# data set, null or observed, cut at every k), at n = 500 and 2000, on one
# cloud and with four planted groups. Then the levels against the tree
# itself (tarvok_hclust, average, on the same threads) at n = 2000 and
# 10^4 on 1, 2, 4 and 8 threads (target: <= 1.5 on 4), with the default
# split tests and with suggest = "z" (the level table alone). One R
# process, interleaved rounds (bench/timing.R), a warm-up call of each
# case first (the first call of a session loads diptest's table).
# Usage: Rscript bench/bench-split-speed.R <libdir> [rounds] [parts] [threads]
# parts: gap, tree (both by default); threads: the counts of the tree part
# (1,2,4,8 by default).
args <- commandArgs(trailingOnly = TRUE)
lib <- if (length(args) >= 1) normalizePath(args[[1]]) else "lib"
rounds <- if (length(args) >= 2) as.integer(args[[2]]) else 1L
parts <- if (length(args) >= 3) strsplit(args[[3]], ",")[[1]] else c("gap", "tree")
thread_counts <- if (length(args) >= 4) as.integer(strsplit(args[[4]], ",")[[1]]) else c(1L, 2L, 4L, 8L)
.libPaths(c(lib, .libPaths()))
suppressPackageStartupMessages({ library(Tarvok); library(cluster) })
source(file.path("bench", "timing.R"))
load_average <- function() paste(strsplit(readLines("/proc/loadavg", 1), " ")[[1]][1:3], collapse = " ")
cat(sprintf("load average at start: %s\n", load_average()))

similarity_of <- function(x) suppressMessages(object_similarity(x, "numerical"))
gap_on_tree <- function(x) {
  key <- NULL; tree <- NULL
  cut_tree <- function(z, k) {
    if (!identical(z, key)) { key <<- z; tree <<- tarvok_hclust(similarity_of(z), "average") }
    list(cluster = cutree(tree, k))
  }
  g <- clusGap(x, cut_tree, K.max = 10, B = 100, verbose = FALSE)
  maxSE(g$Tab[, "gap"], g$Tab[, "SE.sim"], "firstSEmax")
}

if ("gap" %in% parts) {
rows <- list()
for (n in c(500L, 2000L)) for (shape in c("one cloud", "four groups")) {
  set.seed(n)
  x <- matrix(rnorm(n * 5), n)
  if (shape == "four groups") x[, 1:2] <- x[, 1:2] + 5 * cbind(rep(0:1, length.out = n), rep(0:1, each = 2, length.out = n))
  s <- similarity_of(x)
  tree <- tarvok_hclust(s, "average")
  found <- list()
  times <- bench_median(list(
    levels = function() found$levels <<- attr(tarvok_levels(tree, s), "suggested"),
    split_tests = function() found$splits <<- length(unique(Tarvok:::split_tests(tree, s, 0.05)$clusters)),
    clusGap = function() { set.seed(1); found$gap <<- gap_on_tree(x) }), rounds = rounds)
  rows[[length(rows) + 1L]] <- data.frame(n = n, data = shape, levels_s = times[["levels"]],
    split_tests_s = times[["split_tests"]], clusGap_s = times[["clusGap"]],
    ratio_levels = times[["levels"]] / times[["clusGap"]],
    ratio_splits = times[["split_tests"]] / times[["clusGap"]],
    k_splits = found$levels, k_clusGap = found$gap)
  print(tail(rows, 1)[[1]], row.names = FALSE)
}
table <- do.call(rbind, rows)
options(width = 140)
cat("\nSeconds (median of", rounds, "round(s)) and ratios to clusGap (B = 100, same tree), target <= 0.5:\n\n")
print(table, row.names = FALSE, digits = 3)
cat(sprintf("\nTarget met in %d of %d cases (tarvok_levels / clusGap <= 0.5)\n",
            sum(table$ratio_levels <= 0.5), nrow(table)))
}

if ("tree" %in% parts) {
with_threads <- function(t, f) {
  old <- tarvok_threads(t)
  on.exit(tarvok_threads(old))
  f()
}
tree_rows <- list()
for (n in c(2000L, 10000L)) {
  set.seed(n)
  x <- matrix(rnorm(n * 5), n)
  s <- similarity_of(x)
  tree <- tarvok_hclust(s, "average")
  for (t in thread_counts) {
    cases <- list(tree = function() with_threads(t, function() tarvok_hclust(s, "average")),
                  levels = function() with_threads(t, function() tarvok_levels(tree, s)),
                  z = function() with_threads(t, function() tarvok_levels(tree, s, suggest = "z")))
    for (case in cases) invisible(case())
    times <- bench_median(cases, rounds = rounds)
    tree_rows[[length(tree_rows) + 1L]] <- data.frame(
      n = n, threads = t, tree_s = times[["tree"]], levels_s = times[["levels"]], z_s = times[["z"]],
      ratio_levels = times[["levels"]] / times[["tree"]], ratio_z = times[["z"]] / times[["tree"]])
    print(tail(tree_rows, 1)[[1]], row.names = FALSE, digits = 3)
  }
  rm(s, tree)
  invisible(gc(FALSE))
}
cat("\nLevels against the tree on the same threads (median of", rounds, "round(s)), target <= 1.5 on 4 threads:\n\n")
print(do.call(rbind, tree_rows), row.names = FALSE, digits = 3)
}
cat(sprintf("load average at the end: %s\n", load_average()))
