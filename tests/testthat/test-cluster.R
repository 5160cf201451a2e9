# The agglomeration engines and the tree conversion: worked examples, the
# engines' errors, and randomised comparisons, bit for bit, with the plain
# algorithms of helper-oracle-cluster.R.

# Bitwise equality (0 and -0 differ), with waldo's account of a difference.
expect_same <- function(actual, expected, label) {
  if (identical(actual, expected, num.eq = FALSE)) {
    succeed()
  } else {
    fail(paste(c(label, waldo::compare(actual, expected)), collapse = "\n"))
  }
}

worked_sim <- c(0.2, 0.9, 0.1, 0.3, 0.4, 0.8, 0.5, 0.15, 0.6, 0.7)

test_that("tarvoknn_ reproduces the worked examples", {
  res <- run_nn(2, 3, 0.25, c(2, 5), 0)
  expect_identical(res$merge_lo[1:1], 1L)
  expect_identical(res$merge_hi[1:1], 2L)
  expect_identical(res$height[1], 1 - 0.25)
  expect_identical(res$size, c(7, 5))
  expect_identical(res$active, c(1L, 0L))
  expect_identical(run_nn(2, 1, 0.3, c(1, 1), 0.5)$height[1], (1 + 0.3) - 0.3)

  for (method in 3:4) {
    res <- run_nn(3, method, rep(0.5, 3), rep(1, 3), 0)
    expect_identical(res$merge_lo[1:2], c(1L, 1L))
    expect_identical(res$merge_hi[1:2], c(2L, 3L))
    expect_identical(res$height[1:2], c(0.5, 0.5))
  }
  expect_identical(run_nn(3, 1, rep(0.5, 3), rep(1, 3), 0)$height[1:2], c(1, 1))

  merges <- list(c(1L, 2L, 2L, 1L), c(3L, 4L, 5L, 2L))
  cases <- list(
    list(method = 4, eps = 0, h = c(0.9, 0.8, 0.5, 0.1)),
    list(method = 3, eps = 0, h = c(0.9, 0.8, 0.6, 0.875 / 3)),
    list(method = 1, eps = 0.5,
         h = c(0.9, 0.8, 0.7 - 0.5 * log(2), 0.6 - 0.5 * log(6))))
  for (case in cases) {
    res <- run_nn(5, case$method, worked_sim, rep(1, 5), case$eps)
    expect_identical(res$merge_lo[1:4], merges[[1]])
    expect_identical(res$merge_hi[1:4], merges[[2]])
    expect_identical(res$size, c(5, 3, 1, 1, 1))
    expected <- if (case$method == 1) (1 + 0.9) - case$h else 1 - case$h
    expect_equal(res$height[1:4], expected, tolerance = 1e-12)
  }

  res <- run_nn(3, 3, c(0.9, 0.2, 0.6), c(2, 1, 3), 0)
  expect_identical(res$merge_hi[1:2], c(2L, 3L))
  expect_equal(res$height[1:2], c(0.1, 1 - 1 / 3), tolerance = 1e-15)
  expect_identical(res$size[1], 6)

  # A NaN displaces the first value of its row, and is displaced in turn.
  res <- run_nn(3, 4, c(0.4, NaN, 0.3), rep(1, 3), 0)
  expect_identical(res$merge_lo[1:2], c(2L, 1L))
  expect_identical(res$merge_hi[1:2], c(3L, 2L))
  expect_identical(res$height[1:2], c(1 - 0.3, 1 - 0.4))

  res <- run_nn(5, 0, worked_sim, rep(1, 5), 0)
  expect_identical(res$sim, worked_sim)
})

