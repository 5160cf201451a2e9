# Bad input at the level of .C and .Call: every routine called with NaN and
# infinities in its numeric arguments and with degenerate counts must either
# return (with every vector the length it had) or raise one of the library's
# own R errors. Under the sanitizer build a write outside the caller's
# vectors aborts the run, so these cases also guard the memory bounds.

library_errors <- c(
  "invalid merge history", "invalid similarity method",
  "no pair of clusters left to merge",
  "too many objects: at most 46340", "too many variables: at most 46340",
  "ordinal variables must hold finite whole numbers",
  "the range of an ordinal variable must fit a 32-bit integer")

# "returned" or the error message.
outcome <- function(routine, args) {
  tryCatch({
    res <- do.call(.C, c(routine, args, NAOK = TRUE, PACKAGE = "Tarvok"))
    same_shape <- identical(lengths(res), lengths(args)) &&
      identical(vapply(res, typeof, ""), vapply(args, typeof, ""))
    if (same_shape) "returned" else "vectors changed shape"
  }, error = function(e) conditionMessage(e))
}

expect_survives <- function(routine, args, label) {
  result <- outcome(routine, args)
  known <- result == "returned" || any(startsWith(result, library_errors))
  expect(known, sprintf("%s: %s", label, result))
}

n <- 5L
pairs <- n * (n - 1L) / 2L
set.seed(77)
base_calls <- list(
  tarvoknn_ = list(n = n, len = pairs, method = 3L, merge_lo = integer(n),
                   merge_hi = integer(n), height = double(n), size = rep(1, n),
                   nn_index = integer(n), nn_sim = double(n), active = integer(n),
                   sim = runif(pairs), epsilon = 0.5),
  tarvokn3_ = list(n = n, len = pairs, method = 8L, merge_lo = integer(n),
                   merge_hi = integer(n), height = double(n), size = rep(1, n),
                   active = integer(n), sim = runif(pairs), sim0 = runif(pairs)),
  hcass2_ = list(n = n, merge_lo = c(1L, 2L, 2L, 1L, 0L), merge_hi = c(3L, 4L, 5L, 2L, 0L),
                 leaf_order = integer(n), tree_left = integer(n), tree_right = integer(n)),
  ioffst_ = list(n = n, i = 2L, j = 4L),
  tippett_ = list(1, 3, 0.9, 0.8, 1, result = 0),
  complete_ = list(1, 3, 0.9, 0.8, result = 0),
  fisher_ = list(1, 1, 2, 0.9, 0.5, result = 0),
  normal_ = list(1, 3, 0.9, 0.8, result = 0),
  cdf_sum_uniform = list(x = 1.3, m = 2L, result = 0),
  uniform_ = list(k = 5L, merge_lo = c(2L, 1L, 1L), merge_hi = c(4L, 3L, 2L),
                  merge_count = 3L, n = n, sim0 = runif(pairs), result = 0),
  fishersubset_ = list(0L, size_k = 2L, merge_lo = c(2L, 1L, 1L), merge_hi = c(4L, 3L, 2L),
                       merge_count = 3L, sim_lo = 0.8, sim_hi = 0.3, subset_bound = 3L,
                       result = 0),
  similarity_objects = list(data = runif(n * 3L), n = n, p = 3L, out = double(pairs),
                            sim_method = 1L),
  simulate_empirical_copula = list(n = n, null_sample = double(4), replicates = 4L),
  similarity_empirical_copula = list(ranks = c(1:5, 5:1, c(2L, 4L, 1L, 5L, 3L)), n = n,
                                     p = 3L, out = double(3), null_sample = runif(4),
                                     replicates = 4L))

test_that("valid base calls return", {
  for (routine in names(base_calls))
    expect_identical(capture_outcome <- {
      capture.output(o <- outcome(routine, base_calls[[routine]])); o
    }, "returned", label = routine)
})

test_that("NaN and infinities in every numeric argument are survived", {
  for (routine in names(base_calls)) {
    args <- base_calls[[routine]]
    for (a in which(vapply(args, is.double, NA))) {
      for (value in c(NaN, Inf, -Inf, search_start, 0)) {
        bad <- args
        bad[[a]][] <- value
        capture.output(expect_survives(routine, bad,
                                       sprintf("%s, argument %d = %s", routine, a, value)))
      }
    }
  }
})

test_that("degenerate and out-of-range counts are survived", {
  counts <- list(
    tarvoknn_ = list(n = c(-1L, 0L, 1L, 2L, 46341L), method = c(-7L, 0L, 9L)),
    tarvokn3_ = list(n = c(-1L, 0L, 1L, 2L, 46341L), method = c(-7L, 0L, 6L, 9L)),
    hcass2_ = list(n = c(-1L, 0L, 1L, 2L)),
    uniform_ = list(merge_count = c(-1L, 0L, 1L, 2L), k = c(0L, 1L, 2L, 6L, -3L),
                    n = c(-1L, 0L, 1L, 4L, 46341L)),
    fishersubset_ = list(merge_count = c(-1L, 0L, 1L), size_k = c(-2L, 0L),
                         subset_bound = c(-5L, 0L, 1L, 60L)),
    cdf_sum_uniform = list(m = c(-.Machine$integer.max, -1L, 0L, 20L, 21L,
                                 .Machine$integer.max)),
    similarity_objects = list(n = c(-3L, 0L, 1L, 2L, 46341L), p = c(-2L, 0L, 1L),
                              sim_method = c(-1L, 0L, 2L, 3L, 4L, 5L, 6L)),
    simulate_empirical_copula = list(n = c(-3L, 0L, 1L, 2L), replicates = c(-2L, 0L, 1L)),
    similarity_empirical_copula = list(n = c(-3L, 0L, 1L), p = c(-3L, 0L, 1L, 2L, 46341L),
                                       replicates = c(-2L, 0L, 1L)))
  for (routine in names(counts)) {
    for (arg in names(counts[[routine]])) {
      for (value in counts[[routine]][[arg]]) {
        bad <- base_calls[[routine]]
        bad[[arg]] <- value
        capture.output(expect_survives(routine, bad,
                                       sprintf("%s, %s = %d", routine, arg, value)))
      }
    }
  }
})

