# Similarities between objects, returned as
# "tarvok_simil" objects (see simil.R).

object_types <- c(numerical = 1L, cosine = 2L, categorical = 3L,
                  ordinal = 4L, boolean = 5L)

object_similarity <- function(x, type = c("numerical", "cosine", "categorical",
                                          "ordinal", "boolean", "mixed"),
                              asymmetric = NULL) {
  type <- match.arg(type)
  data <- object_columns(x)
  columns <- data$columns
  labels <- data$labels
  rows <- if (is.data.frame(x) || is.matrix(x)) rownames(x) else names(x)
  n <- length(columns[[1]])
  check_count(n, "objects")
  if (type != "mixed") {
    if (!is.null(asymmetric))
      stop(sprintf("'asymmetric' picks the binary columns of type = \"mixed\" that follow the boolean rule; under type = \"%s\" leave it out%s",
                   type, if (type == "boolean") " (every column is asymmetric binary there)" else ""),
           call. = FALSE)
    out <- type_similarity(columns, labels, type, rows)
    return(new_simil(out, n, rows, method = type, scale = "standard"))
  }
  listed <- asymmetric_columns(asymmetric, names(x), labels, length(columns))
  kinds <- character(length(columns))
  for (v in seq_along(columns)) {
    if (listed[v]) {
      columns[[v]] <- asymmetric_codes(columns[[v]], labels[v])
      kinds[v] <- "boolean"
    } else {
      kinds[v] <- column_kind(columns[[v]])
      if (is.na(kinds[v]))
        stop(sprintf("variable %s is of class '%s', which type = \"mixed\" cannot read: use numeric, factor, character, ordered or logical columns",
                     labels[v], class(columns[[v]])[1]), call. = FALSE)
    }
  }
  present <- unique(kinds)
  counts <- vapply(present, function(kind) sum(kinds == kind), 0L)
  parts <- lapply(present, function(kind)
    type_similarity(columns[kinds == kind], labels[kinds == kind], kind, rows,
                    asymmetric = kind == "boolean"))
  # A single kind is that kind's similarity itself, to the last bit.
  out <- if (length(parts) == 1) parts[[1]] else combine_standardised(parts, counts)
  result <- new_simil(out, n, rows, method = "mixed", scale = "standard")
  attr(result, "types") <- counts
  result
}

# The kind of variable a column's class says it is. Logical columns and
# two-level factors are binary variables whose two values count alike:
# categorical, unless listed in `asymmetric`.
column_kind <- function(values) {
  if (is.ordered(values)) "ordinal"
  else if (is.factor(values) || is.character(values) || is.logical(values)) "categorical"
  else if (is.numeric(values)) "numerical"
  else NA_character_
}

# `asymmetric` as one flag per column. Names are matched to the column names
# once, and a name that two columns share is refused: the columns
# themselves are always taken by position.
asymmetric_columns <- function(asymmetric, names, labels, p) {
  listed <- logical(p)
  if (is.null(asymmetric)) return(listed)
  if (is.character(asymmetric)) {
    for (name in unique(asymmetric)) {
      at <- which(names == name)
      if (is.na(name) || length(at) == 0)
        stop(sprintf("'asymmetric' names '%s', which is no column of 'x'", name), call. = FALSE)
      if (length(at) > 1)
        stop(sprintf("'asymmetric' names '%s', which %d columns are called (%s): give their positions instead, e.g. asymmetric = c(%s)",
                     name, length(at), paste("column", at, collapse = ", "),
                     paste(at, collapse = ", ")), call. = FALSE)
      listed[at] <- TRUE
    }
  } else if (is.logical(asymmetric) && length(asymmetric) == p && !anyNA(asymmetric)) {
    listed <- asymmetric
  } else if (is.numeric(asymmetric) && !anyNA(asymmetric) &&
             all(asymmetric == round(asymmetric)) && all(asymmetric >= 1 & asymmetric <= p)) {
    listed[asymmetric] <- TRUE
  } else {
    stop(sprintf("'asymmetric' must give columns of 'x' by name or by position (1 to %d), or be one TRUE/FALSE per column",
                 p), call. = FALSE)
  }
  listed
}

