# Agglomerative clustering of a similarity object under one of the eight
# criteria, returned as an "hclust" tree.

tarvok_hclust <- function(s, criterion = "average", epsilon = 1,
                          precision = c("tail", "double"),
                          heights = c("distance", "literal"), ...) {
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
    stop(sprintf("tarvok_hclust has no argument %s: its arguments are 's', 'criterion', 'epsilon', 'precision' and 'heights'",
                 if (is.null(named) || named[1] == "") "given by position beyond 'heights'"
                 else sprintf("'%s'", named[1])), call. = FALSE)
  }
  chosen <- criterion_choice(criterion)
  precision <- precision_choice(precision)
  heights <- heights_choice(heights)
  if (!is.null(chosen$epsilon)) {
    if (!missing(epsilon) && !identical(as.double(epsilon), chosen$epsilon))
      stop(sprintf("criterion '%s' is 'penalized_max' with epsilon %g: for another epsilon use 'penalized_max'",
                   chosen$name, chosen$epsilon), call. = FALSE)
    epsilon <- chosen$epsilon
  }
  check_number(epsilon, "epsilon")
  # A dist under a criterion of any scale is clustered on -d, so that its
  # heights are the distances themselves (1 - d would round them).
  pairs <- read_similarity(s, negate_dist = heights == "distance" && !chosen$probabilities)
  n <- pairs$n
  # The criteria that read probabilities have a second scale, and so do
  # criteria 1, 3 and 4 on similarities that are probabilities (variables:
  # on the plain scale many pairs there hold 1 - 2^-53 and would tie).
  tails_apply <- chosen$probabilities || identical(pairs$scale, "probability")
  on_tails <- tails_apply && precision == "tail"
  check_epsilon_range(epsilon, chosen, n)
  check_memory(n, criterion_copies(chosen$code, pairs$scale, chosen$probabilities, n, on_tails,
                                   epsilon),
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
  }
  tree <- if (on_tails) run else merge_tree(n, run$merge_lo, run$merge_hi)
  mapped <- merge_heights(height, log_height, chosen, epsilon, pairs, tree$merge, heights)
  if (nan == 0) warn_infinite_heights(height, mapped$height, pairs, chosen)
  # A plain hclust, as stats and fastcluster return it, so that every tool
  # that tests class(x) == "hclust" reads it; what Tarvok adds is carried as
  # further elements (tarvok_info() reports them).
  structure(c(list(
    merge = tree$merge,
    height = mapped$height,
    order = tree$order,
    labels = pairs$labels,
    method = chosen$name,
    call = match.call(),
    dist.method = pairs$method),
    if (on_tails) list(log_height = log_height),
    if (tails_apply) list(precision = precision),
    list(criterion = tarvok_criteria$name[tarvok_criteria$code == chosen$code],
         epsilon = as.double(epsilon), heights = heights,
         height_offset = mapped$offset, similarity = mapped$similarity,
         scale = if (isTRUE(pairs$negated)) "negated distance" else pairs$scale)),
    class = "hclust")
}

# "distance" or "literal", as match.arg takes them.
heights_choice <- function(heights) {
  choices <- c("distance", "literal")
  if (identical(heights, choices)) return("distance")
  hit <- if (is.character(heights) && length(heights) == 1 && !is.na(heights) &&
             nzchar(heights)) pmatch(heights, choices) else NA
  if (is.na(hit))
    stop("'heights' must be \"distance\" (offset - similarity, never negative) or \"literal\" (the engines' own 1 - similarity)",
         call. = FALSE)
  choices[hit]
}

# The heights of a tree and the similarity of each merge. The engines give
# 1 - s for merge similarity s ((1 + s_1) - s under penalized_max, s_1 the
# first merge's); "literal" keeps those. "distance" gives offset - s, the
# offset the least whole number of at least 1 (0 for a dist read as -d) and
# at least every merge similarity: so 1 - s for probabilities and any
# similarity up to 1, the distances themselves for a dist, and heights that
# start near 0 for standardised similarities, never below 0. Single and
# complete linkage take their merge similarities exactly off the pairs; on
# the tail scale they come from log(1 - s), which holds their digits.
merge_heights <- function(literal, log_height, chosen, epsilon, pairs, merge, heights) {
  code <- chosen$code
  # penalized_max's heights hang from its first merge, the largest pair.
  first <- if (code == 1L) value_summary(as_double(pairs$values))[2] else 0
  literal_offset <- 1 + first
  similarity <- if (!is.null(log_height)) -expm1(log_height) else literal_offset - literal
  exact <- code == 4L || (code == 1L && epsilon == 0)
  if (exact && heights == "distance") {
    taken <- .Call(C_ext_merge_values, as_double(pairs$values), merge, code == 1L)
    # A NaN pair the engine merged stays NaN; an infinite first merge makes
    # every literal height of penalized_max NaN or infinite, which the
    # values taken off the pairs are not.
    chosen_nan <- is.na(literal) & is.finite(first)
    similarity <- ifelse(chosen_nan, NaN, taken)
  }
  if (heights == "literal")
    return(list(height = literal, similarity = similarity, offset = literal_offset))
  if (chosen$probabilities)
    return(list(height = pmax(literal, 0), similarity = similarity, offset = 1))
  finite <- similarity[is.finite(similarity)]
  top <- if (length(finite) > 0) max(finite) else -Inf
  offset <- max(if (isTRUE(pairs$negated)) 0 else 1, ceiling(top))
  list(height = offset - similarity, similarity = similarity, offset = offset)
}

as_double <- function(values) if (is.double(values)) values else as.vector(values, "double")

# Infinite similarities give infinite heights (a merge at Inf similarity
# has no finite distance below the others): said, as for NaN heights.
warn_infinite_heights <- function(literal, height, pairs, chosen) {
  nan <- sum(is.na(height))
  infinite <- sum(is.infinite(height))
  if (nan + infinite == 0) return(invisible())
  what <- paste(c(if (nan > 0) sprintf("%d of the %d merges have height NaN", nan, length(height)),
                  if (infinite > 0) sprintf("%d of the %d merges have an infinite height", infinite, length(height))),
                collapse = " and ")
  warning(sprintf("%s: 's' holds %s, which criterion '%s' %s; replace the infinite similarities by large finite values for readable heights",
                  what, show_infinite(infinite_counts(pairs$values)), chosen$name,
                  if (nan > 0) "combines into NaN (as Inf beside -Inf)" else "merges at an infinite similarity, whose distance to the others is infinite"),
          call. = FALSE)
}

# The pair vectors a criterion holds beyond the input: the copy the engine
# rewrites (standardised similarities go through pnorm as it is made), and
# for the sum of uniforms the original probabilities, with a dense copy of
# them (two more pair vectors) up to 16384 objects. On the tail scale the
# engine's working vector is the one copy, and fisher and uniform_sum add
# the vector of their pairs' additive statistics.
criterion_copies <- function(code, scale, probabilities, n, tails = FALSE, epsilon = 0) {
  uniform_sum <- code == criterion_codes[["uniform_sum"]]
  # On tails, fisher and uniform_sum keep each union's statistic beside its
  # score, and penalized_max with a penalty each cell's penalty and leaf tail.
  if (tails) return(1 + (code %in% criterion_codes[c("fisher", "uniform_sum")]) +
                    2 * (code == criterion_codes[["penalized_max"]] && isTRUE(epsilon > 0)))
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
