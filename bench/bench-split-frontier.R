# The frontier between the one-cluster target and power of the split
# tests: how the curvature calibration's two settings (the kernel's
# widening over the children's spread, and the margin in standard errors
# below the curvature estimate) move P(suggested > 1) on the least
# favourable one-cluster shapes and P(suggested = k) on the planted designs
# the defaults under-split. The same data sets serve every setting.
# Usage: Rscript bench/bench-split-frontier.R <libdir> [data sets per design] [cores]
# (SPLIT_FRONTIER_ALL=true adds a second table, below)
args <- commandArgs(trailingOnly = TRUE)
lib <- if (length(args) >= 1) normalizePath(args[[1]]) else "lib"
reps <- if (length(args) >= 2) as.integer(args[[2]]) else 60L
cores <- if (length(args) >= 3) as.integer(args[[3]]) else 2L
.libPaths(c(lib, .libPaths()))
suppressPackageStartupMessages(library(Tarvok))
ns <- asNamespace("Tarvok")
# The two settings are constants of the package: set them for a run.
set_constant <- function(name, value) {
  unlockBinding(name, ns)
  assign(name, value, envir = ns)
  lockBinding(name, ns)
}
groups <- function(sizes, centres) {
  label <- rep(seq_along(sizes), sizes)
  centres[label, , drop = FALSE] + matrix(stats::rnorm(length(label) * ncol(centres)), length(label))
}
simplex <- function(k, p, sep) {
  m <- matrix(0, k, p)
  for (i in seq_len(min(k, p))) m[i, i] <- sep / sqrt(2)
  m
}
designs <- list(
  "uniform cube p = 3, n = 400" = list(function() matrix(runif(1200), 400), 1),
  "curved band, n = 150" = list(function() { a <- runif(150, -1, 1); cbind(a, a^2 + rnorm(150, sd = 0.1)) }, 1),
  "Poisson counts, shared frailty, numerical" = list(function() { f <- rgamma(200, 2, 2); matrix(rpois(800, 3 * f), 200) }, 1),
  "unequal 20/80, p = 3, separation 5" = list(function() groups(c(20, 80), simplex(2, 3, 5)), 2),
  "four corners of a square, p = 2, 4 x 50" = list(function() groups(rep(50, 4), cbind(c(0, 0, 4, 4), c(0, 4, 0, 4))), 4),
  "k = 6, p = 8, separation 6, 6 x 40" = list(function() groups(rep(40, 6), simplex(6, 8, 6)), 6))
settings <- expand.grid(widening = c(1, 1.5, 2.5), margin = c(2, 3, 4))
one <- function(design) {
  x <- design[[1]]()
  s <- suppressMessages(object_similarity(x))
  tree <- tarvok_hclust(s, "average")
  vapply(seq_len(nrow(settings)), function(j) {
    set_constant("kernel_widening", settings$widening[j])
    set_constant("kappa_margin", settings$margin[j])
    attr(tarvok_levels(tree, s), "suggested")
  }, 0L)
}
RNGkind("L'Ecuyer-CMRG")
set.seed(310)
out <- sprintf("%-42s %s", "design (P(k > 1) for one cluster, else P(k = k))",
               paste(sprintf("w %.1f m %d   ", settings$widening, settings$margin), collapse = " "))
for (name in names(designs)) {
  k <- designs[[name]][[2]]
  r <- do.call(rbind, parallel::mclapply(seq_len(reps), function(i) one(designs[[name]]),
                                         mc.cores = cores, mc.set.seed = TRUE))
  hit <- if (k == 1) r > 1 else r == k
  p <- colMeans(hit)
  out <- c(out, sprintf("%-42s %s", name, paste(sprintf("%.3f (%.3f)", p, sqrt(p * (1 - p) / reps)), collapse = " ")))
  cat(tail(out, 1), "\n")
}
header <- sprintf("Split tests' frontier, %d data sets per design, Monte-Carlo se in brackets; w: kernel_widening, m: kappa_margin (defaults w 2.5 m 4).", reps)
writeLines(c(header, out), file.path("bench", "split-frontier-results.txt"))

# The second table (SPLIT_FRONTIER_ALL=true): the defaults and the three settings
# that gained most above, on every design of bench-split-tests.R.
if (identical(Sys.getenv("SPLIT_FRONTIER_ALL"), "true")) {
  exprs <- parse(file.path("bench", "bench-split-tests.R"))
  for (e in exprs)
    if (is.call(e) && identical(e[[1]], as.name("<-")) &&
        as.character(e[[2]]) %in% c("correlated", "groups", "simplex", "one_cluster", "planted"))
      eval(e, globalenv())
  settings <- data.frame(widening = c(2.5, 1.5, 1.5, 2), margin = c(4, 2, 3, 2))
  all_reps <- 100L
  set.seed(3101)
  every <- c(one_cluster, planted)
  more <- sprintf("%-50s %s", "design", paste(sprintf("w %.1f m %d   ", settings$widening, settings$margin), collapse = " "))
  for (name in names(every)) {
    d <- every[[name]]
    k <- if (length(d) >= 3) d[[3]] else 1
    r <- do.call(rbind, parallel::mclapply(seq_len(all_reps), function(i) {
      x <- d[[1]]()
      s <- suppressMessages(suppressWarnings(object_similarity(x, d[[2]])))
      tree <- tarvok_hclust(s, "average")
      vapply(seq_len(nrow(settings)), function(j) {
        set_constant("kernel_widening", settings$widening[j])
        set_constant("kappa_margin", settings$margin[j])
        attr(suppressWarnings(tarvok_levels(tree, s)), "suggested")
      }, 0L)
    }, mc.cores = cores, mc.set.seed = TRUE))
    hit <- if (k == 1) r > 1 else r == k
    p <- colMeans(hit)
    more <- c(more, sprintf("%-50s %s", name, paste(sprintf("%.3f (%.3f)", p, sqrt(p * (1 - p) / all_reps)), collapse = " ")))
    cat(tail(more, 1), "\n")
  }
  writeLines(c(header, out, "", sprintf("Every design, %d data sets each (P(k > 1) for one cluster, else P(k = k)):", all_reps), more),
             file.path("bench", "split-frontier-results.txt"))
}
