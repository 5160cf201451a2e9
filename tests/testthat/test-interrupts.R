# Ctrl-C within a fraction of a second in the parts of a call that take
# long at large n but are not a loop of merges: one copula statistic of
# many observations, the engines' working copy and huge-page move, and
# the zeroed result of the object similarities.
# R enforces setTimeLimit() where compiled code checks for interrupts
# (interrupted_after, helper-tarvok.R), so the time a call takes past the
# limit is the gap between two checks.

test_that("one copula statistic of many observations reaches interrupt checks", {
  # A single statistic at n = 40000 takes about 1.5 s (3 n^2 steps): it
  # was checked only once it was done.
  got <- interrupted_after(function() Tarvok:::simulate_null(40000L, 1L, FALSE), limit = 0.1)
  expect_match(got$message, "reached elapsed time limit")
  expect_lt(got$seconds, 0.5)
})

test_that("the engines' working copy and huge-page move reach interrupt checks", {
  skip_if_not(identical(Sys.getenv("TARVOK_TEST_LARGE"), "true"),
              "large case (2 GB): set TARVOK_TEST_LARGE=true")
  # At 16000 objects the pair vector is 1 GB: copied for the engine, then
  # moved onto huge pages, 0.3-0.5 s each, before the first merge.
  n <- 16000L
  sim <- runif(n * (n - 1) / 2)
  for (code in c(3L, 7L)) {
    got <- interrupted_after(function() Tarvok:::engine_run(sim, n, code, to_probability = code == 7L),
                             limit = 0.1)
    expect_match(got$message, "reached elapsed time limit", label = code)
    expect_lt(got$seconds, 0.3, label = code)
  }
})

test_that("object similarities through the extension are the library's, bit for bit", {
  set.seed(11)
  x <- matrix(rnorm(60), 20)
  codes <- matrix(sample(1:4, 60, TRUE), 20)
  binary <- matrix(sample(0:1, 60, TRUE), 20)
  binary[rowSums(binary) == 0, 1] <- 1
  cases <- list(list(x, 1L), list(x, 2L), list(codes, 3L), list(codes, 4L), list(binary, 5L))
  for (case in cases) {
    data <- case[[1]] + 0
    storage.mode(data) <- "double"
    kept <- data + 0
    # .C prints the library's note on the console; the extension's call
    # turns it into a message.
    utils::capture.output(
      direct <- Tarvok:::native_call("similarity_objects", data = data + 0, n = 20L, p = 3L,
                                     out = double(190), sim_method = case[[2]])$out)
    expect_identical(suppressMessages(Tarvok:::objects_call(data, case[[2]])), direct,
                     label = sprintf("method %d", case[[2]]))
    # The library scales or sorts its own copy of the data, not the caller's.
    expect_identical(data, kept)
  }
  expect_message(Tarvok:::objects_call(x + 0, 1L), "QVRsim: the objects are assumed to be described by numerical variables")
  # Every object the calls allocate stays protected (a collection at
  # every allocation would free one that is not).
  sim <- runif(15)
  plain <- Tarvok:::engine_run(sim, 6L, 6L, to_probability = TRUE)
  objects <- suppressMessages(Tarvok:::objects_call(x[1:6, ] + 0, 1L))
  gctorture(TRUE)
  tortured <- Tarvok:::engine_run(sim, 6L, 6L, to_probability = TRUE)
  tortured_objects <- suppressMessages(Tarvok:::objects_call(x[1:6, ] + 0, 1L))
  gctorture(FALSE)
  expect_identical(tortured, plain)
  expect_identical(tortured_objects, objects)
})

test_that("object similarities of many objects reach interrupt checks from the start", {
  skip_if_not(identical(Sys.getenv("TARVOK_TEST_LARGE"), "true"),
              "large case (2 GB): set TARVOK_TEST_LARGE=true")
  # At 16000 objects R's zeroed result and .C's copy of it (1 GB each) took
  # 1.2 s before the library's first check.
  x <- matrix(rnorm(3 * 16000), 16000)
  got <- interrupted_after(function() suppressMessages(object_similarity(x)), limit = 0.05)
  expect_match(got$message, "reached elapsed time limit")
  expect_lt(got$seconds, 0.3)
})

