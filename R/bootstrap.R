# Which nodes of a tree are real: the multiscale bootstrap. At each scale r
# the units the similarities are computed from (the variables when objects
# are clustered, the observations when variables are) are drawn round(r m)
# times with replacement out of m, similarities and tree are rebuilt with
# the settings of the user's call, and every node of the original tree is
# counted when its exact member set is a node of the new tree. The
# bootstrap probabilities BP_r at the scales give, through Shimodaira's
# fit, the approximately unbiased p-value au of each node, and bp and the
# selective si with it.

max_scale <- 10L

tarvok_bootstrap <- function(x, along = c("objects", "variables"), type = NULL,
                             criterion = NULL, ..., nboot = 1000,
                             r = seq(0.5, 1.4, by = 0.1), seed = NULL) {
  along <- match.arg(along)
  check_draws(nboot, "nboot")
  if (!is.numeric(r) || length(r) == 0 || anyNA(r) || any(!is.finite(r)) || any(r <= 0))
    stop("'r' must hold the relative sample sizes of the scales, positive numbers such as seq(0.5, 1.4, by = 0.1)",
         call. = FALSE)
  # Beyond ten times the data every node's bootstrap probability is 0 or 1
  # (nothing left to fit), and each replicate would hold r times the data.
  if (any(r > max_scale))
    stop(sprintf("'r' must hold relative sample sizes of at most %d, not %s: larger scales give bootstrap probabilities of 0 or 1 at every node and cost r times the data per replicate",
                 max_scale, format(max(r))), call. = FALSE)
  settings <- rebuild_settings(along, type, criterion, list(...))
  data_shape(x, along)
  if (along == "variables") check_resampled_variables(settings)
  unit_name <- if (along == "objects") "variables" else "observations"
  m <- resampled_units(x, settings)
  # Every resample of a single variable is the data itself: each node would
  # come back every time and look certain.
  if (m < 2)
    stop(sprintf("the bootstrap resamples the %s, and there is only one: it has nothing to vary",
                 unit_name), call. = FALSE)
  draws <- unique(round(r * m))
  if (any(draws < 1))
    stop(sprintf("'r' asks for scales below one draw out of the %d %s: use larger r",
                 m, unit_name), call. = FALSE)
  # The fit has two parameters per node: with fewer than 3 scales it cannot
  # be made, and every node would get au 0 or 1.
  if (length(draws) < 3)
    stop(sprintf("the multiscale fit needs at least 3 distinct scales, and r = %s gives %s out of the %d %s (%s draws): give more scales, e.g. the default r = seq(0.5, 1.4, by = 0.1)",
                 paste(signif(r, 3), collapse = ", "),
                 if (length(draws) == 1) "a single sample size" else "only 2 sample sizes",
                 m, unit_name, paste(draws, collapse = " and ")), call. = FALSE)
  seed <- call_seed(seed)
  scale_of <- rep(seq_along(draws), each = as.integer(nboot))
  streams <- replicate_streams(length(scale_of) + 1L, seed)
  pilot_stream <- streams[[length(streams)]]
  streams <- streams[-length(streams)]
  # The similarities of the data draw from the call's own stream, so the
  # seed fixes them too (a copula similarity simulates its null).
  first <- with_stream(seed_stream(seed), {
    s <- settings$similarity(x)
    list(s = s, tree = settings$tree(s))
  })
  s <- first$s
  tree <- first$tree
  # Warned only once the data have given a tree: data that cannot be read
  # get their error alone.
  if (m < 10)
    warning(sprintf("only %d %s are resampled: their resamples take few distinct forms and the multiscale fit (au, si) is unreliable; bp is the plain bootstrap probability",
                    m, unit_name), call. = FALSE)
  # The tree was built through do.call, so its call holds the data
  # themselves, which plot() would print under the tree.
  tree$call <- match.call()
  nodes <- tree_nodes(tree)
  resample <- resample_similarity(x, s, settings)
  replicate <- function(j) {
    units <- sample.int(m, draws[j], replace = TRUE)
    # A resample that leaves a variable constant or the similarities
    # degenerate is left out and counted; any other error stops the call.
    tryCatch(withCallingHandlers(matched_nodes(settings$tree(resample$similarity(units)), nodes),
                                 warning = function(w) invokeRestart("muffleWarning")),
             tarvok_degenerate_resample = function(e) conditionMessage(e))
  }
  announce_bootstrap(replicate, pilot_stream, draws, nboot)
  # The replicates go out with the scales interleaved: a future plan hands
  # each worker one run of consecutive tasks, and a resample costs more the
  # larger its scale (along variables, 1.5 times as much at r = 1.4 as at
  # 0.5). Each keeps its own stream, so the order changes nothing else.
  interleaved <- as.vector(t(matrix(seq_along(scale_of), as.integer(nboot))))
  found <- vector("list", length(scale_of))
  found[interleaved] <- run_replicates(scale_of[interleaved], streams[interleaved], replicate)
  failed <- vapply(found, is.character, NA)
  if (all(failed))
    stop(sprintf("no replicate could be built (the first: %s)", found[[1]]), call. = FALSE)
  counts <- vapply(seq_along(draws), function(j)
    tabulate(as.integer(unlist(found[scale_of == j & !failed], use.names = FALSE)), nodes$count),
    double(nodes$count))
  counts <- matrix(counts, nodes$count, length(draws))
  used <- as.double(tabulate(scale_of[!failed], length(draws)))
  if (any(failed))
    warning(sprintf("%d of %d replicates could not be built and are left out%s (the first: %s)",
                    sum(failed), length(found),
                    if (any(used == 0)) sprintf(", all of those at r = %s",
                                                paste(signif(draws[used == 0] / m, 3), collapse = ", "))
                    else "",
                    found[[which(failed)[1]]]), call. = FALSE)
  ratio <- draws / m
  colnames(counts) <- sprintf("r%g", signif(ratio, 3))
  # The tree is also under the name pvclust's functions read (pvpick,
  # pvrect), which then work on this result as on theirs.
  structure(list(tree = tree, edges = multiscale_fit(counts, used, ratio),
                 counts = counts, nboot = used, r = ratio, along = along,
                 hclust = tree, call = match.call()),
            class = "tarvok_bootstrap")
}

