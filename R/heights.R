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
  n <- check_merge_table(tree$merge)
  if (!is.numeric(tree$height) || length(tree$height) != n - 1L)
    stop("'tree' needs one height per merge", call. = FALSE)
  if (!is.numeric(tree$order) || length(tree$order) != n ||
      !identical(sort(as.integer(tree$order)), seq_len(n)))
    stop("'tree' needs a leaf order that lists each object once", call. = FALSE)
  if (!is.null(tree$labels) && length(tree$labels) != n)
    stop(sprintf("'tree' has %d labels for %d objects", length(tree$labels), n), call. = FALSE)
  invisible(tree)
}

# The number of objects of a valid merge table: each object merged once,
# each cluster joined once after it is formed.
check_merge_table <- function(merge) {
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
  n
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

# The scale a tree is drawn on unless one is asked for: the log of the
# heights under a probability criterion, whose merges crowd near 0; the
# heights themselves otherwise.
default_scale <- function(tree) {
  criterion <- if (!is.null(tree$criterion)) tree$criterion else tree$method
  probabilities <- tarvok_criteria$probabilities[match(criterion, tarvok_criteria$name)]
  if (isTRUE(probabilities) || !is.null(tree$log_height)) "log" else "height"
}

plot_scale <- function(tree, scale) {
  if (is.null(scale)) return(default_scale(tree))
  choices <- c("log", "rank", "height")
  if (!is.character(scale) || length(scale) != 1 || is.na(scale) || !nzchar(scale) ||
      is.na(pmatch(scale, choices)))
    stop("'scale' must be \"log\", \"rank\" or \"height\" (or NULL: log under the probability criteria, height otherwise)",
         call. = FALSE)
  choices[pmatch(scale, choices)]
}

# The last tree tarvok_plot() (or plot() of a bootstrap) drew, on the scale
# drawn, so that tarvok_rect() boxes clusters where they are on the page.
drawn <- new.env(parent = emptyenv())

tarvok_plot <- function(tree, scale = NULL, ylab = NULL, ...) {
  check_hclust_tree(tree)
  scale <- plot_scale(tree, scale)
  # Leaf labels a reader can still tell apart: smaller as the leaves
  # crowd, and none beyond 150 leaves, where they would print over each
  # other at any size (labels = or cex = given by the caller win).
  given <- list(...)
  n <- length(tree$order)
  extra <- list()
  if (is.null(given$cex)) extra$cex <- min(1, 40 / n)
  if (!"labels" %in% names(given) && n > 150) extra$labels <- FALSE
  if (is.null(given$xlab)) extra$xlab <- ""
  # Merges below their children (fisher's and uniform_sum's evidence grows
  # with the cluster) draw lines down across leaves hung from them: the
  # leaves go to the bottom instead, and the drawing says so.
  inversions <- sum(diff(tree$height) < 0, na.rm = TRUE)
  if (inversions > 0 && is.null(given$hang)) extra$hang <- -1
  notes <- c(if (n > 150 && is.null(given$labels))
               sprintf("%d leaves, drawn without labels (labels = tree$labels draws them)", n),
             if (inversions > 0)
               sprintf("the height decreases at %d of %d merges (tarvok_rescale(tree, \"monotone\") raises them)",
                       inversions, n - 1L))
  if (is.null(given$sub)) extra$sub <- paste(notes, collapse = "; ")
  draw <- function(shown, ...) do.call(graphics::plot, c(list(shown, ...), given, extra))
  shown <- if (scale == "height") tree else tarvok_rescale(tree, scale)
  if (is.null(ylab))
    ylab <- switch(scale, rank = "merge number", log = "height (log scale)",
                   height = if (identical(tree$heights, "distance") && !is.null(tree$height_offset))
                     sprintf("height = %s - similarity", format(tree$height_offset)) else "height")
  if (scale == "log") {
    draw(shown, ylab = "", axes = FALSE)
    # The axis shows the heights themselves, at whole decades; its ends
    # are marked too, so the whole tree stands against the axis.
    low <- shown$height.floor.log10
    # Ticks over the range drawn (plot.hclust starts it below the lowest
    # merge), so that the axis carries at least two labels.
    usr <- graphics::par("usr")
    ticks <- log_ticks(low + max(0, usr[3]), low + usr[4])
    graphics::axis(2, at = c(0, max(shown$height)), labels = FALSE, lwd.ticks = 0)
    labels <- ticks$labels
    # Tick labels read across when the axis label still fits one line
    # beyond the widest of them inside the margin; along the axis
    # otherwise, with the label beyond them.
    width <- max(graphics::strwidth(labels, units = "inches")) / graphics::par("csi")
    across <- width + 2.4 <= graphics::par("mar")[2]
    graphics::axis(2, at = ticks$at - low, labels = labels, las = if (across) 1 else 0)
    graphics::mtext(ylab, side = 2, line = if (across) width + 1.3 else 2.8)
  } else {
    draw(shown, ylab = ylab)
  }
  drawn$tree <- shown
  invisible(shown)
}

# Ticks of a log axis from 10^low to 10^top (in decades): whole decades,
# labelled 10^k, when the axis spans a few of them; within a decade or two
# the steps 1, 2, 5 (or every digit) of each decade, labelled as numbers.
log_ticks <- function(low, top) {
  decades <- unique(round(pretty(c(low, top))))
  decades <- decades[decades >= low - 1e-9 & decades <= top + 1e-9]
  if (length(decades) >= 3 || top - low >= 2.5)
    return(list(at = decades, labels = parse(text = paste0("10^", decades))))
  for (steps in list(c(1, 2, 5), 1:9)) {
    values <- as.vector(outer(steps, 10^(floor(low):ceiling(top))))
    at <- log10(values)
    keep <- at >= low - 1e-9 & at <= top + 1e-9
    if (sum(keep) >= 3 || identical(steps, 1:9))
      return(list(at = at[keep], labels = format(values[keep], digits = 2, drop0trailing = TRUE,
                                                 scientific = FALSE, trim = TRUE)))
  }
}

# Boxes around clusters of the tree drawn last by tarvok_plot() or plot()
# of a bootstrap, on the scale it was drawn: the k clusters of a cut (or
# those of a cut at height h, on the drawn scale), or for a bootstrap the
# largest clusters whose p-value reaches alpha, as pvclust's pvrect draws
# them.
tarvok_rect <- function(x = NULL, k = NULL, h = NULL, alpha = NULL, pv = "au",
                        border = 2, ...) {
  bootstrap <- inherits(x, "tarvok_bootstrap")
  tree <- if (bootstrap) x$tree else x
  shown <- drawn$tree
  if (is.null(shown))
    stop("no tree has been drawn by tarvok_plot() or plot() of a bootstrap yet: draw it first",
         call. = FALSE)
  if (!is.null(tree)) {
    check_hclust_tree(tree)
    if (!identical(tree$merge, shown$merge) || !identical(tree$order, shown$order))
      stop("'x' is not the tree drawn last: draw it with tarvok_plot() (or plot() of the bootstrap) first",
           call. = FALSE)
  }
  if (bootstrap || !is.null(alpha)) {
    if (!bootstrap) stop("'alpha' boxes the significant clusters of a bootstrap: give x = the result of tarvok_bootstrap",
                         call. = FALSE)
    if (!is.null(k) || !is.null(h)) stop("give either 'alpha' (a bootstrap) or 'k' / 'h' (a cut), not both",
                                         call. = FALSE)
    picked <- as.integer(names(significant_clusters(x, if (is.null(alpha)) 0.95 else alpha, pv)))
    members <- node_members(shown)
    usr <- graphics::par("usr")
    rise <- 0.015 * diff(usr[3:4])
    border <- rep_len(border, max(1L, length(picked)))
    for (j in seq_along(picked)) {
      at <- match(members[[picked[j]]], shown$order)
      graphics::rect(min(at) - 0.4, usr[3], max(at) + 0.4, shown$height[picked[j]] + rise,
                     border = border[j], ...)
    }
    return(invisible(picked))
  }
  stats::rect.hclust(shown, k = k, h = h, border = border, ...)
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
