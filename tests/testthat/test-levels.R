# The level statistics of a tree: counts of (within, between) pair
# comparisons at every level, against plain counts.

# A symmetric similarity matrix from pair values in dist order; each object
# is as like itself as the most alike pair.
pair_matrix <- function(values, n) {
  m <- matrix(0, n, n)
  m[lower.tri(m)] <- values
  m <- m + t(m)
  diag(m) <- max(c(values, 1))
  m
}

# The plain count for every level: the partition from cutree, then every
# (within, between) combination compared; U and |z| from wilcox.test's
# normal approximation (tie-corrected, no continuity correction).
plain_levels <- function(tree, x) {
  n <- length(tree$order)
  rows <- lapply(seq_len(n - 1L), function(k) {
    cl <- cutree(tree, k = n - k)
    w <- outer(cl, cl, "==")[lower.tri(diag(n))]
    xw <- x[w]
    xb <- x[!w]
    plus <- sum(outer(xw, xb, ">"))
    minus <- sum(outer(xw, xb, "<"))
    abs_z <- NA_real_
    if (length(xb) > 0 && length(unique(x)) > 1) {
      # Ranks keep the ties and make infinite values finite for wilcox.test.
      r <- rank(x)
      test <- suppressWarnings(stats::wilcox.test(r[w], r[!w], exact = FALSE, correct = FALSE))
      stopifnot(test$statistic == plus + (length(xw) * length(xb) - plus - minus) / 2)
      abs_z <- -stats::qnorm(test$p.value / 2)
    }
    c(W = length(xw), plus = plus, minus = minus, abs_z = abs_z)
  })
  do.call(rbind, rows)
}

expect_levels_match <- function(levels, oracle, label) {
  expect_equal(levels$W, unname(oracle[, "W"]), label = paste(label, "W"))
  expect_identical(levels$`S+`, unname(oracle[, "plus"]), label = paste(label, "S+"))
  expect_identical(levels$`S-`, unname(oracle[, "minus"]), label = paste(label, "S-"))
  q <- oracle[, "plus"] + oracle[, "minus"]
  expect_equal(levels$gamma, unname(ifelse(q > 0, (oracle[, "plus"] - oracle[, "minus"]) / q, NA_real_)),
               label = paste(label, "gamma"))
  expect_equal(abs(levels$z), unname(oracle[, "abs_z"]), tolerance = 1e-7,
               label = paste(label, "|z|"))
  expect_equal(sign(levels$z),
               unname(ifelse(is.na(oracle[, "abs_z"]), NA_real_, sign(oracle[, "plus"] - oracle[, "minus"]))),
               label = paste(label, "sign of z"))
}

test_that("every level's counts match a plain count, ties included", {
  set.seed(20261222)
  cases <- list(
    list(n = 2, values = function(M) 0.5, tree = "average"),
    list(n = 3, values = function(M) c(1, 1, 0), tree = "single"),
    # Few distinct values: most comparisons are ties.
    list(n = 9, values = function(M) sample(0:2, M, TRUE) / 4, tree = "average"),
    list(n = 12, values = function(M) sample(0:3, M, TRUE) / 8, tree = "complete"),
    list(n = 13, values = function(M) sample(0:1, M, TRUE), tree = "random"),
    list(n = 16, values = function(M) round(runif(M), 1), tree = "tarvok"),
    # A few ties among many distinct values.
    list(n = 24, values = function(M) round(runif(M), 4), tree = "average"),
    # Every value equal: all comparisons are ties.
    list(n = 7, values = function(M) rep(0.25, M), tree = "random"),
    # Infinite similarities rank like any other value.
    list(n = 10, values = function(M) sample(c(-Inf, -1, 0, 1, Inf), M, TRUE), tree = "random"),
    list(n = 20, values = function(M) runif(M), tree = "random"))
  for (case in cases) {
    n <- case$n
    M <- n * (n - 1) / 2
    x <- case$values(M)
    m <- pair_matrix(x, n)
    tree <- switch(case$tree,
                   random = random_tree(n),
                   tarvok = tarvok_hclust(m, "average"),
                   stats::hclust(stats::as.dist(1 - m), case$tree))
    label <- sprintf("n = %d, %s tree", n, case$tree)
    expect_levels_match(tarvok_levels(tree, m), plain_levels(tree, x), label)
  }
})