test_that("the preparation of many observations of variables reaches interrupt checks", {
  # Mid-ranks, levels and tie patterns are found column by column in R,
  # and R looks for Ctrl-C only every thousand or so evaluations: at
  # n = 2e5 with weights a call ran 0.67 s past its limit before its first
  # check, and at n = 1e6 with ties 2 s. Each case is cut at several points
  # of the preparation (the later ones reach the observed statistics).
  set.seed(35)
  n <- 2e5
  tied <- matrix(round(rnorm(n * 30), 2), n)
  # Twelve columns, so that the whole call (0.5-0.7 s with six on several
  # threads) outlasts the latest cut; the cuts keep the cost of the test.
  missing <- tied[, 1:12]
  missing[sample(length(missing), 1000)] <- NA
  frame <- as.data.frame(tied[, 1:12])
  frame[2:4] <- lapply(2:4, function(v) factor(sample(letters[1:5], n, TRUE)))
  cases <- list(weights = list(x = tied, weights = sample(0:3, n, TRUE)),
                factors = list(x = frame, weights = NULL),
                missing = list(x = missing, weights = NULL))
  for (name in names(cases)) {
    case <- cases[[name]]
    for (limit in c(0.02, 0.15, 0.4)) {
      got <- interrupted_after(function()
        variable_similarity(case$x, replicates = 10, progress = FALSE, weights = case$weights),
        limit = limit)
      label <- sprintf("%s, cut at %.2f s", name, limit)
      expect_match(got$message, "reached elapsed time limit", label = label)
      expect_lt(got$seconds - limit, 0.3, label = label)
    }
  }
})

test_that("the preparation of a million observations of variables reaches interrupt checks", {
  skip_if_not(identical(Sys.getenv("TARVOK_TEST_LARGE"), "true"),
              "large case (1 GB): set TARVOK_TEST_LARGE=true")
  # A million observations: each column's sort and match take 0.1-0.2 s.
  set.seed(36)
  n <- 1e6
  tied <- matrix(round(rnorm(n * 30), 2), n)
  tied[, 1] <- rnorm(n)
  for (limit in c(0.05, 0.5, 1, 2, 3)) {
    got <- interrupted_after(function()
      variable_similarity(tied, replicates = 10, progress = FALSE), limit = limit)
    expect_match(got$message, "reached elapsed time limit", label = limit)
    expect_lt(got$seconds - limit, 0.3, label = limit)
  }
})

test_that("the ranks, the walk and the split axes of many pairs reach interrupt checks", {
  skip_if_not(identical(Sys.getenv("TARVOK_TEST_LARGE"), "true"),
              "large case (1 GB): set TARVOK_TEST_LARGE=true")
  # On one thread: the ranking of 3e7 values (about 1.5 s; the sort of
  # all of them was one piece without a check), the walk noting every
  # pair's merge and the split axes of every node at n = 9000 (at 6000 the
  # walk took 0.07 s and could end before a check past its cut).
  old <- options(tarvok.threads = 1)
  on.exit(options(old))
  set.seed(7)
  values <- rnorm(3e7)
  got <- interrupted_after(function() .Call(Tarvok:::C_ext_pair_ranks, values), limit = 0.05)
  expect_match(got$message, "reached elapsed time limit")
  # The first call of a session also waits for its 720 MB of fresh memory
  # (up to a second on a busy machine), and a later one for R to release
  # the former call's: the gap between checks is timed on a second call
  # after a collection.
  invisible(gc(FALSE))
  got <- interrupted_after(function() .Call(Tarvok:::C_ext_pair_ranks, values), limit = 0.05)
  expect_lt(got$seconds, 0.5)
  rm(values)
  n <- 9000L
  s <- quiet_similarity(matrix(rnorm(n * 3), n))
  shape <- Tarvok:::tree_shape(tarvok_hclust(s))
  r2 <- Tarvok:::pair_ranks(s, n, NULL)$r2
  nodes <- attr(Tarvok:::split_axes(shape, s), "nodes")
  for (case in list(walk = function() Tarvok:::level_walk(shape, r2, TRUE),
                    axes = function() nodes(which(shape$first + shape$second >= 10)))) {
    got <- interrupted_after(case, limit = 0.02)
    expect_match(got$message, "reached elapsed time limit")
    expect_lt(got$seconds, 0.3)
  }
})
