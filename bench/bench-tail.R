# The two numerical scales of the probability criteria in one R session:
# tarvok_hclust(precision = "tail") against precision = "double" on the
# same standardised similarities, per criterion, as users call it (so the
# double times include R's pnorm over the pair vector and .C's copies, the
# tail times the transform in compiled code). Then where the tail path's
# time goes: the transform alone (the same Rmath function per pair as the
# engine's working vector gets, here through ext_log_tails) against R's
# pnorm over the pair vector. Last, the earthquakes of datasets::quakes: how
# many merges sit at height <= 1e-15 and how many distinct heights each
# scale gives.
#
#
# First, the two criteria that read every member pair, fisher and
# uniform_sum (tail scale, additive pair statistics), against
# fastcluster's average linkage on the same similarities in the same
# process, at growing n: their ratio, the growth t(n) / t(n / 2), and the
# largest n each would reach in 10 minutes on one core, extrapolated from
# the last two sizes with the measured growth exponent (at least 2).
#
# Usage: Rscript bench/bench-tail.R <libdir> [n] [rounds] [largest n of the first table]
args <- commandArgs(trailingOnly = TRUE)
lib <- if (length(args) >= 1) normalizePath(args[[1]]) else "lib"
.libPaths(c(lib, .libPaths()))
suppressPackageStartupMessages(library(Tarvok))
source(file.path("bench", "timing.R"))
n <- if (length(args) >= 2) as.integer(args[[2]]) else 5000L
rounds <- if (length(args) >= 3) as.integer(args[[3]]) else 1L
largest <- if (length(args) >= 4) as.integer(args[[4]]) else 10000L

if (requireNamespace("fastcluster", quietly = TRUE)) {
  sizes <- c(2000L, 5000L, 10000L)
  sizes <- sizes[sizes <= largest]
  additive <- do.call(rbind, lapply(sizes, function(m) {
    set.seed(m)
    s <- suppressMessages(object_similarity(matrix(rnorm(m * 10), m)))
    d <- stats::as.dist(1 - stats::pnorm(as.matrix(s)))
    times <- bench_median(list(
      fastcluster = function() fastcluster::hclust(d, "average"),
      fisher = function() tarvok_hclust(s, "fisher"),
      uniform_sum = function() tarvok_hclust(s, "uniform_sum")),
      rounds = 3L)
    rm(d, s)
    data.frame(n = m, rounds = 3L,
               fastcluster_s = times[["fastcluster"]],
               fisher_s = times[["fisher"]], uniform_sum_s = times[["uniform_sum"]],
               fisher_ratio = round(times[["fisher"]] / times[["fastcluster"]], 1),
               uniform_sum_ratio = round(times[["uniform_sum"]] / times[["fastcluster"]], 1))
  }))
  cat("fisher and uniform_sum (tail scale) against fastcluster average, random normal data\n",
      "(object_similarity of n x 10), medians of the rounds; targets at n = 10000:\n",
      "fisher <= 8x, uniform_sum <= 5x, growth t(10000) / t(5000) <= 4.6\n", sep = "")
  print(additive, row.names = FALSE)
  if (nrow(additive) >= 2) {
    last <- additive[nrow(additive), ]
    before <- additive[nrow(additive) - 1, ]
    for (criterion in c("fisher", "uniform_sum")) {
      t1 <- before[[paste0(criterion, "_s")]]
      t2 <- last[[paste0(criterion, "_s")]]
      exponent <- log(t2 / t1) / log(last$n / before$n)
      # Every run reads and writes whole pair vectors, so the time grows at
      # least as n^2 whatever two noisy sizes say.
      reach <- last$n * (600 / t2)^(1 / max(exponent, 2))
      cat(sprintf("%-11s growth t(%d) / t(%d) = %.2f (exponent %.2f); 10 minutes reach n = %.0f (extrapolated with exponent %.2f)\n",
                  criterion, last$n, before$n, t2 / t1, exponent, reach, max(exponent, 2)))
    }
  }
  cat("\n")
}

set.seed(1)
s <- suppressMessages(object_similarity(matrix(rnorm(n * 3), n), "numerical"))
probability <- tarvok_criteria$name[tarvok_criteria$probabilities]

rows <- lapply(probability, function(criterion) {
  times <- bench_median(list(
    tail = function() tarvok_hclust(s, criterion, precision = "tail"),
    double = function() tarvok_hclust(s, criterion, precision = "double")),
    rounds = rounds)
  data.frame(criterion = criterion, n = n, tail_s = times[["tail"]],
             double_s = times[["double"]],
             ratio = round(times[["tail"]] / times[["double"]], 2))
})
cat(sprintf("tail against double, n = %d, median of %d round(s); target ratio <= 1.5\n",
            n, rounds))
print(do.call(rbind, rows), row.names = FALSE)

values <- as.vector(unclass(s))
transform <- bench_median(list(
  log_tails = function() .Call(Tarvok:::C_ext_log_tails, s, 0L),
  r_pnorm = function() stats::pnorm(values)), rounds = 3L)
cat(sprintf("\nthe transform of %.0f pairs: log upper tails in compiled code %.2f s, R's pnorm %.2f s\n",
            length(values), transform[["log_tails"]], transform[["r_pnorm"]]))

q <- suppressMessages(object_similarity(datasets::quakes, "numerical"))
quake_rows <- lapply(c("complete_power", "uniform_sum", "normal", "fisher", "tippett"),
                     function(criterion) {
  tail <- tarvok_hclust(q, criterion)
  # The literal heights 1 - s, which the plain scale can push below 0.
  double <- tarvok_hclust(q, criterion, precision = "double", heights = "literal")
  data.frame(criterion = criterion,
             double_at_0 = sum(double$height <= 1e-15),
             tail_at_0 = sum(tail$height <= 1e-15),
             double_distinct = length(unique(double$height)),
             tail_distinct = length(unique(tail$height)),
             tail_distinct_log = length(unique(tail$log_height)),
             double_negative = sum(double$height < 0),
             tail_negative = sum(tail$height < 0))
})
cat("\nquakes (1000 objects, 999 merges): merges at height <= 1e-15, distinct heights\n",
    "(and distinct log heights on the tail scale), negative heights\n", sep = "")
print(do.call(rbind, quake_rows), row.names = FALSE)
