# The probability criteria on the tail scale: the extension object's
# engines against the plain R oracle (helper-oracle-tail.R), the R layer
# that chooses the scale, and the tools that read log_height.

search_start <- -1e300
tail_run <- function(values, n, code, epsilon = 1, scale = "standard")
  Tarvok:::tail_engine_run(values, n, code, epsilon, scale)

# Relative agreement, infinities and NaN in the same places.
expect_close <- function(actual, expected, tolerance = 1e-12, label = NULL) {
  same <- (is.na(actual) & is.na(expected)) | (!is.na(actual) & !is.na(expected) & actual == expected)
  ok <- same | abs(actual - expected) <= tolerance * abs(expected)
  expect_true(all(ok %in% TRUE), label = paste(label, "differs at", paste(which(!ok), collapse = ", ")))
}

tail_codes <- c(tippett = 2, fisher = 5, uniform_sum = 6, normal = 7, complete_power = 8)

# Pair vectors where the plain scale saturates (z above 8.3 gives
# pnorm(z) == 1), with ties and moderate values among them.
saturating_cases <- function() {
  set.seed(1616)
  draw <- function(n, mix) {
    p <- n * (n - 1) / 2
    sample(c(rnorm(p, 12, 8)[seq_len(p - mix)], rep(c(9, 30), length.out = mix)))
  }
  list(
    list(n = 3, z = c(20, 35, 9)),
    list(n = 5, z = draw(5, 4)),
    list(n = 7, z = draw(7, 6)),
    list(n = 8, z = c(draw(8, 0)[1:20], rep(40, 8))),
    # every pair beyond the underflow of the tails themselves
    list(n = 5, z = seq(38, 45, length.out = 10)))
}

test_that("tail engines make the oracle's merges at its log heights where the plain scale saturates", {
  for (case in saturating_cases()) for (name in names(tail_codes)) {
    code <- tail_codes[[name]]
    u <- pnorm(case$z, lower.tail = FALSE, log.p = TRUE)
    for (epsilon in if (code == 2) c(0, 0.5, 1) else 1) {
      label <- sprintf("%s, n = %d, epsilon = %g", name, case$n, epsilon)
      expected <- tail_oracle_engine(case$n, code, u, epsilon)
      actual <- tail_run(case$z, case$n, code, epsilon)
      got <- seq_len(case$n - 1)
      expect_identical(actual$merge_lo[got], expected$merge_lo, label = label)
      expect_identical(actual$merge_hi[got], expected$merge_hi, label = label)
      expect_close(actual$log_height[got], expected$log_height, label = label)
      # Some merge is within 1e-16 of similarity 1, a height the plain scale
      # rounds to 0.
      expect_true(any(expected$log_height < -37), label = label)
    }
  }
})

test_that("probabilities on [0, 1] enter as log1p(-s), 0 and 1 included", {
  cases <- list(c(0.2, 1 - 1e-12, 0.9, 0.5, 1, 0.7),
                c(0, 0, 0.3, 0.2, 0, 0.6),                      # ties at 0
                c(1, 0, 0.4, 0, 0.3, 1, 0, 0.5, 0.2, 1 - 1e-9))  # 0 beside 1
  for (s in cases) for (code in tail_codes) {
    n <- (1 + sqrt(1 + 8 * length(s))) / 2
    label <- sprintf("code %d on (%s)", code, paste(format(s), collapse = ", "))
    expected <- tail_oracle_engine(n, code, log1p(-s))
    actual <- tail_run(s, n, code, scale = "given")
    got <- seq_len(n - 1)
    expect_identical(actual$merge_lo[got], expected$merge_lo, label = label)
    expect_identical(actual$merge_hi[got], expected$merge_hi, label = label)
    expect_close(actual$log_height[got], expected$log_height, label = label)
  }
})

test_that("tail rules agree with a high-precision evaluation of the plain rules", {
  skip_if_not_installed("Rmpfr")
  bits <- 1000
  big <- function(x) Rmpfr::mpfr(x, bits)
  # One merge of (1, 2) at the largest similarity, then the union against 3:
  # the second merge's log height is the rule's value for sim(1, 3) and
  # sim(2, 3). Similarities given by their tails, far beyond double's 1.
  tails <- list(c(-300, -500), c(-50, -2000), c(-1e-3, -40), c(-5, -5))
  for (u in tails) {
    z <- qnorm(u, lower.tail = FALSE, log.p = TRUE)
    input <- c(100, z)  # (1, 2) merges first
    # The tails the engine reads (qnorm's far tail is not exact).
    u <- pnorm(z, lower.tail = FALSE, log.p = TRUE)
    t_lo <- exp(big(u[1])); t_hi <- exp(big(u[2]))  # the two tails, exactly
    s_lo <- 1 - t_lo; s_hi <- 1 - t_hi
    expected <- list(
      # complete_power: 1 - max((1 - s)^2)
      "8" = log(max(t_lo^2, t_hi^2)),
      # tippett, epsilon 1: max(s^2), tail 1 - s^2
      "2" = log(1 - max(s_lo^2, s_hi^2)),
      # fisher with sizes 1: df 2 quantiles -2 log(tail), df 4 upper tail
      # exp(-q/2) (1 + q/2)
      "5" = {
        q <- -2 * log(t_lo) - 2 * log(t_hi)
        log(exp(-q / 2) * (1 + q / 2))
      },
      # uniform_sum over 2 pairs: tail F(t_lo + t_hi; 2) = T^2 / 2 below 1
      "6" = log((t_lo + t_hi)^2 / 2))
    for (code in names(expected)) {
      got <- tail_run(input, 3, as.integer(code))$log_height[2]
      want <- Rmpfr::asNumeric(expected[[code]])
      expect_lte(abs(got - want), 1e-13 * abs(want), label = sprintf("code %s at u = (%g, %g)", code, u[1], u[2]))
    }
  }
})

