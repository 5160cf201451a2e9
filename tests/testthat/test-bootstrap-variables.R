# The similarities of a variables resample: each pair judged against the
# permutations of the units drawn, each unit moving with its copies.

# The statistic of two variables over weighted units, as the package
# computes it for data (mid-ranks of the units with their counts).
unit_statistic <- function(a, b, counts)
  .Call(Tarvok:::C_ext_copula_exact_pairs,
        cbind(Tarvok:::midranks(a, counts)$alpha, Tarvok:::midranks(b, counts)$alpha),
        as.integer(counts))

unit_null <- function(alpha, counts, sizes, draws, direct = NA)
  .Call(Tarvok:::C_ext_copula_null_units, as.integer(alpha), as.integer(counts),
        as.integer(sizes), as.integer(draws), direct)

all_permutations <- function(k) {
  if (k == 1) return(matrix(1L, 1, 1))
  smaller <- all_permutations(k - 1)
  do.call(rbind, lapply(seq_len(k), function(first)
    cbind(first, matrix(setdiff(seq_len(k), first)[smaller], nrow(smaller)))))
}

test_that("the unit null is the permutation law of the units with their counts", {
  cases <- list(
    list(held = c(0.3, 1.2, -0.5, 2.0, 0.9, -1.1), dealt = c(5, 1, 4, 2, 6, 3),
         counts = c(3L, 1L, 2L, 1L, 1L, 4L)),
    # Ties among the units of either variable.
    list(held = c(1, 1, 2, 3, 3, 4), dealt = c(2, 7, 7, 1, 2, 2),
         counts = c(1L, 2L, 1L, 3L, 1L, 1L)))
  for (case in cases) {
    k <- length(case$held)
    perms <- all_permutations(k)
    exact <- apply(perms, 1, function(pi) unit_statistic(case$held, case$dealt[pi], case$counts))
    support <- sort(unique(exact))
    law <- tabulate(match(exact, support), length(support)) / length(exact)
    held_order <- order(case$held)
    alpha <- Tarvok:::midranks(case$held, case$counts)$alpha[held_order]
    sizes <- tabulate(match(case$dealt, sort(unique(case$dealt))))
    set.seed(11)
    draws <- 20000
    sample <- unit_null(alpha, case$counts[held_order], sizes, draws)
    # Every draw is one of the exact values, bit for bit, at its frequency.
    expect_true(all(sample %in% support))
    observed <- tabulate(match(sample, support), length(support)) / draws
    expect_lt(max(abs(observed - law) / sqrt(law * (1 - law) / draws + 1e-12)), 5)
    # Drawn in chunks, the same sample.
    set.seed(11)
    chunks <- c(unit_null(alpha, case$counts[held_order], sizes, 7000),
                unit_null(alpha, case$counts[held_order], sizes, 13000))
    expect_identical(chunks, sample)
  }
  expect_error(unit_null(c(3, 1), c(1, 1), 2, 5), "increasing")
  expect_error(unit_null(c(2, 4), c(1, 0), 2, 5), "positive")
  expect_error(unit_null(c(2, 4), c(1, 1), 3, 5), "add up")
})

