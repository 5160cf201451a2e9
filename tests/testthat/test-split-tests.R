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
  # Categories beside numbers make blocks the dip reads as modes: without
  # the null data sets the print says what to do. Ranks alone are atoms of
  # the axis, spread over their cells, and need no such word.
  set.seed(6)
  mixed <- data.frame(a = rnorm(40), b = factor(sample(c("u", "v"), 40, TRUE)))
  s <- quiet_similarity(mixed, "mixed")
  alone <- suppressWarnings(tarvok_levels(tarvok_hclust(s), s, reference = FALSE))
  expect_output(print(alone), "reference = list(data = x, type = ...)", fixed = TRUE)
  s <- quiet_similarity(mtcars[, c("cyl", "gear", "carb")], "ordinal")
  expect_false(any(grepl("reference = list", utils::capture.output(print(tarvok_levels(tarvok_hclust(s), s))))))
  expect_error(tarvok_levels(f$tree, f$s, suggest = "reference", reference = FALSE),
               "reference = list(data = x)", fixed = TRUE)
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
      if (length(d) >= 4L) d <- Tarvok:::spread_ties(d)
      if (length(d) < 4L || diff(range(d)) == 0) {
        expect_true(is.na(nodes$dip[m]), info = info)
        next
      }
      tested <- tested + 1
      # Spread atoms can meet a lone value: the last bits of a tied dip may differ.
      expect_equal(nodes$dip[m], diptest::dip(d), tolerance = 1e-14,
                   info = sprintf("%s, merge %d", info, m))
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

test_that("tied values of a split axis are spread evenly over their atoms' cells", {
  spread <- Tarvok:::spread_ties
  cases <- list(
    list(d = c(0.3, -1.2, 2.5, 0.1), out = c(0.3, -1.2, 2.5, 0.1)),
    # Cells run from midpoint to midpoint; the outer ones mirror about their atom.
    list(d = c(3, 1, 1, 2, 2, 2, 5), out = c(3, 0.75, 1.25, 1.5 + 1 / 6, 2, 2.5 - 1 / 6, 5)),
    # Values within a rounding error of the range are one atom.
    list(d = c(0, 1e-12, 1, 1), out = c(-0.25, 0.25, 0.75, 1.25)),
    list(d = c(2, 2, 2), out = c(2, 2, 2)),
    list(d = c(-1, 4), out = c(-1, 4)))
  for (case in cases) expect_equal(spread(case$d), case$out, info = deparse(case$d))
  # The order of distinct values is kept, so the children's sides still hold.
  set.seed(8)
  d <- sample(0:6, 200, TRUE) / 7
  e <- spread(d)
  expect_true(all(diff(e[order(d)]) > 0))
  expect_true(all(abs(e - d) <= 1 / 14 + 1e-12))

  # One cluster of binary columns: its split axes are atoms, which the dip
  # of the raw values reads as modes (the root's raw p here is far below
  # alpha); spread, the root is one cluster even without the null data sets
  # such similarities get by default.
  kinds <- RNGkind("Mersenne-Twister", "Inversion", "Rejection")
  on.exit(RNGkind(kinds[1], kinds[2], kinds[3]), add = TRUE)
  set.seed(17)
  z <- rnorm(150)
  x <- (sqrt(0.4) * z + sqrt(0.6) * matrix(rnorm(150 * 8), 150) > 0) + 0
  s <- quiet_similarity(x, "categorical")
  tree <- tarvok_hclust(s)
  levels <- tarvok_levels(tree, s, reference = FALSE)
  expect_identical(attr(levels, "suggested"), 1L)
  tab <- attr(levels, "splits")
  root <- nrow(tab)
  expect_identical(tab$status[root], "not split")
  shape <- Tarvok:::tree_shape(tree)
  raw <- Tarvok:::split_axes(shape, as.double(unclass(s)))(root)
  expect_lt(Tarvok:::dip_p_value(diptest::dip(raw), length(raw)), 0.005)
  expect_gt(tab$p_value[root], 0.05)
})