test_that("similarity objects, matrices, dist objects and proxy objects agree", {
  set.seed(7)
  data <- data.frame(a = sample(1:3, 25, TRUE), b = sample(1:4, 25, TRUE))
  rownames(data) <- paste0("o", 1:25)
  s <- object_similarity(data, "categorical")
  tree <- tarvok_hclust(s, "average")
  # The levels record which similarity method 's' names (the print reads
  # it); a matrix or dist names none. Everything else is the same.
  unnamed <- function(levels) structure(levels, similarity = NULL)
  # Categorical similarities record their data and read their split tests
  # against null data sets of it; a matrix or dist carries no data, so the
  # comparison is of the dip alone.
  expect_false(is.null(attr(s, "source")))
  from_object <- suppressWarnings(tarvok_levels(tree, s, reference = FALSE))
  expect_identical(attr(from_object, "similarity"), "categorical")
  from_object <- unnamed(from_object)
  expect_identical(tarvok_levels(tree, as.matrix(s)), from_object)
  # as.dist(s) gives the dissimilarities 1 - s; these few distinct values
  # keep their order exactly under 1 - s, so the level table is the same
  # to the bit. The split tests read the values, which 1 - (1 - s) rounds.
  from_dist <- suppressWarnings(tarvok_levels(tree, stats::as.dist(s)))
  expect_identical(tarvok_levels(tree, stats::as.dist(s), suggest = "z"),
                   tarvok_levels(tree, s, suggest = "z"))
  expect_equal(attr(from_dist, "splits"), attr(from_object, "splits"), tolerance = 1e-10)
  expect_identical(attr(from_dist, "split_clusters"), attr(from_object, "split_clusters"))
  # Values on a grid of eighths make 1 - s exact, so the order of the pairs
  # is exactly reversed.
  n <- 15
  x <- sample(0:8, n * (n - 1) / 2, TRUE) / 8
  m <- pair_matrix(x, n)
  tree <- stats::hclust(stats::as.dist(1 - m), "average")
  from_matrix <- tarvok_levels(tree, m)
  expect_identical(tarvok_levels(tree, stats::as.dist(1 - m)), from_matrix)
  # proxy's similarity objects: similarities in dist order.
  simil <- structure(x, Size = n, Diag = FALSE, Upper = FALSE, method = "given",
                     class = c("simil", "dist"))
  expect_identical(unnamed(tarvok_levels(tree, simil)), from_matrix)
})

test_that("gamma is the Goodman-Kruskal gamma of fpc's cluster statistics", {
  skip_if_not_installed("fpc")
  set.seed(11)
  points <- matrix(round(rnorm(60 * 2), 1), 60)
  d <- stats::dist(points, "manhattan")
  tree <- stats::hclust(d, "average")
  levels <- tarvok_levels(tree, d)
  for (k in c(2, 3, 5, 9)) {
    g2 <- fpc::cluster.stats(d, cutree(tree, k = k), G2 = TRUE)$g2
    expect_equal(levels$gamma[levels$clusters == k], g2, label = sprintf("gamma, k = %d", k))
  }
})

test_that("a tree that does not fit the similarities is refused clearly", {
  s <- object_similarity(USArrests, "numerical")
  states <- tarvok_hclust(s, "average")
  other <- object_similarity(USArrests[1:20, ], "numerical")
  renamed <- as.matrix(s)
  rownames(renamed)[3] <- colnames(renamed)[3] <- "Atlantis"
  damaged <- states
  damaged$merge[5, 1] <- damaged$merge[4, 1]
  asymmetric <- as.matrix(s)
  asymmetric[1, 2] <- 5
  missing <- as.matrix(s)
  missing[1, 2] <- missing[2, 1] <- NA
  cases <- list(
    list(tree = states, s = other, error = "50 objects but 's' has 20"),
    list(tree = states, s = renamed, error = "object 3 is 'Arizona' in the tree, 'Atlantis' in 's'"),
    list(tree = unclass(states), s = s, error = "must be an hclust tree"),
    list(tree = damaged, s = s, error = "invalid merge table"),
    list(tree = states, s = asymmetric, error = "must be symmetric"),
    list(tree = states, s = missing, error = "missing values"),
    list(tree = states, s = "s", error = "must be a similarity object"))
  for (case in cases) expect_error(tarvok_levels(case$tree, case$s), case$error, fixed = TRUE)
  expect_error(tarvok_levels(states), "tarvok_levels(tree, s)", fixed = TRUE)
})

