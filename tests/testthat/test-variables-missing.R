# Variables with missing values: each pair on the observations where both
# are present.

# The similarity object as plain parts, for comparisons to the last bit.
simil_parts <- function(s) list(values = as.vector(unclass(s)), statistic = attr(s, "statistic"),
                                 log_tail = attr(s, "log_tail"))

test_that("missing values in the same rows give the complete observations' result, bit for bit", {
  set.seed(3)
  likert <- matrix(sample(1:5, 60 * 4, TRUE), 60, dimnames = list(NULL, paste0("q", 1:4)))
  mixed <- data.frame(a = rnorm(60), f = factor(sample(c("u", "v", "w"), 60, TRUE)),
                      b = sample(1:3, 60, TRUE), g = factor(sample(c("x", "y", "z"), 60, TRUE)))
  cases <- list(
    continuous = list(x = as.matrix(mtcars[, 1:5]), args = list()),
    # Two variables: ties broken at random draw the same numbers too.
    random = list(x = as.matrix(mtcars[, c(1, 3)]), args = list(ties = "random")),
    likert = list(x = likert, args = list()),
    weighted = list(x = likert, args = list(weights = rep(1:3, 20))),
    nominal = list(x = mixed, args = list()))
  for (name in names(cases)) {
    x <- cases[[name]]$x
    gone <- seq(2, nrow(x), by = 7)
    holed <- x
    for (v in seq_len(ncol(x))) holed[gone, v] <- NA
    args <- cases[[name]]$args
    complete_args <- args
    if (!is.null(args$weights)) complete_args$weights <- args$weights[-gone]
    set.seed(11)
    pairwise <- do.call(variable_similarity, c(list(holed, replicates = 199, progress = FALSE), args))
    after_pairwise <- .Random.seed
    set.seed(11)
    complete <- do.call(variable_similarity, c(list(x[-gone, , drop = FALSE], replicates = 199,
                                                    progress = FALSE), complete_args))
    expect_identical(simil_parts(pairwise), simil_parts(complete), label = name)
    expect_identical(after_pairwise, .Random.seed, label = name)
  }
})

test_that("complete data take today's path: na = \"fail\" and the default agree to the last bit", {
  x <- as.matrix(mtcars[, 1:6])
  for (ties in c("midrank", "random")) {
    set.seed(5)
    default <- variable_similarity(x, replicates = 99, progress = FALSE, ties = ties)
    set.seed(5)
    fail <- variable_similarity(x, replicates = 99, progress = FALSE, ties = ties, na = "fail")
    expect_identical(simil_parts(default), simil_parts(fail))
  }
})

test_that("each pair is judged on its own observations, and pairs without enough are NaN", {
  set.seed(8)
  x <- cbind(a = rnorm(40), b = rnorm(40), c = sample(1:4, 40, TRUE))
  x[1:10, "a"] <- NA
  x[31:40, "b"] <- NA
  x[c(5, 15, 25), "c"] <- NA
  # The pair (a, b) is the pair of its 20 common observations alone (a
  # single pair draws its null from the same numbers).
  set.seed(2)
  s <- variable_similarity(x, replicates = 99, progress = FALSE)
  set.seed(2)
  alone <- variable_similarity(na.omit(x[, c("a", "b")]), replicates = 99, progress = FALSE)
  # The ordering term scales by the largest statistic of the call, so the
  # count decides: equal up to one count step.
  expect_lt(abs(as.vector(s)[1] - as.vector(alone)), 1 / 100)
  expect_false(anyNA(s))

  # Too few observations in common, or a variable constant on them.
  y <- x
  y[11:38, "a"] <- NA
  y[c(1:10, 39:40), "c"] <- 1
  expect_warning(s <- variable_similarity(y, replicates = 99, progress = FALSE),
                 "2 of 3 pairs of variables have fewer than 4 observations in common or a variable constant on them, so their similarity is NaN (the first: 'a' and 'b')",
                 fixed = TRUE)
  expect_identical(is.nan(as.vector(s)), c(TRUE, TRUE, FALSE))
})

test_that("missing values are refused where asked, and where the path cannot take them", {
  x <- as.matrix(mtcars[, 1:3])
  x[2, 1] <- NA
  cases <- list(
    list(quote(variable_similarity(x, na = "fail")),
         "variable 'mpg' holds missing values: remove those observations first, e.g. with na.omit(x)"),
    list(quote(variable_similarity(x, algorithm = "literal")),
         "variable 'mpg' holds missing values, which algorithm = \"literal\""),
    list(quote(variable_similarity(cbind(x, none = NA))), "variable 'none' has no observed value"),
    list(quote(variable_similarity(x, na = "drop")), "'arg' should be one of"),
    list(quote(tarvok_bootstrap(x, along = "variables", na = "fail", nboot = 2,
                                r = c(0.8, 1, 1.2))),
         "variable 'mpg' holds missing values: remove those observations first"))
  for (case in cases)
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE, label = deparse(case[[1]]))
})

test_that("a pair's mid-ranks from the variable's codes are those of its values", {
  midranks <- get("midranks", envir = asNamespace("Tarvok"))
  subset_midranks <- get("subset_midranks", envir = asNamespace("Tarvok"))
  set.seed(19)
  # A rare value a pair's rows may all miss, missing answers, a column of
  # distinct values, negative and non-integer values; weights or none.
  columns <- list(c(sample(1:5, 59, TRUE), 40), c(rnorm(30), NA, NA), sample(c(-2, 0.5, 7), 40, TRUE),
                  c(rep(1, 10), 2, rep(3, 9)))
  for (k in seq_along(columns)) {
    column <- columns[[k]]
    code <- match(column, sort(unique(column[!is.na(column)])))
    for (keep in list(!is.na(column), !is.na(column) & seq_along(column) %% 3 != 0,
                      !is.na(column) & column != max(column, na.rm = TRUE))) {
      for (weights in list(NULL, sample(1:3, sum(keep), TRUE)))
        expect_identical(subset_midranks(code, keep, weights), midranks(column[keep], weights),
                         label = paste("column", k))
    }
  }
})
