# Table nulls from permutations shared by the pairs of a set of
# observations (run_shared) against tables drawn pair by pair (the batch),
# under independence: is each similarity still calibrated (mean 0.5,
# P(v >= 0.95) 0.05), and does sharing a permutation tie the similarities
# of two pairs together beyond what their data do? Designs: 12 Likert
# items of five levels, n = 300, complete; 4 nominal factors of three
# levels and 4 Likert items (copula, Kruskal-Wallis and chi-square
# tables), n = 300; 12 Likert items, n = 60, 10% missing completely at
# random (pairwise sets). The last column is the correlation, over the data
# sets, of the similarities of (x1, x2) and (x1, x3) where x2 and x3 are
# one item and a noisy copy (x1 independent of both). 199 null draws.
# Standard errors in brackets, from the spread of per-data-set means (a
# data set's pairs share variables).
# Usage: Rscript bench/bench-variables-shared.R <libdir> [--quick]
# Runs on 3 cores (parallel::mclapply); options(tarvok.threads = 1).
args <- commandArgs(trailingOnly = TRUE)
.libPaths(c(args[1], .libPaths()))
library(Tarvok)
quick <- "--quick" %in% args
sets <- if (quick) 60L else 600L
cores <- 3L
options(tarvok.threads = 1)
ns <- asNamespace("Tarvok")
shared_limit <- get("shared_limit", envir = ns)
route <- function(shared) {
  unlockBinding("shared_limit", ns)
  assign("shared_limit", if (shared) shared_limit else -1L, envir = ns)
  lockBinding("shared_limit", ns)
}

likert <- function(n, p) matrix(sample(1:5, n * p, TRUE, prob = c(1, 2, 4, 2, 1)), n)
designs <- list(
  `Likert 12 x 300` = function() likert(300, 12),
  `nominal + Likert 8 x 300` = function() {
    d <- as.data.frame(likert(300, 4))
    for (k in 1:4) d[[paste0("f", k)]] <- factor(sample(c("a", "b", "c"), 300, TRUE))
    d
  },
  `Likert 12 x 60, 10% missing` = function() {
    x <- likert(60, 12)
    x[runif(length(x)) < 0.1] <- NA
    x
  },
  `x2, x3 dependent, 6 x 300` = function() {
    x <- likert(300, 6)
    x[, 3] <- pmin(5, pmax(1, x[, 2] + sample(-1:1, 300, TRUE, prob = c(1, 4, 1))))
    x
  })

run <- function(design, shared) {
  route(shared)
  RNGkind("L'Ecuyer-CMRG")
  set.seed(77)
  streams <- list(.Random.seed)
  for (k in seq_len(sets - 1)) streams[[k + 1]] <- parallel::nextRNGStream(streams[[k]])
  values <- parallel::mclapply(streams, function(stream) {
    assign(".Random.seed", stream, envir = globalenv())
    as.vector(unclass(suppressWarnings(variable_similarity(design(), replicates = 199,
                                                           progress = FALSE))))
  }, mc.cores = cores)
  do.call(rbind, values)
}

cat(sprintf("%d data sets per design and route, 199 null draws\n\n", sets))
rows <- list()
for (name in names(designs)) for (shared in c(TRUE, FALSE)) {
  v <- run(designs[[name]], shared)
  dependent <- grepl("dependent", name)
  # Pairs (1, 2) and (1, 3) are the first two of the pair vector; with
  # dependent items they are left out of the calibration, as (2, 3) is.
  null_pairs <- if (dependent) setdiff(seq_len(ncol(v)), c(1, 2, 6)) else seq_len(ncol(v))
  means <- rowMeans(v[, null_pairs, drop = FALSE], na.rm = TRUE)
  high <- rowMeans(v[, null_pairs, drop = FALSE] >= 0.95, na.rm = TRUE)
  link <- cor(v[, 1], v[, 2])
  rows[[length(rows) + 1]] <- data.frame(
    design = name, route = if (shared) "shared permutations" else "tables pair by pair",
    mean = sprintf("%.4f (%.4f)", mean(means), sd(means) / sqrt(sets)),
    `P(v >= 0.95)` = sprintf("%.4f (%.4f)", mean(high), sd(high) / sqrt(sets)),
    `cor(v12, v13)` = sprintf("%.3f (%.3f)", link, (1 - link^2) / sqrt(sets - 3)),
    check.names = FALSE)
}
route(TRUE)
print(do.call(rbind, rows), row.names = FALSE)
