# How soon Ctrl-C stops a long run: a forked R process runs the work, the
# parent sends it SIGINT at a random moment, and the child notes when R
# raised the interrupt. The latency is that moment less the moment the
# signal was sent. The cases: criterion 5 (the costliest evaluation) at
# n = 2000; the level statistics of a tree of 10000 objects (50 million
# pairs ranked and walked); and at n = 16000 the first second of a run
# (the working copy of 1 GB, the move onto huge pages, the first scan),
# through the package's engine call and, for comparison, through .C, whose
# copy in and out cannot be interrupted. The last case takes 3 GB.
# Usage: Rscript bench/bench-interrupt.R <libdir> [runs]
args <- commandArgs(trailingOnly = TRUE)
lib <- if (length(args) >= 1) normalizePath(args[[1]]) else "lib"
runs <- if (length(args) >= 2) as.integer(args[[2]]) else 20L
cases <- if (length(args) >= 3) args[[3]] else "all"
.libPaths(c(lib, .libPaths()))
suppressPackageStartupMessages(library(Tarvok))
library(parallel)

now <- function() as.double(Sys.time())

# Latencies of `runs` interrupts of work(), each sent at a random moment in
# (from, within) seconds after the start.
latencies <- function(work, within, runs, from = 0.2) {
  latency <- numeric(runs)
  for (r in seq_len(runs)) {
    child <- mcparallel(tryCatch({ work(); NA_real_ }, interrupt = function(e) now()))
    Sys.sleep(runif(1, from, within))
    sent <- now()
    tools::pskill(child$pid, tools::SIGINT)
    latency[r] <- mccollect(child)[[1]] - sent
  }
  if (anyNA(latency)) stop("a run was not interrupted")
  latency
}

report <- function(what, latency)
  cat(sprintf("%s, SIGINT at a random moment, %d runs: median %.0f ms, max %.0f ms\n",
              what, length(latency), 1000 * median(latency), 1000 * max(latency)))

set.seed(3)
if (cases == "all") {
  n <- 2000L
  sim <- runif(n * (n - 1) / 2)
  # The run takes several seconds; the signal comes within its first two.
  report(sprintf("criterion 5, n = %d", n),
         latencies(function() Tarvok:::engine_run(sim, n, 5L), 2, runs))

  n <- 10000L
  s <- suppressMessages(object_similarity(matrix(rnorm(n * 5), n), "numerical"))
  tree <- tarvok_hclust(s, "average")
  took <- system.time(tarvok_levels(tree, s))[["elapsed"]]
  report(sprintf("tarvok_levels, n = %d (%.1f s a run)", n, took),
         latencies(function() tarvok_levels(tree, s), 0.9 * took, runs))

  n <- 16000L
  sim <- runif(n * (n - 1) / 2)
  report(sprintf("average, n = %d, first 1.5 s (engine call)", n),
         latencies(function() Tarvok:::engine_run(sim, n, 3L), 1.5, runs))
  through_c <- function()
    Tarvok:::native_call("tarvoknn_", n = n, len = length(sim), method = 3L,
                         merge_lo = integer(n), merge_hi = integer(n), height = double(n),
                         size = rep(1, n), nn_index = integer(n), nn_sim = double(n),
                         active = integer(n), sim = sim, epsilon = 1)
  report(sprintf("average, n = %d, first 1.5 s (.C, as before)", n),
         latencies(through_c, 1.5, runs))
}

# Variables: tied columns (two decimals), one untied; with frequency
# weights; with three nominal factors; with missing values (pair by pair).
set.seed(4)
for (n in c(2e5, 1e6)) {
  tied <- matrix(round(rnorm(n * 30), 2), n)
  tied[, 1] <- rnorm(n)
  # A total weight within the exact path's million observations.
  weights <- sample(0:2, n, TRUE, prob = c(0.4, 0.4, 0.2))
  frame <- as.data.frame(tied)
  frame[2:4] <- lapply(2:4, function(v) factor(sample(letters[1:5], n, TRUE)))
  missing <- tied
  missing[sample(length(missing), length(missing) %/% 50)] <- NA
  within <- if (n > 5e5) 4 else 1.5
  data <- list(ties = list(tied, NULL), weights = list(tied, weights), factors = list(frame, NULL),
               missing = list(missing, NULL))
  for (name in names(data)) {
    x <- data[[name]][[1]]
    w <- data[[name]][[2]]
    report(sprintf("variable_similarity, n = %.0e, p = 30, %s, first %.1f s", n, name, within),
           latencies(function() variable_similarity(x, replicates = 10, progress = FALSE, weights = w),
                     within, runs, from = 0))
  }
}