test_that("the suggested cut, print and plot work on a real tree", {
  s <- object_similarity(USArrests, "numerical")
  states <- tarvok_hclust(s, "average")
  levels <- tarvok_levels(states, s, suggest = "z")
  k <- attr(levels, "suggested")
  expect_equal(levels$z[levels$clusters == k], max(levels$z, na.rm = TRUE))
  expect_length(cutree(states, k = k), 50)
  expect_output(print(levels), sprintf("uncalibrated (largest z; no test): %d clusters", k),
                fixed = TRUE)
  expect_output(print(levels), "a tree of 50 objects", fixed = TRUE)
  v <- variable_similarity(mtcars, replicates = 50, progress = FALSE)
  expect_output(print(tarvok_levels(tarvok_hclust(v, "tippett"), v)), "a tree of 11 variables",
                fixed = TRUE)
  # A few rows are a table, not a curve with a cut of its own.
  first <- utils::capture.output(print(head(levels, 3)))
  expect_false(any(grepl("suggested cut", first)))
  expect_length(first, 4)
  file <- tempfile(fileext = ".png")
  grDevices::png(file)
  plot(levels)
  grDevices::dev.off()
  expect_true(file.exists(file))
})

test_that("the compiled ranking gives R's order, doubled midranks and tie groups", {
  set.seed(31)
  cases <- list(
    distinct = rnorm(500),
    ties = sample(c(-2, -0.5, 0, 1, 3), 400, TRUE),
    zeros_and_infinities = sample(c(-Inf, -0, 0, 1e-300, -1e-300, Inf), 300, TRUE),
    # Values that differ in the low bits only, and a few large ties.
    close = 1 + sample(0:5, 1000, TRUE) * .Machine$double.eps,
    # A short range takes a narrow digit, and its last digit is narrower
    # still: values 1 + k eps, k < 8, differ in the 3 lowest bits alone.
    lowest_bits = 1 + sample(0:7, 100, TRUE) * .Machine$double.eps,
    spread_short = rnorm(3000) * 10^sample(-3:3, 3000, TRUE),
    one = 0.5,
    equal = rep(2, 50))
  for (name in names(cases)) {
    x <- cases[[name]]
    ranked <- .Call(Tarvok:::C_ext_pair_ranks, x)
    expect_identical(ranked$order, order(x, method = "radix"), label = name)
    expect_identical(ranked$r2, 2 * rank(x), label = name)
    runs <- rle(sort(x))
    at <- cumsum(c(1L, runs$lengths))[seq_along(runs$lengths)]
    tied <- runs$lengths > 1
    expect_identical(ranked$starts, as.integer(at[tied]), label = name)
    expect_identical(ranked$sizes, runs$lengths[tied], label = name)
    expect_identical(ranked$tie_cubes, sum(as.double(runs$lengths[tied])^3 - runs$lengths[tied]),
                     label = name)
  }
  expect_identical(x, rep(2, 50))
  # NA and NaN (either sign) are left out of the ranks, and counted.
  ranked <- .Call(Tarvok:::C_ext_pair_ranks, c(3, NaN, 1, NA, -NaN, 3, 2))
  expect_identical(ranked$missing, 3)
  expect_identical(ranked$r2, c(7, 0, 2, 0, 0, 7, 4))
  expect_identical(ranked$order[1:4], c(3L, 7L, 1L, 6L))
  expect_identical(ranked$sizes, 2L)
  expect_identical(ranked$tie_cubes, 6)
  expect_error(.Call(Tarvok:::C_ext_pair_ranks, 1:3), "doubles")
})

