# The multiscale bootstrap along variables of a questionnaire with missing
# answers: 2500 respondents, 25 five-level items on five correlated scales
# (the generator of bench-questionnaire.R), 10% of the answers missing
# completely at random. tarvok_bootstrap(x, along = "variables") at its
# defaults but nboot, on one thread; the CPU time of its replicates (the
# data's own similarities and tree timed apart and taken out) scaled to
# nboot = 1000 and spread over 8 cores (replicates are independent, e.g.
# future::plan(multisession, workers = 8)) gives the estimate for the
# defaults; target <= 15 minutes. Beside it pvclust(x, nboot) (pairwise
# correlations, its default use.cor), scaled the same way.
# Usage: Rscript bench/bench-bootstrap-variables-missing.R <libdir> [nboot]
args <- commandArgs(trailingOnly = TRUE)
lib <- if (length(args) >= 1) normalizePath(args[[1]]) else "lib"
nboot <- if (length(args) >= 2) as.integer(args[[2]]) else 2L
.libPaths(c(lib, .libPaths()))
suppressPackageStartupMessages(library(Tarvok))
if (requireNamespace("future", quietly = TRUE)) future::plan(future::sequential)
options(tarvok.threads = 1)

questionnaire <- function(n = 2500, scales = 5, per_scale = 5, missing = 0.1,
                          loadings = c(0.45, 0.8)) {
  correlation <- matrix(0.3, scales, scales)
  diag(correlation) <- 1
  factors <- matrix(rnorm(n * scales), n) %*% chol(correlation)
  p <- scales * per_scale
  scale_of <- rep(seq_len(scales), each = per_scale)
  loading <- runif(p, loadings[1], loadings[2])
  x <- vapply(seq_len(p), function(j) {
    latent <- loading[j] * factors[, scale_of[j]] + sqrt(1 - loading[j]^2) * rnorm(n)
    cuts <- sort(qnorm(c(0.1, 0.3, 0.6, 0.85) + runif(4, -0.07, 0.07)))
    findInterval(latent, cuts) + 1
  }, double(n))
  x[runif(length(x)) < missing] <- NA
  colnames(x) <- sprintf("s%d_i%d", scale_of, rep(seq_len(per_scale), scales))
  x
}

cpu <- function(expr) {
  t <- system.time(expr)
  c(cpu = t[["user.self"]] + t[["sys.self"]], elapsed = t[["elapsed"]])
}
set.seed(1)
x <- questionnaire()
data_part <- cpu(tarvok_hclust(variable_similarity(x, progress = FALSE)))
boot <- cpu(b <- suppressMessages(suppressWarnings(
  tarvok_bootstrap(x, along = "variables", nboot = nboot, seed = 1))))
peer <- cpu(pvclust::pvclust(x, nboot = nboot, iseed = 1, quiet = TRUE))
replicates <- 10 * nboot
per_replicate <- (boot[["cpu"]] - data_part[["cpu"]]) / replicates
estimate <- per_replicate * 10 * 1000 / 8
cat(sprintf("2500 x 25 five-level questionnaire, 10%% missing; nboot = %d x 10 scales on one thread; load average at the end %.0f on %d cores\n",
            nboot, as.numeric(strsplit(readLines("/proc/loadavg"), " ")[[1]][1]),
            parallel::detectCores()))
cat(sprintf("  data's similarities and tree        %7.1f s cpu (%.1f s elapsed)\n",
            data_part[["cpu"]], data_part[["elapsed"]]))
cat(sprintf("  bootstrap                           %7.1f s cpu (%.1f s elapsed), %d replicates built\n",
            boot[["cpu"]], boot[["elapsed"]], as.integer(sum(b$nboot))))
cat(sprintf("  per replicate                       %7.2f s cpu\n", per_replicate))
cat(sprintf("  defaults (nboot = 1000) on 8 cores  %7.1f min (estimate; target <= 15 min)\n",
            estimate / 60))
cat(sprintf("  pvclust, nboot = 1000 (scaled)      %7.1f s cpu\n", peer[["cpu"]] * 1000 / nboot))
