# How well each level of a tree separates the similar pairs from the
# dissimilar ones, for all n - 1 levels in one pass.
#
# The M = n(n - 1)/2 pair values are ranked once (doubled midranks, which are
# whole numbers). At level k the W within-cluster pairs are compared with the
# B between-cluster pairs; with R the sum of the doubled midranks of the
# within pairs and T the number of tied (within, between) combinations,
#   S+ - S- = R - W (M + 1),   S+ + S- = W B - T,
# so only R and T have to follow the merges. A merge moves the pairs between
# its two children from between to within. Laying the objects out in an
# order of the tree (smaller child first), the moved pairs of a merge are,
# for each object of the smaller child, one contiguous run of that object's
# row of pairs, so R follows from per-row cumulative sums at O(n log n)
# lookups in all. T only changes through tied values: within a tie group of
# size t, the pair that becomes the (j + 1)-th within member changes T by
# t - 2j - 1.
#
# Every count is kept as an exact integer. Values that could pass 2^53 are
# carried in two parts, high * 2^16 + low, each part an exact double.

tarvok_levels <- function(tree, s, reference = NULL, alpha = 0.05, max_clusters = NULL,
                          suggest = c("splits", "reference", "z"), min_size = 10,
                          calibration = c("curvature", "uniform"), ...) {
  refuse_extra_arguments(list(...), "tarvok_levels",
                         c("tree", "s", "reference", "alpha", "max_clusters", "suggest",
                           "min_size", "calibration"),
                         level_habits)
  if (missing(s))
    stop("tarvok_levels needs the similarities the tree was built from as well: tarvok_levels(tree, s), e.g. s <- object_similarity(x); tarvok_levels(tarvok_hclust(s), s)",
         call. = FALSE)
  check_number(alpha, "alpha")
  if (alpha <= 0 || alpha >= 1) stop("'alpha' must lie between 0 and 1, e.g. alpha = 0.05", call. = FALSE)
  suggest <- match.arg(suggest)
  calibration <- match.arg(calibration)
  check_number(min_size, "min_size", whole = TRUE, lower = 4,
               why = "the fewest objects of a node whose split is tested")
  if (suggest == "reference" && (is.null(reference) || isFALSE(reference)))
    stop("suggest = \"reference\" reads the cut from the calibrated levels: give the data as well, e.g. reference = list(data = x)",
         call. = FALSE)
  reference <- default_reference(reference, tree, s, suggest)
  by_default <- isTRUE(attr(reference, "by_default"))
  shape <- tree_shape(tree)
  out <- level_statistics(tree, s, warn = TRUE, shape = shape)
  n <- nrow(out) + 1L
  # The levels searched for a cut by the reference or by the largest z: 2
  # to 20 clusters unless asked otherwise (finer levels of a tree grown on
  # noise are where false cuts land). The split tests need no bound.
  if (is.null(max_clusters)) max_clusters <- 20L
  else check_number(max_clusters, "max_clusters", whole = TRUE, lower = 2)
  max_clusters <- as.integer(min(max_clusters, n - 1L))
  searched <- out$clusters >= 2L & out$clusters <= max_clusters
  node_nulls <- if (suggest == "splits" && !is.null(reference))
    null_split_nodes(min_size, split_defaults$outlier_share, calibration)
  null <- NULL
  if (!is.null(reference)) {
    # A reference drawn by default serves the split tests; the level table
    # is calibrated when the user gives one.
    null <- reference_levels(tree, s, out$z, reference, alpha, searched, node_nulls,
                             levels = !by_default)
    if (!is.null(null$columns)) out <- cbind(out, null$columns)
    attr(out, "nnull") <- null$nnull
    attr(out, "null") <- null$null
  }
  attr(out, "n") <- n
  # What the tree's leaves are, for the print: variables when 's' came from
  # variable_similarity, objects otherwise.
  attr(out, "units") <- if (isTRUE(attr(s, "method") %in% variable_methods)) "variables" else "objects"
  attr(out, "alpha") <- alpha
  attr(out, "max_clusters") <- max_clusters
  attr(out, "suggest") <- suggest
  if (suggest == "splits") {
    tests <- split_tests(tree, s, alpha, min_size = min_size, calibration = calibration,
                         null_nodes = if (!is.null(node_nulls)) null$nodes, shape = shape)
    attr(out, "splits") <- tests$table
    attr(out, "split_clusters") <- tests$clusters
    attr(out, "split_nodes") <- tests$nodes
    attr(out, "labels") <- tree$labels
    attr(out, "similarity") <- attr(s, "method", exact = TRUE)
    attr(out, "calibration") <- if (is.null(node_nulls)) calibration else
      sprintf("%s, read against the trees of %d null data sets%s", calibration, null$nnull,
              if (by_default) " drawn from the data recorded in 's' (reference = FALSE: the dip alone)" else "")
    attr(out, "min_size") <- as.integer(min_size)
    attr(out, "suggested") <- length(unique(tests$clusters))
    # One cluster of mixed columns is blocks of objects sharing categories
    # beside the numbers, which the dip reads as modes: without null data of
    # the same blocks such a cut is often no more than the categories, so it
    # is not left unsaid.
    kind <- attr(s, "method", exact = TRUE)
    if (is.null(node_nulls) && attr(out, "suggested") > 1L &&
        isTRUE(kind %in% block_similarities))
      warning(sprintf("the split tests read the blocks of %s similarities as modes, so a cut of one cluster into its categories is common: reference = list(data = x, type = \"%s\") reads each split against null data sets with the same blocks",
                      kind, kind), call. = FALSE)
  } else {
    attr(out, "suggested") <- suggested_clusters(out)
  }
  class(out) <- c("tarvok_levels", "data.frame")
  out
}

