# How many clusters the split tests of tarvok_levels() suggest, beside the
# gap statistic (cluster::clusGap, firstSEmax, K.max = 10) cutting the same
# tree (average linkage on object_similarity) and with kmeans
# (clusGap(x, kmeans), the usual use), on one-cluster shapes and on planted
# groups, and on real data sets. Writes bench/split-tests-results.txt.
# Usage: Rscript bench/bench-split-tests.R <libdir> [data sets per design] [clusGap B] [cores]
# SPLIT_DESIGNS="name|name" runs only the named designs (no real data), to
# rerun rows after a change or to share a run between processes;
# SPLIT_DESIGNS=real runs the real data only; SPLIT_RESULTS names the
# output file.
args <- commandArgs(trailingOnly = TRUE)
lib <- if (length(args) >= 1) normalizePath(args[[1]]) else "lib"
reps <- if (length(args) >= 2) as.integer(args[[2]]) else 60L
gap_B <- if (length(args) >= 3) as.integer(args[[3]]) else 100L
cores <- if (length(args) >= 4) as.integer(args[[4]]) else 4L
.libPaths(c(lib, .libPaths()))
suppressPackageStartupMessages({ library(Tarvok); library(cluster) })

similarity_of <- function(x, type) suppressMessages(suppressWarnings(object_similarity(x, type)))
tree_of <- function(x, type) tarvok_hclust(similarity_of(x, type), "average")

# The gap statistic on the same tree: one tree per (null) data set, cut at
# k = 1..10. Numerical coordinates for clusGap's null box: the data as
# numbers (factors by their codes), NA set to the column mean.
gap_clusters <- function(x, type) {
  numeric_x <- as.matrix(as.data.frame(lapply(as.data.frame(x), as.numeric)))
  for (j in seq_len(ncol(numeric_x))) {
    v <- numeric_x[, j]; v[is.na(v)] <- mean(v, na.rm = TRUE); numeric_x[, j] <- v
  }
  cached <- NULL; key <- NULL
  cut_tree <- function(z, k) {
    if (!identical(z, key)) {
      key <<- z
      back <- if (type == "numerical") z else as.data.frame(z)
      if (type %in% c("ordinal", "categorical", "boolean", "mixed") && !identical(z, numeric_x))
        back <- rebuild(z, x, type)
      else if (identical(z, numeric_x)) back <- x
      cached <<- tree_of(back, type)
    }
    list(cluster = cutree(cached, k))
  }
  g <- clusGap(numeric_x, cut_tree, K.max = 10, B = gap_B, verbose = FALSE)
  maxSE(g$Tab[, "gap"], g$Tab[, "SE.sim"], "firstSEmax")
}

# The gap statistic with kmeans on the data as numbers (as gap_clusters).
kmeans_gap <- function(x) {
  numeric_x <- as.matrix(as.data.frame(lapply(as.data.frame(x), as.numeric)))
  for (j in seq_len(ncol(numeric_x))) {
    v <- numeric_x[, j]; v[is.na(v)] <- mean(v, na.rm = TRUE); numeric_x[, j] <- v
  }
  g <- clusGap(numeric_x, function(z, k) kmeans(z, k, nstart = 5, iter.max = 50), K.max = 10, B = gap_B,
               verbose = FALSE)
  maxSE(g$Tab[, "gap"], g$Tab[, "SE.sim"], "firstSEmax")
}

# A null box of clusGap read back in the data's own kinds: numbers rounded
# to the nearest value each column has (codes for factors).
rebuild <- function(z, x, type) {
  x <- as.data.frame(x)
  for (j in seq_along(x)) {
    v <- x[[j]]
    if (is.factor(v) || is.character(v)) {
      f <- factor(v)
      code <- pmin(pmax(round(z[, j]), 1), nlevels(f))
      x[[j]] <- factor(levels(f)[code], levels = levels(f), ordered = is.ordered(v))
    } else if (is.logical(v)) {
      x[[j]] <- z[, j] > 0.5
    } else if (type %in% c("ordinal", "boolean", "categorical")) {
      x[[j]] <- pmin(pmax(round(z[, j]), min(v, na.rm = TRUE)), max(v, na.rm = TRUE))
    } else {
      x[[j]] <- z[, j]
    }
  }
  x
}

ari <- function(a, b) {
  tab <- table(a, b)
  comb <- function(v) sum(v * (v - 1) / 2)
  s <- comb(tab); sa <- comb(rowSums(tab)); sb <- comb(colSums(tab)); N <- comb(length(a))
  e <- sa * sb / N
  if ((sa + sb) / 2 == e) return(1)
  (s - e) / ((sa + sb) / 2 - e)
}

