# Variable similarities' tails against long permutation runs, through the
# whole path a pair takes (copula_similarity(): the mid-p count inside the
# null sample, the anchored law beyond it, bounded below by the extreme
# tables; the exact sum for two binary variables).
# For each shape of pair, statistics whose tail in a long run (1e6 draws,
# 3 streams) is 1e-3, 1e-4 and 1e-5 are judged with a 1000-draw null
# sample, 20 samples (seeds): the median ratio of the reported p to the
# long run's, its quartiles, and the share of samples within a factor 2.
# "alone": the pair by itself; "beside": the same pair and a much stronger
# pair of the same null in one call (the old rule capped the strongest
# pair of a call at 1 / ((m + 1)(m + 2)) and moved the others with it).
# The long run's own p has a relative Monte-Carlo standard error of
# sqrt((1 - p) / (p * 1e6)), printed as long_se.
# Usage: Rscript bench/bench-tails-permutation.R <libdir> [--quick] [--only=PATTERN]
# (--only keeps the cases whose name matches the regular expression.)
args <- commandArgs(trailingOnly = TRUE)
.libPaths(c(args[1], .libPaths()))
library(Tarvok)
quick <- "--quick" %in% args
long <- if (quick) 3e5 else 1e6
seeds <- if (quick) 8 else 20
E <- asNamespace("Tarvok")
cores <- 3L

case <- function(name, a, b, statistic = "copula") {
  a <- as.integer(a); b <- as.integer(b)
  entry <- switch(statistic,
    copula = if (all(a == 1) && all(b == 1)) E$untied_null(sum(a)) else E$tied_null(a, b),
    E$nominal_null(a, b, statistic))
  list(name = name, entry = entry, statistic = statistic)
}
cases <- list(
  case("continuous, n = 100", rep(1, 100), rep(1, 100)),
  case("continuous, n = 300", rep(1, 300), rep(1, 300)),
  case("tied: Likert 5 x 5, n = 200", c(20, 40, 80, 40, 20), c(60, 20, 40, 20, 60)),
  case("tied: binary x continuous, n = 100", c(50, 50), rep(1, 100)),
  case("2 x 2, n = 100 (exact)", c(30, 70), c(50, 50)),
  case("nominal 4 x 3, n = 100 (chi-square)", c(30, 30, 20, 20), c(50, 30, 20), "pearson"),
  case("nominal 4 x continuous, n = 100 (Kruskal-Wallis)", c(25, 25, 25, 25), rep(1, 100),
       "kruskal"))
only <- sub("^--only=", "", grep("^--only=", args, value = TRUE))
if (length(only) == 1)
  cases <- Filter(function(c) grepl(only, c$name), cases)

draw <- function(entry, count, seed) {
  RNGkind("L'Ecuyer-CMRG")
  set.seed(seed)
  streams <- list(.Random.seed)
  for (k in 2:cores) streams[[k]] <- parallel::nextRNGStream(streams[[k - 1]])
  unlist(parallel::mclapply(streams, function(stream) {
    assign(".Random.seed", stream, envir = globalenv())
    entry$simulate(as.integer(count / cores))
  }, mc.cores = cores))
}

rows <- list()
for (c in cases) {
  started <- proc.time()[["elapsed"]]
  null <- draw(c$entry, long, 7)
  M <- length(null)
  sorted <- sort(null, decreasing = TRUE)
  targets <- c(1e-3, 1e-4, 1e-5)
  kind <- c$statistic
  for (p in targets) {
    q <- sorted[max(1, round(p * M))]
    slack <- if (kind == "copula") 0 else 1e-12 * q
    emp <- (sum(null > q + slack) + 0.5 * sum(abs(null - q) <= slack)) / M
    judged <- vapply(seq_len(seeds), function(s) {
      set.seed(100 + s)
      entry <- c$entry
      entry$sample <- entry$simulate(1000L)
      strong <- 1.5 * max(sorted[1], entry$sample)
      alone <- E$copula_similarity(q, list(entry), 1L, 1000L, "midp", kind, TRUE)
      beside <- E$copula_similarity(c(q, strong), list(entry), c(1L, 1L), 1000L, "midp",
                                    rep(kind, 2), TRUE)
      c(exp(attr(alone, "log_tail")), exp(attr(beside, "log_tail")[1]),
        q > max(entry$sample))
    }, double(3))
    for (where in 1:2) {
      ratio <- judged[where, ] / emp
      rows[[length(rows) + 1]] <- data.frame(
        case = c$name, call = c("alone", "beside")[where], long_p = signif(emp, 2),
        long_se = sprintf("%.0f%%", 100 * sqrt((1 - emp) / (emp * M))),
        beyond = sprintf("%d/%d", sum(judged[3, ] == 1), seeds),
        median_ratio = round(stats::median(ratio), 2),
        quartiles = sprintf("%.2f-%.2f", stats::quantile(ratio, 0.25), stats::quantile(ratio, 0.75)),
        within_2 = sprintf("%.0f%%", 100 * mean(ratio >= 0.5 & ratio <= 2)))
    }
  }
  cat(sprintf("%s: %.0f s\n", c$name, proc.time()[["elapsed"]] - started))
}
print(do.call(rbind, rows), row.names = FALSE)