test_that("where nothing saturates, tail and double give the same merges and heights", {
  # uniform_sum is left out: beyond 20 terms "double" refers its sums to
  # the normal law, the tail scale to the law of the sum itself.
  set.seed(160)
  n <- 14
  p <- n * (n - 1) / 2
  cases <- list(z = rnorm(p, 0, 1.2), given = runif(p, 0.05, 0.7))
  for (kind in names(cases)) {
    values <- cases[[kind]]
    s <- diag(n)
    s[lower.tri(s)] <- if (kind == "z") pnorm(values) else values
    s <- s + t(s) - diag(n)
    for (name in setdiff(names(tail_codes), "uniform_sum")) {
      label <- paste(kind, name)
      tail <- tarvok_hclust(s, name)
      double <- tarvok_hclust(s, name, precision = "double")
      expect_identical(tail$merge, double$merge, label = label)
      expect_close(tail$height, double$height, label = label)
      expect_identical(tail$height, exp(tail$log_height), label = label)
      expect_null(double$log_height)
    }
  }
  # With the normal law beyond 20 terms, as "double" has it, the sums kept
  # per pair make the plain scale's merges, sums of hundreds of pairs
  # included. (Up to 20 terms the plain alternating sum cancels to about
  # 1e-9 near the middle of its range; the tail scale's recursion does not.)
  for (kind in names(cases)) {
    values <- cases[[kind]]
    run <- Tarvok:::tail_engine_run(values, n, 6, 1, if (kind == "z") "standard" else "given",
                                    sum_law = "normal")
    literal <- Tarvok:::engine_run(if (kind == "z") pnorm(values) else values, n, 6)
    expect_identical(run$merge_lo, literal$merge_lo[1:(n - 1)], label = kind)
    expect_identical(run$merge_hi, literal$merge_hi[1:(n - 1)], label = kind)
    expect_close(run$height, literal$height[1:(n - 1)], 1e-9, label = kind)
  }
})

test_that("fisher and uniform_sum from additive pair statistics make the oracle's trees on ordinary data", {
  # The oracle sums each statistic over all member pairs at every update;
  # the engine adds the two sides' statistics. Up to 60 objects, so that
  # the sums run over hundreds of pairs (every form of the law is reached).
  set.seed(2560)
  for (n in c(9, 25, 60)) {
    p <- n * (n - 1) / 2
    cases <- list(z = list(values = rnorm(p, 0.5, 1.5), scale = "standard"),
                  given = list(values = runif(p, 0.02, 0.98), scale = "given"))
    for (kind in names(cases)) for (code in c(5, 6)) {
      case <- cases[[kind]]
      u <- if (kind == "z") pnorm(case$values, lower.tail = FALSE, log.p = TRUE)
           else log1p(-case$values)
      label <- sprintf("code %d, %s, n = %d", code, kind, n)
      expected <- tail_oracle_engine(n, code, u)
      actual <- tail_run(case$values, n, code, scale = case$scale)
      expect_identical(actual$merge_lo, expected$merge_lo, label = label)
      expect_identical(actual$merge_hi, expected$merge_hi, label = label)
      expect_close(actual$log_height, expected$log_height, label = label)
      expect_true(all(actual$log_height <= 0), label = label)
    }
  }
})

# The law of a sum of m uniforms in logs, and its value from the
# alternating sum in enough bits to hold its cancellation (about m / 2),
# from the lower half (F(x) = 1 - F(m - x) above it).
sum_uniform_law <- function(x, m) .Call(Tarvok:::C_ext_log_sum_uniform, as.double(x),
                                        as.integer(m))
sum_uniform_exact <- function(x, m) {
  if (x > m / 2) {
    lower <- Rmpfr::mpfr(sum_uniform_exact(m - x, m), 200)
    return(Rmpfr::asNumeric(log1p(-exp(lower))))
  }
  big <- Rmpfr::mpfr(x, max(3000, ceiling(0.5 * m + 300)))
  i <- 0:floor(x)
  Rmpfr::asNumeric(log(sum((-1)^i * Rmpfr::chooseMpfr(m, i) * (big - i)^m) /
                         Rmpfr::factorialMpfr(m)))
}
# Where the evaluation changes form for m > 48 in the lower half: at x = 1
# (below, x^m / m!), where the alternating sum's first ratio passes 0.9
# or 4 (x - 1) passes m (beyond, the inversion), and at the middle.
sum_uniform_switches <- function(m) {
  alternating <- uniroot(function(x) log(m) + m * log1p(-1 / x) - log(0.9),
                         c(1 + 1e-9, m / 2), tol = 1e-13)$root
  c(1, min(alternating, 1 + m / 4), m / 2)
}

