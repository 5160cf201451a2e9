# Levels judged against data without structure. The z of a level compares
# the within- and between-cluster similarities of a tree built from those
# same similarities, so it is large for any tree, even one of pure noise.
# The reference rebuilds similarities and tree, with the user's settings,
# from data whose columns are permuted each on its own (the independence
# model the similarities are standardised against), and compares each
# level's z with the null z at the same number of clusters.

reference_fields <- c("data", "nnull", "along", "type", "criterion", "seed")

# The reference list checked and completed: data, nnull (100), along
# ("objects"), type and criterion (those of object_similarity and
# tarvok_hclust when left out), seed (NULL) and the further arguments of
# the user's call.
reference_settings <- function(reference) {
  if (!is.list(reference) || is.data.frame(reference) || is.null(reference[["data"]]))
    stop("'reference' must be a list holding the data the similarities were computed from, e.g. reference = list(data = USArrests, criterion = \"average\")",
         call. = FALSE)
  named <- names(reference)
  if (is.null(named) || any(named == ""))
    stop("every element of 'reference' must be named (data, nnull, along, type, criterion, seed, or an argument of the similarity function or tarvok_hclust)",
         call. = FALSE)
  nnull <- if (is.null(reference[["nnull"]])) 100 else reference[["nnull"]]
  check_number(nnull, "nnull", whole = TRUE, lower = 19,
               why = "a Monte-Carlo p-value of 0.05 needs 19 null data sets")
  along <- if (is.null(reference[["along"]])) "objects" else
    match.arg(reference[["along"]], c("objects", "variables"))
  list(data = reference[["data"]], nnull = as.integer(nnull), along = along,
       type = reference[["type"]], criterion = reference[["criterion"]], seed = reference[["seed"]],
       extra = reference[setdiff(named, reference_fields)])
}

# The null columns of tarvok_levels: per level the null mean and sd of z,
# the standardised excess, its Monte-Carlo p-value, and the same p-value
# adjusted for having looked at every level (the share of null trees whose
# largest excess over all levels reaches it).
reference_levels <- function(tree, s, z, reference) {
  ref <- reference_settings(reference)
  settings <- rebuild_settings(ref$along, ref$type, ref$criterion, ref$extra)
  null_settings <- settings
  null_data <- ref$data
  if (ref$along == "variables" && !is.null(ref$extra[["weights"]])) {
    # Frequency weights count observations; it is those that are permuted.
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
  streams <- replicate_streams(ref$nnull, ref$seed)
  null_z <- run_replicates(seq_len(ref$nnull), streams, function(i) {
    permuted <- permute_columns(null_data)
    s0 <- null_settings$similarity(permuted, quiet = TRUE)
    tarvok_levels(null_settings$tree(s0), s0)$z
  })
  null_z <- do.call(rbind, null_z)
  null_mean <- colMeans(null_z)
  null_sd <- apply(null_z, 2, stats::sd)
  usable <- !is.na(z) & !is.na(null_sd) & null_sd > 0
  excess <- ifelse(usable, (z - null_mean) / null_sd, NA_real_)
  above <- colSums(null_z >= rep(z, each = nrow(null_z)))
  p_value <- ifelse(usable, (1 + above) / (ref$nnull + 1), NA_real_)
  null_excess <- (null_z - rep(null_mean, each = nrow(null_z))) /
    rep(null_sd, each = nrow(null_z))
  null_excess[, !usable] <- -Inf
  null_max <- apply(null_excess, 1, max)
  p_adjusted <- vapply(excess, function(e)
    if (is.na(e)) NA_real_ else (1 + sum(null_max >= e)) / (ref$nnull + 1), 0)
  list(columns = data.frame(null_mean = null_mean, null_sd = null_sd, excess = excess,
                            p_value = p_value, p_adjusted = p_adjusted),
       nnull = ref$nnull)
}

# The settings must be those the tree was built with: the tree is rebuilt
# from 's' (and, for objects, 's' from the data), so a criterion, epsilon or
# type other than the user's is named instead of giving a null of another
# method. Copula similarities carry a Monte-Carlo null, so 's' is not
# rebuilt for variables.
check_reference_settings <- function(tree, s, ref, settings) {
  if (ref$along == "objects") {
    rebuilt <- settings$similarity(ref$data, quiet = TRUE)
    if (!isTRUE(all.equal(as.vector(unclass(rebuilt)), as.double(read_similarity(s)$values),
                          check.attributes = FALSE)))
      stop("the reference does not rebuild 's' from its data: give the data and the 'type' (and further arguments) 's' was computed with",
           call. = FALSE)
  }
  again <- tryCatch(settings$tree(s), error = function(e)
    stop(sprintf("the reference cannot rebuild the tree from 's' with tarvok_hclust: %s",
                 conditionMessage(e)), call. = FALSE))
  if (!identical(again$merge, tree$merge))
    stop("the reference does not rebuild 'tree' from 's': give the 'criterion' (and 'epsilon') the tree was built with by tarvok_hclust",
         call. = FALSE)
}

# The suggested cut of calibrated levels: among the levels whose adjusted
# p-value is at most 0.05, the one of largest z; 1 cluster (no cut) when
# none qualifies. Per-level p-values would let one of the n - 2 levels pass
# by chance on most noise data sets, hence the adjustment. The largest
# excess is no guide to the cut: the null's spread shrinks towards the
# leaves, so on three well separated groups the excess peaks at a finer
# level than the three groups, where z peaks.
calibrated_suggestion <- function(x, alpha = 0.05) {
  ok <- which(!is.na(x$p_adjusted) & x$p_adjusted <= alpha)
  if (length(ok) == 0) return(1L)
  as.integer(x$clusters[ok[which.max(x$z[ok])]])
}

print_calibrated <- function(x, k, digits) {
  cat(sprintf("calibrated against %d data sets with each column permuted\n",
              attr(x, "nnull", exact = TRUE)))
  if (k == 1L) {
    cat("suggested cut: none (1 cluster): no level's z exceeds the null's at adjusted p <= 0.05\n")
    return(invisible())
  }
  row <- x[which(x$clusters == k)[1], ]
  cat(sprintf("suggested cut: %d clusters (merge %d, z = %s against a null %s +- %s, excess %s, p = %s, adjusted p = %s)\n",
              k, row$merge, format(row$z, digits = digits),
              format(row$null_mean, digits = digits), format(row$null_sd, digits = digits),
              format(row$excess, digits = digits), format(row$p_value, digits = digits),
              format(row$p_adjusted, digits = digits)))
}
