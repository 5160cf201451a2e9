# au along variables on pure noise, beside pvclust on the same data: data
# sets of n observations of p independent variables (continuous, or
# five-level items, five-level items with 10% of the answers missing
# completely at random), tarvok_bootstrap(x, along = "variables") at its
# defaults but nboot, and pvclust(x) (correlation distance, average
# linkage), 10 scales each. Calibrated au puts few nodes of a noise tree
# at au >= 0.95: the share of data sets with such a node (below the root)
# and the share of nodes, with their standard errors.
# (pvclust takes the missing answers pairwise too, its default use.cor)
# Usage: Rscript bench/bench-bootstrap-variables-au.R <libdir> [sets] [nboot] [kinds]
# where kinds is a comma-separated subset of continuous,items,missing.
# Runs on 3 cores (parallel::mclapply), the nulls on one thread each.
args <- commandArgs(trailingOnly = TRUE)
lib <- if (length(args) >= 1) normalizePath(args[[1]]) else "lib"
sets <- if (length(args) >= 2) as.integer(args[[2]]) else 40L
nboot <- if (length(args) >= 3) as.integer(args[[3]]) else 100L
kinds <- if (length(args) >= 4) strsplit(args[[4]], ",")[[1]] else c("continuous", "items", "missing")
names_of <- c(continuous = "continuous", items = "five-level items",
              missing = "five-level items, 10% missing")
.libPaths(c(lib, .libPaths()))
suppressPackageStartupMessages(library(Tarvok))
if (requireNamespace("future", quietly = TRUE)) future::plan(future::sequential)
n <- 40L
p <- 8L

one <- function(d, kind) {
  set.seed(d)
  x <- if (kind == "continuous") matrix(rnorm(n * p), n, p)
       else matrix(sample(1:5, n * p, TRUE, prob = c(1, 2, 3, 2, 1)), n, p)
  if (kind == "missing") x[sample(length(x), round(0.1 * length(x)))] <- NA
  colnames(x) <- paste0("v", seq_len(p))
  b <- suppressWarnings(suppressMessages(
    tarvok_bootstrap(x, along = "variables", nboot = nboot, seed = d)))
  pv <- pvclust::pvclust(x, nboot = nboot, iseed = d, quiet = TRUE)
  ours <- head(b$edges$au, -1)
  theirs <- head(pv$edges$au, -1)
  c(tarvok_any = any(ours >= 0.95), pvclust_any = any(theirs >= 0.95),
    tarvok_nodes = mean(ours >= 0.95), pvclust_nodes = mean(theirs >= 0.95))
}

for (kind in kinds) {
  results <- do.call(rbind, parallel::mclapply(seq_len(sets), one, kind = kind, mc.cores = 3))
  m <- colMeans(results)
  se <- apply(results, 2, sd) / sqrt(sets)
  cat(sprintf("\n%s: %d noise data sets of %d x %d, nboot = %d per scale, 10 scales\n",
              names_of[[kind]], sets, n, p, nboot))
  print(data.frame(method = c("tarvok", "pvclust"),
                   data_sets_with_au_0.95 = m[c(1, 2)], se = se[c(1, 2)],
                   nodes_with_au_0.95 = m[c(3, 4)], se_nodes = se[c(3, 4)]),
        digits = 3, row.names = FALSE)
}