test_that("the law of a sum of uniforms holds F to 1e-12 of a high-precision evaluation", {
  skip_if_not_installed("Rmpfr")
  # Relative error in F (the error of log F) at most 1e-12, and 4e-15 of
  # |log F| where that is larger (below F = 1e-100: the rounding of the
  # exponent m L(c) - c (x - m / 2), whose parts exceed log F); at and
  # near every switch as on a coarse grid.
  large <- identical(Sys.getenv("TARVOK_TEST_LARGE"), "true")
  ms <- if (large) c(1:48, 49:80, seq(83, 1000, by = 13), 2000, 5000) else
    c(1:6, 11, 20, 21, 35, 48, 49, 50, 64, 100, 300, 1000)
  steps <- if (large) c(0, 1e-12, 1e-9, 1e-6, 1e-3, 0.1) else c(0, 1e-9, 1e-3)
  for (m in ms) {
    x <- seq(0.03, 0.97, length.out = if (large) 25 else 9) * m + 0.011
    if (m > 48) {
      around <- outer(sum_uniform_switches(m), c(-steps, steps) * m, "+")
      x <- c(x, as.vector(around))
    }
    x <- unique(c(0.5, 1 - 1e-9, 1.25, x))
    x <- x[x > 0 & x < m]
    for (at in x) {
      want <- sum_uniform_exact(at, m)
      got <- sum_uniform_law(at, m)
      expect_lte(abs(got - want), max(1e-12, 4e-15 * abs(want)),
                 label = sprintf("m = %d, x = %.17g", m, at))
    }
  }
  # Below T = 1 exactly m log T - lgamma(m + 1), far below double's range.
  law <- sum_uniform_law
  expect_equal(law(1e-200, 500), 500 * log(1e-200) - lgamma(501), tolerance = 1e-15)
  # At m = 21, T = 1 the normal law is far off: the exact log F is -45.38.
  expect_equal(law(1, 21), -lgamma(22), tolerance = 1e-15)
  expect_lt(law(1, 21), pnorm(1, 10.5, sqrt(21 / 12), log.p = TRUE) - 15)
  expect_equal(law(c(10.5, 5000, 2.5e8), c(21L, 10000L, 500000000L)), log(rep(0.5, 3)),
               tolerance = 1e-14)
})

test_that("the law of a sum of uniforms rises in T and falls in m through every switch", {
  # Steps of 1e-7 (relative to m) on either side of each switch, where the
  # previous forms dropped by up to 1.4e-6 in log F: F rises in T, and a
  # uniform more lowers it (F(T; m + 1) < F(T; m)).
  large <- identical(Sys.getenv("TARVOK_TEST_LARGE"), "true")
  ms <- if (large) 49:1000 else c(49:52, 64, 80, 100, 299, 300, 1000, 4000)
  law <- sum_uniform_law
  for (m in ms) {
    for (at in sum_uniform_switches(m)) {
      x <- at + seq(-20, 20) * 1e-7 * m
      x <- x[x > 0 & x < m]
      lower <- law(x, m)
      label <- sprintf("m = %d, switch %.6g", m, at)
      expect_true(all(diff(lower) > 0), label = label)
      expect_true(all(law(x, m + 1) < lower), label = label)
    }
  }
  # Far beyond any table: m of a tree of 46340 objects, (n / 2)^2.
  for (m in c(1e6, 5.4e8)) {
    x <- m / 2 + sqrt(m / 12) * c(-30, -5, -1, -1e-3, 0, 1e-3, 1, 5)
    expect_true(all(diff(law(x, m)) > 0), label = paste("m", m))
    expect_equal(law(m / 2 + sqrt(m / 12) * c(-5, -1), m), pnorm(c(-5, -1), log.p = TRUE),
                 tolerance = 1e-3, label = paste("m", m))
  }
})

test_that("fisher's tail on the tail scale agrees with a high-precision evaluation of the chi-square law", {
  skip_if_not_installed("Rmpfr")
  # Two objects against a third: the union's tail is the upper tail of the
  # chi-square law of 4 degrees of freedom at W = -2 (u_13 + u_23), and with
  # m member pairs in general the gamma tail of shape m at W / 2, which for
  # whole m is exp(-W/2) sum_(j < m) (W/2)^j / j!.
  gamma_tail <- function(half_w, m) {
    h <- Rmpfr::mpfr(half_w, 400)
    j <- 0:(m - 1)
    Rmpfr::asNumeric(-h + log(sum(h^j / Rmpfr::factorialMpfr(j))))
  }
  # n = 4: (1, 2) then (3, 4) merge first; the last merge has m = 4 pairs.
  for (u in list(c(-3, -2, -40, -700), c(-1e-3, -2e-3, -5, -0.5), c(-200, -100, -900, -1000))) {
    z <- qnorm(u, lower.tail = FALSE, log.p = TRUE)
    u <- pnorm(z, lower.tail = FALSE, log.p = TRUE)
    input <- c(60, z[1], z[2], z[3], z[4], 50)  # (1,2), (1,3), (1,4), (2,3), (2,4), (3,4)
    got <- tail_run(input, 4, 5)$log_height[3]
    expect_lte(abs(got - gamma_tail(-sum(u), 4)), 1e-13 * abs(got), label = paste(u, collapse = ", "))
  }
})

test_that("one call gives the tree: merge table and order as the library's conversion makes them", {
  set.seed(5)
  n <- 30
  z <- rnorm(n * (n - 1) / 2)
  for (code in tail_codes) {
    run <- tail_run(z, n, code)
    tree <- Tarvok:::merge_tree(n, c(run$merge_lo, 0L), c(run$merge_hi, 0L))
    expect_identical(run$merge, tree$merge, label = sprintf("code %d", code))
    expect_identical(run$order, tree$order, label = sprintf("code %d", code))
    expect_identical(run$height, exp(run$log_height))
    expect_length(run$log_height, n - 1)
  }
})