test_that("tarvokn3_ reproduces the worked examples", {
  res <- run_n3(2, 8, 0.25, c(1, 1), 0.25)
  expect_identical(res$height[1], 1 - 0.25)
  expect_identical(res$active, c(1L, 0L))

  res <- run_n3(3, 8, rep(0.5, 3), rep(1, 3), rep(0.5, 3))
  expect_identical(res$merge_lo[1:2], c(2L, 1L))
  expect_identical(res$merge_hi[1:2], c(3L, 2L))
  expect_equal(res$height[1:2], c(0.5, 0.25), tolerance = 1e-15)

  res <- run_n3(5, 8, worked_sim, rep(1, 5), worked_sim)
  expect_identical(res$merge_lo[1:4], c(1L, 2L, 2L, 1L))
  expect_identical(res$merge_hi[1:4], c(3L, 4L, 5L, 2L))
  expect_equal(res$height[1:4], c(0.1, 0.2, 0.25, 0.531441), tolerance = 1e-12)
  expect_identical(res$size, c(5, 3, 1, 1, 1))
  expect_equal(res$sim[c(1, 3, 4, 7)], c(0.468559, 0.19, 0.51, 0.75),
               tolerance = 1e-12)
  expect_identical(res$sim[-c(1, 3, 4, 7)], worked_sim[-c(1, 3, 4, 7)])

  res <- run_n3(5, 6, worked_sim, rep(1, 5), worked_sim)
  expect_identical(res$merge_lo[1:4], c(1L, 2L, 2L, 1L))
  expect_identical(res$merge_hi[1:4], c(3L, 4L, 5L, 2L))
  expect_equal(res$height[1:4], c(0.1, 0.2, 0.32, 0.961590), tolerance = 1e-6)
  expect_identical(res$sim0, worked_sim)

  # The exhaustive engine passes a NaN over; the other one chooses it.
  nan_sim <- c(0.4, 0.3, NaN)
  res <- run_n3(3, 0, nan_sim, rep(1, 3), rep(0.5, 3))
  expect_identical(res$merge_lo[1:2], c(1L, 1L))
  expect_identical(res$merge_hi[1:2], c(2L, 3L))
  expect_identical(res$height[1:2], c(1 - 0.4, 1 - 0.3))
  res <- run_nn(3, 0, nan_sim, rep(1, 3), 0)
  expect_identical(res$merge_lo[1:2], c(2L, 1L))
  expect_identical(res$merge_hi[1:2], c(3L, 2L))

  res <- run_n3(5, 0, worked_sim, rep(1, 5), worked_sim)
  expect_identical(res$sim, worked_sim)
})

test_that("hcass2_ reproduces the worked conversions", {
  cases <- list(
    list(lo = c(1L, 0L), hi = c(2L, 0L), left = -1L, right = -2L, order = 1:2),
    list(lo = c(1L, 1L, 9L), hi = c(3L, 2L, 8L), left = c(-1L, -2L),
         right = c(-3L, 1L), order = c(2L, 1L, 3L)),
    list(lo = c(2L, 1L, 1L, 0L), hi = c(3L, 4L, 2L, 0L), left = c(-2L, -1L, 1L),
         right = c(-3L, -4L, 2L), order = c(2L, 3L, 1L, 4L)),
    list(lo = c(1L, 2L, 2L, 1L, -4L), hi = c(3L, 4L, 5L, 2L, 77L),
         left = c(-1L, -2L, -5L, 1L), right = c(-3L, -4L, 2L, 3L),
         order = c(1L, 3L, 5L, 2L, 4L)))
  for (case in cases) {
    n <- length(case$lo)
    res <- run_hcass2(n, case$lo, case$hi)
    expect_identical(res$tree_left, c(case$left, case$lo[n]))
    expect_identical(res$tree_right, c(case$right, case$hi[n]))
    expect_identical(res$leaf_order, case$order)
  }
})

test_that("hcass2_ refuses what is not a merge history", {
  bad <- list(
    equal_sides = list(c(1L, 1L, 1L), c(2L, 2L, 3L)),
    reversed = list(c(2L, 1L, 0L), c(1L, 3L, 0L)),
    below_one = list(c(0L, 1L, 0L), c(2L, 3L, 0L)),
    missing = list(c(NA, 1L, 0L), c(2L, 3L, 0L)),
    above_n = list(c(1L, 1L, 0L), c(2L, 4L, 0L)),
    absorbed_survives = list(c(1L, 2L, 0L), c(2L, 3L, 0L)),
    absorbed_twice = list(c(1L, 1L, 0L), c(3L, 3L, 0L)))
  for (name in names(bad)) {
    h <- bad[[name]]
    expect_error(run_hcass2(3L, h[[1]], h[[2]]), "invalid merge history",
                 label = name)
  }
  big <- tk_c("hcass2_", 1L, 5L, 6L, leaf_order = 9L, tree_left = 9L,
              tree_right = 9L)
  expect_identical(c(big$leaf_order, big$tree_left, big$tree_right), c(9L, 9L, 9L))
})