test_that("the two-part exact counts carry correctly, shown with a small base", {
  # The counts are carried as high * base + low. With base 2^16 a carry
  # from the low part needs sums past 2^16 per level and the past-2^53 case
  # below; with base 2 or 8 every sum, product, borrow and halving of a
  # small tree carries, against the same plain count.
  set.seed(9)
  cases <- list(
    list(n = 14, values = function(M) runif(M)),                      # no ties
    list(n = 15, values = function(M) sample(0:2, M, TRUE)),          # mostly ties
    list(n = 17, values = function(M) round(runif(M), 2)))            # some ties
  for (case in cases) {
    n <- case$n
    x <- case$values(n * (n - 1) / 2)
    m <- pair_matrix(x, n)
    tree <- random_tree(n)
    oracle <- plain_levels(tree, x)
    for (base in c(2, 8)) {
      label <- sprintf("n = %d, base %g", n, base)
      levels <- Tarvok:::level_statistics(tree, m, base = base)
      expect_levels_match(levels, oracle, label)
      exact <- attr(levels, "exact")
      expect_identical(exact$base, base)
      for (side in c("plus", "minus")) {
        parts <- exact[[side]]
        expect_true(all(parts[, "low"] >= 0 & parts[, "low"] < base), label = label)
        expect_true(max(parts[, "high"]) > 0, label = label)
        expect_identical(parts[, "high"] * base + parts[, "low"],
                         unname(oracle[, if (side == "plus") "plus" else "minus"]), label = label)
      }
    }
  }
})

test_that("counts stay exact where the rank sums pass 2^53", {
  # About 50 s and 7 GB: run with TARVOK_TEST_LARGE=true (make test-large).
  skip_if_not(identical(Sys.getenv("TARVOK_TEST_LARGE"), "true"),
              "large case: set TARVOK_TEST_LARGE=true")
  # With n = 15000 the M = 112492500 pairs have doubled midranks up to 2M,
  # and at the level of two clusters (14000 and 1000 objects) the rank sum
  # of the within pairs is above 2^53.
  set.seed(53)
  n <- 15000L
  M <- n * (n - 1) / 2
  left <- random_tree(14000L)
  right <- random_tree(1000L)
  shift <- function(merge, objects, steps)
    ifelse(merge < 0, merge - objects, merge + steps)
  merge <- rbind(left$merge, shift(right$merge, 14000L, 13999L), c(13999L, 14998L))
  tree <- structure(list(merge = merge, height = seq_len(n - 1L), order = seq_len(n)),
                    class = "hclust")
  # Values on a grid of 2^30 points: a few percent of them are tied.
  # The one vector of values serves as the similarity object and then as
  # plain values, so that no second copy is made.
  values <- as.double(sample.int(2^30, M, replace = TRUE))
  attributes(values) <- list(n = n, class = "tarvok_simil")
  levels <- tarvok_levels(tree, values)
  two <- levels[levels$clusters == 2, ]
  attributes(values) <- NULL
  # The independent count for that level: the within values are those of
  # pairs inside 1..14000 or inside 14001..15000; both sides sorted, each
  # within value counts the between values below and above it.
  i <- seq_len(n - 1L)
  row_start <- (i - 1) * (2 * n - i) / 2
  inside_left <- sequence(14000L - i[i < 14000L], from = row_start[i < 14000L] + 1)
  inside_right <- (row_start[14001L] + 1):M
  within <- logical(M)
  within[inside_left] <- TRUE
  within[inside_right] <- TRUE
  rm(inside_left, inside_right)
  between_sorted <- sort(values[!within], method = "radix")
  within_sorted <- values[within]
  rm(values, within)
  within_sorted <- sort(within_sorted, method = "radix")
  below <- findInterval(within_sorted, between_sorted, left.open = TRUE)
  plus <- sum(as.double(below))
  minus <- sum(length(between_sorted) - as.double(findInterval(within_sorted, between_sorted)))
  W <- length(within_sorted)
  expect_equal(two$W, W)
  expect_gt(W * (M + 1), 2^53)
  expect_identical(two$`S+`, plus)
  expect_identical(two$`S-`, minus)
})