test_that("uniform_sum on the tail scale never gives a height below 0", {
  # The plain alternating sum lands above 1 on these similarities near 1.
  set.seed(1)
  n <- 8
  s <- diag(n)
  s[lower.tri(s)] <- 1 - runif(n * (n - 1) / 2)^6 * 0.02
  s <- s + t(s) - diag(n)
  expect_true(any(tarvok_hclust(s, "uniform_sum", precision = "double", heights = "literal")$height < 0))
  expect_true(all(tarvok_hclust(s, "uniform_sum", precision = "double")$height >= 0))
  tail <- tarvok_hclust(s, "uniform_sum")
  expect_true(all(tail$height >= 0 & tail$height <= 1))
  expected <- tail_oracle_engine(n, 6, log1p(-s[lower.tri(s)]))
  expect_close(tail$log_height, expected$log_height)
})

test_that("NaN similarities take part as on the plain scale", {
  z <- c(20, NaN, 30, 10, 12, 25)  # n = 4
  for (code in tail_codes) {
    expected <- tail_oracle_engine(4, code, pnorm(z, lower.tail = FALSE, log.p = TRUE))
    if (identical(expected, oracle_no_pair)) {
      expect_error(tail_run(z, 4, code), oracle_no_pair, label = sprintf("code %d", code))
      next
    }
    actual <- tail_run(z, 4, code)
    expect_identical(actual$merge_lo[1:3], expected$merge_lo, label = sprintf("code %d", code))
    expect_identical(actual$merge_hi[1:3], expected$merge_hi, label = sprintf("code %d", code))
    expect_close(actual$log_height[1:3], expected$log_height, label = sprintf("code %d", code))
  }
  # The first-maximum engine passes the NaN of row 1 over for row 2, then
  # merges at the NaN that the union carries; the exhaustive engine never
  # chooses a NaN, so once only NaN is left it cannot finish.
  nan_case <- c(0.4, NaN, 0.3)
  tippett <- tail_run(nan_case, 3, 2, scale = "given")
  expect_identical(c(tippett$merge_lo[1:2], tippett$merge_hi[1:2]), c(2L, 1L, 3L, 2L))
  expect_equal(tippett$log_height[1], log1p(-0.3), tolerance = 1e-14)
  expect_true(is.nan(tippett$log_height[2]))
  expect_error(tail_run(nan_case, 3, 8, scale = "given"), oracle_no_pair)
  expect_error(tarvok_hclust(matrix(c(1, NaN, 0.5, NaN, 1, NaN, 0.5, NaN, 1), 3), "fisher"),
               "could not merge every cluster: 's' holds 2 NaN similarities")
})

test_that("the tail path reads the user's similarities in place and leaves them as they were", {
  s <- suppressMessages(object_similarity(quakes[1:40, ], "numerical"))
  kept <- unclass(s) + 0
  tree <- tarvok_hclust(s, "uniform_sum")
  expect_identical(unclass(s), kept)
  expect_true(all(is.finite(tree$log_height)))
  expect_error(.Call(Tarvok:::C_ext_tail_hclust, 1:3, 3L, 0L, 5L, 1, 0L), "doubles")
  expect_error(tail_run(c(0.5, 0.5, 0.5), 3, 9), "no tail scale")
  expect_error(tail_run(c(0.5, 0.5), 3, 5), "need 3 similarities")
})

test_that("precision is chosen by name, and ignored by the criteria that do not read probabilities", {
  s <- suppressMessages(object_similarity(USArrests, "numerical"))
  for (name in c("average", "minimum", "penalized_max")) {
    a <- tarvok_hclust(s, name)
    b <- tarvok_hclust(s, name, precision = "double")
    expect_identical(a[c("merge", "height", "order")], b[c("merge", "height", "order")])
    expect_null(a$log_height)
    expect_null(a$precision)
  }
  expect_identical(tarvok_hclust(s, "fisher", precision = "d")$precision, "double")
  for (wrong in list("single", TRUE, NA, c("double", "tail"), ""))
    expect_error(tarvok_hclust(s, "fisher", precision = wrong), "'precision' must be \"tail\"")
  # "double" is the library's literal algorithm.
  literal <- Tarvok:::engine_run(pnorm(as.vector(unclass(s))), 50, 7)
  expect_identical(tarvok_hclust(s, "normal", precision = "double")$height, literal$height[1:49])
})

test_that("tarvok_info says which scale was used and where heights decrease; hclust's tools still work", {
  s <- suppressMessages(object_similarity(swiss, "numerical"))
  tree <- tarvok_hclust(s, "fisher")
  expect_true(any(grepl("Cluster method   : fisher", capture.output(print(tree)))))
  shown <- capture.output(print(tarvok_info(tree)))
  expect_true(any(grepl("log of the upper tail", shown)))
  drops <- sum(diff(tree$height) < 0)
  expect_gt(drops, 0)
  expect_true(any(grepl(sprintf("decreases at %d of the %d merges", drops, 46), shown)))
  expect_true(any(grepl("plain double", capture.output(print(tarvok_info(tarvok_hclust(s, "fisher", precision = "double")))))))
  expect_false(any(grepl("Inversions", capture.output(print(tarvok_info(tarvok_hclust(s, "minimum")))))))

  expect_s3_class(tree, "hclust")
  expect_length(unique(stats::cutree(tree, k = 3)), 3)
  expect_error(stats::cutree(tree, h = 0.5), "not sorted")
  monotone <- tarvok_rescale(tree, "monotone")
  expect_identical(monotone$height, cummax(tree$height))
  expect_identical(monotone$log_height, cummax(tree$log_height))
  expect_identical(monotone$merge, tree$merge)
  expect_length(unique(stats::cutree(monotone, h = monotone$height[44])), 3)
  expect_false(any(grepl("Inversions", capture.output(print(tarvok_info(monotone))))))
  expect_true(any(grepl("merge numbers", capture.output(print(tarvok_info(tarvok_rescale(tree, "rank")))))))
  expect_s3_class(stats::as.dendrogram(tree), "dendrogram")
  expect_identical(as.vector(stats::cophenetic(tree)) > 0, rep(TRUE, 47 * 46 / 2))
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  plot(tree)
  expect_silent(stats::rect.hclust(tree, k = 3))
  nan_tree <- tree
  nan_tree$height[3] <- NaN
  expect_error(tarvok_rescale(nan_tree, "monotone"), "NaN heights")
})

