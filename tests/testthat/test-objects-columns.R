# How object_similarity reads the columns of a data frame: binary columns,
# columns taken by position, identifiers.


# Mothers as in MASS::birthwt: most have every binary trait FALSE.
mothers <- data.frame(
  age = c(19, 33, 20, 21, 18, 21, 22, 17, 29, 26, 19, 24),
  smoke = c(FALSE, FALSE, TRUE, TRUE, TRUE, FALSE, FALSE, FALSE, TRUE, TRUE, FALSE, FALSE),
  ht = c(FALSE, FALSE, FALSE, FALSE, FALSE, FALSE, TRUE, FALSE, FALSE, FALSE, FALSE, TRUE),
  race = factor(c("black", "other", "white", "white", "white", "other", "white", "other",
                  "white", "white", "other", "black")))

test_that("logical columns in mixed data are symmetric binary, asymmetric = the boolean rule", {
  # Objects whose binary values are all FALSE are like any other.
  s <- quiet_values(mothers, "mixed")
  expect_false(anyNA(s))
  types <- attr(suppressMessages(object_similarity(mothers, "mixed")), "types")
  expect_identical(types, c(numerical = 1L, categorical = 3L))
  # A logical column is a two-level factor: the same numbers.
  as_factors <- mothers
  as_factors$smoke <- factor(as_factors$smoke)
  as_factors$ht <- factor(as_factors$ht, labels = c("no", "yes"))
  expect_identical(quiet_values(as_factors, "mixed"), s)

  # Listed columns follow the boolean rule, by name, position or flags; a
  # two-level factor counts its second level as present.
  binary <- data.frame(a = c(TRUE, FALSE, TRUE, TRUE, FALSE, TRUE),
                       b = c(TRUE, TRUE, FALSE, TRUE, TRUE, FALSE),
                       c = factor(c("off", "on", "on", "off", "on", "on"), levels = c("off", "on")))
  boolean <- quiet_values(data.frame(binary[1:2], c = binary$c == "on"), "boolean")
  for (listed in list(c("a", "b", "c"), 1:3, c(TRUE, TRUE, TRUE), c(3, 1, 2)))
    expect_identical(quiet_values(binary, "mixed", asymmetric = listed), boolean,
                     label = deparse(listed))
  expect_false(identical(quiet_values(binary, "mixed"), boolean))
  # Only the listed columns change: the others stay symmetric.
  one <- suppressMessages(object_similarity(binary, "mixed", asymmetric = c("a", "b")))
  expect_identical(attr(one, "types"), c(boolean = 2L, categorical = 1L))
})

test_that("asymmetric columns that cannot follow the boolean rule are named", {
  twins <- data.frame(a = c(TRUE, FALSE, TRUE, FALSE), a = c(FALSE, TRUE, TRUE, TRUE),
                      n = c(1, 5, 2, 4), check.names = FALSE)
  cases <- list(
    list(quote(object_similarity(mothers, "mixed", asymmetric = "smoker")),
         "'asymmetric' names 'smoker', which is no column of 'x'"),
    list(quote(object_similarity(mothers, "mixed", asymmetric = 7)),
         "'asymmetric' must give columns of 'x' by name or by position (1 to 4)"),
    list(quote(object_similarity(mothers, "mixed", asymmetric = "race")),
         "variable 'race' is listed in 'asymmetric' but is not binary"),
    list(quote(object_similarity(mothers, "mixed", asymmetric = "age")),
         "variable 'age' is listed in 'asymmetric' but is not binary"),
    list(quote(object_similarity(twins, "mixed", asymmetric = "a")),
         "'asymmetric' names 'a', which 2 columns are called (column 1, column 2): give their positions instead, e.g. asymmetric = c(1, 2)"),
    list(quote(object_similarity(mothers[2:3], "boolean", asymmetric = "ht")),
         "under type = \"boolean\" leave it out (every column is asymmetric binary there)"),
    # The cosine rule has no direction for an object of zeros.
    list(quote(object_similarity(USArrests[c("Murder", "Assault")] * 0 + c(0, 1), "cosine")),
         "object 1 ('Alabama') (and 24 other objects) has all values 0"))
  for (case in cases)
    expect_error(suppressMessages(eval(case[[1]])), case[[2]], fixed = TRUE,
                 label = deparse(case[[1]]))
  # Positions resolve what names cannot.
  expect_length(quiet_values(twins, "mixed", asymmetric = 1:2), 6)
})

test_that("pairs kept are standardised as R's mean() would, in place", {
  # The standardisation over the pairs with a value is R's
  #   centred <- v[kept] - mean(v[kept]); v[kept] <- centred / sqrt(mean(centred^2))
  # to the last bit (mean()'s long double sum and its correction), without
  # the copies; a vector the caller still holds is not written over.
  standardise <- function(v) .Call(Tarvok:::C_ext_standardise_present, v)
  by_r <- function(v) {
    kept <- !is.nan(v)
    if (any(kept)) {
      centred <- v[kept] - mean(v[kept])
      v[kept] <- centred / sqrt(mean(centred^2))
    }
    v
  }
  set.seed(31)
  for (case in 1:200) {
    m <- sample(c(1:4, 37, 2000), 1)
    v <- rnorm(m, sample(c(0, -3, 1e8), 1), sample(c(1, 1e-7, 1e6), 1))
    v[sample(m, rbinom(1, m, runif(1)))] <- NaN
    held <- v
    expect_identical(standardise(v), by_r(held), label = sprintf("case %d", case))
    expect_identical(v, held)
  }
  expect_identical(standardise(c(NaN, NaN)), c(NaN, NaN))
  expect_identical(standardise(c(2, 2, NaN)), c(NaN, NaN, NaN))
})

