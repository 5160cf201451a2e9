# The null samples of a call drawn in one compiled call, each replicate
# from its own counter-based stream, on any number of threads.

ext <- function(name) get(paste0("C_", name), envir = asNamespace("Tarvok"))

# kinds 0 (tables) or 1 (shuffled), one statistic code for all, a list of
# pattern pairs; key, first sample and threads as the R side passes them.
batch <- function(kind, statistic, pairs, replicates, key = c(17, 4242), first = 0, threads = 1)
  .Call(ext("ext_null_batch"), rep(as.integer(kind), length(pairs)),
        rep(as.integer(statistic), length(pairs)), unlist(pairs, recursive = FALSE),
        as.integer(replicates), c(key, first, threads))

# A chi-square test of drawn values against an exact discrete law over the
# distinct values (equal up to rounding), small classes pooled.
fits_law <- function(drawn, values, probabilities) {
  support <- sort(unique(signif(values, 10)))
  law <- vapply(support, function(v) sum(probabilities[signif(values, 10) == v]), 0)
  at <- match(signif(drawn, 10), support)
  if (anyNA(at)) return(0)
  observed <- tabulate(at, length(support))
  small <- law * length(drawn) < 5
  if (any(small)) {
    observed <- c(observed[!small], sum(observed[small]))
    law <- c(law[!small], sum(law[small]))
  }
  suppressWarnings(chisq.test(observed, p = law / sum(law))$p.value)
}

# All permutations of 1..n, one per row.
permutations <- function(n) {
  if (n == 1) return(matrix(1L, 1))
  smaller <- permutations(n - 1)
  do.call(rbind, lapply(seq_len(n), function(k) cbind(k, ifelse(smaller >= k, smaller + 1L, smaller))))
}

test_that("the generator is Philox4x32-10: the published known answers", {
  # Salmon et al.'s known-answer vectors (counter, key, output).
  word <- function(x) vapply(x, function(h) sum(strtoi(strsplit(h, "")[[1]], 16L) * 16^(7:0)), 0)
  cases <- list(
    list(c("00000000", "00000000", "00000000", "00000000"), c("00000000", "00000000"),
         c("6627e8d5", "e169c58d", "bc57ac4c", "9b00dbd8")),
    list(rep("ffffffff", 4), rep("ffffffff", 2), c("408f276d", "41c83b0e", "a20bc7c6", "6d5451fd")),
    list(c("243f6a88", "85a308d3", "13198a2e", "03707344"), c("a4093822", "299f31d0"),
         c("d16cfe09", "94fdcceb", "5001e420", "24126ea1")))
  for (case in cases)
    expect_identical(.Call(ext("ext_philox_block"), word(case[[1]]), word(case[[2]])),
                     unname(word(case[[3]])))
})

test_that("the batch's tables and permutations follow their exact laws", {
  # Tables of the margins (3, 2, 1) x (2, 3, 1): every table with its
  # hypergeometric probability, judged by each statistic.
  tiny <- tiny_table_support()
  a <- tiny$a; b <- tiny$b; support <- tiny$support; law <- tiny$law
  for (statistic in 0:2) {
    values <- .Call(ext("ext_table_statistic"), unlist(support), a, b, statistic)
    drawn <- batch(0, statistic, list(list(a, b)), 20000)
    expect_gt(fits_law(drawn, values, law), 0.001, label = paste("tables", statistic))
  }
  # Permutations: untied ranks (n = 5) by the copula statistic, and two
  # groups against five values by Kruskal-Wallis, over all 120 orders.
  orders <- permutations(5)
  copula <- apply(orders, 1, function(o) .Call(ext("ext_copula_exact_pairs"), cbind(2L * 1:5, 2L * o), NULL))
  drawn <- batch(1, 0, list(list(rep(1L, 5), rep(1L, 5))), 20000)
  expect_gt(fits_law(drawn, copula, rep(1 / 120, 120)), 0.001, label = "untied copula")
  groups <- c(2L, 3L)
  kruskal <- apply(orders, 1, function(o) {
    table <- table(factor(rep(1:2, groups), 1:2), factor(o, 1:5))
    .Call(ext("ext_table_statistic"), as.vector(table), groups, rep(1L, 5), 2L)
  })
  drawn <- batch(1, 2, list(list(groups, rep(1L, 5))), 20000)
  expect_gt(fits_law(drawn, kruskal, rep(1 / 120, 120)), 0.001, label = "shuffled Kruskal-Wallis")
  # Larger patterns: the quantiles of the permutation law by plain shuffles.
  a <- c(3L, 5L, 2L, 6L, 4L); b <- c(7L, 2L, 8L, 3L)
  probs <- c(0.1, 0.25, 0.5, 0.75, 0.9, 0.99)
  set.seed(32)
  plain <- function(statistic) {
    x <- rep(seq_along(a), a); y <- rep(seq_along(b), b)
    quantile(vapply(1:4000, function(r) {
      table <- table(factor(x, seq_along(a)), factor(sample(y), seq_along(b)))
      .Call(ext("ext_table_statistic"), as.vector(table), a, b, statistic)
    }, 0), probs)
  }
  for (statistic in 0:2) {
    expected <- plain(statistic)
    expect_equal(quantile(batch(0, statistic, list(list(a, b)), 4000), probs), expected,
                 tolerance = 0.06, label = paste("tables", statistic))
    if (statistic != 1)
      expect_equal(quantile(batch(1, statistic, list(list(a, b)), 4000), probs), expected,
                   tolerance = 0.06, label = paste("shuffled", statistic))
  }
})

