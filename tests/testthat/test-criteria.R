# Combining criteria, the sum-of-uniforms law and the Fisher combination over
# sub-clusters. The references below redo each rule's arithmetic in R, in
# the same order and through the same R functions (R's `^` is R_pow, and
# qchisq, pnorm, gamma, choose are the C functions the library calls), so the
# library must agree with them to the last bit.

fmax2 <- function(x, y) ifelse(is.nan(x) | is.nan(y), x + y, ifelse(x < y, y, x))

ref_tippett <- function(s_lo, s_hi, a, b, eps) {
  N <- s_lo + s_hi
  fmax2(a^((N / s_lo)^eps), b^((N / s_hi)^eps))
}
ref_complete <- function(s_lo, s_hi, a, b) {
  N <- s_lo + s_hi
  1 - fmax2((1 - a)^(N / s_lo), (1 - b)^(N / s_hi))
}
ref_fisher <- function(s_k, s_lo, s_hi, a, b) {
  q <- qchisq(a, 2 * s_k * s_lo) + qchisq(b, 2 * s_k * s_hi)
  pchisq(q, 2 * s_k * (s_lo + s_hi))
}
ref_normal <- function(s_lo, s_hi, a, b) {
  N <- s_lo + s_hi
  pnorm(sqrt(s_lo / N) * qnorm(a) + sqrt(s_hi / N) * qnorm(b))
}

# R's integer power by repeated squaring, for non-negative powers.
ref_pow_di <- function(x, n) {
  if (is.nan(x)) return(x)
  if (n == 0) return(1)
  if (!is.finite(x)) return(x^n)
  pow <- 1
  repeat {
    if (n %% 2 == 1) pow <- pow * x
    n <- n %/% 2
    if (n == 0) break
    x <- x * x
  }
  pow
}
ref_truncated_pow <- function(x, m) if (!is.na(x) && x > 0) ref_pow_di(x, m) else 0
ref_psumunif <- function(x, m) {
  if (m > 20) return(pnorm(x, 0.5 * m, sqrt(m / 12)))
  if (m < 0) return(0)
  total <- 0
  sign <- 1
  for (i in 0:m) {
    total <- total + (sign * ref_truncated_pow(x - i, m)) /
      (gamma(m - i + 1) * gamma(i + 1))
    sign <- -sign
  }
  total
}

# The members of the cluster that `rep` names just before merge `before`.
ref_members <- function(rep, lo, hi, before) {
  members <- rep
  for (t in rev(seq_len(before - 1))) if (lo[t] %in% members) members <- c(members, hi[t])
  members
}
ref_uniform <- function(k, lo, hi, count, n, sim0) {
  mk <- ref_members(k, lo, hi, count)
  ml <- ref_members(lo[count], lo, hi, count)
  mh <- ref_members(hi[count], lo, hi, count)
  total <- 0
  for (a in mk) for (b in c(ml, mh)) {
    i <- min(a, b); j <- max(a, b)
    total <- total + sim0[j + (i - 1) * n - i * (i + 1) / 2]
  }
  ref_psumunif(total, length(mk) * (length(ml) + length(mh)))
}

call_criterion <- function(routine, ...) tk_c(routine, ..., result = 0)$result

test_that("the pairwise criteria give their worked values", {
  cases <- list(
    list("tippett_", list(1, 3, 0.9, 0.8, 1), 0.742654),
    list("tippett_", list(1, 3, 0.9, 0.8, 0.5), 0.81),
    list("tippett_", list(2, 5, 0.3, 0.7, 0), 0.7),
    list("tippett_", list(2, 5, 1, 0.2, 1), 1),
    list("complete_", list(1, 3, 0.9, 0.8), 0.883039),
    list("complete_", list(1, 1, 0.5, 0.8), 0.75),
    list("fisher_", list(1, 1, 2, 0.9, 0.5), 0.759089),
    list("fisher_", list(1, 1, 1, 0.5, 0.5), 0.403426),
    list("fisher_", list(1, 1, 1, 1, 0.3), 1),
    list("normal_", list(1, 3, 0.9, 0.8), 0.914601),
    list("normal_", list(4, 7, 0.5, 0.5), 0.5))
  for (case in cases) {
    got <- do.call(call_criterion, c(case[[1]], lapply(case[[2]], as.double)))
    expect_lt(abs(got - case[[3]]), 1e-6, label = case[[1]])
  }
  expect_true(is.nan(call_criterion("normal_", 1, 1, 1, 0)))
})

