# The ggplot2 route: a tree (or a bootstrap's tree) as data frames for
# geom_segment and geom_text, on the scale tarvok_plot() draws it, and
# autoplot() methods that draw them. ggplot2 is only suggested: the data
# frames need nothing, the methods say when ggplot2 is missing.

tarvok_dendro <- function(x, scale = NULL) {
  bootstrap <- inherits(x, "tarvok_bootstrap")
  tree <- if (bootstrap) x$tree else x
  check_hclust_tree(tree)
  scale <- plot_scale(tree, scale)
  shown <- if (scale == "height") tree else tarvok_rescale(tree, scale)
  n <- length(tree$order)
  merge <- tree$merge
  at <- node_positions(shown)
  leaf_x <- match(seq_len(n), tree$order)
  # Leaves stand at the bottom of the drawing, so merges below their
  # children (inversions) never cross them.
  base <- min(0, shown$height, na.rm = TRUE)
  side_x <- function(a) ifelse(a < 0, leaf_x[pmax(-a, 1)], at$x[pmax(a, 1)])
  side_y <- function(a) ifelse(a < 0, base, shown$height[pmax(a, 1)])
  k <- seq_len(n - 1L)
  y <- shown$height
  segments <- rbind(
    data.frame(node = k, x = side_x(merge[, 1]), y = side_y(merge[, 1]),
               xend = side_x(merge[, 1]), yend = y),
    data.frame(node = k, x = side_x(merge[, 2]), y = side_y(merge[, 2]),
               xend = side_x(merge[, 2]), yend = y),
    data.frame(node = k, x = side_x(merge[, 1]), y = y, xend = side_x(merge[, 2]), yend = y))
  labels <- if (is.null(tree$labels)) as.character(seq_len(n)) else as.character(tree$labels)
  leaves <- data.frame(x = seq_len(n), y = base, label = labels[tree$order],
                       stringsAsFactors = FALSE)
  nodes <- data.frame(node = k, x = at$x, y = y, size = lengths(node_members(tree)),
                      height = as.double(tree$height))
  if (bootstrap) nodes <- cbind(nodes, x$edges[c("au", "bp", "si")])
  axis <- NULL
  ylab <- switch(scale, rank = "merge number", height = if (identical(tree$heights, "distance") &&
    !is.null(tree$height_offset)) sprintf("height = %s - similarity", format(tree$height_offset))
    else "height", log = "height (log scale)")
  if (scale == "log") {
    low <- shown$height.floor.log10
    ticks <- log_ticks(low, low + max(shown$height))
    axis <- list(breaks = ticks$at - low, labels = ticks$labels)
  }
  structure(list(segments = segments, leaves = leaves, nodes = nodes, axis = axis,
                 scale = scale, ylab = ylab, method = tree$method, bootstrap = bootstrap),
            class = "tarvok_dendro")
}

print.tarvok_dendro <- function(x, ...) {
  cat(sprintf("A tree of %d leaves drawn as data (scale \"%s\"): $segments (%d rows, for geom_segment), $leaves, $nodes%s; ggplot2::autoplot() draws it\n",
              nrow(x$leaves), x$scale, nrow(x$segments),
              if (x$bootstrap) " (with au, bp, si)" else ""))
  invisible(x)
}

need_ggplot2 <- function() {
  if (!requireNamespace("ggplot2", quietly = TRUE))
    stop("this picture is drawn with ggplot2, which is not installed: install.packages(\"ggplot2\"), or draw it with plot()",
         call. = FALSE)
}

