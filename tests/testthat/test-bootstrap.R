# The multiscale bootstrap: node counting, the fit, the result on data with
# and without structure, and the same numbers on every backend.

# Shimodaira's fit as plainly as it can be written: lm with weights, the
# covariance of the coefficients from the weighted design.
plain_fit <- function(count, nboot, r) {
  bp <- count / nboot
  use <- bp > 0.001 & bp < 0.999
  if (sum(use) < 3) {
    p <- if (mean(bp) >= 0.5) 1 else 0
    return(c(au = p, bp = p, si = p, se.au = 0, se.bp = 0, se.si = 0, v = 0, c = 0, pchi = 0))
  }
  z <- -qnorm(bp[use])
  w <- (dnorm(z)^2 * nboot[use]) / (bp[use] * (1 - bp[use]))
  sr <- sqrt(r[use])
  fit <- lm(z ~ 0 + sr + I(1 / sr), weights = w)
  v <- unname(coef(fit)[1]); c <- unname(coef(fit)[2])
  X <- cbind(sr, 1 / sr)
  V <- solve(t(X) %*% diag(w, length(w)) %*% X)
  au <- pnorm(c - v); bp1 <- pnorm(-v - c)
  si <- min(1, max(0, 1 - (1 - au) / pnorm(-c)))
  g <- c(dnorm(v - c) / pnorm(-c), -dnorm(v - c) / pnorm(-c) + (1 - au) * dnorm(c) / pnorm(-c)^2)
  rss <- sum(w * residuals(fit)^2)
  df <- sum(use) - 2
  c(au = au, bp = bp1, si = si,
    se.au = dnorm(v - c) * sqrt(V[1, 1] + V[2, 2] - 2 * V[1, 2]),
    se.bp = dnorm(v + c) * sqrt(V[1, 1] + V[2, 2] + 2 * V[1, 2]),
    se.si = if (si > 0 && si < 1) sqrt(drop(g %*% V %*% g)) else 0,
    v = v, c = c, pchi = if (df > 0) pchisq(rss, df, lower.tail = FALSE) else 1)
}

test_that("the fit of every node is Shimodaira's, including its edge cases", {
  r <- seq(0.5, 1.4, by = 0.1)
  nboot <- rep(1000, 10)
  counts <- rbind(
    round(1000 * pnorm(-(-1.2 * sqrt(r) + 0.3 / sqrt(r)))),  # a clear node
    round(1000 * pnorm(-(0.4 * sqrt(r) + 0.2 / sqrt(r)))),   # doubtful: si clamped at 0
    c(1000, 1000, 1000, 999, 1000, 1000, 1000, 1000, 1000, 998),  # < 3 scales, high
    c(0, 0, 0, 1, 0, 2, 0, 0, 0, 0),                         # < 3 scales, low
    c(0, 0, 0, 0, 0, 0, 0, 500, 600, 700),                   # exactly 3 scales: df 1
    c(10, 40, 90, 150, 230, 300, 380, 450, 520, 580))        # bp rising steeply with r
  got <- Tarvok:::multiscale_fit(counts, nboot, r)
  expected <- t(apply(counts, 1, plain_fit, nboot = nboot, r = r))
  expect_named(got, c("au", "bp", "si", "se.au", "se.bp", "se.si", "v", "c", "pchi", "fallback"))
  expect_equal(as.matrix(got[colnames(expected)]), expected, tolerance = 1e-10, ignore_attr = TRUE)
  expect_equal(got$si[2], 0)
  # The nodes without a fit are marked.
  expect_identical(got$fallback, c(FALSE, FALSE, TRUE, TRUE, FALSE, FALSE))
  # Different replicate counts per scale (left-out replicates) weigh in.
  used <- c(1000, 990, 1000, 1000, 970, 1000, 1000, 1000, 1000, 1000)
  expect_equal(unlist(Tarvok:::multiscale_fit(counts[2, , drop = FALSE], used, r)[names(expected[1, ])]),
               plain_fit(counts[2, ], used, r), tolerance = 1e-10)
})

test_that("a node is counted exactly when its member set is a node of the other tree", {
  set.seed(42)
  sets <- function(tree) vapply(Tarvok:::node_members(tree), function(m) paste(sort(m), collapse = " "), "")
  for (n in c(2, 3, 5, 8, 20)) for (trial in 1:20) {
    a <- random_tree(n)
    # Some trees share many nodes with a: a's merges with two leaves swapped.
    b <- if (trial %% 2 == 0) random_tree(n) else {
      swap <- sample(n, 2)
      relabel <- seq_len(n); relabel[swap] <- rev(swap)
      a$merge[a$merge < 0] <- -relabel[-a$merge[a$merge < 0]]
      a
    }
    nodes <- Tarvok:::tree_nodes(a)
    expect_identical(sort(Tarvok:::matched_nodes(b, nodes)), which(sets(a) %in% sets(b)),
                     info = sprintf("n = %d, trial %d", n, trial))
  }
})

