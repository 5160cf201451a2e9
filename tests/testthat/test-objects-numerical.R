# Numerical variables: squared-difference and cosine-share similarities.

# The arithmetic written out plainly, one variable after another, in the
# operation order the routines keep: sums run over the pairs in pair-vector
# order, A is a running maximum from 0, contributions are added into out.
# (x^2 in R is x * x; sum() is avoided because it accumulates in long double.)
ref_numerical <- function(form, data, n, p, out) {
  if (p <= 0 || n < 2) return(out)
  nn <- as.double(n) * n
  for (v in seq_len(p)) {
    x <- data[(v - 1) * n + seq_len(n)]
    d <- numeric(0)
    for (i in 1:(n - 1)) for (j in (i + 1):n) d <- c(d, (x[i] - x[j])^2)
    if (form == "euclidean") {
      total <- 0
      largest <- 0
      for (k in seq_along(d)) {
        total <- total + d[k]
        if (!is.na(d[k]) && d[k] > largest) largest <- d[k]
      }
      mu <- (nn * largest - 2 * total) / nn
      squares <- 0
      for (k in seq_along(d)) squares <- squares + (largest - d[k] - mu)^2
      sd <- sqrt((2 * squares + n * (largest - mu)^2) / nn)
      for (k in seq_along(d)) out[k] <- out[k] + (largest - d[k] - mu) / sd
    } else {
      h <- 1 / p
      s <- h - 0.5 * d
      total <- 0
      for (k in seq_along(s)) total <- total + s[k]
      mu <- (2 * total + n / p) / nn
      squares <- 0
      for (k in seq_along(s)) squares <- squares + (s[k] - mu)^2
      sd <- sqrt((2 * squares + n * (h - mu)^2) / nn)
      for (k in seq_along(s)) out[k] <- out[k] + (s[k] - mu) / sd
    }
  }
  out
}

routine_of <- c(euclidean = "similarity_numerical_euclidean",
                cosine = "similarity_numerical_cosinus")

test_that("one variable (0, 1, 2) gives the worked contributions in either form", {
  for (form in names(routine_of)) {
    res <- value_v_piip(routine_of[[form]], c(0, 1, 2), 3L, 1L, double(3))
    expect_equal(res[[2]], c(0.2236068, -1.7888544, 0.2236068), tolerance = 1e-6,
                 info = form)
    expect_bits(res[[1]], c(0, 1, 2))
  }
})

test_that("the routines match the plain arithmetic bit for bit", {
  # Random matrices with ties and wide scales, out non-zero on entry; in the
  # last kind the running maximum comes from the last object.
  for (seed in 1:40) {
    set.seed(seed)
    n <- sample(2:9, 1)
    p <- sample(1:4, 1)
    data <- switch(seed %% 4 + 1,
                   rnorm(n * p),
                   round(rnorm(n * p) * 3),
                   rnorm(n * p) * 10^sample(-100:100, n * p, replace = TRUE),
                   c(rnorm(n * p - 1), 1e6))
    out <- rnorm(n * (n - 1) / 2)
    for (form in names(routine_of)) {
      res <- value_v_piip(routine_of[[form]], data, n, p, out)
      info <- sprintf("%s, seed %d", form, seed)
      expect(identical(res[[2]], ref_numerical(form, data, n, p, out), num.eq = FALSE),
             paste0(info, ": out differs from the plain arithmetic"))
      expect(identical(res[[1]], data, num.eq = FALSE),
             paste0(info, ": the data were changed"))
    }
  }
})

test_that("wide shapes match the plain arithmetic bit for bit", {
  # Rows long enough for whole blocks of pairs and a ragged end, and enough
  # variables for several groups of lanes with a partly filled last one.
  shapes <- data.frame(n = c(40L, 37L, 21L, 18L, 34L),
                       p = c(1L, 5L, 27L, 8L, 3L))
  for (s in seq_len(nrow(shapes))) {
    set.seed(100 + s)
    n <- shapes$n[s]
    p <- shapes$p[s]
    data <- round(rnorm(n * p) * 4) / 2
    data[sample(n * p, 2)] <- c(1e150, -3e-7)
    out <- rnorm(n * (n - 1) / 2)
    for (form in names(routine_of)) {
      res <- value_v_piip(routine_of[[form]], data, n, p, out)
      expect(identical(res[[2]], ref_numerical(form, data, n, p, out), num.eq = FALSE),
             sprintf("%s, n = %d, p = %d: out differs from the plain arithmetic",
                     form, n, p))
    }
  }
})

test_that("both forms give one variable the same contributions", {
  set.seed(11)
  n <- 12L
  p <- 5L
  data <- rnorm(n * p)
  euclidean <- value_v_piip(routine_of[["euclidean"]], data, n, p, double(66))[[2]]
  cosine <- value_v_piip(routine_of[["cosine"]], data, n, p, double(66))[[2]]
  expect_equal(cosine, euclidean, tolerance = 1e-12)
  # The pair with the largest squared difference comes out lowest.
  one <- value_v_piip(routine_of[["euclidean"]], data[1:n], n, 1L, double(66))[[2]]
  far <- which.max(as.vector(dist(data[1:n])))
  expect_identical(which.min(one), far)
})

test_that("degenerate shapes", {
  cases <- list(
    list(what = "two objects", data = c(3, -1), n = 2L, p = 1L, out = 0,
         expected = -1),
    list(what = "two objects, two variables", data = c(3, -1, 0, 5), n = 2L,
         p = 2L, out = 0.5, expected = -1.5),
    list(what = "one object", data = 4, n = 1L, p = 1L, out = double(0),
         expected = double(0)),
    list(what = "no object", data = double(0), n = 0L, p = 3L,
         out = double(0), expected = double(0)),
    list(what = "no variable", data = double(0), n = 4L, p = 0L,
         out = c(1, 2, 3, 4, 5, 6), expected = c(1, 2, 3, 4, 5, 6)),
    list(what = "a negative n", data = double(0), n = -5L, p = 1L,
         out = double(0), expected = double(0)))
  for (case in cases) for (form in names(routine_of)) {
    res <- value_v_piip(routine_of[[form]], case$data, case$n, case$p, case$out)
    expect_bits(res[[2]], case$expected)
  }
  # A constant variable has no spread: every pair becomes NaN.
  for (form in names(routine_of)) {
    res <- value_v_piip(routine_of[[form]], c(1, 2, 3, 7, 7, 7), 3L, 2L, double(3))
    expect_true(all(is.nan(res[[2]])), info = form)
  }
})

test_that("the per-variable routines refuse a number of objects beyond 32-bit pairs", {
  for (form in names(routine_of)) {
    out <- c(1, 2)
    expect_error(value_v_piip(routine_of[[form]], 1, 46341L, 0L, out),
                 "too many objects: at most 46340 can be compared", fixed = TRUE)
  }
})

test_that("R_pow_di(x, 2) is x * x for every double", {
  set.seed(5)
  x <- c(rnorm(200) * 10^sample(-320:308, 200, replace = TRUE),
         .Machine$double.xmax, -.Machine$double.xmax, 1e200, 1e-200,
         .Machine$double.xmin, 5e-324, -5e-324, 0, -0, NaN, NA, Inf, -Inf)
  expect_bits(value_pow_di(x, 2L), x * x)
})
