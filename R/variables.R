# Similarities between variables: the empirical-copula statistic of their
# ranks, judged against a simulated null sample, as "tarvok_simil" objects.

variable_similarity <- function(x, replicates = 1000, progress = interactive(),
                                ties = c("midrank", "random"), weights = NULL,
                                algorithm = c("exact", "literal"), na = c("pairwise", "fail"), ...) {
  refuse_extra_arguments(list(...), "variable_similarity",
                         c("x", "replicates", "progress", "ties", "weights", "algorithm", "na"),
                         list(method = function(value) sprintf(
                           "it compares variables by the empirical-copula statistic of their ranks, judged against its null sample; for the correlations themselves use R <- cor(x, method = %s), which tarvok_hclust(R, \"average\") clusters as similarities",
                           call_value(value))))
  check_flag(progress, "progress")
  algorithm <- match.arg(algorithm)
  na <- match.arg(na)
  # The library's routines know ranks without ties only: with them, ties
  # are broken at random unless asked otherwise.
  ties <- if (missing(ties) && algorithm == "literal") "random" else match.arg(ties)
  x <- variable_matrix(x)
  nominal <- attr(x, "nominal")
  attr(x, "nominal") <- NULL
  check_draws(replicates, "replicates")
  replicates <- as.integer(replicates)
  labels <- colnames(x)
  if (is.null(labels)) labels <- paste0("V", seq_len(ncol(x)))
  if (any(nominal) && (algorithm == "literal" || ties == "random"))
    stop(sprintf("variable '%s' is an unordered factor with %d levels, which have no order for ranks: only algorithm = \"exact\" with ties = \"midrank\" (the default) compares it, by a contingency or Kruskal-Wallis statistic",
                 labels[which(nominal)[1]], length(unique(x[!is.na(x[, which(nominal)[1]]), which(nominal)[1]]))),
         call. = FALSE)
  weights <- frequency_weights(weights, nrow(x))
  # The counts of a table left among its variables would be compared too.
  if (!is.null(weights)) {
    counted <- which(by_column(x, function(v) isTRUE(all(v == weights)), NA) & !nominal)
    if (length(counted) > 0)
      stop(sprintf("variable '%s' holds the weights themselves: leave it out of 'x', e.g. variable_similarity(d[c(\"Sex\", \"Age\")], weights = d$Freq)",
                   labels[counted[1]]), call. = FALSE)
    x <- x[weights > 0, , drop = FALSE]
    weights <- weights[weights > 0]
  }
  n <- if (is.null(weights)) nrow(x) else sum(weights)
  p <- ncol(x)
  # With 2 observations every statistic equals every null value, and with 3
  # there are two values in all: the similarities would say nothing.
  if (n < 4)
    stop(sprintf("at least 4 observations are needed, not %d%s", n,
                 if (is.null(weights)) "" else " (the total weight)"), call. = FALSE)
  check_count(p, "variables")
  if (na == "fail")
    check_no_missing(x, labels, "remove those observations first, e.g. with na.omit(x)")
  if (algorithm == "literal" && anyNA(x))
    stop(sprintf("variable '%s' holds missing values, which algorithm = \"literal\" (the library's routine over complete ranks) cannot take: remove those observations first, e.g. with na.omit(x), or leave algorithm at \"exact\", which compares each pair on the observations where both are present",
                 labels[which(colSums(is.na(x)) > 0)[1]]), call. = FALSE)
  unobserved <- which(by_column(x, function(v) all(is.na(v)), NA))
  if (length(unobserved) > 0)
    stop(sprintf("variable '%s' has no observed value: leave it out", labels[unobserved[1]]),
         call. = FALSE)
  check_not_constant(x, labels, "so its ranks carry no information")
  if (as.double(n) * p > .Machine$integer.max)
    stop("the data have too many values for 32-bit ranks", call. = FALSE)
  if (algorithm == "exact" && n > exact_limit)
    stop(sprintf("algorithm = \"exact\" serves at most %d observations, not %.0f",
                 exact_limit, n), call. = FALSE)
  tied <- function() !is.null(weights) && any(weights > 1) ||
    any(by_column(x, anyDuplicated, 0L) > 0)
  if (algorithm == "literal" && ties == "midrank" && tied())
    stop("algorithm = \"literal\" breaks ties at random: use ties = \"random\" with it, ",
         "or algorithm = \"exact\" for mid-ranks", call. = FALSE)
  # Random tie-breaking needs every copy of a weighted row as an observation.
  if (ties == "random" && !is.null(weights)) {
    x <- x[rep(seq_len(nrow(x)), weights), , drop = FALSE]
    weights <- NULL
  }

  # A call that does not complete (an error, or Ctrl-C between chunks of the
  # simulation) leaves the random stream where it was.
  seed <- random_seed()
  completed <- FALSE
  on.exit(if (!completed) random_seed(seed))
  out <- if (anyNA(x)) {
    # Weights of 0 can leave a nominal variable with two values, as below.
    pairwise_similarity(x, weights, replicates, progress, nominal, ties, labels)
  } else if (algorithm == "literal") {
    literal_similarity(x, replicates, progress)
  } else if (ties == "random") {
    ranks <- random_ranks(x)
    statistics <- .Call(C_ext_copula_exact_pairs, 2L * ranks, NULL)
    plan <- run_nulls(list(untied_null(n)), replicates, progress,
                      extra = statistic_work(n, p))
    copula_similarity(statistics, plan, rep(1L, length(statistics)), replicates)
  } else {
    # Weights of 0 can leave a nominal variable with two values: it is then
    # binary, and binary variables are ordinal.
    for (v in which(nominal)) {
      interrupt_point()
      nominal[v] <- length(unique(x[, v])) > 2
    }
    midrank_similarity(x, weights, n, replicates, progress, nominal)
  }
  kinds <- attr(out, "statistic")
  log_tail <- attr(out, "log_tail")
  attributes(out) <- NULL
  result <- new_simil(out, p, labels,
                      method = if (is.null(kinds) || all(kinds == "empirical copula"))
                        "empirical copula" else "permutation tests",
                      scale = "probability")
  attr(result, "replicates") <- replicates
  if (!is.null(kinds)) attr(result, "statistic") <- kinds
  if (!is.null(log_tail)) attr(result, "log_tail") <- log_tail
  completed <- TRUE
  result
}

