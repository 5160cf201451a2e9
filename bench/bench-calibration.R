# Calibration, power and seed stability of the calibrated cut of
# tarvok_levels(reference = list(data = ...)), by simulation.
#
#   1. One-cluster data of many shapes: P(suggested > 1), the family-wise
#      error rate of the test (nominal alpha = 0.05), with its Monte-Carlo
#      standard error.
#   2. Planted Gaussian groups: P(suggested = k) beside
#      cluster::clusGap(firstSEmax, B = 100, K.max = 10) run on the same
#      tree (its FUNcluster cuts tarvok_hclust's tree of the data it is
#      given), and the adjusted Rand index of each cut with the groups.
#   3. Seed stability: on planted data the suggestion with reference seeds
#      1 and 2; and the time of the default reference against the
#      independence null with 100 null data sets fixed, on one-cluster
#      data. With a former version of the package installed in
#      <formerlib>, the same for its reference (bench/calibration_former.R,
#      in a process of its own).
#
# Usage: Rscript bench/bench-calibration.R <libdir> [sets] [part] [formerlib]
#   sets: data sets per design (default 10, about 10 minutes; 40 take about
#   35); part: all, null, planted,
#   seeds. Runs on 3 cores (parallel::mclapply). The tables of a run at 40
#   data sets per design are in bench/calibration-results.txt.
args <- commandArgs(trailingOnly = TRUE)
lib <- if (length(args) >= 1) normalizePath(args[[1]]) else "lib"
sets <- if (length(args) >= 2) as.integer(args[[2]]) else 10L
part <- if (length(args) >= 3) args[[3]] else "all"
former <- if (length(args) >= 4) normalizePath(args[[4]]) else NULL
.libPaths(c(lib, .libPaths()))
suppressPackageStartupMessages({ library(Tarvok); library(cluster) })
cores <- 3L

similarity_of <- function(x, type) suppressWarnings(suppressMessages(object_similarity(x, type)))
tree_of <- function(s) suppressWarnings(tarvok_hclust(s, "average"))

levels_of <- function(x, type, seed, ...) {
  s <- similarity_of(x, type)
  tree <- tree_of(s)
  t0 <- proc.time()[["elapsed"]]
  levels <- suppressWarnings(tarvok_levels(tree, s, reference = list(data = x, type = type,
                                                                     seed = seed, ...)))
  list(levels = levels, tree = tree, seconds = proc.time()[["elapsed"]] - t0)
}

ari <- function(a, b) {
  t <- table(a, b)
  pairs <- function(v) sum(choose(v, 2))
  expected <- pairs(rowSums(t)) * pairs(colSums(t)) / choose(sum(t), 2)
  top <- (pairs(rowSums(t)) + pairs(colSums(t))) / 2
  if (top == expected) return(1)
  (pairs(t) - expected) / (top - expected)
}

share <- function(hits) {
  hits <- hits[!is.na(hits)]
  p <- mean(hits)
  sprintf("%.3f (%.3f)", p, sqrt(p * (1 - p) / length(hits)))
}

# ---- one-cluster shapes -----------------------------------------------------

one_cluster_data <- function(shape, n, p) {
  equi <- function(rho) { S <- matrix(rho, p, p); diag(S) <- 1; MASS::mvrnorm(n, rep(0, p), S) }
  switch(shape,
    normal = list(x = matrix(rnorm(n * p), n), type = "numerical"),
    equi0.5 = list(x = equi(0.5), type = "numerical"),
    equi0.8 = list(x = equi(0.8), type = "numerical"),
    random_cov = list(x = matrix(rnorm(n * p), n) %*% matrix(rnorm(p * p), p), type = "numerical"),
    t3 = list(x = matrix(rt(n * p, 3), n), type = "numerical"),
    lognormal = list(x = matrix(exp(rnorm(n * p)), n), type = "numerical"),
    categorical = list(x = as.data.frame(lapply(seq_len(p), function(v)
      factor(sample(letters[1:3], n, TRUE, prob = c(0.5, 0.3, 0.2))))), type = "categorical"),
    mixed_na = {
      # One latent factor behind numerical, ordered and binary columns,
      # nominal ones independent; 10% of the values missing.
      f <- rnorm(n)
      cols <- lapply(seq_len(p), function(v) {
        y <- 0.7 * f + rnorm(n, sd = 0.7)
        switch(v %% 4 + 1, y, cut(y, c(-Inf, -0.5, 0.5, Inf), ordered_result = TRUE), y > 0,
               factor(sample(c("u", "v", "w"), n, TRUE)))
      })
      d <- as.data.frame(cols, col.names = paste0("v", seq_len(p)))
      for (v in seq_len(p)) d[[v]][sample.int(n, round(0.1 * n))] <- NA
      list(x = d, type = "mixed")
    })
}