# The number of units a resample draws from: the variables of weight above
# 0 for objects, the observations (as many as the frequency weights count)
# for variables.
resampled_units <- function(x, settings) {
  weights <- settings$simil_args[["weights"]]
  if (settings$along == "objects")
    return(if (is.null(weights)) ncol(x) else sum(column_weights(weights, ncol(x)) > 0))
  if (is.null(weights)) nrow(x) else sum(frequency_weights(weights, nrow(x)))
}

# One message before a run predicted to take more than a minute. The
# prediction times one replicate at the middle scale (from a stream of its
# own, so the results do not depend on it) and scales it by the draws of
# every replicate, over the workers of the future plan. An error of the
# pilot stops the call before the run, as it would have stopped the run.
announce_bootstrap <- function(replicate, stream, draws, nboot,
                               use_future = requireNamespace("future.apply", quietly = TRUE)) {
  middle <- which.min(abs(draws - stats::median(draws)))
  seconds <- system.time(with_stream(stream, replicate(middle)))[["elapsed"]]
  workers <- if (use_future) max(1, as.numeric(future::nbrOfWorkers())) else 1
  total <- seconds * sum(draws) / draws[middle] * nboot / workers
  if (total > 60)
    message(sprintf("tarvok_bootstrap: %d replicates, predicted to take about %s%s; progressr::with_progress() around the call shows their progress",
                    length(draws) * as.integer(nboot), format_duration(total),
                    if (workers > 1) sprintf(" on %d workers", workers) else ""))
}

