# Similarities between variables for a bootstrap resample of observations.
#
# A resample draws some observations several times. A copy repeats the
# observation's value in every variable at once, so two variables of a
# resample hold tied values at the same draws; a null that permutes the
# draws one by one (as the tie-pattern nulls of variable_similarity do)
# separates those copies and reads their alignment as dependence: for
# independent variables a resample's similarities would crowd near 1.
# Under independence it is the units drawn (the distinct observations) that
# are exchangeable, each with its count of draws. So every pair is judged
# against the permutations of its units: one variable's units keep their
# values and counts, the other variable's values are dealt out over them at
# random, and the statistic is the weighted one of those units. This is an
# exact permutation null given the units, their counts and the two
# variables' values.
#
# Which variable is held is free (either gives an exact null); the null
# then depends only on the held variable and on the tie pattern of the
# other over the units, so the held variable is chosen to let pairs share
# nulls: a variable without ties among the units is the one dealt out, and
# of two the first is held. Data without ties need p - 1 nulls, not one per
# pair.

# The resampler of a variables bootstrap: the number of units a resample
# draws from (observations, or those the frequency weights count) and the
# similarities of a resample, given the units drawn (with repetition).
resampled_variables <- function(x, settings) {
  args <- settings$simil_args
  data <- variable_matrix(x)
  nominal <- attr(data, "nominal")
  attr(data, "nominal") <- NULL
  labels <- colnames(data)
  if (is.null(labels)) labels <- paste0("V", seq_len(ncol(data)))
  replicates <- if (is.null(args[["replicates"]])) formals(variable_similarity)$replicates
                else args[["replicates"]]
  replicates <- as.integer(replicates)
  weights <- frequency_weights(args[["weights"]], nrow(data))
  row_of <- if (is.null(weights)) seq_len(nrow(data)) else rep.int(seq_len(nrow(data)), weights)
  missing <- anyNA(data)
  list(units = length(row_of), similarity = function(units) {
    draws <- tabulate(units, length(row_of))
    drawn <- which(draws > 0L)
    # With missing answers each pair is judged on the units where both
    # of its variables are present.
    judge <- if (missing) pairwise_unit_similarity else unit_similarity
    judge(data[row_of[drawn], , drop = FALSE], draws[drawn], replicates, labels, nominal)
  })
}

# The settings a variables bootstrap can replay: the resamples are judged
# with the exact statistics of mid-ranks, so random tie-breaking and the
# library's literal path, which cannot carry the counts, are refused.
check_resampled_variables <- function(settings) {
  args <- settings$simil_args
  refuse <- function(what)
    stop(sprintf("the bootstrap along variables judges every resample against the permutations of its drawn observations (each moves with its copies), which needs the exact statistic of mid-ranks: leave out %s",
                 what), call. = FALSE)
  if (!is.null(args[["algorithm"]]) && !identical(args[["algorithm"]], "exact"))
    refuse(sprintf("algorithm = \"%s\"", format(args[["algorithm"]])))
  if (!is.null(args[["ties"]]) && !identical(args[["ties"]], "midrank"))
    refuse(sprintf("ties = \"%s\"", format(args[["ties"]])))
}

