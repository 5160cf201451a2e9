# One timing helper for every benchmark: the cases are run interleaved (one
# run of each case per round, so a slow phase of the machine hits all of
# them alike) and each case's time is the median over the rounds.
#
#   times <- bench_median(list(ours = function() ..., peer = function() ...),
#                         rounds = 3)
#   times[["ours"]] / times[["peer"]]
#
# Source it from a bench script: source(file.path(bench_dir, "timing.R")).

bench_median <- function(cases, rounds = 3L) {
  stopifnot(is.list(cases), length(names(cases)) == length(cases), rounds >= 1)
  times <- matrix(NA_real_, rounds, length(cases), dimnames = list(NULL, names(cases)))
  for (r in seq_len(rounds)) {
    for (name in names(cases)) {
      gc(FALSE)
      times[r, name] <- system.time(cases[[name]]())[["elapsed"]]
    }
  }
  apply(times, 2, stats::median)
}

# The folder of the running bench script, so that scripts can source their
# neighbours whatever the working directory.
bench_dir <- function() {
  file <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  if (length(file) == 1) dirname(normalizePath(file)) else "bench"
}
