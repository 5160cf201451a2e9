# Is a split of the tree a split of the data? Each merge of the tree, read
# from the root down, joins two children A and B. Its split axis gives every
# member i the value
#   d_i = mean over a in A (a != i) of s(i, a) - mean over b in B (b != i) of s(i, b),
# which for similarities that fall with the squared distance is the
# projection of i on the line through the two centroids; for any other
# similarity (categories, ranks, mixed columns, missing values, variables) it
# is the same contrast read from the pairs. One cluster cut in two gives a
# unimodal d; two clusters give two modes. Hartigan's dip measures the
# distance of the d_i from the closest unimodal law, and the dip of the
# uniform is the largest of all unimodal laws in the limit (Hartigan and
# Hartigan 1985), so judging a dip against the uniform's law keeps the level
# on every unimodal shape, the flat ones included, with no null data set to
# draw and no tree to rebuild. That law is far from a curved mode's, so by
# default it is carried towards the normal's by the curvature of the axis at
# its mode (see dip_shape_p_value), where that curvature is clear.
#
# Top down, as in the significance of hierarchical clustering (Kimes, Liu,
# Hayes and Marron 2017): the root is tested; a node only when its parent was
# split; node j of n_j objects is split at alpha (n_j - 1) / (n - 1). The
# nodes tested at any moment are disjoint, so their thresholds add up to at
# most alpha and P(any false split) <= alpha on one cluster. A node under
# `min_size` objects is not tested. A split that only peels off a few
# objects (fewer than `outlier_share` of the node, or fewer than min_size /
# 2) is not a split into clusters and spends no error: the larger child is
# examined in its place, at its own size, and the peeled objects join the
# cluster they are most similar to at the end.

split_defaults <- list(min_size = 10L, outlier_share = 0.05)

split_statuses <- c("split", "not split", "small", "outliers peeled", "not reached")

# The split tests of every node of 'tree' on the pairs of 's'. Returns the
# per-merge table and the clusters the tests keep.
split_tests <- function(tree, s, alpha, min_size = split_defaults$min_size,
                        outlier_share = split_defaults$outlier_share,
                        calibration = c("curvature", "uniform"), null_nodes = NULL,
                        shape = tree_shape(tree)) {
  calibration <- match.arg(calibration)
  n <- shape$n
  # The level table has read 's' and said what there was to say about it.
  # The values as they are (a dist as 1 - d), without a scan for the scale.
  pairs <- suppressWarnings(read_similarity(s, order_only = TRUE, negate_dist = FALSE))
  if (pairs$n != n)
    stop(sprintf("the tree has %d objects but 's' has %d: pass the similarities the tree was built from",
                 n, pairs$n), call. = FALSE)
  check_level_labels(tree$labels, pairs$labels)
  axis <- split_axes(shape, pairs$values)
  merges <- n - 1L
  left <- as.integer(tree$merge[, 1])
  right <- as.integer(tree$merge[, 2])
  raw <- split_raw_p(shape, axis, min_size, outlier_share, calibration)
  size <- raw$size
  smaller <- raw$smaller
  peel <- raw$peel
  dip <- raw$dip
  beta_a <- raw$shape
  p <- raw$p
  if (!is.null(null_nodes)) p <- reference_split_p(p, size, null_nodes)
  # Top down. 'parent_adjusted' carries the adjusted p of the nearest tested
  # ancestor (0 at the root) so that a node's adjusted p is never below its
  # ancestors' and "adjusted p <= alpha" is the same as "split".
  status <- rep("not reached", merges)
  threshold <- rep(NA_real_, merges)
  adjusted <- rep(NA_real_, merges)
  clusters <- integer(0)   # nodes kept whole (negative: single objects)
  peeled <- list()         # objects peeled off, with the node they left
  queue <- list(c(merges, 0))
  while (length(queue) > 0) {
    item <- queue[[length(queue)]]
    queue[[length(queue)]] <- NULL
    m <- as.integer(item[1])
    if (m < 0L) { clusters <- c(clusters, m); next }
    threshold[m] <- alpha * (size[m] - 1) / (n - 1)
    if (size[m] < min_size) {
      status[m] <- "small"
      clusters <- c(clusters, m)
      next
    }
    if (peel[m]) {
      status[m] <- "outliers peeled"
      small_child <- if (child_size(left[m], size) <= child_size(right[m], size)) left[m] else right[m]
      large_child <- if (identical(small_child, left[m])) right[m] else left[m]
      peeled[[length(peeled) + 1L]] <- list(objects = node_objects(small_child, left, right),
                                            within = large_child)
      queue[[length(queue) + 1L]] <- c(large_child, item[2])
      next
    }
    adjusted[m] <- min(1, max(item[2], p[m] * (n - 1) / (size[m] - 1)))
    if (adjusted[m] <= alpha) {
      status[m] <- "split"
      queue[[length(queue) + 1L]] <- c(left[m], adjusted[m])
      queue[[length(queue) + 1L]] <- c(right[m], adjusted[m])
    } else {
      status[m] <- "not split"
      clusters <- c(clusters, m)
    }
  }
  table <- data.frame(merge = seq_len(merges), size = size, smaller = smaller,
                      dip = dip, shape = beta_a, p_dip = raw$p, p_value = p, threshold = threshold,
                      p_adjusted = adjusted, status = status, stringsAsFactors = FALSE)
  members <- split_clusters(clusters, peeled, left, right, axis, n)
  list(table = table, clusters = members, nodes = clusters, n = n,
       min_size = min_size, outlier_share = outlier_share)
}

