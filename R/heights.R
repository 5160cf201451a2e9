# Trees whose heights a person can read. Under the probability criteria most
# merges of a small tree sit within 1e-6 of height 0 (their similarities are
# probabilities near 1), and the plot shows a flat line; heights can also be
# negative (1 - s for standardised similarities above 1) or decrease from
# one merge to the next. A monotone rescaling keeps the tree and its merge
# order and spreads the heights out.

tarvok_rescale <- function(tree, scale = c("log", "rank")) {
  if (!inherits(tree, "hclust")) stop("'tree' must be an hclust tree", call. = FALSE)
  scale <- match.arg(scale)
  height <- tree$height
  if (scale == "rank") {
    tree$height <- as.double(seq_along(height))
  } else {
    if (anyNA(height) || any(height < 0))
      stop("the tree has negative or NaN heights, which have no logarithm: use scale = \"rank\"",
           call. = FALSE)
    positive <- height[height > 0]
    if (length(positive) == 0)
      stop("every height of the tree is 0: use scale = \"rank\"", call. = FALSE)
    # Merges at exactly 0 are drawn one decade below the lowest other merge.
    floor <- min(positive) / 10
    tree$height <- log10(pmax(height, floor))
  }
  tree$height.scale <- scale
  tree
}

tarvok_plot <- function(tree, scale = c("log", "rank"), ylab = NULL, ...) {
  scale <- match.arg(scale)
  shown <- tarvok_rescale(tree, scale)
  if (is.null(ylab))
    ylab <- switch(scale, log = "log10(height), height = 1 - similarity",
                   rank = "merge number")
  graphics::plot(shown, ylab = ylab, ...)
  invisible(shown)
}
