# One timing helper for every benchmark: the cases are run interleaved (one
# run of each case per round, so a slow phase of the machine hits all of
# them alike) and each case's time is the median over the rounds.
#
#   times <- bench_median(list(ours = function() ..., peer = function() ...),
#                         rounds = 3)
#   times[["ours"]] / times[["peer"]]
#
# make bench runs the scripts from the top of the checkout, so they source
# it as source(file.path("bench", "timing.R")).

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