# The dip p-value of every node that can be tested, from one pass over the
# pairs (split_axes); NA for the others.
split_raw_p <- function(shape, axis, min_size, outlier_share, calibration) {
  merges <- shape$n - 1L
  size <- shape$first + shape$second
  smaller <- pmin(shape$first, shape$second)
  peel <- smaller < pmax(min_size / 2, outlier_share * size)
  testable <- size >= min_size & !peel
  dip <- rep(NA_real_, merges)
  p <- rep(NA_real_, merges)
  beta_a <- rep(NA_real_, merges)
  # The axes, dips and mode curvatures of all tested nodes in one compiled
  # pass; each is what diptest::dip(d) and
  # mode_curvature(d, kernel_widening * child_spread(d, side)) give once
  # the tied values are spread (d <- spread_ties(d)).
  node <- attr(axis, "nodes")(which(testable), curvature = calibration != "uniform")
  # An axis with fewer than 4 finite values, or all of them equal, shows no
  # split (the compiled pass leaves its dip NA).
  p[testable] <- 1
  dip[testable] <- 0
  open <- which(testable & !is.na(node$dip))
  dip[open] <- node$dip[open]
  beta_a[open] <- if (calibration == "uniform") 1 else
    vapply(node$lower[open], beta_shape, 0)
  p[open] <- dip_shape_p_value(dip[open], node$count[open], beta_a[open])
  list(size = size, smaller = smaller, peel = peel, dip = dip, shape = beta_a, p = p)
}

# The split axis of objects described by categories, ranks or counts takes
# few values, each shared by many objects, and the dip reads every such atom
# as a mode: between two atoms the empirical law is flat, which no unimodal
# law with a continuous density is. Values within a small tolerance of the
# axis' range are one atom; the k objects of an atom are placed evenly over
# its cell (from the midpoint to the atom below to the midpoint to the atom
# above; the outer cells mirrored about their atom), so that the axis is a
# histogram of the atoms' counts over their cells. That histogram is
# unimodal when the counts, per unit of the axis, rise to one atom and fall
# after it, which is what one cluster of such data gives; a lone value
# stays where it is, so an axis without ties is kept as it is.
tie_tolerance <- 1e-9

spread_ties <- function(d) {
  n <- length(d)
  if (n < 2L) return(d)
  o <- order(d)
  v <- d[o]
  tol <- tie_tolerance * (v[n] - v[1L])
  atom <- cumsum(c(TRUE, diff(v) > tol))
  k <- atom[n]
  if (k == n || k < 2L) return(d)
  count <- tabulate(atom, k)
  at <- as.vector(rowsum(v, atom)) / count
  middle <- (at[-1L] + at[-k]) / 2
  lower <- c(2 * at[1L] - middle[1L], middle)
  upper <- c(middle, 2 * at[k] - middle[k - 1L])
  rank <- seq_len(n) - (cumsum(c(0L, count))[atom])
  spread <- lower[atom] + (rank - 0.5) / count[atom] * (upper[atom] - lower[atom])
  lone <- count[atom] == 1L
  spread[lone] <- v[lone]
  out <- d
  out[o] <- spread
  out
}

