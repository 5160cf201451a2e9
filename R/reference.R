# Levels judged against data without clusters. The z of a level compares
# the within- and between-cluster similarities of a tree built from those
# same similarities, so it is large for any tree, even one of pure noise.
# The reference rebuilds similarities and tree, with the user's settings,
# from null data sets (see null_models.R) and compares each level's z with
# the null z at the same number of clusters.

reference_fields <- c("data", "null", "nnull", "max_nnull", "along", "type", "criterion", "seed")

# A level whose null z varies by less than this, relative to max(1, |null
# mean|), is fixed by the tree's shape (the first merges of continuous
# data, for one): its z says nothing, so it is not tested.
fixed_null_tolerance <- 1e-6

# Monte-Carlo draws go on while some searched level's adjusted p-value is
# within this many standard errors of alpha.
decision_margin <- 2.576

# The reference list checked and completed: data, null ("one_cluster"),
# nnull (99: the first batch of null data sets), max_nnull (999: the most
# drawn), along ("objects"), type and criterion (those of
# object_similarity and tarvok_hclust when left out), seed (NULL) and the
# further arguments of the user's call.
reference_settings <- function(reference) {
  if (!is.list(reference) || is.data.frame(reference) || is.null(reference[["data"]]))
    stop("'reference' must be a list holding the data the similarities were computed from, e.g. reference = list(data = USArrests, criterion = \"average\")",
         call. = FALSE)
  named <- names(reference)
  if (is.null(named) || any(named == ""))
    stop("every element of 'reference' must be named (data, null, nnull, max_nnull, along, type, criterion, seed, or an argument of the similarity function or tarvok_hclust)",
         call. = FALSE)
  if (!is.null(reference[["alpha"]]) || !is.null(reference[["max_clusters"]]))
    stop(sprintf("'%s' is an argument of tarvok_levels itself, not of the reference: tarvok_levels(tree, s, reference = list(...), %s = ...)",
                 if (!is.null(reference[["alpha"]])) "alpha" else "max_clusters",
                 if (!is.null(reference[["alpha"]])) "alpha" else "max_clusters"), call. = FALSE)
  null <- if (is.null(reference[["null"]])) "one_cluster" else reference[["null"]]
  if (!is.character(null) || length(null) != 1 || !(null %in% null_choices))
    stop("'null' must be \"one_cluster\" (one population fitted to the data, the default) or \"independence\" (each column permuted on its own)",
         call. = FALSE)
  nnull <- if (is.null(reference[["nnull"]])) 99 else reference[["nnull"]]
  check_draws(nnull, "nnull", lower = 19,
               why = "a Monte-Carlo p-value of 0.05 needs 19 null data sets")
  max_nnull <- if (is.null(reference[["max_nnull"]])) max(999, nnull) else reference[["max_nnull"]]
  check_draws(max_nnull, "max_nnull", lower = nnull,
               why = "the most null data sets drawn, not fewer than the first batch 'nnull'")
  along <- if (is.null(reference[["along"]])) "objects" else
    match.arg(reference[["along"]], c("objects", "variables"))
  list(data = reference[["data"]], null = null, nnull = as.integer(nnull),
       max_nnull = as.integer(max_nnull), along = along,
       type = reference[["type"]], criterion = reference[["criterion"]], seed = reference[["seed"]],
       extra = reference[setdiff(named, reference_fields)])
}

