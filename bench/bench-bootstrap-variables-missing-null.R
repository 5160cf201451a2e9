# Calibration of a resample's similarities with missing answers: data sets
# of n independent five-level items with a share of the answers missing
# completely at random; for each, one resample at scale r (round(r n)
# observations drawn with replacement), its similarities judged pair by
# pair on the units where both items are present. Under independence they
# should read as uniform: mean 0.5, P(v >= 0.95) about 0.05. With n = 500
# the units' nulls are drawn through their groups (units of one value and
# count), with n = 40 by shuffling the units.
# Usage: Rscript bench/bench-bootstrap-variables-missing-null.R <libdir> [sets]
# Runs on 2 cores (parallel::mclapply), the nulls on one thread each.
args <- commandArgs(trailingOnly = TRUE)
lib <- if (length(args) >= 1) normalizePath(args[[1]]) else "lib"
sets <- if (length(args) >= 2) as.integer(args[[2]]) else 200L
.libPaths(c(lib, .libPaths()))
suppressPackageStartupMessages(library(Tarvok))
p <- 6L

one <- function(d, n, missing, r) {
  set.seed(d)
  x <- matrix(sample(1:5, n * p, TRUE, prob = c(1, 2, 3, 2, 1)), n, p)
  x[runif(length(x)) < missing] <- NA
  settings <- Tarvok:::rebuild_settings("variables", extra = list())
  resampler <- Tarvok:::resample_similarity(x, NULL, settings)
  s <- tryCatch(resampler$similarity(sample.int(n, round(r * n), TRUE)),
                tarvok_degenerate_resample = function(e) NULL)
  if (is.null(s)) rep(NA_real_, p * (p - 1) / 2) else as.vector(unclass(s))
}

cat(sprintf("%d data sets per row, %d independent five-level items, one resample each, 1000 null draws\n",
            sets, p))
for (design in list(c(40, 0.1, 1), c(500, 0.1, 0.5), c(500, 0.1, 1), c(500, 0.3, 1.4))) {
  values <- do.call(rbind, parallel::mclapply(seq_len(sets), one, n = design[1],
                                              missing = design[2], r = design[3], mc.cores = 2))
  values <- values[stats::complete.cases(values), , drop = FALSE]
  # Pairs of one data set are nearly independent; the se is taken over
  # data sets (their means) to be safe.
  mean_of <- rowMeans(values)
  high_of <- rowMeans(values >= 0.95)
  cat(sprintf("  n = %4d, %2.0f%% missing, r = %.1f: mean %.4f (se %.4f), P(v >= 0.95) %.4f (se %.4f), %d sets\n",
              design[1], 100 * design[2], design[3], mean(mean_of), sd(mean_of) / sqrt(nrow(values)),
              mean(high_of), sd(high_of) / sqrt(nrow(values)), nrow(values)))
}
