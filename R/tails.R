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
