# Does the seed of the reference decide the number of clusters? The split
# tests read against 99 null data sets (reference = list(data = x, seed =
# s)) for seeds 1-5, and the former rule (suggest = "reference") beside
# them, on real data. Writes bench/split-seeds-results.txt.
# Usage: Rscript bench/bench-split-seeds.R <libdir>
args <- commandArgs(trailingOnly = TRUE)
lib <- if (length(args) >= 1) normalizePath(args[[1]]) else "lib"
.libPaths(c(lib, .libPaths()))
suppressPackageStartupMessages({ library(Tarvok); library(cluster) })
data_sets <- list(ruspini = cluster::ruspini, iris = iris[, 1:4], faithful = faithful,
                  USArrests = USArrests)
lines <- c("Suggested number of clusters for reference seeds 1-5 (nnull = 99; the former rule with its own batches up to 999).",
           sprintf("%-10s %-18s %-18s %s", "data", "split tests", "with reference", "suggest = \"reference\""))
for (name in names(data_sets)) {
  x <- data_sets[[name]]
  s <- suppressMessages(object_similarity(x))
  tree <- tarvok_hclust(s, "average")
  plain <- attr(tarvok_levels(tree, s), "suggested")
  found <- parallel::mclapply(1:5, function(seed) {
    ref <- list(data = x, seed = seed)
    c(attr(tarvok_levels(tree, s, reference = ref), "suggested"),
      attr(tarvok_levels(tree, s, reference = ref, suggest = "reference"), "suggested"))
  }, mc.cores = 4)
  found <- do.call(rbind, found)
  lines <- c(lines, sprintf("%-10s %-18d %-18s %s", name, plain, paste(found[, 1], collapse = " "),
                            paste(found[, 2], collapse = " ")))
  cat(tail(lines, 1), "\n")
}
writeLines(lines, file.path("bench", "split-seeds-results.txt"))
