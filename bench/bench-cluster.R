# Agglomeration engines against fastcluster::hclust (and stats::hclust up to
# n = 10000), on the same random data in one R session. Criterion 3 makes
# the merges of average linkage and criterion 4 those of complete linkage
# when similarity is 1 - distance; the other criteria are shown against
# average linkage for scale. The engines are called as the package calls
# them (Tarvok:::engine_run, so the times include R copying the pair
# vector). Each case and its peers are timed in the same interleaved rounds
# (bench_median).
#
# For the probability criteria the table also gives the fraction of the
# bound reached. The bound is (evaluations the exact algorithm must make) x
# (cost of one evaluation with the same host calls): (n - 1)(n - 2) / 2
# updates, each costed by timing R's vectorised distribution and power
# functions (the same C functions the criteria call) on a sample of updates
# whose sizes come from replaying the run's own merge history, with
# similarities drawn from the input where both clusters are single objects
# and from the values the run wrote otherwise. Exponents, weights and degrees of
# freedom that depend only on the merge are formed outside the clock, as the
# engines form them once per merge. For criterion 6 the bound is the
# distribution function per update plus every member-pair addition at
# 0.3 ns (eight independent chains of additions on these machines).
#
# Usage: Rscript bench/bench-cluster.R <libdir> [sizes, e.g. 5000 or 2000,5000]
# (all of 2000, 5000, 10000 and 20000 by default; the targets that need a
# size left out are not reported).
args <- commandArgs(trailingOnly = TRUE)
lib <- if (length(args) >= 1) normalizePath(args[[1]]) else "lib"
.libPaths(c(lib, .libPaths()))
suppressPackageStartupMessages({
  library(Tarvok)
  library(fastcluster)
})
source(file.path("bench", "timing.R"))

sizes <- c(2000L, 5000L, 10000L, 20000L)
if (length(args) >= 2) sizes <- intersect(sizes, as.integer(strsplit(args[[2]], ",")[[1]]))
criteria_at <- list("2000" = 1:8, "5000" = 1:8, "10000" = 1:8,
                    "20000" = c(1:4, 8))
stats_limit <- 10000L   # stats::hclust is left out above this size
slow <- c(5L, 6L)       # one round for these above n = 2000
addition_ns <- 0.3      # one addition, eight chains interleaved
sample_count <- 200000L # updates sampled to cost one evaluation

# The engines through the package's own calling layer, which allocates the
# history arrays (a few vectors of n entries) and converts every argument.
engine_run <- Tarvok:::engine_run
run_engine <- function(n, criterion, sim, epsilon = 0.5)
  function() engine_run(sim, n, criterion, epsilon)

# A sample of the updates of a run: merge s has n - s - 1 of them, one per
# live k other than lo and hi. Returns the sizes of lo, hi and k before the
# merge, for every sampled update.
sample_updates <- function(n, merge_lo, merge_hi, count) {
  per_merge <- tabulate(sample.int(n - 1, count, replace = TRUE,
                                   prob = pmax(n - seq_len(n - 1) - 1, 0)), n - 1)
  size <- rep(1, n)
  live <- seq_len(n); at <- seq_len(n); live_count <- n
  out_lo <- out_hi <- out_k <- numeric(count); filled <- 0L
  for (s in seq_len(n - 1)) {
    lo <- merge_lo[s]; hi <- merge_hi[s]
    want <- per_merge[s]
    while (want > 0) {
      k <- live[sample.int(live_count, want, replace = TRUE)]
      k <- k[k != lo & k != hi]
      if (length(k) == 0) next
      idx <- filled + seq_along(k)
      out_lo[idx] <- size[lo]; out_hi[idx] <- size[hi]; out_k[idx] <- size[k]
      filled <- filled + length(k); want <- want - length(k)
    }
    size[lo] <- size[lo] + size[hi]
    last <- live[live_count]; live[at[hi]] <- last; at[last] <- at[hi]
    live_count <- live_count - 1L
  }
  list(lo = out_lo, hi = out_hi, k = out_k)
}