test_that("a resample's similarities are those object_similarity gives the resampled data", {
  set.seed(3)
  x <- matrix(rnorm(20 * 8), 20, 8, dimnames = list(letters[1:20], NULL))
  x[2, 1:2] <- 0
  frame <- as.data.frame(x)
  frame$kind <- factor(rep(c("u", "v"), 10))
  cases <- list(list(data = x, type = "numerical", direct = TRUE),
                list(data = x, type = "cosine", direct = TRUE),
                list(data = as.data.frame(x), type = NULL, direct = TRUE),
                list(data = frame, type = "mixed", direct = FALSE))
  for (case in cases) {
    settings <- Tarvok:::rebuild_settings("objects", case$type)
    s <- settings$similarity(case$data, quiet = TRUE)
    resampler <- Tarvok:::resample_similarity(case$data, s, settings)
    expect_identical(isTRUE(resampler$direct), case$direct)
    resample <- resampler$similarity
    for (units in list(sample.int(ncol(case$data), replace = TRUE), c(3, 3, 5), c(1, 1, 2, 2)))
      expect_identical(
        tryCatch(resample(units), error = function(e) "refused"),
        tryCatch(settings$similarity(case$data[, units, drop = FALSE], quiet = TRUE),
                 error = function(e) "refused"),
        info = sprintf("type %s, units %s", format(case$type), paste(units, collapse = " ")))
  }
  # Columns listed as asymmetric binary stay listed wherever they are drawn.
  binary <- data.frame(a = x[, 1], f = rep(c(1, 0, 1, 1), 5), h = rep(c(0, 1, 1, 0), 5),
                       g = frame$kind)
  settings <- Tarvok:::rebuild_settings("objects", "mixed", extra = list(asymmetric = c("f", "h")))
  resample <- Tarvok:::resample_similarity(binary, settings$similarity(binary, quiet = TRUE),
                                           settings)$similarity
  units <- c(2, 1, 2, 3, 4)
  expect_identical(resample(units),
                   quiet_similarity(binary[, units], "mixed",
                                    asymmetric = c(TRUE, FALSE, TRUE, TRUE, FALSE)))
  # So do the weights of the columns; a column of weight 0 is never drawn.
  w <- c(2, 0, 1, 0.5, 1, 1, 3, 1)
  settings <- Tarvok:::rebuild_settings("objects", extra = list(weights = w))
  resampler <- Tarvok:::resample_similarity(x, settings$similarity(x, quiet = TRUE), settings)
  expect_identical(resampler$units, 7L)
  units <- c(1, 2, 2, 7)
  expect_identical(resampler$similarity(units),
                   quiet_similarity(x[, c(1, 3, 3, 8)], weights = w[c(1, 3, 3, 8)]))
})

test_that("three planted groups get au >= 0.95 and come back as the significant clusters", {
  x <- planted_groups()
  b <- tarvok_bootstrap(x, nboot = 100, r = c(0.5, 0.75, 1, 1.25), seed = 5)
  expect_s3_class(b, "tarvok_bootstrap")
  members <- lapply(Tarvok:::node_members(b$tree), function(m) sort(rownames(x)[m]))
  groups <- lapply(c("a", "b", "c"), function(g) sort(grep(paste0("^", g), rownames(x), value = TRUE)))
  at <- vapply(groups, function(g) which(vapply(members, identical, NA, g)), 0L)
  expect_true(all(b$edges$au[at] >= 0.95))
  found <- significant_clusters(b)
  expect_setequal(lapply(found, sort), groups)
  expect_identical(names(found), as.character(sort(at)))
  # The root is in every replicate; counts hold whole replicates per scale.
  expect_equal(b$counts[nrow(b$counts), ], rep(100, 4), ignore_attr = TRUE)
  expect_equal(b$r, c(6, 9, 12, 15) / 12)
  expect_identical(dim(b$counts), c(29L, 4L))
  expect_output(print(b), "100 replicates at each of 4 scales")
  pdf(NULL); on.exit(dev.off())
  expect_silent(plot(b))
  expect_silent(plot(b, scale = "rank"))
})