test_that("the pairwise criteria match their arithmetic bit for bit", {
  seed <- 20261222
  set.seed(seed)
  specials <- c(0, 1, NaN, Inf, -Inf, -0.5, 1.5, 1e-300)
  draw <- function(k, pool) ifelse(runif(k) < 0.2, sample(pool, k, TRUE), runif(k))
  k <- 300
  s_k <- sample(c(1:4, 0, 2.5), k, TRUE)
  s_lo <- sample(c(1:5, 0, 0.5, NaN), k, TRUE)
  s_hi <- sample(c(1:5, 0, 0.5, Inf), k, TRUE)
  a <- draw(k, specials)
  b <- draw(k, specials)
  eps <- sample(c(0, 0.5, 1, 2, NaN), k, TRUE)
  got <- list(tippett = numeric(k), complete = numeric(k), fisher = numeric(k),
              normal = numeric(k))
  for (i in seq_len(k)) {
    got$tippett[i] <- call_criterion("tippett_", s_lo[i], s_hi[i], a[i], b[i], eps[i])
    got$complete[i] <- call_criterion("complete_", s_lo[i], s_hi[i], a[i], b[i])
    got$fisher[i] <- suppressWarnings(call_criterion("fisher_", s_k[i], s_lo[i], s_hi[i], a[i], b[i]))
    got$normal[i] <- call_criterion("normal_", s_lo[i], s_hi[i], a[i], b[i])
  }
  want <- suppressWarnings(list(
    tippett = ref_tippett(s_lo, s_hi, a, b, eps),
    complete = ref_complete(s_lo, s_hi, a, b),
    fisher = mapply(ref_fisher, s_k, s_lo, s_hi, a, b),
    normal = ref_normal(s_lo, s_hi, a, b)))
  for (rule in names(want))
    expect_bits(got[[rule]], want[[rule]])
  if (!identical(got, want, num.eq = FALSE)) fail(paste("seed", seed))
})

test_that("truncated_pow and the sum-of-uniforms law give their exact values", {
  expect_identical(value_d_di("truncated_pow", c(0, -1.5, 2, NaN, 0.5), c(0, 3, 3, 2, 0)),
                   c(0, 0, 8, 0, 1))
  cdf <- function(x, m) tk_c("cdf_sum_uniform", x = as.double(x), m = as.integer(m),
                             result = 0)$result
  approx_cases <- rbind(c(0.5, 1, 0.5), c(1, 2, 0.5), c(1.3, 2, 0.755),
                        c(2.5, 5, 0.5), c(3, 0, 1))
  for (r in seq_len(nrow(approx_cases)))
    expect_equal(cdf(approx_cases[r, 1], approx_cases[r, 2]), approx_cases[r, 3],
                 tolerance = 1e-12)
  exact_cases <- rbind(c(10.5, 21, 0.5), c(0, 0, 0), c(-2, 0, 0), c(0, 7, 0),
                       c(-1, 20, 0), c(5, -1, 0), c(NaN, 20, 0), c(NaN, 21, NaN))
  for (r in seq_len(nrow(exact_cases))) {
    x <- exact_cases[r, 1]; m <- exact_cases[r, 2]
    expect_identical(cdf(x, m), exact_cases[r, 3])
    expect_identical(value_d_di("psumunif", x, m), exact_cases[r, 3])
  }
})