# R itself looks for Ctrl-C only about once every thousand evaluations, which
# at a million observations can be many seconds of sorts and matches: the
# preparation of the variables looks for it before each step over a column.
interrupt_point <- function() invisible(.Call(C_ext_check_interrupt))

# f of every column of x, one value of the type of `value` each.
by_column <- function(x, f, value)
  vapply(seq_len(ncol(x)), function(v) {
    interrupt_point()
    f(x[, v])
  }, value)

# The largest number of observations (total weight) of the exact path.
exact_limit <- 1000000L

# x as a numeric matrix, observations in rows, with the attribute
# "nominal": which columns are unordered factors (or character columns) of
# three or more values, held as level codes. Logicals and ordered factors
# are ordinal data (with ties); an unordered factor of two levels too, as
# either order of its levels gives the same statistic.
variable_matrix <- function(x) {
  if (inherits(x, c("dist", "simil", "tarvok_simil")))
    stop(sprintf("'x' is a %s object, which holds %s already computed, not data: pass the data themselves (observations in rows, variables in columns), e.g. variable_similarity(mtcars)",
                 class(x)[1],
                 if (inherits(x, "dist")) "distances" else "similarities"), call. = FALSE)
  # A contingency table holds counts of the combinations, not observations.
  if (inherits(x, "table"))
    stop("'x' is a table of counts, not data: take one row per cell with d <- as.data.frame(x) and count each row by its frequency, variable_similarity(d[names(d) != \"Freq\"], weights = d$Freq)",
         call. = FALSE)
  nominal <- NULL
  if (is.data.frame(x)) {
    check_has_variables(ncol(x))
    check_data_frame(x)
    nominal <- logical(ncol(x))
    for (k in seq_along(x)) {
      interrupt_point()
      v <- x[[k]]
      name <- names(x)[k]
      if (is.character(v)) v <- factor(v)
      if (!is.null(dim(v)) || !(is.numeric(v) || is.factor(v) || is.logical(v)))
        stop(sprintf("variable '%s' must be numeric, logical, a factor or character", name),
             call. = FALSE)
      if (is.factor(v) && !is.ordered(v)) {
        # Levels nobody holds are no levels of the data.
        codes <- match(as.character(v), unique(as.character(v[!is.na(v)])))
        nominal[k] <- length(unique(codes[!is.na(codes)])) > 2
        x[[k]] <- if (nominal[k]) codes else as.numeric(v)
      }
    }
    x <- vapply(x, function(v) {
      interrupt_point()
      as.numeric(v)
    }, double(nrow(x)))
    if (!is.matrix(x)) x <- matrix(x, ncol = length(x), dimnames = list(NULL, names(x)))
  }
  if (!is.matrix(x) || !(is.numeric(x) || is.logical(x)))
    stop("'x' must be a numeric matrix or a data frame", call. = FALSE)
  # cor(x) handed over in place of x would be read as data on its rows.
  if (looks_like_correlation(x))
    stop("'x' looks like a correlation matrix: variable_similarity takes the data themselves (observations in rows, variables in columns), e.g. variable_similarity(mtcars) rather than variable_similarity(cor(mtcars)); to cluster the correlations themselves, tarvok_hclust(R, \"average\") reads them as similarities",
         call. = FALSE)
  attr(x, "nominal") <- if (is.null(nominal)) logical(ncol(x)) else nominal
  x
}

