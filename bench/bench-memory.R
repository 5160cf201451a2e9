# Peak memory of tarvok_hclust above its input, in pair vectors: the
# process's peak resident size (Linux: VmHWM, reset through clear_refs)
# against its size before the call, so every copy of the pair vector made
# on the way to the engine shows (the engines' scratch memory is a few
# arrays of n). Criteria whose run time at the
# large size is minutes are measured at a smaller size: the peak is reached
# when the engine is entered, and is the same count of pair vectors at any
# size. R's memory profiler also lists every block of a quarter pair vector
# or more allocated during the call, which shows where copies come from.
# Usage: Rscript bench/bench-memory.R <libdir> [n]
args <- commandArgs(trailingOnly = TRUE)
lib <- if (length(args) >= 1) normalizePath(args[[1]]) else "lib"
.libPaths(c(lib, .libPaths()))
suppressPackageStartupMessages(library(Tarvok))
n_large <- if (length(args) >= 2) as.integer(args[[2]]) else 10000L
n_slow <- 2000L   # criteria 5 and 6

resident_kb <- function(field) {
  line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
  as.numeric(gsub("[^0-9]", "", line))
}

peak_pair_vectors <- function(n, criterion) {
  set.seed(1)
  s <- suppressMessages(object_similarity(matrix(rnorm(n * 3), n), "numerical"))
  pairs <- n * (n - 1) / 2
  invisible(gc())
  log <- tempfile()
  writeLines("5", "/proc/self/clear_refs")
  before <- resident_kb("VmRSS")
  utils::Rprofmem(log, threshold = 8 * pairs / 4)
  tree <- tarvok_hclust(s, criterion)
  utils::Rprofmem(NULL)
  peak <- (resident_kb("VmHWM") - before) * 1024 / (8 * pairs)
  sizes <- as.numeric(sub(" *:.*", "", grep("^[0-9]", readLines(log), value = TRUE)))
  c(peak = peak, allocated = sum(sizes) / (8 * pairs))
}

rows <- lapply(tarvok_criteria$name, function(criterion) {
  n <- if (criterion %in% c("fisher", "uniform_sum")) n_slow else n_large
  m <- peak_pair_vectors(n, criterion)
  data.frame(criterion = criterion, n = n, peak_above_input = round(m[["peak"]], 2),
             allocated = round(m[["allocated"]], 2))
})
cat("Memory above the input, in pair vectors of n(n - 1)/2 doubles: the peak\n",
    "resident size, and the blocks of a quarter pair vector or more allocated\n",
    "during the call (R's memory profiler)\n", sep = "")
print(do.call(rbind, rows), row.names = FALSE)
