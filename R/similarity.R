# Similarities between objects, returned as
# "tarvok_simil" objects (see simil.R).

object_types <- c(numerical = 1L, cosine = 2L, categorical = 3L,
                  ordinal = 4L, boolean = 5L)

# dist()'s and proxy's name for the measure, typed here by habit: the kind
# of variables goes in 'type', and each kind has its one standardised
# similarity (numerical variables: from Euclidean distances).
object_habits <- list(method = function(value) {
  type <- if (identical(value, "cosine")) "cosine" else "numerical"
  sprintf("the kind of variables goes in 'type' (\"numerical\", \"cosine\", \"categorical\", \"ordinal\", \"boolean\" or \"mixed\"), and each kind has one similarity%s: object_similarity(x, type = \"%s\")",
          if (identical(value, "euclidean")) ", that of numerical variables from Euclidean distances" else "",
          type)
})

object_similarity <- function(x, type = c("numerical", "cosine", "categorical",
                                          "ordinal", "boolean", "mixed"),
                              asymmetric = NULL, na = c("pairwise", "fail"),
                              weights = NULL, ...) {
  refuse_extra_arguments(list(...), "object_similarity",
                         c("x", "type", "asymmetric", "na", "weights"), object_habits)
  type <- match.arg(type)
  na <- match.arg(na)
  given <- list(asymmetric = asymmetric, weights = weights)
  if (looks_like_correlation(x))
    stop("'x' looks like a correlation matrix: object_similarity takes the data themselves (objects in rows, variables in columns); to cluster the variables by these correlations, tarvok_hclust(R, \"average\") reads them as similarities",
         call. = FALSE)
  data <- object_columns(x)
  columns <- data$columns
  labels <- data$labels
  rows <- if (is.data.frame(x) || is.matrix(x)) rownames(x) else names(x)
  n <- length(columns[[1]])
  check_count(n, "objects")
  if (type != "mixed" && !is.null(asymmetric))
    stop(sprintf("'asymmetric' picks the binary columns of type = \"mixed\" that follow the boolean rule; under type = \"%s\" leave it out%s",
                 type, if (type == "boolean") " (every column is asymmetric binary there)" else ""),
         call. = FALSE)
  listed <- asymmetric_columns(asymmetric, data$names, labels, length(columns))
  weights <- column_weights(weights, length(columns), data$names)
  # A column of weight 0 is left out, as if it were not there.
  used <- weights > 0
  columns <- columns[used]
  labels <- labels[used]
  listed <- listed[used]
  weights <- weights[used]
  if (type != "mixed") {
    out <- type_similarity(columns, labels, type, rows, na, weights, check = FALSE)
    # attr<- copies a shared vector even to drop an attribute it lacks,
    # and out has n^2 / 2 values: dropped where it is set, and before a
    # function that reads out has made it shared.
    absent <- attr(out, "absent")
    if (!is.null(absent)) attr(out, "absent") <- NULL
    # One pass over the n^2 / 2 values finds what the check, the report of
    # empty pairs and the recorded range need.
    summary <- value_summary(out)
    check_degenerate(out, summary[3], columns, labels, type)
    report_empty_pairs(out, n, absent, missing = summary[3])
    source <- if (type %in% c("categorical", "boolean")) similarity_source(x, type, na, given)
    return(new_simil(out, n, rows, method = type, scale = "standard",
                     range = summary[1:2], source = source))
  }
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
    type_similarity(columns[kinds == kind], labels[kinds == kind], kind, rows, na,
                    weights[kinds == kind], asymmetric = kind == "boolean"))
  # Pairs of absent objects were reported with their kind's similarity.
  absent <- unlist(lapply(parts, attr, "absent"))
  # Only where it is set: attr<- on a vector the list shares wraps it, and
  # the combination would then copy the wrapped values to write over them.
  parts <- lapply(parts, function(part) {
    if (!is.null(attr(part, "absent"))) attr(part, "absent") <- NULL
    part
  })
  # A single kind is that kind's similarity itself, to the last bit.
  out <- if (length(parts) == 1) parts[[1]]
         else combine_standardised(parts, vapply(present, function(kind) sum(weights[kinds == kind]), 0))
  summary <- value_summary(out)
  report_empty_pairs(out, n, absent, missing = summary[3])
  new_simil(out, n, rows, method = "mixed", scale = "standard", types = counts,
            range = summary[1:2], source = similarity_source(x, "mixed", na, given))
}

# What similarities of categories were built from, so that tarvok_levels()
# can draw null data sets of the same columns (R shares the data, copying
# nothing until one side changes).
similarity_source <- function(x, type, na, given)
  c(list(data = x, type = type, na = na), given[!vapply(given, is.null, TRUE)])