test_that("units of one value and count drawn as groups: the units' law, to the bit", {
  # 80 units (beyond the direct sum), two held values and counts 1 and 2:
  # four groups, whose table of dealt values is drawn instead of a shuffle.
  held <- rep(c(1, 2), c(36, 44))
  counts <- c(rep(1:2, c(16, 20)), rep(1:2, c(30, 14)))
  dealt_sizes <- c(30L, 50L)
  group <- match(paste(held, counts), unique(paste(held, counts)))
  group_size <- tabulate(group)
  # Every way of dealing the 30 units of the first dealt value over the
  # groups, with its hypergeometric probability and the statistic of the
  # 80 units one by one.
  ways <- expand.grid(lapply(group_size, function(g) 0:g))
  ways <- ways[rowSums(ways) == dealt_sizes[1], ]
  probability <- apply(ways, 1, function(x) prod(choose(group_size, x))) / choose(80, 30)
  exact <- apply(ways, 1, function(x) {
    dealt <- unlist(lapply(seq_along(group_size), function(g)
      rep(1:2, c(x[g], group_size[g] - x[g]))))
    unit_statistic(held, dealt, counts[order(group)])
  })
  support <- sort(unique(exact))
  law <- vapply(support, function(v) sum(probability[exact == v]), 0)
  alpha <- Tarvok:::midranks(held, counts)$alpha
  batch <- function(count, first = 0)
    .Call(Tarvok:::C_ext_null_batch, 2L, 0L, list(c(alpha, counts), dealt_sizes),
          as.integer(count), c(7, 9, 0, 2, first))
  draws <- 20000
  sample <- batch(draws)[, 1]
  expect_true(all(sample %in% support))
  observed <- vapply(support, function(v) mean(sample == v), 0)
  expect_lt(max(abs(observed - law) / sqrt(law * (1 - law) / draws + 1e-12)), 5)
  # In two stages and on one thread, the same draws.
  expect_identical(c(.Call(Tarvok:::C_ext_null_batch, 2L, 0L, list(c(alpha, counts), dealt_sizes),
                           300L, c(7, 9, 0, 1)),
                     batch(draws - 300, 300)[, 1]), sample)
})

test_that("the direct sum over units and the sweep give the same statistics", {
  for (trial in 1:40) {
    set.seed(trial)
    k <- sample(c(2:12, 30, 80), 1)
    held <- if (trial %% 3 == 0) sample(4, k, TRUE) else rnorm(k)
    dealt <- if (trial %% 2 == 0) sample(3, k, TRUE) else rnorm(k)
    if (length(unique(held)) < 2 || length(unique(dealt)) < 2) next
    counts <- sample(1:4, k, TRUE)
    held_order <- order(held)
    alpha <- Tarvok:::midranks(held, counts)$alpha[held_order]
    sizes <- tabulate(match(dealt, sort(unique(dealt))))
    run <- function(direct) {
      set.seed(100 + trial)
      unit_null(alpha, counts[held_order], sizes, 200, direct)
    }
    swept <- run(FALSE)
    expect_identical(run(TRUE), swept, info = sprintf("trial %d, k = %d", trial, k))
    expect_identical(run(NA), swept, info = sprintf("trial %d, k = %d", trial, k))
  }
  # The direct sum runs in doubles where the sum of its terms' magnitudes
  # stays below 2^52, in 64-bit words beyond: cases either side of that
  # bound (computed here as the code bounds it), all up to 60 units.
  magnitude <- function(alpha, counts) {
    N <- sum(counts)
    g <- function(x) 2 * (2 * N + 1) * (N + 1) + 3 * x * (x - 2)
    E <- outer(alpha, alpha, function(a, b) g(a) + g(b) - 12 * N * pmax(a, b))
    W <- outer(counts, counts) * (2 - diag(length(counts)))
    top <- 2 * N + 1
    sum(abs(W * E)[upper.tri(E, diag = TRUE)]) * (2 * g(top) + 12 * N * top)
  }
  cases <- list(list(k = 40, counts = 1:2), list(k = 60, counts = 1:3),
                list(k = 60, counts = 2:4), list(k = 60, counts = 6:10),
                list(k = 25, counts = 15:24))
  side <- logical(length(cases))
  for (c in seq_along(cases)) {
    set.seed(40 + c)
    k <- cases[[c]]$k
    held <- if (c %% 2 == 0) sample(6, k, TRUE) else rnorm(k)
    dealt <- sample(5, k, TRUE)
    counts <- sample(cases[[c]]$counts, k, TRUE)
    held_order <- order(held)
    alpha <- Tarvok:::midranks(held, counts)$alpha[held_order]
    side[c] <- magnitude(alpha, counts[held_order]) < 2^52
    sizes <- tabulate(match(dealt, sort(unique(dealt))))
    run <- function(direct) {
      set.seed(200 + c)
      unit_null(alpha, counts[held_order], sizes, 300, direct)
    }
    expect_identical(run(TRUE), run(FALSE), info = sprintf("case %d, N = %d", c, sum(counts)))
  }
  expect_true(any(side) && !all(side))
  # At the largest total the direct sum serves, with extreme ranks.
  set.seed(9)
  held <- rnorm(200)
  alpha <- Tarvok:::midranks(held, rep(3L, 200))$alpha[order(held)]
  run <- function(direct) {
    set.seed(4)
    unit_null(alpha, rep(3L, 200), rep(1L, 200), 50, direct)
  }
  expect_identical(run(TRUE), run(FALSE))
  # Beyond 600 observations the direct sum is not exact in 64 bits.
  expect_error(unit_null(c(301, 901), c(300L, 301L), c(1, 1), 2, TRUE), "at most 600")
  set.seed(3)
  expect_length(unit_null(c(301, 901), c(300L, 301L), c(1, 1), 2), 2)
})

