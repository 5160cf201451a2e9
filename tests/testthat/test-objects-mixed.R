# Mixed data: the kinds' similarities combined into one.

test_that("mixed data are combined as the documented expression", {
  # The expression as R writes it. The total is formed with the same
  # operations; mean and deviation come from sums in pair order, so the
  # results agree to rounding.
  in_r <- function(parts, p) {
    total <- Reduce(`+`, Map(function(s, p) sqrt(p) * s, parts, p))
    centred <- total - mean(total)
    centred / sqrt(mean(centred^2))
  }
  # The combining writes over its first part: it is handed copies.
  combine <- function(parts, p) Tarvok:::combine_standardised(lapply(parts, `+`, 0), p)
  set.seed(64)
  for (case in 1:20) {
    kinds <- sample(2:4, 1)
    m <- sample(c(3, 10, 1000, 70001), 1)
    # Standardised parts, as each kind's similarities are.
    parts <- lapply(seq_len(kinds), function(t) {
      s <- rexp(m)^t
      (s - mean(s)) / sqrt(mean((s - mean(s))^2))
    })
    p <- sample(c(1, 2, 7, 0.5, 2.25), kinds, replace = TRUE)
    expect_equal(combine(parts, p), in_r(parts, p), tolerance = 1e-13, label = sprintf("case %d", case))
  }
  # Pairs that a kind leaves NaN take the other kinds, on the scale of all.
  parts <- list(c(1, NaN, 3, NaN, 0.5), c(2, 1, NaN, NaN, -1))
  total <- c(sqrt(2) * 1 + 2, 1 * sqrt(3), sqrt(2) * 3 * sqrt(3 / 2), NaN, sqrt(2) * 0.5 - 1)
  shown <- !is.nan(total)
  centred <- total - mean(total[shown])
  expect_equal(combine(parts, c(2, 1)), centred / sqrt(mean(centred[shown]^2)), tolerance = 1e-15)
})

test_that("mixed similarities hold no copy of the kinds' similarities", {
  # Three kinds, so three pair vectors live at once before they are
  # combined over the first (about 3.1 at the peak). Dropping an attribute
  # of a part the list shares made R wrap it, and the combination then
  # copied the wrapped values: five or more at the peak.
  set.seed(11)
  n <- 1500L
  x <- data.frame(a = rnorm(n), b = rnorm(n), c = factor(sample(4, n, TRUE)),
                  d = ordered(sample(5, n, TRUE)))
  pair_mb <- 8 * n * (n - 1) / 2 / 2^20
  invisible(quiet_values(x[1:50, ], "mixed"))
  before <- gc(reset = TRUE)[2, 2]
  s <- suppressMessages(object_similarity(x, "mixed"))
  peak <- gc()[2, 6]
  expect_lt((peak - before) / pair_mb, 5)
})

test_that("similarities that record their data are not copied to record it", {
  # Categorical and boolean similarities carry their data as an attribute;
  # set on the finished vector, it made R copy the n^2 / 2 values (two
  # pair vectors at the peak instead of one).
  set.seed(12)
  n <- 1500L
  pair_mb <- 8 * n * (n - 1) / 2 / 2^20
  cases <- list(categorical = data.frame(c = factor(sample(4, n, TRUE)), d = factor(sample(3, n, TRUE))),
                boolean = local({b <- sample(0:1, n, TRUE); cbind(b, 1 - b, sample(0:1, n, TRUE))}),
                ordinal = matrix(sample(5, 3 * n, TRUE), n, 3),
                # Objects with nothing present (about one in eight): the
                # values and the library's scratch terms, and the pairs
                # kept standardised in place (5.7 pair vectors before).
                absent = matrix(sample(0:1, 3 * n, TRUE), n, 3))
  bound <- c(categorical = 1.5, boolean = 1.5, ordinal = 1.5, absent = 3.6)
  for (case in names(cases)) {
    type <- if (case == "absent") "boolean" else case
    invisible(suppressWarnings(quiet_values(cases[[case]][1:50, ], type)))
    before <- gc(reset = TRUE)[2, 2]
    s <- suppressWarnings(suppressMessages(object_similarity(cases[[case]], type)))
    peak <- gc()[2, 6]
    expect_lt((peak - before) / pair_mb, bound[[case]], label = case)
    rm(s)
  }
})