# One non-negative weight per column (1 when not given); a weight 2 counts a
# column as two identical columns. Only the ratios of the weights matter
# (the sum is standardised again), so equal weights are all 1 and change
# nothing, and unequal ones are scaled by a power of 4 that brings the
# largest into (1/4, 1]: no sum overflows or underflows, and the scaling is
# exact, under the square root of the mixed combination too, so the result
# is the one the weights would give without overflow.
# Named weights are read by position like any vector, so their names must be
# the columns' own names in the columns' order: other names would be
# dropped without a word, and a reordered vector would weight the wrong
# columns.
column_weights <- function(weights, p, columns = NULL) {
  if (is.null(weights)) return(rep(1, p))
  given <- names(weights)
  if (!is.null(columns) && !is.null(given) && length(weights) == p && !identical(given, columns)) {
    unknown <- setdiff(given, columns)
    stop(if (length(unknown))
           sprintf("'weights' names '%s', which is no column of 'x': name the weights by the columns of 'x', or leave them unnamed",
                   unknown[1])
         else "'weights' names the columns of 'x' in another order, but weights are taken by position: reorder them, weights[colnames(x)]",
         call. = FALSE)
  }
  if (!is.numeric(weights) || is.object(weights) || length(weights) != p || anyNA(weights) ||
      any(!is.finite(weights)) || any(weights < 0))
    stop(sprintf("'weights' must hold one finite, non-negative number per column of 'x' (%d)", p),
         call. = FALSE)
  if (all(weights == 0)) stop("'weights' are all 0, which leaves no variable", call. = FALSE)
  weights <- as.double(weights)
  used <- weights > 0
  if (all(weights[used] == weights[used][1])) return(as.double(used))
  largest <- max(weights)
  k <- ceiling(log(largest, 4))
  # In two steps, as 4^-k itself can leave the range of doubles.
  relative <- weights * 2^-k * 2^-k
  lost <- which(used & relative < .Machine$double.xmin)
  if (length(lost) > 0)
    stop(sprintf("'weights' span more than doubles can hold: the weight of column %d (%g) is below %g times the largest (%g), which is as good as 0; give it weight 0 to leave the column out",
                 lost[1], weights[lost[1]], .Machine$double.xmin, largest), call. = FALSE)
  relative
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

# Per-kind standardised similarities S_t, each from p_t columns (the sum of
# their weights), weighed by sqrt(p_t) and standardised again over the
# pairs. Within one kind, the
# library sums the p_t standardised contributions and divides by their
# spread, about sqrt(p_t) for unrelated variables; so sqrt(p_t) * S_t is
# about that sum, and every column weighs about the same, as it would
# within a single kind.
#
# A pair that some kinds leave NaN (no variable of that kind observed on
# both objects) is combined from the kinds it has, on the scale of all of
# them: times sqrt(sum of all p_t / sum of its p_t), as within a kind.
#
# The combining is done in TarvokExt (src/objects/mixed_combine.cpp), in two passes
# without whole-vector temporaries:
# the result is written over parts[[1]], so the parts must be vectors that
# nothing else holds (fresh results of the library or of TarvokExt).
combine_standardised <- function(parts, counts) {
  .Call(C_ext_mixed_combine, parts, sqrt(as.double(counts)), as.double(counts))
}

# Pairs with no variable observed on both objects are NaN; they are
# reported once, with the first of them.
report_empty_pairs <- function(values, n, reported = NULL, missing = NULL) {
  if (if (is.null(missing)) !anyNA(values) else missing == 0) return(invisible())
  empty <- setdiff(which(is.nan(values)), reported)
  if (length(empty) == 0) return(invisible())
  first <- pair_objects(empty[1], n)
  warning(sprintf("%d of %.0f pairs of objects have no variable observed on both objects, so their similarity is NaN (the first: objects %d and %d)",
                  length(empty), as.double(length(values)), first$i, first$j),
          call. = FALSE)
}

# One kind's similarities from its columns, with the checks that keep
# degenerate results from reaching the user.
# Without check, the caller checks the result (check_degenerate).
type_similarity <- function(columns, labels, type, rows, na, weights, asymmetric = FALSE,
                            check = TRUE) {
  # Map() rather than a function written here, which would keep this
  # frame alive and with it a second reference to the result: dropping an
  # attribute of the result would then copy it.
  codes <- Map(object_column, columns, labels, MoreArgs = list(type = type, na = na))
  data <- matrix(unlist(codes, use.names = FALSE), ncol = length(codes))
  storage.mode(data) <- "double"
  check_variables(data, labels, type, rows)
  absent <- if (type == "boolean") absent_objects(data) else integer(0)
  out <- if (length(absent) > 0) presence_similarity(data, weights, absent, labels, rows, asymmetric)
         else if (anyNA(data) || any(weights != 1)) pairwise_call(data, type, weights)
         else objects_call(data, object_types[[type]])
  if (check) check_degenerate(out, count_missing(out), columns, labels, type)
  out
}

# Every similarity NaN is refused with its cause; `missing` is the number
# of NA and NaN values (or NA: some, how many unknown).
check_degenerate <- function(out, missing, columns, labels, type) {
  if ((is.na(missing) || (missing > 0 && missing == length(out))) && all(is.nan(out)))
    stop(degenerate_cause(columns, labels, type), call. = FALSE)
}

# Objects with nothing present in boolean columns: every observed value 0
# (an object with nothing observed is missing, not absent).
absent_objects <- function(data)
  which(rowSums(data != 0, na.rm = TRUE) == 0 & rowSums(!is.na(data)) > 0)

# Boolean similarities where some objects have nothing present. Such an
# object has no direction, but it shares no presence with any object: its
# row stays 0 where the others are scaled to unit (weighted) length, so
# against an object with something present it reads as sharing nothing.
# Two absent objects share no presence either, and nothing else: their
# pair is NA, and is counted out of the standardisation as a pair with no
# common variable is. The boolean rule is the squared-difference rule on
# unit rows (both are affine in the squared difference of each column), so
# the scaled rows go through the numerical rule; standardising again over
# the pairs kept gives what standardising the sums over them would.
presence_similarity <- function(data, weights, absent, labels, rows, asymmetric) {
  message(object_notes[["boolean"]])
  norm <- sqrt(rowSums(sweep(data^2, 2, weights, `*`), na.rm = TRUE))
  norm[absent] <- 1
  scaled <- data / norm
  out <- .Call(C_ext_object_pairwise, scaled, object_types[["numerical"]], as.double(weights))
  both <- pair_positions(absent, nrow(data))
  out[both] <- NaN
  out <- .Call(C_ext_standardise_present, out)
  if (length(both) > 0) {
    first <- if (is.null(rows) || rows[absent[1]] == as.character(absent[1])) sprintf("object %d", absent[1])
             else sprintf("object %d ('%s')", absent[1], rows[absent[1]])
    pairs <- if (length(both) == 1) "their pair shares no presence and is NA"
             else sprintf("the %.0f pairs among them share no presence and are NA", as.double(length(both)))
    warning(sprintf("%d objects (the first: %s) have all values 0 in the %scolumn%s, so %s, counted out of the standardisation as pairs with no variable observed on both objects are",
                    length(absent), first, if (asymmetric) "asymmetric " else "boolean ",
                    if (length(labels) > 1) "s" else "", pairs),
            call. = FALSE)
    attr(out, "absent") <- both
  }
  out
}

# Positions in the pair vector of n of every pair of the given objects.
pair_positions <- function(objects, n) {
  objects <- as.double(sort(objects))
  k <- length(objects)
  if (k < 2) return(numeric(0))
  i <- rep(objects, (k - 1):0)
  j <- unlist(lapply(2:k, function(a) objects[a:k]))
  j + (i - 1) * n - i * (i + 1) / 2
}

# Why every similarity came out NaN, in the words of the data.
degenerate_cause <- function(columns, labels, type) {
  start <- "every similarity came out NaN: "
  n <- length(columns[[1]])
  if (n == 2)
    return(paste0(start, "with 2 objects there is a single pair, and its standardised value is 0/0; compare at least 3 objects"))
  if (type %in% c("numerical", "cosine")) {
    size <- vapply(columns, function(v) max(abs(v), na.rm = TRUE), 0)
    tiny <- vapply(columns, function(v) { a <- abs(v[!is.na(v) & v != 0]); if (length(a)) max(a) else 0 }, 0)
    if (any(size > 1e150))
      return(sprintf("%svariable %s holds values up to %g, whose squares overflow; rescale the data first, e.g. with scale(x)",
                     start, labels[which.max(size)], max(size)))
    if (any(tiny < 1e-150))
      return(sprintf("%svariable %s holds values so small (at most %g) that their squares underflow; rescale the data first, e.g. with scale(x)",
                     start, labels[which.min(tiny)], min(tiny)))
  }
  if (any(vapply(columns, anyNA, NA)))
    return(paste0(start, "no pair of objects has a variable observed on both objects (or the data are otherwise degenerate)"))
  paste0(start, "the data are degenerate (for example every variable constant over the pairs)")
}

# The data as a list of columns, one per variable, taken by position (a
# data frame's columns, a matrix's columns, or a single vector or factor),
# with their names and the label each column has in messages.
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
    check_data_frame(x)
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
  list(columns = columns, names = names, labels = labels)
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

object_column <- function(values, name, type, na) {
  bad <- function(what) stop(sprintf("variable %s %s", name, what), call. = FALSE)
  missing_values <- function() {
    if (is.numeric(values) && any(is.infinite(values)))
      bad(sprintf("holds infinite values, which %s similarities cannot take: remove those objects or replace the values first", type))
    if (na == "fail" && anyNA(values))
      bad(sprintf("holds missing values, which na = \"fail\" refuses: with na = \"pairwise\" (the default) each pair is compared on the variables observed on both objects, or remove those objects first (na.omit(x))"))
  }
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
      missing_values()
      as.double(values)
    },
    ordinal = {
      if (is.factor(values)) {
        if (!is.ordered(values)) bad("is an unordered factor: use an ordered factor or integer codes")
        values <- as.integer(values)
      }
      if (!is.numeric(values)) bad("must be an ordered factor or whole numbers")
      missing_values()
      if (any(values != round(values), na.rm = TRUE)) bad("must hold whole numbers (ranks or integer codes)")
      # The library keeps a table over the range of the codes: a range far
      # wider than the data only costs memory, and ranks carry the same order.
      # In doubles: the span of two extreme integers overflows an integer.
      span <- if (all(is.na(values))) 0 else diff(as.double(range(values, na.rm = TRUE)))
      if (span > max(1e6, 100 * length(values)))
        bad(sprintf("has codes spread over a range of %.0f, which would need far more memory than the data: use its ranks, e.g. rank(x, ties.method = \"min\")",
                    span))
      as.double(values)
    },
    boolean = {
      if (is.logical(values)) values <- as.double(values)
      if (!is.numeric(values)) bad("must be logical or 0/1")
      missing_values()
      if (any(values != 0 & values != 1, na.rm = TRUE)) bad("must be logical or 0/1")
      as.double(values)
    })
}