# An asymmetric binary column as 0/1: logical, 0/1 numbers, or a factor of
# two levels whose second level is the one present (1).
asymmetric_codes <- function(values, label) {
  if (is.factor(values) && nlevels(values) <= 2) return(as.integer(values) - 1L)
  observed <- values[!is.na(values)]
  if (is.logical(values) || (is.numeric(values) && all(observed == 0 | observed == 1)))
    return(as.double(values))
  stop(sprintf("variable %s is listed in 'asymmetric' but is not binary: an asymmetric column must be logical, 0/1 or a factor of two levels (the second level counts as present)",
               label), call. = FALSE)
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
type_similarity <- function(columns, labels, type, rows, asymmetric = FALSE) {
  codes <- lapply(seq_along(columns), function(v) object_column(columns[[v]], labels[v], type))
  data <- matrix(unlist(codes, use.names = FALSE), ncol = length(codes))
  storage.mode(data) <- "double"
  check_variables(data, labels, type, rows, asymmetric)
  out <- objects_call(data, object_types[[type]])
  if (anyNA(out) && all(is.nan(out))) stop(degenerate_cause(columns, labels, type), call. = FALSE)
  out
}

# Why every similarity came out NaN, in the words of the data.
degenerate_cause <- function(columns, labels, type) {
  start <- "every similarity came out NaN: "
  n <- length(columns[[1]])
  if (n == 2)
    return(paste0(start, "with 2 objects there is a single pair, and its standardised value is 0/0; compare at least 3 objects"))
  if (type %in% c("numerical", "cosine")) {
    size <- vapply(columns, function(v) max(abs(v)), 0)
    tiny <- vapply(columns, function(v) { a <- abs(v[v != 0]); if (length(a)) max(a) else 0 }, 0)
    if (any(size > 1e150))
      return(sprintf("%svariable %s holds values up to %g, whose squares overflow; rescale the data first, e.g. with scale(x)",
                     start, labels[which.max(size)], max(size)))
    if (any(tiny < 1e-150))
      return(sprintf("%svariable %s holds values so small (at most %g) that their squares underflow; rescale the data first, e.g. with scale(x)",
                     start, labels[which.min(tiny)], min(tiny)))
  }
  paste0(start, "the data are degenerate (for example every variable constant over the pairs)")
}

# The data as a list of columns, one per variable, taken by position (a
# data frame's columns, a matrix's columns, or a single vector or factor),
# with the label each column has in messages.
object_columns <- function(x) {
  # Distances or similarities already computed are not data: read as a
  # vector they would be one variable over the pairs.
  if (inherits(x, c("dist", "simil", "tarvok_simil")))
    stop(sprintf("'x' is a %s object, which holds %s between objects, not their data: pass the data themselves (a data frame or a matrix with one row per object), e.g. object_similarity(USArrests)",
                 class(x)[1],
                 if (inherits(x, c("simil", "tarvok_simil"))) "similarities" else "distances"),
         call. = FALSE)
  if (is.factor(x) || (is.atomic(x) && is.null(dim(x)))) {
    columns <- list(x)
    names <- "V1"
  } else if (is.data.frame(x)) {
    columns <- unname(as.list(x))
    names <- names(x)
  } else if (is.matrix(x) && is.atomic(x)) {
    columns <- lapply(seq_len(ncol(x)), function(v) x[, v])
    names <- if (is.null(colnames(x))) paste0("V", seq_len(ncol(x))) else colnames(x)
  } else {
    stop("'x' must be a matrix or a data frame", call. = FALSE)
  }
  if (length(columns) == 0) stop("'x' has no variables", call. = FALSE)
  labels <- column_labels(names, length(columns))
  nested <- which(!vapply(columns, function(v) is.null(dim(v)), NA))
  if (length(nested) > 0)
    stop(sprintf("variable %s is a matrix inside the data frame: give each of its columns a column of its own, e.g. with do.call(data.frame, as.list(x))",
                 labels[nested[1]]), call. = FALSE)
  list(columns = columns, labels = labels)
}

# How messages name each column: its name in quotes; with the position too
# where several columns share the name; the position alone where the name
# is empty or missing.
column_labels <- function(names, p) {
  if (is.null(names)) names <- rep(NA_character_, p)
  empty <- is.na(names) | names == ""
  shared <- !empty & (duplicated(names) | duplicated(names, fromLast = TRUE))
  labels <- sprintf("'%s'", names)
  labels[shared] <- sprintf("'%s' (column %d)", names[shared], which(shared))
  labels[empty] <- sprintf("%d (unnamed)", which(empty))
  labels
}

object_column <- function(values, name, type) {
  bad <- function(what) stop(sprintf("variable %s %s", name, what), call. = FALSE)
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

# Variables that would make every similarity NaN, or that only look like
# variables, are named up front.
check_variables <- function(data, labels, type, rows, asymmetric = FALSE) {
  # Missing categorical values are categories of their own, so a column
  # holding one is never constant.
  constant <- which(apply(data, 2, function(v) !anyNA(v) && all(v == v[1])))
  if (length(constant) > 0)
    stop(sprintf("variable %s is constant, which would make every similarity NaN",
                 labels[constant[1]]), call. = FALSE)
  if (type == "categorical") check_identifiers(data, labels)
  if (type %in% c("cosine", "boolean")) {
    empty <- which(rowSums(data != 0) == 0)
    if (length(empty) > 0) {
      object <- if (is.null(rows) || rows[empty[1]] == as.character(empty[1])) sprintf("object %d", empty[1])
                else sprintf("object %d ('%s')", empty[1], rows[empty[1]])
      others <- if (length(empty) > 1) sprintf(" (and %d other object%s)", length(empty) - 1, if (length(empty) > 2) "s" else "") else ""
      shown <- if (length(labels) > 8) paste(c(labels[1:8], sprintf("%d more", length(labels) - 8)), collapse = ", ")
               else paste(labels, collapse = ", ")
      stop(sprintf("%s%s has all values 0 in the %scolumn%s %s, so it has no direction and every similarity would be NaN%s",
                   object, others, if (asymmetric) "asymmetric " else "",
                   if (length(labels) > 1) "s" else "", shown,
                   if (asymmetric) ": list in 'asymmetric' only columns where a 1 (TRUE) is what objects share, and leave the others symmetric"
                   else ""),
           call. = FALSE)
    }
  }
}

# A nominal column with a different value for (almost) every object is an
# identifier, a name or a code, not a variable: (almost) no two objects
# share a category, so it adds about the same amount to every pair, and
# beside other columns it only shifts the weights of the kinds. It is
# refused alone and among other columns alike, all such columns named at
# once.
identifier_share <- 0.9
check_identifiers <- function(data, labels) {
  counts <- apply(data, 2, function(v) {
    observed <- v[!is.na(v)]
    c(distinct = length(unique(observed)), observed = length(observed))
  })
  found <- which(counts["observed", ] >= 3 &
                 counts["distinct", ] >= identifier_share * counts["observed", ])
  if (length(found) == 0) return(invisible())
  what <- vapply(found, function(v) {
    k <- counts[, v]
    if (k[["distinct"]] == k[["observed"]]) sprintf("%s (a different value for every one of its %d objects)", labels[v], k[["observed"]])
    else sprintf("%s (%d different values among %d objects)", labels[v], k[["distinct"]], k[["observed"]])
  }, "")
  stop(sprintf("%s %s %s: no two objects share a category, so %s nothing about which objects are alike; leave %s out (or use %s for the row names)",
               if (length(found) == 1) "variable" else "variables",
               paste(what, collapse = ", "),
               if (length(found) == 1) "looks like an identifier" else "look like identifiers",
               if (length(found) == 1) "it says" else "they say",
               if (length(found) == 1) "it" else "them",
               if (length(found) == 1) "it" else "one"),
       call. = FALSE)
}
