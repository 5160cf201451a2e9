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

test_that("the law of a sum of uniforms on the tail scale agrees with a 3000-bit evaluation", {
  skip_if_not_installed("Rmpfr")
  law <- function(x, m) .Call(Tarvok:::C_ext_log_sum_uniform, as.double(x), as.integer(m))
  exact <- function(x, m) {
    big <- Rmpfr::mpfr(x, 3000)
    i <- 0:floor(x)
    Rmpfr::asNumeric(log(sum((-1)^i * Rmpfr::chooseMpfr(m, i) * (big - i)^m) /
                           Rmpfr::factorialMpfr(m)))
  }
  # Up to 48 terms and in the far lower tail the evaluation is exact to the
  # last digits; elsewhere the saddle-point form is within its stated
  # relative error of F, 2e-6 (which is the error of log F).
  for (m in c(1:6, 11, 20, 21, 35, 48, 49, 60, 120, 300, 600)) {
    x <- unique(c(0.5, 1 - 1e-9, 1.25, seq(0.03, 0.97, length.out = 17) * m + 0.011))
    x <- x[x > 0 & x < m]
    for (at in x) {
      want <- exact(at, m)
      got <- law(at, m)
      near <- min(at, m - at)  # the lower half is evaluated, F(x) = 1 - F(m - x)
      mid <- m > 48 && near > 1 && (4 * (near - 1) > m || log(m) + m * log1p(-1 / near) > log(0.9))
      bound <- if (mid) 2e-6 else 1e-13 * max(1, abs(want))
      expect_lte(abs(got - want), bound, label = sprintf("m = %d, x = %.4g", m, at))
    }
  }
  # Below T = 1 exactly m log T - lgamma(m + 1), far below double's range.
  expect_equal(law(1e-200, 500), 500 * log(1e-200) - lgamma(501), tolerance = 1e-15)
  # At m = 21, T = 1 the normal law is far off: the exact log F is -45.38.
  expect_equal(law(1, 21), -lgamma(22), tolerance = 1e-15)
  expect_lt(law(1, 21), pnorm(1, 10.5, sqrt(21 / 12), log.p = TRUE) - 15)
  expect_equal(law(c(10.5, 5000), c(21L, 10000L)), log(c(0.5, 0.5)), tolerance = 1e-14)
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
  expect_error(tail_run(c(0.5, 0.5, 0.5), 3, 3), "no tail scale")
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
  expect_identical(tail$merge, double$merge)
  expect_close(tail$height, double$height, 1e-9)
})
