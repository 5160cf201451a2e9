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
# Usage: Rscript bench/bench-tail.R <libdir> [n] [rounds]
args <- commandArgs(trailingOnly = TRUE)
lib <- if (length(args) >= 1) normalizePath(args[[1]]) else "lib"
.libPaths(c(lib, .libPaths()))
suppressPackageStartupMessages(library(Tarvok))
source(file.path("bench", "timing.R"))
n <- if (length(args) >= 2) as.integer(args[[2]]) else 5000L
rounds <- if (length(args) >= 3) as.integer(args[[3]]) else 1L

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
  double <- tarvok_hclust(q, criterion, precision = "double")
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
