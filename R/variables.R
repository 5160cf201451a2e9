# Similarities between variables: the empirical-copula statistic of their
# ranks, judged against a simulated null sample, as "tarvok_simil" objects.

variable_similarity <- function(x, replicates = 1000, progress = interactive(),
                                ties = c("midrank", "random"), weights = NULL,
                                algorithm = c("exact", "literal")) {
  check_flag(progress, "progress")
  algorithm <- match.arg(algorithm)
  # The library's routines know ranks without ties only: with them, ties
  # are broken at random unless asked otherwise.
  ties <- if (missing(ties) && algorithm == "literal") "random" else match.arg(ties)
  x <- variable_matrix(x)
  check_number(replicates, "replicates", whole = TRUE, lower = 1)
  replicates <- as.integer(replicates)
  labels <- colnames(x)
  if (is.null(labels)) labels <- paste0("V", seq_len(ncol(x)))
  weights <- frequency_weights(weights, nrow(x))
  # The counts of a table left among its variables would be compared too.
  if (!is.null(weights)) {
    counted <- which(apply(x, 2, function(v) isTRUE(all(v == weights))))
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
  check_no_missing(x, labels, "remove those observations first, e.g. with na.omit(x)")
  check_not_constant(x, labels, "so its ranks carry no information")
  if (as.double(n) * p > .Machine$integer.max)
    stop("the data have too many values for 32-bit ranks", call. = FALSE)
  if (algorithm == "exact" && n > exact_limit)
    stop(sprintf("algorithm = \"exact\" serves at most %d observations, not %.0f",
                 exact_limit, n), call. = FALSE)
  tied <- function() !is.null(weights) && any(weights > 1) ||
    any(apply(x, 2, anyDuplicated) > 0)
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
  out <- if (algorithm == "literal") {
    literal_similarity(x, replicates, progress)
  } else if (ties == "random") {
    ranks <- random_ranks(x)
    statistics <- .Call(C_ext_copula_exact_pairs, 2L * ranks, NULL)
    plan <- run_nulls(list(untied_null(n)), replicates, progress,
                      extra = statistic_work(n, p))
    copula_similarity(statistics, plan, rep(1L, length(statistics)), replicates)
  } else {
    midrank_similarity(x, weights, n, replicates, progress)
  }
  result <- new_simil(out, p, labels, method = "empirical copula", scale = "probability")
  attr(result, "replicates") <- replicates
  completed <- TRUE
  result
}

# The largest number of observations (total weight) of the exact path.
exact_limit <- 1000000L

# x as a numeric matrix, observations in rows. Logicals and ordered factors
# are ordinal data (with ties); an unordered factor of two levels too, as
# either order of its levels gives the same statistic. With more levels its
# order is arbitrary, and so would the similarity be.
variable_matrix <- function(x) {
  if (inherits(x, c("dist", "simil", "tarvok_simil")))
    stop(sprintf("'x' is a %s object, which holds %s already computed, not data: pass the data themselves (observations in rows, variables in columns), e.g. variable_similarity(mtcars)",
                 class(x)[1],
                 if (inherits(x, "dist")) "distances" else "similarities"), call. = FALSE)
  if (is.data.frame(x)) {
    check_has_variables(ncol(x))
    for (name in names(x)) {
      v <- x[[name]]
      if (is.factor(v) && !is.ordered(v) && nlevels(v) > 2)
        stop(sprintf(paste0("variable '%s' is an unordered factor with %d levels, which have no order: ",
                            "give them one with factor(x$%s, levels = ..., ordered = TRUE), or ",
                            "compare the observations with object_similarity(type = \"categorical\")"),
                     name, nlevels(v), name), call. = FALSE)
      if (!is.null(dim(v)) || !(is.numeric(v) || is.factor(v) || is.logical(v)))
        stop(sprintf("variable '%s' must be numeric, logical or an ordered factor", name),
             call. = FALSE)
    }
    x <- vapply(x, as.numeric, double(nrow(x)))
    if (!is.matrix(x)) x <- matrix(x, ncol = length(x), dimnames = list(NULL, names(x)))
  }
  if (!is.matrix(x) || !(is.numeric(x) || is.logical(x)))
    stop("'x' must be a numeric matrix or a data frame", call. = FALSE)
  # cor(x) handed over in place of x would be read as data on its rows.
  if (nrow(x) == ncol(x) && nrow(x) > 1 && !anyNA(x) && isSymmetric(unname(x)) &&
      all(diag(x) == 1) && all(abs(x) <= 1))
    stop("'x' looks like a correlation matrix: variable_similarity takes the data themselves (observations in rows, variables in columns), e.g. variable_similarity(mtcars) rather than variable_similarity(cor(mtcars))",
         call. = FALSE)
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

# Mid-ranks, each pair judged against the null of its two tie patterns.
midrank_similarity <- function(x, weights, n, replicates, progress) {
  p <- ncol(x)
  columns <- lapply(seq_len(p), function(v) midranks(x[, v], weights))
  alpha <- vapply(columns, `[[`, integer(nrow(x)), "alpha")
  if (!is.matrix(alpha)) alpha <- matrix(alpha, nrow(x))
  statistics <- .Call(C_ext_copula_exact_pairs, alpha, weights)

  # One null per distinct pair of tie patterns, in order of first use.
  keys <- vapply(columns, `[[`, "", "key")
  id <- match(keys, unique(keys))
  pair_v <- rep.int(seq_len(p - 1), (p - 1):1)
  pair_w <- unlist(lapply(2:p, function(v) v:p))
  low <- pmin(id[pair_v], id[pair_w])
  high <- pmax(id[pair_v], id[pair_w])
  code <- (low - 1) * p + high
  groups <- unique(code)
  group <- match(code, groups)
  plan <- lapply(seq_along(groups), function(g) {
    first <- which(group == g)[1]
    a <- columns[[pair_v[first]]]
    b <- columns[[pair_w[first]]]
    if (a$key == "untied" && b$key == "untied") untied_null(n) else tied_null(a$sizes, b$sizes)
  })
  # The null of untied pairs comes first, so that for untied data the
  # stream is the library's.
  untied <- which(vapply(plan, `[[`, "", "kind") == "untied")
  if (length(untied) > 0) {
    reorder <- c(untied, setdiff(seq_along(plan), untied))
    plan <- plan[reorder]
    group <- match(group, reorder)
  }
  plan <- run_nulls(plan, replicates, progress, extra = statistic_work(nrow(x), p))
  copula_similarity(statistics, plan, group, replicates)
}

# Doubled mid-ranks of one column of data (weighted: of the data with each
# row repeated as often as its weight says), and its tie pattern: the
# number of observations of each distinct value, in increasing order.
midranks <- function(column, weights) {
  values <- sort(unique(column))
  level <- match(column, values)
  sizes <- if (is.null(weights)) tabulate(level, length(values))
           else as.integer(rowsum(weights, level, reorder = TRUE))
  doubled <- 2L * cumsum(sizes) - sizes + 1L
  # Reversing a variable's order leaves every statistic as it is, so a
  # pattern and its reversal share one null: it is simulated with the
  # pattern in the orientation that comes first.
  if (precedes(rev(sizes), sizes)) sizes <- rev(sizes)
  list(alpha = doubled[level], sizes = sizes,
       key = if (all(sizes == 1L)) "untied" else paste(sizes, collapse = " "))
}

# Whether the whole numbers a come before b in lexicographic order (as many
# of them in both).
precedes <- function(a, b) {
  differ <- which(a != b)
  length(differ) > 0 && a[differ[1]] < b[differ[1]]
}

# The similarity of every pair from its statistic and its null sample:
# the share of the null that the statistic reaches (equality counts), plus
# a term below one count step that orders pairs of equal share by their
# statistic, as the library's similarity routine does.
copula_similarity <- function(statistics, plan, group, replicates) {
  counts <- double(length(statistics))
  for (g in seq_along(plan)) {
    k <- which(group == g)
    counts[k] <- findInterval(statistics[k], sort(plan[[g]]$sample))
  }
  out <- counts / (replicates + 1.0)
  largest <- max(0, statistics[statistics > 0])
  out + statistics / ((replicates + 2.0) * largest)
}

# Null samples. Each is a plan entry: its kind, a function simulating
# `count` more replicates (successive calls continue one stream, so a
# sample drawn in chunks is the sample drawn at once), and the predicted
# time of a replicate in nanoseconds (as measured on a 2020s x86 core).
untied_null <- function(n) {
  list(kind = "untied", work = 7 * n * (log2(n) + 9),
       simulate = function(count) .Call(C_ext_copula_null_untied, as.integer(n), count))
}

# Given two tie patterns: one variable's mid-ranks fixed, the other's
# permuted at random. Where the contingency table of the two is no larger
# than the data, random tables with the patterns as margins (r2dtable)
# give the permutation law of the counts, on which the statistic depends
# alone; otherwise the levels are shuffled.
tied_null <- function(sizes_a, sizes_b) {
  # The variable with more levels stays fixed, the other is shuffled; with
  # as many levels, the pattern that comes first in lexicographic order.
  if (length(sizes_b) > length(sizes_a) ||
      length(sizes_b) == length(sizes_a) && precedes(sizes_a, sizes_b)) {
    keep <- sizes_a
    sizes_a <- sizes_b
    sizes_b <- keep
  }
  N <- sum(sizes_a)
  cells <- length(sizes_a) * length(sizes_b)
  if (cells <= N) {
    list(kind = "tables", work = 3.5 * (12 * cells + 3 * N), cells = cells,
         simulate = function(count) {
           tables <- stats::r2dtable(count, sizes_a, sizes_b)
           .Call(C_ext_copula_table_statistics, unlist(tables, use.names = FALSE),
                 sizes_a, sizes_b)
         })
  } else {
    list(kind = "shuffled", work = 1.9 * N * (log2(length(sizes_b)) + 30),
         simulate = function(count) .Call(C_ext_copula_null_shuffled, sizes_a, sizes_b, count))
  }
}

# The predicted time (ns) of the pair statistics, and of a replicate of
# the library's null.
statistic_work <- function(n, p, literal = FALSE)
  p * (p - 1) / 2 * if (literal) 1.8 * as.double(n) * n else 5 * n * (log2(n) + 5)
literal_work <- function(n) 2.1 * as.double(n) * n

# One message before a run predicted to take more than a minute.
announce <- function(work) {
  seconds <- work * 1e-9
  if (seconds > 60)
    message(sprintf("variable_similarity: this run is predicted to take about %s",
                    format_duration(seconds)))
}

format_duration <- function(seconds) {
  if (seconds < 120) sprintf("%.0f seconds", seconds)
  else if (seconds < 7200) sprintf("%.0f minutes", seconds / 60)
  else sprintf("%.1f hours", seconds / 3600)
}

# Runs every null of the plan, in order, replicates each; adds its sample
# to each entry. With progress, in chunks behind one bar.
run_nulls <- function(plan, replicates, progress, extra = 0) {
  total <- sum(vapply(plan, function(e) e$work, 0)) * replicates
  announce(total + extra)
  # Tables are simulated in chunks in any case, to bound their memory.
  chunk_of <- function(e) {
    by_memory <- if (identical(e$kind, "tables")) max(1, floor(1e7 / e$cells)) else Inf
    by_time <- if (progress) max(1, floor(2e7 / e$work)) else Inf
    as.integer(min(replicates, by_memory, by_time))
  }
  bar <- NULL
  if (progress && total > 2e7) {
    bar <- utils::txtProgressBar(min = 0, max = total, style = 3)
    on.exit(close(bar))
  }
  done <- 0
  for (g in seq_along(plan)) {
    e <- plan[[g]]
    chunk <- chunk_of(e)
    sample <- double(replicates)
    drawn <- 0L
    while (drawn < replicates) {
      todo <- min(chunk, replicates - drawn)
      sample[drawn + seq_len(todo)] <- e$simulate(todo)
      drawn <- drawn + todo
      done <- done + todo * e$work
      if (!is.null(bar)) utils::setTxtProgressBar(bar, done)
    }
    plan[[g]]$sample <- sample
  }
  plan
}

# Ranks with ties broken at random. Breaking them by order of appearance
# would make the tie blocks of two columns rise together with the row
# number, which reads as dependence; at random, the ranks of independent
# columns stay independent uniform permutations, as the simulated null
# assumes. Columns without ties draw nothing from the random stream.
random_ranks <- function(x) {
  ranks <- matrix(0L, nrow(x), ncol(x))
  for (v in seq_len(ncol(x))) {
    column <- x[, v]
    ranks[, v] <- as.integer(if (anyDuplicated(column)) rank(column, ties.method = "random")
                             else rank(column))
  }
  ranks
}

# The state of the random-number generator: random_seed() reads it (NULL
# when none exists yet), random_seed(seed) puts it back.
random_seed <- function(seed) {
  env <- globalenv()
  if (missing(seed)) return(get0(".Random.seed", envir = env, inherits = FALSE))
  if (is.null(seed)) {
    if (exists(".Random.seed", envir = env, inherits = FALSE))
      rm(".Random.seed", envir = env)
  } else {
    assign(".Random.seed", seed, envir = env)
  }
}

# The library's null sample of the copula statistic for n observations.
# Simulating in chunks draws the same numbers in the same order as one
# call, so the progress bar changes nothing in the sample.
simulate_null <- function(n, replicates, progress,
                          chunk = max(1L, as.integer(ceiling(2e7 / (as.double(n) * n))))) {
  simulate <- function(count)
    native_call("simulate_empirical_copula", n = n, null_sample = double(count),
                replicates = count)$null_sample
  if (!progress || replicates <= chunk) return(simulate(replicates))
  sample <- double(replicates)
  bar <- utils::txtProgressBar(min = 0, max = replicates, style = 3)
  on.exit(close(bar))
  done <- 0L
  while (done < replicates) {
    todo <- min(chunk, replicates - done)
    sample[done + seq_len(todo)] <- simulate(todo)
    done <- done + todo
    utils::setTxtProgressBar(bar, done)
  }
  sample
}
