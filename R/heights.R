# Trees whose heights a person can read. Under the probability criteria most
# merges of a small tree sit within 1e-6 of height 0 (their similarities are
# probabilities near 1), and the plot shows a flat line; heights can also be
# negative (1 - s for standardised similarities above 1) or decrease from
# one merge to the next. A monotone rescaling keeps the tree and its merge
# order and spreads the heights out.

rounding_margin <- 1e-9

# cluster's agnes and diana trees and dendrograms are trees too, of another
# class: as.hclust() makes them the hclust tree these functions read.
check_hclust_tree <- function(tree) {
  if (inherits(tree, "hclust")) return(check_tree_form(tree))
  if (inherits(tree, c("twins", "dendrogram")))
    stop(sprintf("'tree' must be an hclust tree, not %s: convert it with as.hclust(tree)",
                 if (inherits(tree, "dendrogram")) "a dendrogram" else
                   sprintf("a cluster::%s tree", class(tree)[1])), call. = FALSE)
  stop("'tree' must be an hclust tree", call. = FALSE)
}

# The parts of an hclust tree every drawing and rescaling reads: a merge
# table in which each object is merged once and each cluster joined once
# after it is formed, one height per merge, and a leaf order that is a
# permutation of the objects.
check_tree_form <- function(tree) {
  merge <- tree$merge
  if (!is.matrix(merge) || ncol(merge) != 2 || nrow(merge) < 1 ||
      !is.numeric(merge) || anyNA(merge) || any(merge != round(merge)))
    stop("'tree' has no valid merge table", call. = FALSE)
  n <- nrow(merge) + 1L
  steps <- seq_len(n - 1L)
  singles <- -merge[merge < 0]
  clusters <- merge[merge > 0]
  if (length(singles) != n || !all(sort(singles) == seq_len(n)) ||
      length(clusters) != n - 2L || anyDuplicated(clusters) ||
      any(merge[, 1] >= steps) || any(merge[, 2] >= steps))
    stop("'tree' has an invalid merge table: each object must be merged once and each cluster joined once after it is formed",
         call. = FALSE)
  if (!is.numeric(tree$height) || length(tree$height) != n - 1L)
    stop("'tree' needs one height per merge", call. = FALSE)
  if (!is.numeric(tree$order) || length(tree$order) != n ||
      !identical(sort(as.integer(tree$order)), seq_len(n)))
    stop("'tree' needs a leaf order that lists each object once", call. = FALSE)
  if (!is.null(tree$labels) && length(tree$labels) != n)
    stop(sprintf("'tree' has %d labels for %d objects", length(tree$labels), n), call. = FALSE)
  invisible(tree)
}

tarvok_rescale <- function(tree, scale = c("log", "rank", "monotone")) {
  check_hclust_tree(tree)
  scale <- match.arg(scale)
  height <- tree$height
  # Trees computed on the tail scale carry the natural log of each height,
  # which keeps its digits where the height itself is 0 or subnormal.
  log_height <- tree$log_height
  if (scale == "rank") {
    tree$height <- as.double(seq_along(height))
    tree$log_height <- NULL
  } else if (scale == "monotone") {
    if (anyNA(height))
      stop("the tree has NaN heights, which have no order: remove or impute the NaN similarities first",
           call. = FALSE)
    # Each merge is raised to the highest merge before it: the tree and its
    # merge order stay, and cutree(h = ) and dendrogram tools see heights
    # that never decrease.
    tree$height <- cummax(height)
    if (!is.null(log_height)) tree$log_height <- cummax(log_height)
  } else {
    if (!is.null(log_height)) {
      if (anyNA(log_height))
        stop("the tree has NaN heights, which have no logarithm: use scale = \"rank\"",
             call. = FALSE)
      decades <- log_height / log(10)
    } else {
      # Probabilities combined in floating point can land a hair above 1;
      # only heights clearly below 0 (similarities above 1) have no
      # logarithm.
      if (anyNA(height) || any(height < -rounding_margin))
        stop("the tree has negative or NaN heights, which have no logarithm: use scale = \"rank\"",
             call. = FALSE)
      decades <- ifelse(height > 0, log10(pmax(height, 0)), -Inf)
    }
    if (!any(is.finite(decades)))
      stop("every height of the tree is 0: use scale = \"rank\"", call. = FALSE)
    # Heights are counted in decades above a floor one decade below the
    # lowest positive merge, where the merges at 0 sit; so the leaves can
    # hang at 0 as plot.hclust draws them.
    floor <- min(decades[is.finite(decades)]) - 1
    tree$height <- pmax(decades, floor) - floor
    tree$height.floor <- 10^floor
    tree$height.floor.log10 <- floor
    tree$log_height <- NULL
  }
  tree$height.scale <- scale
  tree
}

