# Calibration of variable similarities with missing values (na = "pairwise",
# the default) under independence: data sets of 8 independent variables
# (3 continuous, 3 Likert items of five levels, 2 binary), n = 200, with
# 10%, 20% or 30% of the values missing completely at random. Each pair is
# judged on its own complete observations against its own null of 199
# draws. A calibrated similarity is uniform on average: mean 0.5, P(v >=
# 0.95) 0.05. Targets: mean within 0.5 +- 0.01, P(v >= 0.95) <= 0.06.
# Standard errors (in brackets) from the spread of the per-data-set means,
# as the 28 pairs of a data set share variables.
# Usage: Rscript bench/bench-variables-missing.R <libdir> [--quick]
# Runs on 3 cores (parallel::mclapply).
args <- commandArgs(trailingOnly = TRUE)
.libPaths(c(args[1], .libPaths()))
library(Tarvok)
quick <- "--quick" %in% args
sets <- if (quick) 60L else 3000L
cores <- 3L
n <- 200L

make_data <- function(rate) {
  x <- cbind(matrix(rnorm(n * 3), n),
             matrix(sample(1:5, n * 3, TRUE, prob = c(1, 2, 4, 2, 1)), n),
             matrix(runif(n * 2) < 0.3, n))
  x[runif(length(x)) < rate] <- NA
  x
}

one_rate <- function(rate, seed) {
  RNGkind("L'Ecuyer-CMRG")
  set.seed(seed)
  streams <- list(.Random.seed)
  for (k in seq_len(sets - 1)) streams[[k + 1]] <- parallel::nextRNGStream(streams[[k]])
  parallel::mclapply(streams, function(stream) {
    assign(".Random.seed", stream, envir = globalenv())
    as.vector(unclass(variable_similarity(make_data(rate), replicates = 199, progress = FALSE)))
  }, mc.cores = cores)
}

cat(sprintf("%d data sets of n = %d, 8 variables (28 pairs) per missing rate, 199 null draws\n\n",
            sets, n))
cat(sprintf("%-8s %-18s %-20s %s\n", "missing", "mean", "P(v >= 0.95)", "seconds"))
for (rate in c(0.1, 0.2, 0.3)) {
  time <- system.time(values <- one_rate(rate, 2027 + 100 * rate))[["elapsed"]]
  means <- vapply(values, mean, 0)
  upper <- vapply(values, function(v) mean(v >= 0.95), 0)
  cat(sprintf("%-8s %.4f (%.4f)    %.4f (%.4f)      %.1f\n", sprintf("%.0f%%", 100 * rate),
              mean(means), sd(means) / sqrt(sets), mean(upper), sd(upper) / sqrt(sets), time))
}
