# Agglomerative clustering of a similarity object under one of the eight
# criteria, returned as an "hclust" tree.

tarvok_hclust <- function(s, criterion = "average", epsilon = 1,
                          precision = c("tail", "double"), ...) {
  # hclust's own argument names, typed from habit, get the right call.
  extra <- list(...)
  if (length(extra) > 0) {
    named <- names(extra)
    if ("method" %in% named && is.character(extra$method) && length(extra$method) == 1) {
      # Name the call only for a linkage this function has (ward.D2 has none).
      unknown <- tryCatch({ criterion_choice(extra$method); NULL },
                          error = function(e) conditionMessage(e))
      stop(if (is.null(unknown))
             sprintf("tarvok_hclust takes the linkage as 'criterion', not 'method': tarvok_hclust(s, criterion = \"%s\")",
                     extra$method)
           else sprintf("tarvok_hclust takes the linkage as 'criterion', not 'method', and %s", unknown),
           call. = FALSE)
    }
    stop(sprintf("tarvok_hclust has no argument %s: its arguments are 's', 'criterion', 'epsilon' and 'precision'",
                 if (is.null(named) || named[1] == "") "given by position beyond 'precision'"
                 else sprintf("'%s'", named[1])), call. = FALSE)
  }
  chosen <- criterion_choice(criterion)
  precision <- precision_choice(precision)
  if (!is.null(chosen$epsilon)) {
    if (!missing(epsilon) && !identical(as.double(epsilon), chosen$epsilon))
      stop(sprintf("criterion '%s' is 'penalized_max' with epsilon %g: for another epsilon use 'penalized_max'",
                   chosen$name, chosen$epsilon), call. = FALSE)
    epsilon <- chosen$epsilon
  }
  check_number(epsilon, "epsilon")
  pairs <- read_similarity(s)
  n <- pairs$n
  # The criteria that read probabilities have a second scale, and so do
  # criteria 1, 3 and 4 on similarities that are probabilities (variables:
  # on the plain scale many pairs there hold 1 - 2^-53 and would tie).
  tails_apply <- chosen$probabilities || identical(pairs$scale, "probability")
  on_tails <- tails_apply && precision == "tail"
  check_memory(n, criterion_copies(chosen$code, pairs$scale, chosen$probabilities, n, on_tails),
               sprintf("criterion '%s'", chosen$name))
  nan <- check_clusterable(pairs, chosen)
  # Criteria that read similarities as probabilities get standardised
  # similarities through the standard normal distribution function. The
  # pair vector is handed on as it is (no copy is made here): the engine's
  # working copy is the one copy, pnorm applied as it is made.
  sim <- pairs$values
  to_probability <- chosen$probabilities && !on_tails && identical(pairs$scale, "standard")
  run <- tryCatch(if (on_tails) tail_engine_run(sim, n, chosen$code, epsilon, pairs$scale)
                  else engine_run(sim, n, chosen$code, epsilon, to_probability), error = function(e) {
    if (!startsWith(conditionMessage(e), "no pair of clusters left")) stop(e)
    if (nan > 0)
      stop(sprintf("criterion '%s' could not merge every cluster: %s, which this criterion never merges and carries into the clusters that contain them, until only NaN pairs were left; remove or impute the NaN similarities first",
                   chosen$name, nan_count(nan, length(sim))), call. = FALSE)
    infinite <- infinite_counts(pairs$values)
    if (sum(infinite) > 0)
      stop(sprintf("criterion '%s' could not merge every cluster: 's' holds %s; a pair at -Inf is never merged, and Inf beside -Inf combines into NaN, until only such pairs were left; replace the infinite similarities by large finite values first",
                   chosen$name, show_infinite(infinite)), call. = FALSE)
    stop(e)
  })
  rm(sim)
  log_height <- if (on_tails) run$log_height
  height <- if (on_tails) run$height else run$height[seq_len(n - 1)]
  if (nan > 0) {
    warn_nan(nan, n, chosen, sum(is.na(height)))
  } else if (anyNA(height)) {
    warning(sprintf("%d of the %d merges have height NaN: 's' holds %s, which criterion '%s' combines into NaN (as Inf beside -Inf); replace the infinite similarities by large finite values for readable heights",
                    sum(is.na(height)), n - 1L, show_infinite(infinite_counts(pairs$values)),
                    chosen$name), call. = FALSE)
  }
  tree <- if (on_tails) run else merge_tree(n, run$merge_lo, run$merge_hi)
  structure(c(list(
    merge = tree$merge,
    height = height,
    order = tree$order,
    labels = pairs$labels,
    method = chosen$name,
    call = match.call(),
    dist.method = pairs$method),
    if (on_tails) list(log_height = log_height),
    if (tails_apply) list(precision = precision)),
    class = c("tarvok_hclust", "hclust"))
}