test_that("variables are bootstrapped over observations, with the user's further arguments", {
  x <- as.matrix(mtcars[, c("mpg", "disp", "hp", "wt", "qsec", "drat")])
  b <- tarvok_bootstrap(x, along = "variables", criterion = "fisher", replicates = 50,
                        nboot = 10, r = c(0.8, 0.9, 1), seed = 2)
  expect_identical(b$tree$labels, colnames(x))
  expect_identical(b$tree$method, "fisher")
  # The tree names the user's call, not the data it was rebuilt from (plot
  # prints the call under the tree).
  expect_identical(b$tree$call[[1]], as.name("tarvok_bootstrap"))
  expect_equal(b$counts[5, ], c(10, 10, 10), ignore_attr = TRUE)
  expect_equal(b$r, c(26, 29, 32) / 32)

  # Frequency weights count observations: resampled with them, the counts
  # are those of the data with each row repeated.
  set.seed(1)
  z <- matrix(round(rnorm(15 * 4), 1), 15, 4, dimnames = list(NULL, paste0("v", 1:4)))
  z[, 2] <- z[, 1] + rnorm(15, sd = 0.3)
  w <- rep(0:2, 5)
  weighted <- tarvok_bootstrap(z, along = "variables", weights = w, replicates = 100,
                               nboot = 20, r = c(0.6, 1, 1.4), seed = 4)
  repeated <- tarvok_bootstrap(z[rep(1:15, w), ], along = "variables", replicates = 100,
                               nboot = 20, r = c(0.6, 1, 1.4), seed = 4)
  expect_identical(weighted$counts, repeated$counts)
  expect_equal(weighted$r, c(12, 20, 28) / 20)

  # A rare category drawn out of a resample leaves a constant variable:
  # those replicates are left out, counted, and named.
  y <- cbind(x[, 1:3], rare = c(1, rep(0, 31)))
  expect_warning(b <- tarvok_bootstrap(y, along = "variables", replicates = 50, nboot = 10,
                                       r = c(0.3, 0.6, 1), seed = 3),
                 "replicates could not be built.*constant")
  expect_true(all(b$nboot <= 10) && any(b$nboot < 10))
  expect_equal(b$counts[3, ], b$nboot, ignore_attr = TRUE)

  # Too few observations drawn for any similarity: the scale drops out of
  # the fit; with no scale left the call stops.
  few <- x[1:12, 1:4]
  expect_warning(b <- tarvok_bootstrap(few, along = "variables", replicates = 20, nboot = 5,
                                       r = c(0.25, 1, 1.25, 1.5), seed = 1),
                 "all of those at r = 0.25 .*at least 4")
  expect_identical(b$nboot, c(0, 5, 5, 5))
  expect_false(anyNA(b$edges))
  expect_error(suppressWarnings(tarvok_bootstrap(few, along = "variables", nboot = 2,
                                                 r = c(0.1, 0.2, 0.25))),
               "no replicate could be built")
})

test_that("bad calls are refused with the call to make", {
  x <- planted_groups(size = 3, p = 4)
  cases <- list(
    list(args = list(nboot = 0), error = "'nboot'"),
    list(args = list(nboot = 2.5), error = "'nboot'"),
    list(args = list(r = c(0.5, NA)), error = "'r'"),
    list(args = list(r = -1), error = "'r'"),
    list(args = list(r = 0.01), error = "one draw"),
    list(args = list(along = "variables", type = "numerical"), error = "'type' is for object"),
    list(args = list(replicates = 10), error = "the further arguments hold 'replicates', which neither object_similarity .* nor tarvok_hclust .* takes"),
    list(args = list(bogus = 3, epsilon = 0), error = "'bogus', which neither object_similarity \\(asymmetric, na, weights\\) nor tarvok_hclust \\(epsilon"),
    list(args = list(r = 1), error = "at least 3 distinct scales.*a single sample size"),
    list(args = list(r = c(0.5, 1, 1.01)), error = "at least 3 distinct scales.*only 2 sample sizes out of the 4 variables"),
    list(args = list(along = "variables", ties = "random"), error = "leave out ties = \"random\""),
    list(args = list(along = "variables", algorithm = "literal"), error = "leave out algorithm = \"literal\""),
    list(args = list(along = "variables", bogus = 3), error = "'bogus', which neither variable_similarity"),
    list(args = list(criterion = "nope"), error = "unknown criterion"),
    list(args = list(seed = "a"), error = "'seed'"),
    list(args = list(method.hclust = "average"), error = "criterion = \"average\""),
    list(args = list(iseed = 1), error = "'seed'"),
    list(args = list(parallel = TRUE), error = "future::plan"))
  # Four variables also draw the warning on few units: not what is tested here.
  for (case in cases)
    expect_error(suppressWarnings(
      do.call(tarvok_bootstrap, c(list(quote(x)), modifyList(list(nboot = 2), case$args)))),
      case$error, info = deparse(case$args))
  expect_error(tarvok_bootstrap(x, "objects", "numerical", "average", 3, nboot = 2), "must be named")
  expect_error(tarvok_bootstrap(dist(x)), "matrix or a data frame")
  expect_error(tarvok_bootstrap(x[, 1, drop = FALSE], nboot = 2), "only one: it has nothing to vary")
  expect_error(significant_clusters(list()), "tarvok_bootstrap")
  # Data that cannot be read get their error alone, not first the warning
  # on few variables.
  warned <- FALSE
  expect_error(withCallingHandlers(
    suppressMessages(tarvok_bootstrap(iris, criterion = "average", nboot = 2)),
    warning = function(w) {
      warned <<- TRUE
      invokeRestart("muffleWarning")
    }), "type = \"mixed\"", fixed = TRUE)
  expect_false(warned)
  # pvclust's own result is pointed to pvclust's own picker.
  expect_error(significant_clusters(structure(list(), class = "pvclust")), "pvclust::pvpick(b)",
               fixed = TRUE)
})