test_that("both forms of the sum-of-uniforms law follow its arithmetic bit for bit", {
  seed <- 7
  set.seed(seed)
  m <- c(0:22, sample(0:20, 40, TRUE), 30, 100)
  x <- runif(length(m), -1, m + 1)
  want <- mapply(ref_psumunif, x, m)
  by_value <- value_d_di("psumunif", x, m)
  by_reference <- mapply(function(xx, mm)
    tk_c("cdf_sum_uniform", x = xx, m = as.integer(mm), result = 0)$result, x, m)
  expect_bits(by_value, want)
  expect_bits(by_reference, want)
  # The exact form is not clamped: near x = m it may leave [0, 1].
  expect_identical(value_d_di("psumunif", 19.9, 20), ref_psumunif(19.9, 20))
})

uniform_call <- function(k, lo, hi, count, n, sim0)
  tk_c("uniform_", k = as.integer(k), merge_lo = as.integer(lo),
       merge_hi = as.integer(hi), merge_count = as.integer(count),
       n = as.integer(n), sim0 = as.double(sim0), result = 0)

test_that("uniform_ sums the member pairs of the history", {
  # First merge: lists {k}, {lo}, {hi}.
  sim0 <- c(0.1, 0.7, 0.6)  # pairs (1,2), (1,3), (2,3) of three objects
  expect_equal(uniform_call(3, 1, 2, 1, 3, sim0)$result, 0.755, tolerance = 1e-12)

  # Merges (2,4), (1,3), (1,2); k = 5 pairs with 1, 3, 2, 4 in that order.
  set.seed(3)
  sim0 <- runif(10)
  total <- 0
  for (p in c(3, 8, 6, 9) + 1) total <- total + sim0[p]
  res <- uniform_call(5, c(2, 1, 1), c(4, 3, 2), 3, 5, sim0)
  expect_bits(res$result, ref_psumunif(total, 4))
  expect_identical(res$sim0, sim0)
  expect_identical(res$merge_lo, c(2L, 1L, 1L))
})

test_that("uniform_ follows long histories in the scan's order", {
  # A history of 11 merges among 14 objects in which clusters are built from
  # clusters, so member lists are long and interleaved.
  lo <- c(3, 1, 6, 3, 1, 9, 11, 6, 9, 1, 9)
  hi <- c(5, 2, 8, 4, 3, 10, 13, 7, 11, 6, 12)
  n <- 14
  set.seed(11)
  sim0 <- runif(n * (n - 1) / 2)
  for (count in c(5, 8, 10, 11)) {
    live <- setdiff(seq_len(n), hi[seq_len(count)])
    for (k in setdiff(live, lo[count])) {
      res <- uniform_call(k, lo, hi, count, n, sim0)
      expect_bits(res$result, ref_uniform(k, lo, hi, count, n, sim0))
    }
  }
  # At merge 10, k = 9 holds 4 objects against 5 + 3: 32 pairs, the normal law.
})

test_that("ddf counts subsets", {
  expect_identical(value_d_iii("ddf", c(1, 2, 3, 4, 0), c(1, 3, 2, 9, 5), c(2, 3, 5, 1, 4)),
                   c(4, 42, 46, 0, 2 * 5 * 0 + 0))
  expect_identical(value_d_iii("ddf", 3L, 40L, .Machine$integer.max),
                   2 * 3 * (2^40 - 1) + 2 * 40 * 7)
})

