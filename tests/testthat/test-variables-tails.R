# The limiting laws behind the variables' tails beyond their null samples.

tail_law <- function(c, delta, shift, s2, x)
  .Call(get("C_ext_weighted_chisq_log_tail", envir = asNamespace("Tarvok")), as.double(c),
        as.double(delta), as.double(shift), as.double(s2), as.double(x))

# P(c1 chi-square(k1) + c2 chi-square(k2) > x), c1 > c2, by an integral
# over the share B = X1 / (X1 + X2) ~ Beta(k1 / 2, k2 / 2), independent of
# X1 + X2 ~ chi-square(k1 + k2); for k1 = k2 = 1 this is the polar form.
# In B = cos^2 a the integrand is smooth on [0, pi / 2] and peaks at a = 0;
# it is scaled by its value there so that it keeps its digits far out.
two_pole_tail <- function(c1, k1, c2, k2, x) {
  top <- pchisq(x / c1, k1 + k2, lower.tail = FALSE, log.p = TRUE)
  g <- function(a) 2 * sin(a)^(k2 - 1) * cos(a)^(k1 - 1) / beta(k2 / 2, k1 / 2) *
    exp(pchisq(x / (c1 - (c1 - c2) * sin(a)^2), k1 + k2, lower.tail = FALSE, log.p = TRUE) - top)
  log(integrate(g, 0, pi / 2, rel.tol = 1e-13, subdivisions = 5000L)$value) + top
}

test_that("two central poles close together: the weighted chi-square tail is their exact law", {
  # Two coefficient groups (c2 from 0.2 to 0.98 of c1, with multiplicities)
  # from the bulk's edge (1e-3) to 1e-12: the gamma base of the first pole
  # alone was up to 5% off between 0.6 and 0.9, the normal base 5% at 0.9.
  cases <- expand.grid(ratio = c(0.2, 0.5, 0.7, 0.8, 0.85, 0.9, 0.98), k1 = c(1, 2),
                       k2 = c(1, 3))
  for (r in seq_len(nrow(cases))) {
    k <- cases[r, ]
    coefficients <- c(rep(1, k$k1), rep(k$ratio, k$k2))
    mean <- sum(coefficients)
    x <- mean * 1.5 * 1.15^(0:60)
    reference <- vapply(x, function(at) two_pole_tail(1, k$k1, k$ratio, k$k2, at), 0)
    keep <- reference <= log(1e-3) & reference >= log(1e-12)
    ours <- tail_law(coefficients, 0 * coefficients, 0, 0, x[keep])
    expect_lt(max(abs(ours - reference[keep])), 1e-5,
              label = paste("c2 / c1", k$ratio, "k", k$k1, k$k2))
  }
})

# P(c1 Z1^2 + c2 (Z2 + m)^2 > x) = E[P(chi-square(1) > (x - c2 (Z2 + m)^2) /
# c1)], integrated over Z2 between the points where the integrand changes
# form, scaled by its largest value on a grid.
noncentral_pair_tail <- function(c1, c2, m, x) {
  edge <- sqrt(x / c2)
  log_g <- function(z) dnorm(z, log = TRUE) +
    pchisq(pmax(0, (x - c2 * (z + m)^2) / c1), 1, lower.tail = FALSE, log.p = TRUE)
  g <- function(z, scale) exp(log_g(z) - scale)
  points <- sort(c(-edge - m - 12, -edge - m, -m, edge - m, edge - m + 12))
  grid <- seq(points[1], points[5], length.out = 2001)
  scale <- max(log_g(grid))
  total <- sum(vapply(1:4, function(k)
    integrate(g, points[k], points[k + 1], scale = scale, rel.tol = 1e-12,
              subdivisions = 2000L)$value, 0))
  log(total) + scale
}

