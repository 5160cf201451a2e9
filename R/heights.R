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
  if (inherits(tree, "hclust")) return(invisible(tree))
  if (inherits(tree, c("twins", "dendrogram")))
    stop(sprintf("'tree' must be an hclust tree, not %s: convert it with as.hclust(tree)",
                 if (inherits(tree, "dendrogram")) "a dendrogram" else
                   sprintf("a cluster::%s tree", class(tree)[1])), call. = FALSE)
  stop("'tree' must be an hclust tree", call. = FALSE)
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
