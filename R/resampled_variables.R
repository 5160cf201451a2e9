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
  labels <- colnames(data)
  if (is.null(labels)) labels <- paste0("V", seq_len(ncol(data)))
  # Nominal variables arrive as level codes, which have no order to rank.
  if (any(attr(data, "nominal")))
    stop(sprintf("variable '%s' is nominal (an unordered factor of 3 or more levels): the bootstrap along variables ranks every variable, so give it an order with factor(..., ordered = TRUE) or leave it out",
                 labels[which(attr(data, "nominal"))[1]]), call. = FALSE)
  attr(data, "nominal") <- NULL
  replicates <- if (is.null(args[["replicates"]])) formals(variable_similarity)$replicates
                else args[["replicates"]]
  replicates <- as.integer(replicates)
  weights <- frequency_weights(args[["weights"]], nrow(data))
  row_of <- if (is.null(weights)) seq_len(nrow(data)) else rep.int(seq_len(nrow(data)), weights)
  list(units = length(row_of), similarity = function(units) {
    draws <- tabulate(units, length(row_of))
    drawn <- which(draws > 0L)
    unit_similarity(data[row_of[drawn], , drop = FALSE], draws[drawn], replicates, labels)
  })
}

# The settings a variables bootstrap can replay: the resamples are judged
# with the exact statistic of mid-ranks, so random tie-breaking and the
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

# The similarities of k units (rows of `values`) drawn `counts` times.
unit_similarity <- function(values, counts, replicates, labels) {
  N <- sum(counts)
  if (N < 4)
    degenerate_resample(sprintf("the resample holds %d observations, and a similarity needs at least 4", N))
  constant <- constant_column(values)
  if (constant > 0)
    degenerate_resample(sprintf("variable '%s' is constant in the resample", labels[constant]))
  p <- ncol(values)
  alpha <- matrix(0L, nrow(values), p)
  unit_sizes <- vector("list", p)
  for (v in seq_len(p)) {
    alpha[, v] <- midranks(values[, v], counts)$alpha
    unit_sizes[[v]] <- tabulate(match(values[, v], sort(unique(values[, v]))))
  }
  statistics <- .Call(C_ext_copula_exact_pairs, alpha, counts)

  untied <- vapply(unit_sizes, function(sizes) all(sizes == 1L), NA)
  first <- rep.int(seq_len(p - 1), (p - 1):1)
  second <- unlist(lapply(2:p, function(v) v:p))
  swap <- untied[first] & !untied[second]
  held <- ifelse(swap, second, first)
  dealt <- ifelse(swap, first, second)
  pattern <- vapply(unit_sizes, function(sizes) paste(sizes, collapse = " "), "")
  key <- paste(held, pattern[dealt])
  keys <- unique(key)
  plan <- lapply(keys, function(k) {
    at <- match(k, key)
    h <- held[at]
    order_h <- order(values[, h])
    list(sample = .Call(C_ext_copula_null_units, alpha[order_h, h], as.integer(counts[order_h]),
                        as.integer(unit_sizes[[dealt[at]]]), replicates, NA))
  })
  out <- copula_similarity(statistics, plan, match(key, keys), replicates)
  result <- new_simil(out, p, labels, method = "empirical copula", scale = "probability")
  attr(result, "replicates") <- replicates
  result
}
