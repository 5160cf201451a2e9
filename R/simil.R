# "tarvok_simil": similarities (larger means more alike) between n objects,
# stored as R's dist objects store distances: one vector of the pairs (1,2),
# (1,3), ..., (1,n), (2,3), ..., (n-1,n). Its attributes are plain values:
#   n       the number of objects (an integer)
#   Labels  the objects' names, or NULL
#   method  how the similarities were made ("numerical", "mixed", ...)
#   scale   "standard" (mean 0, sd 1 over the pairs) or "probability"
#   types   for mixed data, the number of columns of each kind
#
# The size is stored as "n", not as "Size": stats::hclust, fastcluster and
# cmdscale read any object with a "Size" as distances, and would merge the
# least similar pairs first. Without it they stop (see the README for what
# each peer does, and for cluster's functions, which cannot tell).

# `range`, when given, is value_range(values) found by the caller on its
# way (a pass over n^2 / 2 values spared).
# The attributes are set in one step: setting one more on the finished
# object (attr<-) can copy its n^2 / 2 values.
new_simil <- function(values, size, labels = NULL, method = NULL, scale = NULL,
                      types = NULL, range = NULL, source = NULL) {
  structure(values, n = as.integer(size), Labels = labels, method = method,
            scale = scale, types = types,
            range = if (identical(scale, "standard")) {
              if (is.null(range)) value_range(values) else range
            },
            class = "tarvok_simil", source = source)
}

# Standardised similarities carry the range of their values as made
# (attribute "range"). Functions that keep a vector's attributes while they
# change its values, such as pnorm(s), leave the attributes as they were:
# a standardised object whose values no longer have their recorded range
# has been transformed since, and its values are read as given (so that
# pnorm(s) does not go through pnorm once more). Every other standardised
# object, a subset of one included, is read as standardised, whatever its
# values.
value_range <- function(values) value_summary(values)[1:2]

simil_scale <- function(s) {
  scale <- attr(s, "scale")
  recorded <- attr(s, "range")
  if (identical(scale, "standard") && !is.null(recorded) &&
      !identical(as.double(recorded), value_range(s)))
    "given"
  else scale
}

# The number of objects of a similarity object, checked against its length.
simil_size <- function(s) {
  size <- attr(s, "n")
  damaged <- function(what)
    stop(sprintf("'s' is a damaged similarity object: %s", what), call. = FALSE)
  if (is.null(size)) damaged("it has no size (attribute 'n')")
  if (!is.numeric(size) || length(size) != 1 || is.na(size) || size < 0 ||
      size != trunc(size) || size > .Machine$integer.max)
    damaged("its size (attribute 'n') must be one whole number")
  if (length(s) != as.double(size) * (size - 1) / 2)
    damaged(sprintf("its length %.0f does not match its %.0f objects", as.double(length(s)),
                    as.double(size)))
  as.integer(size)
}

simil_labels <- function(s, n = simil_size(s)) {
  labels <- attr(s, "Labels")
  if (is.null(labels)) return(as.character(seq_len(n)))
  if (length(labels) != n)
    stop(sprintf("'s' is a damaged similarity object: it has %d labels (attribute 'Labels') for %d objects; give one label per object, or none (attr(s, \"Labels\") <- NULL)",
                 length(labels), n), call. = FALSE)
  labels
}

# The documented conversion: dissimilarities 1 - s, as proxy converts its
# similarity objects.
as.dist.tarvok_simil <- function(m, diag = FALSE, upper = FALSE) {
  n <- simil_size(m)
  structure(1 - as.vector(unclass(m)), Size = n, Labels = attr(m, "Labels"),
            Diag = diag, Upper = upper, method = attr(m, "method"),
            call = match.call(), class = "dist")
}

# Arithmetic on similarities gives plain numbers (a transformed similarity
# is no longer standardised), except 1 - s: the dissimilarities, as from
# as.dist(s), so that tools for distances get the right thing.
Ops.tarvok_simil <- function(e1, e2) {
  if (.Generic == "-" && !missing(e2) && inherits(e2, "tarvok_simil") &&
      is.numeric(e1) && !is.object(e1) && length(e1) == 1 && identical(as.double(e1), 1))
    return(as.dist.tarvok_simil(e2))
  plain <- function(e) if (inherits(e, "tarvok_simil")) as.vector(unclass(e)) else e
  if (missing(e2)) get(.Generic)(plain(e1)) else get(.Generic)(plain(e1), plain(e2))
}

