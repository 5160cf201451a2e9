# Agglomerative clustering of a similarity object under one of the eight
# criteria, returned as an "hclust" tree.

tarvok_hclust <- function(s, criterion = "average", epsilon = 1) {
  row <- criterion_row(criterion)
  if (!is.numeric(epsilon) || length(epsilon) != 1 || is.na(epsilon) || !is.finite(epsilon))
    stop("'epsilon' must be one finite number", call. = FALSE)
  pairs <- similarity_pairs(s)
  n <- pairs$n
  check_count(n, "objects")
  sim <- pairs$values
  # Criteria that read similarities as probabilities get standardised
  # similarities through the standard normal distribution function.
  if (row$probabilities && identical(pairs$scale, "standard")) sim <- stats::pnorm(sim)
  size <- rep(1, n)
  if (row$engine == "tarvoknn_") {
    run <- .C("tarvoknn_", n = n, len = length(sim), method = row$code,
              merge_lo = integer(n), merge_hi = integer(n), height = double(n),
              size = size, nn_index = integer(n), nn_sim = double(n),
              active = integer(n), sim = sim, epsilon = as.double(epsilon),
              NAOK = TRUE, PACKAGE = "Tarvok")
  } else {
    run <- .C("tarvokn3_", n = n, len = length(sim), method = row$code,
              merge_lo = integer(n), merge_hi = integer(n), height = double(n),
              size = size, active = integer(n), sim = sim, sim0 = sim,
              NAOK = TRUE, PACKAGE = "Tarvok")
  }
  tree <- .C("hcass2_", n = n, merge_lo = run$merge_lo, merge_hi = run$merge_hi,
             leaf_order = integer(n), tree_left = integer(n), tree_right = integer(n),
             PACKAGE = "Tarvok")
  merges <- seq_len(n - 1)
  structure(list(
    merge = cbind(tree$tree_left[merges], tree$tree_right[merges]),
    height = run$height[merges],
    order = tree$leaf_order,
    labels = pairs$labels,
    method = row$name,
    call = match.call(),
    dist.method = pairs$method), class = "hclust")
}

# The pair vector, size, labels and scale of a similarity object or of a
# square similarity matrix.
similarity_pairs <- function(s) {
  if (inherits(s, "tarvok_simil")) {
    n <- attr(s, "Size")
    values <- as.double(unclass(s))
    if (length(values) != n * (n - 1) / 2)
      stop("'s' is a damaged similarity object: its length does not match its size",
           call. = FALSE)
    return(list(n = n, values = values, labels = attr(s, "Labels"),
                method = attr(s, "method"), scale = attr(s, "scale")))
  }
  if (inherits(s, "dist"))
    stop("'s' is a dist object, which holds distances: pass similarities, e.g. 1 - d as a matrix",
         call. = FALSE)
  if (is.data.frame(s)) s <- as.matrix(s)
  if (!is.matrix(s) || !is.numeric(s))
    stop("'s' must be a similarity object or a square numeric matrix", call. = FALSE)
  if (nrow(s) != ncol(s)) stop("a similarity matrix must be square", call. = FALSE)
  if (!isSymmetric(unname(s))) stop("a similarity matrix must be symmetric", call. = FALSE)
  values <- s[lower.tri(s)]
  if (anyNA(values) && !all(is.nan(values[is.na(values)])))
    stop("a similarity matrix must not hold missing values (NA)", call. = FALSE)
  labels <- rownames(s)
  if (is.null(labels)) labels <- colnames(s)
  list(n = nrow(s), values = as.double(values), labels = labels,
       method = "similarity matrix", scale = "given")
}
