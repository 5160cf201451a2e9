# Similarities between objects and between variables, returned as
# "tarvok_simil" objects: the pair values in the layout of R's dist objects,
# pairs (1,2), (1,3), ..., (n-1,n), with Size, Labels and a scale.

max_objects <- 46340L

object_types <- c(numerical = 1L, cosine = 2L, categorical = 3L,
                  ordinal = 4L, boolean = 5L)

object_similarity <- function(x, type = c("numerical", "cosine", "categorical",
                                          "ordinal", "boolean")) {
  type <- match.arg(type)
  labels <- rownames(x)
  data <- object_matrix(x, type)
  n <- nrow(data)
  check_count(n, "objects")
  check_variables(data, type)
  out <- .C("similarity_objects", data = data, n = n, p = ncol(data),
            out = double(n * (n - 1) / 2), sim_method = object_types[[type]],
            NAOK = TRUE, PACKAGE = "Tarvok")$out
  # The library itself notes on the console which kind of variables it
  # assumes.
  new_simil(out, n, labels, method = type, scale = "standard")
}

# The data as an n x p double matrix of the codes the library reads.
object_matrix <- function(x, type) {
  if (is.factor(x)) x <- data.frame(V1 = x)
  if (is.data.frame(x)) {
    columns <- as.list(x)
  } else if (!is.list(x) && (is.matrix(x) || is.vector(x))) {
    if (!is.matrix(x)) x <- matrix(x, ncol = 1)
    if (!(is.numeric(x) || is.logical(x) || (is.character(x) && type == "categorical")))
      stop(sprintf("'x' must be numeric%s, not %s", if (type == "boolean") " or logical" else "",
                   typeof(x)), call. = FALSE)
    columns <- lapply(seq_len(ncol(x)), function(v) x[, v])
    names(columns) <- if (is.null(colnames(x))) paste0("V", seq_len(ncol(x))) else colnames(x)
  } else {
    stop("'x' must be a matrix or a data frame", call. = FALSE)
  }
  codes <- lapply(seq_along(columns), function(v)
    object_column(columns[[v]], names(columns)[v], type))
  data <- matrix(unlist(codes, use.names = FALSE), nrow = NROW(x),
                 dimnames = list(NULL, names(columns)))
  storage.mode(data) <- "double"
  data
}

object_column <- function(values, name, type) {
  bad <- function(what) stop(sprintf("variable '%s' %s", name, what), call. = FALSE)
  switch(type,
    numerical = , cosine = {
      if (!is.numeric(values) || is.factor(values)) bad("must be numeric")
      if (anyNA(values) || any(!is.finite(values))) bad("holds missing or infinite values")
      as.double(values)
    },
    categorical = {
      if (is.factor(values) || is.character(values) || is.logical(values))
        values <- as.integer(factor(values))
      else if (!is.numeric(values)) bad("must be a factor, character, logical or numeric codes")
      # A missing value matches nothing, not even another missing value.
      as.double(values)
    },
    ordinal = {
      if (is.factor(values)) {
        if (!is.ordered(values)) bad("is an unordered factor: use an ordered factor or integer codes")
        values <- as.integer(values)
      }
      if (!is.numeric(values)) bad("must be an ordered factor or whole numbers")
      if (anyNA(values) || any(!is.finite(values))) bad("holds missing or infinite values")
      if (any(values != round(values))) bad("must hold whole numbers (ranks or integer codes)")
      if (diff(range(values)) > .Machine$integer.max) bad("has a range too wide for 32-bit codes")
      as.double(values)
    },
    boolean = {
      if (is.logical(values)) values <- as.double(values)
      if (!is.numeric(values)) bad("must be logical or 0/1")
      if (anyNA(values)) bad("holds missing values")
      if (any(values != 0 & values != 1)) bad("must be logical or 0/1")
      as.double(values)
    })
}

check_count <- function(n, what) {
  if (n < 2) stop(sprintf("at least 2 %s are needed, not %d", what, n), call. = FALSE)
  if (n > max_objects)
    stop(sprintf("at most %d %s can be compared, not %d", max_objects, what, n),
         call. = FALSE)
}

# Variables that would make every similarity NaN are named up front.
check_variables <- function(data, type) {
  if (ncol(data) < 1) stop("'x' has no variables", call. = FALSE)
  # Missing categorical values are categories of their own, so a column
  # holding one is never constant.
  constant <- which(apply(data, 2, function(v) !anyNA(v) && all(v == v[1])))
  if (length(constant) > 0)
    stop(sprintf("variable '%s' is constant, which would make every similarity NaN",
                 colnames(data)[constant[1]]), call. = FALSE)
  if (type %in% c("cosine", "boolean")) {
    empty <- which(rowSums(data != 0) == 0)
    if (length(empty) > 0)
      stop(sprintf("object %d has all values 0, so it has no direction and every similarity would be NaN",
                   empty[1]), call. = FALSE)
  }
}

