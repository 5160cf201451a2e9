# Variable weights in object_similarity: a weight k counts a column as k
# identical columns.

test_that("a weight 2 gives the numbers of the same column twice", {
  set.seed(62)
  numbers <- data.frame(a = rnorm(9), b = rnorm(9), c = rnorm(9))
  codes <- data.frame(a = sample(1:3, 9, TRUE), b = sample(1:4, 9, TRUE), c = sample(1:3, 9, TRUE))
  frame <- data.frame(x = numbers$a, f = factor(codes$a), o = ordered(codes$b), y = numbers$b)
  cases <- list(
    list(numbers, "numerical"), list(codes, "categorical"), list(codes, "ordinal"),
    list(frame, "mixed"))
  for (case in cases) {
    x <- case[[1]]
    type <- case[[2]]
    for (v in seq_along(x)) {
      w <- replace(rep(1, ncol(x)), v, 2)
      twice <- x[sort(c(seq_along(x), v))]
      # For the first column the additions are the same ones, c + c = 2c,
      # so the bits agree; later, (s + c) + c and s + 2c may round apart.
      if (v == 1)
        expect_identical(quiet_values(x, type, weights = w), quiet_values(twice, type),
                         label = sprintf("%s, column %d", type, v))
      else
        expect_equal(quiet_values(x, type, weights = w), quiet_values(twice, type),
                     tolerance = 1e-13, label = sprintf("%s, column %d", type, v))
    }
  }
  # Cosine: the weight also counts in each object's length.
  expect_equal(quiet_values(numbers, "cosine", weights = c(1, 3, 1)),
               quiet_values(numbers[c(1, 2, 2, 2, 3)], "cosine"), tolerance = 1e-12)
  # Weight 0 leaves the column out, checks included; equal weights change nothing.
  flat <- data.frame(numbers, d = 1)
  expect_identical(quiet_values(flat, weights = c(1, 1, 1, 0)), quiet_values(numbers))
  expect_equal(quiet_values(frame, "mixed", weights = c(0.5, 0.5, 0.5, 0.5)),
               quiet_values(frame, "mixed"), tolerance = 1e-12)
})

test_that("only the ratios of the weights count, however large or small", {
  set.seed(64)
  x <- matrix(rnorm(60), 15)
  frame <- data.frame(a = x[, 1], f = factor(sample(1:3, 15, TRUE)), o = ordered(sample(1:4, 15, TRUE)))
  unweighted <- quiet_values(x)
  for (w in c(1e-200, 1e-5, 3, 1e160, 1e308))
    expect_identical(quiet_values(x, weights = rep(w, 4)), unweighted, label = format(w))
  for (w in c(1e-200, 1e308))
    expect_identical(quiet_values(frame, "mixed", weights = rep(w, 3)),
                     quiet_values(frame, "mixed"), label = format(w))
  # Unequal weights: the same as the same ratios at ordinary size.
  for (scale in c(2^1000, 2^-1000))
    expect_identical(quiet_values(x, weights = c(1, 2, 3, 4) * scale),
                     quiet_values(x, weights = c(1, 2, 3, 4)), label = format(scale))
  expect_equal(quiet_values(x, weights = c(1, 2, 3, 4) * 1e-300),
               quiet_values(x, weights = c(1, 2, 3, 4)), tolerance = 1e-13)
  expect_error(object_similarity(x, weights = c(1e300, 1e-300, 1, 1)),
               "the weight of column 2 (1e-300) is below 2.22507e-308 times the largest (1e+300)", fixed = TRUE)
})

test_that("weights and missing values follow one rule", {
  set.seed(63)
  x <- matrix(round(rnorm(36), 1), 12)
  x[c(3, 17, 20, 31)] <- NA
  w <- c(0.5, 2, 1.25)
  for (type in c("numerical", "cosine", "ordinal"))
    expect_equal(quiet_values(if (type == "ordinal") round(x * 2) else x, type, weights = w),
                 plain_pairwise(if (type == "ordinal") round(x * 2) else x, type, w),
                 tolerance = 1e-10, label = type)
})

test_that("weights that are not one non-negative number per column are refused", {
  for (w in list(c(1, 2), c(1, -1, 1, 1), c(1, NA, 1, 1), c(1, Inf, 1, 1), "1", rep(0, 4)))
    expect_error(object_similarity(USArrests, weights = w),
                 if (identical(w, rep(0, 4))) "'weights' are all 0" else
                   "'weights' must hold one finite, non-negative number per column of 'x' (4)",
                 fixed = TRUE, label = deparse(w))
  # Names that are not the columns in their order would be read by position.
  named <- list(
    list(w = c(Assault = 1, UrbanPop = 1, Rape = 1, Murder = 3), error = "weights[colnames(x)]"),
    list(w = c(Murder = 3, Assault = 1, UrbanPop = 1, Nope = 1), error = "'weights' names 'Nope'"))
  for (case in named)
    expect_error(object_similarity(USArrests, weights = case$w), case$error, fixed = TRUE)
  w <- c(Murder = 3, Assault = 1, UrbanPop = 1, Rape = 1)
  expect_identical(quiet_similarity(USArrests, weights = w),
                   quiet_similarity(USArrests, weights = unname(w)))
})