test_that("every replicate reports its progress", {
  skip_if_not_installed("progressr")
  x <- planted_groups(size = 3, p = 10)
  # progressr reports only in interactive sessions unless told otherwise.
  old <- options(progressr.enable = TRUE)
  on.exit(options(old))
  steps <- 0
  withCallingHandlers(
    suppressMessages(tarvok_bootstrap(x, nboot = 7, r = c(0.5, 0.75, 1), seed = 1)),
    progression = function(p) if (identical(p$type, "update")) steps <<- steps + p$amount)
  expect_equal(steps, 21)
})

test_that("the same seed gives the same counts serially, on any plan and without future.apply", {
  skip_if_not_installed("future")
  skip_if_not_installed("future.apply")
  x <- planted_groups(size = 4, p = 10)
  run <- function() tarvok_bootstrap(x, nboot = 15, r = c(0.5, 0.75, 1), seed = 9)$counts
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  sequential <- run()
  # The replicate runner without future.apply draws from the same streams.
  streams <- Tarvok:::replicate_streams(4, 9)
  draw <- function(i) runif(2)
  expect_identical(Tarvok:::run_replicates(1:4, streams, draw, use_future = FALSE),
                   Tarvok:::run_replicates(1:4, streams, draw, use_future = TRUE))
  workers <- tryCatch(future::plan(future::multisession, workers = 2,
                                   rscript_libs = .libPaths()),
                      error = function(e) NULL)
  if (is.null(workers)) skip("cannot start multisession workers")
  expect_identical(run(), sequential)
})

test_that("the seed fixes every random number, and the session's generator is left alone", {
  x <- as.matrix(mtcars[1:20, c("mpg", "disp", "hp", "wt", "qsec")])
  run <- function(session_seed) {
    set.seed(session_seed)
    before <- .Random.seed
    b <- suppressWarnings(tarvok_bootstrap(x, along = "variables", replicates = 30, nboot = 4,
                                           r = c(0.8, 1, 1.2), seed = 3))
    expect_identical(.Random.seed, before)
    b
  }
  one <- run(1)
  six <- run(6)
  # The similarity of the data themselves (a Monte-Carlo null) is built
  # from the seed's stream, not from the session's.
  expect_identical(one$tree$merge, six$tree$merge)
  expect_identical(one$counts, six$counts)
  expect_identical(one$edges, six$edges)
  # Without a seed, one is drawn from the session's generator.
  unseeded <- function() {
    set.seed(7)
    suppressWarnings(tarvok_bootstrap(x, along = "variables", replicates = 30, nboot = 2,
                                      r = c(0.8, 1, 1.2)))$counts
  }
  expect_identical(unseeded(), unseeded())
  # The session's kind of generator is kept too.
  old <- RNGkind("Mersenne-Twister")
  on.exit(RNGkind(old[1]), add = TRUE)
  suppressWarnings(tarvok_bootstrap(x, along = "variables", replicates = 30, nboot = 2,
                                    r = c(0.8, 1, 1.2), seed = 3))
  expect_identical(RNGkind()[1], "Mersenne-Twister")
})