test_that("boolean objects with nothing present share no presence: pairs of two are NA", {
  # Two boolean columns, objects 1, 4 and 6 with nothing present. The
  # boolean rule is the squared-difference rule on rows of unit length; an
  # object of zeros keeps its zeros, and the pairs among such objects are
  # left out of the standardisation.
  x <- cbind(c(0, 1, 1, 0, 1, 0, 1), c(0, 1, 0, 0, 1, 0, 0))
  scaled <- x / pmax(sqrt(rowSums(x^2)), 1)
  expected <- quiet_values(scaled, "numerical")
  absent <- c(1, 4, 6)
  among <- combn(absent, 2)
  pairs <- among[2, ] + (among[1, ] - 1) * 7 - among[1, ] * (among[1, ] + 1) / 2
  expected[pairs] <- NaN
  kept <- !is.nan(expected)
  expected[kept] <- (expected[kept] - mean(expected[kept])) / sqrt(mean((expected[kept] - mean(expected[kept]))^2))
  expect_warning(s <- suppressMessages(object_similarity(x, "boolean")),
                 "3 objects (the first: object 1) have all values 0 in the boolean columns, so the 3 pairs among them share no presence and are NA",
                 fixed = TRUE)
  expect_equal(as.vector(s), expected, tolerance = 1e-12)
  # One such object: every pair has a value, and nothing is said.
  expect_silent(s <- suppressMessages(object_similarity(x[-(4:6), ], "boolean")))
  expect_false(anyNA(s))

  # daisy's examples: flower with V3 asymmetric (11 objects without V3),
  # and the animals coded 0/1, all of them asymmetric (the lobster has
  # nothing present and one answer missing). Among other kinds, the pairs
  # of absent objects take their value from those kinds; the warning comes
  # once.
  warnings <- character()
  s <- withCallingHandlers(suppressMessages(object_similarity(cluster::flower, "mixed", asymmetric = 3)),
                           warning = function(w) {
                             warnings <<- c(warnings, conditionMessage(w))
                             invokeRestart("muffleWarning")
                           })
  expect_length(warnings, 1)
  expect_match(warnings, "11 objects (the first: object 2) have all values 0 in the asymmetric column, so the 55 pairs",
               fixed = TRUE)
  expect_false(anyNA(s))
  expect_gt(cor(as.vector(s), -as.vector(cluster::daisy(cluster::flower, type = list(asymm = 3))),
                method = "spearman"), 0.9)
  animals <- cluster::animals - 1
  s <- suppressMessages(object_similarity(animals, "boolean"))
  expect_false(anyNA(s))
  expect_gt(cor(as.vector(s), -as.vector(cluster::daisy(animals, type = list(asymm = 1:6))), use = "complete",
                method = "spearman"), 0.8)
})

test_that("columns are taken by position, whatever their names", {
  x <- data.frame(a = c(1, 4, 2, 8, 5), b = c(3, 3, 9, 1, 2), c = c(7, 1, 1, 4, 2))
  same <- x
  names(same) <- c("a", "a", "")
  # Each column is itself, not a copy of the first of its name.
  expect_identical(quiet_values(same), quiet_values(x))
  expect_identical(quiet_values(same, "mixed"), quiet_values(x, "mixed"))
  names(same) <- c("a", "a", NA)
  expect_identical(quiet_values(same), quiet_values(x))

  # Messages tell such columns apart.
  flat <- function(v, name) { y <- x; y[[v]] <- 3; names(y) <- name; y }
  cases <- list(
    list(flat(2, c("a", "a", "c")), "variable 'a' (column 2) is constant"),
    list(flat(3, c("a", "b", "")), "variable 3 (unnamed) is constant"),
    list(flat(1, c(NA, "b", "c")), "variable 1 (unnamed) is constant"))
  for (case in cases)
    expect_error(suppressMessages(object_similarity(case[[1]], "mixed")), case[[2]], fixed = TRUE)
  dated <- x
  dated$b <- Sys.Date() + 1:5
  names(dated) <- c("a", "", "c")
  expect_error(object_similarity(dated, "mixed"),
               "variable 2 (unnamed) is of class 'Date'", fixed = TRUE)
})

test_that("identifier columns are refused alone and among other columns alike", {
  cars <- data.frame(make = paste("car", 1:12),
                     origin = factor(rep(c("USA", "non-USA"), 6)),
                     price = c(15, 34, 29, 38, 20, 13, 21, 25, 27, 16, 9, 30),
                     stringsAsFactors = FALSE)
  message <- "variable 'make' (a different value for every one of its 12 objects) looks like an identifier"
  for (case in list(list(cars["make"], "categorical"), list(cars[c("make", "origin")], "categorical"),
                    list(cars, "mixed")))
    expect_error(suppressMessages(object_similarity(case[[1]], case[[2]])), message, fixed = TRUE)
  # Almost an identifier: 11 values among 12 objects (one repeat).
  cars$make[12] <- cars$make[1]
  expect_error(object_similarity(cars, "mixed"),
               "variable 'make' (11 different values among 12 objects) looks like an identifier",
               fixed = TRUE)
  # Several are named at once; codes with repeats, and numbers, are variables.
  cars$model <- letters[1:12]
  expect_error(object_similarity(cars, "mixed"), "variables 'make' (11 different values among 12 objects), 'model' (a different value for every one of its 12 objects) look like identifiers",
               fixed = TRUE)
  cars$make <- rep(c("ford", "fiat", "audi", "kia", "vw", "seat"), 2)
  cars$model <- NULL
  expect_length(quiet_values(cars, "mixed"), 66)
})
