# Host utilities: co-membership matrix, maximal whole distances, subset codes.

test_that("subset codes add 2^(e mod 32) in 32-bit unsigned arithmetic", {
  # R reads the 32-bit pattern of -2^31 as its integer NA.
  bit31 <- NA_integer_
  cases <- list(
    list(members = c(0, 2, 5), count = 3, code = 37L),
    list(members = c(3, 3), count = 2, code = 16L),       # a repeat carries
    list(members = 31, count = 1, code = bit31),
    list(members = c(30, 30), count = 2, code = bit31),
    list(members = c(31, 31), count = 2, code = 0L),      # wraps modulo 2^32
    list(members = 32, count = 1, code = 1L),
    list(members = -1, count = 1, code = bit31),  # low five bits
    list(members = bit31, count = 1, code = 1L),   # the member -2^31
    list(members = c(4, 1), count = 1, code = 16L),      # only count entries
    list(members = 7, count = 0, code = 0L),
    list(members = 7, count = -2, code = 0L))
  for (case in cases)
    expect_identical(value_subset2binary(case$members, case$count), case$code,
                     label = paste0("subset2binary(c(", toString(case$members), "), ",
                                    case$count, ")"))
})

test_that("inPartition marks objects with equal labels", {
  cases <- list(
    list(labels = c(2L, 1L, 2L),
         matrix = matrix(c(1L, 0L, 1L, 0L, 1L, 0L, 1L, 0L, 1L), 3)),
    list(labels = integer(0), matrix = matrix(integer(0), 0, 0)),
    list(labels = 7L, matrix = matrix(1L, 1, 1)),
    # NA labels are compared as integers: equal to each other only.
    list(labels = c(NA, 5L, NA, -2147483647L),
         matrix = matrix(c(1L, 0L, 1L, 0L, 0L, 1L, 0L, 0L,
                           1L, 0L, 1L, 0L, 0L, 0L, 0L, 1L), 4)))
  for (case in cases) {
    labels <- case$labels
    kept <- labels + 0L
    expect_identical(.Call("inPartition", labels, PACKAGE = "Tarvok"), case$matrix)
    expect_identical(labels, kept)
  }
})

test_that("inPartition accepts only integer vectors", {
  for (data in list(c(1, 2), c(TRUE, FALSE), factor(c("a", "b")), "a", NULL))
    expect_error(.Call("inPartition", data, PACKAGE = "Tarvok"),
                 "'data' must be a 'integer' vector", fixed = TRUE)
})

test_that("max_dist takes the largest truncated distance", {
  big <- 2147483647
  cases <- list(
    list(x = c(0.5, 10), y = c(2.9, 3.2), result = c(2, 7)),
    list(x = c(1, 2), y = numeric(0), result = c(0, 0)),
    list(x = numeric(0), y = c(1, 2), result = numeric(0)),
    # A NaN difference leaves the best so far unchanged.
    list(x = c(NaN, 1, 1), y = c(5, NaN, -0.5), result = c(0, 4, 4)),
    list(x = c(NA, 3), y = c(-3, NA), result = c(0, 6)),
    # Differences whose truncation leaves 32 bits take no part; the largest
    # within them does.
    list(x = c(1e300, Inf, -Inf), y = c(0, 1), result = c(0, 0, 0)),
    list(x = big + 0.5, y = c(-1, 3), result = big - 3),
    list(x = 0, y = c(big + 0.9, -big - 0.9, 5), result = big),
    list(x = -big - 1, y = c(0, -1), result = big),
    # -2^31 truncates to the one int whose magnitude does not fit.
    list(x = -big - 1, y = 0, result = 0))
  for (case in cases) {
    x <- case$x; y <- case$y
    x_kept <- x + 0; y_kept <- y + 0
    expect_identical(.Call("max_dist", x, y, PACKAGE = "Tarvok"), case$result,
                     label = paste0("max_dist(c(", toString(x), "), c(", toString(y), "))"))
    expect_identical(list(x, y), list(x_kept, y_kept))
  }
})

test_that("max_dist names the first argument that is not real", {
  x_msg <- " ' x ' must be ' "
  y_msg <- " ' y ' must be ' double ' "
  cases <- list(list(x = 1L, y = 2, msg = x_msg),
                list(x = 1L, y = 2L, msg = x_msg),
                list(x = "1", y = 2, msg = x_msg),
                list(x = 1, y = 2L, msg = y_msg),
                list(x = 1, y = TRUE, msg = y_msg))
  for (case in cases) {
    err <- tryCatch(.Call("max_dist", case$x, case$y, PACKAGE = "Tarvok"),
                    error = conditionMessage)
    expect_identical(err, case$msg)
  }
  err <- tryCatch(.Call("inPartition", 1, PACKAGE = "Tarvok"), error = conditionMessage)
  expect_identical(err, "'data' must be a 'integer' vector")
})

test_that("results survive a garbage collection at every allocation", {
  gctorture(TRUE)
  partition <- .Call("inPartition", c(1L, 2L, 1L, 3L), PACKAGE = "Tarvok")
  distances <- .Call("max_dist", c(0.5, 10, -4), c(2.9, 3.2), PACKAGE = "Tarvok")
  gctorture(FALSE)
  expect_identical(partition, outer(c(1L, 2L, 1L, 3L), c(1L, 2L, 1L, 3L), "==") + 0L)
  expect_identical(distances, c(2, 7, 7))
})