test_that("the samples are the same for any number of threads, and in any chunks", {
  pairs <- list(list(c(3L, 5L, 2L, 6L, 4L), c(7L, 2L, 8L, 3L)),
                list(rep(1L, 300), rep(1L, 300)),
                list(c(100L, 120L, 80L), c(50L, 150L, 100L)))
  kinds <- c(0L, 1L, 0L)
  run <- function(threads, which = seq_along(pairs), first = 0)
    .Call(ext("ext_null_batch"), kinds[which], c(0L, 0L, 2L)[which],
          unlist(pairs[which], recursive = FALSE), 203L, c(9, 77, first, threads))
  one <- run(1)
  expect_identical(dim(one), c(203L, 3L))
  for (threads in c(2, 4)) expect_identical(run(threads), one, label = paste(threads, "threads"))
  # Samples drawn in two calls, numbered on from the first: the same.
  expect_identical(cbind(run(1, 1), run(3, 2:3, first = 1)), one)
  # Replicates drawn in two stages, the second numbered on from the first's
  # replicates: the same.
  staged <- function(threads, from, count)
    .Call(ext("ext_null_batch"), kinds, c(0L, 0L, 2L), unlist(pairs, recursive = FALSE),
          as.integer(count), c(9, 77, 0, threads, from))
  expect_identical(rbind(staged(1, 0, 80), staged(4, 80, 123)), one)
  # Asked in order: each sample sorted, nothing else changed.
  sorted <- .Call(ext("ext_null_batch"), kinds, c(0L, 0L, 2L), unlist(pairs, recursive = FALSE),
                  203L, c(9, 77, 0, 3, 0, 1))
  expect_identical(sorted, apply(one, 2, sort))
  # Another key, other samples.
  other <- .Call(ext("ext_null_batch"), kinds, c(0L, 0L, 2L), unlist(pairs, recursive = FALSE),
                 203L, c(10, 77, 0, 1))
  expect_false(identical(other, one))

  # Through variable_similarity: threads change nothing, and the option is
  # checked.
  set.seed(4)
  items <- as.data.frame(replicate(6, sample(1:5, 300, TRUE, prob = runif(5) + 0.2)))
  items$v <- rnorm(300)
  items$f <- factor(sample(letters[1:3], 300, TRUE))
  values <- lapply(c(1, 3), function(threads) {
    old <- options(tarvok.threads = threads)
    on.exit(options(old))
    set.seed(6)
    variable_similarity(items, replicates = 99, progress = FALSE)
  })
  expect_identical(values[[1]], values[[2]])
  # Behind a progress bar the samples go in chunks: the same values.
  likert <- as.data.frame(replicate(12, sample(1:5, 300, TRUE, prob = runif(5) + 0.2)))
  set.seed(7)
  plain <- variable_similarity(likert, progress = FALSE)
  set.seed(7)
  invisible(capture.output(shown <- variable_similarity(likert, progress = TRUE)))
  expect_identical(shown, plain)
  old <- options(tarvok.threads = 0)
  on.exit(options(old))
  expect_error(variable_similarity(items, replicates = 9, progress = FALSE),
               "options(tarvok.threads = ) must be one whole number >= 1", fixed = TRUE)
})

