# Missing values in object_similarity: each pair over the variables
# observed on both objects, rescaled to the weight of all variables.

# Ten objects, four variables of each kind, with holes.
set.seed(181)
holes <- function(x, share = 0.15) { x[sample(length(x), round(share * length(x)))] <- NA; x }
kinds <- list(
  numerical = holes(matrix(round(rnorm(40), 2), 10)),
  cosine = holes(matrix(round(rnorm(40), 2), 10)),
  categorical = holes(matrix(sample(1:3, 40, replace = TRUE), 10)),
  ordinal = holes(matrix(sample(1:5, 40, replace = TRUE), 10)),
  boolean = holes(matrix(rep(c(1, 0, 1, 1, 0), 8), 10)))
kinds$boolean[cbind(1:10, rep(1:4, length.out = 10))] <- 1

test_that("each pair is formed over the variables observed on both objects", {
  for (type in names(kinds)) {
    x <- kinds[[type]]
    expect_equal(quiet_values(x, type), plain_pairwise(x, type), tolerance = 1e-10,
                 label = type)
  }
  # Mixed data: the kinds' pairwise similarities combined as without holes.
  frame <- data.frame(kinds$numerical, factor(kinds$categorical[, 1]),
                      ordered(kinds$ordinal[, 2]))
  parts <- list(plain_pairwise(kinds$numerical, "numerical"),
                plain_pairwise(kinds$categorical[, 1, drop = FALSE], "categorical"),
                plain_pairwise(kinds$ordinal[, 2, drop = FALSE], "ordinal"))
  # A pair that a kind leaves NaN takes the other kinds, rescaled to all.
  weights <- c(4, 1, 1)
  present <- Reduce(`+`, Map(function(s, w) ifelse(is.nan(s), 0, w), parts, weights))
  total <- Reduce(`+`, Map(function(s, w) ifelse(is.nan(s), 0, sqrt(w) * s), parts, weights)) *
    sqrt(6 / present)
  expect_false(anyNA(total))
  expect_equal(quiet_values(frame, "mixed"),
               (total - mean(total)) / sqrt(mean((total - mean(total))^2)), tolerance = 1e-10)
})

test_that("data without missing values give the library's numbers, bit for bit", {
  complete <- lapply(kinds, function(x) { x[is.na(x)] <- 1; x })
  for (type in names(complete)) {
    x <- complete[[type]]
    n <- nrow(x)
    capture.output(library_values <- .C("similarity_objects", data = as.double(x), n = n,
                                        p = ncol(x), out = double(n * (n - 1) / 2),
                                        sim_method = Tarvok:::object_types[[type]],
                                        PACKAGE = "Tarvok")$out)
    expect_identical(quiet_values(x, type), library_values, label = type)
    expect_identical(quiet_values(x, type, na = "fail"), library_values, label = type)
  }
})

test_that("values removed completely at random leave the similarities close", {
  # 200 objects in four groups, 12 numerical variables, a share r = 5% of
  # the values removed at random. A pair loses on average 2r of its p
  # variables; each lost contribution has variance about 1, so its rescaled
  # sum moves by about sqrt(2 r p), against a spread of the pair sums of
  # sqrt(p) for unrelated variables and more for variables that share the
  # groups. So the root mean square difference in standardised units is at
  # most about sqrt(2 r) = 0.32 (that is what unrelated variables give;
  # these give 0.18 to 0.24 over seeds).
  set.seed(3)
  share <- 0.05
  groups <- sample(1:4, 200, replace = TRUE)
  centres <- matrix(rnorm(4 * 12, sd = 2), 4)
  x <- centres[groups, ] + matrix(rnorm(200 * 12), 200)
  full <- quiet_values(x)
  y <- x
  y[sample(length(y), share * length(y))] <- NA
  partial <- quiet_values(y)
  expect_false(anyNA(partial))
  expect_lt(sqrt(mean((partial - full)^2)), sqrt(2 * share))
  expect_gt(cor(partial, full), 0.95)
})

test_that("a pair with no variable in common is NaN and reported", {
  x <- data.frame(a = c(1, 2, NA, 4, 5, 2), b = c(NA, NA, 3, 1, 2, 6))
  expect_warning(s <- quiet_values(x),
                 "2 of 15 pairs of objects have no variable observed on both objects, so their similarity is NaN (the first: objects 1 and 3)",
                 fixed = TRUE)
  expect_identical(which(is.nan(s)), c(2L, 6L))
  expect_equal(s, plain_pairwise(as.matrix(x), "numerical"), tolerance = 1e-10)
  # An object with nothing observed has no pair; in mixed data a pair that
  # lacks one kind takes the others.
  lost <- rbind(x, c(NA, NA))
  expect_warning(quiet_values(lost), "8 of 21 pairs", fixed = TRUE)
  mixed <- data.frame(x, f = factor(c("u", "v", "u", "v", "v", "u")))
  expect_silent(s <- quiet_values(mixed, "mixed"))
  expect_false(anyNA(s))
})

test_that("columns that missing values leave empty are refused; na = \"fail\" refuses any", {
  x <- data.frame(a = c(1, 2, NA, 4), b = c(NA, NA, 3, NA), c = c(1, NA, 1, 1),
                  d = c(1, Inf, 2, 3), f = factor(c("u", NA, "v", "u")))
  cases <- list(
    list(quote(object_similarity(x[c("a", "b")])), "variable 'b' is observed on only 1 object, so it compares no pair of objects"),
    list(quote(object_similarity(x[c("a", "c")])), "variable 'c' is constant on the objects where it is observed"),
    list(quote(object_similarity(x[c("a", "d")])), "variable 'd' holds infinite values"),
    list(quote(object_similarity(x[c("a", "f")], "mixed", na = "fail")),
         "variable 'a' holds missing values, which na = \"fail\" refuses"),
    list(quote(object_similarity(x["f"], "categorical", na = "fail")),
         "variable 'f' holds missing values, which na = \"fail\" refuses"),
    list(quote(object_similarity(x, na = "drop")), "'arg' should be one of"),
    # Each pair that shares a variable shares only a single-pair one.
    list(quote(object_similarity(data.frame(a = c(1, 2, NA, NA), b = c(NA, NA, 1, 2)))),
         "every similarity came out NaN: no pair of objects has a variable observed on both objects"))
  for (case in cases)
    expect_error(suppressMessages(eval(case[[1]])), case[[2]], fixed = TRUE,
                 label = deparse(case[[1]]))
})
