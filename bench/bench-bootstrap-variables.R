# The multiscale bootstrap along variables at its defaults (10 scales,
# 1000 null replicates per similarity) on USJudgeRatings (43 judges x 12
# rating items, tied), serially and with the null samples on 4 threads
# (options(tarvok.threads = 4)), beside pvclust(USJudgeRatings, nboot =
# 1000) in the same R process. Targets: nboot = 1000 in <= 4 minutes
# serially and <= 60 s on 4 cores.
# Usage: Rscript bench/bench-bootstrap-variables.R <libdir> [nboot] [serial_nboot]
# (serial_nboot: the serial run's nboot, scaled linearly to nboot, as its
# cost per replicate does not depend on the count.)
args <- commandArgs(trailingOnly = TRUE)
lib <- if (length(args) >= 1) normalizePath(args[[1]]) else "lib"
nboot <- if (length(args) >= 2) as.integer(args[[2]]) else 1000L
serial_nboot <- if (length(args) >= 3) as.integer(args[[3]]) else nboot
.libPaths(c(lib, .libPaths()))
suppressPackageStartupMessages(library(Tarvok))
if (requireNamespace("future", quietly = TRUE)) future::plan(future::sequential)

# Besides elapsed time, the serial runs report the process's CPU time,
# which a busy machine inflates less; and the replicates on 4 workers of
# future::plan(multisession) (nulls on one thread each), the route to
# several cores that also spreads the R part of each replicate.
# The same on 4 forked workers (future::plan(multicore)), which start
# without loading the package anew and run on one thread each.
run <- function(count, threads, workers = 1, plan = future::multisession) {
  old <- options(tarvok.threads = threads)
  on.exit(options(old))
  if (workers > 1) {
    future::plan(plan, workers = workers)
    on.exit(future::plan(future::sequential), add = TRUE)
  }
  t <- system.time(suppressMessages(suppressWarnings(
    tarvok_bootstrap(USJudgeRatings, along = "variables", nboot = count, seed = 1))))
  # The workers' CPU time is not this process's.
  cpu <- if (workers > 1) NA else t[["user.self"]] + t[["sys.self"]]
  c(elapsed = t[["elapsed"]], cpu = cpu) * nboot / count
}
peer <- system.time(pvclust::pvclust(USJudgeRatings, nboot = nboot, iseed = 1, quiet = TRUE))
peer <- c(elapsed = peer[["elapsed"]], cpu = peer[["user.self"]] + peer[["sys.self"]])
serial <- run(serial_nboot, 1)
four <- run(serial_nboot, 4)
workers <- run(serial_nboot, 1, workers = 4)
forked <- run(serial_nboot, 1, workers = 4, plan = future::multicore)
cat(sprintf("USJudgeRatings, 10 scales, nboot = %d%s; load average at the end %.0f on %d cores\n",
            nboot, if (serial_nboot != nboot) sprintf(" (tarvok from nboot = %d, scaled)", serial_nboot) else "",
            as.numeric(strsplit(readLines("/proc/loadavg"), " ")[[1]][1]), parallel::detectCores()))
line <- function(name, t, target)
  cat(sprintf("  %-32s %7.1f s elapsed (%4.0fx pvclust) %7.1f s cpu (%4.0fx)%s\n", name,
              t[["elapsed"]], t[["elapsed"]] / peer[["elapsed"]], t[["cpu"]], t[["cpu"]] / peer[["cpu"]],
              target))
line("pvclust (correlation, average)", peer, "")
line("tarvok, serial", serial, "  target <= 240 s")
line("tarvok, 4 threads", four, "  target <= 60 s")
line("tarvok, 4 multisession workers", workers, "  target <= 60 s")
line("tarvok, 4 multicore workers", forked, "  target <= 60 s")
