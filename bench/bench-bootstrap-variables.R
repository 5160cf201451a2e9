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

run <- function(count, threads) {
  old <- options(tarvok.threads = threads)
  on.exit(options(old))
  system.time(suppressWarnings(tarvok_bootstrap(USJudgeRatings, along = "variables",
                                                nboot = count, seed = 1)))[["elapsed"]]
}
peer <- system.time(pvclust::pvclust(USJudgeRatings, nboot = nboot, iseed = 1,
                                     quiet = TRUE))[["elapsed"]]
four <- run(nboot, 4)
serial <- run(serial_nboot, 1) * nboot / serial_nboot
cat(sprintf("USJudgeRatings, 10 scales, nboot = %d\n", nboot))
cat(sprintf("  pvclust (correlation, average)  %7.1f s\n", peer))
cat(sprintf("  tarvok, 4 threads               %7.1f s  (%.0fx pvclust; target <= 60 s)\n",
            four, four / peer))
cat(sprintf("  tarvok, serial%s %7.1f s  (%.0fx pvclust; target <= 240 s)\n",
            if (serial_nboot != nboot) sprintf(" (from nboot = %d)", serial_nboot) else "                 ",
            serial, serial / peer))