test_that("pairs without a similarity are left out of the counts, with one warning", {
  set.seed(41)
  cases <- list(
    list(n = 12, values = function(M) round(runif(M), 1), nan = 5, tree = "random"),
    list(n = 15, values = function(M) sample(0:2, M, TRUE), nan = 20, tree = "random"),
    list(n = 10, values = function(M) runif(M), nan = 1, tree = "average"))
  for (case in cases) {
    n <- case$n
    M <- n * (n - 1) / 2
    x <- case$values(M)
    x[sample.int(M, case$nan)] <- NaN
    m <- pair_matrix(x, n)
    m[is.nan(m)] <- NaN
    s <- structure(x, n = n, class = "tarvok_simil")
    tree <- if (case$tree == "random") random_tree(n) else
      stats::hclust(stats::as.dist(1 - pair_matrix(ifelse(is.nan(x), 0, x), n)), case$tree)
    expect_warning(levels <- tarvok_levels(tree, s),
                   sprintf("%d of %d pairs have no similarity", case$nan, M), fixed = TRUE)
    # The plain count over the observed pairs alone.
    observed <- !is.nan(x)
    oracle <- t(vapply(seq_len(n - 1L), function(k) {
      cl <- cutree(tree, k = n - k)
      w <- outer(cl, cl, "==")[lower.tri(diag(n))][observed]
      xo <- x[observed]
      c(W = sum(w), plus = sum(outer(xo[w], xo[!w], ">")), minus = sum(outer(xo[w], xo[!w], "<")))
    }, c(W = 0, plus = 0, minus = 0)))
    label <- sprintf("n = %d, %d NaN", n, case$nan)
    expect_equal(levels$W, unname(oracle[, "W"]), label = label)
    expect_identical(levels$`S+`, unname(oracle[, "plus"]), label = label)
    expect_identical(levels$`S-`, unname(oracle[, "minus"]), label = label)
  }
})