test_that("a resample of independent variables stays near uniform; dependence still shows", {
  set.seed(5)
  x <- matrix(rnorm(40 * 5), 40, 5)
  x[, 5] <- x[, 4] + rnorm(40, sd = 0.3)
  settings <- Tarvok:::rebuild_settings("variables", extra = list(replicates = 100))
  resampler <- Tarvok:::resample_similarity(x, NULL, settings)
  values <- replicate(30, as.vector(unclass(resampler$similarity(sample.int(40, 40, TRUE)))))
  independent <- values[-nrow(values), ]   # every pair but (4, 5)
  # Judged against the draws one by one, the mean was about 0.87.
  expect_lt(abs(mean(independent) - 0.5), 0.06)
  expect_lt(mean(independent >= 0.95), 0.1)
  expect_true(all(values[nrow(values), ] > 0.99))
})

test_that("a resample's nulls in two stages: continued ones as if drawn at once, any threads", {
  # Correlated items in a few values: most pairs lie beyond their first
  # 200 draws and stop there, the pairs with the independent item go on.
  set.seed(21)
  f <- rnorm(43)
  x <- cbind(sapply(1:5, function(v) round(f + rnorm(43, sd = 0.4))), round(rnorm(43)))
  units <- sample.int(43, 43, TRUE)
  resampler <- Tarvok:::resample_similarity(x, NULL, Tarvok:::rebuild_settings("variables"))
  values <- lapply(c(1, 3), function(threads) {
    old <- options(tarvok.threads = threads)
    on.exit(options(old))
    set.seed(4)
    resampler$similarity(units)
  })
  expect_identical(values[[2]], values[[1]])
  # And a resample of 600 (some 380 units, heavier nulls), as well.
  big <- cbind(sapply(1:3, function(v) round(rnorm(600), 1)))
  big_resampler <- Tarvok:::resample_similarity(big, NULL, Tarvok:::rebuild_settings("variables"))
  big_units <- sample.int(600, 600, TRUE)
  on_threads <- lapply(c(1, 3), function(threads) {
    old <- options(tarvok.threads = threads)
    on.exit(options(old))
    set.seed(4)
    big_resampler$similarity(big_units)
  })
  expect_identical(on_threads[[2]], on_threads[[1]])
  among <- utils::combn(6, 2)[2, ] <= 5   # the pairs among the five items
  expect_true(all(as.vector(values[[1]])[among] > 0.999))
  expect_true(all(as.vector(values[[1]])[!among] < 0.99))
  # The stages themselves: a null that goes on is the null of one call of
  # all its replicates; one that stops keeps its first draws. A null goes
  # on where a pair lies in the upper tenth of its first 200 draws, up to
  # the largest: not below, not beyond.
  staged <- get("staged_unit_nulls", envir = asNamespace("Tarvok"))
  draws <- tabulate(units, 43)
  held <- x[draws > 0, 1]
  order_h <- order(held)
  sizes <- tabulate(match(held, sort(unique(held))))
  level <- rep(seq_along(sizes), sizes)
  totals <- as.vector(tapply(draws[draws > 0][order_h], level, sum))
  alpha <- as.integer((2 * cumsum(totals) - totals + 1)[level])
  dealt <- as.integer(table(x[draws > 0, 6]))
  entry <- list(batch = list(patterns = list(c(alpha, as.integer(draws[draws > 0][order_h])),
                                              dealt)))
  plan <- list(entry, entry, entry, entry)
  set.seed(9)
  first <- vapply(staged(plan, list(0, 0, 0, 0), 200L), function(e) sort(e$sample), double(200))
  statistics <- list(first[200, 1], first[180, 2], first[179, 3], first[200, 4] * 1.5)
  set.seed(9)
  out <- staged(plan, statistics, 1000L)
  set.seed(9)
  key <- floor(stats::runif(2) * 4294967296)
  once <- .Call(Tarvok:::C_ext_null_batch, rep(2L, 4), integer(4),
                unlist(lapply(plan, function(e) e$batch$patterns), recursive = FALSE), 1000L,
                c(key, 0, 1))
  expect_identical(out[[1]]$sample, once[, 1])
  expect_identical(out[[2]]$sample, once[, 2])
  expect_identical(out[[3]]$sample, once[1:200, 3])
  expect_identical(out[[4]]$sample, once[1:200, 4])
  # A stopped null counts its pairs among its own 200 draws.
  judged <- Tarvok:::judged_pairs(c(first[100, 3], first[100, 1]), out[c(3, 1)], 1:2,
                                  rep("copula", 2))
  expect_equal(as.vector(judged)[1], Tarvok:::midp_counts(first[100, 3], out[[3]]$sample, TRUE) / 201)
  expect_equal(as.vector(judged)[2], Tarvok:::midp_counts(first[100, 1], out[[1]]$sample, TRUE) / 1001)
})

