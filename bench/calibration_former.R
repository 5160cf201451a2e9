# The seed-stability study and the one-cluster timing of
# bench-calibration.R, run on a former version of the package (its
# reference with default settings), in a process of its own.
# Usage: Rscript bench/calibration_former.R <formerlib>
args <- commandArgs(trailingOnly = TRUE)
.libPaths(c(normalizePath(args[[1]]), .libPaths()))
suppressPackageStartupMessages(library(Tarvok))
source(file.path("bench", "calibration_data.R"))
suggest <- function(x, seed) {
  s <- suppressMessages(object_similarity(x, "numerical"))
  tree <- tarvok_hclust(s, "average")
  t0 <- proc.time()[["elapsed"]]
  levels <- tarvok_levels(tree, s, reference = list(data = x, seed = seed))
  c(k = attr(levels, "suggested"), seconds = proc.time()[["elapsed"]] - t0)
}
jobs <- expand.grid(k = c(2L, 3L, 5L), rep = seq_len(20))
r <- do.call(rbind, parallel::mclapply(seq_len(nrow(jobs)), function(j) {
  set.seed(906 + 100 * jobs$k[j] + jobs$rep[j])
  x <- stability_data(jobs$k[j])
  c(k = jobs$k[j], changed = suggest(x, 1)[["k"]] != suggest(x, 2)[["k"]],
    correct = suggest(x, 1)[["k"]] == jobs$k[j])
}, mc.cores = 3L, mc.preschedule = FALSE))
share <- function(hits) sprintf("%.3f (%.3f)", mean(hits), sqrt(mean(hits) * (1 - mean(hits)) / length(hits)))
print(do.call(rbind, lapply(c(2L, 3L, 5L), function(k)
  data.frame(k = k, sets = sum(r[, "k"] == k), `changed (se)` = share(r[r[, "k"] == k, "changed"] == 1),
             `P(=k), seed 1` = share(r[r[, "k"] == k, "correct"] == 1), check.names = FALSE))),
  row.names = FALSE)
timing <- vapply(1:12, function(i) {
  set.seed(77 + i)
  suggest(matrix(rnorm(1000), 100), i)[["seconds"]]
}, 0)
cat(sprintf("Former time on one-cluster data (n = 100, p = 10, 12 data sets): %.2f s\n", mean(timing)))
