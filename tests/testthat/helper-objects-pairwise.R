# Object similarities as plain numbers, the library's note silenced.
quiet_values <- function(...) as.vector(unclass(suppressMessages(object_similarity(...))))

# The rule written out plainly, pair by pair: each variable's raw
# similarity over the objects that have it, standardised over all their
# ordered pairs (diagonal included), summed over the variables a pair has
# in common, times sqrt(total weight / weight in common), standardised over
# the pairs that have a value.
plain_pairwise <- function(x, type, weights = rep(1, ncol(x)), rescale = TRUE) {
  n <- nrow(x)
  if (type %in% c("cosine", "boolean")) {
    norms <- sqrt(rowSums(sweep(x^2, 2, weights, `*`), na.rm = TRUE))
    x <- x / norms
  }
  total <- covered <- matrix(0, n, n)
  for (v in seq_len(ncol(x))) {
    seen <- which(!is.na(x[, v]))
    y <- x[seen, v]
    raw <- switch(type,
      categorical = outer(y, y, `==`) + 0,
      ordinal = diff(range(y)) - abs(outer(y, y, `-`)),
      -outer(y, y, `-`)^2)
    contribution <- (raw - mean(raw)) / sqrt(mean((raw - mean(raw))^2))
    total[seen, seen] <- total[seen, seen] + weights[v] * contribution
    covered[seen, seen] <- covered[seen, seen] + weights[v]
  }
  pairs <- lower.tri(total)
  factor <- if (rescale) sqrt(sum(weights) / covered[pairs]) else 1
  s <- ifelse(covered[pairs] == 0, NaN, total[pairs] * factor)
  shown <- !is.nan(s)
  (s - mean(s[shown])) / sqrt(mean((s[shown] - mean(s[shown]))^2))
}