# Seconds for the whole run's updates, at the cost of the sampled ones.
bound_seconds <- function(criterion, n, run, sim) {
  if (!(criterion %in% c(2, 5:8))) return(NA_real_)
  u <- sample_updates(n, run$merge_lo, run$merge_hi, sample_count)
  # sim(lo, k) is still an input value only while lo and k are single
  # objects; otherwise an update wrote it, and it is drawn from the values
  # the run wrote (those that differ from the input at the end).
  out <- run$sim
  written <- out[which(out != sim)]
  if (length(written) == 0) written <- sim
  draw <- function(single) {
    v <- sample(written, length(single), replace = TRUE)
    v[single] <- sample(sim, sum(single), replace = TRUE)
    v
  }
  a <- draw(u$lo == 1 & u$k == 1)
  b <- draw(u$hi == 1 & u$k == 1)
  N <- u$lo + u$hi
  evaluations <- (n - 1) * (n - 2) / 2
  per_update <- switch(as.character(criterion),
    "2" = {
      e_lo <- (N / u$lo)^0.5; e_hi <- (N / u$hi)^0.5
      system.time(pmax(a^e_lo, b^e_hi))[["elapsed"]] / sample_count
    },
    "5" = {
      df_lo <- 2 * u$k * u$lo; df_hi <- 2 * u$k * u$hi; df <- 2 * u$k * N
      system.time(pchisq(qchisq(a, df_lo) + qchisq(b, df_hi), df))[["elapsed"]] /
        sample_count
    },
    "7" = {
      w_lo <- sqrt(u$lo / N); w_hi <- sqrt(u$hi / N)
      system.time(pnorm(w_lo * qnorm(a) + w_hi * qnorm(b)))[["elapsed"]] /
        sample_count
    },
    "8" = {
      r_lo <- N / u$lo; r_hi <- N / u$hi; ma <- 1 - a; mb <- 1 - b
      system.time(1 - pmax(ma^r_lo, mb^r_hi))[["elapsed"]] / sample_count
    },
    "6" = {
      # The law of m = |k| (|lo| + |hi|) terms: m + 1 powers and 2 (m + 1)
      # gamma values up to 20 terms, one normal evaluation beyond.
      m <- u$k * N
      exact <- m[m <= 20]
      terms <- rep(exact, exact + 1)
      i <- sequence(exact + 1) - 1
      x <- runif(length(terms), 0, terms)
      t_exact <- system.time((x - i)^terms / (gamma(terms - i + 1) * gamma(i + 1)))[["elapsed"]]
      big <- m[m > 20]
      t_normal <- system.time(pnorm(runif(length(big)) * big, 0.5 * big, sqrt(big / 12)))[["elapsed"]]
      (t_exact + t_normal) / sample_count
    })
  additions <- 0
  if (criterion == 6) {
    size <- rep(1, n)
    for (s in seq_len(n - 1)) {
      lo <- run$merge_lo[s]; hi <- run$merge_hi[s]
      sides <- size[lo] + size[hi]
      additions <- additions + sides * (n - sides)
      size[lo] <- sides
    }
  }
  evaluations * per_update + additions * addition_ns * 1e-9
}

rows <- list()
add_row <- function(...) rows[[length(rows) + 1]] <<- data.frame(..., stringsAsFactors = FALSE)

set.seed(1)
for (n in sizes) {
  rounds <- if (n <= 10000) 3 else 1
  x <- matrix(rnorm(n * 5), n)
  d <- as.vector(dist(x))
  d <- d / max(d)
  dd <- structure(d, Size = n, Diag = FALSE, Upper = FALSE, method = "euclidean",
                  class = "dist")
  sim <- 1 - d
  rm(x); gc(FALSE)

  # The same merges as the peers (checked once, outside the clock).
  check <- run_engine(n, 3L, sim)()
  tree <- fastcluster::hclust(dd, method = "average")
  conv <- Tarvok:::merge_tree(n, check$merge_lo, check$merge_hi)
  same_merges <- identical(conv$merge, unname(tree$merge))
  rm(check, tree, conv)

  for (criterion in criteria_at[[as.character(n)]]) {
    peer <- switch(as.character(criterion), "3" = "average", "4" = "complete",
                   "average")
    fun <- run_engine(n, criterion, sim)
    cases <- list(tarvok = fun,
                  fastcluster = function() fastcluster::hclust(dd, method = peer))
    if (n <= stats_limit)
      cases$stats <- function() stats::hclust(dd, method = peer)
    r <- if (criterion %in% slow && n > 2000) 1 else rounds
    t <- bench_median(cases, r)
    bound <- bound_seconds(criterion, n, fun(), sim)
    add_row(n = n, criterion = criterion, tarvok_s = t[["tarvok"]],
            peer = paste0(peer, if (criterion %in% 3:4) "" else "*"),
            fastcluster_s = t[["fastcluster"]],
            stats_s = if (n <= stats_limit) t[["stats"]] else NA,
            bound_s = bound)
    cat(sprintf("n = %d criterion %d: %.3f s\n", n, criterion, t[["tarvok"]]))
  }
  cat(sprintf("n = %d done (criterion 3 merge table equals fastcluster average: %s)\n",
              n, same_merges))
  rm(d, dd, sim); gc(FALSE)
}