run_null_table <- function() {
  shapes <- c("normal", "equi0.5", "equi0.8", "random_cov", "t3", "lognormal",
              "categorical", "mixed_na")
  designs <- expand.grid(shape = shapes, n = c(100L, 300L), p = c(4L, 10L),
                         stringsAsFactors = FALSE)
  jobs <- expand.grid(design = seq_len(nrow(designs)), rep = seq_len(sets))
  results <- parallel::mclapply(seq_len(nrow(jobs)), function(j) {
    d <- designs[jobs$design[j], ]
    set.seed(1000 * jobs$design[j] + jobs$rep[j])
    data <- one_cluster_data(d$shape, d$n, d$p)
    out <- tryCatch(levels_of(data$x, data$type, seed = jobs$rep[j]), error = function(e) e)
    if (inherits(out, "error")) return(c(design = jobs$design[j], suggested = NA, nnull = NA, seconds = NA))
    c(design = jobs$design[j], suggested = attr(out$levels, "suggested"),
      nnull = attr(out$levels, "nnull"), seconds = out$seconds)
  }, mc.cores = cores, mc.preschedule = FALSE)
  r <- as.data.frame(do.call(rbind, results))
  table <- do.call(rbind, lapply(seq_len(nrow(designs)), function(i) {
    here <- r[r$design == i, ]
    data.frame(designs[i, ], sets = sum(!is.na(here$suggested)),
               `P(suggested > 1) (se)` = share(here$suggested > 1),
               `mean nnull` = round(mean(here$nnull, na.rm = TRUE)),
               `mean s` = round(mean(here$seconds, na.rm = TRUE), 2), check.names = FALSE)
  }))
  cat("\nOne-cluster data: P(suggested > 1) at alpha = 0.05\n")
  print(table, row.names = FALSE)
  invisible(table)
}

# ---- planted groups ---------------------------------------------------------

# k groups of equal size in p = 10 standard normal columns; group j is
# shifted by `separation` (in within-group sd) in columns j, j + k, ...
planted_data <- function(k, separation, n = 100L, p = 10L) {
  g <- rep(seq_len(k), length.out = n)
  x <- matrix(rnorm(n * p), n)
  for (j in seq_len(k)) {
    columns <- seq(j, p, by = k)
    x[g == j, columns] <- x[g == j, columns] + separation
  }
  list(x = x, groups = g)
}

gap_on_tree <- function(x) {
  last <- new.env()
  cut_tree <- function(data, k) {
    if (!identical(last$data, data)) {
      last$data <- data
      last$tree <- tree_of(similarity_of(data, "numerical"))
    }
    list(cluster = cutree(last$tree, k))
  }
  gap <- clusGap(x, cut_tree, K.max = 10, B = 100, verbose = FALSE)
  maxSE(gap$Tab[, "gap"], gap$Tab[, "SE.sim"], "firstSEmax")
}