test_that("unit permutations of a resample follow the law of the units' own null", {
  # 30 units drawn 1 to 3 times, the held variable tied, the dealt one in
  # four values; the sweep (70 units, past the direct sum) as well.
  set.seed(12)
  for (k in c(30L, 70L)) {
    counts <- sample(1:3, k, TRUE)
    held <- sort(sample(1:6, k, TRUE))
    sizes <- tabulate(held)
    sizes <- sizes[sizes > 0]
    level <- rep(seq_along(sizes), sizes)
    totals <- as.vector(tapply(counts, level, sum))
    alpha <- as.integer((2 * cumsum(totals) - totals + 1)[level])
    dealt <- c(k %/% 4, k %/% 4, k %/% 4, k - 3 * (k %/% 4))
    pattern <- list(c(alpha, counts), as.integer(dealt))
    probs <- c(0.1, 0.25, 0.5, 0.75, 0.9, 0.99)
    own <- .Call(ext("ext_copula_null_units"), alpha, counts, as.integer(dealt), 4000L, NA)
    ours <- batch(2, 0, list(pattern), 4000)
    expect_equal(quantile(ours, probs), quantile(own, probs), tolerance = 0.06, label = paste(k, "units"))
    expect_identical(batch(2, 0, list(pattern, pattern), 500, threads = 3),
                     batch(2, 0, list(pattern, pattern), 500, threads = 1))
    stage <- function(from, count)
      .Call(ext("ext_null_batch"), 2L, 0L, pattern, as.integer(count), c(17, 4242, 0, 2, from))
    expect_identical(rbind(stage(0, 200), stage(200, 300)), batch(2, 0, list(pattern), 500))
  }
})


# The mid-p counts as they were counted in R (sort, distinct draws,
# interval searches), the oracle of the compiled counts.
midp_oracle <- function(d, sample, copula) {
  null <- sample[!is.na(sample)]
  m <- length(null)
  if (m == 0) return(rep(NA_real_, length(d)))
  d[is.na(d)] <- -Inf
  slack <- if (copula) 0 else 1e-12 * abs(d)
  if (all(d - slack > max(null))) return(rep(NA_real_, length(d)))
  null <- sort(null)
  values <- unique(null)
  upto <- findInterval(values, null)
  mid <- upto - tabulate(match(null, values), length(values)) / 2
  below <- findInterval(d - slack, values, left.open = TRUE)
  reached <- findInterval(d + slack, values)
  counts <- rep(NA_real_, length(d))
  meets <- reached > below
  counts[meets] <- mid[reached[meets]]
  between <- !meets & reached < length(values) & !is.na(d)
  j <- below[between]
  lower_value <- c(0, values)[j + 1]
  lower_count <- c(0, mid)[j + 1]
  width <- values[j + 1] - lower_value
  share <- ifelse(width > 0, pmax(0, d[between] - lower_value) / width, 0)
  counts[between] <- lower_count + (mid[j + 1] - lower_count) * share
  counts
}