# The dip p-values of the testable nodes of a tree built on a null data set.
null_split_nodes <- function(min_size, outlier_share, calibration) {
  function(tree, s, shape = tree_shape(tree)) {
    values <- read_similarity(s, order_only = TRUE, negate_dist = FALSE)$values
    raw <- split_raw_p(shape, split_axes(shape, values), min_size,
                       outlier_share, calibration)
    tested <- !is.na(raw$p)
    data.frame(size = raw$size[tested], p = raw$p[tested])
  }
}

# A node's dip p-value read against the null data sets' trees: the share of
# their nodes of a like size (within a factor 1.5) whose p-value is at most
# the node's, the node itself counted, so that columns whose categories are
# blocks of the similarities (a split of one cluster into its atoms) are
# judged against trees that have the same blocks.
reference_split_p <- function(p, size, null_nodes) {
  pooled <- do.call(rbind, null_nodes)
  out <- p
  for (m in which(!is.na(p))) {
    like <- pooled$p[pooled$size >= size[m] / 1.5 & pooled$size <= size[m] * 1.5]
    out[m] <- (1 + sum(like <= p[m])) / (1 + length(like))
  }
  out
}

child_size <- function(child, size) if (child < 0L) 1L else size[child]

# The objects below a node (a negative node is one object), sorted, found a
# generation at a time (growing one vector object by object made a node of
# n objects cost n^2).
node_objects <- function(node, left, right) {
  if (node < 0L) return(-node)
  found <- list()
  generation <- node
  while (length(generation) > 0L) {
    children <- c(left[generation], right[generation])
    found[[length(found) + 1L]] <- -children[children < 0L]
    generation <- children[children > 0L]
  }
  sort(unlist(found, use.names = FALSE))
}

# The clusters the tests keep: the members of each node kept whole, largest
# first, each peeled object added to the kept cluster below the node it left
# that it is most similar to on average.
split_clusters <- function(nodes, peeled, left, right, axis, n) {
  members <- lapply(nodes, node_objects, left = left, right = right)
  label <- integer(n)
  for (k in seq_along(members)) label[members[[k]]] <- k
  for (piece in rev(peeled)) {
    below <- node_objects(piece$within, left, right)
    candidates <- unique(label[below])
    candidates <- candidates[candidates > 0L]
    if (length(candidates) == 1L) {
      label[piece$objects] <- candidates
    } else {
      closeness <- vapply(candidates, function(k) attr(axis, "mean_to")(piece$objects, members[[k]]),
                          double(length(piece$objects)))
      if (!is.matrix(closeness)) closeness <- matrix(closeness, nrow = length(piece$objects))
      closeness[is.na(closeness)] <- -Inf
      label[piece$objects] <- candidates[max.col(closeness, ties.method = "first")]
    }
  }
  label
}

# The split axes of the tree's merges, from one compiled pass over the
# pairs (src/levels/split_axes.cpp): every member's row of similarities is
# laid out in the tree's order, where every node is a block, and each
# node's two means are differences of the row's running sums at the
# block's ends. Pairs without a similarity are left out of the means.
# Returns a function giving the axis d of merge m (in the order of the
# layout's positions), with attributes "nodes", which computes the axes of
# many merges at once together with their dips and mode curvatures, and
# "mean_to", the mean similarity of objects to a set of objects.
split_axes <- function(shape, values) {
  n <- shape$n
  if (!is.double(values)) values <- as.double(values)
  nodes <- function(merges, curvature = TRUE) {
    merges <- as.integer(merges)
    out <- .Call(C_ext_split_axes, values, as.integer(shape$leaf), as.integer(shape$start),
                 as.integer(shape$first), as.integer(shape$second), merges,
                 c(kernel_widening, kappa_margin, as.double(curvature), tie_tolerance))
    per_merge <- function(v) { all <- rep(NA_real_, n - 1L); all[merges] <- v; all }
    from <- rep(NA_real_, n - 1L)
    from[merges] <- out$offset
    size <- shape$first + shape$second
    d <- out$d
    list(axis = function(m) d[from[m] + seq_len(size[m])],
         count = per_merge(out$count), dip = per_merge(out$dip), kappa = per_merge(out$kappa),
         lower = per_merge(out$lower))
  }
  axis <- function(m) nodes(m, curvature = FALSE)$axis(m)
  attr(axis, "nodes") <- nodes
  # Mean similarity of objects to a set of objects (object numbers, the two
  # apart), read from the pair vector.
  attr(axis, "mean_to") <- function(objects, set) {
    i <- rep(objects, times = length(set))
    j <- rep(set, each = length(objects))
    lo <- pmin(i, j)
    hi <- pmax(i, j)
    block <- matrix(.subset(values, (lo - 1) * (2 * n - lo) / 2 + hi - lo), length(objects))
    seen <- !is.na(block)
    block[!seen] <- 0
    rowSums(block) / rowSums(seen)
  }
  axis
}