# The similarities of k units (rows of `values`) drawn `counts` times, with
# the statistics and the mid-p rule of variable_similarity: the copula
# statistic for pairs of ordered variables, Pearson's chi-square and the
# Kruskal-Wallis statistic for pairs with a nominal one. Beyond its null
# sample a pair is judged by the limiting law of its statistic for the
# draws' margins (see copula_similarity), anchored to the units' null
# sample; that law is the permutation law of the draws, not of the units,
# and measured against a million unit permutations it puts the tail p
# lower by a factor of 1.3 to 3.4 (at p = 1e-3 to 1e-5, 43 observations):
# a tree reads it for the order of such pairs.
unit_similarity <- function(values, counts, replicates, labels, nominal = logical(ncol(values))) {
  N <- sum(counts)
  if (N < 4)
    degenerate_resample(sprintf("the resample holds %d observations, and a similarity needs at least 4", N))
  constant <- constant_column(values)
  if (constant > 0)
    degenerate_resample(sprintf("variable '%s' is constant in the resample", labels[constant]))
  p <- ncol(values)
  # A nominal variable left with two values is binary, and so ordered.
  nominal <- nominal & apply(values, 2, function(v) length(unique(v)) > 2)
  columns <- lapply(seq_len(p), function(v)
    if (nominal[v]) nominal_levels(values[, v], counts) else midranks(values[, v], counts))
  unit_sizes <- lapply(seq_len(p), function(v)
    tabulate(match(values[, v], sort(unique(values[, v])))))
  first <- rep.int(seq_len(p - 1), (p - 1):1)
  second <- unlist(lapply(2:p, function(v) v:p))
  kind <- ifelse(nominal[first] & nominal[second], "pearson",
                 ifelse(nominal[first] | nominal[second], "kruskal", "copula"))
  statistics <- double(length(first))
  plan <- list()
  group <- integer(length(first))

  copula <- which(kind == "copula")
  if (length(copula) > 0) {
    ordered <- which(!nominal)
    alpha <- matrix(0L, nrow(values), p)
    for (v in ordered) alpha[, v] <- columns[[v]]$alpha
    # Pairs of ordered variables come in the same order among themselves.
    statistics[copula] <- .Call(C_ext_copula_exact_pairs, alpha[, ordered, drop = FALSE], counts)
    untied <- vapply(unit_sizes, function(sizes) all(sizes == 1L), NA)
    swap <- untied[first] & !untied[second]
    held <- ifelse(swap, second, first)
    dealt <- ifelse(swap, first, second)
    pattern <- vapply(unit_sizes, function(sizes) paste(sizes, collapse = " "), "")
    key <- paste(held, pattern[dealt])[copula]
    keys <- unique(key)
    order_of <- lapply(seq_len(p), function(v) if (!nominal[v]) order(values[, v]))
    # All unit nulls of the resample in compiled calls, on the threads of
    # null_threads(), in two stages (see staged_unit_nulls).
    plan <- lapply(keys, function(k) {
      at <- copula[match(k, key)]
      h <- held[at]
      order_h <- order_of[[h]]
      list(statistic = "copula", sizes_a = columns[[h]]$counts,
           sizes_b = columns[[dealt[at]]]$counts, work = 0.5 * nrow(values)^2,
           batch = list(kind = 2L, statistic = 0L,
                        patterns = list(c(alpha[order_h, h], as.integer(counts[order_h])),
                                        as.integer(unit_sizes[[dealt[at]]]))))
    })
    group[copula] <- match(key, keys)
    plan <- staged_unit_nulls(plan, split(statistics[copula], group[copula]), replicates)
  }
  for (k in which(kind != "copula")) {
    null <- nominal_unit_null(columns[[first[k]]], columns[[second[k]]], kind[k], counts,
                              replicates)
    statistics[k] <- null$statistic
    plan[[length(plan) + 1L]] <- null$plan
    group[k] <- length(plan)
  }
  out <- judged_pairs(statistics, plan, group, kind)
  log_tail <- attr(out, "log_tail")
  attributes(out) <- NULL
  result <- new_simil(out, p, labels,
                      method = if (all(kind == "copula")) "empirical copula" else "permutation tests",
                      scale = "probability")
  attr(result, "replicates") <- replicates
  if (any(nominal)) attr(result, "statistic") <- unname(statistic_names[kind])
  if (!is.null(log_tail)) attr(result, "log_tail") <- log_tail
  result
}