test_that("mid-p counts: ties half, interpolation between draws, NA beyond", {
  counts <- get("midp_counts", envir = asNamespace("Tarvok"))
  tied <- c(0.3, 0.1, 0.2, 0.2, 0.5, 0.2, 0.1)
  # Below the smallest draw, on draws, between them, at 0, beyond all.
  probes <- c(0, 0.05, 0.1, 0.15, 0.2, 0.2 + 1e-15, 0.4, 0.5, 0.6, NaN)
  expect_equal(counts(probes, tied, TRUE),
               c(0, 0.5, 1, 2.25, 3.5, 3.5 + 2 * 1e-15 / 0.1, 6, 6.5, NA, 0))
  set.seed(5)
  smooth <- rnorm(301, 10)
  near <- c(smooth[7] * (1 + 5e-13), smooth[7] * (1 + 1e-10), smooth[7] * (1 - 5e-13))
  cases <- list(
    list(probes, tied, TRUE), list(probes[-10], tied, FALSE),
    list(probes, c(tied, NA, NaN), TRUE),
    list(c(near, 9, 12, -1), smooth, FALSE), list(c(near, 9, 12, NaN), smooth, TRUE),
    list(c(near, 9), sort(smooth), FALSE),
    list(c(0.2, 0.4), c(NA, NA), TRUE), list(c(0.7, 0.8), tied, TRUE),
    list(numeric(0), tied, TRUE), list(c(0, 1), c(0, 0, 1, 1), TRUE))
  for (k in seq_along(cases)) {
    case <- cases[[k]]
    expect_identical(counts(case[[1]], case[[2]], case[[3]]),
                     midp_oracle(case[[1]], case[[2]], case[[3]]), label = paste("case", k))
  }
  # A NaN statistic of another kind reaches nothing either (the counting
  # in R stopped on it).
  expect_identical(counts(c(NaN, 0.2), tied, FALSE), c(0, 3.5))
  # A statistic of another kind within 1e-12 of a draw meets it.
  expect_identical(counts(near, smooth, FALSE)[c(1, 3)], rep(counts(smooth[7], smooth, FALSE), 2))
  expect_false(identical(counts(near[2], smooth, FALSE), counts(smooth[7], smooth, FALSE)))
})

test_that("the law's anchor is the sample's 20th largest draw, sorted or not", {
  anchor <- get("law_anchor", envir = asNamespace("Tarvok"))
  set.seed(9)
  smooth <- rnorm(1000)
  steps <- sample(c(0.1, 0.4, 0.4, 0.9), 1000, TRUE)
  # The top-th largest of the draws present, top = 20 from 1000 draws on,
  # fewer below, the largest below 100 draws.
  oracle <- function(null) {
    null <- null[!is.na(null)]
    sort(null, decreasing = TRUE)[max(1, min(20, length(null) %/% 50))]
  }
  cases <- list(smooth, sort(smooth), steps, sort(steps), sort(smooth)[1:450],
                smooth[1:99], sort(smooth[1:99]), 0.25, c(sort(smooth), NA),
                c(NaN, sort(steps)), rep(0.5, 300))
  for (k in seq_along(cases))
    expect_identical(anchor(cases[[k]]), oracle(cases[[k]]), label = paste("case", k))
})

test_that("tables from permutations shared by a set's pairs follow each pair's law", {
  shared <- function(columns, nulls, statistics, replicates, threads = 1)
    .Call(ext("ext_shared_table_nulls"), columns, as.integer(nulls), as.integer(statistics),
          as.integer(replicates), c(31, 5, threads))
  # Three variables on six observations: the fixture's margins either way
  # round (the second variable fixed, the first permuted), and a third
  # pair of the set, each statistic against the exact law of its tables.
  tiny <- tiny_table_support()
  first <- rep(1:3, tiny$a)
  second <- c(2L, 1L, 3L, 2L, 1L, 2L)  # levels 1:3 held 2, 3, 1 times
  third <- c(3L, 1L, 1L, 2L, 1L, 2L)
  columns <- list(first, second, third)
  for (statistic in 0:2) {
    drawn <- shared(columns, c(0, 0, 1, 0, 1, 0, 0, 0, 2), rep(statistic, 3), 20000)
    values <- .Call(ext("ext_table_statistic"), unlist(tiny$support), tiny$a, tiny$b, statistic)
    expect_gt(fits_law(drawn[, 1], values, tiny$law), 0.001, label = paste("first", statistic))
    swapped <- .Call(ext("ext_table_statistic"), unlist(lapply(tiny$support, t)), tiny$b, tiny$a,
                     statistic)
    expect_gt(fits_law(drawn[, 2], swapped, tiny$law), 0.001, label = paste("second", statistic))
    expect_false(is.unsorted(drawn[, 3]))
  }
  # Two sets, one of 40 observations: the same samples on any number of
  # threads, and each set's stream its own.
  set.seed(8)
  long <- lapply(1:3, function(k) sample(rep(1:4, 10)))
  columns <- c(columns, long)
  nulls <- c(0, 0, 1, 1, 3, 4, 1, 3, 5, 1, 5, 4)
  one <- shared(columns, nulls, c(0, 0, 2, 1), 500)
  for (threads in c(2, 4)) expect_identical(shared(columns, nulls, c(0, 0, 2, 1), 500, threads), one)
  alone <- shared(columns[4:6], c(0, 0, 1, 0, 2, 1, 0, 1, 0), c(0, 2, 1), 500)
  expect_false(identical(alone, one[, 2:4]))
  expect_error(shared(columns, c(0, 0, 1, 2, 1, 3), c(0, 0), 10), "internal error")
})