# Frequency weights: NULL, or one whole non-negative count per row.
frequency_weights <- function(weights, rows) {
  if (is.null(weights)) return(NULL)
  if (!is.numeric(weights) && !is.logical(weights))
    stop("'weights' must be a vector of counts, one per observation, e.g. weights = d$Freq",
         call. = FALSE)
  weights <- as.vector(weights)
  if (length(weights) != rows)
    stop(sprintf("'weights' must have one count per observation (%d), not %d", rows,
                 length(weights)), call. = FALSE)
  if (anyNA(weights) || any(!is.finite(weights)) || any(weights < 0) ||
      any(weights != round(weights)))
    stop("'weights' must be whole non-negative counts (frequency weights)", call. = FALSE)
  if (sum(weights) > .Machine$integer.max)
    stop("the weights add up to more observations than 32-bit ranks hold", call. = FALSE)
  as.integer(weights)
}

# Today's path: ranks with ties broken at random, the library's null sample
# and its similarity routine.
literal_similarity <- function(x, replicates, progress) {
  n <- nrow(x)
  p <- ncol(x)
  announce(replicates * literal_work(n) + statistic_work(n, p, literal = TRUE))
  ranks <- random_ranks(x)
  null_sample <- simulate_null(n, replicates, progress)
  native_call("similarity_empirical_copula", ranks = ranks, n = n, p = p,
              out = double(p * (p - 1) / 2), null_sample = null_sample,
              replicates = replicates)$out
}

