# The multiscale bootstrap against pvclust in one R session: 100 objects
# described by 200 variables, 10 scales (r = 0.5, ..., 1.4), serial.
# pvclust clusters the columns of its data and resamples the rows, so it
# gets the transposed matrix; both use Euclidean-type similarities and
# average linkage. pvclust takes minutes for 1000 replicates per scale: it
# is timed at 100 and scaled linearly to 1000 (its cost per replicate does
# not depend on the count), and we are timed at both. Also the cost of one
# replicate against one similarity-plus-tree build of the same size.
# Usage: Rscript bench/bench-bootstrap.R <libdir> [nboot]
args <- commandArgs(trailingOnly = TRUE)
lib <- if (length(args) >= 1) normalizePath(args[[1]]) else "lib"
nboot <- if (length(args) >= 2) as.integer(args[[2]]) else 1000L
.libPaths(c(lib, .libPaths()))
suppressPackageStartupMessages(library(Tarvok))
source(file.path("bench", "timing.R"))
if (!requireNamespace("pvclust", quietly = TRUE)) stop("install pvclust (r-cran-pvclust) for this benchmark")
if (requireNamespace("future", quietly = TRUE)) future::plan(future::sequential)

set.seed(19)
x <- matrix(rnorm(100 * 200), 100, 200)
r <- seq(0.5, 1.4, by = 0.1)
peer_nboot <- 100L

ours <- function(count) function()
  suppressMessages(tarvok_bootstrap(x, criterion = "average", nboot = count, r = r, seed = 1))
peer <- function(count) function()
  pvclust::pvclust(t(x), method.hclust = "average", method.dist = "euclidean",
                   nboot = count, r = r, iseed = 1, quiet = TRUE)
build <- function() {
  for (i in 1:100) tarvok_hclust(suppressMessages(object_similarity(x[, sample.int(200, 200, TRUE)])), "average")
}

small <- bench_median(list(tarvok = ours(peer_nboot), pvclust = peer(peer_nboot), builds = build),
                      rounds = 1)
full <- bench_median(list(tarvok = ours(nboot)), rounds = 1)
per_replicate <- small[["tarvok"]] / (peer_nboot * length(r))
per_build <- small[["builds"]] / 100
pvclust_full <- small[["pvclust"]] * nboot / peer_nboot

cat(sprintf("100 objects x 200 variables, %d scales, serial\n", length(r)))
cat(sprintf("  nboot = %4d: tarvok %7.1f s, pvclust %7.1f s, ratio %.3f\n", peer_nboot,
            small[["tarvok"]], small[["pvclust"]], small[["tarvok"]] / small[["pvclust"]]))
cat(sprintf("  nboot = %4d: tarvok %7.1f s, pvclust %7.1f s (scaled from nboot = %d), ratio %.3f (target <= 0.2)\n",
            nboot, full[["tarvok"]], pvclust_full, peer_nboot, full[["tarvok"]] / pvclust_full))
cat(sprintf("  one replicate %.2f ms, one similarity-plus-tree build %.2f ms: %.2fx (target <= 1.2)\n",
            1000 * per_replicate, 1000 * per_build, per_replicate / per_build))