test_that("malformed merge histories are refused by the tree conversion", {
  histories <- list(
    list(lo = c(2L, 1L, 1L, 1L), hi = c(1L, 3L, 4L, 5L)),   # lo above hi
    list(lo = c(1L, 1L, 1L, 1L), hi = c(2L, 2L, 3L, 4L)),   # hi named twice
    list(lo = c(1L, 2L, 1L, 1L), hi = c(2L, 3L, 4L, 5L)),   # absorbed survivor
    list(lo = c(0L, 1L, 1L, 1L), hi = c(2L, 3L, 4L, 5L)),   # object 0
    list(lo = c(1L, 1L, 1L, 1L), hi = c(2L, 3L, 4L, 9L)),   # beyond n
    list(lo = rep(NA_integer_, 4), hi = rep(NA_integer_, 4)))
  for (h in histories) {
    args <- base_calls$hcass2_
    args$merge_lo <- c(h$lo, 0L)
    args$merge_hi <- c(h$hi, 0L)
    expect_identical(outcome("hcass2_", args), "invalid merge history",
                     label = deparse(h))
  }
  # The largest tree the engines can write converts, in linear time.
  big <- 46341L
  chain <- .C("hcass2_", n = big, merge_lo = rep(1L, big), merge_hi = c(2:big, 0L),
              leaf_order = integer(big), tree_left = integer(big),
              tree_right = integer(big), PACKAGE = "Tarvok")
  # Row s joins object s + 1 to the cluster of 1, so the walk meets the
  # objects from the last down to 3, then 1 and 2.
  expect_identical(chain$leaf_order, c(big:3, 1L, 2L))
})

test_that("the object-form routines refuse wrong types and survive odd values", {
  not_integer <- list(1.5, "a", TRUE, factor(c("a", "b")), NULL, list(1L))
  for (w in not_integer)
    expect_error(.Call("inPartition", w, PACKAGE = "Tarvok"),
                 "'data' must be a 'integer' vector", fixed = TRUE)
  not_real <- list(1L, "a", TRUE, factor(c("a", "b")), NULL, list(1))
  for (w in not_real) {
    expect_error(.Call("max_dist", w, c(1, 2), PACKAGE = "Tarvok"),
                 " ' x ' must be ' ", fixed = TRUE)
    expect_error(.Call("max_dist", c(1, 2), w, PACKAGE = "Tarvok"),
                 " ' y ' must be ' double ' ", fixed = TRUE)
  }
  extremes <- c(NaN, NA, Inf, -Inf, 1e300, -1e300, 0, -0, 2^31, -2^31)
  got <- .Call("max_dist", extremes, extremes, PACKAGE = "Tarvok")
  expect_length(got, length(extremes))
  expect_true(all(got >= 0 & got <= 2147483647))
  expect_identical(.Call("inPartition", integer(), PACKAGE = "Tarvok"), matrix(integer(), 0, 0))
})

test_that("value-form routines give IEEE results for non-finite input", {
  odd <- c(NaN, NA, Inf, -Inf, 0, -0)
  extreme_m <- c(-.Machine$integer.max, -1L, 0L, 20L, 21L, .Machine$integer.max)
  for (m in extreme_m) {
    expect_length(value_d_di("truncated_pow", odd, m), length(odd))
    expect_length(value_d_di("psumunif", odd, m), length(odd))
  }
  expect_identical(value_d_di("psumunif", c(NaN, Inf, -Inf), 20L), c(0, NaN, 0))
  # Negative sizes go to choose() unchanged: choose(-3, 1:3) = -3, 6, -10.
  expect_identical(value_d_iii("ddf", c(-3L, 0L), c(2L, -1L), c(4L, 3L)),
                   c(2 * -3 * (2 + 1 + 0) + 2 * 2 * (-3 + 6 - 10), 0))
  sd <- value_d_pi("normalize_similarity", c(1, NaN, 3))
  expect_true(is.nan(sd[[1]]))
  expect_true(all(is.nan(sd[[2]])))
  for (routine in c("similarity_numerical_euclidean", "similarity_numerical_cosinus",
                    "similarity_categorical")) {
    res <- value_v_piip(routine, c(1, Inf, NaN, -Inf, 2, 3), 3L, 2L, double(3))
    expect_length(res[[2]], 3)
  }
  expect_error(value_v_piip("similarity_ordinal", c(1, Inf, 2), 3L, 1L, double(3)),
               "ordinal variables must hold finite whole numbers")
  expect_true(is.nan(value_empirical_copula(0L, integer(), integer())))
  expect_identical(value_subset2binary(c(0L, 2L, 5L), -3L), 0L)
})
