# The number of clusters from the split tests of tarvok_levels: the dip of
# each split's axis, judged from the root down.

split_fixture <- function(size = 25, p = 6, seed = 1) {
  x <- planted_groups(size = size, p = p, seed = seed)
  s <- quiet_similarity(x)
  list(x = x, s = s, tree = tarvok_hclust(s))
}

test_that("planted groups are found, noise is one cluster, and the table says why", {
  f <- split_fixture()
  levels <- tarvok_levels(f$tree, f$s)
  expect_identical(attr(levels, "suggested"), 3L)
  tab <- attr(levels, "splits")
  expect_identical(nrow(tab), nrow(f$x) - 1L)
  expect_true(all(tab$status %in% Tarvok:::split_statuses))
  # Reached nodes have an adjusted p, never below their parent's; the rest NA.
  reached <- tab$status %in% c("split", "not split")
  expect_false(anyNA(tab$p_adjusted[reached]))
  expect_true(all(is.na(tab$p_adjusted[!reached])))
  expect_identical(sum(tab$status == "split"), 2L)
  split <- tab[tab$status == "split", ]
  expect_true(all(split$p_adjusted <= 0.05))
  expect_equal(tab$threshold[reached], 0.05 * (tab$size[reached] - 1) / (nrow(f$x) - 1))
  # The clusters kept are the three groups, read as a bootstrap's are.
  found <- significant_clusters(levels)
  expect_length(found, 3)
  expect_setequal(vapply(found, function(m) paste(unique(substr(m, 1, 1)), collapse = ""), ""),
                  c("a", "b", "c"))
  expect_identical(sort(unlist(found, use.names = FALSE)), sort(rownames(f$x)))
  expect_output(print(levels), "suggested: 3 clusters (merges split: ", fixed = TRUE)

  set.seed(4)
  x <- matrix(rnorm(80 * 3), 80)
  s <- quiet_similarity(x)
  noise <- tarvok_levels(tarvok_hclust(s), s)
  expect_identical(attr(noise, "suggested"), 1L)
  expect_length(significant_clusters(noise), 1)
  expect_output(print(noise), "suggested: 1 cluster (no split passes", fixed = TRUE)
})

test_that("a split that peels off outliers spends no error and its objects join a cluster", {
  set.seed(2)
  x <- rbind(matrix(rnorm(40 * 2), 40), matrix(rnorm(40 * 2, 6), 40), c(40, -40))
  s <- quiet_similarity(x)
  tree <- tarvok_hclust(s)
  levels <- tarvok_levels(tree, s)
  tab <- attr(levels, "splits")
  expect_identical(tab$status[nrow(tab)], "outliers peeled")
  expect_true(is.na(tab$p_adjusted[nrow(tab)]))
  expect_identical(attr(levels, "suggested"), 2L)
  # The larger child is judged at its own size.
  child <- which(tab$size == 80)
  expect_equal(tab$threshold[child], 0.05 * 79 / 80)
  found <- significant_clusters(levels)
  expect_identical(unname(sort(lengths(found))), c(40L, 41L))
  expect_output(print(levels), "only peeled off")
})

test_that("a tree with no tested node says why the root stands, with no empty table", {
  s <- quiet_similarity(as.matrix(iris[1:8, 1:4]))
  out <- utils::capture.output(print(tarvok_levels(tarvok_hclust(s), s)))
  expect_true(any(grepl("the root has fewer objects than min_size", out, fixed = TRUE)))
  expect_false(any(grepl("<0 rows>", out, fixed = TRUE)))
})

test_that("the split axis is the difference of mean similarities, missing pairs left out", {
  set.seed(3)
  x <- matrix(rnorm(14 * 2), 14)
  s <- quiet_similarity(x)
  tree <- tarvok_hclust(s)
  shape <- Tarvok:::tree_shape(tree)
  values <- as.double(unclass(s))
  values[c(3, 17, 40)] <- NA
  full <- matrix(0, 14, 14)
  full[lower.tri(full)] <- values
  full <- full + t(full)
  diag(full) <- NA
  full[full == 0] <- NA
  axis <- Tarvok:::split_axes(shape, values)
  for (m in c(5L, 9L, 13L)) {
    objects <- shape$order[shape$start[m] + seq_len(shape$first[m] + shape$second[m]) - 1L]
    a <- objects[seq_len(shape$first[m])]
    b <- setdiff(objects, a)
    plain <- vapply(objects, function(i) mean(full[i, a], na.rm = TRUE) - mean(full[i, b], na.rm = TRUE), 0)
    expect_equal(axis(m), plain, info = sprintf("merge %d", m))
  }
})