# Mid-ranks, each pair judged against the null of its two tie patterns:
# pairs of ordered variables by the empirical-copula statistic, a nominal
# variable against another by Pearson's chi-square and against an ordered
# one by the Kruskal-Wallis statistic. The result carries which statistic
# each pair used ("statistic") and the log upper tail of each similarity
# ("log_tail").
midrank_similarity <- function(x, weights, n, replicates, progress,
                               nominal = logical(ncol(x))) {
  p <- ncol(x)
  columns <- lapply(seq_len(p), function(v)
    if (nominal[v]) nominal_levels(x[, v], weights) else midranks(x[, v], weights))
  pair_v <- rep.int(seq_len(p - 1), (p - 1):1)
  pair_w <- unlist(lapply(2:p, function(v) v:p))
  kind <- ifelse(nominal[pair_v] & nominal[pair_w], "pearson",
                 ifelse(nominal[pair_v] | nominal[pair_w], "kruskal", "copula"))
  statistics <- double(length(pair_v))
  ordered <- which(!nominal)
  if (length(ordered) > 1) {
    # Variables of few levels: every pair's statistic from its table, as
    # the shared nulls count them (the same values, at a popcount per
    # cell); otherwise a sweep over the observations per pair.
    levels <- sort(vapply(columns[ordered], function(column) length(column$counts), 0L),
                   decreasing = TRUE)
    among <- if (n <= shared_limit && as.double(levels[1]) * levels[2] <= n) {
      first <- rep.int(seq_along(ordered) - 1L, rev(seq_along(ordered)) - 1L)
      second <- unlist(lapply(seq_along(ordered)[-1], function(j) (j:length(ordered)) - 1L))
      .Call(C_ext_copula_table_pairs,
            lapply(columns[ordered], function(column) expanded_levels(column$level, weights)),
            as.integer(rbind(first, second)))
    } else {
      alpha <- matrix(0L, nrow(x), length(ordered))
      for (j in seq_along(ordered)) {
        interrupt_point()
        alpha[, j] <- columns[[ordered[j]]]$alpha
      }
      .Call(C_ext_copula_exact_pairs, alpha, weights)
    }
    copula <- which(kind == "copula")
    # Pairs of ordered variables come in the same order among themselves.
    statistics[copula] <- among
  }
  for (k in which(kind != "copula")) {
    a <- columns[[pair_v[k]]]
    b <- columns[[pair_w[k]]]
    if (kind[k] == "kruskal" && !a$nominal) {
      keep <- a; a <- b; b <- keep
    }
    statistics[k] <- .Call(C_ext_nominal_pair_statistic, a$level, b$level, weights,
                           a$counts, b$counts, statistic_codes[[kind[k]]])
  }

  # One null per distinct pair of patterns and statistic, in order of
  # first use. Nominal patterns come first in a Kruskal-Wallis key, and
  # the two patterns of other pairs in the order that comes first.
  keys <- vapply(columns, `[[`, "", "key")
  low <- ifelse(nominal[pair_w] & !nominal[pair_v] | keys[pair_w] < keys[pair_v] &
                  nominal[pair_v] == nominal[pair_w], pair_w, pair_v)
  high <- ifelse(low == pair_v, pair_w, pair_v)
  code <- paste(kind, keys[low], keys[high], sep = "|")
  groups <- unique(code)
  group <- match(code, groups)
  # The first pair of each null, found once (a search per null would be
  # quadratic in the pairs).
  firsts <- match(seq_along(groups), group)
  plan <- lapply(seq_along(groups), function(g) {
    first <- firsts[g]
    a <- columns[[low[first]]]
    b <- columns[[high[first]]]
    switch(kind[first],
           copula = if (a$key == "untied" && b$key == "untied") untied_null(n, batch = TRUE)
                    else tied_null(a$sizes, b$sizes),
           nominal_null(a$sizes, b$sizes, kind[first]))
  })
  # Tables of pairs may come from permutations all pairs share (one set,
  # every observation), the first pair of each null standing for it; the
  # nominal variable is the fixed one of a Kruskal-Wallis pair.
  level_columns <- NULL
  if (n <= shared_limit && any(vapply(plan, `[[`, "", "kind") == "tables")) {
    level_columns <- lapply(columns, function(column) expanded_levels(column$level, weights))
    for (g in seq_along(plan)) {
      if (!identical(plan[[g]]$kind, "tables")) next
      plan[[g]]$shared <- list(set = 1L, a = low[firsts[g]], b = high[firsts[g]])
    }
  }
  # The null of untied pairs comes first, so that for untied data the
  # stream is the library's.
  untied <- which(vapply(plan, `[[`, "", "kind") == "untied")
  if (length(untied) > 0) {
    reorder <- c(untied, setdiff(seq_along(plan), untied))
    plan <- plan[reorder]
    group <- match(group, reorder)
  }
  plan <- run_nulls(plan, replicates, progress, extra = statistic_work(nrow(x), p),
                    columns = level_columns)
  out <- copula_similarity(statistics, plan, group, replicates, rule = "midp",
                           kind = kind, tails = TRUE)
  attr(out, "statistic") <- unname(statistic_names[kind])
  out
}