# The similarities whose one cluster is blocks the split axis shows as
# modes: categories beside numbers shift a continuous axis by blocks, and
# even with its ties spread (split_tests.R) the axis of binary items cut
# one-cluster data in 8% of data sets (300 data sets of 8 correlated items).
block_similarities <- c("categorical", "boolean", "mixed")

# Null data sets drawn for the split tests of such similarities.
default_split_nnull <- 49L

# The reference of a call: the user's; none for reference = FALSE; and for
# the split tests of similarities that recorded their data (categorical,
# boolean, mixed) and a tree of tarvok_hclust, null data sets of those
# data, built as 's' and the tree were. In simulations one-cluster mixed
# data with 10% missing values were cut in 43% of data sets by the dip
# alone and in 2% read against 49 null data sets; correlated binary items
# in 8% and 0%.
default_reference <- function(reference, tree, s, suggest) {
  if (isFALSE(reference)) return(NULL)
  if (!is.null(reference) || suggest != "splits") return(reference)
  source <- attr(s, "source", exact = TRUE)
  if (!is.list(source) || is.null(source$data) || is.null(tree$criterion)) return(NULL)
  built <- tree[intersect(c("criterion", "epsilon", "precision"), names(tree))]
  structure(c(source, built, list(nnull = default_split_nnull, max_nnull = default_split_nnull)),
            by_default = TRUE)
}

# Arguments of other functions typed here by habit.
level_habits <- list(
  d = function(value) "the similarities the tree was built from go in 's': tarvok_levels(tree, s)",
  k = function(value) sprintf("it reports every level of the tree; for %s clusters cut it with cutree(tree, k = %s), and to search only the levels of up to that many clusters use tarvok_levels(tree, s, max_clusters = %s)",
                              call_value(value), call_value(value), call_value(value)),
  h = function(value) sprintf("it reports every level of the tree; to cut it at a height use cutree(tree, h = %s)",
                              call_value(value)))