# ---- the dip's law under the uniform -------------------------------------

# The quantiles of sqrt(n) * dip for uniform samples (diptest's table, from
# simulation of up to 72000 objects), read once.
dip_table <- local({
  table <- NULL
  function() {
    if (is.null(table)) {
      place <- new.env()
      utils::data("qDiptab", package = "diptest", envir = place)
      q <- place$qDiptab
      probs <- as.numeric(colnames(q))
      keep <- probs < 1
      table <<- list(n = as.integer(rownames(q)), probs = probs[keep],
                     q = q[, keep, drop = FALSE])
    }
    table
  }
})

# P(dip >= D) for n uniform values: the tabulated quantiles of sqrt(n) dip,
# interpolated in n as diptest does, read as log upper tail linear between
# table points and continued beyond the last point (1e-5) by the tail
# log p = a - b x^2 through the last two points, so that the small
# thresholds of deep nodes are met by a smooth, decreasing p rather than by
# 0.
dip_p_value <- function(dip, n) {
  tab <- dip_table()
  nn <- tab$n
  count <- max(length(dip), length(n))
  dip <- rep_len(dip, count)
  n <- rep_len(n, count)
  sizes <- length(nn)
  q <- unname(tab$q)
  # One row of quantiles per value; each is read as the scalar reading of
  # the table would read it, operation for operation.
  i <- pmin(pmax(1L, findInterval(n, nn)), sizes - 1L)
  f <- (n - nn[i]) / (nn[i + 1L] - nn[i])
  y <- sqrt(nn[i]) * q[i, , drop = FALSE] +
    f * (sqrt(nn[i + 1L]) * q[i + 1L, , drop = FALSE] - sqrt(nn[i]) * q[i, , drop = FALSE])
  beyond <- n >= max(nn)
  if (any(beyond)) y[beyond, ] <- rep(sqrt(max(nn)) * q[sizes, ], each = sum(beyond))
  x <- sqrt(n) * dip
  upper <- 1 - tab$probs
  last <- ncol(y)
  p <- rep(1, count)
  inside <- which(x > y[, 1] & x <= y[, last])
  if (length(inside) > 0L) {
    yi <- y[inside, , drop = FALSE]
    xi <- x[inside]
    # The table point at or below x (the last interval where x is the last
    # point itself).
    k <- pmin(rowSums(yi <= xi), last - 1L)
    at <- cbind(seq_along(inside), k)
    above <- cbind(seq_along(inside), k + 1L)
    p[inside] <- exp(log(upper[k]) + (xi - yi[at]) / (yi[above] - yi[at]) *
                       (log(upper[k + 1L]) - log(upper[k])))
  }
  far <- which(x > y[, last])
  if (length(far) > 0L) {
    slope <- (log(upper[last]) - log(upper[last - 1L])) / (y[far, last]^2 - y[far, last - 1L]^2)
    p[far] <- exp(log(upper[last]) + slope * (x[far]^2 - y[far, last]^2))
  }
  p
}

# ---- the dip's law by the curvature at the mode ---------------------------

# The uniform is the least favourable unimodal law, and judging every split
# against it costs power where the split axis is curved at its mode (a
# Gaussian's dip is smaller, of order n^(-3/5) against n^(-1/2)). Cheng and
# Hall (1998) calibrate the dip by kappa = |f''(m)| / f(m)^3 at the mode m,
# which fixes its law for large n and does not depend on location or scale.
# Here kappa is estimated with a Gaussian kernel at the highest mode, and
# taken at its lower confidence bound (the estimate minus `kappa_margin`
# standard errors, at least 0), so that a flat top whose curvature is noise
# is judged as the uniform; the dip is then judged against Beta(a, a) with
# that kappa (a = 1 the uniform, a -> Inf the normal, whose kappa is 2 pi),
# from a table of the mean and sd of log(sqrt(n) dip) over a and n
# (bench/bench-split-dip-table.R), read as a normal law in log scale.
kappa_margin <- 4

