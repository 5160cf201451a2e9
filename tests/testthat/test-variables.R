# The empirical-copula statistic and its simulated null sample.

# The kernel and the statistic written as plainly as possible: each kernel
# value computed afresh, the products added one by one, i outer, j inner.
ref_kernel <- function(n, a, b) {
  N <- as.double(n); A <- as.double(a); B <- as.double(b)
  first <- (N + N + 1) / (N * 6)
  second <- ((A - 1) * A + (B - 1) * B) / ((N + N) * (N + 1))
  third <- pmax(A, B) / (N + 1)
  (first + second) - third
}
ref_statistic <- function(a, b) {
  n <- length(a)
  s <- 0
  for (i in seq_len(n)) {
    products <- ref_kernel(n, a[i], a) * ref_kernel(n, b[i], b)
    for (x in products) s <- s + x
  }
  s / n
}

# The permutations that simulate_empirical_copula draws after set.seed(seed):
# per replicate 2n uniforms, interleaved first, second, ...; each index array
# sorted by its draws.
ref_null_permutations <- function(seed, n, replicates) {
  set.seed(seed)
  lapply(seq_len(replicates), function(r) {
    u <- runif(2 * n)
    list(a = order(u[c(TRUE, FALSE)]), b = order(u[c(FALSE, TRUE)]))
  })
}

simulate <- function(n, replicates, sample = rep(-1, max(replicates, 0)))
  tk_c("simulate_empirical_copula", n = as.integer(n), null_sample = as.double(sample),
       replicates = as.integer(replicates))

all_permutations <- function(v) {
  if (length(v) <= 1) return(list(v))
  do.call(c, lapply(seq_along(v), function(k)
    lapply(all_permutations(v[-k]), function(rest) c(v[k], rest))))
}

test_that("the statistic has its known values for n = 1 to 3", {
  cases <- list(
    list(a = 1, b = 1, value = 0),
    list(a = 1:2, b = 1:2, value = 1 / 72),
    list(a = 1:2, b = 2:1, value = 1 / 72),
    list(a = 1:3, b = 1:3, value = 5 / 216),
    list(a = 1:3, b = 3:1, value = 5 / 216),
    list(a = 1:3, b = c(2, 3, 1), value = 7 / 432))
  for (case in cases) {
    got <- value_empirical_copula(length(case$a), case$a, case$b)
    expect_equal(got, case$value, tolerance = 1e-14,
                 label = paste0("statistic of (", toString(case$a), "), (",
                                toString(case$b), ")"))
  }
  # D(1, 1, 1) is exactly 3/6 + 0 - 1/2.
  expect_bits(value_empirical_copula(1L, 1L, 1L), 0)
})

test_that("at n = 4 the 24 permutations give five values, extremes where expected", {
  perms <- all_permutations(1:4)
  values <- vapply(perms, function(b) value_empirical_copula(4L, 1:4, b), 0)
  levels <- sort(unique(round(values, 12)))
  expect_equal(levels, c(5, 7, 9, 11, 13) / 400)
  key <- vapply(perms, paste, "", collapse = "")
  expect_setequal(key[abs(values - 13 / 400) < 1e-12], c("1234", "4321"))
  expect_setequal(key[abs(values - 1 / 80) < 1e-12], c("2413", "3142"))
})

test_that("the statistic equals the plain double sum to the last bit", {
  seed <- 20240611
  set.seed(seed)
  for (n in c(1, 2, 3, 5, 8, 17, 40)) {
    inputs <- list(
      permutations = list(sample(n), sample(n)),
      ties = list(sample(n, n, replace = TRUE), sample(n, n, replace = TRUE)),
      # Ranks outside 1..n: zero, negative, beyond n, and large.
      odd = list(sample(c(-3L, 0L, seq_len(n), n + 5L, 1000003L), n, replace = TRUE),
                 sample(c(-2147483647L, 0L, seq_len(n), 2147483647L), n, replace = TRUE)))
    for (kind in names(inputs)) {
      a <- inputs[[kind]][[1]]; b <- inputs[[kind]][[2]]
      expect_bits(value_empirical_copula(n, a, b), ref_statistic(a, b)) |>
        withCallingHandlers(expectation_failure = function(e)
          message("seed ", seed, ", n = ", n, ", ", kind))
    }
  }
})

test_that("the statistic is symmetric in its two vectors and under reversal", {
  set.seed(7)
  for (n in c(2, 9, 31)) {
    a <- sample(n); b <- sample(n, n, replace = TRUE)
    # Swapping the vectors swaps the factors of every product: same bits.
    expect_bits(value_empirical_copula(n, a, b), value_empirical_copula(n, b, a))
    # Reversing one vector gives the same value up to rounding.
    expect_equal(value_empirical_copula(n, a, n + 1 - b),
                 value_empirical_copula(n, a, b), tolerance = 1e-12)
  }
})

test_that("the statistic of no observations is 0 / n", {
  expect_bits(value_empirical_copula(0L, integer(0), integer(0)), NaN)
  expect_bits(value_empirical_copula(-2L, integer(0), integer(0)), -0)
})

test_that("the null sample is the statistic of the permutations R's generator gives", {
  seed <- 99
  # A few replicates are computed from per-observation parts, more from a
  # table of kernel values; both must match the plain sum.
  # Eleven replicates fill whole groups of lanes and a partial last one.
  for (case in list(c(n = 6, r = 1), c(n = 6, r = 5), c(n = 23, r = 3),
                    c(n = 9, r = 11))) {
    n <- case[["n"]]; r <- case[["r"]]
    perms <- ref_null_permutations(seed, n, r)
    expected <- vapply(perms, function(p) ref_statistic(p$a, p$b), 0)
    set.seed(seed)
    res <- simulate(n, r)
    expect_bits(res$null_sample, expected)
    expect_identical(res[c("n", "replicates")], list(n = as.integer(n), replicates = as.integer(r)))
  }
})

test_that("a seed reproduces the null sample, also split over two calls", {
  set.seed(2024); whole <- simulate(30, 8)$null_sample
  set.seed(2024); again <- simulate(30, 8)$null_sample
  set.seed(2024); first <- simulate(30, 4)$null_sample; second <- simulate(30, 4)$null_sample
  expect_bits(again, whole)
  expect_bits(c(first, second), whole)
  expect_true(all(whole > 0))
})

test_that("the simulation advances R's stream by 2 n draws per replicate", {
  cases <- list(c(n = 5, r = 3), c(n = 1, r = 4), c(n = 0, r = 3), c(n = 7, r = 0))
  for (case in cases) {
    n <- case[["n"]]; r <- case[["r"]]
    set.seed(11); expected_next <- runif(2 * n * r + 1)[2 * n * r + 1]
    set.seed(11); res <- simulate(n, r); got_next <- runif(1)
    expect_identical(got_next, expected_next, label = paste("n =", n, "r =", r))
  }
})

test_that("degenerate simulations write what their statistic gives", {
  set.seed(5)
  expect_bits(simulate(1, 4)$null_sample, rep(0, 4))
  expect_bits(simulate(0, 3)$null_sample, rep(NaN, 3))
  # No replicate: the sample is not written and the stream is left alone.
  set.seed(5); before <- .Random.seed
  res <- simulate(6, 0, sample = c(-7, -8))
  expect_identical(res$null_sample, c(-7, -8))
  expect_identical(.Random.seed, before)
})