correlated <- function(n, p, r) {
  z <- stats::rnorm(n)
  sqrt(r) * z + sqrt(1 - r) * matrix(stats::rnorm(n * p), n)
}
groups <- function(sizes, centres, sd = 1) {
  label <- rep(seq_along(sizes), sizes)
  x <- centres[label, , drop = FALSE] + matrix(stats::rnorm(length(label) * ncol(centres), sd = sd), length(label))
  structure(x, truth = label)
}
# k centres in p dimensions at pairwise distances of about 'sep' (a simplex).
simplex <- function(k, p, sep) {
  m <- matrix(0, k, p)
  for (i in seq_len(min(k, p))) m[i, i] <- sep / sqrt(2)
  if (k > p) m[(p + 1):k, ] <- matrix(stats::rnorm((k - p) * p, sd = sep / 2), k - p)
  m
}

one_cluster <- list(
  "Gaussian, p = 3, n = 200" = list(function() matrix(rnorm(600), 200), "numerical"),
  "correlated Gaussian r = 0.5, p = 5, n = 200" = list(function() correlated(200, 5, 0.5), "numerical"),
  "elongated r = 0.95, p = 2, n = 200" = list(function() correlated(200, 2, 0.95), "numerical"),
  "uniform cube p = 3, n = 100" = list(function() matrix(runif(300), 100), "numerical"),
  "uniform cube p = 3, n = 200" = list(function() matrix(runif(600), 200), "numerical"),
  "uniform cube p = 3, n = 400" = list(function() matrix(runif(1200), 400), "numerical"),
  "curved band x2 = x1^2 + noise, n = 150" = list(function() { a <- runif(150, -1, 1); cbind(a, a^2 + rnorm(150, sd = 0.1)) }, "numerical"),
  "curved band x2 = x1^2 + noise, n = 300" = list(function() { a <- runif(300, -1, 1); cbind(a, a^2 + rnorm(300, sd = 0.1)) }, "numerical"),
  "t, 1 df, p = 3, n = 200" = list(function() matrix(rt(600, 1), 200), "numerical"),
  "t, 3 df, p = 3, n = 200" = list(function() matrix(rt(600, 3), 200), "numerical"),
  "lognormal, p = 3, n = 200" = list(function() matrix(rlnorm(600), 200), "numerical"),
  "Poisson counts, shared frailty, numerical" = list(function() { f <- rgamma(200, 2, 2); matrix(rpois(800, 3 * f), 200) }, "numerical"),
  "Poisson counts, shared frailty, ordinal" = list(function() { f <- rgamma(200, 2, 2); matrix(rpois(800, 3 * f), 200) }, "ordinal"),
  "Likert items from one factor, ordinal" = list(function() { z <- correlated(200, 6, 0.5); matrix(findInterval(z, c(-1.5, -0.5, 0.5, 1.5)) + 1, 200) }, "ordinal"),
  "correlated binary, categorical" = list(function() { z <- correlated(200, 8, 0.4); (z > 0) + 0 }, "categorical"),
  "categorical, 6 columns of 4 levels" = list(function() as.data.frame(lapply(1:6, function(j) factor(sample(letters[1:4], 200, TRUE)))), "categorical"),
  "mixed with 10% NA" = list(function() {
    z <- correlated(200, 4, 0.3)
    d <- data.frame(a = z[, 1], b = z[, 2], c = factor(findInterval(z[, 3], c(-0.5, 0.5)), ordered = TRUE),
                    d = factor(sample(c("u", "v", "w"), 200, TRUE)))
    for (j in seq_along(d)) d[[j]][sample(200, 20)] <- NA
    d }, "mixed"),
  "Gaussian, n = 30, p = 5" = list(function() matrix(rnorm(150), 30), "numerical"),
  "Gaussian, n = 40, p = 60" = list(function() matrix(rnorm(2400), 40), "numerical"))

