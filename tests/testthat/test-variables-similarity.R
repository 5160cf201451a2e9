# Similarities between variables from the copula statistic and a null sample.

similarity <- function(ranks, n, p, null_sample, replicates = length(null_sample),
                       out = rep(-99, max(p * (p - 1) / 2, 1)))
  tk_c("similarity_empirical_copula", ranks = as.integer(ranks), n = as.integer(n),
       p = as.integer(p), out = as.double(out), null_sample = as.double(null_sample),
       replicates = as.integer(replicates))

# The similarity of every pair from its statistic: the count of null values
# it reaches (NaN reaches nothing) over m + 1, plus the statistic over
# (m + 2) times the largest statistic.
ref_similarity <- function(statistics, null_sample, m = length(null_sample)) {
  counts <- vapply(statistics, function(d) sum(d >= null_sample[seq_len(m)], na.rm = TRUE), 0)
  largest <- max(c(0, statistics[!is.na(statistics) & statistics > 0]))
  counts / (m + 1) + statistics / ((m + 2) * largest)
}

# Statistics of all pairs of columns, in pair-vector order.
pair_statistics <- function(ranks) {
  n <- nrow(ranks); p <- ncol(ranks)
  unlist(lapply(seq_len(p - 1), function(v) vapply((v + 1):p, function(w)
    value_empirical_copula(n, ranks[, v], ranks[, w]), 0)))
}

test_that("the worked example's arithmetic gives (0.6, 0.31, 0.95)", {
  expect_equal(ref_similarity(c(0.025, 0.015, 0.05), c(0.01, 0.02, 0.03)),
               c(0.6, 0.31, 0.95))
})

test_that("similarities follow the counts and the statistics to the last bit", {
  seed <- 4321
  set.seed(seed)
  n <- 12; p <- 5
  ranks <- replicate(p, sample(n))
  ranks[, 2] <- ranks[, 1]                    # the largest statistic
  ranks[, 4] <- sample(n, n, replace = TRUE)  # ties
  statistics <- pair_statistics(ranks)
  # A null sample holding some statistics exactly (equality counts), a NaN
  # (reached by nothing) and values on either side.
  null_sample <- c(statistics[c(3, 7)], NaN, 0, 1, runif(6, 0, 0.05))
  res <- similarity(ranks, n, p, null_sample)
  expect_bits(res$out, ref_similarity(statistics, null_sample))
  expect_identical(res$ranks, as.integer(ranks))
  expect_identical(res$null_sample, null_sample)
  # Only the first m null values are read.
  res3 <- similarity(ranks, n, p, c(null_sample[1:3], -1, -1), replicates = 3)
  expect_bits(res3$out, ref_similarity(statistics, null_sample[1:3]))
})

test_that("columns outside the kernel table mix with covered ones", {
  set.seed(77)
  n <- 9; p <- 6
  ranks <- replicate(p, sample(n))
  ranks[, 3] <- c(0L, -4L, 20L, sample(n, n - 3))
  statistics <- pair_statistics(ranks)
  null_sample <- runif(5, 0, 0.04)
  expect_bits(similarity(ranks, n, p, null_sample)$out,
              ref_similarity(statistics, null_sample))
})

test_that("many columns, taken several at a time, keep every statistic's bits", {
  # Enough columns after each one for whole groups and a partial group, an
  # uncovered column breaking a run, and a column repeated (largest statistic).
  set.seed(78)
  n <- 10; p <- 21
  ranks <- replicate(p, sample(n))
  ranks[, 13] <- c(11L, sample(n, n - 1))
  ranks[, 20] <- ranks[, 2]
  statistics <- pair_statistics(ranks)
  null_sample <- c(statistics[c(5, 40)], runif(7, 0, 0.04))
  expect_bits(similarity(ranks, n, p, null_sample)$out,
              ref_similarity(statistics, null_sample))
})

test_that("the counts of a real p = 3 case are 2, 1, 3", {
  n <- 10
  # Variables 2 and 3 differ by one swap; variable 1 is looser, a little
  # closer to 2 than to 3.
  ranks <- cbind(c(3, 1, 2, 5, 4, 7, 6, 10, 8, 9), 1:n, c(1:8, 10, 9))
  d <- pair_statistics(ranks)
  expect_identical(order(d), c(2L, 1L, 3L))
  # Null values below d[2], between d[2] and d[1], and between d[1] and d[3]:
  # pair (1,3) reaches one of them, (1,2) two and (2,3) all three.
  null_sample <- c(d[2] / 2, (d[2] + d[1]) / 2, (d[1] + d[3]) / 2)
  out <- similarity(ranks, n, 3, null_sample)$out
  expect_bits(out, c(2, 1, 3) / 4 + d / (5 * d[3]))
  # The pair with the largest statistic reaching the whole sample.
  expect_equal(out[3], 0.95)
})

test_that("with no null sample the largest pair gets one half", {
  set.seed(8)
  n <- 7
  ranks <- cbind(sample(n), sample(n), sample(n))
  d <- pair_statistics(ranks)
  out <- similarity(ranks, n, 3, numeric(0), replicates = 0)$out
  expect_bits(out, d / (2 * max(d)))
  expect_bits(max(out), 0.5)
  expect_bits(similarity(ranks[, 1:2], n, 2, numeric(0))$out, 0.5)
})

test_that("fewer than two variables write nothing", {
  for (p in c(0, 1, -3)) {
    res <- similarity(1:4, 4, p, c(0.1, 0.2), out = c(-5, -6))
    expect_identical(res$out, c(-5, -6), label = paste("out for p =", p))
  }
})

test_that("one observation gives NaN similarities", {
  res <- similarity(c(1, 1, 1), 1, 3, c(0, 0.1))
  expect_bits(res$out, rep(NaN, 3))
})

test_that("too many variables are refused", {
  expect_error(similarity(1L, 1, 46341, numeric(0), out = 0),
               "too many variables: at most 46340 can be compared", fixed = TRUE)
})