# So do the functions of the Math group (exp(s), abs(s), round(s), ...).
Math.tarvok_simil <- function(x, ...) get(.Generic)(as.vector(unclass(x)), ...)

# The square matrix, with `diag` on the diagonal (NA: an object's similarity
# to itself is not part of the object).
as.matrix.tarvok_simil <- function(x, diag = NA, ...) {
  n <- simil_size(x)
  labels <- simil_labels(x, n)
  m <- matrix(0, n, n, dimnames = list(labels, labels))
  m[row(m) > col(m)] <- unclass(x)
  m <- m + t(m)
  base::diag(m) <- diag
  m
}

format.tarvok_simil <- function(x, ...) format(as.vector(unclass(x)), ...)

labels.tarvok_simil <- function(object, ...) attr(object, "Labels")

simil_scale_name <- function(scale)
  if (is.null(scale)) "scale not recorded" else
    switch(scale, standard = "standardised (mean 0, sd 1 over the pairs)",
           probability = "probabilities",
           given = "values as given, transformed since they were standardised", scale)

# The methods of variable_similarity: every other similarity is between objects.
variable_methods <- c("empirical copula", "permutation tests")

simil_header <- function(x, n) {
  method <- attr(x, "method")
  sprintf("Tarvok similarities between %d %s (%s, %s)", n,
          if (isTRUE(method %in% variable_methods)) "variables" else "objects",
          if (is.null(method)) "method not recorded" else method,
          simil_scale_name(simil_scale(x)))
}

# As print.dist: the lower triangle, or with diag/upper the whole matrix.
print.tarvok_simil <- function(x, diag = FALSE, upper = FALSE, digits = getOption("digits"),
                               justify = "none", right = TRUE, ...) {
  n <- simil_size(x)
  simil_labels(x, n)  # a damaged object is refused before anything is printed
  cat(simil_header(x, n), "\n", sep = "")
  if (n < 2) return(invisible(x))
  m <- as.matrix(x)
  # Similarities that print as 1 (those of a large sample, far in the tail
  # of their null) are told apart by their log tails.
  tails <- near_one_tails(x, n, digits)
  if (!is.null(tails)) {
    cat(sprintf("%d of the %d similarities print as 1 at %d digits: shown is log10(1 - s), the log10 upper tail of each (-12.5 means s = 1 - 10^-12.5)\n",
                attr(tails, "ones"), length(x), digits))
    m <- tails
    digits <- 4
  }
  cf <- format(m, digits = digits, justify = justify)
  if (!upper) cf[row(cf) < col(cf)] <- ""
  if (!diag) cf[row(cf) == col(cf)] <- ""
  print(if (diag || upper) cf else cf[-1, -n, drop = FALSE], quote = FALSE,
        right = right, ...)
  invisible(x)
}

# The matrix of log10(1 - s) when some similarity below 1 prints as 1 at
# `digits` digits, else NULL. The log tails are the object's own (attribute
# "log_tail", which variable similarities carry beyond their null sample)
# while they still belong to the values, log1p(-s) otherwise.
near_one_tails <- function(x, n, digits) {
  values <- as.vector(unclass(x))
  ones <- sum(values < 1 & signif(values, digits) >= 1, na.rm = TRUE)
  if (ones == 0) return(NULL)
  log_tail <- attr(x, "log_tail", exact = TRUE)
  own <- is.double(log_tail) && length(log_tail) == length(values) &&
    isTRUE(all(abs(pmin(-expm1(log_tail), 1 - .Machine$double.neg.eps) - values) <=
               4 * .Machine$double.eps | is.na(values)))
  decades <- (if (own) log_tail else log1p(-values)) / log(10)
  m <- matrix(NA_real_, n, n, dimnames = list(attr(x, "Labels"), attr(x, "Labels")))
  m[lower.tri(m)] <- decades
  m[upper.tri(m)] <- t(m)[upper.tri(m)]
  structure(m, ones = ones)
}

summary.tarvok_simil <- function(object, ...) {
  values <- as.vector(unclass(object))
  structure(list(header = simil_header(object, simil_size(object)),
                 types = attr(object, "types"),
                 nan = sum(is.nan(values)),
                 values = summary(values[!is.nan(values)], ...)),
            class = "summary.tarvok_simil")
}

