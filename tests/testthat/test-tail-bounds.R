# The tail engines leave a score of fisher or uniform_sum unevaluated where
# a cheap upper bound of it lies below a value its row holds
# (src/cluster/tail_engines.cpp): the trees stay those of evaluating every
# score only while the bounds hold.

test_that("the bounds that defer fisher's and uniform_sum's scores lie above the scores", {
  # A score is left unevaluated where its bound is below a value the row
  # holds, so a bound below the score would change the tree. Every regime
  # of both laws (statistics far below, at and far above their mean m / 2
  # or m, sums kept as logs), and many random points; where the bound is
  # meant to be close (fisher everywhere, uniform_sum below m / log 2m),
  # it is.
  bound <- function(stat, m, code)
    .Call(Tarvok:::C_ext_score_bound, as.double(stat), as.double(m), as.integer(code))
  set.seed(3401)
  ms <- c(1, 2, 3, 7, 20, 48, 49, 300, 5000, 1e5)
  cases <- list(
    fisher = list(code = 5, grid = expand.grid(
      f = c(0, 1e-8, 0.01, 0.3, 0.9, 0.999, 1, 1.1, 2, 5, 30, 300), m = ms)),
    uniform_sum = list(code = 6, grid = expand.grid(
      f = c(1e-6, 0.01, 0.05, 0.08, 0.1, 0.2, 0.3, 0.45, 0.5, 0.7, 0.99, 1), m = ms)))
  for (name in names(cases)) {
    case <- cases[[name]]
    m <- c(case$grid$m, round(exp(runif(2000, 0, log(1e5)))))
    stat <- c(case$grid$f * case$grid$m, runif(2000, 0, if (case$code == 5) 3 else 1) *
                m[-seq_len(nrow(case$grid))])
    if (case$code == 6) {
      # Sums below 1e-280 are kept as their logs.
      m <- c(m, 10, 1000, 48)
      stat <- c(stat, -700, -650, -1e4)
    }
    x <- bound(stat, m, case$code)
    label <- sprintf("%s at (%s)", name, paste(signif(stat, 4), m, sep = ", ")[x[, 1] > x[, 2]])
    expect_true(all(x[, 1] <= x[, 2]), label = paste(label, collapse = "; "))
    close <- if (case$code == 5) x[, 1] > 0 else stat <= m / (log(2 * m) + 1)
    slack <- if (case$code == 5) 0.5 * log(2 * pi * pmax(stat, 1)) + 1 else 0.25
    expect_true(all((x[, 2] - x[, 1] <= slack)[close]), label = name)
  }
  expect_identical(bound(c(NaN, -1), c(10, 10), 5)[, 2], c(Inf, Inf))
  expect_identical(bound(NaN, 10, 6)[, 2], Inf)
  expect_equal(bound(c(600, 5000), 1000, 6)[, 2], rep(log(2), 2), tolerance = 1e-8)
  expect_error(bound(1, 1, 7), "no additive statistic")
})

test_that("uniform_sum's bound in the middle of the law lies above the scores and close to them", {
  # From 64 pairs on, the bound follows chords through the law evaluated
  # at three points below m / 2: a chord above log F, or an anchor not
  # lowered enough, gives a bound below the score. Sums within a few
  # standard deviations of m / 2 (most unions' sums), at the anchors
  # themselves and between them, for pair counts at and above the switch.
  bound <- function(stat, m)
    .Call(Tarvok:::C_ext_score_bound, as.double(stat), as.double(m), 6L)
  set.seed(3402)
  ms <- c(63, 64, 65, 100, 999, 1000, 12345, 1e5, 1e6)
  grid <- expand.grid(z = c(-6, -4, -3.5, -3.49, -2.5, -2, -1.5, -1, -0.7, -0.5, -0.1, 0), m = ms)
  z <- c(grid$z, runif(3000, -6, 0))
  m <- c(grid$m, sample(ms, 3000, TRUE))
  stat <- m / 2 + z * sqrt(m / 12)
  x <- bound(stat, m)
  expect_true(all(x[, 1] <= x[, 2]),
              label = paste(sprintf("(%.6g, %g)", stat, m)[x[, 1] > x[, 2]], collapse = "; "))
  # Between the anchors the chords stay near log F: within 0.4 of the score
  # from 3.5 standard deviations below the middle up (and at most log 2
  # apart at the middle itself).
  near <- m >= 64 & z >= -3.5
  expect_true(all((x[, 2] - x[, 1] <= 0.4)[near]),
              label = paste(sprintf("(%.6g, %g)", stat, m)[near & x[, 2] - x[, 1] > 0.4], collapse = "; "))
})