# The similarities of a resample of data with missing values, pair by pair
# as variable_similarity compares them: each pair on the units where both
# variables are present, with those units' counts, mid-ranks and tie
# patterns, judged against the permutations of those units (the same
# exact null as unit_similarity's, on the pair's own units). Pairs with
# the same held pattern (values and counts of the held variable's units in
# order) and the same tie pattern of the dealt variable share one null;
# with missing answers scattered at random few do, so a resample draws
# about one null per pair. All copula nulls of the resample go through
# staged_unit_nulls in one pass. A pair left with fewer than 4 drawn
# observations, or with a variable constant on its units, makes the
# resample degenerate, as a constant variable does for complete data.
pairwise_unit_similarity <- function(values, counts, replicates, labels,
                                     nominal = logical(ncol(values))) {
  p <- ncol(values)
  present <- !is.na(values)
  first <- rep.int(seq_len(p - 1), (p - 1):1)
  second <- unlist(lapply(2:p, function(v) v:p))
  pairs <- length(first)
  kind <- character(pairs)
  statistics <- double(pairs)
  group <- integer(pairs)
  entries <- list()
  # A pair's null is shared where its two patterns are identical to those
  # of an earlier pair: a signature of the patterns finds the candidates
  # (spelling out the patterns, some 2500 numbers a pair, took a sixth of
  # a questionnaire's resample), identical() decides.
  signatures <- double(0)
  nominal_plan <- list()
  # Each variable's levels over all the units, found once: a pair's
  # mid-ranks come from those it keeps (kept_midranks).
  levels_of <- lapply(seq_len(p), function(v) match(values[, v], sort(unique(values[, v]))))
  for (k in seq_len(pairs)) {
    interrupt_point()
    v <- first[k]
    w <- second[k]
    keep <- present[, v] & present[, w]
    weight <- counts[keep]
    a <- values[keep, v]
    b <- values[keep, w]
    if (sum(weight) < 4 || all(a == a[1]) || all(b == b[1]))
      degenerate_resample(sprintf("variables '%s' and '%s' have fewer than 4 observations in common in the resample or one is constant on them",
                                  labels[v], labels[w]))
    column <- function(x, v)
      if (nominal[v] && length(unique(x)) > 2) nominal_levels(x, weight)
      else kept_midranks(levels_of[[v]][keep], weight)
    ca <- column(a, v)
    cb <- column(b, w)
    kind[k] <- if (ca$nominal && cb$nominal) "pearson"
               else if (ca$nominal || cb$nominal) "kruskal" else "copula"
    if (kind[k] != "copula") {
      null <- nominal_unit_null(ca, cb, kind[k], weight, replicates)
      statistics[k] <- null$statistic
      nominal_plan[[length(nominal_plan) + 1L]] <- null$plan
      group[k] <- -length(nominal_plan)
      next
    }
    statistics[k] <- .Call(C_ext_copula_exact_pairs, cbind(ca$alpha, cb$alpha), weight)
    units_a <- tabulate(ca$level, length(ca$counts))
    units_b <- tabulate(cb$level, length(cb$counts))
    # As in unit_similarity: a variable untied among the units is dealt.
    if (all(units_a == 1L) && !all(units_b == 1L)) {
      swap <- ca; ca <- cb; cb <- swap
      swap <- units_a; units_a <- units_b; units_b <- swap
    }
    held <- order(ca$alpha)
    pattern <- list(c(ca$alpha[held], as.integer(weight[held])), as.integer(units_b))
    signature <- pattern_signature(pattern)
    candidates <- which(signatures == signature)
    same <- candidates[vapply(candidates, function(g)
      identical(entries[[g]]$batch$patterns, pattern), NA)]
    if (length(same) > 0) {
      group[k] <- same[1]
      next
    }
    entries[[length(entries) + 1L]] <- list(statistic = "copula", sizes_a = ca$counts,
                                            sizes_b = cb$counts, work = 0.5 * length(weight)^2,
                                            batch = list(kind = 2L, statistic = 0L,
                                                         patterns = pattern))
    signatures[length(entries)] <- signature
    group[k] <- length(entries)
  }
  copula <- which(kind == "copula")
  plan <- list()
  if (length(copula) > 0) {
    plan <- staged_unit_nulls(entries, split(statistics[copula], group[copula]), replicates)
  }
  others <- which(kind != "copula")
  group[others] <- length(plan) - group[others]
  plan <- c(plan, nominal_plan)
  out <- judged_pairs(statistics, plan, group, kind)
  log_tail <- attr(out, "log_tail")
  attributes(out) <- NULL
  result <- new_simil(out, p, labels,
                      method = if (all(kind == "copula")) "empirical copula" else "permutation tests",
                      scale = "probability")
  attr(result, "replicates") <- replicates
  if (any(kind != "copula")) attr(result, "statistic") <- unname(statistic_names[kind])
  if (!is.null(log_tail)) attr(result, "log_tail") <- log_tail
  result
}

# What midranks() gives of a variable's values on the units a pair keeps
# (their doubled mid-ranks, counts per value and levels), from the levels
# of the variable over all units: levels the pair lacks are dropped, and
# the values are not sorted and matched again for every pair.
kept_midranks <- function(level, weights) {
  held <- tabulate(level)
  if (any(held == 0L)) level <- cumsum(held > 0L)[level]
  counts <- level_counts(level, max(level), weights)
  doubled <- 2L * cumsum(counts) - counts + 1L
  list(alpha = doubled[level], nominal = FALSE, level = level, counts = counts)
}

# A signature of a pair's two patterns (whole numbers), one number: equal
# patterns give equal signatures, and unequal ones rarely do.
pattern_signature <- function(pattern) {
  held <- as.double(pattern[[1]])
  dealt <- as.double(pattern[[2]])
  sum(held * seq_along(held)) + sqrt(2) * sum(held * held) +
    sqrt(3) * sum(dealt * seq_along(dealt)) + 1e6 * (length(held) + sqrt(5) * length(dealt))
}