# The null columns of tarvok_levels, drawn in batches: the first 'nnull'
# null data sets, then doubling, until every searched level's decision at
# alpha is clear or 'max_nnull' sets are drawn.
reference_levels <- function(tree, s, z, reference, alpha, searched, node_nulls = NULL,
                             levels = TRUE) {
  ref <- reference_settings(reference)
  settings <- rebuild_settings(ref$along, ref$type, ref$criterion, ref$extra,
                               where = "'reference'", own = reference_fields)
  null_settings <- settings
  null_data <- ref$data
  if (ref$along == "variables" && !is.null(ref$extra[["weights"]])) {
    # Frequency weights count observations: the null draws those.
    null_data <- ref$data[rep.int(seq_len(nrow(ref$data)), ref$extra[["weights"]]), , drop = FALSE]
    null_settings <- rebuild_settings(ref$along, ref$type, ref$criterion,
                                      ref$extra[names(ref$extra) != "weights"])
  }
  shape <- data_shape(ref$data, ref$along)
  n <- length(z) + 1L
  if (shape$objects != n)
    stop(sprintf("the tree has %d %s but the reference data have %d: pass the data the similarities were computed from (along = \"%s\")",
                 n, ref$along, shape$objects, ref$along), call. = FALSE)
  check_reference_settings(tree, s, ref, settings)
  draw <- null_model(null_data, ref$along, ref$null, ref$type, ref$extra[["asymmetric"]])
  streams <- replicate_streams(ref$max_nnull, ref$seed)
  null_z <- matrix(0, 0, length(z))
  null_nodes <- list()
  drawn <- 0L
  target <- ref$nnull
  repeat {
    tasks <- seq.int(drawn + 1L, target)
    # One ranking workspace for the batch's null data sets (made where they
    # run: a worker of a future plan allocates its own).
    ranking <- rank_workspace()
    batch <- run_replicates(tasks, streams[tasks], function(i) {
      data <- draw()
      quiet_missing({
        s0 <- null_settings$similarity(data, quiet = TRUE)
        tree0 <- null_settings$tree(s0)
        shape0 <- tree_shape(tree0)
        # Null data sets drawn for the split tests alone need no level table.
        z0 <- if (levels) level_statistics(tree0, s0, z_only = TRUE, workspace = ranking,
                                           shape = shape0)
        if (is.null(node_nulls)) z0 else list(z = z0, nodes = node_nulls(tree0, s0, shape0))
      })
    })
    rm(ranking)
    if (!is.null(node_nulls)) {
      null_nodes <- c(null_nodes, lapply(batch, `[[`, "nodes"))
      batch <- lapply(batch, `[[`, "z")
    }
    drawn <- target
    if (!levels) { out <- NULL; break }
    null_z <- rbind(null_z, do.call(rbind, batch))
    out <- calibrate_levels(z, null_z, searched)
    # The split tests read their null from the first batch: one tree per
    # null data set serves both.
    if (drawn >= ref$max_nnull || !is.null(node_nulls) || decisions_clear(out, alpha)) break
    target <- min(ref$max_nnull, 2L * drawn + 1L)
  }
  list(columns = out, nnull = drawn, null = ref$null, nodes = null_nodes)
}

# Warnings about pairs without a similarity are the user's to see once, on
# the data; each null data set has them where the data have them.
quiet_missing <- function(expr) {
  withCallingHandlers(expr, warning = function(w) {
    if (grepl("no variable observed on both objects|have no similarity|NaN similarit",
              conditionMessage(w)))
      invokeRestart("muffleWarning")
  })
}

# Per level: the null mean and sd of z; the excess (z - m) / s, with m and
# s the mean and sd over the null z and the observed one together, so that
# the observed and the null excesses are exchangeable; the per-level
# Monte-Carlo p-value; and the single-step max-statistic adjusted p-value
# (Westfall and Young): the share of all data sets, the observed one
# included, whose largest excess over the searched levels reaches the
# level's observed excess. Levels whose null is fixed enter nothing.
calibrate_levels <- function(z, null_z, searched, tolerance = fixed_null_tolerance) {
  B <- nrow(null_z)
  null_mean <- colMeans(null_z)
  null_sd <- apply(null_z, 2, stats::sd)
  usable <- !is.na(z) & !is.na(null_sd) & null_sd > tolerance * pmax(1, abs(null_mean))
  all_z <- rbind(z, null_z)
  pooled_mean <- colMeans(all_z)
  pooled_sd <- apply(all_z, 2, stats::sd)
  e <- (all_z - rep(pooled_mean, each = B + 1L)) / rep(pooled_sd, each = B + 1L)
  excess <- ifelse(usable, e[1, ], NA_real_)
  above <- colSums(null_z >= rep(z, each = B))
  p_value <- ifelse(usable, (1 + above) / (B + 1), NA_real_)
  family <- usable & searched
  p_adjusted <- rep(NA_real_, length(z))
  if (any(family)) {
    largest <- apply(e[, family, drop = FALSE], 1, max)
    p_adjusted[family] <- vapply(excess[family], function(x) sum(largest >= x), 0) / (B + 1)
  }
  data.frame(null_mean = null_mean, null_sd = null_sd, excess = excess,
             p_value = p_value, p_adjusted = p_adjusted,
             p_adjusted_se = sqrt(p_adjusted * (1 - p_adjusted) / B))
}