# The statistics of every level, the exact counts carried in two parts of
# the given base (a small base lets small trees exercise every carry).
# With z_only, z alone (all a null data set of the reference needs), with
# the ranking done in `workspace` (rank_workspace()) when given and the
# tree's layout when known.
level_statistics <- function(tree, s, base = exact_base, warn = FALSE, z_only = FALSE,
                             workspace = NULL, shape = tree_shape(tree)) {
  n <- shape$n
  M <- n * (n - 1) / 2
  # The sort holds two keys and two positions per pair (three pair vectors
  # of doubles); the ranks then take the place of one key.
  check_memory(n, 3, "the level statistics")
  ranks <- pair_ranks(s, n, tree$labels, workspace)
  # Pairs without a similarity (objects that share no observed variable)
  # are neither within nor between pairs: the counts are over the others.
  missing <- ranks$missing
  if (warn && missing > 0)
    warning(sprintf("%.0f of %.0f pairs have no similarity (NA or NaN) and are left out of the level counts",
                    missing, M), call. = FALSE)
  M <- M - missing
  # With many tied pairs, the walk also notes every pair's level, which is
  # cheaper than finding the levels of the tied pairs one by one.
  many_ties <- sum(as.double(ranks$sizes)) > M / 4
  walk <- level_walk(shape, ranks$r2, many_ties, base, count_observed = missing > 0)
  ranks$r2 <- NULL
  ties <- level_ties(shape, ranks, walk$level_of, base)

  W <- walk$W
  B <- M - W
  R <- exact_norm(walk$R_high, walk$R_low, base)
  tied <- exact_norm(ties$T_high, ties$T_low, base)
  difference <- exact_sub(R, exact_mul(W, M + 1, base), base)          # S+ - S-
  untied <- exact_sub(exact_mul(W, B, base), tied, base)                # S+ + S-
  plus <- exact_half(exact_add(untied, difference, base), base)
  minus <- exact_half(exact_sub(untied, difference, base), base)

  d <- exact_double(difference, base)
  # Variance of the Mann-Whitney statistic with the tie correction over the
  # M values.
  tie_term <- if (M > 1) ranks$tie_cubes / (M * (M - 1)) else 0
  variance <- W * B / 12 * ((M + 1) - tie_term)
  z <- ifelse(variance > 0, (d / 2) / sqrt(pmax(variance, 0)), NA_real_)
  if (z_only) return(z)
  q <- exact_double(untied, base)
  gamma <- ifelse(q > 0, d / q, NA_real_)
  dz <- c(NA_real_, diff(z))
  left <- c(-Inf, dz[-length(dz)])
  right <- c(dz[-1], -Inf)
  left[is.na(left)] <- -Inf
  right[is.na(right)] <- -Inf
  peak <- !is.na(dz) & dz > left & dz >= right

  k <- seq_len(n - 1)
  out <- data.frame(clusters = n - k, merge = k, height = as.double(tree$height),
                    W = W, `S+` = exact_double(plus, base), `S-` = exact_double(minus, base),
                    gamma = gamma, z = z, dz = dz, peak = peak,
                    check.names = FALSE)
  attr(out, "exact") <- list(base = base,
                             plus = cbind(high = plus$h, low = plus$l),
                             minus = cbind(high = minus$h, low = minus$l))
  out
}

# Calibrated levels suggest the cut their null reference supports;
# otherwise the searched level of largest z, which is no test.
suggested_clusters <- function(x) {
  if (!is.null(x$excess)) return(calibrated_suggestion(x, attr(x, "alpha", exact = TRUE)))
  z <- ifelse(x$clusters <= attr(x, "max_clusters", exact = TRUE), x$z, NA_real_)
  if (all(is.na(z))) return(NA_integer_)
  as.integer(x$clusters[which.max(z)])
}

# ---- input ------------------------------------------------------------------

# The pair values in dist order, oriented so that larger means more alike,
# with the size and labels, as read_similarity() reads them (a dist by its
# negated dissimilarities, which order the pairs as 1 - d would).
level_pairs <- function(s) {
  pairs <- read_similarity(s, order_only = TRUE)
  # Doubles are ranked where they are, without a copy.
  if (!is.double(pairs$values)) pairs$values <- as.double(pairs$values)
  pairs
}

