# How soon Ctrl-C stops a long run: a forked R process runs the work, the
# parent sends it SIGINT at a random moment, and the child notes when R
# raised the interrupt. The latency is that moment less the moment the
# signal was sent. Two cases: criterion 5 (the costliest evaluation) at
# n = 2000, and the level statistics of a tree of 10000 objects (50 million
# pairs ranked and walked).
# Usage: Rscript bench/bench-interrupt.R <libdir> [runs]
args <- commandArgs(trailingOnly = TRUE)
lib <- if (length(args) >= 1) normalizePath(args[[1]]) else "lib"
runs <- if (length(args) >= 2) as.integer(args[[2]]) else 20L
.libPaths(c(lib, .libPaths()))
suppressPackageStartupMessages(library(Tarvok))
library(parallel)

now <- function() as.double(Sys.time())

# Latencies of `runs` interrupts of work(), each sent at a random moment in
# (0.2, within) seconds after the start.
latencies <- function(work, within, runs) {
  latency <- numeric(runs)
  for (r in seq_len(runs)) {
    child <- mcparallel(tryCatch({ work(); NA_real_ }, interrupt = function(e) now()))
    Sys.sleep(runif(1, 0.2, within))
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
