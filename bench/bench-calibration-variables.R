# Calibration of variable similarities under independence: for each shape
# of pair, 2000 independent pairs, each judged against its own null of
# 1000 draws on the default path (mid-ranks, mid-p, tails). A calibrated
# similarity is close to uniform on [0, 1): mean 0.5, P(v >= 0.95) 0.05.
# Targets: mean within 0.5 +- 0.03 and P(v >= 0.95) <= 0.065 for every
# shape. Monte-Carlo standard errors in brackets; KS p against uniform
# (approximate where values tie).
# Usage: Rscript bench/bench-calibration-variables.R <libdir> [--quick]
# Runs on 3 cores (parallel::mclapply).
args <- commandArgs(trailingOnly = TRUE)
.libPaths(c(args[1], .libPaths()))
library(Tarvok)
quick <- "--quick" %in% args
pairs <- if (quick) 300L else 2000L
cores <- 3L

nominal <- function(n, levels) factor(sample(letters[seq_len(levels)], n, TRUE))
shapes <- list(
  "binary, n = 30" = function() data.frame(a = runif(30) < 0.5, b = runif(30) < 0.3),
  "binary, n = 100" = function() data.frame(a = runif(100) < 0.5, b = runif(100) < 0.3),
  "binary x continuous, n = 100" = function() data.frame(a = runif(100) < 0.4, b = rnorm(100)),
  "three-level x three-level, n = 60" = function()
    data.frame(a = sample(1:3, 60, TRUE), b = sample(1:3, 60, TRUE, prob = c(1, 2, 1))),
  "nominal x nominal (4 x 3), n = 100" = function() data.frame(a = nominal(100, 4), b = nominal(100, 3)),
  "nominal x continuous (4), n = 100" = function() data.frame(a = nominal(100, 4), b = rnorm(100)),
  "nominal x binary (3), n = 50" = function() data.frame(a = nominal(50, 3), b = runif(50) < 0.5),
  "Likert 5 x 5, n = 100" = function()
    data.frame(a = sample(1:5, 100, TRUE, prob = c(1, 2, 4, 2, 1)),
               b = sample(1:5, 100, TRUE, prob = c(3, 1, 1, 1, 3))),
  "continuous, n = 100" = function() data.frame(a = rnorm(100), b = rnorm(100)))

one_shape <- function(make, seed) {
  RNGkind("L'Ecuyer-CMRG")
  set.seed(seed)
  streams <- list(.Random.seed)
  for (k in seq_len(pairs - 1)) streams[[k + 1]] <- parallel::nextRNGStream(streams[[k]])
  unlist(parallel::mclapply(streams, function(stream) {
    assign(".Random.seed", stream, envir = globalenv())
    s <- variable_similarity(make(), replicates = 1000, progress = FALSE)
    as.vector(unclass(s))
  }, mc.cores = cores))
}

rows <- list()
for (name in names(shapes)) {
  started <- proc.time()[["elapsed"]]
  v <- one_shape(shapes[[name]], 1000 + length(rows))
  high <- mean(v >= 0.95)
  rows[[name]] <- data.frame(
    shape = name, pairs = length(v),
    mean = sprintf("%.3f (%.3f)", mean(v), sd(v) / sqrt(length(v))),
    `P(v >= 0.95)` = sprintf("%.3f (%.3f)", high, sqrt(high * (1 - high) / length(v))),
    KS_p = signif(suppressWarnings(ks.test(v, "punif"))$p.value, 2),
    meets_target = abs(mean(v) - 0.5) <= 0.03 && high <= 0.065,
    seconds = round(proc.time()[["elapsed"]] - started, 1), check.names = FALSE)
}
table <- do.call(rbind, rows)
print(table, row.names = FALSE)
