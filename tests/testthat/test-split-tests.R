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