# The statistics of pairs, as the compiled code numbers them and as the
# result names them.
statistic_codes <- c(copula = 0L, pearson = 1L, kruskal = 2L)
statistic_names <- c(copula = "empirical copula", pearson = "Pearson chi-square",
                     kruskal = "Kruskal-Wallis")

# The levels of a nominal column (1-based codes in order of first
# appearance, weighted counts) and its pattern: the counts in decreasing
# order, as the statistics of nominal variables do not depend on the
# order of the levels.
nominal_levels <- function(column, weights) {
  interrupt_point()
  values <- unique(column)
  interrupt_point()
  level <- match(column, values)
  interrupt_point()
  counts <- level_counts(level, length(values), weights)
  sizes <- sort(counts, decreasing = TRUE)
  list(nominal = TRUE, level = level, counts = counts, sizes = sizes,
       key = paste("nominal", paste(sizes, collapse = " ")))
}

# Doubled mid-ranks of one column of data (weighted: of the data with each
# row repeated as often as its weight says), and its tie pattern: the
# number of observations of each distinct value, in increasing order.
midranks <- function(column, weights) {
  interrupt_point()
  values <- sort(unique(column))
  interrupt_point()
  level <- match(column, values)
  interrupt_point()
  ranked_levels(level, level_counts(level, length(values), weights))
}

# The doubled mid-ranks and the tie pattern of a column's level codes
# 1..levels, given how many observations each level counts.
ranked_levels <- function(level, counts) {
  doubled <- 2L * cumsum(counts) - counts + 1L
  # Reversing a variable's order leaves every statistic as it is, so a
  # pattern and its reversal share one null: it is simulated with the
  # pattern in the orientation that comes first.
  sizes <- counts
  if (precedes(rev(sizes), sizes)) sizes <- rev(sizes)
  list(alpha = doubled[level], sizes = sizes, nominal = FALSE, level = level, counts = counts,
       key = if (all(sizes == 1L)) "untied" else paste(sizes, collapse = " "))
}

# midranks(column[keep], weights) from the column's level codes over all
# observations (codes of its values in increasing order, NA where it is
# missing): the levels the kept observations hold, renumbered in order,
# are those midranks() finds by sorting, and everything else follows as
# there.
subset_midranks <- function(code, keep, weights) {
  interrupt_point()
  level <- code[keep]
  held <- tabulate(level, max(code, na.rm = TRUE)) > 0
  if (!all(held)) level <- cumsum(held)[level]
  ranked_levels(level, level_counts(level, sum(held), weights))
}

# The number of observations at each of the levels 1..levels (every one
# held by some row), each row counted as often as its weight says. The
# weighted counts are differences of the running total of the weights in
# order of level: whole numbers, as rowsum() would add them, at a fraction
# of its time.
level_counts <- function(level, levels, weights) {
  if (is.null(weights)) return(tabulate(level, levels))
  ends <- cumsum(tabulate(level, levels))
  total <- cumsum(weights[order(level)])
  interrupt_point()
  as.integer(diff(c(0L, total[ends])))
}

# Whether the whole numbers a come before b in lexicographic order (as many
# of them in both).
precedes <- function(a, b) {
  differ <- which(a != b)
  length(differ) > 0 && a[differ[1]] < b[differ[1]]
}

