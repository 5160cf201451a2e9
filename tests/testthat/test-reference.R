# Levels calibrated against null data sets: one cluster fitted to the data
# (the default) or each column permuted.

# A reference list with a fixed number of null data sets.
fixed_reference <- function(data, nnull = 39, ...)
  list(data = data, nnull = nnull, max_nnull = nnull, ...)

test_that("calibrated levels suggest no cut on noise and the three groups when planted", {
  suggested <- vapply(1:10, function(seed) {
    set.seed(seed)
    x <- matrix(rnorm(50 * 4), 50, 4)
    s <- quiet_similarity(x)
    levels <- tarvok_levels(tarvok_hclust(s), s, suggest = "reference", reference = fixed_reference(x, seed = seed))
    attr(levels, "suggested")
  }, 0L)
  expect_gte(sum(suggested == 1L), 8)

  x <- planted_groups(size = 15, p = 6)
  s <- quiet_similarity(x)
  tree <- tarvok_hclust(s)
  levels <- tarvok_levels(tree, s, suggest = "reference", reference = fixed_reference(x, seed = 3))
  expect_identical(attr(levels, "suggested"), 3L)
  expect_equal(unname(table(cutree(tree, 3), substr(rownames(x), 1, 1))[cbind(1:3, 1:3)]),
               c(15, 15, 15))
  three <- levels[levels$clusters == 3, ]
  expect_equal(three$p_value, 1 / 40)
  expect_lte(three$p_adjusted, 0.05)
  expect_equal(three$p_adjusted_se, sqrt(three$p_adjusted * (1 - three$p_adjusted) / 39))
  expect_output(print(levels), "data sets of one cluster fitted to the data")
  expect_output(print(levels), "suggested cut: 3 clusters .*adjusted p = 0.025 \\+- 0.025")
  # Some columns only print as the table they are.
  expect_output(print(levels[, c("clusters", "excess")]), "clusters +excess")
})

test_that("one correlated cloud is one cluster, though its columns are not independent", {
  skip_if_not_installed("MASS")
  set.seed(1)
  S <- matrix(0.8, 5, 5)
  diag(S) <- 1
  x <- MASS::mvrnorm(60, rep(0, 5), S)
  s <- quiet_similarity(x)
  tree <- tarvok_hclust(s)
  suggested <- function(null)
    attr(tarvok_levels(tree, s, suggest = "reference", reference = fixed_reference(x, seed = 2, null = null)), "suggested")
  expect_identical(suggested("one_cluster"), 1L)
  expect_gt(suggested("independence"), 1L)
})

test_that("variables are calibrated against one cluster of variables, weighted ones counted", {
  set.seed(2)
  z <- matrix(round(rnorm(12 * 5), 1), 12, 5, dimnames = list(NULL, paste0("v", 1:5)))
  z[, 2] <- z[, 1] + rnorm(12, sd = 0.2)
  w <- rep(1:3, 4)
  levels_of <- function(data, null = "one_cluster", ...) {
    s <- variable_similarity(data, replicates = 100, progress = FALSE, ...)
    tarvok_levels(tarvok_hclust(s), s,
                  reference = list(data = data, along = "variables", replicates = 100,
                                   nnull = 19, max_nnull = 19, seed = 8, null = null, ...))
  }
  for (null in c("one_cluster", "independence")) {
    weighted <- levels_of(z, null, weights = w)
    repeated <- levels_of(z[rep(1:12, w), ], null)
    expect_identical(weighted$null_mean, repeated$null_mean, label = null)
    expect_false(anyNA(weighted$null_mean[-nrow(weighted)]), label = null)
  }
})