test_that("a noncentral next pole beside a central lead: the tail is their exact law", {
  # Tie patterns with a dominant middle level (10 80 10) against a skewed
  # one put a noncentral term at 0.8 of a central leading one; the gamma
  # base of the first pole was 3-4% off there from 1e-3 to 1e-12.
  for (case in list(c(0.8, 0.6), c(0.5, 1.5), c(0.9, 0.3))) {
    r <- case[1]
    m <- case[2]
    x <- (1 + r * (1 + m^2)) * 1.5 * 1.15^(0:50)
    reference <- vapply(x, function(at) noncentral_pair_tail(1, r, m, at), 0)
    keep <- reference <= log(1e-3) & reference >= log(1e-12)
    ours <- tail_law(c(1, r), c(0, m^2), 0, 0, x[keep])
    expect_gt(sum(keep), 5)
    expect_lt(max(abs(ours - reference[keep])), 1e-5, label = paste("c2", r, "m", m))
  }
})

test_that("the weighted chi-square tail falls with x through every base, far below 1e-308", {
  # From the bulk to e^-5000: finite and strictly decreasing, for the
  # gamma base (next pole below a fifth), the two-pole base, the normal
  # base (noncentral lead), and with the third pole behind the first two;
  # across the gamma / two-pole boundary (c2 / c1 = 0.2) the two bases
  # agree within 0.1% beyond p = 0.02 (where the law is read).
  cases <- list(list(c = c(1, 0.19, 0.05), delta = c(0, 0, 0)),
                list(c = c(1, 0.8, 0.64), delta = c(0, 0, 0)),
                list(c = c(1, 0.8, 0.3), delta = c(0, 0.5, 0)),
                list(c = c(1, 0.6, 0.3), delta = c(1, 0, 0)))
  for (k in seq_along(cases)) {
    case <- cases[[k]]
    mean <- sum(case$c * (1 + case$delta))
    x <- seq(1.2 * mean, 1e4, length.out = 4000)
    ours <- tail_law(case$c, case$delta, 0, 0, x)
    expect_true(all(is.finite(ours)), label = paste("case", k))
    expect_true(all(diff(ours) < 0), label = paste("case", k))
    expect_lt(min(ours), -4000)
  }
  x <- seq(5.5, 80, length.out = 40)
  below <- tail_law(c(1, 0.2 * (1 - 1e-8), 0.1), c(0, 0, 0), 0, 0, x)
  at <- tail_law(c(1, 0.2, 0.1), c(0, 0, 0), 0, 0, x)
  expect_lt(max(abs(below - at)), 1e-3)
})

test_that("a noncentrality at rounding level reads as none", {
  # Symmetric tie patterns leave noncentralities of 1e-33 and less on
  # their leading terms; the law must be that of the central terms (it was
  # read on the normal base, 3% off).
  x <- c(3, 5, 10, 20, 40)
  for (delta in list(c(1e-40, 0, 0), c(0, 1e-33, 0), c(1e-64, 1e-33, 1e-35))) {
    expect_equal(tail_law(c(1, 0.4, 0.27), delta, 0, 0, x),
                 tail_law(c(1, 0.4, 0.27), c(0, 0, 0), 0, 0, x), tolerance = 1e-12)
  }
})

test_that("the copula law gives no tail beyond what its leading term can carry, for every central lead", {
  # The leading term's projection r of one eigenvector on the permuted
  # other has |r| <= 1, so past a share N - 1 of that term (the other
  # terms at their mean) the law's tail is 0, as the permutation's is.
  # Symmetric tie patterns leave a noncentrality of 1e-33 and less on the
  # leading term: it must count as none (the bound was off for them, and
  # the law too heavy by 1.1-1.5 from 1e-3 to 1e-5 against 3e6 draws).
  E <- asNamespace("Tarvok")
  pairs <- list(list(c(20, 40, 80, 40, 20), c(60, 20, 40, 20, 60)),
                list(c(20, 40, 80, 40, 20), c(10, 20, 30, 60, 80)),
                list(c(20, 40, 80, 40, 20), rep(1, 200)),
                list(c(50, 50), rep(1, 100)))
  for (k in seq_along(pairs)) {
    a <- as.integer(pairs[[k]][[1]])
    b <- as.integer(pairs[[k]][[2]])
    entry <- E$tied_null(a, b)
    N <- sum(a)
    A <- E$kernel_eigen(entry$sizes_a)
    B <- E$kernel_eigen(entry$sizes_b)
    C <- as.vector(outer(A$values, B$values)) / (N * (N - 1))
    mean <- (A$trace * B$trace - sum(A$values) * sum(B$values)) / (N * (N - 1)) +
      N * A$mean * B$mean + sum(C)
    past <- mean + max(C) * (N - 1) * c(1.01, 1.5)
    within <- mean + max(C) * c(10, 20)
    expect_identical(E$limiting_log_tail(past, entry), c(-Inf, -Inf), label = paste("pair", k))
    expect_true(all(is.finite(E$limiting_log_tail(within, entry))), label = paste("pair", k))
  }
})

