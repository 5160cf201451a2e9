# Results as a user reads them at a glance (summary) and as ggplot2 and
# dplyr take them (as.data.frame: one row per level, one row per node).

# ---- levels -----------------------------------------------------------------

# One row per level of the tree: the level statistics, whether the level
# was searched for a cut and whether it is the suggested one. The exact
# counts (attribute "exact") and the call's settings are left behind.
as.data.frame.tarvok_levels <- function(x, row.names = NULL, optional = FALSE, ...) {
  out <- x
  attributes(out) <- list(names = names(x), row.names = .set_row_names(nrow(x)),
                          class = "data.frame")
  max_clusters <- attr(x, "max_clusters", exact = TRUE)
  k <- attr(x, "suggested", exact = TRUE)
  if (!is.null(max_clusters))
    out$searched <- out$clusters >= 2L & out$clusters <= max_clusters
  if (!is.null(k)) out$suggested <- !is.na(k) & out$clusters == k
  if (!is.null(row.names)) row.names(out) <- row.names
  out
}

summary.tarvok_levels <- function(object, ...) {
  x <- object
  n <- attr(x, "n", exact = TRUE)
  k <- attr(x, "suggested", exact = TRUE)
  calibrated <- !is.null(x$excess)
  row <- if (!is.null(k) && !is.na(k) && k >= 2L) x[which(x$clusters == k)[1], ] else NULL
  rises <- x[which(x$peak & x$dz > 0), ]
  searched <- x$clusters >= 2L & x$clusters <= attr(x, "max_clusters", exact = TRUE)
  best <- x[searched & !is.na(x$z), ]
  best <- utils::head(best[order(-best$z), ], 3)
  splits <- attr(x, "splits", exact = TRUE)
  structure(list(n = n, units = attr(x, "units", exact = TRUE), levels = nrow(x),
                 split_merges = if (!is.null(splits)) rev(splits$merge[splits$status == "split"]),
                 calibrated = calibrated, alpha = attr(x, "alpha", exact = TRUE),
                 nnull = attr(x, "nnull", exact = TRUE),
                 max_clusters = attr(x, "max_clusters", exact = TRUE),
                 suggested = k, cut = row,
                 rises = rises$clusters,
                 largest_z = data.frame(clusters = best$clusters, z = best$z, gamma = best$gamma)),
            class = "summary.tarvok_levels")
}

print.summary.tarvok_levels <- function(x, digits = 4, ...) {
  cat(sprintf("Levels of a tree of %s %s: %d levels, %s\n",
              format(x$n), if (is.null(x$units)) "objects" else x$units, x$levels,
              if (!is.null(x$split_merges))
                paste0("the cut from tests of the tree's splits",
                       if (x$calibrated) sprintf(", the levels calibrated against %d null data sets", x$nnull))
              else if (x$calibrated) sprintf("calibrated against %d null data sets", x$nnull)
              else "uncalibrated (no test; reference = list(data = ...) tests them)"))
  if (!is.null(x$split_merges)) {
    cat(if (x$suggested == 1L)
          sprintf("suggested cut: none, one cluster (no split passes the tests from the root down at family-wise alpha = %s)\n",
                  format(x$alpha))
        else sprintf("suggested cut: %d clusters (split tests from the root down at family-wise alpha = %s; merges split: %s)\n",
                     x$suggested, format(x$alpha), paste(x$split_merges, collapse = ", ")))
  } else if (is.null(x$suggested) || is.na(x$suggested)) {
    cat("suggested cut: none (z is undefined at every level)\n")
  } else if (x$suggested == 1L) {
    cat(sprintf("suggested cut: none, one cluster (no searched level passes at alpha = %s)\n",
                format(x$alpha)))
  } else if (x$calibrated) {
    cat(sprintf("suggested cut: %d clusters (merge %d, z = %s, adjusted p = %s)\n",
                x$suggested, x$cut$merge, format(x$cut$z, digits = digits),
                format(x$cut$p_adjusted, digits = digits)))
  } else {
    cat(sprintf("largest z (no test): %d clusters (merge %d, z = %s, gamma = %s)\n",
                x$suggested, x$cut$merge, format(x$cut$z, digits = digits),
                format(x$cut$gamma, digits = digits)))
  }
  if (nrow(x$largest_z) > 0)
    cat(sprintf("largest z of the levels of 2 to %d clusters: %s\n", x$max_clusters,
                paste(sprintf("%d clusters (z = %s)", x$largest_z$clusters,
                              format(x$largest_z$z, digits = digits)), collapse = ", ")))
  cat(sprintf("levels where z rises more than at both neighbours: %s\n",
              if (length(x$rises) == 0) "none"
              else paste(utils::head(sort(x$rises), 10), collapse = ", ")))
  invisible(x)
}