# Variables with missing values, pair by pair: each pair on the
# observations where both are present (their weights with them), with its
# own mid-ranks, tie patterns and statistic, judged against the null of
# that sample. Nulls are shared between pairs of the same statistic, tie
# patterns and number of observations: untied pairs of equal n share one.
# With ties = "random", ties are broken at random within each pair's
# sample, and every pair is untied. A pair left with fewer than 4
# observations, or with a variable constant on them, has no similarity
# (NaN), with one warning that counts such pairs.
pairwise_similarity <- function(x, weights, replicates, progress, nominal, ties, labels) {
  p <- ncol(x)
  first <- rep.int(seq_len(p - 1), (p - 1):1)
  second <- unlist(lapply(2:p, function(v) v:p))
  pairs <- length(first)
  observed <- !is.na(x)
  statistics <- rep(NaN, pairs)
  kind <- rep("copula", pairs)
  code <- character(pairs)
  usable <- logical(pairs)
  # The nulls and the level columns in order of first use, each found by
  # its key through a hashed environment (a search of the names of a list
  # would be quadratic in the pairs).
  entries <- vector("list", pairs)
  entry_keys <- character(pairs)
  entry_count <- 0L
  entry_at <- new.env(hash = TRUE, parent = emptyenv())
  # Pairs whose observations are the same rows form a set, whose table
  # nulls may come from permutations the set's pairs share (run_shared):
  # two variables missing the same rows, or one of them complete, leave the
  # other's rows; other pairs make a set of their own.
  absent <- vapply(seq_len(p), function(v) {
    interrupt_point()
    paste(which(!observed[, v]), collapse = " ")
  }, "")
  pattern <- match(absent, unique(absent))
  complete <- absent == ""
  set_key <- function(v, w)
    if (pattern[v] == pattern[w] || complete[v]) paste0("p", pattern[w])
    else if (complete[w]) paste0("p", pattern[v]) else paste0("q", v, "-", w)
  # Each variable's observed values in order, once: a pair's mid-ranks
  # come from them (subset_midranks) without sorting the pair's values.
  levels_of <- lapply(seq_len(p), function(v) {
    interrupt_point()
    column <- x[, v]
    match(column, sort(unique(column[observed[, v]])))
  })
  level_columns <- vector("list", 2 * pairs)
  column_keys <- character(2 * pairs)
  column_count <- 0L
  column_at <- new.env(hash = TRUE, parent = emptyenv())
  for (k in seq_len(pairs)) {
    interrupt_point()
    v <- first[k]
    w <- second[k]
    keep <- observed[, v] & observed[, w]
    counts <- if (is.null(weights)) NULL else weights[keep]
    n <- if (is.null(counts)) sum(keep) else sum(counts)
    a <- x[keep, v]
    b <- x[keep, w]
    if (n < 4 || length(a) == 0 || all(a == a[1]) || all(b == b[1])) next
    usable[k] <- TRUE
    if (ties == "random") {
      statistics[k] <- .Call(C_ext_copula_exact_pairs, 2L * random_ranks(cbind(a, b)), NULL)
      code[k] <- paste("copula|untied", n)
      if (is.null(entry_at[[code[k]]])) {
        entry_count <- entry_count + 1L
        entries[[entry_count]] <- untied_null(n)
        entry_keys[entry_count] <- code[k]
        entry_at[[code[k]]] <- entry_count
      }
      next
    }
    # A nominal variable with two values among the pair's observations is
    # binary there, and so ordered.
    column <- function(values, nominal, variable)
      if (nominal && length(unique(values)) > 2) nominal_levels(values, counts)
      else subset_midranks(levels_of[[variable]], keep, counts)
    ca <- column(a, nominal[v], v)
    cb <- column(b, nominal[w], w)
    ca$variable <- v
    cb$variable <- w
    kind[k] <- if (ca$nominal && cb$nominal) "pearson"
               else if (ca$nominal || cb$nominal) "kruskal" else "copula"
    if (kind[k] == "copula") {
      statistics[k] <- .Call(C_ext_copula_exact_pairs, cbind(ca$alpha, cb$alpha), counts)
    } else {
      if (kind[k] == "kruskal" && !ca$nominal) {
        swap <- ca; ca <- cb; cb <- swap
      }
      statistics[k] <- .Call(C_ext_nominal_pair_statistic, ca$level, cb$level, counts,
                             ca$counts, cb$counts, statistic_codes[[kind[k]]])
    }
    # The pair's two patterns in the order the null takes them (as in
    # midrank_similarity); an untied pattern is named with its n.
    key_of <- function(column) if (column$key == "untied") paste("untied", n) else column$key
    if (kind[k] != "kruskal" && key_of(cb) < key_of(ca)) {
      swap <- ca; ca <- cb; cb <- swap
    }
    code[k] <- paste(kind[k], key_of(ca), key_of(cb), sep = "|")
    if (is.null(entry_at[[code[k]]])) {
      entry <- switch(kind[k],
        copula = if (ca$key == "untied" && cb$key == "untied") untied_null(n, batch = TRUE)
                 else tied_null(ca$sizes, cb$sizes),
        nominal_null(ca$sizes, cb$sizes, kind[k]))
      # The first pair of a table null stands for it, the nominal variable
      # of a Kruskal-Wallis pair fixed.
      if (identical(entry$kind, "tables") && n <= shared_limit) {
        set <- set_key(v, w)
        column_names <- paste(set, c(ca$variable, cb$variable))
        for (j in 1:2)
          if (is.null(column_at[[column_names[j]]])) {
            column_count <- column_count + 1L
            level_columns[[column_count]] <- expanded_levels(list(ca, cb)[[j]]$level, counts)
            column_keys[column_count] <- column_names[j]
            column_at[[column_names[j]]] <- column_count
          }
        entry$shared <- list(set = set, a = column_names[1], b = column_names[2])
      }
      entry_count <- entry_count + 1L
      entries[[entry_count]] <- entry
      entry_keys[entry_count] <- code[k]
      entry_at[[code[k]]] <- entry_count
    }
  }
  if (!any(usable))
    stop("no pair of variables has 4 observations in common on which both vary, so no similarity can be computed: missing values leave too little",
         call. = FALSE)
  entries <- entries[seq_len(entry_count)]
  names(entries) <- entry_keys[seq_len(entry_count)]
  level_columns <- level_columns[seq_len(column_count)]
  names(level_columns) <- column_keys[seq_len(column_count)]
  # Untied nulls first, as midrank_similarity orders them: where every
  # variable misses the same observations, the result is that of the
  # complete observations to the last bit, with the same seed.
  untied <- vapply(entries, `[[`, "", "kind") == "untied"
  entries <- entries[c(which(untied), which(!untied))]
  # Sets and columns by number, as run_nulls() takes them.
  sets <- unique(unlist(lapply(entries, function(e) e$shared$set)))
  with_shared <- which(vapply(entries, function(e) !is.null(e$shared), NA))
  if (length(with_shared) > 0) {
    field <- function(name) vapply(entries[with_shared], function(e) e$shared[[name]], "")
    set_of <- match(field("set"), sets)
    a_of <- match(field("a"), names(level_columns))
    b_of <- match(field("b"), names(level_columns))
    for (j in seq_along(with_shared))
      entries[[with_shared[j]]]$shared <- list(set = set_of[j], a = a_of[j], b = b_of[j])
  }
  plan <- run_nulls(unname(entries), replicates, progress,
                    extra = sum(usable) * statistic_work(nrow(x), 2),
                    columns = if (length(level_columns) > 0) unname(level_columns))
  group <- match(code[usable], names(entries))
  judged <- if (ties == "random")
    copula_similarity(statistics[usable], plan, group, replicates)
  else copula_similarity(statistics[usable], plan, group, replicates, rule = "midp",
                         kind = kind[usable], tails = TRUE)
  out <- rep(NaN, pairs)
  log_tail <- rep(NaN, pairs)
  out[usable] <- judged
  if (!is.null(attr(judged, "log_tail"))) log_tail[usable] <- attr(judged, "log_tail")
  if (!all(usable)) {
    k <- which(!usable)[1]
    warning(sprintf("%d of %d pairs of variables have fewer than 4 observations in common or a variable constant on them, so their similarity is NaN (the first: '%s' and '%s')",
                    sum(!usable), pairs, labels[first[k]], labels[second[k]]), call. = FALSE)
  }
  if (ties != "random") {
    attr(out, "statistic") <- unname(statistic_names[kind])
    attr(out, "log_tail") <- log_tail
  }
  out
}
