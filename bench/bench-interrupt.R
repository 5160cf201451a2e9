# How soon Ctrl-C stops a long clustering run: a forked R process runs
# criterion 5 (the costliest evaluation) at n = 2000, the parent sends it
# SIGINT at a random moment, and the child notes when R raised the
# interrupt. The latency is that moment less the moment the signal was sent,
# over 20 runs.
# Usage: Rscript bench/bench-interrupt.R <libdir>
args <- commandArgs(trailingOnly = TRUE)
lib <- if (length(args) >= 1) normalizePath(args[[1]]) else "lib"
.libPaths(c(lib, .libPaths()))
suppressPackageStartupMessages(library(Tarvok))
library(parallel)

n <- 2000L
runs <- 20L
set.seed(3)
sim <- runif(n * (n - 1) / 2)
now <- function() as.double(Sys.time())

latency <- numeric(runs)
for (r in seq_len(runs)) {
  child <- mcparallel({
    tryCatch({
      Tarvok:::engine_run(sim, n, 5L)
      NA_real_
    }, interrupt = function(e) now())
  })
  # The run takes several seconds; the signal comes within its first two.
  Sys.sleep(runif(1, 0.2, 2))
  sent <- now()
  tools::pskill(child$pid, tools::SIGINT)
  caught <- mccollect(child)[[1]]
  latency[r] <- caught - sent
}
if (anyNA(latency)) stop("a run was not interrupted")
cat(sprintf("criterion 5, n = %d, SIGINT at a random moment, %d runs: median %.0f ms, max %.0f ms\n",
            n, runs, 1000 * median(latency), 1000 * max(latency)))