run_planted_table <- function() {
  designs <- expand.grid(k = c(2L, 3L, 5L), separation = c(1.5, 2, 3))
  jobs <- expand.grid(design = seq_len(nrow(designs)), rep = seq_len(sets))
  results <- parallel::mclapply(seq_len(nrow(jobs)), function(j) {
    d <- designs[jobs$design[j], ]
    set.seed(5000 + 1000 * jobs$design[j] + jobs$rep[j])
    data <- planted_data(d$k, d$separation)
    ours <- levels_of(data$x, "numerical", seed = jobs$rep[j])
    k_gap <- gap_on_tree(data$x)
    k_ours <- attr(ours$levels, "suggested")
    c(design = jobs$design[j], ours = k_ours, gap = k_gap,
      ari_ours = ari(cutree(ours$tree, k_ours), data$groups),
      ari_gap = ari(cutree(ours$tree, k_gap), data$groups),
      ari_true_k = ari(cutree(ours$tree, d$k), data$groups))
  }, mc.cores = cores, mc.preschedule = FALSE)
  r <- as.data.frame(do.call(rbind, results))
  table <- do.call(rbind, lapply(seq_len(nrow(designs)), function(i) {
    here <- r[r$design == i, ]
    k <- designs$k[i]
    data.frame(designs[i, ], sets = nrow(here),
               `Tarvok P(=k) (se)` = share(here$ours == k),
               `clusGap P(=k) (se)` = share(here$gap == k),
               `ARI Tarvok` = round(mean(here$ari_ours), 3),
               `ARI clusGap` = round(mean(here$ari_gap), 3),
               `ARI at k` = round(mean(here$ari_true_k), 3), check.names = FALSE)
  }))
  cat("\nPlanted groups (n = 100, p = 10): P(suggested = k), same tree\n")
  print(table, row.names = FALSE)
  invisible(table)
}

# ---- seed stability and time ------------------------------------------------

source(file.path("bench", "calibration_data.R"))

run_seed_table <- function() {
  jobs <- expand.grid(k = c(2L, 3L, 5L), rep = seq_len(20))
  results <- parallel::mclapply(seq_len(nrow(jobs)), function(j) {
    set.seed(906 + 100 * jobs$k[j] + jobs$rep[j])
    x <- stability_data(jobs$k[j])
    a <- attr(levels_of(x, "numerical", seed = 1)$levels, "suggested")
    b <- attr(levels_of(x, "numerical", seed = 2)$levels, "suggested")
    old_a <- attr(levels_of(x, "numerical", seed = 1, null = "independence", nnull = 100,
                            max_nnull = 100)$levels, "suggested")
    old_b <- attr(levels_of(x, "numerical", seed = 2, null = "independence", nnull = 100,
                            max_nnull = 100)$levels, "suggested")
    c(k = jobs$k[j], changed = a != b, changed_fixed = old_a != old_b, first = a)
  }, mc.cores = cores, mc.preschedule = FALSE)
  r <- as.data.frame(do.call(rbind, results))
  table <- do.call(rbind, lapply(c(2L, 3L, 5L), function(k) {
    here <- r[r$k == k, ]
    data.frame(k = k, sets = nrow(here),
               `changed, default reference (se)` = share(here$changed == 1),
               `changed, 100 permuted sets fixed (se)` = share(here$changed_fixed == 1),
               `P(=k), seed 1` = share(here$first == k), check.names = FALSE)
  }))
  cat("\nSeed stability: the suggestion with reference seeds 1 and 2 (20 data sets per k)\n")
  print(table, row.names = FALSE)

  timing <- do.call(rbind, parallel::mclapply(1:12, function(i) {
    set.seed(77 + i)
    x <- matrix(rnorm(1000), 100)
    now <- levels_of(x, "numerical", seed = i)
    before <- levels_of(x, "numerical", seed = i, null = "independence", nnull = 100, max_nnull = 100)
    c(now = now$seconds, before = before$seconds, nnull = attr(now$levels, "nnull"))
  }, mc.cores = cores))
  cat(sprintf("\nTime on one-cluster data (n = 100, p = 10, 12 data sets): default %.2f s (mean nnull %.0f), former (100 permuted sets) %.2f s, ratio %.2f\n",
              mean(timing[, "now"]), mean(timing[, "nnull"]), mean(timing[, "before"]),
              mean(timing[, "now"]) / mean(timing[, "before"])))
  if (!is.null(former)) {
    cat("\nThe former reference (each column permuted, 100 data sets, largest z among adjusted p <= 0.05):\n")
    system2(file.path(R.home("bin"), "Rscript"),
            c(file.path("bench", "calibration_former.R"), former))
  }
  invisible(table)
}

if (part %in% c("all", "null")) run_null_table()
if (part %in% c("all", "planted")) run_planted_table()
if (part %in% c("all", "seeds")) run_seed_table()