test_that("a resample's similarity is that of its units, whatever their order or weights", {
  set.seed(8)
  x <- matrix(round(rnorm(25 * 4), 1), 25, 4, dimnames = list(NULL, c("a", "b", "c", "d")))
  settings <- Tarvok:::rebuild_settings("variables", extra = list(replicates = 50))
  resampler <- Tarvok:::resample_similarity(x, NULL, settings)
  units <- sample.int(25, 25, TRUE)
  set.seed(2)
  s <- resampler$similarity(units)
  expect_s3_class(s, "tarvok_simil")
  expect_identical(labels(s), colnames(x))
  expect_identical(attr(s, "scale"), "probability")
  # The same draws in another order are the same resample.
  set.seed(2)
  expect_identical(resampler$similarity(rev(units)), s)
  # Frequency weights count observations: the weighted rows drawn as
  # individuals give the statistic of the rows repeated.
  w <- rep(1:0, length.out = 25)
  weighted <- Tarvok:::resample_similarity(x, NULL, Tarvok:::rebuild_settings(
    "variables", extra = list(replicates = 50, weights = w)))
  expect_identical(weighted$units, 13L)
  # Too few observations, or a variable left constant: the package's
  # degenerate-resample condition.
  expect_error(resampler$similarity(c(1, 2, 2)), "at least 4", class = "tarvok_degenerate_resample")
  expect_error(resampler$similarity(c(3, 3, 3, 3, 3)), "constant in the resample",
               class = "tarvok_degenerate_resample")
})

test_that("nominal variables of a resample are judged by their units too", {
  set.seed(12)
  n <- 60
  frame <- data.frame(a = rnorm(n), b = rnorm(n),
                      g = factor(sample(c("x", "y", "z"), n, TRUE)),
                      h = factor(sample(c("p", "q", "r", "s"), n, TRUE)))
  settings <- Tarvok:::rebuild_settings("variables", extra = list(replicates = 100))
  resampler <- Tarvok:::resample_similarity(frame, NULL, settings)
  s <- resampler$similarity(sample.int(n, n, TRUE))
  expect_identical(attr(s, "statistic"),
                   c("empirical copula", "Kruskal-Wallis", "Kruskal-Wallis", "Kruskal-Wallis",
                     "Kruskal-Wallis", "Pearson chi-square"))
  expect_length(attr(s, "log_tail"), 6)
  # Independent variables: the resamples' similarities stay spread over
  # (0, 1) instead of crowding near 1.
  values <- replicate(20, as.vector(unclass(resampler$similarity(sample.int(n, n, TRUE)))))
  expect_lt(abs(mean(values) - 0.5), 0.12)
  expect_lt(mean(values >= 0.95), 0.15)
  b <- suppressMessages(tarvok_bootstrap(frame, along = "variables", replicates = 50, nboot = 4,
                                         r = c(0.8, 1, 1.2), seed = 1))
  expect_identical(b$tree$labels, names(frame))
})