test_that("the independence null gives the plain statistics of permuted data sets", {
  x <- planted_groups(size = 5, p = 6)
  s <- quiet_similarity(x, "cosine")
  tree <- tarvok_hclust(s, "minimum")
  reference <- fixed_reference(x, nnull = 19, type = "cosine", criterion = "minimum", seed = 7,
                               null = "independence")
  levels <- tarvok_levels(tree, s, suggest = "reference", reference = reference)
  # The null data sets again, by hand, from the same streams.
  streams <- Tarvok:::replicate_streams(19, 7)
  null_z <- t(vapply(streams, function(stream) {
    assign(".Random.seed", stream, envir = globalenv())
    permuted <- apply(x, 2, function(column) column[sample.int(nrow(x))])
    s0 <- quiet_similarity(permuted, "cosine")
    tarvok_levels(tarvok_hclust(s0, "minimum"), s0)$z
  }, double(nrow(levels))))
  expect_identical(levels$null_mean, colMeans(null_z))
  expect_identical(levels$null_sd, apply(null_z, 2, sd))
  k <- 3  # a level with structure
  row <- which(levels$clusters == k)
  expect_equal(levels$p_value[row], (1 + sum(null_z[, row] >= levels$z[row])) / 20)
  # The excess standardises the observed z with the null ones, pooled; the
  # adjusted p-value counts the data sets, the observed one included, whose
  # largest excess over the searched levels reaches it.
  all_z <- rbind(levels$z, null_z)
  tested <- !is.na(levels$p_adjusted)
  e <- scale(all_z[, tested])
  expect_equal(levels$excess[tested], unname(e[1, ]))
  largest <- apply(e, 1, max)
  expect_equal(levels$p_adjusted[tested], vapply(e[1, ], function(v) mean(largest >= v), 0))
  expect_true(all(is.na(levels[levels$clusters == 1, c("excess", "p_value", "p_adjusted")])))
  ok <- !is.na(levels$p_adjusted)
  expect_true(all(levels$p_adjusted[ok] >= levels$p_value[ok]))
  # Same seed, same numbers; the session's generator is left alone.
  set.seed(11)
  before <- .Random.seed
  again <- tarvok_levels(tree, s, suggest = "reference", reference = reference)
  expect_identical(.Random.seed, before)
  expect_identical(again$excess, levels$excess)
})

test_that("levels whose null is fixed by the tree are not tested", {
  # The first merge of stackloss's tree has the same z in every null data
  # set up to rounding; an excess made of rounding would be the largest of
  # all and decide every adjusted p-value.
  s <- quiet_similarity(stackloss)
  tree <- tarvok_hclust(s, "average")
  levels <- tarvok_levels(tree, s, suggest = "reference", reference = fixed_reference(stackloss, seed = 1,
                                                               null = "independence"))
  first <- levels[levels$merge == 1, ]
  expect_lt(first$null_sd, 1e-6 * abs(first$null_mean))
  expect_true(is.na(first$excess) && is.na(first$p_adjusted))
  expect_lt(attr(levels, "suggested"), 20L)
})

test_that("alpha and max_clusters choose the levels searched and the cut", {
  x <- planted_groups(size = 15, p = 6)
  s <- quiet_similarity(x)
  tree <- tarvok_hclust(s)
  reference <- fixed_reference(x, seed = 3)
  narrow <- tarvok_levels(tree, s, suggest = "reference", reference = reference, max_clusters = 5)
  expect_identical(attr(narrow, "max_clusters"), 5L)
  expect_true(all(is.na(narrow$p_adjusted[narrow$clusters > 5])))
  expect_false(anyNA(narrow$p_adjusted[narrow$clusters %in% 2:5]))
  expect_output(print(narrow), "levels of 2 to 5 clusters searched at alpha = 0.05")
  strict <- tarvok_levels(tree, s, suggest = "reference", reference = reference, alpha = 0.01)
  expect_identical(attr(strict, "suggested"), 1L)
  expect_output(print(strict), "adjusted p <= 0.01")
  # The uncalibrated cut is the largest z among the searched levels.
  plain <- tarvok_levels(tree, s, max_clusters = 2, suggest = "z")
  expect_identical(attr(plain, "suggested"), 2L)
  cases <- list(list(alpha = 0), list(alpha = 1), list(alpha = "0.05"),
                list(max_clusters = 1), list(max_clusters = 2.5))
  for (case in cases)
    expect_error(do.call(tarvok_levels, c(list(tree, s), case)), names(case),
                 info = deparse(case))
})

test_that("null data sets are drawn in batches until every decision is clear", {
  columns <- function(p, B) data.frame(p_adjusted = p, p_adjusted_se = sqrt(p * (1 - p) / B))
  clear <- Tarvok:::decisions_clear
  expect_true(clear(columns(c(0.01, 0.5, NA, 1), 99), 0.05))
  expect_false(clear(columns(c(0.01, 0.07), 99), 0.05))
  expect_true(clear(columns(c(0.01, 0.07), 9999), 0.05))

  x <- planted_groups(size = 15, p = 6)
  s <- quiet_similarity(x)
  tree <- tarvok_hclust(s)
  # The adjusted p-value of 3 clusters is near 0.05 after 19 data sets, so
  # more are drawn (39, then the cap 50); the first 19 are those of a
  # fixed run.
  grown <- tarvok_levels(tree, s, suggest = "reference", reference = list(data = x, nnull = 19, max_nnull = 50, seed = 3))
  first <- tarvok_levels(tree, s, suggest = "reference", reference = fixed_reference(x, nnull = 19, seed = 3))
  expect_gt(attr(grown, "nnull"), 19L)
  expect_lte(attr(grown, "nnull"), 50L)
  expect_false(identical(grown$null_mean, first$null_mean))
  again <- tarvok_levels(tree, s, suggest = "reference", reference = list(data = x, nnull = 19, max_nnull = attr(grown, "nnull"),
                                                   seed = 3))
  expect_identical(again$null_mean, grown$null_mean)
})

