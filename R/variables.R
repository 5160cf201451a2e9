# Similarities between variables: the empirical-copula statistic of their
# ranks, judged against a simulated null sample, as "tarvok_simil" objects.

variable_similarity <- function(x, replicates = 1000, progress = interactive()) {
  if (!is.logical(progress) || length(progress) != 1 || is.na(progress))
    stop("'progress' must be TRUE or FALSE", call. = FALSE)
  if (is.data.frame(x)) {
    if (ncol(x) == 0) stop("'x' has no variables", call. = FALSE)
    ok <- vapply(x, function(v) is.null(dim(v)) &&
                   (is.numeric(v) || is.ordered(v) || is.logical(v)), NA)
    if (!all(ok)) stop(sprintf("variable '%s' must be numeric, logical or an ordered factor",
                               names(x)[!ok][1]), call. = FALSE)
    x <- vapply(x, as.numeric, double(nrow(x)))
    if (!is.matrix(x)) x <- matrix(x, ncol = length(x), dimnames = list(NULL, names(x)))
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
    stop(sprintf("variable '%s' holds missing values: remove those observations first, e.g. with na.omit(x)",
                 labels[v]), call. = FALSE)
  }
  constant <- which(apply(x, 2, function(v) all(v == v[1])))
  if (length(constant) > 0)
    stop(sprintf("variable '%s' is constant, so its ranks carry no information",
                 labels[constant[1]]), call. = FALSE)
  if (as.double(n) * p > .Machine$integer.max)
    stop("the data have too many values for 32-bit ranks", call. = FALSE)
  # A call that does not complete (an error, or Ctrl-C between chunks of the
  # simulation) leaves the random stream where it was.
  seed <- random_seed()
  completed <- FALSE
  on.exit(if (!completed) random_seed(seed))
  ranks <- random_ranks(x)
  null_sample <- simulate_null(n, as.integer(replicates), progress)
  out <- native_call("similarity_empirical_copula", ranks = ranks, n = n, p = p,
                     out = double(p * (p - 1) / 2), null_sample = null_sample,
                     replicates = as.integer(replicates))$out
  result <- new_simil(out, p, labels, method = "empirical copula", scale = "probability")
  attr(result, "replicates") <- as.integer(replicates)
  completed <- TRUE
  result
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

# The null sample of the copula statistic for n observations. Simulating in
# chunks draws the same numbers in the same order as one call, so the
# progress bar changes nothing in the sample.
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