test_that("mixed data with missing values get levels and a reference, warned once", {
  set.seed(5)
  d <- data.frame(a = rnorm(30), b = factor(sample(letters[1:3], 30, TRUE)),
                  c = ordered(sample(1:4, 30, TRUE)), e = rnorm(30))
  # Objects 1 and 2 share no observed variable.
  d[1, c("a", "b")] <- NA
  d[2, c("c", "e")] <- NA
  for (v in names(d)) d[[v]][sample(3:30, 3)] <- NA
  s <- suppressWarnings(quiet_similarity(d, "mixed"))
  empty <- sum(is.nan(s))
  expect_gt(empty, 0)
  tree <- suppressWarnings(tarvok_hclust(s))
  warnings <- character()
  levels <- withCallingHandlers(
    tarvok_levels(tree, s, reference = list(data = d, type = "mixed", nnull = 19,
                                            max_nnull = 19, seed = 1)),
    warning = function(w) {
      warnings <<- c(warnings, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
  expect_identical(warnings, sprintf("%d of %d pairs have no similarity (NA or NaN) and are left out of the level counts",
                                     empty, 30 * 29 / 2))
  expect_false(anyNA(levels$null_mean[levels$clusters %in% 2:10]))
})

test_that("the level walk gives the same counts on any number of threads", {
  # Distinct values, ties (every pair's merge noted) and missing pairs,
  # with every loop on threads.
  set.seed(34)
  n <- 60
  M <- n * (n - 1) / 2
  cases <- list(distinct = runif(M), ties = sample(0:3, M, TRUE) / 4,
                missing = replace(runif(M), sample(M, 40), NA))
  old <- options(tarvok.threads.from = 2, tarvok.threads = getOption("tarvok.threads"))
  on.exit(options(old))
  for (kind in names(cases)) {
    m <- structure(cases[[kind]], n = n, class = "tarvok_simil")
    tree <- random_tree(n)
    runs <- lapply(c(1, 2, 4), function(t) {
      tarvok_threads(t)
      suppressWarnings(Tarvok:::level_statistics(tree, m, base = 8))
    })
    expect_identical(runs[[2]], runs[[1]], info = kind)
    expect_identical(runs[[3]], runs[[1]], info = kind)
    if (kind != "missing") expect_levels_match(runs[[3]], plain_levels(tree, cases[[kind]]), kind)
  }
})

test_that("the ranking is R's on any number of threads, large ranges split on threads", {
  # Past 2^16 values a range is split by passes on threads before its
  # pieces are sorted one per thread: values spread wide, many ties (tie
  # groups across the threads' runs), a narrow bulk with far outliers (one
  # bucket holds nearly all), and missing values.
  set.seed(35)
  n <- 200000
  cases <- list(spread = rnorm(n), ties = round(rnorm(n), 2),
                narrow = c(0.5 + runif(n - 3) * 1e-9, 1e300, -1e300, 7),
                missing = replace(rnorm(n), sample(n, 5000), c(NA, NaN)))
  old <- options(tarvok.threads.from = 2, tarvok.threads = getOption("tarvok.threads"))
  on.exit(options(old))
  for (name in names(cases)) {
    x <- cases[[name]]
    runs <- lapply(c(1, 4), function(t) {
      tarvok_threads(t)
      .Call(Tarvok:::C_ext_pair_ranks, x)
    })
    expect_identical(runs[[2]], runs[[1]], label = name)
    expect_identical(runs[[2]]$order, order(x, method = "radix"), label = name)
    seen <- !is.na(x)
    expect_identical(runs[[2]]$r2[seen], 2 * rank(x[seen]), label = name)
    expect_true(all(runs[[2]]$r2[!seen] == 0), label = name)
  }
})

test_that("rankings into one kept workspace are fresh rankings, one after another", {
  set.seed(36)
  M <- 4950
  # One length after another (ties, missing values, all equal, distinct),
  # then a length the workspace does not fit, then the first length again.
  cases <- list(ties = round(rnorm(M), 1),
                missing = replace(rnorm(M), sample(M, 300), c(NA, NaN)),
                equal = rep(-1, M),
                distinct = rnorm(M),
                shorter = round(rnorm(1225), 2),
                again = sample(c(-Inf, 0, 2, Inf), M, TRUE))
  workspace <- Tarvok:::rank_workspace()
  for (name in names(cases)) {
    x <- cases[[name]]
    kept <- workspace$buffers(length(x))
    into <- .Call(Tarvok:::C_ext_pair_ranks_into, x, kept)
    # A fresh workspace is handed back for the next ranking, a kept one is
    # used as it is.
    expect_identical(is.null(into$workspace), length(kept) == 4L, label = name)
    if (!is.null(into$workspace)) workspace$keep(into$workspace)
    into$workspace <- NULL
    expect_identical(into, .Call(Tarvok:::C_ext_pair_ranks, x), label = name)
  }
  expect_length(workspace$buffers(M), 4L)
  expect_length(workspace$buffers(M + 1), 0L)
  expect_error(.Call(Tarvok:::C_ext_pair_ranks_into, rnorm(10), list(1, 2)), "four vectors")
  expect_error(.Call(Tarvok:::C_ext_pair_ranks_into, rnorm(10), workspace$buffers(M)), "does not fit")

  # The z of null data sets ranked into one workspace is the level table's
  # z, ties and missing pairs (which a dist may hold) included.
  workspace <- Tarvok:::rank_workspace()
  for (case in list(list(x = function(M) round(rnorm(M), 1)),
                    list(x = function(M) replace(rnorm(M), sample(M, 50), NA)),
                    list(x = function(M) runif(M)))) {
    values <- case$x(M)
    m <- structure(1 - values, Size = 100L, Diag = FALSE, Upper = FALSE, class = "dist")
    tree <- random_tree(100)
    z <- suppressWarnings(Tarvok:::level_statistics(tree, m, z_only = TRUE, workspace = workspace))
    expect_identical(z, suppressWarnings(Tarvok:::level_statistics(tree, m))$z)
  }
})
