# Peak memory of tarvok_hclust above its input, in pair vectors: the
# process's peak resident size (Linux: VmHWM, reset through clear_refs)
# against its size before the call, so every copy of the pair vector made
# on the way to the engine shows (the engines' scratch memory is a few
# arrays of n). R's memory profiler also lists every block of a quarter
# pair vector or more allocated during the call, which shows where copies
# come from.
#
# The probability criteria are measured on both numerical scales
# (precision = "tail", the default, and "double"). Each criterion is
# measured in an R process of its own, so that memory a
# previous run left in R's or malloc's hands does not count. Criteria whose
# run takes minutes at this size are stopped after a few seconds by an
# elapsed-time limit (the engines honour it at their interrupt checks): the
# peak is reached once the engine runs. At small sizes R's own heap makes
# the figure noise, so the default size is large.
# Usage: Rscript bench/bench-memory.R <libdir> [n] [criteria, e.g. uniform_sum,fisher]
args <- commandArgs(trailingOnly = TRUE)
lib <- if (length(args) >= 1) normalizePath(args[[1]]) else "lib"
.libPaths(c(lib, .libPaths()))
suppressPackageStartupMessages(library(Tarvok))
n <- if (length(args) >= 2) as.integer(args[[2]]) else 10000L
only <- if (length(args) >= 3) strsplit(args[[3]], ",")[[1]] else tarvok_criteria$name
slow <- c("fisher", "uniform_sum")  # minutes at n = 10000 with precision = "double"
slow_seconds <- 15

# The measurement, run by a fresh Rscript; prints peak and allocated.
measure <- function(lib, n, criterion, precision, limit) {
  .libPaths(c(lib, .libPaths()))
  suppressPackageStartupMessages(library(Tarvok))
  resident_kb <- function(field) {
    line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
    as.numeric(gsub("[^0-9]", "", line))
  }
  set.seed(1)
  s <- suppressMessages(object_similarity(matrix(rnorm(n * 3), n), "numerical"))
  pairs <- n * (n - 1) / 2
  invisible(gc())
  log <- tempfile()
  writeLines("5", "/proc/self/clear_refs")
  before <- resident_kb("VmRSS")
  utils::Rprofmem(log, threshold = 8 * pairs / 4)
  if (!is.na(limit)) setTimeLimit(elapsed = limit, transient = TRUE)
  tryCatch(tarvok_hclust(s, criterion, precision = precision),
           error = function(e) if (is.na(limit)) stop(e))
  setTimeLimit()
  utils::Rprofmem(NULL)
  peak <- (resident_kb("VmHWM") - before) * 1024 / (8 * pairs)
  sizes <- as.numeric(sub(" *:.*", "", grep("^[0-9]", readLines(log), value = TRUE)))
  cat(peak, sum(sizes) / (8 * pairs), "\n")
}

cases <- do.call(rbind, lapply(seq_len(nrow(tarvok_criteria)), function(i)
  data.frame(criterion = tarvok_criteria$name[i],
             precision = if (tarvok_criteria$probabilities[i]) c("tail", "double") else "-",
             stringsAsFactors = FALSE)))
cases <- cases[cases$criterion %in% only, ]
rows <- lapply(seq_len(nrow(cases)), function(i) {
  criterion <- cases$criterion[i]
  precision <- cases$precision[i]
  script <- tempfile(fileext = ".R")
  writeLines(c(deparse(call("<-", quote(measure), measure)),
               deparse(call("measure", lib, n, criterion,
                            if (precision == "-") "tail" else precision,
                            if (criterion %in% slow && precision == "double") slow_seconds
                            else NA_real_))),
             script)
  got <- as.numeric(strsplit(trimws(system2(file.path(R.home("bin"), "Rscript"),
                                            script, stdout = TRUE)), " +")[[1]])
  data.frame(criterion = criterion, precision = precision, n = n,
             peak_above_input = round(got[1], 2),
             allocated = round(got[2], 2))
})
cat("Memory above the input, in pair vectors of n(n - 1)/2 doubles: the peak\n",
    "resident size, and the blocks of a quarter pair vector or more allocated\n",
    "during the call (R's memory profiler); each criterion in a fresh R process\n",
    sep = "")
print(do.call(rbind, rows), row.names = FALSE)
