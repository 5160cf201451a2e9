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
  nominal <- attr(x, "nominal")
  attr(x, "nominal") <- NULL
  check_number(replicates, "replicates", whole = TRUE, lower = 1)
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
    counted <- which(apply(x, 2, function(v) isTRUE(all(v == weights))) & !nominal)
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
    # Weights of 0 can leave a nominal variable with two values: it is then
    # binary, and binary variables are ordinal.
    nominal <- nominal & apply(x, 2, function(v) length(unique(v)) > 2)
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
    nominal <- logical(ncol(x))
    for (k in seq_along(x)) {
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
    alpha <- vapply(columns[ordered], `[[`, integer(nrow(x)), "alpha")
    if (!is.matrix(alpha)) alpha <- matrix(alpha, nrow(x))
    among <- .Call(C_ext_copula_exact_pairs, alpha, weights)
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
  plan <- lapply(seq_along(groups), function(g) {
    first <- which(group == g)[1]
    a <- columns[[low[first]]]
    b <- columns[[high[first]]]
    switch(kind[first],
           copula = if (a$key == "untied" && b$key == "untied") untied_null(n)
                    else tied_null(a$sizes, b$sizes),
           nominal_null(a$sizes, b$sizes, kind[first]))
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
  values <- unique(column)
  level <- match(column, values)
  counts <- if (is.null(weights)) tabulate(level, length(values))
            else as.integer(rowsum(weights, level, reorder = TRUE))
  sizes <- sort(counts, decreasing = TRUE)
  list(nominal = TRUE, level = level, counts = counts, sizes = sizes,
       key = paste("nominal", paste(sizes, collapse = " ")))
}

# Doubled mid-ranks of one column of data (weighted: of the data with each
# row repeated as often as its weight says), and its tie pattern: the
# number of observations of each distinct value, in increasing order.
midranks <- function(column, weights) {
  values <- sort(unique(column))
  level <- match(column, values)
  counts <- if (is.null(weights)) tabulate(level, length(values))
            else as.integer(rowsum(weights, level, reorder = TRUE))
  doubled <- 2L * cumsum(counts) - counts + 1L
  # Reversing a variable's order leaves every statistic as it is, so a
  # pattern and its reversal share one null: it is simulated with the
  # pattern in the orientation that comes first.
  sizes <- counts
  if (precedes(rev(sizes), sizes)) sizes <- rev(sizes)
  list(alpha = doubled[level], sizes = sizes, nominal = FALSE, level = level, counts = counts,
       key = if (all(sizes == 1L)) "untied" else paste(sizes, collapse = " "))
}

# Whether the whole numbers a come before b in lexicographic order (as many
# of them in both).
precedes <- function(a, b) {
  differ <- which(a != b)
  length(differ) > 0 && a[differ[1]] < b[differ[1]]
}

# The similarity of every pair from its statistic and its null sample:
# the share of the null that the statistic reaches, plus a term below one
# count step that orders pairs of equal share by their statistic.
# rule = "share" counts null values equal to the statistic in full, as the
# library's similarity routine does. rule = "midp" counts them half (the
# mid-p rule): a statistic that takes few values then reads as uniform on
# average under independence, where counting ties in full pushes the
# values up. Statistics of a kind other than the copula statistic are
# compared with a relative tolerance, as equal tables can give them
# through sums in another order; the ordering term scales each kind by its
# own largest statistic. With tails, a pair whose statistic lies beyond
# its whole null sample is judged by the statistic's limiting null law
# instead (never below the value the count gives), and the result carries
# the log upper tail log(1 - s) of every pair as the attribute "log_tail".
copula_similarity <- function(statistics, plan, group, replicates, rule = c("share", "midp"),
                              kind = NULL, tails = FALSE) {
  rule <- match.arg(rule)
  if (is.null(kind)) kind <- rep("copula", length(statistics))
  counts <- double(length(statistics))
  beyond <- logical(length(statistics))
  members <- split(seq_along(group), factor(group, levels = seq_along(plan)))
  for (g in seq_along(plan)) {
    k <- members[[g]]
    if (length(k) == 0) next
    # Draws below and up to each statistic. A null shared by few pairs (as
    # each pair of distinct tie patterns has its own) is counted directly,
    # which is cheaper than sorting it; the counts are the same.
    sample <- plan[[g]]$sample
    if (length(k) <= 8) {
      null <- sample[!is.na(sample)]
      count_below <- function(x) vapply(x, function(y) sum(null < y), 0L)
      count_upto <- function(x) vapply(x, function(y) sum(null <= y), 0L)
    } else {
      null <- sort(sample)
      count_below <- function(x) findInterval(x, null, left.open = TRUE)
      count_upto <- function(x) findInterval(x, null)
    }
    if (rule == "share") {
      counts[k] <- count_upto(statistics[k])
    } else {
      d <- statistics[k]
      slack <- if (identical(kind[k[1]], "copula")) 0 else 1e-12 * abs(d)
      below <- count_below(d - slack)
      reached <- count_upto(d + slack)
      counts[k] <- below + (reached - below) / 2
      beyond[k] <- below == length(null)
    }
  }
  out <- counts / (replicates + 1.0)
  if (rule == "share") {
    largest <- max(0, statistics[statistics > 0])
    return(out + statistics / ((replicates + 2.0) * largest))
  }
  for (what in unique(kind)) {
    k <- which(kind == what)
    largest <- max(0, statistics[k][statistics[k] > 0])
    out[k] <- out[k] + if (largest > 0) statistics[k] / ((replicates + 2.0) * largest) else 0
  }
  if (!tails) return(out)
  log_tail <- log1p(-out)
  # Kernel eigen-decompositions, once per tie pattern.
  cache <- new.env(parent = emptyenv())
  for (g in seq_along(plan)) {
    k <- members[[g]][beyond[members[[g]]]]
    if (length(k) == 0) next
    law <- anchored_log_tail(statistics[k], plan[[g]], cache)
    # Where the law would put the pair below the count's value, the count
    # stands: the statistic lies beyond every null draw.
    law <- pmin(log_tail[k], law, na.rm = TRUE)
    # The count's values stand to the last bit where the law does not
    # move them; on the plain scale the values stay below 1, while the
    # tail keeps the digits.
    moved <- law < log_tail[k]
    log_tail[k[moved]] <- law[moved]
    out[k[moved]] <- pmin(-expm1(law[moved]), 1 - .Machine$double.neg.eps)
  }
  attr(out, "log_tail") <- log_tail
  out
}

# The limiting law's log tail, anchored to the null sample: scaled so that
# at the sample's 20th largest value (fewer for short samples) it gives
# that value's share of the sample (mid-p). The scale corrects the law's
# finite-sample error near the sample's edge (for sparse tables the law's
# normal parts have lighter tails than the counts), and as one factor per
# null it keeps the order of the statistics.
anchored_log_tail <- function(statistic, entry, cache = NULL) {
  if (length(entry$sizes_a) == 2 && length(entry$sizes_b) == 2)
    return(two_by_two_log_tail(statistic, entry))
  null <- entry$sample
  m <- length(null)
  law <- limiting_log_tail(statistic, entry, cache)
  top <- max(1L, min(20L, m %/% 50L))
  anchor <- sort(null, decreasing = TRUE)[top]
  at_anchor <- limiting_log_tail(anchor, entry, cache)
  if (!is.finite(at_anchor)) return(law)
  share <- (sum(null > anchor) + 0.5 * sum(null == anchor)) / m
  law + log(share) - at_anchor
}

# Two binary variables: every statistic is a function of one count, whose
# permutation law is hypergeometric, so the tail is summed exactly over
# the tables of the two margins (mid-p).
two_by_two_log_tail <- function(statistic, entry) {
  a <- entry$sizes_a
  b <- entry$sizes_b
  N <- sum(a)
  corner <- max(0L, a[1] + b[1] - N):min(a[1], b[1])
  # Column-major: cells (1, 1), (2, 1), (1, 2), (2, 2).
  tables <- rbind(corner, b[1] - corner, a[1] - corner, N - a[1] - b[1] + corner)
  storage.mode(tables) <- "integer"
  values <- .Call(C_ext_table_statistic, as.vector(tables), as.integer(a), as.integer(b),
                  statistic_codes[[entry$statistic]])
  log_density <- stats::dhyper(corner, a[1], a[2], b[1], log = TRUE)
  slack <- if (entry$statistic == "copula") 0 else 1e-12
  # Mid-p, as in the bulk: the tables of an equal statistic count half.
  vapply(statistic, function(d) {
    weight <- ifelse(values > d * (1 + slack), 1, ifelse(values >= d * (1 - slack), 0.5, 0))
    reached <- log_density[weight > 0] + log(weight[weight > 0])
    if (length(reached) == 0) return(-Inf)
    top <- max(reached)
    top + log(sum(exp(reached - top)))
  }, 0)
}

# log P(T >= t) under the limiting null law of a pair's statistic, given
# the null's patterns. Pearson's chi-square, scaled by (N - 1) / N to the
# mean of its permutation law, is read as a chi-square, and the
# Kruskal-Wallis statistic H (corrected for ties, whose permutation mean is
# the degrees of freedom k - 1) between its chi-square law and
# H / (N - 1) ~ Beta((k - 1)/2, (N - k)/2). The copula statistic is (1/N) sum_ij A_ij B_pi(i)pi(j) for
# the two patterns' kernel matrices A and B and a random permutation pi.
# Split into centred kernels and row means rho, sigma (constant for untied
# data, not for mid-ranks of ties), it is the degenerate V-statistic of
# the centred kernels plus the linear permutation statistic
# 2 sum_i rho~_i sigma~_pi(i) of the centred row means, plus N times the
# two mean row means. With u_k, v_l the eigenvectors of the centred
# kernels (eigenvalues lambda_k, mu_l), u_k' P v_l is close to
# Z_kl / sqrt(N - 1), so the statistic is close to
#   sum_kl lambda_k mu_l Z_kl^2 / (N (N - 1)) + h_kl Z_kl,
# h_kl = 2 (u_k' rho~)(v_l' sigma~) / sqrt(N - 1): a sum of noncentral
# chi-squares (for untied data h = 0, and the law tends to the continuous
# limit of Genest and Remillard 2004, sum Z_kl^2 / (pi^4 k^2 l^2)). The
# smaller eigenvalues' part is replaced by its mean, what of the row
# means the kept eigenvectors miss by an independent normal part, and the
# law is evaluated by a saddle-point approximation.
limiting_log_tail <- function(statistic, entry, cache = NULL) {
  N <- sum(entry$sizes_a)
  switch(entry$statistic,
    pearson = stats::pchisq(statistic * (N - 1) / N,
                            (length(entry$sizes_a) - 1) * (length(entry$sizes_b) - 1),
                            lower.tail = FALSE, log.p = TRUE),
    # H / (N - 1) is the share of the ranks' sum of squares between the
    # groups, bounded by 1: its Beta law (normal theory) has a bounded
    # tail, lighter than the permutation law's, the chi-square a heavier
    # one; as Iman and Davenport (1976) combined the two approximations,
    # the log tails are averaged.
    kruskal = 0.5 * (stats::pbeta(statistic / (N - 1), (length(entry$sizes_a) - 1) / 2,
                                  (N - length(entry$sizes_a)) / 2, lower.tail = FALSE,
                                  log.p = TRUE) +
                     stats::pchisq(statistic, length(entry$sizes_a) - 1, lower.tail = FALSE,
                                   log.p = TRUE)),
    copula = {
      a <- cached_kernel_eigen(entry$sizes_a, cache)
      b <- cached_kernel_eigen(entry$sizes_b, cache)
      C <- as.vector(outer(a$values, b$values)) / (N * (N - 1))
      h <- 2 * as.vector(outer(a$along, b$along)) / sqrt(N - 1)
      delta <- (h / (2 * C))^2
      shift <- (a$trace * b$trace - sum(a$values) * sum(b$values)) / (N * (N - 1)) +
        N * a$mean * b$mean - sum(C * delta)
      variance <- max(0, 4 * (a$spread * b$spread - sum(a$along^2) * sum(b$along^2)) / (N - 1))
      law <- .Call(C_ext_weighted_chisq_log_tail, C, delta, shift, variance, as.double(statistic))
      # Far out the largest term carries the excess, and its projection r
      # of one eigenvector on the permuted other is bounded (|r| <= 1): its
      # square is closer to Beta(1/2, (N - 2)/2) than to chi-square/(N - 1),
      # whose tail is heavier. The law is corrected by the ratio of the
      # two tails at that term's share of the statistic.
      top <- which.max(C)
      if (delta[top] == 0 && N > 3) {
        share <- pmax(statistic - (sum(C * (1 + delta)) + shift - C[top]), 0) / C[top]
        law <- law + stats::pbeta(share / (N - 1), 0.5, (N - 2) / 2, lower.tail = FALSE,
                                  log.p = TRUE) -
          stats::pchisq(share, 1, lower.tail = FALSE, log.p = TRUE)
      }
      law
    })
}

# The largest eigenvalues (at most `keep`) of the centred matrix of the
# copula kernel over N observations with the tie pattern `sizes` (group
# sizes in order of value), and the projections of the centred row means
# on their eigenvectors ("along"), with kernel_margins(). The kernel is
# constant within groups, so its eigen-pairs are those of the groups'
# matrix weighted by the square roots of their sizes. Above `most`
# groups, neighbouring groups are pooled first: that moves the largest
# eigenvalues little, while the trace and the row means' spread stay
# exact.
cached_kernel_eigen <- function(sizes, cache) {
  if (is.null(cache)) return(kernel_eigen(sizes))
  key <- paste(sizes, collapse = " ")
  if (is.null(cache[[key]])) cache[[key]] <- kernel_eigen(sizes)
  cache[[key]]
}

kernel_eigen <- function(sizes, keep = 40L, most = 400L) {
  N <- sum(sizes)
  margins <- kernel_margins(sizes)
  pooled <- sizes
  row <- margins$row
  if (length(sizes) > most) {
    bins <- ceiling(cumsum(sizes) / N * most)
    pooled <- as.vector(rowsum(sizes, bins))
    row <- as.vector(rowsum(sizes * row, bins)) / pooled
  }
  doubled <- 2 * cumsum(pooled) - pooled + 1
  g <- 2 * (2 * N + 1) * (N + 1) + 3 * doubled * (doubled - 2)
  D <- (outer(g, g, "+") - 12 * N * outer(doubled, doubled, pmax)) / (24 * N * (N + 1))
  w <- pooled / N
  centre <- as.vector(D %*% w)
  D <- D - outer(centre, rep(1, length(w))) - outer(rep(1, length(w)), centre) + sum(w * centre)
  root <- sqrt(pooled)
  decomposed <- eigen(root * t(root * D), symmetric = TRUE)
  kept <- which(decomposed$values > 1e-12 * decomposed$values[1])
  kept <- utils::head(kept, keep)
  along <- as.vector(crossprod(decomposed$vectors[, kept, drop = FALSE],
                               root * (row - margins$mean)))
  c(list(values = decomposed$values[kept], along = along), margins)
}

# Of the kernel matrix over the N observations, in O(groups): the trace of
# its centred form, the mean of its row means and their spread (sum of
# squared deviations over the observations). The row means come from
# prefix sums of the doubled mid-ranks.
kernel_margins <- function(sizes) {
  N <- sum(sizes)
  doubled <- 2 * cumsum(sizes) - sizes + 1
  g <- 2 * (2 * N + 1) * (N + 1) + 3 * doubled * (doubled - 2)
  after <- rev(cumsum(rev(sizes * doubled))) - sizes * doubled
  reach <- doubled * cumsum(sizes) + after
  scale <- 24 * N * (N + 1)
  row <- (g + sum(sizes * g) / N - 12 * reach) / scale
  grand <- sum(sizes * row) / N
  list(trace = sum(sizes * ((2 * g - 12 * N * doubled) / scale - 2 * row + grand)),
       mean = grand, spread = sum(sizes * (row - grand)^2), row = row)
}

# Null samples. Each is a plan entry: its kind, a function simulating
# `count` more replicates (successive calls continue one stream, so a
# sample drawn in chunks is the sample drawn at once), and the predicted
# time of a replicate in nanoseconds (as measured on a 2020s x86 core).
untied_null <- function(n) {
  list(kind = "untied", work = 7 * n * (log2(n) + 9), statistic = "copula",
       sizes_a = rep(1L, n), sizes_b = rep(1L, n),
       simulate = function(count) .Call(C_ext_copula_null_untied, as.integer(n), count))
}

# Given two tie patterns: one variable's mid-ranks fixed, the other's
# permuted at random. Where the contingency table of the two is no larger
# than the data, random tables with the patterns as margins give the
# permutation law of the counts, on which the statistic depends alone:
# each table is drawn and judged in one compiled loop. Otherwise the
# levels are shuffled. Each entry also names its statistic and its two
# patterns, for the statistic's limiting law in the tail.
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
  entry <- list(statistic = "copula", sizes_a = sizes_a, sizes_b = sizes_b)
  if (cells <= N) {
    c(entry, list(kind = "tables", work = 55 * cells, cells = cells,
         simulate = function(count) .Call(C_ext_table_null, sizes_a, sizes_b, count, 0L)))
  } else {
    c(entry, list(kind = "shuffled", work = 1.9 * N * (log2(length(sizes_b)) + 30),
         simulate = function(count) .Call(C_ext_copula_null_shuffled, sizes_a, sizes_b, count)))
  }
}

# The null of a pair with a nominal variable: random tables with the two
# patterns as margins where the table is no larger than the data, the
# levels shuffled otherwise. For Kruskal-Wallis the nominal pattern comes
# first (the groups), the ordered one second.
nominal_null <- function(sizes_a, sizes_b, statistic) {
  N <- sum(sizes_a)
  cells <- length(sizes_a) * length(sizes_b)
  code <- statistic_codes[[statistic]]
  entry <- list(statistic = statistic, sizes_a = sizes_a, sizes_b = sizes_b)
  if (cells <= N) {
    c(entry, list(kind = "tables", work = 55 * cells, cells = cells,
         simulate = function(count) .Call(C_ext_table_null, sizes_a, sizes_b, count, code)))
  } else {
    c(entry, list(kind = "shuffled", work = 12 * N,
         simulate = function(count) .Call(C_ext_nominal_null_shuffled, sizes_a, sizes_b, count,
                                          code)))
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