test_that("the log scale reads log_height, so merges whose heights round to 0 stay apart", {
  s <- suppressMessages(object_similarity(quakes[1:300, ], "numerical"))
  tail <- tarvok_hclust(s, "complete_power")
  double <- tarvok_hclust(s, "complete_power", precision = "double")
  expect_gt(sum(double$height == 0), 10)
  shown <- tarvok_rescale(tail, "log")
  expect_equal(shown$height, tail$log_height / log(10) - shown$height.floor.log10, tolerance = 1e-14)
  expect_equal(min(shown$height), 1)
  expect_gt(length(unique(shown$height)), length(unique(tarvok_rescale(double, "log")$height)) + 10)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_identical(tarvok_plot(tail)$height, shown$height)
})

test_that("fisher at 2000 objects from additive statistics makes the plain scale's tree", {
  # Fisher's statistic kept per pair against the plain scale's quantile
  # round trip, over many merges of large clusters. About 10 s: run with
  # TARVOK_TEST_LARGE=true.
  skip_if_not(identical(Sys.getenv("TARVOK_TEST_LARGE"), "true"),
              "large case: set TARVOK_TEST_LARGE=true")
  set.seed(2000)
  n <- 2000
  s <- matrix(0, n, n)
  s[lower.tri(s)] <- runif(n * (n - 1) / 2, 0.05, 0.7)
  s <- s + t(s)
  diag(s) <- 1
  tail <- tarvok_hclust(s, "fisher")
  double <- tarvok_hclust(s, "fisher", precision = "double")
  # While the merges' similarities stay above 1e-290: below, the plain
  # scale's values round to 0 and tie, where the tail scale ranks them by
  # log s.
  reach <- which(-tail$log_height < 1e-290)[1] - 1
  expect_gt(reach, 1900)
  expect_identical(tail$merge[seq_len(reach), ], double$merge[seq_len(reach), ])
  expect_close(tail$height[seq_len(reach)], double$height[seq_len(reach)], 1e-9)
})

# The clusters a tree forms, merge by merge, named by the objects' labels
# (sorted member lists), and its heights.
formed_clusters <- function(tree, labels) {
  members <- list()
  vapply(seq_len(nrow(tree$merge)), function(s) {
    side <- function(k) if (k < 0) labels[-k] else members[[k]]
    members[[s]] <<- sort(c(side(tree$merge[s, 1]), side(tree$merge[s, 2])))
    paste(members[[s]], collapse = " ")
  }, "")
}

test_that("permuting the objects gives the same tree up to relabelling", {
  # Ordinary data (three groups in five variables, standardised
  # similarities) for every criterion on both scales; data whose
  # probabilities saturate (groups 12 sd apart: pnorm(z) rounds to 1 for
  # most pairs within them) on the tail scale, where every criterion that
  # reads probabilities then ranks by the data, not by position.
  set.seed(2024)
  centres <- list(ordinary = 1.5, saturating = 12)
  criteria <- c("penalized_max", "tippett", "average", "minimum", "fisher", "uniform_sum",
                "normal", "complete_power")
  for (kind in names(centres)) {
    n <- 24
    x <- matrix(rnorm(n * 5), n) + centres[[kind]] * rep(1:3, each = 8)
    z <- -as.matrix(dist(x))^2
    z <- (z - mean(z[lower.tri(z)])) / stats::sd(z[lower.tri(z)])
    # Saturating: spread over -5 ... 35, most pairs within a group above 8.3.
    if (kind == "saturating")
      z <- (z - min(z[lower.tri(z)])) / diff(range(z[lower.tri(z)])) * 40 - 5
    order <- sample(n)
    as_simil <- function(m) Tarvok:::new_simil(m[lower.tri(m)], nrow(m), scale = "standard")
    original <- as_simil(z)
    permuted <- as_simil(z[order, order])
    for (criterion in criteria) {
      scales <- if (kind == "ordinary") c("tail", "double") else "tail"
      for (precision in scales) {
        label <- paste(kind, criterion, precision)
        a <- tarvok_hclust(original, criterion, precision = precision)
        b <- tarvok_hclust(permuted, criterion, precision = precision)
        expect_identical(formed_clusters(b, order), formed_clusters(a, seq_len(n)), label = label)
        expect_equal(b$height, a$height, tolerance = 1e-12, label = label)
      }
    }
  }
})