test_that("the engines raise their errors and ignore n below 2", {
  expect_error(run_nn(3, 4, rep(-Inf, 3), rep(1, 3), 0),
               "no pair of clusters left to merge: every remaining similarity is NaN or at most -1e300",
               fixed = TRUE)
  expect_error(run_nn(3, 3, c(search_start, search_start, -2e300), rep(1, 3), 0),
               oracle_no_pair)
  expect_error(run_n3(3, 8, rep(NaN, 3), rep(1, 3), rep(0.5, 3)), oracle_no_pair)
  expect_error(run_n3(3, 8, c(NaN, -Inf, -2e300), rep(1, 3), rep(0.5, 3)),
               oracle_no_pair)
  # A NaN spreading to the last pair leaves nothing to choose.
  expect_error(run_n3(3, 8, c(0.9, NaN, 0.2), rep(1, 3), rep(0.5, 3)),
               oracle_no_pair)

  for (engine in c("tarvoknn_", "tarvokn3_")) {
    args <- if (engine == "tarvoknn_") {
      list(46341L, 0L, 3L, 0L, 0L, 0, 1, 0L, 0, 0L, 0, 0)
    } else {
      list(46341L, 0L, 8L, 0L, 0L, 0, 1, 0L, 0, 0)
    }
    expect_error(do.call(tk_c, c(engine, args)),
                 "too many objects: at most 46340 can be clustered", fixed = TRUE)
    args[[1]] <- 1L
    expect_identical(do.call(tk_c, c(engine, args)), args)
  }
})

# Random inputs: values drawn from a small set (ties), with NaN, infinities,
# the search start and values below it mixed in.
special_values <- c(NaN, Inf, -Inf, search_start, -2e300, -0, 0)
draw_values <- function(count, special_rate) {
  kind <- sample(3, 1)
  v <- switch(kind,
    sample(c(0, 0.25, 0.5, 0.75, 1), count, replace = TRUE),
    round(runif(count), 2),
    runif(count))
  hit <- runif(count) < special_rate
  v[hit] <- sample(special_values, sum(hit), replace = TRUE)
  v
}
draw_sizes <- function(n) {
  switch(sample(3, 1),
    rep(1, n),
    as.double(sample(1:3, n, replace = TRUE)),
    sample(c(0.5, 1, 1.5, 2.25, 3), n, replace = TRUE))
}
draw_n <- function() if (runif(1) < 0.6) sample(2:12, 1) else sample(13:40, 1)
draw_rate <- function() sample(c(0, 0, 0.02, 0.1, 0.3), 1)

test_that("tarvoknn_ matches the plain algorithm on random inputs", {
  seed <- 20240611
  set.seed(seed)
  for (case in 1:500) {
    n <- draw_n()
    method <- sample(0:9, 1, prob = c(1, 4, 4, 4, 4, 1, 1, 1, 1, 1))
    sim <- draw_values(n * (n - 1) / 2, draw_rate())
    size <- draw_sizes(n)
    epsilon <- sample(c(0, 0.5, 1, 2), 1)
    label <- sprintf("seed %d case %d (n %d, criterion %d)", seed, case, n, method)
    expected <- oracle_nn(n, method, sim, size, epsilon)
    if (identical(expected, oracle_no_pair)) {
      expect_error(run_nn(n, method, sim, size, epsilon), oracle_no_pair,
                   label = label)
      next
    }
    actual <- run_nn(n, method, sim, size, epsilon)
    expect_same(actual, pad_history(expected, n), label)
    tree <- run_hcass2(n, c(actual$merge_lo[-n], 0L), c(actual$merge_hi[-n], 0L))
    plain <- oracle_hcass2(n, c(actual$merge_lo[-n], 0L), c(actual$merge_hi[-n], 0L))
    expect_same(tree, plain, paste(label, "tree"))
  }
})