test_that("fishersubset_ returns p, writes it to result and changes nothing else", {
  res <- tk_c("fishersubset_", unused = 99L, size_k = 1L, merge_lo = 1L,
              merge_hi = 2L, merge_count = 1L, sim_lo = 0.9, sim_hi = 0.5,
              subset_bound = 2L, result = 0)
  expect_equal(res$result, 0.805896, tolerance = 1e-6)
  expect_bits(res$result, pchisq(qchisq(0.9, 4) + qchisq(0.5, 4), 8))
  expect_identical(res[-9], list(unused = 99L, size_k = 1L, merge_lo = 1L,
                                 merge_hi = 2L, merge_count = 1L, sim_lo = 0.9,
                                 sim_hi = 0.5, subset_bound = 2L))
  both <- value_fishersubset(1, 1, 2, 1, 0.9, 0.5, 2, unused = -5L)
  expect_identical(both, rep(res$result, 2))

  # A long history: lo = 1 holds {1, 3, 4, 5}, hi = 6 holds {6, 7, 8}.
  lo <- c(3, 1, 6, 1, 6, 1)
  hi <- c(4, 3, 7, 5, 8, 6)
  ref_ddf <- function(a, b, bound) {
    i <- seq_len(max(bound - 1, 0))
    2 * a * sum(choose(b, i)) + 2 * b * sum(choose(a, i))
  }
  got <- value_fishersubset(2, lo, hi, 6, 0.8, 0.3, 3)
  want <- pchisq(qchisq(0.8, ref_ddf(2, 4, 3)) + qchisq(0.3, ref_ddf(2, 3, 3)),
                 ref_ddf(2, 7, 3))
  expect_bits(got, rep(want, 2))
})

test_that("member-list criteria refuse histories that would read outside the pairs", {
  cases <- list(
    list(k = 3L, lo = 1L, hi = 2L, count = 0L, n = 3L),   # no merge recorded
    list(k = 3L, lo = 1L, hi = 2L, count = -4L, n = 3L),
    list(k = 1L, lo = 1L, hi = 2L, count = 1L, n = 3L),   # k is lo itself
    list(k = 9L, lo = 1L, hi = 2L, count = 1L, n = 3L),   # k beyond n
    list(k = 3L, lo = 0L, hi = 2L, count = 1L, n = 3L),   # object 0
    list(k = 3L, lo = 1L, hi = 2L, count = 1L, n = 1L))
  for (case in cases) {
    sim0 <- c(0.1, 0.2, 0.3)
    expect_error(uniform_call(case$k, case$lo, case$hi, case$count, case$n, sim0),
                 "invalid merge history", label = deparse(case))
  }
  expect_error(tk_c("fishersubset_", 0L, 1L, 1L, 2L, 0L, 0.5, 0.5, 2L, result = 0),
               "invalid merge history")
})

test_that("long criterion loops reach interrupt checks", {
  # Each call would run for tens of seconds or minutes: a negative size has
  # binomial coefficients that never vanish, and a history whose survivors
  # are found at the end of the list makes the member scan quadratic.
  s <- 300000L
  t <- seq_len(s - 1)
  lo <- c(s - t, 1L)
  hi <- c(s - t + 1L, 5L)
  cases <- list(
    fishersubset_negative_size = function()
      tk_c("fishersubset_", 0L, -1L, 1L, 2L, 1L, 0.5, 0.5,
           .Machine$integer.max, result = 0),
    ddf_negative_size = function()
      value_d_iii("ddf", -3L, 4L, .Machine$integer.max),
    fishersubset_long_history = function()
      tk_c("fishersubset_", 0L, 1L, lo, hi, s, 0.5, 0.5, 2L, result = 0),
    uniform_long_history = function()
      uniform_call(7L, lo, hi, s, 46340L, 0.5))
  for (name in names(cases)) expect_interruptible(cases[[name]], name)
})

test_that("uniform_ refuses a history whose pair count overflows", {
  # Merges (1, 2) and (3, 4) repeated 50000 times, then (3, 5): the lists of
  # k = 1 and lo = 3 hold 50001 entries each (objects named again, which no
  # engine writes), and the pair count 50001 * 50002 passes 2^31.
  s <- 100001L
  lo <- c(rep(c(1L, 3L), 50000), 3L)
  hi <- c(rep(c(2L, 4L), 50000), 5L)
  expect_error(uniform_call(1L, lo, hi, s, 46340L, 0.5), "invalid merge history")
})
