# The exported interface: the dynamic symbol table and the pair index.

exported_routines <- c(
  "tarvoknn_", "tarvokn3_", "hcass2_", "ioffst_", "offset",
  "tippett_", "complete_", "fisher_", "normal_",
  "truncated_pow", "psumunif", "cdf_sum_uniform", "uniform_",
  "ddf", "fishersubset_",
  "similarity_objects", "normalize_data", "normalize_similarity",
  "similarity_numerical_euclidean", "similarity_numerical_cosinus",
  "similarity_categorical", "similarity_ordinal",
  "empirical_copula", "simulate_empirical_copula", "similarity_empirical_copula",
  "inPartition", "max_dist", "subset2binary")

test_that("the library exports exactly its 28 routines", {
  nm <- Sys.which("nm")
  skip_if(nm == "", "nm is not installed")
  lines <- system2(nm, c("-D", "--defined-only", shQuote(tarvok_dll())), stdout = TRUE)
  # Lines read "address type name"; the names are the last field.
  names <- vapply(strsplit(trimws(lines), "[[:space:]]+"),
                  function(f) f[length(f)], "")
  expect_equal(setdiff(names, exported_routines), character())
  expect_equal(setdiff(exported_routines, names), character())
  # The internal kernel of the copula statistic stays hidden.
  expect_false("copula_kernel" %in% names)
})

test_that("pair positions follow the pair-vector order", {
  pairs <- which(upper.tri(diag(4)), arr.ind = TRUE)
  pairs <- pairs[order(pairs[, "row"], pairs[, "col"]), ]
  expect_identical(value_ioffst(4L, pairs[, 1], pairs[, 2]), 1:6)
  expect_identical(value_i_iii("offset", 4L, pairs[, 1], pairs[, 2]), 0:5)
  expect_identical(value_ioffst(2L, 1L, 2L), 1L)
  expect_identical(value_i_iii("offset", 2L, 1L, 2L), 0L)
  # The last pair at the largest n whose index stays within 32 bits.
  expect_identical(value_ioffst(46341L, 46340L, 46341L), 1073720970L)
  expect_identical(value_i_iii("offset", 46341L, 46340L, 46341L), 1073720969L)
  n <- 13L
  expect_identical(value_ioffst(n, n - 1L, n), n * (n - 1L) %/% 2L)
})

test_that("ioffst_ reads its arguments without writing them", {
  res <- tk_c("ioffst_", n = 5L, i = 2L, j = 4L)
  expect_identical(res, list(n = 5L, i = 2L, j = 4L))
})

test_that("pair positions outside the served range wrap instead of overflowing", {
  big <- .Machine$integer.max
  # Defined 32-bit results whatever the arguments; in range they are exact.
  expect_type(value_ioffst(big, big, big), "integer")
  expect_type(value_i_iii("offset", -big, big, -5L), "integer")
  expect_identical(value_ioffst(46341L, 1L, 46341L), 46341L - 1L)
})