test_that("late merges of well separated groups are ranked by the data below e^-745", {
  skip_if_not_installed("Rmpfr")
  # Groups A, B, C of 12, 14 and 14 objects, alike within (0.9), nearly
  # unrelated between: the unions of two groups have similarities below
  # e^-745, where log(1 - s) rounds to 0 and every such merge once tied
  # (and went by position). A replay in 400 bits of the three candidate
  # unions (the sum S of their m similarities, s = F(S; m) under
  # uniform_sum, the lower tail of the gamma law of shape m at Fisher's
  # half statistic under fisher; complete_power below) says which pair
  # joins first.
  set.seed(745)
  sizes <- c(A = 12, B = 14, C = 14)
  group <- rep(names(sizes), sizes)
  between <- c(AB = 0.003, AC = 0.0036, BC = 0.0025)
  n <- length(group)
  s <- matrix(0, n, n)
  for (i in 1:n) for (j in 1:n) {
    s[i, j] <- if (group[i] == group[j]) 0.9 + 0.05 * runif(1)
               else between[[paste(sort(c(group[i], group[j])), collapse = "")]] *
                 (1 + 0.2 * runif(1))
  }
  s[upper.tri(s)] <- t(s)[upper.tri(s)]
  exact_log_similarity <- function(criterion, block) {
    m <- length(block)
    if (criterion == "uniform_sum") {
      S <- sum(Rmpfr::mpfr(block, 400))
      i <- 0:floor(Rmpfr::asNumeric(S))
      Rmpfr::asNumeric(log(sum((-1)^i * Rmpfr::chooseMpfr(m, i) * (S - i)^m) /
                             Rmpfr::factorialMpfr(m)))
    } else {
      pgamma(sum(-log1p(-block)), m, log.p = TRUE)
    }
  }
  # complete_power's unions follow the history: replayed in 400 bits along
  # the tree's own merges within the groups (which the data decide alone),
  # 1 - s(lo + hi, k) = max((1 - s(lo, k))^(N / n_lo), (1 - s(hi, k))^(N / n_hi)).
  # It keeps a union's similarity of the order of its sides', so its case
  # has standardised similarities whose probabilities lie below e^-800
  # between the groups (z near -40, beyond double's range as pnorm(z)).
  z <- matrix(0, n, n)
  shift <- c(AB = -40.5, AC = -40, BC = -41)
  for (i in 1:n) for (j in 1:n) {
    z[i, j] <- if (group[i] == group[j]) 10 + runif(1)
               else shift[[paste(sort(c(group[i], group[j])), collapse = "")]] + 0.1 * runif(1)
  }
  z[upper.tri(z)] <- t(z)[upper.tri(z)]
  # In logs of the misses, L = log(1 - s): the union's L is the larger of
  # (N / n_side) L_side, and log s = log(-expm1(L)) keeps the small s.
  complete_replay <- function(tree) {
    w <- log1p(-Rmpfr::pnorm(Rmpfr::mpfr(z, 400)))
    members <- as.list(seq_len(n))
    live <- rep(TRUE, n)
    for (step in seq_len(n - 3)) {
      lo <- tree$merge_lo[step]; hi <- tree$merge_hi[step]
      n_lo <- length(members[[lo]]); n_hi <- length(members[[hi]])
      for (k in which(live)) {
        if (k == lo || k == hi) next
        w[lo, k] <- w[k, lo] <- max(w[lo, k] * ((n_lo + n_hi) / n_lo),
                                    w[hi, k] * ((n_lo + n_hi) / n_hi))
      }
      members[[lo]] <- c(members[[lo]], members[[hi]])
      live[hi] <- FALSE
    }
    left <- which(live)
    name <- vapply(left, function(k) group[members[[k]][1]], "")
    pairs <- combn(3, 2)
    values <- apply(pairs, 2, function(p)
      Rmpfr::asNumeric(log(-expm1(w[left[p[1]], left[p[2]]]))))
    names(values) <- apply(pairs, 2, function(p) paste(sort(name[p]), collapse = ""))
    values
  }
  for (criterion in c("uniform_sum", "fisher", "complete_power")) {
    replay <- if (criterion == "complete_power")
      complete_replay(Tarvok:::tail_engine_run(z[lower.tri(z)], n, 8L, 1, "standard"))
    else vapply(names(between), function(pair) {
      a <- group == substr(pair, 1, 1); b <- group == substr(pair, 2, 2)
      exact_log_similarity(criterion, as.vector(s[a, b]))
    }, 0)
    expect_true(all(replay < -745), label = paste(criterion, paste(round(replay), collapse = " ")))
    expected <- names(which.max(replay))
    # Every order of the three groups among the objects.
    for (groups in list(c("A", "B", "C"), c("C", "B", "A"), c("B", "C", "A"), c("C", "A", "B"))) {
      order <- unlist(lapply(groups, function(g) which(group == g)))
      given <- if (criterion == "complete_power") z else s
      permuted <- given[order, order]
      tree <- tarvok_hclust(Tarvok:::new_simil(permuted[lower.tri(permuted)], n,
                                               scale = if (criterion == "complete_power")
                                                 "standard" else "probability"), criterion)
      clusters <- formed_clusters(tree, group[order])
      last_but_one <- strsplit(clusters[n - 2], " ")[[1]]
      expect_identical(paste(sort(unique(last_but_one)), collapse = ""), expected,
                       label = paste(criterion, paste(groups, collapse = "")))
    }
  }
})