planted <- list(
  "k = 2, p = 4, separation 4, 2 x 50" = list(function() groups(c(50, 50), simplex(2, 4, 4)), "numerical", 2),
  "k = 2, p = 4, separation 6, 2 x 50" = list(function() groups(c(50, 50), simplex(2, 4, 6)), "numerical", 2),
  "k = 3, p = 4, separation 4, 3 x 40" = list(function() groups(rep(40, 3), simplex(3, 4, 4)), "numerical", 3),
  "k = 3, p = 4, separation 6, 3 x 40" = list(function() groups(rep(40, 3), simplex(3, 4, 6)), "numerical", 3),
  "k = 4, p = 4, separation 4, 4 x 40" = list(function() groups(rep(40, 4), simplex(4, 4, 4)), "numerical", 4),
  "k = 4, p = 4, separation 6, 4 x 40" = list(function() groups(rep(40, 4), simplex(4, 4, 6)), "numerical", 4),
  "k = 6, p = 8, separation 4, 6 x 40" = list(function() groups(rep(40, 6), simplex(6, 8, 4)), "numerical", 6),
  "k = 6, p = 8, separation 6, 6 x 40" = list(function() groups(rep(40, 6), simplex(6, 8, 6)), "numerical", 6),
  "unequal 20/80, p = 3, separation 5" = list(function() groups(c(20, 80), simplex(2, 3, 5)), "numerical", 2),
  "four corners of a square, p = 2, 4 x 50" = list(function() groups(rep(50, 4), cbind(c(0, 0, 4, 4), c(0, 4, 0, 4))), "numerical", 4),
  "three groups on a line, 3 x 20, p = 4" = list(function() groups(rep(20, 3), matrix(6 * 0:2, 3, 4)), "numerical", 3),
  "elongated groups (r = 0.9), 2 x 60" = list(function() {
    x <- rbind(correlated(60, 2, 0.9), correlated(60, 2, 0.9) + matrix(c(3, -3), 60, 2, byrow = TRUE))
    structure(x, truth = rep(1:2, each = 60)) }, "numerical", 2),
  "mixed: groups in numerical and categorical, 2 x 60" = list(function() {
    g <- rep(1:2, each = 60)
    d <- data.frame(a = rnorm(120, 3 * g), b = rnorm(120, 3 * g),
                    c = factor(ifelse(runif(120) < 0.8, c("u", "v")[g], sample(c("u", "v", "w"), 120, TRUE))),
                    e = factor(ifelse(runif(120) < 0.8, c("p", "q")[g], "r")))
    structure(d, truth = g) }, "mixed", 2))

recorded <- c("categorical", "boolean", "mixed")
only <- Sys.getenv("SPLIT_DESIGNS")
if (nzchar(only)) {
  only <- strsplit(only, "|", fixed = TRUE)[[1]]
  one_cluster <- one_cluster[names(one_cluster) %in% only]
  planted <- planted[names(planted) %in% only]
}

run_design <- function(design, k_true = NA, with_reference = FALSE) {
  gen <- design[[1]]; type <- design[[2]]
  one <- function(r) {
    x <- gen()
    s <- similarity_of(x, type)
    tree <- tarvok_hclust(s, "average")
    started <- proc.time()[[3]]
    k <- attr(suppressWarnings(tarvok_levels(tree, s)), "suggested")
    took <- proc.time()[[3]] - started
    k_uniform <- attr(suppressWarnings(tarvok_levels(tree, s, calibration = "uniform")), "suggested")
    # Similarities of categories read their splits against null data sets
    # drawn from the data they recorded; reference = FALSE is the dip alone.
    k_alone <- if (type %in% recorded)
      attr(suppressWarnings(tarvok_levels(tree, s, reference = FALSE)), "suggested") else NA
    k_ref <- if (with_reference)
      attr(suppressWarnings(tarvok_levels(tree, s, reference = list(data = x, type = type, nnull = 49))), "suggested")
      else NA
    # A failure of clusGap on a data set (a null box read back into an
    # ordinal column, for one) costs only its own column.
    g <- tryCatch(gap_clusters(x, type), error = function(e) NA)
    km <- tryCatch(suppressWarnings(kmeans_gap(x)), error = function(e) NA)
    a <- if (!is.na(k_true)) ari(cutree(tree, k_true), attr(x, "truth")) else NA
    c(k = k, gap = g, ari = a, seconds = took, k_ref = k_ref, k_uniform = k_uniform, kmeans = km,
      k_alone = k_alone)
  }
  out <- parallel::mclapply(seq_len(reps), function(r) tryCatch(one(r), error = function(e) c(k = NA, gap = NA, ari = NA, seconds = NA, k_ref = NA, k_uniform = NA, kmeans = NA, k_alone = NA)),
                            mc.cores = cores, mc.set.seed = TRUE)
  do.call(rbind, out)
}

share <- function(hit) {
  hit <- hit[!is.na(hit)]
  p <- mean(hit)
  sprintf("%.3f (%.3f)", p, sqrt(p * (1 - p) / length(hit)))
}

RNGkind("L'Ecuyer-CMRG")
set.seed(31)
lines <- c(sprintf("Split tests (tarvok_levels defaults: curvature calibration, ties of the split axis spread over their cells, alpha = 0.05, min_size = 10; categorical and mixed similarities read against 49 null data sets drawn from the data they record) beside clusGap (firstSEmax, K.max = 10, B = %d) cutting the same average-linkage tree and with kmeans (nstart = 5) on the data as numbers; %d data sets per design; Monte-Carlo se in brackets. 'dip alone': reference = FALSE (categorical and mixed designs).", gap_B, reps), "")
# The designs also run with the split tests read against 49 null data
# sets of the reference (reference = list(data = x, type = type)).
with_reference <- c("uniform cube p = 3, n = 400", "Poisson counts, shared frailty, ordinal",
                    "Likert items from one factor, ordinal", "correlated binary, categorical",
                    "categorical, 6 columns of 4 levels", "mixed with 10% NA",
                    "unequal 20/80, p = 3, separation 5", "four corners of a square, p = 2, 4 x 50",
                    "mixed: groups in numerical and categorical, 2 x 60")