test_that("the kernel's leading eigenvector carries its excess kurtosis over the observations", {
  # A two-group pattern's kernel has one eigenvector, the centred group
  # indicator: excess kurtosis (1 - 6 p q) / (p q) for group shares p, q.
  # Untied ranks give a cosine-like vector, whose kurtosis tends to 1.5.
  E <- asNamespace("Tarvok")
  for (sizes in list(c(50, 50), c(30, 70), c(1, 9), c(333, 667))) {
    p <- sizes[1] / sum(sizes)
    expect_equal(E$kernel_eigen(as.integer(sizes))$kurtosis, (1 - 6 * p * (1 - p)) / (p * (1 - p)),
                 tolerance = 1e-9, label = paste(sizes, collapse = "/"))
  }
  expect_equal(E$kernel_eigen(rep(1L, 400))$kurtosis, -1.5, tolerance = 0.01)
})

test_that("a binary variable against a continuous one: the law's tail meets 3e6 permutations", {
  skip_if_not(identical(Sys.getenv("TARVOK_TEST_LARGE"), "true"),
              "large case (30 s): set TARVOK_TEST_LARGE=true")
  # The law anchored at the 2% point of the permutation draws, read at
  # their 1e-3 and 1e-4 points (3000 and 300 draws beyond: se 2% and 6%).
  # With the sphere's whole Beta correction it gave 0.92 and 0.79 there.
  E <- asNamespace("Tarvok")
  entry <- E$tied_null(c(50L, 50L), rep(1L, 100))
  set.seed(3)
  draws <- sort(entry$simulate(3000000L), decreasing = TRUE)
  at <- draws[c(60000, 3000, 300)]
  law <- E$limiting_log_tail(at, entry)
  ratio <- exp(law[-1] - law[1]) * 0.02 / c(1e-3, 1e-4)
  expect_gt(min(ratio), 0.86)
  expect_lt(max(ratio), 1.18)
})