check_level_labels <- function(tree_labels, labels) {
  if (is.null(tree_labels) || is.null(labels)) return(invisible())
  tree_labels <- as.character(tree_labels)
  labels <- as.character(labels)
  if (!identical(tree_labels, labels)) {
    # A missing label differs from every label, NA included (a label NA
    # cannot say which object it is).
    differs <- is.na(tree_labels) | is.na(labels) | tree_labels != labels
    i <- which(differs)[1]
    shown <- function(label) if (is.na(label)) "NA (a missing label)" else sprintf("'%s'", label)
    stop(sprintf("the tree's labels differ from those of 's' (object %d is %s in the tree, %s in 's'): the objects must be the same, in the same order, each with a label (or none)",
                 i, shown(tree_labels[i]), shown(labels[i])), call. = FALSE)
  }
}

# The merge table of an hclust tree, checked, with a leaf layout in which
# every cluster is a block and the smaller child of a merge comes first.
tree_shape <- function(tree) {
  if (!inherits(tree, "hclust")) stop("'tree' must be an hclust tree", call. = FALSE)
  merge <- tree$merge
  n <- check_merge_table(merge)
  steps <- seq_len(n - 1L)
  if (length(tree$height) != n - 1L) stop("'tree' needs one height per merge", call. = FALSE)
  left <- as.integer(merge[, 1])
  right <- as.integer(merge[, 2])
  size <- integer(n - 1L)
  for (m in steps) {
    a <- left[m]; b <- right[m]
    size[m] <- (if (a < 0L) 1L else size[a]) + (if (b < 0L) 1L else size[b])
  }
  # Top down: each merge's block starts where its parent put it.
  start <- integer(n - 1L)
  leaf <- integer(n)
  first <- integer(n - 1L)   # size of the child laid out first
  second <- integer(n - 1L)
  start[n - 1L] <- 1L
  for (m in rev(steps)) {
    a <- left[m]; b <- right[m]
    sa <- if (a < 0L) 1L else size[a]
    sb <- if (b < 0L) 1L else size[b]
    if (sb < sa) { t <- a; a <- b; b <- t; t <- sa; sa <- sb; sb <- t }
    first[m] <- sa
    second[m] <- sb
    if (a < 0L) leaf[-a] <- start[m] else start[a] <- start[m]
    if (b < 0L) leaf[-b] <- start[m] + sa else start[b] <- start[m] + sa
  }
  list(n = n, leaf = leaf, order = order(leaf), start = start,
       first = first, second = second, merge = cbind(left, right))
}

# ---- ranks ------------------------------------------------------------------

chunk_length <- 1048576L

# The doubled midranks of the pair values of 's' (whole numbers, as doubles):
# a value at sorted position k gets 2k unless it is tied, and a tie group at
# sorted positions a..b gets a + b. Also the tie groups of two or more values
# and the tie correction sum of t^3 - t. The values are dropped as soon as
# they are ranked, as they are the largest object here. The sort runs in
# compiled code that looks for Ctrl-C as it goes (order() does not).
pair_ranks <- function(s, n, tree_labels, workspace = NULL) {
  pairs <- level_pairs(s)
  if (pairs$n != n)
    stop(sprintf("the tree has %d objects but 's' has %d: pass the similarities the tree was built from",
                 n, pairs$n), call. = FALSE)
  check_level_labels(tree_labels, pairs$labels)
  values <- pairs$values
  rm(pairs)
  ranked <- if (is.null(workspace)) .Call(C_ext_pair_ranks, values) else {
    into <- .Call(C_ext_pair_ranks_into, values, workspace$buffers(length(values)))
    if (!is.null(into$workspace)) workspace$keep(into$workspace)
    into
  }
  rm(values)
  tied <- length(ranked$starts) > 0L
  list(r2 = ranked$r2, order = if (tied) ranked$order else NULL,
       starts = ranked$starts, sizes = ranked$sizes, tie_cubes = ranked$tie_cubes,
       missing = ranked$missing)
}