test_that("a reference that does not rebuild the tree or the similarities is refused", {
  x <- planted_groups(size = 4, p = 5)
  s <- quiet_similarity(x)
  tree <- tarvok_hclust(s, "minimum")
  cases <- list(
    list(reference = list(data = x), error = "criterion"),
    list(reference = list(data = x, criterion = "minimum", type = "cosine"), error = "type"),
    list(reference = list(data = x[-1, ], criterion = "minimum"), error = "reference data have 11"),
    list(reference = list(data = x, criterion = "minimum", nnull = 5), error = "at least 19"),
    list(reference = list(data = x, criterion = "minimum", nnull = 50, max_nnull = 30),
         error = "'max_nnull' must be one whole number of at least 50"),
    list(reference = list(data = x, criterion = "minimum", null = "gaussian"),
         error = "\"one_cluster\""),
    list(reference = list(data = x, criterion = "minimum", alpha = 0.1),
         error = "argument of tarvok_levels itself"),
    list(reference = list(data = x, criterion = "minimum", 3), error = "named"),
    list(reference = x, error = "must be a list"),
    list(reference = list(data = x, criterion = "minimum", replicates = 10),
         error = "'reference' holds 'replicates', which is not one of its own elements (data, null, nnull"))
  for (case in cases)
    expect_error(tarvok_levels(tree, s, suggest = "reference", reference = case$reference), case$error, fixed = TRUE,
                 info = deparse(case$reference[-1]))
})

test_that("print and plot name the cut, the null band and what is no test", {
  x <- planted_groups(size = 15, p = 6)
  s <- quiet_similarity(x)
  tree <- tarvok_hclust(s)
  levels <- tarvok_levels(tree, s, suggest = "reference", reference = fixed_reference(x, seed = 3))
  # The range holds the null band, and the legend names every line.
  shown <- levels[levels$clusters <= 10, ]
  band <- c(shown$null_mean - 2 * shown$null_sd, shown$null_mean + 2 * shown$null_sd)
  range <- Tarvok:::level_range(shown)
  expect_true(all(band[is.finite(band)] >= range[1] & band[is.finite(band)] <= range[2]))
  key <- Tarvok:::level_legend(shown, 3L)
  expect_identical(key$labels, c("z of the tree", "null mean", "null mean +- 2 sd",
                                 "suggested cut: 3 clusters"))
  key <- Tarvok:::level_legend(tarvok_levels(tree, s), 5L)
  expect_identical(key$labels, c("z of the tree", "largest z (uncalibrated, no test): 5 clusters"))
  # max_clusters draws fewer levels but keeps the suggestion.
  file <- tempfile(fileext = ".png")
  grDevices::png(file)
  drawn <- plot(levels, max_clusters = 2)
  grDevices::dev.off()
  expect_identical(nrow(drawn), 2L)
  expect_identical(attr(levels, "suggested"), 3L)
  expect_output(print(tarvok_levels(tree, s, suggest = "z")), "uncalibrated (largest z; no test)", fixed = TRUE)
})

test_that("the reference gives the same bits on 1, 2 and 4 threads", {
  # Every compiled step on threads even at this size; data with and
  # without ties (permuted columns of whole numbers keep their ties, whose
  # path reads the order the ranking left in its workspace); the
  # calibrated levels and the split tests read against the null trees.
  old <- options(tarvok.threads.from = 2, tarvok.threads = getOption("tarvok.threads"))
  on.exit(options(old))
  x <- planted_groups(size = 15, p = 4)
  cases <- list(distinct = list(data = x, null = "one_cluster"),
                tied = list(data = round(x), null = "independence"))
  for (case in cases) {
    data <- case$data
    s <- quiet_similarity(data)
    tree <- tarvok_hclust(s)
    reference <- fixed_reference(data, nnull = 19, seed = 5, null = case$null)
    runs <- lapply(c(1, 2, 4), function(t) {
      tarvok_threads(t)
      list(reference = tarvok_levels(tree, s, suggest = "reference", reference = reference),
           splits = tarvok_levels(tree, s, reference = reference))
    })
    expect_identical(runs[[2]], runs[[1]])
    expect_identical(runs[[3]], runs[[1]])
    expect_false(anyNA(runs[[1]]$reference$null_mean[-nrow(runs[[1]]$reference)]))
  }
})
