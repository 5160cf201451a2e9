# Similarities between objects, returned as
# "tarvok_simil" objects (see simil.R).

max_objects <- 46340L

object_types <- c(numerical = 1L, cosine = 2L, categorical = 3L,
                  ordinal = 4L, boolean = 5L)

object_similarity <- function(x, type = c("numerical", "cosine", "categorical",
                                          "ordinal", "boolean", "mixed")) {
  type <- match.arg(type)
  columns <- object_columns(x)
  labels <- if (is.data.frame(x) || is.matrix(x)) rownames(x) else names(x)
  n <- length(columns[[1]])
  check_count(n, "objects")
  if (type != "mixed") {
    out <- type_similarity(columns, type)
    return(new_simil(out, n, labels, method = type, scale = "standard"))
  }
  kinds <- vapply(columns, column_kind, "")
  unknown <- which(is.na(kinds))
  if (length(unknown) > 0)
    stop(sprintf("variable '%s' is of class '%s', which type = \"mixed\" cannot read: use numeric, factor, character, ordered or logical columns",
                 names(columns)[unknown[1]], class(columns[[unknown[1]]])[1]), call. = FALSE)
  present <- unique(kinds)
  counts <- vapply(present, function(kind) sum(kinds == kind), 0L)
  parts <- lapply(present, function(kind) type_similarity(columns[kinds == kind], kind))
  # A single kind is that kind's similarity itself, to the last bit.
  out <- if (length(parts) == 1) parts[[1]] else combine_standardised(parts, counts)
  result <- new_simil(out, n, labels, method = "mixed", scale = "standard")
  attr(result, "types") <- counts
  result
}

# The kind of variable a column's class says it is.
column_kind <- function(values) {
  if (is.ordered(values)) "ordinal"
  else if (is.factor(values) || is.character(values)) "categorical"
  else if (is.logical(values)) "boolean"
  else if (is.numeric(values)) "numerical"
  else NA_character_
}

# Per-kind standardised similarities S_t, each from p_t columns, weighed by
# sqrt(p_t) and standardised again over the pairs. Within one kind, the
# library sums the p_t standardised contributions and divides by their
# spread, about sqrt(p_t) for unrelated variables; so sqrt(p_t) * S_t is
# about that sum, and every column weighs about the same, as it would
# within a single kind.
combine_standardised <- function(parts, counts) {
  total <- Reduce(`+`, Map(function(s, p) sqrt(p) * s, parts, counts))
  centred <- total - mean(total)
  centred / sqrt(mean(centred^2))
}

# One kind's similarities from its columns, with the checks that keep
# degenerate results from reaching the user.
type_similarity <- function(columns, type) {
  codes <- lapply(names(columns), function(v) object_column(columns[[v]], v, type))
  data <- matrix(unlist(codes, use.names = FALSE), ncol = length(codes),
                 dimnames = list(NULL, names(columns)))
  storage.mode(data) <- "double"
  check_variables(data, type)
  out <- objects_call(data, object_types[[type]])
  if (anyNA(out) && all(is.nan(out))) stop(degenerate_cause(columns, type), call. = FALSE)
  out
}

# Why every similarity came out NaN, in the words of the data.
degenerate_cause <- function(columns, type) {
  start <- "every similarity came out NaN: "
  n <- length(columns[[1]])
  if (n == 2)
    return(paste0(start, "with 2 objects there is a single pair, and its standardised value is 0/0; compare at least 3 objects"))
  if (type %in% c("numerical", "cosine")) {
    size <- vapply(columns, function(v) max(abs(v)), 0)
    tiny <- vapply(columns, function(v) { a <- abs(v[v != 0]); if (length(a)) max(a) else 0 }, 0)
    if (any(size > 1e150))
      return(sprintf("%svariable '%s' holds values up to %g, whose squares overflow; rescale the data first, e.g. with scale(x)",
                     start, names(columns)[which.max(size)], max(size)))
    if (any(tiny < 1e-150))
      return(sprintf("%svariable '%s' holds values so small (at most %g) that their squares underflow; rescale the data first, e.g. with scale(x)",
                     start, names(columns)[which.min(tiny)], min(tiny)))
  }
  paste0(start, "the data are degenerate (for example every variable constant over the pairs)")
}

