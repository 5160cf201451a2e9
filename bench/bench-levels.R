# The level statistics of a whole tree (all n - 1 levels) against peers, in
# one R session: fpc::cluster.stats(G2 = TRUE), which gives the gamma of one
# partition, at n = 400 and 800; and the clustering itself,
# tarvok_hclust(average) and stats::hclust(average), at n = 2000 and 5000.
# Times are medians over interleaved rounds (bench/timing.R).
# Usage: Rscript bench/bench-levels.R <libdir>
args <- commandArgs(trailingOnly = TRUE)
lib <- if (length(args) >= 1) normalizePath(args[[1]]) else "lib"
.libPaths(c(lib, .libPaths()))
suppressPackageStartupMessages(library(Tarvok))
source(file.path("bench", "timing.R"))

# Standardised similarities of n random points in 5 dimensions, the
# average-linkage tree, and the same pairs as distances (1 - s) for stats
# and fpc. The library's note about the variables is silenced.
data_at <- function(n) {
  set.seed(n)
  s <- suppressMessages(object_similarity(matrix(rnorm(n * 5), n), "numerical"))
  d <- as.dist(s)
  list(s = s, d = d, tree = tarvok_hclust(s, "average"))
}

rows <- list()
add <- function(n, times) {
  rows[[length(rows) + 1L]] <<- data.frame(n = n, case = names(times), seconds = unname(times))
}

has_fpc <- requireNamespace("fpc", quietly = TRUE)
for (n in c(400L, 800L)) {
  x <- data_at(n)
  cases <- list(levels = function() tarvok_levels(x$tree, x$s))
  if (has_fpc) {
    cl <- cutree(x$tree, k = 10)
    cases$fpc_one_partition <- function() fpc::cluster.stats(x$d, cl, G2 = TRUE)
  }
  # fpc takes seconds to minutes here, hundreds of times the whole curve: one
  # round is enough to show it.
  add(n, bench_median(cases, rounds = 1))
}
for (n in c(2000L, 5000L)) {
  x <- data_at(n)
  add(n, bench_median(list(
    levels = function() tarvok_levels(x$tree, x$s),
    tarvok_hclust_average = function() tarvok_hclust(x$s, "average"),
    stats_hclust_average = function() stats::hclust(x$d, "average")), rounds = 3))
  rm(x); gc(FALSE)
}

table <- do.call(rbind, rows)
time_of <- function(n, case) {
  t <- table$seconds[table$n == n & table$case == case]
  if (length(t) == 1) t else NA_real_
}
options(width = 120)
cat("\nTimes in seconds (medians of 3 rounds; n = 400 and 800 one round)\n\n")
print(table, row.names = FALSE)
cat("\nRatios (whole curve of all levels / peer):\n")
ratio <- function(label, a, b) cat(sprintf("  %-58s %8.3f\n", label, a / b))
if (has_fpc) {
  ratio("levels(2000) / fpc one partition(400)", time_of(2000, "levels"), time_of(400, "fpc_one_partition"))
  ratio("levels(5000) / fpc one partition(800)", time_of(5000, "levels"), time_of(800, "fpc_one_partition"))
  ratio("levels(800) / fpc one partition(800)", time_of(800, "levels"), time_of(800, "fpc_one_partition"))
}
for (n in c(2000L, 5000L)) {
  ratio(sprintf("levels(%d) / tarvok_hclust average(%d)", n, n),
        time_of(n, "levels"), time_of(n, "tarvok_hclust_average"))
  ratio(sprintf("levels(%d) / stats::hclust average(%d)", n, n),
        time_of(n, "levels"), time_of(n, "stats_hclust_average"))
}
target <- time_of(5000, "levels") / time_of(5000, "stats_hclust_average")
cat(sprintf("\nTarget: levels(5000) within 3x stats::hclust average(5000): %.2f (%s)\n",
            target, if (target <= 3) "met" else "NOT met"))