table <- do.call(rbind, rows)
table$vs_fastcluster <- table$tarvok_s / table$fastcluster_s
table$vs_stats <- table$tarvok_s / table$stats_s
table$of_bound <- table$bound_s / table$tarvok_s
fmt <- function(v, digits = 3) ifelse(is.na(v), "-", formatC(v, format = "f", digits = digits))
out <- data.frame(n = table$n, criterion = table$criterion,
                  tarvok_s = fmt(table$tarvok_s), peer = table$peer,
                  fastcluster_s = fmt(table$fastcluster_s),
                  stats_s = fmt(table$stats_s),
                  ratio_fastcluster = fmt(table$vs_fastcluster, 2),
                  ratio_stats = fmt(table$vs_stats, 2),
                  bound_s = fmt(table$bound_s),
                  fraction_of_bound = fmt(table$of_bound, 2))
cat("\nTimes in seconds, median of 3 interleaved rounds with the peers up to n = 10000",
    "(one round at 20000, and for criteria 5 and 6 above 2000).\n")
cat("peer: the linkage compared with; * = no linkage makes the same merges, shown for scale.\n")
cat("stats::hclust is skipped above n =", stats_limit, "(too slow).\n")
cat("bound: evaluations x cost of one evaluation with the same host calls (see the head of this file).\n\n")
options(width = 200)
print(out, row.names = FALSE)

at <- function(n, criterion, column) table[[column]][table$n == n & table$criterion == criterion]
target <- function(label, value, limit, below = TRUE) {
  if (length(value) != 1) return(invisible())
  met <- if (below) value <= limit else value >= limit
  cat(sprintf("%-58s %6.2f (target %s %.2f): %s\n", label, value,
              if (below) "<=" else ">=", limit, if (met) "met" else "NOT met"))
}
cat("\n")
target("criterion 2 at n = 5000 / fastcluster average", at(5000, 2, "vs_fastcluster"), 2.2)
target("criterion 6 at n = 2000 / fastcluster average", at(2000, 6, "vs_fastcluster"), 30)
target("criterion 7 at n = 5000, time / bound", 1 / at(5000, 7, "of_bound"), 1.3)
target("criterion 8 at n = 5000, time / bound", 1 / at(5000, 8, "of_bound"), 1.3)
target("criterion 8 growth t(20000) / t(10000)", at(20000, 8, "tarvok_s") / at(10000, 8, "tarvok_s"), 5)
target("criterion 3 at n = 10000 / fastcluster average", at(10000, 3, "vs_fastcluster"), 0.75)
target("criterion 4 at n = 10000 / fastcluster complete", at(10000, 4, "vs_fastcluster"), 0.75)
if (all(c(5000, 10000) %in% sizes))
  cat(sprintf("Growth t(10000) / t(5000): criterion 3 %.2f, criterion 4 %.2f (n^2 gives 4)\n",
              at(10000, 3, "tarvok_s") / at(5000, 3, "tarvok_s"),
              at(10000, 4, "tarvok_s") / at(5000, 4, "tarvok_s")))

# Peak resident memory of a criterion 6 run, in a fresh R process.
child <- tempfile(fileext = ".R")
writeLines(c(
  sprintf(".libPaths(c(%s, .libPaths()))", deparse(lib)),
  "suppressPackageStartupMessages(library(Tarvok))",
  "n <- 1500L; set.seed(2)",
  "d <- as.vector(dist(matrix(rnorm(n * 5), n))); sim <- 1 - d / max(d)",
  "t <- system.time(Tarvok:::engine_run(sim, n, 6L))",
  "status <- readLines('/proc/self/status')",
  "cat(sub('VmHWM:[[:space:]]*', '', grep('^VmHWM', status, value = TRUE)), t[['elapsed']], '\\n')"),
  child)
res <- strsplit(trimws(system2(file.path(R.home("bin"), "Rscript"), child, stdout = TRUE)), " +")[[1]]
cat(sprintf("Criterion 6 at n = 1500: peak resident memory (VmHWM) %.1f MB, time %s s\n",
            as.numeric(res[1]) / 1024, res[3]))
