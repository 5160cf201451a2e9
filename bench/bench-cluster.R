# Agglomeration engines against stats::hclust and fastcluster::hclust, on the
# same random data in one R session. Criterion 3 makes the merges of average
# linkage and criterion 4 those of complete linkage when similarity is
# 1 - distance. The engines are called through .C as the package calls them
# (so the times include R copying the pair vector); every array is allocated
# before the clock starts. Usage: Rscript bench/bench-cluster.R <libdir>
args <- commandArgs(trailingOnly = TRUE)
lib <- if (length(args) >= 1) normalizePath(args[[1]]) else "lib"
.libPaths(c(lib, .libPaths()))
suppressPackageStartupMessages({
  library(Tarvok)
  library(fastcluster)
})

sizes <- c(2000L, 5000L, 10000L, 20000L)
# Criteria timed at each size (the probability criteria cost one or more
# distribution-function evaluations per update).
criteria_at <- list("2000" = c(1:8), "5000" = c(1:5, 7:8), "10000" = c(1:4, 7:8),
                    "20000" = c(1:4, 8))
stats_limit <- 10000L  # stats::hclust is left out above this size

best_of <- function(reps, expr_fun) {
  times <- numeric(reps)
  for (r in seq_len(reps)) {
    gc(FALSE)
    times[r] <- system.time(expr_fun())[["elapsed"]]
  }
  min(times)
}

run_engine <- function(n, criterion, sim, size, epsilon = 0.5) {
  if (criterion <= 4) {
    merge_lo <- integer(n); merge_hi <- integer(n); height <- double(n)
    nn_index <- integer(n); nn_sim <- double(n); active <- integer(n)
    function() .C("tarvoknn_", n, length(sim), as.integer(criterion), merge_lo,
                  merge_hi, height, size, nn_index, nn_sim, active, sim, epsilon,
                  NAOK = TRUE, PACKAGE = "Tarvok")
  } else {
    merge_lo <- integer(n); merge_hi <- integer(n); height <- double(n)
    active <- integer(n)
    function() .C("tarvokn3_", n, length(sim), as.integer(criterion), merge_lo,
                  merge_hi, height, size, active, sim, sim,
                  NAOK = TRUE, PACKAGE = "Tarvok")
  }
}

rows <- list()
add_row <- function(...) rows[[length(rows) + 1]] <<- data.frame(..., stringsAsFactors = FALSE)
peer_time <- list()

set.seed(1)
for (n in sizes) {
  reps <- if (n <= 10000) 3 else 1
  x <- matrix(rnorm(n * 5), n)
  d <- as.vector(dist(x))
  d <- d / max(d)
  dd <- structure(d, Size = n, Diag = FALSE, Upper = FALSE, method = "euclidean",
                  class = "dist")
  sim <- 1 - d
  size <- rep(1, n)
  rm(x); gc(FALSE)

  for (linkage in c("average", "complete")) {
    fc <- best_of(reps, function() fastcluster::hclust(dd, method = linkage))
    st <- if (n <= stats_limit) best_of(reps, function() stats::hclust(dd, method = linkage)) else NA
    peer_time[[paste(n, linkage)]] <- c(fastcluster = fc, stats = st)
  }
  # The same merges as the peers (checked once, outside the clock).
  check <- run_engine(n, 3L, sim, size)()
  tree <- fastcluster::hclust(dd, method = "average")
  conv <- .C("hcass2_", n, check[[4]], check[[5]], integer(n), integer(n),
             integer(n), PACKAGE = "Tarvok")
  same_merges <- identical(cbind(conv[[5]][-n], conv[[6]][-n]),
                           unname(tree$merge))

  for (criterion in criteria_at[[as.character(n)]]) {
    fun <- run_engine(n, criterion, sim, size)
    t <- best_of(if (criterion %in% c(5, 6)) 1 else reps, fun)
    peer <- switch(as.character(criterion), "3" = "average", "4" = "complete",
                   "average")
    p <- peer_time[[paste(n, peer)]]
    add_row(n = n, criterion = criterion, tarvok_s = t,
            peer = paste0(peer, if (criterion %in% 3:4) "" else "*"),
            fastcluster_s = p[["fastcluster"]], stats_s = p[["stats"]],
            vs_fastcluster = t / p[["fastcluster"]], vs_stats = t / p[["stats"]])
  }
  cat(sprintf("n = %d done (criterion 3 merge table equals fastcluster average: %s)\n",
              n, same_merges))
  rm(d, dd, sim, check, tree); gc(FALSE)
}

table <- do.call(rbind, rows)
fmt <- function(v, digits = 3) ifelse(is.na(v), "skipped", formatC(v, format = "f", digits = digits))
out <- data.frame(n = table$n, criterion = table$criterion,
                  tarvok_s = fmt(table$tarvok_s), peer = table$peer,
                  fastcluster_s = fmt(table$fastcluster_s),
                  stats_s = fmt(table$stats_s),
                  ratio_fastcluster = fmt(table$vs_fastcluster, 2),
                  ratio_stats = fmt(table$vs_stats, 2))
cat("\nTimes in seconds (best of 3 up to n = 10000, one run at 20000;",
    "criteria 5 and 6 one run).\n")
cat("peer: the linkage compared with; * = no linkage makes the same merges, shown for scale.\n")
cat("stats::hclust is skipped above n =", stats_limit, "(too slow).\n\n")
options(width = 200)
print(out, row.names = FALSE)

growth <- function(criterion) {
  t5 <- table$tarvok_s[table$n == 5000 & table$criterion == criterion]
  t10 <- table$tarvok_s[table$n == 10000 & table$criterion == criterion]
  t10 / t5
}
cat(sprintf("\nGrowth t(10000) / t(5000): criterion 3 %.2f, criterion 4 %.2f (n^2 gives 4)\n",
            growth(3), growth(4)))
c8 <- table$vs_fastcluster[table$n == 5000 & table$criterion == 8]
cat(sprintf("Criterion 8 at n = 5000 / fastcluster average: %.2f\n", c8))

# Peak resident memory of a criterion 6 run, in a fresh R process.
child <- tempfile(fileext = ".R")
writeLines(c(
  sprintf(".libPaths(c(%s, .libPaths()))", deparse(lib)),
  "suppressPackageStartupMessages(library(Tarvok))",
  "n <- 1500L; set.seed(2)",
  "d <- as.vector(dist(matrix(rnorm(n * 5), n))); sim <- 1 - d / max(d)",
  "t <- system.time(.C('tarvokn3_', n, length(sim), 6L, integer(n), integer(n),",
  "  double(n), rep(1, n), integer(n), sim, sim, NAOK = TRUE, PACKAGE = 'Tarvok'))",
  "status <- readLines('/proc/self/status')",
  "cat(sub('VmHWM:[[:space:]]*', '', grep('^VmHWM', status, value = TRUE)), t[['elapsed']], '\\n')"),
  child)
res <- strsplit(trimws(system2(file.path(R.home("bin"), "Rscript"), child, stdout = TRUE)), " +")[[1]]
cat(sprintf("Criterion 6 at n = 1500: peak resident memory (VmHWM) %.1f MB, time %s s\n",
            as.numeric(res[1]) / 1024, res[3]))