# ---- bootstrap --------------------------------------------------------------

# One row per node (merge) of the tree: its number, size, height and place
# in the drawing (x, as plot.hclust puts it), its members, and the p-values
# with their standard errors and the fit.
as.data.frame.tarvok_bootstrap <- function(x, row.names = NULL, optional = FALSE, ...) {
  tree <- x$tree
  members <- node_members(tree)
  labels <- tree$labels
  at <- node_positions(tree)
  out <- data.frame(node = seq_along(members), size = lengths(members),
                    height = as.double(tree$height), x = at$x,
                    members = vapply(members, function(m)
                      paste(if (is.null(labels)) sort(m) else labels[sort(m)], collapse = ", "), ""),
                    stringsAsFactors = FALSE)
  out <- cbind(out, x$edges)
  rownames(out) <- row.names
  out
}

summary.tarvok_bootstrap <- function(object, alpha = 0.95, ...) {
  edges <- object$edges
  inner <- seq_len(nrow(edges) - 1L)
  picked <- significant_clusters(object, alpha)
  structure(list(n = nrow(edges) + 1L, along = object$along,
                 method = if (is.null(object$tree$method)) NA_character_ else object$tree$method,
                 nboot = object$nboot, r = object$r, alpha = alpha,
                 au_passing = sum(edges$au[inner] >= alpha),
                 bp_passing = sum(edges$bp[inner] >= alpha),
                 fallback = sum(edges$fallback[inner]), nodes = length(inner),
                 clusters = picked,
                 largest_se = max(c(0, edges$se.au[inner][!edges$fallback[inner]]))),
            class = "summary.tarvok_bootstrap")
}

print.summary.tarvok_bootstrap <- function(x, digits = 3, ...) {
  cat(sprintf("Multiscale bootstrap of a tree of %d %s (criterion %s): %s replicates at %d scales, r = %s to %s\n",
              x$n, x$along, x$method,
              if (length(unique(x$nboot)) == 1) format(x$nboot[1]) else paste(range(x$nboot), collapse = "-"),
              length(x$r), format(min(x$r), digits = 3), format(max(x$r), digits = 3)))
  cat(sprintf("nodes below the root with au >= %s: %d of %d (bp >= %s: %d); largest se of au %s\n",
              format(x$alpha), x$au_passing, x$nodes, format(x$alpha), x$bp_passing,
              format(x$largest_se, digits = digits)))
  if (x$fallback > 0)
    cat(sprintf("%d nodes had no fit (bp near 0 or 1 at most scales): au = bp = 0 or 1 there\n",
                x$fallback))
  if (length(x$clusters) == 0) {
    cat(sprintf("no cluster below the root has au >= %s\n", format(x$alpha)))
  } else {
    cat(sprintf("largest clusters with au >= %s (significant_clusters):\n", format(x$alpha)))
    for (k in names(x$clusters)) {
      m <- x$clusters[[k]]
      cat(sprintf("  node %s (%d): %s\n", k, length(m),
                  if (length(m) > 8) paste(c(utils::head(m, 8), "..."), collapse = ", ")
                  else paste(m, collapse = ", ")))
    }
  }
  cat("au is a p-value per node: on data without clusters some node reaches au >= 0.95 by chance in many data sets\n")
  invisible(x)
}