test_that("one call counts every group's statistics and finds its anchor", {
  together <- get("midp_batch", envir = asNamespace("Tarvok"))
  set.seed(15)
  tied <- c(0.3, 0.1, 0.2, 0.2, 0.5, 0.2, 0.1)
  smooth <- rnorm(1200, 10)
  near <- smooth[7] * (1 + c(5e-13, 1e-10, -5e-13))
  # Each group: its statistics, its sample and whether it is the copula
  # statistic's; a group without statistics, one without draws, one whose
  # statistics all lie beyond its draws, samples sorted and not.
  groups <- list(
    list(c(0, 0.05, 0.2, 0.4, 0.6, NaN), tied, TRUE), list(c(near, 9, 13), smooth, FALSE),
    list(numeric(0), sort(smooth), TRUE), list(c(0.2, 0.4), c(NA, NA), TRUE),
    list(c(0.7, 0.8), tied, TRUE), list(c(near, 12), sort(smooth[1:450]), FALSE),
    list(c(0.2, 0.3), c(NaN, sort(tied)), TRUE))
  group <- rep(seq_along(groups), vapply(groups, function(g) length(g[[1]]), 0L))
  statistics <- unlist(lapply(groups, `[[`, 1))
  # The pairs of the groups interleaved, as a call's pairs come.
  mixed <- sample(length(group))
  plan <- lapply(groups, function(g) list(sample = g[[2]]))
  got <- together(statistics[mixed], group[mixed], plan, vapply(groups, `[[`, NA, 3))
  anchor_oracle <- function(null) {
    null <- null[!is.na(null)]
    if (length(null) == 0) NA_real_ else sort(null, decreasing = TRUE)[max(1, min(20, length(null) %/% 50))]
  }
  for (g in seq_along(groups)) {
    at <- which(group[mixed] == g)
    expect_identical(got$counts[at], midp_oracle(statistics[mixed][at], groups[[g]][[2]], groups[[g]][[3]]),
                     label = paste("counts of group", g))
    expect_identical(got$anchors[g], anchor_oracle(groups[[g]][[2]]), label = paste("anchor of group", g))
  }
  expect_error(together(0.1, 2L, plan[1], TRUE), "internal error")
})

test_that("the samples come as a list of vectors on request, the same numbers", {
  pairs <- list(list(c(3L, 5L, 2L), c(4L, 6L)), list(c(1L, 1L, 8L), c(5L, 5L)))
  for (kind in 0:1) {
    control <- c(17, 4242, 0, 2, 0, 1)
    matrix_form <- .Call(ext("ext_null_batch"), rep(kind, 2L), c(0L, 0L),
                         unlist(pairs, recursive = FALSE), 300L, control)
    list_form <- .Call(ext("ext_null_batch"), rep(kind, 2L), c(0L, 0L),
                       unlist(pairs, recursive = FALSE), 300L, c(control, 1))
    expect_identical(list_form, list(matrix_form[, 1], matrix_form[, 2]), label = paste("kind", kind))
  }
  columns <- list(c(1L, 2L, 2L, 3L, 1L, 2L, 3L, 3L), c(2L, 1L, 1L, 2L, 2L, 1L, 1L, 2L),
                  c(1L, 1L, 2L, 2L, 3L, 3L, 4L, 4L))
  nulls <- as.integer(c(0, 0, 1, 0, 2, 1, 0, 0, 2))
  matrix_form <- .Call(ext("ext_shared_table_nulls"), columns, nulls, c(0L, 1L, 2L), 200L, c(31, 5, 2))
  list_form <- .Call(ext("ext_shared_table_nulls"), columns, nulls, c(0L, 1L, 2L), 200L, c(31, 5, 2, 1))
  expect_identical(list_form, lapply(1:3, function(k) matrix_form[, k]))
})