test_that("average ranks unions of nearly unrelated clusters by their similarities", {
  skip_if_not_installed("Rmpfr")
  # Groups A, B, C of 5, 6 and 6 objects, alike within (0.9), nearly
  # unrelated between (1e-20, and 1e-310 where a similarity is held as its
  # log): the mean of such similarities taken through their tails, which
  # all round to 1, once gave every union of two groups w = 0, and the
  # merge went by position. The union's similarity under average is the
  # mean of its block, replayed in 400 bits; single and minimum read the
  # same data as a check of the held logs.
  set.seed(20)
  sizes <- c(A = 5, B = 6, C = 6)
  group <- rep(names(sizes), sizes)
  n <- length(group)
  level <- c(AB = 1 + 1e-6, AC = 1 + 2e-6, BC = 1)
  for (scale in c(1e-20, 1e-310)) {
    s <- matrix(0, n, n)
    for (i in 1:n) for (j in 1:n)
      s[i, j] <- if (group[i] == group[j]) 0.9 + 0.05 * runif(1)
                 else scale * level[[paste(sort(c(group[i], group[j])), collapse = "")]] *
                   (1 + 1e-8 * runif(1))
    s[upper.tri(s)] <- t(s)[upper.tri(s)]
    block <- function(pair, f) {
      a <- group == substr(pair, 1, 1); b <- group == substr(pair, 2, 2)
      f(as.vector(s[a, b]))
    }
    exact <- list(
      average = do.call(c, lapply(names(level), block,
                                  f = function(v) sum(Rmpfr::mpfr(v, 400)) / length(v))),
      single = vapply(names(level), block, 0, f = max),
      minimum = vapply(names(level), block, 0, f = min))
    codes <- c(average = 3L, single = 1L, minimum = 4L)
    for (criterion in names(exact)) {
      expected <- names(level)[which.max(Rmpfr::asNumeric(exact[[criterion]] / scale))]
      for (groups in list(c("A", "B", "C"), c("C", "B", "A"), c("B", "C", "A"),
                          c("C", "A", "B"))) {
        order <- unlist(lapply(groups, function(g) which(group == g)))
        permuted <- s[order, order]
        tree <- Tarvok:::tail_engine_run(permuted[lower.tri(permuted)], n, codes[[criterion]], 0,
                                         "probability")
        clusters <- formed_clusters(tree, group[order])
        last_but_one <- strsplit(clusters[n - 2], " ")[[1]]
        label <- paste(criterion, scale, paste(groups, collapse = ""))
        expect_identical(paste(sort(unique(last_but_one)), collapse = ""), expected, label = label)
        # Its height keeps the similarity's digits: log(1 - s) = -s.
        want <- unname(Rmpfr::asNumeric(exact[[criterion]][match(expected, names(level))] / scale))
        expect_equal(-tree$log_height[n - 2] / scale, want, tolerance = 1e-9, label = label)
      }
    }
  }
})

# A questionnaire: n respondents, items on five-point scales loading on
# `factors` factors in turn (strongly: many pairs of items lie beyond
# their null samples, where the plain scale holds 1 - 2^-53).
questionnaire <- function(n, items, factors, seed) {
  set.seed(seed)
  f <- matrix(rnorm(n * factors), n)
  load <- rep(seq_len(factors), length.out = items)
  d <- as.data.frame(lapply(seq_len(items), function(j) {
    x <- f[, load[j]] * 1.6 + rnorm(n)
    factor(cut(x, c(-Inf, -1.5, -0.5, 0.5, 1.5, Inf), labels = FALSE), ordered = TRUE)
  }))
  names(d) <- paste0("q", seq_len(items))
  d
}

test_that("trees of variables do not depend on the column order, for every criterion", {
  # The similarities once, then the same object with its variables in
  # another order: on the tail scale every criterion makes the same
  # clusters (criteria 1, 3 and 4 included, which read log tails of
  # probabilities there); on the plain scale the saturated pairs tie and
  # go by position. penalized_max (epsilon 1 and 0.1) adds epsilon
  # log(N / n_side) to a side's tail, and tails below 1e-16 of that
  # penalty round away in the score: unions with equal penalties must
  # still be ranked by their tails.
  large <- identical(Sys.getenv("TARVOK_TEST_LARGE"), "true")
  d <- if (large) questionnaire(2400, 25, 5, 1) else questionnaire(600, 12, 3, 1)
  set.seed(2)
  s <- variable_similarity(d, 200, FALSE)
  expect_gt(sum(unclass(s) == 1 - 2^-53), 10)
  criteria <- c("single", "average", "minimum", "tippett", "fisher", "uniform_sum", "normal",
                "complete_power", "penalized_max")
  plain_ties <- 0
  for (seed in 1:3) {
    set.seed(seed)
    order <- sample(ncol(d))
    shuffled <- s[names(d)[order]]
    for (criterion in criteria) {
      a <- tarvok_hclust(s, criterion)
      b <- tarvok_hclust(shuffled, criterion)
      expect_identical(formed_clusters(b, names(d)[order]), formed_clusters(a, names(d)),
                       label = paste(criterion, "seed", seed))
      if (criterion == "penalized_max") {
        a <- tarvok_hclust(s, criterion, epsilon = 0.1)
        b <- tarvok_hclust(shuffled, criterion, epsilon = 0.1)
        expect_identical(formed_clusters(b, names(d)[order]), formed_clusters(a, names(d)),
                         label = paste(criterion, "epsilon 0.1 seed", seed))
      }
      plain_ties <- plain_ties +
        !identical(formed_clusters(tarvok_hclust(shuffled, criterion, precision = "double"),
                                   names(d)[order]),
                   formed_clusters(tarvok_hclust(s, criterion, precision = "double"), names(d)))
    }
  }
  expect_gt(plain_ties, 0)
  # precision = "double" keeps the plain engines: the tree of the same
  # values read as given numbers, bit for bit.
  given <- as.vector(unclass(s))
  plain <- Tarvok:::new_simil(given, ncol(d), scale = NULL)
  for (criterion in c("penalized_max", "average", "minimum")) {
    a <- tarvok_hclust(s, criterion, precision = "double")
    b <- tarvok_hclust(plain, criterion)
    expect_identical(a$merge, b$merge, label = criterion)
    expect_identical(a$height, b$height, label = criterion)
    expect_null(tarvok_hclust(plain, criterion, precision = "tail")$log_height)
  }
})