# Every searched level's adjusted p-value lies clearly on one side of alpha.
decisions_clear <- function(columns, alpha, margin = decision_margin) {
  p <- columns$p_adjusted
  tested <- !is.na(p)
  all(abs(p[tested] - alpha) > margin * columns$p_adjusted_se[tested])
}

# The settings must be those the tree was built with: the tree is rebuilt
# from 's' (and, for objects, 's' from the data), so a criterion, epsilon or
# type other than the user's is named instead of giving a null of another
# method. Copula similarities carry a Monte-Carlo null, so 's' is not
# rebuilt for variables.
check_reference_settings <- function(tree, s, ref, settings) {
  if (ref$along == "objects") {
    rebuilt <- as.vector(unclass(quiet_missing(settings$similarity(ref$data, quiet = TRUE))))
    given <- as.double(read_similarity(s)$values)
    # The same data and settings rebuild the same bits, which identical()
    # sees at a quarter of all.equal's cost.
    if (!identical(rebuilt, given) && !isTRUE(all.equal(rebuilt, given, check.attributes = FALSE)))
      stop("the reference does not rebuild 's' from its data: give the data and the 'type' (and further arguments) 's' was computed with",
           call. = FALSE)
  }
  again <- tryCatch(quiet_missing(settings$tree(s)), error = function(e)
    stop(sprintf("the reference cannot rebuild the tree from 's' with tarvok_hclust: %s",
                 conditionMessage(e)), call. = FALSE))
  if (!identical(again$merge, tree$merge))
    stop("the reference does not rebuild 'tree' from 's': give the 'criterion' (and 'epsilon') the tree was built with by tarvok_hclust",
         call. = FALSE)
}

# The suggested cut of calibrated levels. No searched level with adjusted
# p-value at most alpha: 1 cluster (no cut). Otherwise, among the levels
# that pass, the one of largest gap, z minus the null mean at the same
# number of clusters (the gap statistic's idea read on z). In simulations
# this found the planted number of groups more often than the largest z
# (which drifts to finer levels, where z of any tree is large), the
# largest standardised excess (the null's spread shrinks towards the
# leaves), the fewest clusters that pass (two of three groups pass too),
# or the gap statistic's first-SE-max rule on the passing levels.
calibrated_suggestion <- function(x, alpha) {
  ok <- which(!is.na(x$p_adjusted) & x$p_adjusted <= alpha)
  if (length(ok) == 0) return(1L)
  gap <- x$z[ok] - x$null_mean[ok]
  as.integer(x$clusters[ok[which.max(gap)]])
}

null_descriptions <- c(
  one_cluster = "data sets of one cluster fitted to the data",
  independence = "data sets with each column permuted")

print_calibrated <- function(x, k, digits) {
  alpha <- attr(x, "alpha", exact = TRUE)
  cat(sprintf("calibrated against %d %s, levels of 2 to %d clusters searched at alpha = %s\n",
              attr(x, "nnull", exact = TRUE),
              null_descriptions[[attr(x, "null", exact = TRUE)]],
              attr(x, "max_clusters", exact = TRUE), format(alpha)))
  if (k == 1L) {
    cat(sprintf("suggested cut: none (1 cluster): no searched level's z exceeds the null's at adjusted p <= %s\n",
                format(alpha)))
    return(invisible())
  }
  row <- x[which(x$clusters == k)[1], ]
  cat(sprintf("suggested cut: %d clusters (merge %d, z = %s against a null %s +- %s, excess %s, p = %s, adjusted p = %s +- %s)\n",
              k, row$merge, format(row$z, digits = digits),
              format(row$null_mean, digits = digits), format(row$null_sd, digits = digits),
              format(row$excess, digits = digits), format(row$p_value, digits = digits),
              format(row$p_adjusted, digits = digits), format(row$p_adjusted_se, digits = 2)))
}
