# Levels calibrated against data with each column permuted.

test_that("calibrated levels suggest no cut on noise and the three groups when planted", {
  suggested <- vapply(1:10, function(seed) {
    set.seed(seed)
    x <- matrix(rnorm(50 * 4), 50, 4)
    s <- quiet_similarity(x)
    levels <- tarvok_levels(tarvok_hclust(s), s,
                            reference = list(data = x, nnull = 39, seed = seed))
    attr(levels, "suggested")
  }, 0L)
  expect_gte(sum(suggested == 1L), 8)

  x <- planted_groups()
  s <- quiet_similarity(x)
  tree <- tarvok_hclust(s)
  levels <- tarvok_levels(tree, s, reference = list(data = x, nnull = 39, seed = 3))
  expect_identical(attr(levels, "suggested"), 3L)
  expect_equal(unname(table(cutree(tree, 3), substr(rownames(x), 1, 1))[cbind(1:3, 1:3)]),
               c(10, 10, 10))
  three <- levels[levels$clusters == 3, ]
  expect_equal(three$p_value, 1 / 40)
  expect_equal(three$p_adjusted, 1 / 40)
  expect_gt(three$excess, 3)
  expect_output(print(levels), "suggested cut: 3 clusters .*adjusted p = 0.025")
  # Some columns only print as the table they are.
  expect_output(print(levels[, c("clusters", "excess")]), "clusters +excess")
})

test_that("variables are calibrated against permuted observations, weighted ones counted", {
  set.seed(2)
  z <- matrix(round(rnorm(12 * 5), 1), 12, 5, dimnames = list(NULL, paste0("v", 1:5)))
  z[, 2] <- z[, 1] + rnorm(12, sd = 0.2)
  w <- rep(1:3, 4)
  levels_of <- function(data, ...) {
    s <- variable_similarity(data, replicates = 100, progress = FALSE, ...)
    tarvok_levels(tarvok_hclust(s), s,
                  reference = list(data = data, along = "variables", replicates = 100,
                                   nnull = 19, seed = 8, ...))
  }
  weighted <- levels_of(z, weights = w)
  repeated <- levels_of(z[rep(1:12, w), ])
  expect_identical(weighted$null_mean, repeated$null_mean)
  expect_false(anyNA(weighted$null_mean[-nrow(weighted)]))
})

test_that("the null columns are the plain statistics of the null z", {
  x <- planted_groups(size = 5, p = 6)
  s <- quiet_similarity(x, "cosine")
  tree <- tarvok_hclust(s, "minimum")
  reference <- list(data = x, type = "cosine", criterion = "minimum", nnull = 19, seed = 7)
  levels <- tarvok_levels(tree, s, reference = reference)
  # The null data sets again, by hand, from the same streams.
  streams <- Tarvok:::replicate_streams(19, 7)
  null_z <- t(vapply(streams, function(stream) {
    assign(".Random.seed", stream, envir = globalenv())
    permuted <- apply(x, 2, function(column) column[sample.int(nrow(x))])
    s0 <- quiet_similarity(permuted, "cosine")
    tarvok_levels(tarvok_hclust(s0, "minimum"), s0)$z
  }, double(nrow(levels))))
  expect_equal(levels$null_mean, colMeans(null_z))
  expect_equal(levels$null_sd, apply(null_z, 2, sd))
  k <- 3  # a level with structure
  row <- which(levels$clusters == k)
  expect_equal(levels$p_value[row], (1 + sum(null_z[, row] >= levels$z[row])) / 20)
  expect_true(all(is.na(levels[levels$clusters == 1, c("excess", "p_value", "p_adjusted")])))
  # The adjusted p-value is never below the per-level one.
  ok <- !is.na(levels$p_value)
  expect_true(all(levels$p_adjusted[ok] >= levels$p_value[ok]))
  # Same seed, same numbers; the session's generator is left alone.
  set.seed(11)
  before <- .Random.seed
  again <- tarvok_levels(tree, s, reference = reference)
  expect_identical(.Random.seed, before)
  expect_identical(again$excess, levels$excess)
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
    list(reference = list(data = x, criterion = "minimum", 3), error = "named"),
    list(reference = x, error = "must be a list"),
    list(reference = list(data = x, criterion = "minimum", replicates = 10),
         error = "'replicates', which neither object_similarity nor tarvok_hclust takes: object_similarity takes asymmetric"))
  for (case in cases)
    expect_error(tarvok_levels(tree, s, reference = case$reference), case$error,
                 info = deparse(case$reference[-1]))
})
