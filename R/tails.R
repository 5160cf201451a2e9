# The tail scale of the probability criteria: every similarity carried as
# u = log(1 - s), the log of its upper tail, by the extension object's
# engines (src/cluster/tail_engines.cpp). The similarities are read where they
# are: the compiled code takes their log tails into its one working vector.

tail_scale_codes <- c(standard = 0L, given = 1L)

# "tail" or "double", as match.arg takes them (the default, or one of them
# abbreviated), with a message that names both.
precision_choice <- function(precision) {
  choices <- c("tail", "double")
  if (identical(precision, choices)) return("tail")
  hit <- if (is.character(precision) && length(precision) == 1 && !is.na(precision) &&
             nzchar(precision)) pmatch(precision, choices) else NA
  if (is.na(hit))
    stop("'precision' must be \"tail\" (similarities carried as log(1 - s)) or \"double\" (plain probabilities)",
         call. = FALSE)
  choices[hit]
}

# The tree of n objects under probability criterion `code` on the tail
# scale, from one call: list(merge, height, log_height, order, merge_lo,
# merge_hi), as hclust has the first four.
# sum_law "normal" refers uniform_sum's sums beyond 20 terms to the normal
# law, as the plain scale does (for measurements; users get "exact").
tail_engine_run <- function(values, n, code, epsilon, scale, sum_law = "exact") {
  scale <- if (identical(scale, "standard")) "standard" else "given"
  # Probabilities that carry their own log upper tails (variable
  # similarities beyond their null sample) are read on those: as the
  # normal scores with that upper tail, which the engine takes back to
  # the same log tails. The tails are used only while they still belong
  # to the values (a transformed object keeps its attributes).
  log_tail <- attr(values, "log_tail")
  if (scale == "given" && is.double(log_tail) && length(log_tail) == length(values) &&
      isTRUE(all(abs(pmin(-expm1(log_tail), 1 - .Machine$double.neg.eps) - values) <=
                 4 * .Machine$double.eps))) {
    values <- stats::qnorm(log_tail, lower.tail = FALSE, log.p = TRUE)
    scale <- "standard"
  }
  if (!is.double(values)) values <- as.vector(values, "double")
  .Call(C_ext_tail_hclust, values, as.integer(n), tail_scale_codes[[scale]],
        as.integer(code), as.double(epsilon), if (identical(sum_law, "normal")) 1L else 0L)
}

# print() of a tree says, beyond what hclust's print says, on which scale
# its heights were computed and whether they decrease somewhere.
print.tarvok_hclust <- function(x, ...) {
  if (!is.null(x$call)) cat("\nCall:\n", deparse(x$call), "\n\n", sep = "")
  if (!is.null(x$method)) cat("Cluster method   :", x$method, "\n")
  if (!is.null(x$dist.method)) cat("Distance         :", x$dist.method, "\n")
  cat("Number of objects:", length(x$height) + 1, "\n")
  scale <- if (is.null(x$precision)) "" else x$precision
  if (identical(x$height.scale, "log")) scale <- "log"
  if (identical(x$height.scale, "rank")) scale <- "rank"
  cat("Heights          :", switch(scale,
    tail = "1 - similarity, computed on the log of the upper tail (log_height: its natural log)",
    double = "1 - similarity, computed in plain double precision",
    log = "decades of 1 - similarity above a floor (tarvok_rescale)",
    rank = "merge numbers (tarvok_rescale)",
    "from the similarities as given (the criterion does not read probabilities)"), "\n")
  drops <- sum(diff(x$height) < 0, na.rm = TRUE)
  if (drops > 0)
    cat(sprintf("Inversions       : the height decreases at %d of the %d merges; for tools that assume monotone heights (cutree(h = ), dendextend) use tarvok_rescale(tree, \"monotone\")\n",
                drops, length(x$height)))
  cat("\n")
  invisible(x)
}