test_that("a tie pattern's facts kept for a call give the tails computed afresh, patterns sharing a key too", {
  # The patterns are found through a key of their length and a weighted
  # sum: 4 2 2 4, 2 4 4 2 and 3 3 3 3 share one (length 4, sum 30), and a
  # pattern taken for another gives another kernel, floor and tail. Each
  # null is judged twice on the shared cache, the second time from it,
  # and must give the tail computed with no cache to the last bit, for
  # the copula statistic on ties and untied ranks and for the nominal
  # statistics.
  E <- asNamespace("Tarvok")
  set.seed(33)
  shared <- list(c(4L, 2L, 2L, 4L), c(2L, 4L, 4L, 2L), c(3L, 3L, 3L, 3L))
  cases <- list(
    list(statistic = "copula", a = shared[[1]], b = shared[[2]]),
    list(statistic = "copula", a = shared[[2]], b = shared[[3]]),
    list(statistic = "copula", a = shared[[3]], b = c(1L, 5L, 6L)),
    list(statistic = "copula", a = rep(1L, 12), b = shared[[1]]),
    list(statistic = "copula", a = rep(1L, 12), b = rep(1L, 12)),
    list(statistic = "pearson", a = shared[[1]], b = c(6L, 6L)),
    list(statistic = "pearson", a = shared[[2]], b = c(5L, 7L)),
    list(statistic = "kruskal", a = shared[[3]], b = rep(1L, 12)))
  entries <- lapply(cases, function(case) {
    entry <- if (case$statistic == "copula") E$tied_null(case$a, case$b) else
      E$nominal_null(case$a, case$b, case$statistic)
    entry$sample <- sort(entry$simulate(200L))
    entry
  })
  # Statistics from inside the sample to beyond its largest draw.
  statistics <- lapply(entries, function(entry)
    as.vector(stats::quantile(entry$sample, c(0.5, 0.99))) * c(1, 1) + c(0, max(entry$sample)))
  fresh <- Map(function(entry, s) E$floored_log_tail(s, entry, NULL), entries, statistics)
  cache <- new.env(parent = emptyenv())
  for (round in 1:2) {
    for (k in seq_along(entries)) {
      label <- paste(cases[[k]]$statistic, paste(cases[[k]]$a, collapse = " "), "/",
                     paste(cases[[k]]$b, collapse = " "), "round", round)
      expect_identical(E$floored_log_tail(statistics[[k]], entries[[k]], cache), fresh[[k]],
                       label = label)
    }
  }
  # The fixture shows the fault it guards against: the patterns sharing a
  # key have different facts.
  facts <- lapply(shared, E$pattern_facts, cache = NULL, copula = TRUE)
  expect_false(identical(facts[[1]]$eigen$values, facts[[2]]$eigen$values))
  expect_false(identical(facts[[1]]$self, facts[[3]]$self))
})

test_that("a law far above the floor is the floored tail itself, to the last bit", {
  # floored_log_tail() leaves out the extreme tables where the floor
  # cannot move a law by half a unit in its last place; the oracle always
  # adds the floor. Statistics from inside the sample to far beyond, so
  # that some nulls are decided by the floor and others are not.
  E <- asNamespace("Tarvok")
  full <- function(statistic, entry) {
    law <- E$anchored_log_tail(statistic, entry)
    extreme <- E$extreme_tables(entry)
    floor <- extreme$log_p + log(2 - pmin(pmax(statistic / extreme$statistic, 0), 1))
    top <- pmax(law, floor)
    ifelse(is.na(law), NA_real_, top + log1p(exp(pmin(law, floor) - top)))
  }
  set.seed(34)
  cases <- list(list("copula", c(4L, 2L, 2L, 4L), c(2L, 4L, 4L, 2L)),
                list("copula", rep(1L, 12), c(5L, 7L)),
                list("copula", rep(1L, 40), rep(1L, 40)),
                list("copula", c(10L, 20L, 30L, 20L, 10L), rep(1L, 90)),
                list("pearson", c(20L, 20L, 20L), c(30L, 30L)),
                list("kruskal", c(15L, 25L), rep(1L, 40)))
  skipped <- 0
  for (case in cases) {
    entry <- if (case[[1]] == "copula") E$tied_null(case[[2]], case[[3]]) else
      E$nominal_null(case[[2]], case[[3]], case[[1]])
    entry$sample <- sort(entry$simulate(200L))
    top <- max(entry$sample)
    for (statistic in list(stats::median(entry$sample), top * c(1.01, 1.2), top * 2, top * 6)) {
      entry$facts <- E$entry_facts(entry, NULL)
      skipped <- skipped + E$floor_below_rounding(statistic, E$anchored_log_tail(statistic, entry),
                                                   entry)
      expect_identical(E$floored_log_tail(statistic, entry), full(statistic, entry),
                       label = paste(case[[1]], length(case[[2]]), "/", length(case[[3]]),
                                     "at", signif(statistic[1], 3)))
    }
  }
  # Both ways are taken.
  expect_gt(skipped, 0)
  expect_lt(skipped, 5 * length(cases))
})