print.summary.tarvok_simil <- function(x, ...) {
  cat(x$header, "\n", sep = "")
  if (!is.null(x$types))
    cat("columns:", paste(sprintf("%d %s", x$types, names(x$types)), collapse = ", "), "\n")
  if (x$nan > 0) cat(sprintf("%d pairs are NaN\n", x$nan))
  print(x$values, ...)
  invisible(x)
}

# One row per pair, in the order of the pair vector.
as.data.frame.tarvok_simil <- function(x, row.names = NULL, optional = FALSE, ...) {
  n <- simil_size(x)
  labels <- simil_labels(x, n)
  lower <- which(lower.tri(diag(n)), arr.ind = TRUE)
  data.frame(object1 = labels[lower[, 2]], object2 = labels[lower[, 1]],
             similarity = as.vector(unclass(x)), row.names = row.names,
             stringsAsFactors = FALSE)
}

# A subset of the objects (by position, name or a logical per object), as a
# similarity object over those objects in the order given, on the scale of
# the whole. A logical index with one value per pair, as s[!is.na(s)] or
# s[s > 0] give, selects values: they come back as plain numbers, as from a
# dist. With 3 objects there are 3 pairs too, so a logical index of length 3
# could mean either, and is refused with both calls named.
pair_attributes <- c("statistic", "log_tail")

`[.tarvok_simil` <- function(x, i, ...) {
  n <- simil_size(x)
  if (...length() > 0)
    stop("s[i, j] is not defined for a similarity object, which holds pairs as a dist does: for one similarity use as.matrix(s)[i, j], for the objects i s[i]",
         call. = FALSE)
  if (missing(i)) return(x)
  M <- length(x)
  if (is.logical(i) && length(i) == M && M != n)
    return(.subset(x, i))
  if (is.logical(i) && length(i) == M && M > 0)
    stop(sprintf("with %d objects 's' has %d pairs too, so a logical index of length %d could select either: for the pair values use as.vector(s)[i], for objects s[which(i)]",
                 n, M, M), call. = FALSE)
  labels <- attr(x, "Labels")
  if (!is.null(labels)) simil_labels(x, n)
  refuse <- function(what)
    stop(sprintf("s[i] selects objects of the similarity object (%d of them): %s; for the pair values use as.vector(s)[i]",
                 n, what), call. = FALSE)
  if (is.logical(i)) {
    if (length(i) != n || anyNA(i)) refuse("a logical index needs one TRUE or FALSE per object")
    i <- which(i)
  } else if (is.character(i)) {
    at <- match(i, labels)
    if (anyNA(at)) refuse(sprintf("'%s' is not the label of an object", i[is.na(at)][1]))
    i <- at
  } else if (is.numeric(i)) {
    # Negative positions leave those objects out, as for a vector.
    if (length(i) > 0 && !anyNA(i) && all(i < 0) && all(i == trunc(i)) && all(i >= -n))
      i <- setdiff(seq_len(n), -i)
    if (anyNA(i) || any(i != trunc(i)) || any(i < 1) || any(i > n))
      refuse("an index must hold positions from 1 to the number of objects")
  } else refuse("the index must be positions, labels or logical")
  if (anyDuplicated(i)) refuse("an object can be selected once only")
  i <- as.integer(i)
  keep <- outer(i, i, function(a, b) {
    lo <- pmin(a, b)
    hi <- pmax(a, b)
    (lo - 1) * (2 * n - lo) / 2 + hi - lo
  })
  pairs <- keep[lower.tri(keep)]
  values <- .subset(x, pairs)
  out <- new_simil(values, length(i), labels[i], attr(x, "method"), simil_scale(x),
                   attr(x, "types"))
  extra <- setdiff(names(attributes(x)), c(names(attributes(out)), "range"))
  # Attributes with one entry per pair (variable similarities' statistics
  # and log tails) follow the pairs kept.
  for (name in extra)
    attr(out, name) <- if (name %in% pair_attributes) attr(x, name)[pairs] else attr(x, name)
  out
}

# Sorting gives the sorted values, so that median(s) and quantile(s), which
# sort, read the values and not a subset of the objects.
sort.tarvok_simil <- function(x, decreasing = FALSE, ...)
  sort(as.vector(unclass(x)), decreasing = decreasing, ...)