# The kernel's scale: the smaller spread of the axis within the two
# children, widened by kernel_widening. Under two clusters that is one
# mode's own width, which the spread of the whole axis overstates until the
# mode's curvature is smoothed away; under one cluster a child holds part of
# a unimodal law, and a Gaussian's kappa is the same at every kernel width,
# so the narrower kernel adds noise (which the margin takes care of) and no
# bias. In pilots (100 data sets each) the widening 2.5 kept the uniform
# cube (n = 400) at 5% and found an unequal 20/80 pair in 98% (72% with the
# whole axis' spread).
kernel_widening <- 2.5

child_spread <- function(d, side) {
  spreads <- c(stats::sd(d[side]), stats::sd(d[!side]))
  spreads <- spreads[is.finite(spreads) & spreads > 0]
  if (length(spreads) == 0) stats::sd(d) else min(spreads)
}

mode_curvature <- function(d, spread = stats::sd(d)) {
  n <- length(d)
  if (!is.finite(spread) || spread <= 0) spread <- stats::sd(d)
  h <- spread * n^(-1 / 9)
  grid <- seq(min(d), max(d), length.out = 256L)
  density_at <- function(x) vapply(x, function(m) mean(stats::dnorm((m - d) / h)) / h, 0)
  m <- grid[which.max(density_at(grid))]
  u <- (m - d) / h
  f <- mean(stats::dnorm(u)) / h
  g <- (u^2 - 1) * stats::dnorm(u) / h^3
  bend <- -mean(g)
  se <- stats::sd(g) / sqrt(n)
  list(kappa = max(0, bend) / f^3, lower = max(0, bend - kappa_margin * se) / f^3)
}

# kappa of Beta(a, a): f''/f = -8 (a - 1) at 1/2, f(1/2) = 4^(1 - a) / B(a, a).
beta_kappa <- function(a) 8 * (a - 1) * exp(2 * (lbeta(a, a) - (1 - a) * log(4)))

# The a of Beta(a, a) with the given kappa, searched over log(a - 1) in
# [-20, log(1e4)]: a kappa below that range's is the uniform's (a = 1),
# above it the normal's (a = Inf).
beta_shape <- function(kappa) {
  range <- c(-20, log(1e4))
  if (kappa <= beta_kappa(1 + exp(range[1]))) return(1)
  if (kappa >= beta_kappa(1 + exp(range[2]))) return(Inf)
  la <- stats::uniroot(function(la) beta_kappa(1 + exp(la)) - kappa, range, tol = 1e-8)$root
  1 + exp(la)
}