test_that("a nominal pair's unit null in one call: the draws of sample.int() in R", {
  # The R loop the compiled null replaces, as the oracle.
  loop <- function(a, b, kind, counts, replicates) {
    code <- Tarvok:::statistic_codes[[kind]]
    vapply(seq_len(replicates), function(r) {
      level_b <- b$level[sample.int(length(counts))]
      .Call(Tarvok:::C_ext_nominal_pair_statistic, a$level, level_b, counts, a$counts,
            as.integer(rowsum(counts, level_b, reorder = TRUE)), code)
    }, 0)
  }
  set.seed(31)
  k <- 25
  counts <- sample(1:4, k, TRUE)
  nominal <- Tarvok:::nominal_levels(sample(c("x", "y", "z", "w"), k, TRUE), counts)
  cases <- list(
    list(kind = "pearson", b = Tarvok:::nominal_levels(sample(c("p", "q", "r"), k, TRUE), counts)),
    list(kind = "kruskal", b = Tarvok:::midranks(sample(1:5, k, TRUE), counts)),
    list(kind = "kruskal", b = Tarvok:::midranks(rnorm(k), counts)))
  for (case in cases) {
    set.seed(8)
    got <- Tarvok:::nominal_unit_null(nominal, case$b, case$kind, counts, 300L)
    set.seed(8)
    expect_identical(got$plan$sample, loop(nominal, case$b, case$kind, counts, 300L),
                     label = case$kind)
    expect_identical(got$statistic,
                     .Call(Tarvok:::C_ext_nominal_pair_statistic, nominal$level, case$b$level,
                           counts, nominal$counts,
                           as.integer(rowsum(counts, case$b$level, reorder = TRUE)),
                           Tarvok:::statistic_codes[[case$kind]]))
    # The session's generator moves as the loop moves it.
    set.seed(8)
    Tarvok:::nominal_unit_null(nominal, case$b, case$kind, counts, 50L)
    after <- runif(1)
    set.seed(8)
    loop(nominal, case$b, case$kind, counts, 50L)
    expect_identical(runif(1), after)
  }
})

test_that("missing answers: each pair of a resample on the units where both are present", {
  set.seed(21)
  n <- 40
  y <- matrix(sample(1:5, n * 4, TRUE), n, 4)
  counts <- sample(1:3, n, TRUE)
  labels <- paste0("V", 1:4)
  # Where every pair loses the same units the pairs are judged on the
  # complete units, to the last bit with the same stream.
  same_rows <- y; same_rows[c(3, 7, 30), ] <- NA
  one_complete <- y; one_complete[c(3, 7, 30), -1] <- NA
  for (data in list(same_rows, one_complete)) {
    keep <- stats::complete.cases(data)
    set.seed(4)
    pairwise <- Tarvok:::pairwise_unit_similarity(data, counts, 150L, labels)
    set.seed(4)
    expect_identical(pairwise, Tarvok:::unit_similarity(data[keep, ], counts[keep], 150L, labels))
  }
  # A pair left with too few common units makes the resample degenerate.
  sparse <- y; sparse[-(1:3), 1] <- NA
  expect_error(Tarvok:::pairwise_unit_similarity(sparse, rep(1L, n), 50L, labels),
               "'V1' and 'V2' have fewer than 4 observations in common",
               class = "tarvok_degenerate_resample")
})

test_that("missing answers: independent items stay near uniform, dependence shows", {
  set.seed(22)
  n <- 80
  x <- matrix(sample(1:5, n * 5, TRUE), n, 5)
  x[, 5] <- pmin(5L, x[, 4] + sample(0:1, n, TRUE))
  x[sample(length(x), 0.2 * length(x))] <- NA
  settings <- Tarvok:::rebuild_settings("variables", extra = list(replicates = 100))
  resampler <- Tarvok:::resample_similarity(x, NULL, settings)
  values <- replicate(20, as.vector(unclass(resampler$similarity(sample.int(n, n, TRUE)))))
  independent <- values[-nrow(values), ]   # every pair but (4, 5)
  expect_lt(abs(mean(independent) - 0.5), 0.07)
  expect_lt(mean(independent >= 0.95), 0.1)
  expect_true(all(values[nrow(values), ] > 0.99))
  b <- suppressMessages(tarvok_bootstrap(x, along = "variables", replicates = 50, nboot = 4,
                                         r = c(0.8, 1, 1.2), seed = 1))
  expect_identical(b$nboot, c(4, 4, 4))
})