test_that("tarvokn3_ matches the plain algorithm on random inputs", {
  seed <- 20240612
  set.seed(seed)
  for (case in 1:500) {
    n <- draw_n()
    if (runif(1) < 0.3) n <- min(n, 14)  # criterion 6 stays exact for m <= 20
    method <- sample(0:9, 1, prob = c(1, 1, 1, 1, 1, 4, 4, 4, 4, 1))
    m <- n * (n - 1) / 2
    sim0 <- draw_values(m, if (runif(1) < 0.8) 0 else 0.05)
    sim <- if (method == 6 && runif(1) < 0.7) sim0 else draw_values(m, draw_rate())
    size <- draw_sizes(n)
    label <- sprintf("seed %d case %d (n %d, criterion %d)", seed, case, n, method)
    expected <- oracle_n3(n, method, sim, size, sim0)
    if (identical(expected, oracle_no_pair)) {
      expect_error(run_n3(n, method, sim, size, sim0), oracle_no_pair,
                   label = label)
      next
    }
    expected$sim0 <- sim0
    actual <- run_n3(n, method, sim, size, sim0)
    expect_same(actual, pad_history(expected, n), label)
    tree <- run_hcass2(n, actual$merge_lo, actual$merge_hi)
    plain <- oracle_hcass2(n, actual$merge_lo, actual$merge_hi)
    expect_same(tree, plain, paste(label, "tree"))
  }
})

test_that("criterion 6's panel of ordered row reads gives the direct reads' bits", {
  # On thousands of objects criterion 6 reads rows in column order into a
  # panel; a build that takes the panel for every merge must give the
  # library's bits on the small random cases (ties, NaN, sizes, long lists).
  src <- library_sources()
  skip_if(is.null(src), "the library's sources are not next to the tests")
  engine <- c("cluster/exhaustive_engine.cpp", "criteria/pairwise.cpp",
              "criteria/sum_uniform.cpp", "criteria/fisher_subset.cpp",
              "frame/pair_index.cpp", "frame/scratch.cpp")
  panel <- build_library_variant(src, "tarvok_panel", engine, "-DTARVOK_PANEL_ALWAYS")
  on.exit(dyn.unload(getLoadedDLLs()[[panel]][["path"]]))
  set.seed(61)
  for (case in 1:150) {
    n <- sample(c(2:12, 20, 40, 90), 1)
    m <- n * (n - 1) / 2
    sim0 <- draw_values(m, if (runif(1) < 0.8) 0 else 0.05)
    sim <- if (runif(1) < 0.7) sim0 else draw_values(m, draw_rate())
    size <- draw_sizes(n)
    loaded <- tryCatch(run_n3(n, 6L, sim, size, sim0), error = conditionMessage)
    got <- tryCatch(run_n3(n, 6L, sim, size, sim0, package = panel),
                    error = conditionMessage)
    expect(identical(got, loaded, num.eq = FALSE),
           sprintf("case %d (n = %d): the panel build differs from the library", case, n))
  }
})

test_that("hcass2_ matches the plain conversion on random histories", {
  seed <- 20240613
  set.seed(seed)
  for (case in 1:300) {
    n <- sample(2:60, 1)
    live <- seq_len(n)
    lo <- hi <- integer(n)
    for (s in seq_len(n - 1)) {
      pair <- sort(sample(live, 2))
      lo[s] <- pair[1]; hi[s] <- pair[2]
      live <- setdiff(live, pair[2])
    }
    lo[n] <- sample(-5:5, 1); hi[n] <- sample(-5:5, 1)
    expect_same(run_hcass2(n, lo, hi), oracle_hcass2(n, lo, hi),
                sprintf("seed %d case %d (n %d)", seed, case, n))
  }
})

test_that("the engines reach interrupt checks under costly criteria", {
  # Uninterrupted, each run takes several seconds or more; criterion 5
  # costs about 2 microseconds an update, criterion 6 reads every member
  # pair, criterion 2 evaluates two powers.
  cases <- list(
    list(engine = "tarvokn3_", method = 5L, n = 3000L),
    list(engine = "tarvokn3_", method = 6L, n = 4000L),
    list(engine = "tarvokn3_", method = 7L, n = 6000L),
    list(engine = "tarvoknn_", method = 2L, n = 8000L))
  set.seed(5)
  for (case in cases) {
    n <- case$n
    sim <- runif(n * (n - 1) / 2)
    call <- function() Tarvok:::engine_run(sim, n, case$method)
    expect_interruptible(call, sprintf("%s criterion %d", case$engine, case$method))
  }
})