variable_similarity <- function(x, replicates = 1000, progress = interactive()) {
  if (is.data.frame(x)) {
    ok <- vapply(x, function(v) is.numeric(v) || is.ordered(v) || is.logical(v), NA)
    if (!all(ok)) stop(sprintf("variable '%s' must be numeric, logical or an ordered factor",
                               names(x)[!ok][1]), call. = FALSE)
    x <- as.data.frame(lapply(x, as.numeric), col.names = names(x))
    x <- as.matrix(x)
  }
  if (!is.matrix(x) || !(is.numeric(x) || is.logical(x)))
    stop("'x' must be a numeric matrix or a data frame", call. = FALSE)
  if (!is.numeric(replicates) || length(replicates) != 1 || is.na(replicates) ||
      replicates < 1 || replicates != round(replicates) || replicates > .Machine$integer.max)
    stop("'replicates' must be one whole number of at least 1", call. = FALSE)
  labels <- colnames(x)
  if (is.null(labels)) labels <- paste0("V", seq_len(ncol(x)))
  n <- nrow(x)
  p <- ncol(x)
  if (n < 2) stop(sprintf("at least 2 observations are needed, not %d", n), call. = FALSE)
  check_count(p, "variables")
  if (anyNA(x)) {
    v <- which(colSums(is.na(x)) > 0)[1]
    stop(sprintf("variable '%s' holds missing values", labels[v]), call. = FALSE)
  }
  constant <- which(apply(x, 2, function(v) all(v == v[1])))
  if (length(constant) > 0)
    stop(sprintf("variable '%s' is constant, so its ranks carry no information",
                 labels[constant[1]]), call. = FALSE)
  if (as.double(n) * p > .Machine$integer.max)
    stop("the data have too many values for 32-bit ranks", call. = FALSE)
  # Ties are broken by order of appearance, so the ranks are reproducible.
  ranks <- apply(x, 2, rank, ties.method = "first")
  storage.mode(ranks) <- "integer"
  null_sample <- simulate_null(n, as.integer(replicates), progress)
  out <- .C("similarity_empirical_copula", ranks = ranks, n = n, p = p,
            out = double(p * (p - 1) / 2), null_sample = null_sample,
            replicates = as.integer(replicates), NAOK = TRUE, PACKAGE = "Tarvok")$out
  result <- new_simil(out, p, labels, method = "empirical copula", scale = "probability")
  attr(result, "replicates") <- as.integer(replicates)
  result
}

# The null sample of the copula statistic for n observations. Simulating in
# chunks draws the same numbers in the same order as one call, so the
# progress bar changes nothing in the sample.
simulate_null <- function(n, replicates, progress,
                          chunk = max(1L, as.integer(ceiling(2e7 / (as.double(n) * n))))) {
  if (!progress || replicates <= chunk)
    return(.C("simulate_empirical_copula", n = n, null_sample = double(replicates),
              replicates = replicates, PACKAGE = "Tarvok")$null_sample)
  sample <- double(replicates)
  bar <- utils::txtProgressBar(min = 0, max = replicates, style = 3)
  on.exit(close(bar))
  done <- 0L
  while (done < replicates) {
    todo <- min(chunk, replicates - done)
    sample[done + seq_len(todo)] <-
      .C("simulate_empirical_copula", n = n, null_sample = double(todo),
         replicates = todo, PACKAGE = "Tarvok")$null_sample
    done <- done + todo
    utils::setTxtProgressBar(bar, done)
  }
  sample
}

new_simil <- function(values, size, labels, method, scale) {
  structure(values, Size = as.integer(size), Labels = labels, Diag = FALSE,
            Upper = FALSE, method = method, scale = scale, class = "tarvok_simil")
}

print.tarvok_simil <- function(x, digits = getOption("digits"), ...) {
  scale <- switch(attr(x, "scale"),
                  standard = "standardised (mean 0, sd 1 over the pairs)",
                  probability = "probabilities",
                  attr(x, "scale"))
  cat(sprintf("Tarvok similarities between %d %s (%s, %s)\n", attr(x, "Size"),
              if (identical(attr(x, "method"), "empirical copula")) "variables" else "objects",
              attr(x, "method"), scale))
  m <- as.matrix(x)
  m[upper.tri(m, diag = TRUE)] <- NA
  m <- m[-1, -ncol(m), drop = FALSE]
  formatted <- format(m, digits = digits, ...)
  formatted[is.na(m)] <- ""
  print(formatted, quote = FALSE, right = TRUE)
  invisible(x)
}

as.matrix.tarvok_simil <- function(x, ...) {
  n <- attr(x, "Size")
  labels <- attr(x, "Labels")
  if (is.null(labels)) labels <- as.character(seq_len(n))
  m <- matrix(NA_real_, n, n, dimnames = list(labels, labels))
  m[lower.tri(m)] <- unclass(x)
  m[upper.tri(m)] <- t(m)[upper.tri(m)]
  m
}

format.tarvok_simil <- function(x, ...) format(as.vector(unclass(x)), ...)

labels.tarvok_simil <- function(object, ...) attr(object, "Labels")