test_that("a pair's mid-ranks from its variable's levels are midranks() of its values", {
  set.seed(24)
  fields <- c("alpha", "nominal", "level", "counts")
  for (trial in 1:30) {
    n <- sample(c(6, 40, 200), 1)
    x <- if (trial %% 2 == 0) sample(c(1.5, 2, 7, 9, 11), n, TRUE) else round(rnorm(n), 1)
    x[sample(n, n %/% 5)] <- NA
    keep <- !is.na(x) & runif(n) < 0.7   # some values may be left out
    if (sum(keep) < 2) next
    weights <- sample(1:3, sum(keep), TRUE)
    levels <- match(x, sort(unique(x)))
    expect_identical(Tarvok:::kept_midranks(levels[keep], weights),
                     Tarvok:::midranks(x[keep], weights)[fields], info = sprintf("trial %d", trial))
  }
})

test_that("missing answers: pairs of identical patterns share one null, and only those", {
  set.seed(23)
  n <- 40
  y <- matrix(sample(1:5, n * 3, TRUE), n, 3)
  y[sample(length(y), 15)] <- NA
  y <- cbind(y, y[, 1:2])   # copies of V1 and V2, missing the same answers
  counts <- sample(1:3, n, TRUE)
  labels <- paste0("V", 1:5)
  pairs <- utils::combn(5, 2)
  at <- function(i, j) which(pairs[1, ] == i & pairs[2, ] == j)
  run <- function() {
    set.seed(4)
    as.vector(unclass(Tarvok:::pairwise_unit_similarity(y, counts, 150L, labels)))
  }
  values <- run()
  # (V4, V5) has the patterns of (V1, V2): their null and value. (V3, V4)
  # holds V3 where (V1, V3) holds V1: same statistic, another null.
  expect_identical(values[at(4, 5)], values[at(1, 2)])
  expect_false(identical(values[at(3, 4)], values[at(1, 3)]))
  # Where every signature agrees, the patterns themselves decide: the same
  # nulls, the same values.
  ns <- asNamespace("Tarvok")
  signature <- get("pattern_signature", envir = ns)
  unlockBinding("pattern_signature", ns)
  on.exit({
    assign("pattern_signature", signature, envir = ns)
    lockBinding("pattern_signature", ns)
  })
  assign("pattern_signature", function(pattern) 1, envir = ns)
  expect_identical(run(), values)
})

test_that("forked workers run on one thread, also where the parent never ran threads", {
  skip_on_os("windows")
  skip_if(Tarvok:::thread_support()[1] == 0L, "built without OpenMP")
  # A fresh session forks before any threaded call: four mclapply children
  # of a bootstrap would each take half the machine otherwise. The parent
  # keeps its own count; a child asking for threads still gets one.
  # (Nothing asks about threads in the parent before the fork.)
  # The fresh session takes this session's thread option, so that its own
  # count is the one this session uses.
  asked <- getOption("tarvok.threads")
  code <- paste(if (is.null(asked)) 'invisible()' else sprintf('options(tarvok.threads = %d)', as.integer(asked)),
                'suppressMessages(library(Tarvok))',
                'children <- parallel::mclapply(1:2, function(i) c(tarvok_threads(), {tarvok_threads(3); tarvok_threads()}), mc.cores = 2)',
                'cat(tarvok_threads(), unlist(children), tarvok_threads(), "\\n")', sep = "; ")
  out <- system2(file.path(R.home("bin"), "Rscript"), c("-e", shQuote(code)), stdout = TRUE,
                 stderr = TRUE, env = sprintf("R_LIBS=%s", paste(.libPaths(), collapse = ":")))
  counts <- as.integer(strsplit(trimws(out[length(out)]), " +")[[1]])
  expect_length(counts, 6)
  expect_identical(counts[2:5], rep(1L, 4), label = paste(out, collapse = "\n"))
  expect_identical(counts[6], counts[1])
  expect_identical(counts[1], Tarvok:::threads_in_use())
})