# The units a resample draws from (variables for objects, observations
# for variables) and a function giving the similarities of the resample
# made of the given units, as the user's settings compute them from the
# resampled data (direct = TRUE where it goes straight to the library).
#
# Frequency weights of observations count observations: a resample draws
# among all of them (see resampled_variables.R for how it is judged).
#
# Numerical and cosine similarities of a numeric table without further
# arguments are the library's sum over the columns, so a resample's are
# those of the resampled columns of the table as object_similarity checked
# and converted it once; each replicate then goes straight to the library
# (object_similarity's checks of every column cost twice the library's
# work at 100 x 200). The values and the object are those of
# object_similarity(x[, units], type), bit for bit (a test compares them);
# of its checks only those a resample of valid columns can fail are
# repeated. Everything else is rebuilt through the public functions.
resample_similarity <- function(x, s, settings) {
  if (settings$along == "variables") return(resampled_variables(x, settings))
  # Arguments given per column follow the columns drawn: the weights, and
  # the columns listed as asymmetric binary, as one flag per column (names
  # repeat in a resample, positions move). A column of weight 0 is left out
  # of the similarities, so it is not drawn either.
  per_column <- list()
  asymmetric <- settings$simil_args[["asymmetric"]]
  if (!is.null(asymmetric))
    per_column$asymmetric <- asymmetric_columns(asymmetric, names(x), object_columns(x)$labels,
                                                ncol(x))
  weights <- settings$simil_args[["weights"]]
  if (!is.null(weights)) per_column$weights <- as.double(weights)
  if (length(per_column) > 0) {
    pool <- if (is.null(weights)) seq_len(ncol(x)) else which(weights > 0)
    return(list(units = length(pool), similarity = function(units) {
      columns <- pool[units]
      override <- lapply(per_column, function(values) values[columns])
      resampled <- x[, columns, drop = FALSE]
      degenerate_objects(settings$similarity(resampled, quiet = TRUE, override = override),
                         resampled, settings, override$asymmetric)
    }))
  }
  public <- list(units = ncol(x), similarity = function(units) {
    resampled <- x[, units, drop = FALSE]
    degenerate_objects(settings$similarity(resampled, quiet = TRUE), resampled, settings)
  })
  type <- if (is.null(settings$type)) eval(formals(object_similarity)$type)[1] else settings$type
  numeric_table <- (is.matrix(x) && is.numeric(x)) ||
    (is.data.frame(x) && all(vapply(x, function(v) is.numeric(v) && is.null(dim(v)), NA)))
  further <- setdiff(names(settings$simil_args), "type")
  if (length(further) > 0 || !type %in% c("numerical", "cosine") || !numeric_table)
    return(public)
  data <- as.matrix(x)
  if (!all(is.finite(data))) return(public)
  storage.mode(data) <- "double"
  dimnames(data) <- NULL
  code <- object_types[[type]]
  list(units = ncol(x), direct = TRUE, similarity = function(units) {
    resampled <- data[, units, drop = FALSE]
    if (type == "cosine") {
      empty <- which(rowSums(resampled != 0) == 0)
      if (length(empty) > 0)
        degenerate_resample(sprintf("object %d has all values 0 in the resample, so it has no direction",
                                    empty[1]))
    }
    values <- suppressMessages(objects_call(resampled, code))
    if (all(is.nan(values))) degenerate_resample("every similarity of the resample came out NaN")
    s[] <- values
    # The range that marks the values as standardised as made (simil.R).
    attr(s, "range") <- value_range(values)
    s
  })
}

# The similarities of a resample of columns (`build`, evaluated here), or,
# when they cannot be built, the package's degenerate-resample condition if
# the resampled columns themselves are degenerate: within one kind of
# column, at most one pair of objects shares an observed value (every
# standardised similarity is then NaN), or an object has only zeros in the
# cosine columns, which give it a direction (boolean ones do not: an
# object with nothing present there shares no presence).
# Any other error is the error it is.
degenerate_objects <- function(build, resampled, settings, asymmetric = NULL) {
  tryCatch(build, error = function(e) {
    cause <- degenerate_columns(resampled, settings, asymmetric)
    if (is.null(cause)) stop(e)
    degenerate_resample(sprintf("%s (%s)", cause, conditionMessage(e)))
  })
}

degenerate_columns <- function(resampled, settings, asymmetric) {
  columns <- object_columns(resampled)$columns
  type <- if (is.null(settings$type)) eval(formals(object_similarity)$type)[1] else settings$type
  kinds <- if (type != "mixed") rep(type, length(columns)) else
    vapply(seq_along(columns), function(v)
      if (isTRUE(asymmetric[v])) "boolean" else {
        kind <- column_kind(columns[[v]])
        if (is.na(kind)) "other" else kind
      }, "")
  for (kind in unique(kinds)) {
    part <- columns[kinds == kind]
    observed <- vapply(part, function(v) !is.na(v), logical(length(part[[1]])))
    observed <- matrix(observed, ncol = length(part))
    shared <- tcrossprod(observed * 1)
    if (sum(shared[upper.tri(shared)] > 0) <= 1)
      return(sprintf("the resample leaves at most one pair of objects a %s variable observed on both", kind))
    if (kind == "cosine") {
      codes <- vapply(part, function(v) {
        if (is.factor(v)) v <- as.integer(v) - 1L
        as.double(v)
      }, double(length(part[[1]])))
      codes <- matrix(codes, ncol = length(part))
      empty <- rowSums(codes != 0, na.rm = TRUE) == 0 & rowSums(!is.na(codes)) > 0
      if (any(empty))
        return(sprintf("object %d has all values 0 in the resampled %s columns", which(empty)[1], kind))
    }
  }
  NULL
}