tarvok_plot <- function(tree, scale = c("log", "rank"), ylab = NULL, ...) {
  scale <- match.arg(scale)
  shown <- tarvok_rescale(tree, scale)
  if (scale == "rank") {
    graphics::plot(shown, ylab = if (is.null(ylab)) "merge number" else ylab, ...)
  } else {
    graphics::plot(shown, ylab = if (is.null(ylab)) "height = 1 - similarity (log scale)" else ylab,
                   axes = FALSE, ...)
    # The axis shows the heights themselves, at whole decades.
    low <- shown$height.floor.log10
    decades <- unique(round(pretty(c(low, low + max(shown$height)))))
    decades <- decades[decades >= low & decades <= low + max(shown$height)]
    graphics::axis(2, at = decades - low,
                   labels = parse(text = paste0("10^", decades)), las = 1)
  }
  invisible(shown)
}

# What Tarvok adds to a tree beyond hclust's own elements, as a list that
# prints in a few lines: the criterion, the scale the similarities were
# read on, what the heights are and how to get the similarity back, and
# whether the heights decrease somewhere. A summary() method for "hclust"
# would change summary() of every hclust tree in the session, Tarvok's or
# not, so the report has a function of its own; it reads any hclust tree.
tarvok_info <- function(tree) {
  check_hclust_tree(tree)
  height <- as.double(tree$height)
  finite <- height[is.finite(height)]
  out <- list(
    objects = length(height) + 1L,
    method = if (is.null(tree$method)) NA_character_ else tree$method,
    criterion = if (is.null(tree$criterion)) NA_character_ else tree$criterion,
    epsilon = if (is.null(tree$epsilon)) NA_real_ else tree$epsilon,
    precision = if (is.null(tree$precision)) NA_character_ else tree$precision,
    scale = if (is.null(tree$scale)) NA_character_ else tree$scale,
    heights = if (!is.null(tree$height.scale)) tree$height.scale
              else if (is.null(tree$heights)) NA_character_ else tree$heights,
    height_offset = if (is.null(tree$height_offset)) NA_real_ else tree$height_offset,
    height_range = if (length(finite) > 0) range(finite) else c(NA_real_, NA_real_),
    nan_heights = sum(is.na(height)),
    infinite_heights = sum(is.infinite(height)),
    inversions = sum(diff(height) < 0, na.rm = TRUE),
    similarity_range = if (is.null(tree$similarity)) c(NA_real_, NA_real_)
                       else suppressWarnings(range(tree$similarity, finite = TRUE)),
    log10_height_range = if (is.null(tree$log_height)) c(NA_real_, NA_real_)
                         else suppressWarnings(range(tree$log_height / log(10), finite = TRUE)),
    dist.method = if (is.null(tree$dist.method)) NA_character_ else tree$dist.method)
  class(out) <- "tarvok_info"
  out
}

print.tarvok_info <- function(x, digits = 4, ...) {
  line <- function(label, text) cat(sprintf("%-17s: %s\n", label, text))
  known <- function(v) length(v) == 1 && !is.na(v)
  line("Objects", x$objects)
  method <- if (known(x$method)) x$method else "not recorded"
  if (known(x$criterion) && !identical(x$criterion, x$method))
    method <- sprintf("%s (criterion %s, epsilon %g)", method, x$criterion, x$epsilon)
  else if (known(x$criterion) && x$criterion %in% c("penalized_max", "tippett"))
    method <- sprintf("%s (epsilon %g)", method, x$epsilon)
  line("Method", method)
  if (known(x$dist.method)) line("Similarity", x$dist.method)
  if (known(x$scale))
    line("Read as", switch(x$scale,
      standard = "standardised similarities (through pnorm for the probability criteria)",
      probability = "probabilities",
      given = "similarities as given",
      `negated distance` = "-d for the distances d of a dist",
      x$scale))
  if (known(x$precision))
    line("Precision", switch(x$precision,
      tail = "computed on the log of the upper tail, log(1 - s) (element log_height)",
      double = "computed in plain double precision", x$precision))
  offset <- if (known(x$height_offset)) format(x$height_offset, digits = digits) else "?"
  line("Heights", switch(if (known(x$heights)) x$heights else "",
    distance = sprintf("%s - similarity of the merge, never negative (element similarity holds the similarities; cutree(h = ) cuts on this scale)", offset),
    literal = sprintf("%s - similarity of the merge, as the engines give them (element similarity holds the similarities)", offset),
    log = "decades of the height above a floor (tarvok_rescale)",
    rank = "merge numbers (tarvok_rescale)",
    monotone = "each merge raised to the highest before it (tarvok_rescale)",
    "as recorded in the tree"))
  if (all(!is.na(x$height_range)))
    line("Height range", sprintf("%s to %s", format(x$height_range[1], digits = digits),
                                 format(x$height_range[2], digits = digits)))
  if (all(is.finite(x$log10_height_range)))
    line("log10 heights", sprintf("%s to %s", format(x$log10_height_range[1], digits = digits),
                                  format(x$log10_height_range[2], digits = digits)))
  if (x$nan_heights > 0) line("NaN heights", x$nan_heights)
  if (x$infinite_heights > 0) line("Infinite heights", x$infinite_heights)
  if (x$inversions > 0)
    line("Inversions", sprintf("the height decreases at %d of the %d merges; for tools that assume monotone heights (cutree(h = ), dendextend) use tarvok_rescale(tree, \"monotone\")",
                               x$inversions, x$objects - 1L))
  invisible(x)
}