# The sort's four buffers (two of keys, two of positions: three pair
# vectors of doubles), kept from one ranking to the next of pair vectors
# of one length. Ranking the pairs of many null data sets in fresh
# buffers made every one fault in 48 MB at n = 2000 and left them to the
# garbage collector; here the first ranking allocates them and the
# others reuse them. The ranks and order a ranking returns live in the
# buffers until the next one.
rank_workspace <- function() {
  held <- list()
  list(buffers = function(count) if (length(held) == 4L && length(held[[1L]]) == count) held else list(),
       keep = function(buffers) held <<- buffers)
}

# ---- the walk ---------------------------------------------------------------

# Offsets before each row of a dist-ordered pair vector: the pair (i, j),
# i < j, is at offset[i] + j - i.
row_offsets <- function(n) {
  i <- seq_len(n - 1L)
  as.integer((i - 1) * (2 * n - i) / 2)
}

# With count_observed, W counts only the pairs with a similarity (a
# missing one has rank 0, every other at least 2). Every pair is moved by
# the merge that first holds both its objects; the compiled walk
# (src/levels/level_walk.cpp) sums the moved pairs' ranks merge by merge,
# in two parts of the given base, and with note_levels notes every pair's
# merge.
level_walk <- function(shape, r2, note_levels, base = exact_base, count_observed = FALSE) {
  walk <- .Call(C_ext_level_walk, r2, shape$merge, as.integer(shape$leaf), as.integer(shape$start),
                as.integer(shape$first), isTRUE(note_levels), as.double(base))
  list(W = if (count_observed) cumsum(walk$seen) else cumsum(as.double(shape$first) * shape$second),
       R_high = cumsum(walk$high), R_low = cumsum(walk$low), level_of = walk$level_of)
}

# ---- ties -------------------------------------------------------------------

# T for every level: for each tied pair its level (the merge that makes it a
# within pair; from level_of, the level of every pair, when given), its rank
# among its tie group's pairs by level, and its change of T, summed by
# level. Groups are handled in chunks to bound memory.
level_ties <- function(shape, ranks, level_of = NULL, base = exact_base) {
  n <- shape$n
  levels <- n - 1L
  T_high <- double(levels)
  T_low <- double(levels)
  sizes <- ranks$sizes
  if (length(sizes) == 0L) return(list(T_high = T_high, T_low = T_low))
  join <- if (is.null(level_of)) join_levels(shape)
  # A chunk ends with the last group that ends in each window of
  # chunk_length values.
  window <- (cumsum(as.double(sizes)) - 1) %/% chunk_length
  last <- which(c(window[-1L] != window[-length(window)], TRUE))
  first <- c(1L, last[-length(last)] + 1L)
  for (piece in seq_along(last)) {
    groups <- first[piece]:last[piece]
    t <- sizes[groups]
    group <- rep.int(seq_along(groups), t)
    position <- ranks$order[sequence(t, from = ranks$starts[groups])]
    level <- if (is.null(level_of)) {
      object <- pair_objects(position, n)
      join(shape$leaf[object$i], shape$leaf[object$j])
    } else level_of[position]
    level <- level[order(group, level, method = "radix")]
    within_before <- seq_along(group) - rep.int(cumsum(c(0L, t[-length(t)])), t) - 1
    change <- t[group] - 2 * within_before - 1
    o <- order(level, method = "radix")
    change <- change[o]
    ends <- cumsum(tabulate(level, levels))
    high <- floor(change / base)
    low <- change - high * base
    T_high <- T_high + c(0, cumsum(high))[ends + 1L]
    T_low <- T_low + c(0, cumsum(low))[ends + 1L]
  }
  list(T_high = T_high, T_low = T_low)
}

# The objects (i, j), i < j, of pair positions in dist order: the row from
# the quadratic for the row offsets, corrected by a step where rounding
# missed it.
pair_objects <- function(position, n) {
  offset <- c(row_offsets(n), n * (n - 1) / 2)
  before <- position - 1
  i <- floor(((2 * n - 1) - sqrt((2 * n - 1)^2 - 8 * before)) / 2) + 1
  i <- pmin(pmax(i, 1), n - 1)
  i <- i - (offset[i] > before)
  i <- i + (offset[i + 1] <= before)
  list(i = i, j = before - offset[i] + i + 1)
}