test_that("the dip's p-values follow the uniform's table and fall smoothly beyond it", {
  p <- Tarvok:::dip_p_value
  table <- Tarvok:::dip_table()
  # At the table's own sizes and quantiles the p-value is the tabulated one.
  for (n in c(15L, 50L, 200L)) {
    row <- match(n, table$n)
    for (prob in c(0.5, 0.95, 0.999))
      expect_equal(p(table$q[row, match(prob, table$probs)], n), 1 - prob,
                   info = sprintf("n = %d, probability %g", n, prob))
  }
  # Between sizes it is close to diptest's own reading of the table.
  set.seed(5)
  sample <- c(stats::rnorm(60), stats::rnorm(60, 3))
  expect_equal(p(diptest::dip(sample), 120), diptest::dip.test(sample)$p.value, tolerance = 0.1)
  far <- vapply(c(0.1, 0.15, 0.2, 0.3), p, 0, n = 200)
  expect_true(all(far > 0) && all(diff(far) < 0) && far[1] < 1e-5)
  expect_identical(p(0, 100), 1)
  # A curved mode carries the dip to a smaller p; a = 1 is the uniform.
  expect_identical(Tarvok:::dip_shape_p_value(0.04, 200, 1), p(0.04, 200))
  shaped <- vapply(c(1.5, 3, Inf), function(a) Tarvok:::dip_shape_p_value(0.04, 200, a), 0)
  expect_true(all(diff(c(p(0.04, 200), shaped)) < 0))
  for (a in c(1.3, 4, 50)) expect_equal(Tarvok:::beta_shape(Tarvok:::beta_kappa(a)), a, tolerance = 1e-6)
  # A kappa just above 0 (a curvature bound barely off zero) is the uniform's,
  # not a failed search.
  for (kappa in c(0, 1e-300, 1e-12)) expect_identical(Tarvok:::beta_shape(kappa), 1)
  expect_identical(Tarvok:::beta_shape(10), Inf)
})

test_that("the former cut rules, the uniform calibration and the reference stay one argument away", {
  f <- split_fixture(size = 15)
  z <- tarvok_levels(f$tree, f$s, suggest = "z")
  expect_null(attr(z, "splits"))
  expect_equal(z$z[z$clusters == attr(z, "suggested")], max(z$z[z$clusters <= 20], na.rm = TRUE))
  bound <- tarvok_levels(f$tree, f$s, suggest = "z", max_clusters = 2)
  expect_output(print(bound), "sits at max_clusters = 2")
  uniform <- tarvok_levels(f$tree, f$s, calibration = "uniform")
  expect_true(all(attr(uniform, "splits")$shape == 1, na.rm = TRUE))
  tested <- !is.na(attr(uniform, "splits")$p_value)
  expect_true(all(attr(uniform, "splits")$p_value[tested] >=
                    attr(tarvok_levels(f$tree, f$s), "splits")$p_value[tested] - 1e-12))
  # With a reference, the dips are read against the null data sets' trees.
  ref <- tarvok_levels(f$tree, f$s, reference = list(data = f$x, nnull = 19, seed = 1))
  expect_identical(attr(ref, "nnull"), 19L)
  expect_match(attr(ref, "calibration"), "19 null data sets")
  tab <- attr(ref, "splits")
  tested <- !is.na(tab$p_value)
  # A read p-value is a share of null nodes, the node itself counted: never
  # below the raw dip p-value's rank could give, and at least 1 / (1 + pool).
  expect_true(all(tab$p_value[tested] > 0 & tab$p_value[tested] <= 1))
  root <- nrow(tab)
  expect_gte(tab$p_value[root], 1 / 20 / (nrow(f$x) - 1))
  expect_false(identical(tab$p_value[tested], tab$p_dip[tested]))
  expect_identical(attr(tarvok_levels(f$tree, f$s, suggest = "reference",
                                      reference = list(data = f$x, nnull = 19, seed = 1)), "suggest"),
                   "reference")
})