# Mean and sd of log(sqrt(n) * dip) for Beta(a, a) samples (4000 each), by
# bench/bench-split-dip-table.R: rows a, columns n.
dip_shape_table <- list(a = c(1, 1.25, 1.5, 2, 3, 5, 10, 30, Inf), n = c(10, 15, 20, 30, 50, 75, 100, 150, 200, 300, 500, 
1000, 2000, 5000), mean = structure(c(-1.1596, -1.1777, -1.1938, -1.2057, -1.2213, -1.2298, -1.2344, 
-1.2443, -1.2418, -1.1233, -1.1541, -1.1725, -1.1948, -1.217, -1.2276, -1.2332, -1.2416, -1.2414, -1.1084, 
-1.1463, -1.1651, -1.19, -1.205, -1.2254, -1.233, -1.2393, -1.2465, -1.0834, -1.1334, -1.1526, -1.1885, 
-1.2115, -1.2283, -1.2349, -1.2349, -1.2423, -1.05, -1.1191, -1.1591, -1.1924, -1.2137, -1.2326, -1.2461, 
-1.2483, -1.2525, -1.0421, -1.1164, -1.1562, -1.1974, -1.225, -1.2424, -1.2577, -1.2667, -1.2678, -1.0255, 
-1.1198, -1.1634, -1.204, -1.2412, -1.2551, -1.2697, -1.2759, -1.2767, -1.0147, -1.1221, -1.1752, -1.2205, 
-1.2502, -1.2695, -1.2848, -1.2888, -1.297, -1.01, -1.1317, -1.1786, -1.2253, -1.2602, -1.2873, -1.2974, 
-1.305, -1.3076, -0.999, -1.1442, -1.1967, -1.242, -1.2799, -1.3069, -1.3146, -1.3252, -1.3296, -0.996, 
-1.1676, -1.2277, -1.2756, -1.3102, -1.336, -1.3489, -1.3597, -1.3594, -0.9849, -1.1975, -1.2635, -1.3209, 
-1.3562, -1.3809, -1.4022, -1.4017, -1.4048, -0.9742, -1.2318, -1.3014, -1.3657, -1.4073, -1.4309, -1.4477, 
-1.4553, -1.4576, -0.9714, -1.3002, -1.3741, -1.4321, -1.4771, -1.5017, -1.5141, -1.5267, -1.534), dim = c(9L, 
14L)), sd = structure(c(0.197, 0.1958, 0.2, 0.196, 0.1942, 0.1997, 0.1959, 0.1916, 0.1932, 0.2088, 0.1995, 
0.1969, 0.1941, 0.1935, 0.1943, 0.1943, 0.1904, 0.1905, 0.2068, 0.2018, 0.2002, 0.1971, 0.1917, 0.1945, 
0.1974, 0.1909, 0.1921, 0.2128, 0.2011, 0.1985, 0.1963, 0.1932, 0.1928, 0.1912, 0.1904, 0.1896, 0.2137, 
0.2016, 0.1971, 0.1942, 0.1922, 0.1924, 0.1909, 0.1924, 0.1892, 0.2092, 0.201, 0.1959, 0.1948, 0.1889, 
0.1867, 0.1882, 0.189, 0.19, 0.2103, 0.1995, 0.1971, 0.1953, 0.1909, 0.187, 0.1875, 0.1848, 0.1873, 0.2092, 
0.2009, 0.1915, 0.1907, 0.1904, 0.1857, 0.1836, 0.1839, 0.1832, 0.2062, 0.197, 0.1903, 0.1874, 0.1883, 
0.1883, 0.1803, 0.1815, 0.1837, 0.2101, 0.1909, 0.1869, 0.1888, 0.1859, 0.1834, 0.1806, 0.1846, 0.1834, 
0.2097, 0.1921, 0.1888, 0.181, 0.1805, 0.1828, 0.1829, 0.1787, 0.1812, 0.2031, 0.1862, 0.182, 0.1821, 
0.1773, 0.1745, 0.1722, 0.1749, 0.1774, 0.2109, 0.1887, 0.1807, 0.1771, 0.172, 0.1709, 0.1732, 0.1745, 
0.1751, 0.2069, 0.1804, 0.1759, 0.1769, 0.1726, 0.1691, 0.1706, 0.1679, 0.1679), dim = c(9L, 14L)))

# The dip of n values of shape a carried to the uniform's scale: its log
# standardised by the law at (a, n) and put back with the uniform's mean and
# sd at n, so that the uniform's own tail (diptest's table, continued as in
# dip_p_value) gives the p-value. Bilinear in 1 / a and log n; sizes beyond
# the table take its largest n, whose normal dips are larger than those of
# larger samples (conservative).
dip_shape_p_value <- function(dip, n, a) {
  count <- max(length(dip), length(n), length(a))
  dip <- rep_len(dip, count)
  n <- rep_len(n, count)
  a <- rep_len(a, count)
  p <- numeric(count)
  uniform <- a <= 1
  p[uniform] <- dip_p_value(dip[uniform], n[uniform])
  shaped <- which(!uniform)
  if (length(shaped) == 0L) return(p)
  dip <- dip[shaped]
  n <- n[shaped]
  a <- a[shaped]
  tab <- dip_shape_table
  t <- 1 / tab$a
  ln <- log(tab$n)
  x <- log(pmin(pmax(n, min(tab$n)), max(tab$n)))
  j <- pmin(pmax(1L, findInterval(x, ln)), length(ln) - 1L)
  fx <- (x - ln[j]) / (ln[j + 1L] - ln[j])
  ta <- 1 / a
  # t falls along the rows (1 at the uniform, 0 at the normal).
  i <- pmin(pmax(1L, findInterval(-ta, -t)), length(t) - 1L)
  ft <- (t[i] - ta) / (t[i] - t[i + 1L])
  law <- function(what) {
    table <- tab[[what]]
    at_n <- function(row) table[cbind(row, j)] + fx * (table[cbind(row, j + 1L)] - table[cbind(row, j)])
    list(uniform = at_n(rep_len(1L, length(j))), shape = at_n(i) + ft * (at_n(i + 1L) - at_n(i)))
  }
  mean <- law("mean")
  sd <- law("sd")
  x <- log(sqrt(n) * dip)
  carried <- mean$uniform + (x - mean$shape) * sd$uniform / sd$shape
  p[shaped] <- dip_p_value(exp(carried) / sqrt(n), n)
  p
}