test_that("only a degenerate resample skips a replicate; any other error stops the call", {
  x <- planted_groups(size = 4, p = 10)
  ns <- asNamespace("Tarvok")
  original <- get("matched_nodes", ns)
  replace_matched <- function(f) {
    unlockBinding("matched_nodes", ns)
    assign("matched_nodes", f, ns)
    lockBinding("matched_nodes", ns)
  }
  on.exit(replace_matched(original), add = TRUE)
  calls <- 0
  # An out-of-memory error on the fifth replicate (the pilot is the first).
  replace_matched(function(tree, nodes) {
    calls <<- calls + 1
    if (calls == 5) stop("cannot allocate vector of size 7.5 Gb")
    original(tree, nodes)
  })
  expect_error(suppressMessages(tarvok_bootstrap(x, nboot = 3, r = c(0.5, 0.75, 1), seed = 1)),
               "cannot allocate vector of size 7.5 Gb")
  # The package's condition is counted as a resample that cannot be built.
  calls <- 0
  replace_matched(function(tree, nodes) {
    calls <<- calls + 1
    if (calls %% 4 == 0) Tarvok:::degenerate_resample("a made-up degenerate resample")
    original(tree, nodes)
  })
  expect_warning(b <- suppressMessages(tarvok_bootstrap(x, nboot = 3, r = c(0.5, 0.75, 1), seed = 1)),
                 "2 of 9 replicates could not be built.*a made-up degenerate resample")
  expect_identical(sum(b$nboot), 7)
})

test_that("objects: a resample is degenerate only where its columns are", {
  x <- planted_groups(size = 4, p = 10)
  settings <- Tarvok:::rebuild_settings("objects", "cosine")
  z <- x
  z[1, 1:9] <- 0
  resample <- Tarvok:::resample_similarity(z, settings$similarity(z, quiet = TRUE), settings)
  expect_error(resample$similarity(c(1, 2, 2)), class = "tarvok_degenerate_resample")
  expect_s3_class(resample$similarity(c(10, 2)), "tarvok_simil")
  # Through object_similarity (a data frame with a factor): asymmetric
  # columns of zeros for some objects leave their pairs NA, which is no
  # degenerate resample.
  frame <- data.frame(a = x[, 1], f = rep(c(1, 0), 6), h = rep(c(0, 1), 6),
                      g = factor(rep(c("u", "v"), 6)))
  settings <- Tarvok:::rebuild_settings("objects", "mixed", extra = list(asymmetric = c("f", "h")))
  resample <- Tarvok:::resample_similarity(frame, settings$similarity(frame, quiet = TRUE), settings)
  expect_warning(drawn <- resample$similarity(c(3, 3, 1)), "share no presence")
  expect_equal(sum(is.na(drawn)), 0)
  expect_s3_class(resample$similarity(c(1, 2, 3, 4)), "tarvok_simil")
})

test_that("few units, fits that fall back, and au as a per-node p-value are said", {
  x <- planted_groups(size = 3, p = 6)
  expect_warning(b <- suppressMessages(tarvok_bootstrap(x, nboot = 20, r = c(0.5, 0.75, 1, 1.25), seed = 2)),
                 "only 6 variables are resampled.*unreliable")
  expect_type(b$edges$fallback, "logical")
  # The three groups come back in every resample: no fit, marked and named.
  named <- setdiff(which(b$edges$fallback), nrow(b$edges))
  expect_gt(length(named), 0)
  out <- capture.output(print(b))
  expect_match(out, "per node", all = FALSE)
  expect_match(out, sprintf("no fit for merges? %s", paste(head(named, 12), collapse = ", ")), all = FALSE)
})

test_that("a long run says so before it starts", {
  x <- planted_groups(size = 4, p = 10)
  replicate <- function(j) Sys.sleep(0.05)
  stream <- Tarvok:::seed_stream(1)
  expect_message(Tarvok:::announce_bootstrap(replicate, stream, c(5, 10, 15), 1000, use_future = FALSE),
                 "predicted to take about .*progressr::with_progress")
  expect_silent(Tarvok:::announce_bootstrap(replicate, stream, c(5, 10, 15), 2, use_future = FALSE))
})

test_that("the help page's example runs without a warning", {
  # An example on four variables drew the warning on few resampled units,
  # which no reader of the page should meet first.
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_no_warning(suppressMessages(utils::capture.output(
    utils::example("tarvok_bootstrap", package = "Tarvok", character.only = TRUE,
                   ask = FALSE, local = new.env()))))
})