test_that("mixed similarities record their data and their split tests read null data sets of it", {
  set.seed(9)
  x <- data.frame(a = rnorm(36), b = rnorm(36), c = factor(sample(c("u", "v", "w"), 36, TRUE)),
                  d = sample(c(TRUE, FALSE), 36, TRUE))
  x$a[c(2, 9)] <- NA
  # (the asymmetric column leaves pairs of two absences without a value)
  s <- suppressWarnings(quiet_similarity(x, "mixed", asymmetric = "d", weights = c(1, 1, 2, 1)))
  source <- attr(s, "source")
  expect_identical(source$data, x)
  expect_identical(source[c("type", "asymmetric", "weights")], list(type = "mixed", asymmetric = "d",
                                                                    weights = c(1, 1, 2, 1)))
  expect_null(attr(quiet_similarity(x[, 1:2]), "source"))
  categories <- quiet_similarity(x[, "c", drop = FALSE], "categorical")
  expect_identical(attr(categories, "source")$type, "categorical")
  expect_identical(attr(tarvok_levels(tarvok_hclust(categories), categories), "nnull"), 49L)
  tree <- tarvok_hclust(s, "complete")
  set.seed(1)
  drawn <- suppressWarnings(tarvok_levels(tree, s))
  expect_identical(attr(drawn, "nnull"), 49L)
  expect_match(attr(drawn, "calibration"), "49 null data sets drawn from the data recorded in 's'")
  expect_false(identical(attr(drawn, "splits")$p_value, attr(drawn, "splits")$p_dip))
  # The same null data sets as the reference given by hand.
  set.seed(1)
  by_hand <- suppressWarnings(tarvok_levels(tree, s, reference = c(source, list(criterion = "complete",
                                                                 nnull = 49))))
  expect_identical(attr(by_hand, "splits"), attr(drawn, "splits"))
  # Drawn for the split tests alone, they leave the level table as it is;
  # given by hand, they calibrate it too.
  expect_null(drawn$excess)
  expect_false(is.null(by_hand$excess))
  expect_false(any(grepl("reference = list(data = x", utils::capture.output(print(drawn)), fixed = TRUE)))
  # reference = FALSE is the dip alone; so is a tree the similarities cannot rebuild.
  alone <- suppressWarnings(tarvok_levels(tree, s, reference = FALSE))
  expect_null(attr(alone, "nnull"))
  expect_identical(attr(alone, "calibration"), "curvature")
  expect_identical(attr(alone, "splits")$p_value, attr(alone, "splits")$p_dip)
  expect_identical(attr(alone, "splits")$p_dip, attr(drawn, "splits")$p_dip)
  other <- tree
  other$criterion <- NULL
  expect_null(attr(suppressWarnings(tarvok_levels(other, s)), "nnull"))
  # The level table and the other cut rules draw nothing.
  expect_null(attr(tarvok_levels(tree, s, suggest = "z"), "nnull"))
})

# One node's reading of the dip's tables, as the split tests read them node
# by node: the oracle of the readings of all nodes at once.
plain_dip_p_value <- function(dip, n) {
  tab <- Tarvok:::dip_table()
  nn <- tab$n
  if (n >= max(nn)) {
    y <- sqrt(max(nn)) * tab$q[length(nn), ]
  } else {
    i <- max(1L, findInterval(n, nn))
    f <- (n - nn[i]) / (nn[i + 1L] - nn[i])
    y <- sqrt(nn[i]) * tab$q[i, ] + f * (sqrt(nn[i + 1L]) * tab$q[i + 1L, ] - sqrt(nn[i]) * tab$q[i, ])
  }
  y <- unname(y)
  x <- sqrt(n) * dip
  upper <- 1 - tab$probs
  if (x <= y[1]) return(1)
  last <- length(y)
  if (x <= y[last]) {
    k <- min(findInterval(x, y), last - 1L)
    return(exp(log(upper[k]) + (x - y[k]) / (y[k + 1L] - y[k]) * (log(upper[k + 1L]) - log(upper[k]))))
  }
  slope <- (log(upper[last]) - log(upper[last - 1L])) / (y[last]^2 - y[last - 1L]^2)
  exp(log(upper[last]) + slope * (x^2 - y[last]^2))
}

plain_dip_shape_p_value <- function(dip, n, a) {
  if (a <= 1) return(plain_dip_p_value(dip, n))
  tab <- Tarvok:::dip_shape_table
  law <- function(what) {
    table <- tab[[what]]
    t <- 1 / tab$a
    ln <- log(tab$n)
    x <- log(min(max(n, min(tab$n)), max(tab$n)))
    j <- min(max(1L, findInterval(x, ln)), length(ln) - 1L)
    fx <- (x - ln[j]) / (ln[j + 1L] - ln[j])
    ta <- 1 / a
    i <- min(max(1L, findInterval(-ta, -t)), length(t) - 1L)
    ft <- (t[i] - ta) / (t[i] - t[i + 1L])
    at_n <- function(row) table[row, j] + fx * (table[row, j + 1L] - table[row, j])
    c(uniform = at_n(1L), shape = at_n(i) + ft * (at_n(i + 1L) - at_n(i)))
  }
  mean <- law("mean")
  sd <- law("sd")
  x <- log(sqrt(n) * dip)
  carried <- mean[["uniform"]] + (x - mean[["shape"]]) * sd[["uniform"]] / sd[["shape"]]
  plain_dip_p_value(exp(carried) / sqrt(n), n)
}