# The unit nulls of a resample, drawn in two stages. Every null first
# draws `stage` replicates; only a null with a pair in the upper tenth of
# that sample (at or above its 180th of 200 draws, up to its largest) draws
# the rest. A pair beyond the whole sample is judged by the statistic's
# limiting law anchored to the sample (copula_similarity), not by counts:
# the draws a full sample adds would only move the anchor, from the 4th
# largest of 200 draws to the 20th of 1000, both near the upper 2%. A pair
# below the upper tenth is counted among the 200 draws: its value then has
# a Monte-Carlo standard error of at most 0.035 (0.016 with 1000), while
# from resample to resample the value of a pair of independent variables
# moves over all of (0, 1) (standard deviation 0.29), so that the tree of
# a resample, and a node's bootstrap probability, hardly feel the
# difference; in the upper tenth, where the tree reads the tail 1 - s, the
# full sample is kept. Along variables of correlated data most pairs lie
# beyond, under independence nine in ten below, and their draws were most
# of a resample's cost. A continued null is bit for bit the null drawn at
# once: the second stage continues each replicate's stream
# (null_batch.cpp), named by the null's place in the resample, so nothing
# depends on the threads. `statistics`: the statistics of each null's
# pairs, one vector per null.
staged_unit_nulls <- function(plan, statistics, replicates, stage = 200L, upper = 0.9) {
  key <- floor(stats::runif(2) * 4294967296)
  threads <- null_threads()
  draw <- function(entries, first_null, first_replicate, count)
    .Call(C_ext_null_batch, rep.int(2L, length(entries)), integer(length(entries)),
          unlist(lapply(entries, function(e) e$batch$patterns), recursive = FALSE),
          as.integer(count), c(key, first_null, threads, first_replicate))
  first <- min(replicates, stage)
  samples <- draw(plan, 0, 0, first)
  from <- max(1L, ceiling(upper * first))
  # Only nulls with a pair within the sample need its upper tenth.
  top <- apply(samples, 2, max)
  within <- which(vapply(statistics, min, 0) <= top)
  more <- within[vapply(within, function(g) {
    bottom <- sort.int(samples[, g], partial = from)[from]
    any(statistics[[g]] >= bottom & statistics[[g]] <= top[g])
  }, NA)]
  for (g in seq_along(plan)) plan[[g]]$sample <- samples[, g]
  if (first < replicates && length(more) > 0) {
    # Runs of consecutive nulls go in one call each.
    for (run in split(more, cumsum(c(1L, diff(more) != 1L)))) {
      rest <- draw(plan[run], run[1] - 1, first, replicates - first)
      for (k in seq_along(run)) plan[[run[k]]]$sample <- c(plan[[run[k]]]$sample, rest[, k])
    }
  }
  plan
}

# The similarities of a resample's pairs from their statistics and nulls
# (copula_similarity), the nulls of each length apart: a null that stopped
# after its first stage counts its pairs among its own draws. The tie
# patterns' kernels serve every length (one cache for the resample).
judged_pairs <- function(statistics, plan, group, kind) {
  lengths <- vapply(plan, function(entry) length(entry$sample), 0L)
  out <- double(length(statistics))
  log_tail <- double(length(statistics))
  cache <- new.env(parent = emptyenv())
  for (m in unique(lengths)) {
    nulls <- which(lengths == m)
    pairs <- which(group %in% nulls)
    part <- copula_similarity(statistics[pairs], plan[nulls], match(group[pairs], nulls), m,
                              rule = "midp", kind = kind[pairs], tails = TRUE, cache = cache)
    out[pairs] <- part
    log_tail[pairs] <- attr(part, "log_tail")
  }
  attr(out, "log_tail") <- log_tail
  out
}

# A nominal pair of a resample (chi-square, or Kruskal-Wallis with the
# nominal variable's levels as the groups): its statistic on the units of
# multiplicities 'counts', and its permutation null, the second variable's
# values dealt out over the units.
nominal_unit_null <- function(a, b, kind, counts, replicates) {
  if (kind == "kruskal" && !a$nominal) {
    keep <- a; a <- b; b <- keep
  }
  code <- statistic_codes[[kind]]
  statistic_of <- function(level_b)
    .Call(C_ext_nominal_pair_statistic, a$level, level_b, counts, a$counts,
          as.integer(rowsum(counts, level_b, reorder = TRUE)), code)
  statistic <- statistic_of(b$level)
  # In one compiled call, the draws of statistic_of(b$level[sample.int(k)])
  # repeated in R.
  sample <- .Call(C_ext_nominal_unit_null, as.integer(a$level), as.integer(b$level),
                  as.integer(counts), as.integer(a$counts), code, as.integer(replicates))
  list(statistic = statistic,
       plan = list(statistic = kind, sizes_a = a$counts, sizes_b = b$counts, sample = sample))
}