# The data as a named list of columns, one per variable: a data frame's
# columns, a matrix's columns, or a single vector or factor.
object_columns <- function(x) {
  # Distances or similarities already computed are not data: read as a
  # vector they would be one variable over the pairs.
  if (inherits(x, c("dist", "simil", "tarvok_simil")))
    stop(sprintf("'x' is a %s object, which holds %s between objects, not their data: pass the data themselves (a data frame or a matrix with one row per object), e.g. object_similarity(USArrests)",
                 class(x)[1],
                 if (inherits(x, c("simil", "tarvok_simil"))) "similarities" else "distances"),
         call. = FALSE)
  if (is.factor(x) || (is.atomic(x) && is.null(dim(x)))) {
    columns <- list(V1 = x)
  } else if (is.data.frame(x)) {
    columns <- as.list(x)
    nested <- which(!vapply(columns, function(v) is.null(dim(v)), NA))
    if (length(nested) > 0)
      stop(sprintf("variable '%s' is a matrix inside the data frame: give each of its columns a column of its own, e.g. with do.call(data.frame, as.list(x))",
                   names(columns)[nested[1]]), call. = FALSE)
    if (length(columns) > 0 && is.null(names(columns)))
      names(columns) <- paste0("V", seq_along(columns))
  } else if (is.matrix(x) && is.atomic(x)) {
    columns <- lapply(seq_len(ncol(x)), function(v) x[, v])
    names(columns) <- if (is.null(colnames(x))) paste0("V", seq_len(ncol(x))) else colnames(x)
  } else {
    stop("'x' must be a matrix or a data frame", call. = FALSE)
  }
  if (length(columns) == 0) stop("'x' has no variables", call. = FALSE)
  columns
}

object_column <- function(values, name, type) {
  bad <- function(what) stop(sprintf("variable '%s' %s", name, what), call. = FALSE)
  missing_values <- function()
    if (anyNA(values) || (is.numeric(values) && any(is.infinite(values))))
      bad(sprintf("holds missing or infinite values, which %s similarities cannot take: remove those objects first (na.omit(x) removes the missing ones)", type))
  switch(type,
    numerical = , cosine = {
      if (!is.numeric(values) || is.factor(values))
        bad(sprintf("is of class '%s', not numeric: for data of several kinds use type = \"mixed\", or leave the column out",
                    class(values)[1]))
      missing_values()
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
      missing_values()
      if (any(values != round(values))) bad("must hold whole numbers (ranks or integer codes)")
      # The library keeps a table over the range of the codes: a range far
      # wider than the data only costs memory, and ranks carry the same order.
      span <- diff(range(values))
      if (span > max(1e6, 100 * length(values)))
        bad(sprintf("has codes spread over a range of %.0f, which would need far more memory than the data: use its ranks, e.g. rank(x, ties.method = \"min\")",
                    span))
      as.double(values)
    },
    boolean = {
      if (is.logical(values)) values <- as.double(values)
      if (!is.numeric(values)) bad("must be logical or 0/1")
      missing_values()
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
  # Missing categorical values are categories of their own, so a column
  # holding one is never constant.
  constant <- which(apply(data, 2, function(v) !anyNA(v) && all(v == v[1])))
  if (length(constant) > 0)
    stop(sprintf("variable '%s' is constant, which would make every similarity NaN",
                 colnames(data)[constant[1]]), call. = FALSE)
  # A category shared by no two objects makes a constant contribution; with
  # nothing else to go on, the similarities would be rounding noise.
  if (type == "categorical" &&
      all(apply(data, 2, function(v) anyDuplicated(v[!is.na(v)]) == 0)))
    stop(if (ncol(data) == 1) sprintf("variable '%s' has a different value for every object, so no two objects share a category and every similarity would be NaN", colnames(data))
         else "every categorical variable has a different value for every object, so no two objects share a category and every similarity would be NaN",
         call. = FALSE)
  if (type %in% c("cosine", "boolean")) {
    empty <- which(rowSums(data != 0) == 0)
    if (length(empty) > 0)
      stop(sprintf("object %d has all values 0, so it has no direction and every similarity would be NaN",
                   empty[1]), call. = FALSE)
  }
}