test_that("the copula statistic from cumulative counts is the table's to the last bit", {
  statistic <- function(tables, a, b, kind)
    .Call(ext("ext_table_statistic"), as.integer(tables), as.integer(a), as.integer(b), as.integer(kind))
  # The north-west corner table of two margins: the most concordant table.
  corner <- function(a, b) {
    table <- matrix(0L, length(a), length(b))
    u <- 1; v <- 1
    while (u <= length(a) && v <= length(b)) {
      x <- min(a[u], b[v])
      table[u, v] <- x
      a[u] <- a[u] - x; b[v] <- b[v] - x
      if (a[u] == 0) u <- u + 1 else v <- v + 1
    }
    table
  }
  set.seed(16)
  # Margins from 2 x 2 to 9 x 7, small totals to ones past the 64-bit row
  # sums of the table form (N > 10000).
  shapes <- list(c(2, 2, 8), c(5, 5, 1000), c(3, 7, 40), c(9, 4, 600), c(5, 5, 16000),
                 c(7, 3, 30000), c(2, 6, 13))
  for (shape in shapes) {
    a <- as.vector(rmultinom(1, shape[3] - shape[1], rep(1, shape[1]))) + 1L
    b <- as.vector(rmultinom(1, shape[3] - shape[2], rep(1, shape[2]))) + 1L
    drawn <- .Call(ext("ext_table_null"), a, b, 200L, -1L)
    tables <- c(drawn, corner(a, b), corner(rev(a), b)[length(a):1, ])
    expect_identical(statistic(tables, a, b, 3), statistic(tables, a, b, 0),
                     label = paste(shape, collapse = " x "))
  }
})

test_that("shared nulls count the same with and without vector popcounts", {
  # Sets whose bit sets end inside a vector (40 and 600 observations: 1 and
  # 10 words) and on its edge (1024: 16 words); every statistic.
  set.seed(17)
  for (n in c(40, 600, 1024)) {
    columns <- list(sample(rep_len(1:5, n)), sample(rep_len(1:3, n)), sample(rep_len(1:6, n)),
                    sample(rep_len(1:2, n)))
    nulls <- as.integer(c(0, 0, 1, 0, 1, 2, 0, 2, 3, 0, 3, 0, 0, 0, 2))
    statistics <- c(0L, 0L, 1L, 2L, 2L)
    plain <- .Call(ext("ext_shared_table_nulls"), columns, nulls, statistics, 300L, c(31, 5, 1, 0, 1))
    either <- .Call(ext("ext_shared_table_nulls"), columns, nulls, statistics, 300L, c(31, 5, 1, 0, 0))
    expect_identical(either, plain, label = paste(n, "observations"))
  }
})

test_that("pair statistics from tables are those of the sweep over observations", {
  # Ordered variables of 2 to 7 levels, with and without frequency
  # weights, on totals whose table sums need 64 and 128 bits.
  set.seed(18)
  for (case in list(c(300, 0), c(1000, 0), c(200, 1), c(12000, 0), c(3000, 1))) {
    rows <- case[1]
    levels <- c(2, 3, 5, 7, 4)
    codes <- vapply(levels, function(l) sample(c(1:l, sample(l, rows - l, TRUE))), integer(rows))
    weights <- if (case[2] == 1) sample(0:6, rows, TRUE) else NULL
    if (!is.null(weights)) {
      weights[1:7] <- 1L  # every level held
      codes <- codes[weights > 0, ]
      weights <- weights[weights > 0]
    }
    N <- if (is.null(weights)) nrow(codes) else sum(weights)
    # Doubled mid-ranks of each column, with its weights.
    alpha <- apply(codes, 2, function(level) {
      counts <- if (is.null(weights)) tabulate(level) else as.vector(tapply(weights, level, sum))
      as.integer(2 * cumsum(counts) - counts + 1)[level]
    })
    expanded <- lapply(seq_len(ncol(codes)), function(j)
      as.integer(if (is.null(weights)) codes[, j] else rep.int(codes[, j], weights)))
    pairs <- combn(ncol(codes), 2) - 1L
    expect_identical(.Call(ext("ext_copula_table_pairs"), expanded, as.integer(pairs)),
                     .Call(ext("ext_copula_exact_pairs"), alpha, weights),
                     label = sprintf("N = %d%s", N, if (is.null(weights)) "" else ", weighted"))
  }
  expect_error(.Call(ext("ext_copula_table_pairs"), list(1:3, 1:4), c(0L, 1L)), "internal error")
})
