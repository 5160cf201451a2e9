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
  precision <- match.arg(precision)
  # Only the criteria that read probabilities have a second scale.
  on_tails <- chosen$probabilities && precision == "tail"
  if (!is.null(chosen$epsilon)) {
    if (!missing(epsilon) && !identical(as.double(epsilon), chosen$epsilon))
      stop(sprintf("criterion '%s' is 'penalized_max' with epsilon %g: for another epsilon use 'penalized_max'",
                   chosen$name, chosen$epsilon), call. = FALSE)
    epsilon <- chosen$epsilon
  }
  if (!is.numeric(epsilon) || length(epsilon) != 1 || is.na(epsilon) || !is.finite(epsilon))
    stop("'epsilon' must be one finite number", call. = FALSE)
  pairs <- similarity_pairs(s)
  n <- pairs$n
  check_count(n, "objects")
  has_nan <- check_clusterable(pairs, chosen)
  # Criteria that read similarities as probabilities get standardised
  # similarities through the standard normal distribution function. The
  # pair vector is handed on as it is (no copy is made here): .C makes the
  # one copy the engine rewrites.
  sim <- pairs$values
  if (chosen$probabilities && !on_tails && identical(pairs$scale, "standard")) {
    sim <- stats::pnorm(sim)
    # .C copies an argument that carries attributes twice; this vector is
    # ours, so they are dropped in place.
    attributes(sim) <- NULL
  }
  run <- tryCatch(if (on_tails) tail_engine_run(sim, n, chosen$code, epsilon, pairs$scale)
                  else engine_run(sim, n, chosen$code, epsilon), error = function(e) {
    if (has_nan && startsWith(conditionMessage(e), "no pair of clusters left"))
      stop(sprintf("criterion '%s' could not merge every cluster: 's' holds NaN similarities, which this criterion never merges and carries into the clusters that contain them, until only NaN pairs were left; remove or impute the NaN similarities first",
                   chosen$name), call. = FALSE)
    stop(e)
  })
  rm(sim)
  log_height <- if (on_tails) run$log_height[seq_len(n - 1)]
  height <- if (on_tails) exp(log_height) else run$height[seq_len(n - 1)]
  if (anyNA(height))
    warning(sprintf("%d of the %d merges have height NaN: 's' holds NaN similarities, which criterion '%s' carries into every merge that involves them; remove or impute them for a tree of readable heights",
                    sum(is.na(height)), n - 1L, chosen$name), call. = FALSE)
  tree <- merge_tree(n, run$merge_lo, run$merge_hi)
  structure(c(list(
    merge = tree$merge,
    height = height,
    order = tree$order,
    labels = pairs$labels,
    method = chosen$name,
    call = match.call(),
    dist.method = pairs$method),
    if (on_tails) list(log_height = log_height),
    if (chosen$probabilities) list(precision = precision)),
    class = c("tarvok_hclust", "hclust"))
}

# The pair vector, size, labels and scale of a similarity object (Tarvok's
# or proxy's) or of a square similarity matrix. A similarity object's values
# are returned as they are, without a copy.
similarity_pairs <- function(s) {
  if (inherits(s, "tarvok_simil")) {
    n <- simil_size(s)
    scale <- attr(s, "scale")
    # Standardised similarities have mean 0, so some are negative. Without
    # one the object was transformed after it was made: functions such as
    # pnorm() keep its attributes. The values are then taken as given, so
    # that pnorm(s) is not put through pnorm once more.
    if (identical(scale, "standard") && n > 1 &&
        isTRUE(suppressWarnings(min(s, na.rm = TRUE)) >= 0))
      scale <- "given"
    return(list(n = n, values = s, labels = attr(s, "Labels"),
                method = attr(s, "method"), scale = scale))
  }
  if (inherits(s, "simil")) {
    # proxy's similarity objects: the dist layout, similarities as given.
    n <- attr(s, "Size")
    if (!is.numeric(n) || length(n) != 1 || is.na(n) || length(s) != as.double(n) * (n - 1) / 2)
      stop("'s' is a damaged simil object: its size does not match its length", call. = FALSE)
    return(list(n = n, values = as.vector(s, "double"),
                labels = attr(s, "Labels"), method = attr(s, "method"),
                scale = "given"))
  }
  if (inherits(s, "dist"))
    stop("'s' is a dist object, which holds distances: pass similarities, e.g. tarvok_hclust(1 - as.matrix(d)), or cluster the distances with hclust(d)",
         call. = FALSE)
  if (is.data.frame(s)) s <- as.matrix(s)
  if (!is.matrix(s) || !is.numeric(s))
    stop("'s' must be a similarity object or a square numeric matrix", call. = FALSE)
  if (nrow(s) != ncol(s)) stop("a similarity matrix must be square", call. = FALSE)
  if (!isSymmetric(unname(s))) stop("a similarity matrix must be symmetric", call. = FALSE)
  values <- s[lower.tri(s)]
  if (anyNA(values) && !all(is.nan(values[is.na(values)])))
    stop("a similarity matrix must not hold missing values (NA)", call. = FALSE)
  # An object is at least as like itself as anything else; a zero diagonal
  # under non-negative values is what as.matrix(dist(x)) gives.
  self <- diag(s)
  if (length(values) > 0 && !anyNA(self) && all(self == 0) &&
      isTRUE(min(values, na.rm = TRUE) >= 0) && isTRUE(max(values, na.rm = TRUE) > 0))
    warning("'s' has a zero diagonal and no negative value, as a matrix of distances has, but it is read as similarities (larger means more alike): for distances d pass similarities such as 1 - d / max(d); for similarities, set the diagonal to the largest similarity (e.g. diag(s) <- 1) to silence this",
            call. = FALSE)
  labels <- rownames(s)
  if (is.null(labels)) labels <- colnames(s)
  list(n = nrow(s), values = as.double(values), labels = labels,
       method = "similarity matrix", scale = "given")
}

# Similarities the engines could only turn into a tree of NaN heights, or
# numbers a probability criterion cannot read, are refused before any
# clustering. Returns whether any similarity is NaN.
check_clusterable <- function(pairs, chosen) {
  values <- pairs$values
  # max() reads a similarity object in place (anyNA() and is.na() would
  # dispatch on its class and allocate); -Inf is as unmergeable as NaN.
  has_nan <- length(values) > 0 && is.na(max(values))
  if (has_nan && suppressWarnings(max(values, na.rm = TRUE)) == -Inf)
    stop("every similarity is NaN, so there is nothing to cluster: the data are degenerate (for example a constant variable, or only two objects)",
         call. = FALSE)
  if (chosen$probabilities && !identical(pairs$scale, "standard")) {
    low <- min(values, na.rm = TRUE)
    high <- max(values, na.rm = TRUE)
    if (low < 0 || high > 1)
      stop(sprintf("criterion '%s' reads similarities as probabilities in [0, 1], but 's' holds values from %s to %s: use 'average', 'minimum' or 'penalized_max', which take any scale, or map the similarities into [0, 1] first",
                   chosen$name, format(low, digits = 4), format(high, digits = 4)),
           call. = FALSE)
  }
  has_nan
}