# ---- nodes ------------------------------------------------------------------

# Every node of a tree as a block of a leaf layout in which each node of
# that tree is contiguous: its first and last position. Another tree has a
# node with the same member set exactly when that node's members fill a
# block of the same positions: first and last position and size suffice, at
# O(n) per tree and with no chance of a false match.
tree_nodes <- function(tree) {
  position <- tree_shape(tree)$leaf
  n <- length(position)
  list(position = position, keys = node_keys(tree$merge, position), count = n - 1L)
}

# For each merge of a tree, the key of its block in the layout of the
# original tree (first * (n + 1) + last), or NA when its members do not
# fill a block.
node_keys <- function(merge, position) {
  n <- length(position)
  # Leaves are entries 1..n, merge k is entry n + k.
  child <- ifelse(merge < 0L, -merge, merge + n)
  first <- last <- c(position, integer(n - 1L))
  size <- c(rep.int(1L, n), integer(n - 1L))
  for (k in seq_len(n - 1L)) {
    a <- child[k, 1L]
    b <- child[k, 2L]
    at <- n + k
    first[at] <- min(first[a], first[b])
    last[at] <- max(last[a], last[b])
    size[at] <- size[a] + size[b]
  }
  merges <- n + seq_len(n - 1L)
  filled <- last[merges] - first[merges] + 1L == size[merges]
  ifelse(filled, first[merges] * (n + 1) + last[merges], NA_real_)
}

# The merges of the original tree whose member sets are nodes of `tree`.
matched_nodes <- function(tree, nodes) {
  keys <- node_keys(tree$merge, nodes$position)
  hit <- match(keys[!is.na(keys)], nodes$keys)
  hit[!is.na(hit)]
}

# The members of every merge of a tree, as object numbers.
node_members <- function(tree) {
  merge <- tree$merge
  members <- vector("list", nrow(merge))
  for (k in seq_len(nrow(merge))) {
    side <- function(a) if (a < 0) -a else members[[a]]
    members[[k]] <- c(side(merge[k, 1]), side(merge[k, 2]))
  }
  members
}

# ---- the fit ----------------------------------------------------------------

# Shimodaira's multiscale fit for every node: z_r = -qnorm(BP_r) against
# v sqrt(r) + c / sqrt(r) by weighted least squares, the weights from the
# binomial variance of BP_r mapped through qnorm. Scales with BP_r outside
# (0.001, 0.999) carry no information on z and are left out; with fewer
# than 3 scales left the node gets au = bp = si = 1 when the mean BP is at
# least 0.5 and 0 otherwise, with standard errors, v and c at 0, and is
# marked in the column `fallback`.
multiscale_fit <- function(counts, nboot, r) {
  rows <- lapply(seq_len(nrow(counts)), function(k) node_fit(counts[k, ] / nboot, nboot, r))
  edges <- as.data.frame(do.call(rbind, rows))
  rownames(edges) <- NULL
  edges$fallback <- vapply(seq_len(nrow(counts)), function(k) {
    bp <- counts[k, nboot > 0] / nboot[nboot > 0]
    sum(bp > 0.001 & bp < 0.999) < 3
  }, NA)
  edges
}