autoplot.tarvok_dendro <- function(object, ...) {
  need_ggplot2()
  d <- object
  n <- nrow(d$leaves)
  p <- ggplot2::ggplot(d$segments) +
    ggplot2::geom_segment(ggplot2::aes(x = .data$x, y = .data$y, xend = .data$xend,
                                       yend = .data$yend), linewidth = 0.3) +
    ggplot2::labs(x = NULL, y = d$ylab, title = if (is.null(d$method)) NULL else
      sprintf("%s tree of %d leaves", d$method, n)) +
    ggplot2::theme_minimal() +
    ggplot2::theme(axis.text.x = ggplot2::element_blank(), panel.grid.major.x = ggplot2::element_blank(),
                   panel.grid.minor = ggplot2::element_blank())
  if (!is.null(d$axis))
    p <- p + ggplot2::scale_y_continuous(breaks = d$axis$breaks, labels = d$axis$labels)
  # Leaf labels as long as they can be told apart.
  if (n <= 150) {
    span <- diff(range(c(d$segments$y, d$segments$yend)))
    p <- p + ggplot2::geom_text(data = d$leaves, ggplot2::aes(x = .data$x, y = .data$y - 0.01 * span,
                                                              label = .data$label),
                                angle = 90, hjust = 1, size = min(3.5, 120 / n)) +
      ggplot2::scale_x_continuous(expand = ggplot2::expansion(add = 0.6)) +
      ggplot2::coord_cartesian(clip = "off") +
      ggplot2::theme(plot.margin = ggplot2::margin(5, 5, 40, 5))
  }
  if (d$bootstrap) {
    # Largest nodes first: check_overlap keeps the first of labels that
    # would overlap.
    nodes <- d$nodes[order(-d$nodes$size), ]
    size <- if (n > 100) 2.2 else 3
    p <- p +
      ggplot2::geom_text(data = nodes, ggplot2::aes(x = .data$x, y = .data$y,
                                                    label = round(100 * .data$au)),
                         colour = "#D55E00", hjust = 1.1, vjust = -0.3, size = size, check_overlap = TRUE) +
      ggplot2::geom_text(data = nodes, ggplot2::aes(x = .data$x, y = .data$y,
                                                    label = round(100 * .data$bp)),
                         colour = "#009E73", hjust = -0.1, vjust = -0.3, size = size, check_overlap = TRUE) +
      ggplot2::labs(subtitle = "p-values (%): au (left), bp (right); crowded labels left out")
  }
  p
}

autoplot.tarvok_bootstrap <- function(object, scale = NULL, ...)
  autoplot.tarvok_dendro(tarvok_dendro(object, scale))

autoplot.tarvok_levels <- function(object, ...) {
  need_ggplot2()
  x <- as.data.frame(object)
  long <- rbind(data.frame(clusters = x$clusters, value = x$z, panel = "z of the level"),
                data.frame(clusters = x$clusters, value = x$dz, panel = "increment dz"))
  long$panel <- factor(long$panel, levels = c("z of the level", "increment dz"))
  long <- long[!is.na(long$value), ]
  p <- ggplot2::ggplot(long, ggplot2::aes(x = .data$clusters, y = .data$value)) +
    ggplot2::geom_line(data = long[long$panel == "z of the level", ]) +
    ggplot2::geom_point(data = long[long$panel == "z of the level", ], size = 0.8) +
    ggplot2::geom_col(data = long[long$panel == "increment dz", ], width = 0.7, fill = "grey50") +
    ggplot2::facet_wrap(~panel, ncol = 1, scales = "free_y") +
    ggplot2::labs(x = "number of clusters", y = NULL) +
    ggplot2::theme_minimal()
  if (!is.null(x$null_mean)) {
    band <- data.frame(clusters = x$clusters, low = x$null_mean - 2 * x$null_sd,
                       high = x$null_mean + 2 * x$null_sd,
                       panel = factor("z of the level", levels = levels(long$panel)))
    p <- p + ggplot2::geom_ribbon(data = band, ggplot2::aes(x = .data$clusters, ymin = .data$low,
                                                            ymax = .data$high),
                                  inherit.aes = FALSE, alpha = 0.2)
  }
  k <- attr(object, "suggested", exact = TRUE)
  if (!is.null(k) && !is.na(k))
    p <- p + ggplot2::geom_vline(xintercept = k, linetype = 2, colour = "red") +
      ggplot2::labs(subtitle = sprintf(if (is.null(x$null_mean)) "largest z (uncalibrated, no test): %d cluster%s"
                                       else "suggested cut: %d cluster%s", k, if (k == 1) "" else "s"))
  p
}
utils::globalVariables(".data")