lines <- c(lines, "One cluster: P(suggested > 1). Target: <= 0.05 + 2 se (se of 0.05 at the count). 'uniform': calibration = \"uniform\"; 'with reference': the split tests read against 49 null data sets of reference = list(data = x, type = type), on some designs.",
           sprintf("%-50s %-16s %-16s %-16s %-8s %-16s %-16s %s", "design", "split tests", "clusGap", "clusGap kmeans", "target", "uniform", "with reference", "dip alone"))
for (name in names(one_cluster)) {
  r <- run_design(one_cluster[[name]], with_reference = name %in% with_reference)
  ok <- !is.na(r[, "k"])
  p <- if (any(ok)) mean(r[ok, "k"] > 1) else NA
  if (!any(ok)) { lines <- c(lines, sprintf("%-50s all data sets failed", name)); next }
  se <- sqrt(0.05 * 0.95 / sum(ok))
  lines <- c(lines, sprintf("%-50s %-16s %-16s %-16s %-8s %-16s %-16s %s%s", name, share(r[, "k"] > 1), share(r[, "gap"] > 1),
                            share(r[, "kmeans"] > 1),
                            if (p <= 0.05 + 2 * se) "met" else "NOT met", share(r[, "k_uniform"] > 1),
                            if (name %in% with_reference) share(r[, "k_ref"] > 1) else "",
                            if (one_cluster[[name]][[2]] %in% recorded) share(r[, "k_alone"] > 1) else "",
                            if (any(!ok)) sprintf(" (%d failed)", sum(!ok)) else ""))
  cat(tail(lines, 1), "\n")
}
lines <- c(lines, "", "Planted groups: P(suggested = k). Target: >= clusGap's - 0.05 where the tree's cut at k has ARI >= 0.8.",
           sprintf("%-50s %-16s %-16s %-16s %-8s %-16s %-16s %-16s %s", "design", "split tests", "clusGap", "clusGap kmeans", "ARI", "target", "uniform", "with reference", "dip alone"))
for (name in names(planted)) {
  k <- planted[[name]][[3]]
  r <- run_design(planted[[name]], k, with_reference = name %in% with_reference)
  ok <- !is.na(r[, "k"])
  ours <- mean(r[ok, "k"] == k); theirs <- mean(r[ok, "gap"] == k, na.rm = TRUE)
  se <- sqrt((ours * (1 - ours) + theirs * (1 - theirs)) / sum(ok))
  a <- stats::median(r[ok, "ari"], na.rm = TRUE)
  verdict <- if (a < 0.8) "n/a (ARI < 0.8)" else if (ours >= theirs - 0.05 - 2 * se) "met" else "NOT met"
  lines <- c(lines, sprintf("%-50s %-16s %-16s %-16s %-8.2f %-16s %-16s %-16s %s", name, share(r[, "k"] == k), share(r[, "gap"] == k),
                            share(r[, "kmeans"] == k), a, verdict,
                            share(r[, "k_uniform"] == k),
                            if (name %in% with_reference) share(r[, "k_ref"] == k) else "",
                            if (planted[[name]][[2]] %in% recorded) share(r[, "k_alone"] == k) else ""))
  cat(tail(lines, 1), "\n")
}

# Real data: the split tests' number and clusGap's (B = 100) on the same tree.
if (nzchar(Sys.getenv("SPLIT_DESIGNS")) && Sys.getenv("SPLIT_DESIGNS") != "real") real <- list() else real <- list(ruspini = list(cluster::ruspini, "numerical"), xclara = list(cluster::xclara, "numerical"),
             iris = list(iris[, 1:4], "numerical"), faithful = list(faithful, "numerical"),
             USArrests = list(USArrests, "numerical"))
lines <- c(lines, "", "Real data (numerical similarities, average linkage): suggested number of clusters.",
           sprintf("%-12s %6s %14s %8s %15s", "data", "n", "split tests", "clusGap", "clusGap kmeans"))
for (name in names(real)) {
  x <- real[[name]][[1]]
  s <- similarity_of(x, "numerical")
  tree <- tarvok_hclust(s, "average")
  k <- attr(tarvok_levels(tree, s), "suggested")
  set.seed(1)
  g <- gap_clusters(x, "numerical")
  km <- kmeans_gap(x)
  lines <- c(lines, sprintf("%-12s %6d %14d %8d %15d", name, nrow(x), k, g, km))
  cat(tail(lines, 1), "\n")
}
writeLines(lines, Sys.getenv("SPLIT_RESULTS", file.path("bench", "split-tests-results.txt")))