node_fit <- function(bp, nboot, r) {
  out <- c(au = 0, bp = 0, si = 0, se.au = 0, se.bp = 0, se.si = 0, v = 0, c = 0, pchi = 0)
  # A scale where no replicate could be built has no BP.
  built <- nboot > 0
  bp <- bp[built]
  nboot <- nboot[built]
  r <- r[built]
  use <- bp > 0.001 & bp < 0.999
  if (sum(use) < 3) {
    out[c("au", "bp", "si")] <- if (mean(bp) < 0.5) 0 else 1
    return(out)
  }
  bp <- bp[use]
  r <- r[use]
  z <- -stats::qnorm(bp)
  variance <- bp * (1 - bp) / (stats::dnorm(z)^2 * nboot[use])
  X <- cbind(v = sqrt(r), c = 1 / sqrt(r))
  information <- crossprod(X, X / variance)
  V <- solve(information)
  coef <- drop(V %*% crossprod(X, z / variance))
  z_au <- coef[[1]] - coef[[2]]
  z_bp <- coef[[1]] + coef[[2]]
  # si = 1 - P(not au) / P(selected): the selective p-value given that the
  # node is in the tree, P(selected) = pnorm(-c).
  selected <- stats::pnorm(-coef[[2]])
  not_au <- stats::pnorm(z_au)
  si <- min(1, max(0, 1 - not_au / selected))
  se_si <- 0
  if (si > 0 && si < 1) {
    d1 <- stats::dnorm(z_au) / selected
    d2 <- not_au * stats::dnorm(coef[[2]]) / selected^2
    h <- c(d1, -d1 + d2)
    se_si <- sqrt(drop(h %*% V %*% h))
  }
  rss <- sum((z - X %*% coef)^2 / variance)
  df <- length(z) - 2
  out[] <- c(stats::pnorm(-z_au), stats::pnorm(-z_bp), si,
             stats::dnorm(z_au) * sqrt(drop(c(1, -1) %*% V %*% c(1, -1))),
             stats::dnorm(z_bp) * sqrt(drop(c(1, 1) %*% V %*% c(1, 1))),
             se_si, coef[[1]], coef[[2]],
             if (df > 0) stats::pchisq(rss, df, lower.tail = FALSE) else 1)
  out
}

# ---- methods ----------------------------------------------------------------

print.tarvok_bootstrap <- function(x, digits = 3, ...) {
  n <- nrow(x$edges) + 1L
  cat(sprintf("Multiscale bootstrap of a tree of %d %s (criterion %s)\n", n, x$along,
              if (is.null(x$tree$method)) "not recorded" else x$tree$method))
  cat(sprintf("%s replicates at each of %d scales, r = %s\n",
              if (length(unique(x$nboot)) == 1) format(x$nboot[1])
              else paste(range(x$nboot), collapse = "-"),
              length(x$r), paste(format(x$r, digits = 3), collapse = ", ")))
  cat("p-values of the nodes, one row per merge (au: approximately unbiased, bp: bootstrap probability, si: selective):\n")
  edges <- x$edges
  numbers <- vapply(edges, is.numeric, NA)
  edges[numbers] <- round(edges[numbers], digits)
  print(edges, ...)
  cat("au is a p-value per node: on data without clusters some node reaches au >= 0.95 by chance in many data sets\n")
  # The root is in every resample, so it never has a fit to make.
  fell_back <- setdiff(which(x$edges$fallback), nrow(x$edges))
  if (length(fell_back) > 0)
    cat(sprintf("no fit for merge%s %s (bp inside (0.001, 0.999) at fewer than 3 scales): au, bp and si there are 1 if the mean bp is at least 0.5 and 0 otherwise (column fallback)\n",
                if (length(fell_back) > 1) "s" else "",
                if (length(fell_back) > 12) paste(c(fell_back[1:12], sprintf("... (%d in all)", length(fell_back))), collapse = ", ")
                else paste(fell_back, collapse = ", ")))
  invisible(x)
}

# The tree with au (left, red) and bp (right, green) in percent at each
# node, as pvclust users read them, and the merge number below; on the log
# scale of the heights under a probability criterion, whose merges crowd
# near 0 otherwise. Labels are placed from the largest node down, and a
# node whose labels would overlap labels already placed goes without
# (as.data.frame(b) lists every node).
plot.tarvok_bootstrap <- function(x, scale = NULL, print.num = TRUE,
                                  col = c(au = 2, bp = 3, edge = 8), cex = 0.8,
                                  main = "Cluster p-values (%): au, bp", ...) {
  tree <- x$tree
  shown <- tarvok_plot(tree, scale = scale, main = main, ...)
  n <- length(tree$order)
  at <- node_positions(shown)
  au <- as.character(round(100 * x$edges$au))
  bp <- as.character(round(100 * x$edges$bp))
  number <- as.character(seq_along(at$x))
  layout <- node_label_layout(at, au, bp, number, lengths(node_members(shown)), cex, print.num)
  placed <- layout$placed
  gap <- layout$gap
  rise <- layout$rise
  k <- which(placed)
  graphics::text(at$x[k] - gap, at$y[k] + rise, au[k], col = col[["au"]], adj = c(1, 0), cex = cex)
  graphics::text(at$x[k] + gap, at$y[k] + rise, bp[k], col = col[["bp"]], adj = c(0, 0), cex = cex)
  if (print.num)
    graphics::text(at$x[k], at$y[k] - rise / 2, number[k], col = col[["edge"]], adj = c(0.5, 1),
                   cex = cex)
  if (!all(placed))
    graphics::mtext(sprintf("p-values of %d of %d crowded nodes left out: as.data.frame(b) lists every node",
                            sum(!placed), length(placed)), side = 1, line = if (n > 150) 3 else 2, cex = 0.7)
  invisible(x)
}

