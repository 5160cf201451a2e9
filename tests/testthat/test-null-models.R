# The null data sets of the reference: one cluster fitted to the data.

draw_many <- function(draw, times) lapply(seq_len(times), function(i) draw())

test_that("numerical columns make one unimodal cloud with the data's dependence", {
  skip_if_not_installed("MASS")
  set.seed(3)
  S <- matrix(c(4, 1.8, 0, 1.8, 1, 0.3, 0, 0.3, 2), 3)
  x <- MASS::mvrnorm(200, c(10, -2, 0), S)
  draw <- Tarvok:::null_model(x, "objects", "one_cluster")
  pooled <- do.call(rbind, draw_many(draw, 200))
  expect_equal(colMeans(pooled), colMeans(x), tolerance = 0.02)
  expect_equal(cov(pooled), cov(x), tolerance = 0.1)
  # A skewed column keeps its skew; two modes are not kept.
  skewed <- Tarvok:::tukey_gh_fit(exp(rnorm(300)))
  expect_gt(skewed$g, 0.7)
  modes <- Tarvok:::tukey_gh_fit(c(rnorm(150), rnorm(150, 4)))
  expect_identical(modes$h, 0)
  # More columns than rows: the decomposition of the centred data serves.
  wide <- matrix(rnorm(8 * 30), 8, 30)
  one <- Tarvok:::null_model(wide, "objects", "one_cluster")()
  expect_identical(dim(one), dim(wide))
  expect_equal(qr(scale(one, scale = FALSE))$rank, 7L)
})

test_that("ordered and binary columns keep their values, nominal ones are permuted, NA stay", {
  set.seed(4)
  n <- 60
  latent <- rnorm(n)
  d <- data.frame(num = latent + rnorm(n, sd = 0.3),
                  ord = cut(latent + rnorm(n, sd = 0.3), c(-Inf, -1, 0, 1, Inf), ordered_result = TRUE),
                  bin = latent + rnorm(n, sd = 0.3) > 0.5,
                  nom = factor(sample(c("x", "y", "z"), n, TRUE)))
  d$num[c(2, 9)] <- NA
  d$ord[5] <- NA
  d$nom[7] <- NA
  expect_identical(Tarvok:::null_column_kinds(d, "mixed", NULL),
                   c("gaussian", "copula", "copula", "permuted"))
  draw <- Tarvok:::null_model(d, "objects", "one_cluster", type = "mixed")
  sets <- draw_many(draw, 200)
  for (one in sets[1:5]) {
    expect_identical(lapply(one, class), lapply(d, class))
    expect_identical(which(is.na(one$num)), c(2L, 9L))
    expect_identical(which(is.na(one$ord)), 5L)
    expect_identical(sort(one$ord), sort(d$ord))
    expect_identical(sort(one$bin), sort(d$bin))
    expect_identical(sort(as.character(one$nom), na.last = TRUE),
                     sort(as.character(d$nom), na.last = TRUE))
  }
  # The dependence between the ordered columns is kept (rank correlation
  # near the data's), that with the permuted column is not.
  rank_cor <- function(a, b) cor(as.numeric(a), as.numeric(b), method = "spearman", use = "complete.obs")
  kept <- mean(vapply(sets, function(one) rank_cor(one$num, one$ord), 0))
  expect_equal(kept, rank_cor(d$num, d$ord), tolerance = 0.1)
  gone <- mean(vapply(sets, function(one) rank_cor(one$num, as.integer(one$nom)), 0))
  expect_lt(abs(gone), 0.05)
})

test_that("one cluster of variables shares the mean absolute normal-scores correlation", {
  set.seed(5)
  common <- rnorm(300)
  x <- cbind(a = common + rnorm(300), b = -common + rnorm(300), c = rnorm(300),
             d = round(common + rnorm(300)))
  draw <- Tarvok:::null_model(x, "variables", "one_cluster")
  sets <- draw_many(draw, 100)
  scores <- apply(x, 2, Tarvok:::normal_scores)
  r <- cor(scores)
  target <- mean(abs(r[upper.tri(r)]))
  got <- mean(vapply(sets, function(one) {
    r0 <- cor(apply(one, 2, Tarvok:::normal_scores))
    mean(r0[upper.tri(r0)])
  }, 0))
  expect_equal(got, target, tolerance = 0.05)
  expect_identical(apply(sets[[1]], 2, sort), apply(x, 2, sort))
})