test_that("bad split-test arguments are named", {
  f <- split_fixture(size = 10)
  cases <- list(list(args = list(min_size = 2), error = "'min_size'"),
                list(args = list(min_size = "10"), error = "'min_size'"),
                list(args = list(suggest = "reference"), error = "reference = list(data = x)"),
                list(args = list(suggest = "gap"), error = "'arg' should be one of"),
                list(args = list(calibration = "normal"), error = "'arg' should be one of"))
  for (case in cases)
    expect_error(do.call(tarvok_levels, c(list(f$tree, f$s), case$args)), case$error, fixed = TRUE)
  expect_error(significant_clusters(tarvok_levels(f$tree, f$s, suggest = "z")), "holds no split tests")
  # Other similarity inputs: a dist of dissimilarities, and variables.
  d <- stats::dist(f$x)
  tree <- stats::hclust(d, "average")
  expect_identical(attr(tarvok_levels(tree, d), "suggested"), 3L)
  v <- variable_similarity(mtcars, replicates = 50, progress = FALSE)
  small <- tarvok_levels(tarvok_hclust(v, "tippett"), v)
  expect_identical(nrow(attr(small, "splits")), 10L)
  # Categories make blocks the dip reads as modes: the print says what to do.
  s <- quiet_similarity(mtcars[, c("cyl", "gear", "carb")], "ordinal")
  expect_output(print(tarvok_levels(tarvok_hclust(s), s)), "reference = list(data = x, type = ...)",
                fixed = TRUE)
  expect_false(any(grepl("categories or ranks", utils::capture.output(print(tarvok_levels(f$tree, f$s))))))
  expect_length(unlist(significant_clusters(small)), 11L)
})

# ---- the compiled pass against the plain steps -------------------------------

# The split axes as plain R: the similarity matrix laid out in the tree's
# order, missing pairs and the diagonal set to 0, and column running sums,
# so that a node's two block sums are differences of them.
plain_split_axes <- function(shape, values) {
  n <- shape$n
  full <- matrix(0, n, n)
  full[lower.tri(full)] <- values
  full <- full + t(full)
  full <- full[shape$order, shape$order]
  missing <- is.na(full)
  diag(missing) <- TRUE
  full[missing] <- 0
  sums <- rbind(0, apply(full, 2, cumsum))
  counts <- rbind(0, apply(!missing, 2, cumsum))
  block <- function(table, from, to, at) table[cbind(to + 1L, at)] - table[cbind(from, at)]
  axis <- function(m) {
    u <- shape$start[m]
    a <- shape$first[m]
    w <- u + a + shape$second[m] - 1L
    at <- u:w
    block(sums, u, u + a - 1L, at) / block(counts, u, u + a - 1L, at) -
      block(sums, u + a, w, at) / block(counts, u + a, w, at)
  }
  attr(axis, "mean_to") <- function(objects, set) {
    at <- shape$leaf
    rowSums(full[at[objects], at[set], drop = FALSE]) /
      rowSums(!missing[at[objects], at[set], drop = FALSE])
  }
  axis
}