# Which nodes get their labels (au left and bp right above the node, the
# merge number below), on the open device: from the largest node down, a
# node whose labels would overlap labels already placed goes without.
# Returns the nodes placed and the boxes (left, right, bottom, top) of
# their labels, in user coordinates.
node_label_layout <- function(at, au, bp, number, size, cex, print.num) {
  gap <- graphics::strwidth("0", cex = cex) * 0.4
  high <- graphics::strheight("0", cex = cex) * 1.3
  rise <- 0.01 * diff(graphics::par("usr")[3:4])
  boxes <- matrix(NA_real_, 0, 4)
  overlaps <- function(box)
    nrow(boxes) > 0 && any(box[1] < boxes[, 2] & box[2] > boxes[, 1] &
                           box[3] < boxes[, 4] & box[4] > boxes[, 3])
  placed <- logical(length(at$x))
  for (k in order(-size, -at$y)) {
    box <- c(at$x[k] - graphics::strwidth(au[k], cex = cex) - gap,
             at$x[k] + graphics::strwidth(bp[k], cex = cex) + gap,
             at$y[k] + rise, at$y[k] + rise + high)
    below <- c(at$x[k] - graphics::strwidth(number[k], cex = cex) / 2 - gap,
               at$x[k] + graphics::strwidth(number[k], cex = cex) / 2 + gap,
               at$y[k] - high, at$y[k])
    if (overlaps(box) || (print.num && overlaps(below))) next
    boxes <- rbind(boxes, box, if (print.num) below)
    placed[k] <- TRUE
  }
  list(placed = placed, boxes = unname(boxes), gap = gap, rise = rise)
}

# Where plot.hclust draws each merge: leaves at their place in the order,
# a merge midway between its two children, at its height.
node_positions <- function(tree) {
  n <- length(tree$order)
  x <- double(n - 1L)
  leaf_x <- match(seq_len(n), tree$order)
  for (k in seq_len(n - 1L)) {
    side <- function(a) if (a < 0) leaf_x[-a] else x[a]
    x[k] <- (side(tree$merge[k, 1]) + side(tree$merge[k, 2])) / 2
  }
  list(x = x, y = tree$height)
}

significant_clusters <- function(b, alpha = 0.95, pv = c("au", "bp", "si")) {
  # The split tests of tarvok_levels have made their decisions at their own
  # alpha: the clusters are read as they are.
  if (inherits(b, "tarvok_levels")) return(split_significant_clusters(b))
  if (inherits(b, "pvclust"))
    stop("'b' is a pvclust result: pvclust::pvpick(b) picks its clusters; significant_clusters takes a result of tarvok_bootstrap",
         call. = FALSE)
  if (!inherits(b, "tarvok_bootstrap"))
    stop("'b' must be a result of tarvok_bootstrap or of tarvok_levels", call. = FALSE)
  pv <- match.arg(pv)
  if (!is.numeric(alpha) || length(alpha) != 1 || is.na(alpha) || alpha < 0 || alpha > 1)
    stop("'alpha' must be one number in [0, 1]", call. = FALSE)
  members <- node_members(b$tree)
  labels <- b$tree$labels
  taken <- logical(length(members) + 1L)
  picked <- integer(0)
  # From the largest node below the root down: a node is kept when it
  # passes and no larger kept node holds it.
  for (k in rev(seq_len(length(members) - 1L))) {
    if (b$edges[[pv]][k] >= alpha && !any(taken[members[[k]]])) {
      picked <- c(picked, k)
      taken[members[[k]]] <- TRUE
    }
  }
  picked <- rev(picked)
  out <- lapply(picked, function(k) {
    m <- sort(members[[k]])
    if (is.null(labels)) m else labels[m]
  })
  names(out) <- as.character(picked)
  out
}