test_that("penalized_max ranks unions of equal penalty by their tails, as a replay in 3000 bits", {
  skip_if_not_installed("Rmpfr")
  # Items of three factors: their within-factor tails (below e^-100)
  # lie far below 1e-16 of the penalties epsilon log(N / n_side), so the
  # unions of pairs of pairs all score -log(2 epsilon log 2) and only
  # their leaf tails order them. The replay carries each union's tail
  # t + P exactly, the penalties as the engine forms them.
  d <- questionnaire(600, 12, 3, 1)
  set.seed(2)
  s <- variable_similarity(d, 200, FALSE)
  n <- ncol(d)
  log_tail <- matrix(0, n, n)
  log_tail[lower.tri(log_tail)] <- attr(s, "log_tail")
  log_tail <- log_tail + t(log_tail)
  expect_lt(max(log_tail[log_tail < -20]), -40)
  replay <- function(epsilon) {
    tail <- exp(Rmpfr::mpfr(log_tail, 3000))
    size <- rep(1, n)
    live <- rep(TRUE, n)
    members <- as.list(seq_len(n))
    formed <- character(0)
    for (step in seq_len(n - 1)) {
      alive <- which(live)
      pairs <- combn(alive, 2)
      values <- do.call(c, lapply(seq_len(ncol(pairs)), function(p) tail[pairs[1, p], pairs[2, p]]))
      lo <- pairs[1, which.min(as.numeric(rank(values)))]
      hi <- pairs[2, which.min(as.numeric(rank(values)))]
      combined <- size[lo] + size[hi]
      for (k in setdiff(alive, c(lo, hi)))
        tail[k, lo] <- tail[lo, k] <- min(tail[k, lo] + epsilon * log(combined / size[lo]),
                                          tail[k, hi] + epsilon * log(combined / size[hi]))
      members[[lo]] <- sort(c(members[[lo]], members[[hi]]))
      live[hi] <- FALSE
      size[lo] <- combined
      formed <- c(formed, paste(names(d)[members[[lo]]], collapse = " "))
    }
    formed
  }
  in_column_order <- function(clusters)
    vapply(strsplit(clusters, " "), function(x) paste(x[order(match(x, names(d)))], collapse = " "), "")
  for (epsilon in c(1, 0.1)) {
    tree <- tarvok_hclust(s, "penalized_max", epsilon = epsilon)
    expect_identical(in_column_order(formed_clusters(tree, names(d))), replay(epsilon),
                     label = paste("epsilon", epsilon))
  }
})

test_that("penalized_max on tails merges as the plain scale where nothing saturates, NaN included", {
  # Probabilities spread over (0, 1) with NaN in many rows: the rows that
  # hold a NaN are searched again after every merge, the others follow
  # their one new entry; both scales must make the same merges.
  n <- 30
  for (seed in 1:8) {
    set.seed(seed)
    v <- runif(n * (n - 1) / 2)
    v[sample(length(v), 25)] <- NaN
    s <- Tarvok:::new_simil(v, n, scale = "probability")
    for (epsilon in c(1, 0.1)) {
      tail <- suppressWarnings(tarvok_hclust(s, "penalized_max", epsilon = epsilon))
      plain <- suppressWarnings(tarvok_hclust(s, "penalized_max", epsilon = epsilon,
                                              precision = "double"))
      expect_identical(tail$merge, plain$merge, label = paste("seed", seed, "epsilon", epsilon))
    }
  }
})

test_that("the working scores' normal tails are pnorm's to the last bit on every branch", {
  # The standardised scale's scores start from log(1 - pnorm(z)) of every
  # pair (tippett's also from log pnorm(z)), computed by the engines' own
  # copy of the rational approximations: a constant or an operation out of
  # order changes a few last bits, and with them ties and trees. Each
  # branch, its edges and its special values, both tails.
  set.seed(3403)
  branches <- list(
    centre = c(runif(2000, -0.67448975, 0.67448975), 0, -0, 1e-17, -1e-17, 1.2e-16, -1.2e-16),
    middle = c(runif(2000, 0.67, 5.66), -runif(2000, 0.67, 5.66)),
    edges = c(0.67448975, -0.67448975, 0.6744898, -0.6744898, sqrt(32), -sqrt(32),
              5.6568543, -5.6568543, 8.2924, -8.2924, 37.5193, -37.5193),
    far = c(runif(2000, 5.66, 40), -runif(2000, 5.66, 40), exp(runif(500, 3, 390)),
            -exp(runif(500, 3, 390)), 9.9e169, -9.9e169, 1e170, -1e170, 1e300, -1e300),
    special = c(Inf, -Inf, NaN, NA, .Machine$double.xmin, 4.9e-324))
  for (name in names(branches)) for (lower in c(FALSE, TRUE)) {
    x <- branches[[name]]
    expect_identical(.Call(Tarvok:::C_ext_normal_log_tail, as.double(x), lower),
                     pnorm(x, lower.tail = lower, log.p = TRUE),
                     label = sprintf("%s, lower tail %s", name, lower))
  }
})
