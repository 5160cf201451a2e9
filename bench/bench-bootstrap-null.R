# How the similarities of a variables resample behave when the variables
# are independent, and what a replicate costs.
#
# 1. Calibration: independent continuous variables (n observations, p
#    variables, standard normal); each data set is resampled once at r = 1
#    and at r = 1.4, and the resample's similarities are computed exactly as
#    tarvok_bootstrap(along = "variables") computes them. Under independence
#    they should be near uniform: mean 0.5, P(v >= 0.95) about 0.05. The
#    similarities of one data set are dependent, so the standard errors are
#    taken over data sets (the mean of each data set's pairs).
# 2. Cost of one replicate (similarity of a resample at r = 1, default 1000
#    null replicates, plus the tree) on mtcars, USJudgeRatings and 100
#    untied normal observations of 12 variables; default_run_minutes is
#    10 scales x 1000 replicates, serial.
# 3. (optional, "au" as third argument) au on pure noise: the share of data
#    sets with at least one node of au >= 0.95, Tarvok beside pvclust.
#
# Usage: Rscript bench/bench-bootstrap-null.R <libdir> [datasets] [au]
# (datasets = 0 skips parts 1 and 2; AU_SETS, AU_NBOOT, AU_OBJECTS set part 3)
args <- commandArgs(trailingOnly = TRUE)
lib <- if (length(args) >= 1) normalizePath(args[[1]]) else "lib"
datasets <- if (length(args) >= 2) as.integer(args[[2]]) else 200L
with_au <- length(args) >= 3 && args[[3]] == "au"
.libPaths(c(lib, .libPaths()))
suppressPackageStartupMessages(library(Tarvok))
if (requireNamespace("future", quietly = TRUE)) future::plan(future::sequential)

resample_values <- function(x, ratio, replicates) {
  settings <- Tarvok:::rebuild_settings("variables", extra = list(replicates = replicates))
  resampler <- Tarvok:::resample_similarity(x, NULL, settings)
  n <- nrow(x)
  as.vector(unclass(resampler$similarity(sample.int(n, round(ratio * n), replace = TRUE))))
}

calibration <- function(n, p, replicates, datasets) {
  rows <- list()
  for (ratio in c(0, 1, 1.4)) {
    per_set <- t(vapply(seq_len(datasets), function(d) {
      set.seed(1000 * n + d)
      x <- matrix(rnorm(n * p), n, p)
      set.seed(7 * d + round(10 * ratio))
      v <- if (ratio == 0) as.vector(unclass(variable_similarity(x, replicates, progress = FALSE)))
           else resample_values(x, ratio, replicates)
      c(mean = mean(v), high = mean(v >= 0.95))
    }, double(2)))
    rows[[length(rows) + 1]] <- data.frame(
      n = n, p = p, r = if (ratio == 0) "data" else format(ratio),
      mean = mean(per_set[, "mean"]), se_mean = sd(per_set[, "mean"]) / sqrt(datasets),
      p_high = mean(per_set[, "high"]), se_high = sd(per_set[, "high"]) / sqrt(datasets))
  }
  do.call(rbind, rows)
}

if (datasets > 0) {
  cat(sprintf("Similarities of resamples of independent normal variables (%d data sets each; 'data': the data themselves)\n",
              datasets))
  # At the default 1000 null replicates a resample's nulls come in two
  # stages (200 draws, the rest only where a pair lies within them);
  # CAL_REPLICATES = 200 gives the one-stage nulls.
  replicates <- as.integer(Sys.getenv("CAL_REPLICATES", "1000"))
  cat(sprintf("(%d null replicates per similarity)\n", replicates))
  table <- rbind(calibration(30, 6, replicates, datasets),
                 calibration(100, 6, replicates, datasets))
  print(format(table, digits = 3), row.names = FALSE)

  cat("\nCost of one replicate at r = 1 (1000 null replicates per similarity, serial)\n")
  cost <- function(name, x) {
    settings <- Tarvok:::rebuild_settings("variables", criterion = NULL)
    resampler <- Tarvok:::resample_similarity(x, NULL, settings)
    n <- nrow(x)
    set.seed(1)
    draws <- 5
    elapsed <- system.time(for (i in seq_len(draws))
      settings$tree(resampler$similarity(sample.int(n, n, replace = TRUE))))[["elapsed"]]
    data.frame(data = name, n = n, p = ncol(x), seconds_per_replicate = elapsed / draws,
               default_run_minutes = elapsed / draws * 1e4 / 60)
  }
  set.seed(3)
  print(rbind(cost("mtcars", as.matrix(mtcars)), cost("USJudgeRatings", as.matrix(USJudgeRatings)),
              cost("normal, untied", matrix(rnorm(100 * 12), 100, 12))),
        digits = 3, row.names = FALSE)
}

if (with_au) {
  # Pure noise: AU_OBJECTS objects (30), 20 independent normal variables;
  # average linkage on Tarvok's numerical similarity and on pvclust's
  # Euclidean distance; 10 scales, AU_NBOOT replicates each (200).
  if (!requireNamespace("pvclust", quietly = TRUE)) stop("install pvclust for the au part")
  sets <- as.integer(Sys.getenv("AU_SETS", "50"))
  nboot <- as.integer(Sys.getenv("AU_NBOOT", "200"))
  objects <- as.integer(Sys.getenv("AU_OBJECTS", "30"))
  hit <- share <- matrix(NA, sets, 2, dimnames = list(NULL, c("tarvok", "pvclust")))
  for (d in seq_len(sets)) {
    set.seed(d)
    x <- matrix(rnorm(objects * 20), objects, 20)
    b <- suppressMessages(tarvok_bootstrap(x, criterion = "average", nboot = nboot, seed = d))
    pv <- pvclust::pvclust(t(x), method.hclust = "average", method.dist = "euclidean",
                           nboot = nboot, iseed = d, quiet = TRUE)
    # The root is in every resample: it is left out.
    hit[d, ] <- c(any(head(b$edges$au, -1) >= 0.95), any(head(pv$edges$au, -1) >= 0.95))
    share[d, ] <- c(mean(head(b$edges$au, -1) >= 0.95), mean(head(pv$edges$au, -1) >= 0.95))
  }
  cat(sprintf("\nau on pure noise (%d data sets of %d objects x 20 variables, %d replicates per scale; nodes below the root)\n",
              sets, objects, nboot))
  any_node <- colMeans(hit)
  print(data.frame(method = colnames(hit), data_sets_with_au_0.95 = any_node,
                   se = sqrt(any_node * (1 - any_node) / sets),
                   nodes_with_au_0.95 = colMeans(share),
                   se_nodes = apply(share, 2, sd) / sqrt(sets)), digits = 3, row.names = FALSE)
}