# The pair vectors a criterion holds beyond the input: the copy the engine
# rewrites (standardised similarities go through pnorm as it is made), and
# for the sum of uniforms the original probabilities, with a dense copy of
# them (two more pair vectors) up to 16384 objects. On the tail scale the
# engine's working vector is the one copy, and fisher and uniform_sum add
# the vector of their pairs' additive statistics.
criterion_copies <- function(code, scale, probabilities, n, tails = FALSE) {
  uniform_sum <- code == criterion_codes[["uniform_sum"]]
  if (tails) return(1 + (code %in% criterion_codes[c("fisher", "uniform_sum")]))
  copies <- 1
  if (uniform_sum) copies <- copies + 1 + 2 * (n <= 16384)
  copies
}

# The numbers of Inf and -Inf similarities (max() and min() read a classed
# vector in place; the values are counted only when there are some).
infinite_counts <- function(values) {
  none <- c(0, 0)
  if (length(values) == 0) return(none)
  if (is.finite(suppressWarnings(max(values, na.rm = TRUE))) &&
      is.finite(suppressWarnings(min(values, na.rm = TRUE)))) return(none)
  v <- as.vector(values)
  c(sum(v == Inf, na.rm = TRUE), sum(v == -Inf, na.rm = TRUE))
}

show_infinite <- function(counts)
  paste(c(if (counts[1] > 0) sprintf("%.0f similarit%s Inf", counts[1], if (counts[1] == 1) "y" else "ies"),
          if (counts[2] > 0) sprintf("%.0f similarit%s -Inf", counts[2], if (counts[2] == 1) "y" else "ies")),
        collapse = " and ")

nan_count <- function(nan, pairs)
  sprintf("'s' holds %s NaN similarit%s (of %.0f pairs)", format(nan, big.mark = ","),
          if (nan == 1) "y" else "ies", as.double(pairs))

# What each criterion does with a NaN similarity: the stored-neighbour
# engine (criteria 1-4) can choose a NaN pair at any step; the exhaustive
# one (5-8) never does. Criteria 1 and 4 then drop the NaN beside a number,
# the others carry it into the union's similarities.
nan_effect <- function(code) {
  if (code %in% c(1L, 4L))
    "can merge a NaN pair at any step, ahead of larger similarities, and then ignores the NaN beside a number, so the merges can differ from those without it"
  else if (code %in% c(2L, 3L))
    "can merge a NaN pair at any step, ahead of larger similarities, and carries the NaN into every merge that involves it"
  else
    "never merges a NaN pair but carries the NaN into the similarities of the clusters that contain it"
}

warn_nan <- function(nan, n, chosen, nan_heights) {
  warning(sprintf("%s: criterion '%s' %s; %d of the %d merges have height NaN. Remove or impute the NaN similarities for a tree that does not depend on them",
                  nan_count(nan, n * (n - 1) / 2), chosen$name, nan_effect(chosen$code),
                  nan_heights, n - 1L), call. = FALSE)
}

# Similarities the engines could only turn into a tree of NaN heights, or
# numbers a probability criterion cannot read, are refused before any
# clustering. Returns the number of NaN similarities.
check_clusterable <- function(pairs, chosen) {
  values <- pairs$values
  summary <- value_summary(values)
  nan <- summary[3]
  if (nan > 0 && (nan == length(values) || summary[2] < -1e300))
    stop(sprintf("every similarity is %s, so there is nothing to cluster: the data are degenerate (for example a constant variable, or only two objects)",
                 if (nan == length(values)) "NaN" else "NaN or -Inf"), call. = FALSE)
  if (chosen$probabilities && !identical(pairs$scale, "standard")) {
    low <- summary[1]
    high <- summary[2]
    if (low < 0 || high > 1)
      stop(sprintf("criterion '%s' reads similarities as probabilities in [0, 1], but 's' holds values from %s to %s: use 'average', 'minimum' or 'penalized_max', which take any scale, or map the similarities into [0, 1] first",
                   chosen$name, show_value(low, low < 0), show_value(high, high > 1)),
           call. = FALSE)
  }
  nan
}