# Elementwise larger of two whole-number vectors; pmax() costs several times
# more on long vectors.
larger <- function(x, y) (x + y + abs(x - y)) / 2

# A function giving the merge that joins the leaves at layout positions a and
# b: the latest merge over the gaps between them, a range maximum answered
# from a table of maxima over ranges of length 2^k.
join_levels <- function(shape) {
  n <- shape$n
  gap <- integer(n - 1L)
  gap[shape$start + shape$first - 1L] <- seq_len(n - 1L)
  depth <- floor(log2(n - 1))
  table <- matrix(gap, n - 1L, depth + 1)
  for (k in seq_len(depth)) {
    half <- 2^(k - 1)
    rows <- seq_len(n - 2^k)
    table[rows, k + 1] <- pmax(table[rows, k], table[rows + half, k])
  }
  function(a, b) {
    apart <- abs(a - b)
    lo <- (a + b - apart) / 2
    k <- floor(log2(apart))
    column <- k * (n - 1)
    larger(table[lo + column], table[lo + apart - 2^k + column])
  }
}

# ---- exact integers in two parts --------------------------------------------

# A value is high * base + low with 0 <= low < base after normalisation;
# both parts are whole doubles below 2^53. The base is a power of 2 (so
# that high * base is exact); the counts use 2^16.
exact_base <- 65536

exact_norm <- function(h, l, base = exact_base) {
  carry <- floor(l / base)
  list(h = h + carry, l = l - carry * base)
}
exact_add <- function(x, y, base = exact_base) exact_norm(x$h + y$h, x$l + y$l, base)
exact_sub <- function(x, y, base = exact_base) exact_norm(x$h - y$h, x$l - y$l, base)

# The product of two whole numbers below base^2 (2^32 for the counts).
exact_mul <- function(a, b, base = exact_base) {
  a1 <- floor(a / base); a0 <- a - a1 * base
  b1 <- floor(b / base); b0 <- b - b1 * base
  exact_norm(a1 * b1 * base + a1 * b0 + a0 * b1, a0 * b0, base)
}

# Half of an even value.
exact_half <- function(x, base = exact_base) {
  h <- floor(x$h / 2)
  list(h = h, l = ((x$h - 2 * h) * base + x$l) / 2)
}

# The nearest double: high * base is exact, so only the final addition rounds.
exact_double <- function(x, base = exact_base) x$h * base + x$l

# ---- print and plot ---------------------------------------------------------

print.tarvok_levels <- function(x, digits = 4, max_levels = 10, ...) {
  n <- attr(x, "n", exact = TRUE)
  # Some rows or columns only (head(), x[rows, ], x[, columns], which
  # drops the attributes) are not the whole curve, whose cut and peaks the
  # summary reports: they print as a table.
  if (is.null(n) || nrow(x) != n - 1L) {
    print(structure(x, class = "data.frame"), digits = digits, ...)
    return(invisible(x))
  }
  units <- attr(x, "units", exact = TRUE)
  cat(sprintf("Level statistics of a tree of %d %s (%d levels)\n", n,
              if (is.null(units)) "objects" else units, nrow(x)))
  k <- attr(x, "suggested", exact = TRUE)
  if (!is.null(attr(x, "splits", exact = TRUE))) {
    print_splits(x, k, digits)
  } else if (!is.null(x$excess)) {
    print_calibrated(x, k, digits)
    print_at_bound(x, k)
  } else if (is.na(k)) {
    cat("no suggested cut: z is undefined at every level\n")
  } else {
    row <- x[which(x$clusters == k)[1], ]
    cat(sprintf("uncalibrated (largest z; no test): %d clusters (merge %d, z = %s, gamma = %s); reference = list(data = ...) tests the levels\n", k,
                row$merge, format(row$z, digits = digits), format(row$gamma, digits = digits)))
    print_at_bound(x, k)
  }
  # Only rises: a level where z falls less than at its neighbours is a
  # local peak of dz too, but no level worth a look.
  sig <- x[which(x$peak & x$dz > 0), ]
  if (nrow(sig) == 0) {
    cat("no level where z rises more than at both neighbouring levels\n")
  } else {
    sig <- sig[order(sig$clusters), ]
    cat(sprintf("levels where z rises (dz > 0) more than at both neighbouring levels (no test)%s:\n",
                if (nrow(sig) > max_levels) sprintf(", the %d with fewest clusters of %d", max_levels, nrow(sig)) else ""))
    sig <- utils::head(sig, max_levels)
    table <- data.frame(clusters = sig$clusters, merge = sig$merge,
                        height = signif(sig$height, digits), W = sig$W,
                        gamma = signif(sig$gamma, digits), z = signif(sig$z, digits),
                        dz = signif(sig$dz, digits))
    print(table, row.names = FALSE)
  }
  invisible(x)
}