# ---- print and the clusters kept ------------------------------------------

# Why the root was not split, when it was not tested.
root_status_text <- c(small = "has fewer objects than min_size, so no split is tested",
                      `outliers peeled` = "only peels off outliers, and no node below it splits")

print_splits <- function(x, k, digits) {
  tab <- attr(x, "splits", exact = TRUE)
  alpha <- attr(x, "alpha", exact = TRUE)
  n <- attr(x, "n", exact = TRUE)
  cat(sprintf("split tests from the root down (dip of each split's axis; calibration: %s), family-wise alpha = %s, nodes of at least %d objects\n",
              attr(x, "calibration", exact = TRUE), format(alpha), attr(x, "min_size", exact = TRUE)))
  if (!is.null(x$excess))
    cat(sprintf("the level table is calibrated against %d %s (suggest = \"reference\" takes the cut from it)\n",
                attr(x, "nnull", exact = TRUE), null_descriptions[[attr(x, "null", exact = TRUE)]]))
  split <- tab$merge[tab$status == "split"]
  if (k == 1L) {
    root <- tab[n - 1L, ]
    cat(sprintf("suggested: 1 cluster (no split passes; the root %s)\n",
                if (root$status == "not split")
                  sprintf("at adjusted p = %s", format(root$p_adjusted, digits = digits))
                else root_status_text[[root$status]]))
  } else {
    cat(sprintf("suggested: %d clusters (merges split: %s)\n", k, paste(rev(split), collapse = ", ")))
  }
  if (is.null(attr(x, "nnull", exact = TRUE)) && isTRUE(attr(x, "similarity", exact = TRUE) %in% block_similarities))
    cat("the similarities hold categories, whose blocks the dip reads as modes: reference = list(data = x, type = ...) reads each dip against the trees of null data sets with the same blocks\n")
  peeled <- sum(tab$status == "outliers peeled")
  if (peeled > 0)
    cat(sprintf("%d merge%s only peeled off fewer than %s of a node (outliers, not tested: they join the nearest cluster)\n",
                peeled, if (peeled == 1) "" else "s", "5%"))
  shown <- tab[!is.na(tab$p_adjusted), ]
  shown <- shown[order(-shown$size), ]
  shown <- utils::head(shown, 12)
  if (nrow(shown) == 0L) return(invisible())
  table <- data.frame(merge = shown$merge, size = shown$size, smaller = shown$smaller,
                      dip = signif(shown$dip, digits), p = signif(shown$p_value, digits),
                      threshold = signif(shown$threshold, digits),
                      adjusted = signif(shown$p_adjusted, digits), status = shown$status)
  print(table, row.names = FALSE)
  invisible()
}

# A cut at the bound of the search may only be where the search stopped.
print_at_bound <- function(x, k) {
  bound <- attr(x, "max_clusters", exact = TRUE)
  if (!is.na(k) && !is.null(bound) && k == bound && bound < attr(x, "n", exact = TRUE) - 1L)
    cat(sprintf("the suggested cut sits at max_clusters = %d, the bound of the search: a larger bound may move it\n",
                bound))
}

# The clusters the split tests keep, as significant_clusters() gives those
# of a bootstrap: a list of member sets (labels where the tree has them),
# largest first, named by the merge that forms each (or the object, for a
# single one).
split_significant_clusters <- function(x) {
  label <- attr(x, "split_clusters", exact = TRUE)
  if (is.null(label))
    stop("'b' holds no split tests: tarvok_levels(tree, s) with suggest = \"splits\" (the default) tests the splits",
         call. = FALSE)
  names <- attr(x, "labels", exact = TRUE)
  nodes <- attr(x, "split_nodes", exact = TRUE)
  groups <- split(seq_along(label), factor(label, seq_along(nodes)))
  keep <- order(-lengths(groups), vapply(groups, min, 0L))
  out <- lapply(groups[keep], function(m) if (is.null(names)) m else names[m])
  names(out) <- as.character(nodes[keep])
  out
}
