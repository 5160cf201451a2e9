# The package's second shared object: its routines are registered and
# reached only through their symbols; the library itself is untouched.

test_that("the extension object is loaded beside the library and registers its routines", {
  dll <- getLoadedDLLs()[["TarvokExt"]]
  expect_false(is.null(dll))
  routines <- getDLLRegisteredRoutines(dll)$.Call
  expect_true("ext_log_tails" %in% names(routines))
  # Dynamic lookup is off: a routine is not found by its bare name.
  expect_error(.Call("ext_log_tails", 0, 0L, PACKAGE = "TarvokExt"))
})

test_that("log upper tails match R's own log-scale functions, where the plain scale rounds to 1", {
  set.seed(16)
  z <- c(rnorm(200, sd = 4), 8.3, 9, 20, 38, 40, 1e3, -40, 0, -0, Inf, -Inf, NaN, NA)
  tails <- Tarvok:::C_ext_log_tails
  expect_identical(.Call(tails, z, 0L), pnorm(z, lower.tail = FALSE, log.p = TRUE))
  s <- c(runif(200), 0, 1, 1 - 1e-16, 1e-300, NaN)
  expect_identical(.Call(tails, s, 1L), log1p(-s))
  # The input is read in place and left as it was; the result has no attributes.
  kept <- structure(c(0.5, 2), Size = 2L, class = "anything")
  copy <- kept + 0
  expect_null(attributes(.Call(tails, kept, 0L)))
  expect_identical(kept, copy)
  expect_error(.Call(tails, 1L, 0L), "doubles")
  expect_error(.Call(tails, 0.5, 2L), "unknown similarity scale")
})
