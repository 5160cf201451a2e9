# The engines at scale. Two parts:
#
# 1. average, minimum and complete_power against fastcluster's average
#    linkage at n = 8000 and 16000, on the same random points in one R
#    session (1 - distance / largest distance), timed in interleaved rounds
#    through the package's calling layer (Tarvok:::engine_run, so the times
#    include R copying the pair vector): the ratios at 16000 and the growth
#    from 8000 to 16000 (4 for n^2 work).
# 2. The largest sizes: tarvok_hclust(s, "average") and (s, "minimum") at
#    n = 32000 and 40000, each in a fresh R process that builds its own
#    similarity object (object_similarity of 3 numerical variables): time
#    of the call and the process's peak resident memory (VmHWM), in GiB and
#    in pair vectors above what the process held before the call. A size is
#    left out, and said so, when the machine has less memory available than
#    the run needs (about three pair vectors).
#
# Run it alone (flock /tmp/tarvok-heavy.lock on a shared machine): part 2
# needs up to 15 GiB.
#
# Usage: Rscript bench/bench-scale.R <libdir> [part: 1, 2 or both (default)]
args <- commandArgs(trailingOnly = TRUE)
lib <- if (length(args) >= 1) normalizePath(args[[1]]) else "lib"
part <- if (length(args) >= 2) args[[2]] else "both"
.libPaths(c(lib, .libPaths()))
suppressPackageStartupMessages({
  library(Tarvok)
  library(fastcluster)
})
source(file.path("bench", "timing.R"))

criteria <- c(average = 3L, minimum = 4L, complete_power = 8L)

if (part %in% c("1", "both")) {
  rows <- list()
  set.seed(1)
  for (n in c(8000L, 16000L)) {
    x <- matrix(rnorm(n * 5), n)
    d <- as.vector(dist(x))
    d <- d / max(d)
    dd <- structure(d, Size = n, Diag = FALSE, Upper = FALSE,
                    method = "euclidean", class = "dist")
    sim <- 1 - d
    rm(x, d); gc(FALSE)
    cases <- lapply(criteria, function(code) function() Tarvok:::engine_run(sim, n, code))
    cases$fastcluster <- function() fastcluster::hclust(dd, method = "average")
    t <- bench_median(cases, if (n <= 8000) 3 else 2)
    rows[[length(rows) + 1]] <- data.frame(n = n, t(t))
    cat(sprintf("n = %d: %s\n", n, paste(sprintf("%s %.2f s", names(t), t), collapse = ", ")))
    rm(dd, sim, cases); gc(FALSE)
  }
  table <- do.call(rbind, rows)
  for (name in names(criteria)) table[[paste0(name, "/fc")]] <- table[[name]] / table$fastcluster
  cat("\nSeconds (median of 3 interleaved rounds at 8000, 2 at 16000) and ratios to",
      "fastcluster average:\n")
  print(format(table, digits = 3), row.names = FALSE)
  at <- function(n, column) table[[column]][table$n == n]
  growth <- function(column) at(16000, column) / at(8000, column)
  target <- function(label, value, limit)
    cat(sprintf("%-52s %6.2f (target <= %.2f): %s\n", label, value, limit,
                if (value <= limit) "met" else "NOT met"))
  cat("\n")
  target("average at n = 16000 / fastcluster average", at(16000, "average/fc"), 0.25)
  target("minimum at n = 16000 / fastcluster average", at(16000, "minimum/fc"), 0.25)
  target("complete_power growth t(16000) / t(8000)", growth("complete_power"), 5)
  cat(sprintf("Growth t(16000) / t(8000): average %.2f, minimum %.2f, fastcluster %.2f\n",
              growth("average"), growth("minimum"), growth("fastcluster")))
}

if (part %in% c("2", "both")) {
  available_gb <- function() {
    line <- grep("^MemAvailable:", readLines("/proc/meminfo"), value = TRUE)
    as.numeric(gsub("[^0-9]", "", line)) / 2^20
  }
  # Prints seconds, peak GiB and peak above the start in pair vectors.
  child <- function(lib, n, criterion) {
    .libPaths(c(lib, .libPaths()))
    suppressPackageStartupMessages(library(Tarvok))
    kb <- function(field) {
      line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
      as.numeric(gsub("[^0-9]", "", line))
    }
    set.seed(1)
    s <- suppressMessages(object_similarity(matrix(rnorm(n * 3), n), "numerical"))
    invisible(gc())
    writeLines("5", "/proc/self/clear_refs")
    before <- kb("VmRSS")
    seconds <- system.time(tarvok_hclust(s, criterion))[["elapsed"]]
    peak <- kb("VmHWM")
    cat(seconds, peak / 2^20, (peak - before) * 1024 / (8 * n * (n - 1) / 2), "\n")
  }
  rows <- list()
  for (n in c(32000L, 40000L)) for (criterion in c("average", "minimum")) {
    need_gb <- 3 * 8 * n * (n - 1) / 2 / 2^30 + 1
    if (available_gb() < need_gb) {
      cat(sprintf("n = %d %s left out: %.1f GiB available, the run needs about %.1f GiB\n",
                  n, criterion, available_gb(), need_gb))
      next
    }
    script <- tempfile(fileext = ".R")
    writeLines(c(deparse(call("<-", quote(child), child)),
                 deparse(call("child", lib, n, criterion))), script)
    got <- as.numeric(strsplit(trimws(system2(file.path(R.home("bin"), "Rscript"),
                                              script, stdout = TRUE)), " +")[[1]])
    rows[[length(rows) + 1]] <- data.frame(n = n, criterion = criterion,
                                           seconds = round(got[1], 1),
                                           peak_gib = round(got[2], 2),
                                           peak_above_input = round(got[3], 2))
    cat(sprintf("n = %d %s: %.1f s, peak %.2f GiB\n", n, criterion, got[1], got[2]))
  }
  if (length(rows) > 0) {
    cat("\ntarvok_hclust at the largest sizes, each run in a fresh R process:",
        "seconds, peak resident memory of the process (GiB) and the peak above",
        "the similarity object in pair vectors of n(n - 1)/2 doubles\n")
    print(do.call(rbind, rows), row.names = FALSE)
  }
}