test_that("the compiled split axes, dips and curvatures are the plain steps', on any thread count", {
  # Numerical data, ties (few distinct values), missing pairs and an
  # infinite one, small and just past the size where the pass goes to threads.
  cases <- list(list(n = 30, kind = "normal", seed = 1),
                list(n = 57, kind = "ties", seed = 2),
                list(n = 41, kind = "missing", seed = 3),
                list(n = 23, kind = "infinite", seed = 4),
                list(n = 120, kind = "groups", seed = 5),
                # Two tight groups far apart: the root's axis lies far from 0
                # for its kernel's width (every grid point evaluated).
                list(n = 40, kind = "far", seed = 6))
  old <- options(tarvok.threads.from = 2, tarvok.threads = getOption("tarvok.threads"))
  on.exit(options(old))
  for (case in cases) {
    set.seed(case$seed)
    x <- if (case$kind == "ties") matrix(sample(1:3, case$n * 3, TRUE), case$n) + 0 else
      if (case$kind == "groups") planted_groups(size = case$n / 3, p = 3, seed = case$seed) else
      if (case$kind == "far") rbind(matrix(rnorm(60, sd = 1e-6), 20), matrix(rnorm(60, 10, 1e-6), 20)) else
      matrix(rnorm(case$n * 3), case$n)
    s <- suppressWarnings(quiet_similarity(x))
    shape <- Tarvok:::tree_shape(tarvok_hclust(s))
    values <- as.double(unclass(s))
    if (case$kind == "missing") values[sample(length(values), 12)] <- NA
    if (case$kind == "infinite") values[7] <- Inf
    plain <- plain_split_axes(shape, values)
    merges <- which(shape$first + shape$second >= 4)
    info <- sprintf("%s, n = %d", case$kind, case$n)
    runs <- lapply(c(1, 2, 4), function(t) {
      tarvok_threads(t)
      attr(Tarvok:::split_axes(shape, values), "nodes")(merges)
    })
    expect_identical(runs[[2]], runs[[1]], info = info)
    expect_identical(runs[[3]], runs[[1]], info = info)
    nodes <- runs[[1]]
    tested <- 0
    for (m in merges) {
      d <- plain(m)
      expect_identical(nodes$axis(m), d, info = sprintf("%s, merge %d", info, m))
      side <- (seq_along(d) <= shape$first[m])[is.finite(d)]
      d <- d[is.finite(d)]
      if (length(d) < 4L || diff(range(d)) == 0) {
        expect_true(is.na(nodes$dip[m]), info = info)
        next
      }
      tested <- tested + 1
      expect_identical(nodes$dip[m], diptest::dip(d), info = sprintf("%s, merge %d", info, m))
      bend <- Tarvok:::mode_curvature(d, Tarvok:::kernel_widening * Tarvok:::child_spread(d, side))
      expect_identical(c(nodes$kappa[m], nodes$lower[m]), c(bend$kappa, bend$lower),
                       info = sprintf("%s, merge %d", info, m))
    }
    expect_gt(tested, 2)
    # The mean similarity of peeled objects to a kept cluster.
    axis <- Tarvok:::split_axes(shape, values)
    expect_identical(attr(axis, "mean_to")(c(2L, 5L), c(1L, 3L, 4L, 9L)),
                     attr(plain, "mean_to")(c(2L, 5L), c(1L, 3L, 4L, 9L)), info = info)
    expect_identical(axis(merges[1]), plain(merges[1]), info = info)
  }
})

test_that("Hartigan's dip is diptest's on samples with and without ties", {
  dip <- function(x) .Call(Tarvok:::C_ext_dip, x)
  set.seed(11)
  for (kind in c("normal", "two modes", "uniform", "rounded", "four values")) {
    for (r in 1:60) {
      n <- sample(c(4:30, 100, 400), 1)
      x <- switch(kind, normal = rnorm(n), "two modes" = c(rnorm(n %/% 2), rnorm(n - n %/% 2, 3)),
                  uniform = runif(n), rounded = round(rnorm(n), 1), "four values" = sample(1:4, n, TRUE) + 0)
      if (length(unique(x)) < 2) next
      info <- sprintf("%s, n = %d, sample %d", kind, n, r)
      # With tied values the last bit or two can differ (the same hull
      # distance reached through another sum).
      if (kind %in% c("rounded", "four values")) expect_equal(dip(x), diptest::dip(x), tolerance = 1e-14, info = info)
      else expect_identical(dip(x), diptest::dip(x), info = info)
    }
  }
  expect_identical(dip(c(1, 2, 3, 4)), 1 / 8)
  expect_identical(dip(c(0, 0, 0, 1, 1, 1)), diptest::dip(c(0, 0, 0, 1, 1, 1)))
})