# Variables that would make every similarity NaN, or that only look like
# variables, are named up front. (Boolean objects with nothing present are
# no refusal: see presence_similarity.)
check_variables <- function(data, labels, type, rows) {
  observed <- colSums(!is.na(data))
  few <- which(observed < 2)
  if (length(few) > 0)
    stop(sprintf("variable %s is observed on %s, so it compares no pair of objects: leave it out",
                 labels[few[1]], if (observed[few[1]] == 0) "no object" else "only 1 object"),
         call. = FALSE)
  constant <- constant_column(data)
  if (constant > 0)
    stop(sprintf("variable %s is constant%s, which would make every similarity NaN",
                 labels[constant],
                 if (anyNA(data[, constant])) " on the objects where it is observed" else ""),
         call. = FALSE)
  if (type == "categorical") check_identifiers(data, labels)
  if (type == "cosine") {
    # Objects with nothing observed are missing, not empty.
    empty <- which(rowSums(data != 0, na.rm = TRUE) == 0 & rowSums(!is.na(data)) > 0)
    if (length(empty) > 0) {
      object <- if (is.null(rows) || rows[empty[1]] == as.character(empty[1])) sprintf("object %d", empty[1])
                else sprintf("object %d ('%s')", empty[1], rows[empty[1]])
      others <- if (length(empty) > 1) sprintf(" (and %d other object%s)", length(empty) - 1, if (length(empty) > 2) "s" else "") else ""
      shown <- if (length(labels) > 8) paste(c(labels[1:8], sprintf("%d more", length(labels) - 8)), collapse = ", ")
               else paste(labels, collapse = ", ")
      stop(sprintf("%s%s has all values 0 in the column%s %s, so it has no direction and every similarity would be NaN",
                   object, others, if (length(labels) > 1) "s" else "", shown),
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

# The library's note on the kind of variables, for similarities computed
# beside the library (missing values or weights), so that every call says
# the same whichever path it takes.
object_notes <- c(
  numerical = "QVRsim: the objects are assumed to be described by numerical variables",
  cosine = "QVRsim: the objects are assumed to be described by numerical variables",
  categorical = "QVRsim: the objects are assumed to be described by categorical variables",
  ordinal = "QVRsim: the objects are assumed to be described by ranks induced by ordinal variables",
  boolean = "QVRsim: the objects are assumed to be described by boolean variables")

# One kind's similarities with missing values: each pair over the
# variables observed on both objects (see src/objects/object_pairwise.cpp).
pairwise_call <- function(data, type, weights) {
  message(object_notes[[type]])
  .Call(C_ext_object_pairwise, data, object_types[[type]], as.double(weights))
}
