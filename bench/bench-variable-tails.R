# The tails of variable similarities beyond the Monte-Carlo resolution:
# for pairs of each shape, the upper tail of the statistic's permutation
# law from a long run (1e6 draws) against the tail the similarity uses
# beyond its null sample: the statistic's limiting law, anchored to a
# 1000-draw null sample (5 such samples: the median ratio and its range),
# and the law alone. Target: within a factor 2 in p down to about 1e-5.
# The long run's own p has a Monte-Carlo standard error of about
# 1/sqrt(p * 1e6) relative (30% at 1e-5).
# Usage: Rscript bench/bench-variable-tails.R <libdir> [--quick]
args <- commandArgs(trailingOnly = TRUE)
.libPaths(c(args[1], .libPaths()))
library(Tarvok)
quick <- "--quick" %in% args
long <- if (quick) 2e5 else 1e6
E <- asNamespace("Tarvok")
cores <- 3L

# One case: the two patterns (group sizes in order of value), the
# statistic, and how its null is drawn.
case <- function(name, a, b, statistic = "copula") {
  a <- as.integer(a); b <- as.integer(b)
  entry <- switch(statistic,
    copula = if (all(a == 1) && all(b == 1)) E$untied_null(sum(a)) else E$tied_null(a, b),
    E$nominal_null(a, b, statistic))
  list(name = name, entry = entry)
}
cases <- list(
  case("untied, n = 100", rep(1, 100), rep(1, 100)),
  case("untied, n = 300", rep(1, 300), rep(1, 300)),
  case("Likert 5 x 5, n = 200", c(20, 40, 80, 40, 20), c(60, 20, 40, 20, 60)),
  case("binary (0.2) x Likert, n = 200", c(40, 160), c(20, 40, 80, 40, 20)),
  case("binary x continuous, n = 100", c(50, 50), rep(1, 100)),
  case("binary x binary, n = 100 (exact)", c(30, 70), c(50, 50)),
  case("nominal 4 x 3, n = 100 (chi-square)", c(30, 30, 20, 20), c(50, 30, 20), "pearson"),
  case("nominal 4 x continuous, n = 100 (Kruskal-Wallis)", c(25, 25, 25, 25), rep(1, 100),
       "kruskal"))

draw <- function(entry, count, seed) {
  # The long run in 3 streams of its own, on 3 cores.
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
  m <- length(null)
  targets <- c(1e-3, 1e-4, 1e-5)
  if (quick) targets <- targets[1:2]
  sorted <- sort(null, decreasing = TRUE)
  for (p in targets) {
    q <- sorted[max(1, round(p * m))]
    emp <- (sum(null > q) + 0.5 * sum(null == q)) / m
    ratios <- vapply(1:5, function(s) {
      set.seed(100 + s)
      entry <- c$entry
      entry$sample <- entry$simulate(1000L)
      exp(E$anchored_log_tail(q, entry)) / emp
    }, 0)
    law <- exp(E$limiting_log_tail(q, c$entry)) / emp
    rows[[length(rows) + 1]] <- data.frame(
      case = c$name, long_p = signif(emp, 2), draws_beyond = sum(null >= q),
      anchored_ratio = sprintf("%.2f (%.2f-%.2f)", median(ratios), min(ratios), max(ratios)),
      law_ratio = round(law, 2),
      within_2 = all(ratios >= 0.5 & ratios <= 2))
  }
  cat(sprintf("%s: %.0f s\n", c$name, proc.time()[["elapsed"]] - started))
}
table <- do.call(rbind, rows)
print(table, row.names = FALSE)
