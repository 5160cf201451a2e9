# Calibration of the variables' tails under independence: P(p <= alpha)
# for alpha = 1e-3, 1e-4, 1e-5, through the whole path a pair takes
# (copula_similarity(): mid-p inside the null sample, the anchored law
# beyond it, bounded below by the extreme tables; the exact sum for two
# binary variables). Under independence a pair's statistic is a draw of
# its permutation law, so a pool of such draws stands for the observed
# pairs; each is judged against K null samples of the default 1000 draws
# (one per seed, as a call draws one), and P(p <= alpha) is the share of
# the pool at or below alpha, averaged over the null samples. Its standard
# error adds the spread over null samples and the pool's binomial part:
# se^2 = var_k(F_k) / K + F (1 - F) / pool. Nominal: P = alpha.
# Usage: Rscript bench/bench-tails-calibration.R <libdir> [--quick] [--only=PATTERN]
# (--only keeps the cases whose name matches the regular expression.)
args <- commandArgs(trailingOnly = TRUE)
.libPaths(c(args[1], .libPaths()))
library(Tarvok)
quick <- "--quick" %in% args
K <- if (quick) 8 else 20
E <- asNamespace("Tarvok")
cores <- 3L

case <- function(name, a, b, statistic = "copula", pool) {
  a <- as.integer(a); b <- as.integer(b)
  entry <- switch(statistic,
    copula = if (all(a == 1) && all(b == 1)) E$untied_null(sum(a)) else E$tied_null(a, b),
    E$nominal_null(a, b, statistic))
  list(name = name, entry = entry, statistic = statistic, pool = if (quick) pool / 10 else pool)
}
cases <- list(
  case("continuous, n = 100", rep(1, 100), rep(1, 100), pool = 3e6),
  case("tied: Likert 5 x 5, n = 200", c(20, 40, 80, 40, 20), c(60, 20, 40, 20, 60), pool = 1e7),
  case("tied: binary x continuous, n = 100", c(50, 50), rep(1, 100), pool = 1e7),
  case("tied: binary 30/70 x continuous, n = 100", c(30, 70), rep(1, 100), pool = 1e7),
  case("tied: binary x Likert 5, n = 200", c(100, 100), c(20, 40, 80, 40, 20), pool = 1e7),
  case("2 x 2, n = 100 (exact)", c(30, 70), c(50, 50), pool = 1e7),
  case("nominal 4 x 3, n = 100 (chi-square)", c(30, 30, 20, 20), c(50, 30, 20), "pearson",
       pool = 1e7),
  case("nominal 4 x continuous, n = 100 (Kruskal-Wallis)", c(25, 25, 25, 25), rep(1, 100),
       "kruskal", pool = 1e7))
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

alphas <- c(1e-3, 1e-4, 1e-5)
rows <- list()
for (c in cases) {
  started <- proc.time()[["elapsed"]]
  pool <- draw(c$entry, c$pool, 11)
  N <- length(pool)
  # Only the top of the pool can reach 1e-3 (with room for a null sample
  # that reads the tail as heavier than it is).
  top <- sort(pool, decreasing = TRUE)[seq_len(ceiling(0.01 * N))]
  F <- vapply(seq_len(K), function(k) {
    set.seed(500 + k)
    entry <- c$entry
    entry$sample <- entry$simulate(1000L)
    judged <- E$copula_similarity(top, list(entry), rep(1L, length(top)), 1000L, "midp",
                                  rep(c$statistic, length(top)), TRUE)
    p <- exp(attr(judged, "log_tail"))
    vapply(alphas, function(alpha) sum(p <= alpha) / N, 0)
  }, double(length(alphas)))
  for (a in seq_along(alphas)) {
    mean_F <- mean(F[a, ])
    se <- sqrt(stats::var(F[a, ]) / K + mean_F * (1 - mean_F) / N)
    rows[[length(rows) + 1]] <- data.frame(
      case = c$name, alpha = alphas[a], P = signif(mean_F, 3), se = signif(se, 2),
      ratio = round(mean_F / alphas[a], 2), ratio_se = round(se / alphas[a], 2),
      pool = N, null_samples = K)
  }
  cat(sprintf("%s: %.0f s\n", c$name, proc.time()[["elapsed"]] - started))
}
options(width = 200)
print(do.call(rbind, rows), row.names = FALSE)