test_that("the dips' p-values of many nodes at once are each node's own reading, bit for bit", {
  table <- Tarvok:::dip_table()
  row <- match(200L, table$n)
  # Sizes below, on, between and beyond the tables' sizes; dips from 0 to
  # past the last tabulated quantile, and exactly on table points (the
  # last one included); shapes from the uniform to the normal.
  cases <- expand.grid(n = c(4, 7, 12, 200, 350, 5000, 72000, 1e5),
                       dip = c(0, 0.005, 0.02, 0.03, 0.06, 0.12, 0.3),
                       a = c(1, 1.1, 1.7, 3, 12, Inf))
  on_points <- data.frame(n = 200, dip = unname(table$q[row, c(1, 10, ncol(table$q))]), a = 1)
  cases <- rbind(cases, on_points)
  plain <- mapply(plain_dip_shape_p_value, cases$dip, cases$n, cases$a)
  expect_identical(Tarvok:::dip_shape_p_value(cases$dip, cases$n, cases$a), plain)
  uniform <- cases$a == 1
  expect_identical(Tarvok:::dip_p_value(cases$dip[uniform], cases$n[uniform]), plain[uniform])
  expect_false(anyNA(plain))
  expect_identical(Tarvok:::dip_shape_p_value(numeric(0), numeric(0), numeric(0)), numeric(0))

  # The p-values of a tree's nodes: every testable node read on its own, as
  # before (axes with ties, missing pairs that leave nodes fewer than 4
  # finite values: a node all of whose inner pairs are missing).
  set.seed(11)
  fixtures <- list(normal = matrix(rnorm(60 * 3), 60),
                   ties = matrix(sample(1:2, 50 * 2, TRUE), 50) + 0,
                   groups = planted_groups(size = 15, p = 3, seed = 3))
  degenerate <- 0
  for (kind in names(fixtures)) {
    s <- suppressWarnings(quiet_similarity(fixtures[[kind]]))
    shape <- Tarvok:::tree_shape(tarvok_hclust(s))
    values <- as.double(unclass(s))
    min_size <- 10
    if (kind == "normal") {
      values[sample(length(values), 300)] <- NA
      # The smallest node of 10 or more objects whose split is no peel.
      size <- shape$first + shape$second
      candidates <- which(size >= 10 & pmin(shape$first, shape$second) >= 5)
      m <- candidates[which.min(size[candidates])]
      members <- shape$order[shape$start[m] + seq_len(size[m]) - 1L]
      inner <- t(combn(sort(members), 2))
      n <- shape$n
      values[(inner[, 1] - 1) * (2 * n - inner[, 1]) / 2 + inner[, 2] - inner[, 1]] <- NA
    }
    axis <- Tarvok:::split_axes(shape, values)
    for (calibration in c("curvature", "uniform")) {
      raw <- Tarvok:::split_raw_p(shape, axis, min_size, 0.05, calibration)
      node <- attr(axis, "nodes")(which(!is.na(raw$p)), curvature = calibration != "uniform")
      for (m in which(!is.na(raw$p))) {
        info <- sprintf("%s, %s, merge %d", kind, calibration, m)
        d <- node$axis(m)
        d <- d[is.finite(d)]
        if (length(d) < 4L || diff(range(d)) == 0) {
          expect_identical(c(raw$p[m], raw$dip[m], raw$shape[m]), c(1, 0, NA), info = info)
          degenerate <- degenerate + 1
          next
        }
        a <- if (calibration == "uniform") 1 else Tarvok:::beta_shape(node$lower[m])
        expect_identical(c(raw$dip[m], raw$shape[m]), c(node$dip[m], a), info = info)
        expect_identical(raw$p[m], plain_dip_shape_p_value(node$dip[m], length(d), a), info = info)
      }
    }
  }
  expect_gt(degenerate, 0)
})