# max_clusters limits the levels drawn; the suggestion is the object's own,
# made on every level searched.
plot.tarvok_levels <- function(x, max_clusters = NULL, main = "Levels of the tree", ...) {
  k <- attr(x, "suggested", exact = TRUE)
  keep <- if (is.null(max_clusters)) rep(TRUE, nrow(x)) else x$clusters <= max_clusters
  x <- x[keep, ]
  if (all(is.na(x$z))) stop("no level to draw: z is undefined at every level", call. = FALSE)
  old <- graphics::par(mfrow = c(2, 1), mar = c(4, 4, 2, 1))
  on.exit(graphics::par(old))
  key <- level_legend(x, k, splits = !is.null(attr(x, "splits", exact = TRUE)))
  # Room above the curves for the legend.
  range <- level_range(x)
  plot(x$clusters, x$z, type = "o", pch = 20, xlab = "number of clusters",
       ylab = "z", main = main, ylim = range + c(0, 0.35 * diff(range)), ...)
  if (!is.null(x$excess)) {
    graphics::lines(x$clusters, x$null_mean, lty = 3, col = "grey40")
    graphics::lines(x$clusters, x$null_mean - 2 * x$null_sd, lty = 3, col = "grey60")
    graphics::lines(x$clusters, x$null_mean + 2 * x$null_sd, lty = 3, col = "grey60")
  }
  if (!is.na(k) && k %in% x$clusters) graphics::abline(v = k, lty = 2, col = "red")
  graphics::legend("topright", key$labels, lty = key$lty, col = key$col, pch = key$pch,
                   bty = "n", cex = 0.8, ncol = 2)
  inc <- ifelse(is.na(x$dz), 0, x$dz)
  plot(x$clusters, inc, type = "h", lwd = 2,
       col = ifelse(x$peak, "red", "grey50"),
       xlab = "number of clusters", ylab = "increment of z",
       main = "increments (local peaks in red)")
  graphics::abline(h = 0, col = "grey80")
  invisible(x)
}

# The range of the upper panel: the z drawn and, with a reference, the
# null band (mean +- 2 sd) beside them.
level_range <- function(x) {
  band <- if (!is.null(x$excess)) c(x$null_mean - 2 * x$null_sd, x$null_mean + 2 * x$null_sd)
  range(c(x$z, band), na.rm = TRUE, finite = TRUE)
}

# The legend of the upper panel: every line drawn, named.
level_legend <- function(x, k, splits = FALSE) {
  calibrated <- !is.null(x$excess)
  labels <- c("z of the tree", if (calibrated) c("null mean", "null mean +- 2 sd"))
  lty <- c(1, if (calibrated) c(3, 3))
  col <- c("black", if (calibrated) c("grey40", "grey60"))
  pch <- c(20, if (calibrated) c(NA, NA))
  if (!is.na(k)) {
    labels <- c(labels, sprintf(if (splits) "split tests: %d cluster%s" else
                                  if (calibrated) "suggested cut: %d cluster%s" else
                                  "largest z (uncalibrated, no test): %d cluster%s",
                                k, if (k == 1) "" else "s"))
    lty <- c(lty, 2)
    col <- c(col, "red")
    pch <- c(pch, NA)
  }
  list(labels = labels, lty = lty, col = col, pch = pch)
}
