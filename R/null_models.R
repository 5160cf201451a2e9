# Data sets without clusters for the reference of the level statistics.
#
# "No clusters" is a model of its own for each kind of data: one unimodal
# cloud for numerical columns (a Gaussian copula with the data's
# correlation, so that correlated columns are not mistaken for groups, and
# unimodal marginals fitted to each column, so that skew and heavy tails are
# not either), a Gaussian copula for ordered and binary columns (each
# column keeps its own values and ties), and independence for unordered
# categories (a single class of the latent class model). A null data set
# keeps the data's missing values where they are, its column classes and
# its names.

null_choices <- c("one_cluster", "independence")

# A function drawing one null data set from the session's random stream,
# for the null `null` of the data `x` clustered along `along`. The fit
# (moments, normal scores, decompositions) is done once, here.
null_model <- function(x, along, null, type = NULL, asymmetric = NULL) {
  if (null == "independence") return(function() permute_columns(x))
  if (along == "variables") return(equicorrelated_copula(x))
  one_cluster_objects(x, type, asymmetric)
}

# How each column of an object data set is drawn: "gaussian" (numerical and
# cosine columns), "copula" (ordinal columns, and binary ones of any type:
# their two values carry an order up to direction) or "permuted" (unordered
# categories of more than two values).
null_column_kinds <- function(x, type, asymmetric) {
  type <- if (is.null(type)) "numerical" else type
  columns <- if (is.data.frame(x)) as.list(x) else lapply(seq_len(ncol(x)), function(v) x[, v])
  two_values <- vapply(columns, function(v) length(unique(v[!is.na(v)])) <= 2, NA)
  kinds <- switch(type,
    numerical = , cosine = rep("gaussian", length(columns)),
    ordinal = , boolean = rep("copula", length(columns)),
    categorical = ifelse(two_values, "copula", "permuted"),
    mixed = vapply(seq_along(columns), function(v) {
      kind <- column_kind(columns[[v]])
      if (identical(kind, "numerical")) "gaussian"
      else if (identical(kind, "ordinal") || two_values[v]) "copula"
      else "permuted"
    }, ""))
  if (type == "mixed" && !is.null(asymmetric)) {
    listed <- asymmetric_columns(asymmetric, colnames(x), column_labels(colnames(x), length(columns)),
                                 length(columns))
    kinds[listed] <- "copula"
  }
  kinds
}

# Normal scores of a column's observed values (mid-ranks for ties); NA
# where the value is missing.
normal_scores <- function(v) {
  out <- rep(NA_real_, length(v))
  seen <- !is.na(v)
  r <- rank(if (is.factor(v)) as.integer(v[seen]) else as.numeric(v[seen]))
  out[seen] <- stats::qnorm((r - 0.5) / sum(seen))
  out
}

# A factor of a correlation for drawing Gaussian rows: a matrix F with
# t(F) %*% F equal to it (negative eigenvalues of a pairwise or corrected
# estimate set to 0, and the diagonal put back to 1).
correlation_root <- function(R) {
  e <- eigen(R, symmetric = TRUE)
  keep <- e$values > max(e$values, 0) * 1e-12
  root <- t(e$vectors[, keep, drop = FALSE] %*% diag(sqrt(e$values[keep]), sum(keep)))
  size <- sqrt(colSums(root^2))
  size[size == 0] <- 1
  root / rep(size, each = nrow(root))
}

# How much ties shrink a correlation of normal scores: the correlation of a
# standard normal sample with the column's normal scores assigned in its
# order (1 for a column without ties).
tie_attenuation <- function(scores) {
  s <- sort(scores[!is.na(scores)])
  m <- length(s)
  if (m < 3 || stats::sd(s) == 0) return(1)
  stats::cor(stats::qnorm((seq_len(m) - 0.5) / m), s)
}

# A unimodal marginal for a numerical column: Tukey's g-and-h
# distribution, value = m + A (exp(g z) - 1) / g exp(h z^2 / 2) of a
# standard normal z, fitted to the column's quantiles (Hoaglin's letter-
# value estimates): g the skewness, h >= 0 the tail weight. For Gaussian
# data g and h are near 0 and the column is Gaussian with the data's
# location and scale; skewed or heavy-tailed columns keep their skew and
# tails, while the modes of a mixture are not kept (h < 0 is not allowed).
# NULL where the quantiles cannot carry a fit (few distinct values).
tukey_gh_fit <- function(v) {
  v <- as.numeric(v[!is.na(v)])
  n <- length(v)
  m <- stats::median(v)
  p <- c(0.25, 0.2, 0.15, 0.1, 0.05, 0.025, 0.01, 0.005)
  p <- p[p >= 2 / n]
  if (length(p) < 2) return(NULL)
  up <- stats::quantile(v, 1 - p, names = FALSE) - m
  low <- m - stats::quantile(v, p, names = FALSE)
  z <- stats::qnorm(1 - p)
  ok <- up > 0 & low > 0
  if (sum(ok) < 2) return(NULL)
  up <- up[ok]; low <- low[ok]; z <- z[ok]
  g <- stats::median(log(up / low) / z)
  spread <- if (abs(g) < 1e-8) (up + low) / (2 * z)
            else g * (up + low) / (exp(g * z) - exp(-g * z))
  half <- z^2 / 2
  slope <- stats::cov(half, log(spread)) / stats::var(half)
  h <- max(slope, 0)
  A <- exp(mean(log(spread) - h * half))
  list(m = m, g = g, h = h, A = A)
}

tukey_gh_value <- function(z, fit) {
  base <- if (abs(fit$g) < 1e-8) z else (exp(fit$g * z) - 1) / fit$g
  fit$m + fit$A * base * exp(fit$h * z^2 / 2)
}

# One cluster of objects: a latent Gaussian whose correlation is that of
# the normal scores of the numerical, ordered and binary columns (pairwise
# over the observed values, corrected for ties), read through a unimodal
# marginal per numerical column and through each ordered or binary
# column's own values; unordered columns permuted.
one_cluster_objects <- function(x, type, asymmetric) {
  n <- nrow(x)
  kinds <- null_column_kinds(x, type, asymmetric)
  latent <- which(kinds != "permuted")
  column <- function(v) if (is.data.frame(x)) x[[v]] else x[, v]
  scores <- vapply(latent, function(v) normal_scores(column(v)), double(n))
  if (!is.matrix(scores)) scores <- matrix(scores, n)
  missing <- is.na(scores)
  # Numerical columns without a fit (few distinct values) keep their own
  # values, as ordered columns do.
  fits <- lapply(latent, function(v) if (kinds[v] == "gaussian") tukey_gh_fit(column(v)))
  reorder <- vapply(seq_along(latent), function(j) is.null(fits[[j]]), NA)
  shrink <- vapply(seq_along(latent), function(j) tie_attenuation(scores[, j]), 0)
  root <- if (length(latent) == 0) NULL else if (!any(missing) && all(shrink == 1)) {
    # The singular value decomposition of the standardised scores: more
    # columns than rows need no p x p matrix.
    centred <- scale(scores)
    centred[, apply(scores, 2, stats::sd) == 0] <- 0
    d <- svd(centred, nu = 0)
    keep <- d$d > max(d$d, 0) * 1e-12
    t(d$v[, keep, drop = FALSE] %*% diag(d$d[keep] / sqrt(max(n - 1, 1)), sum(keep)))
  } else {
    R <- suppressWarnings(stats::cor(scores, use = "pairwise.complete.obs"))
    R[is.na(R)] <- 0
    R <- R / outer(shrink, shrink)
    R[R > 1] <- 1
    R[R < -1] <- -1
    diag(R) <- 1
    correlation_root(R)
  }
  sorted <- lapply(seq_along(latent), function(j) {
    values <- column(latent[j])
    if (reorder[j]) sort(values[!is.na(values)]) else NULL
  })
  function() {
    out <- x
    if (length(latent) > 0) {
      z <- matrix(stats::rnorm(n * nrow(root)), n) %*% root
      for (j in seq_along(latent)) {
        v <- latent[j]
        seen <- !missing[, j]
        values <- if (!reorder[j]) {
          draw <- tukey_gh_value(z[, j], fits[[j]])
          draw[!seen] <- NA
          draw
        } else {
          # The column's own values, in the order of the Gaussian draws.
          draw <- column(v)
          draw[seen] <- sorted[[j]][rank(z[seen, j], ties.method = "first")]
          draw
        }
        if (is.data.frame(out)) out[[v]] <- values else out[, v] <- values
      }
    }
    for (v in which(kinds == "permuted")) {
      if (is.data.frame(out)) out[[v]] <- out[[v]][sample.int(n)]
      else out[, v] <- out[sample.int(n), v]
    }
    out
  }
}

# One cluster of variables: a Gaussian copula with each column's marginal
# and one correlation shared by every pair, the mean absolute normal-scores
# correlation (the similarity does not see a variable's direction).
equicorrelated_copula <- function(x) {
  n <- nrow(x)
  p <- ncol(x)
  column <- function(v) if (is.data.frame(x)) x[[v]] else x[, v]
  scores <- vapply(seq_len(p), function(v) normal_scores(column(v)), double(n))
  if (!is.matrix(scores)) scores <- matrix(scores, n)
  r <- suppressWarnings(stats::cor(scores, use = "pairwise.complete.obs"))
  rho <- if (p > 1) mean(abs(r[upper.tri(r)]), na.rm = TRUE) else 0
  if (!is.finite(rho)) rho <- 0
  rho <- min(rho, 1)
  sorted <- lapply(seq_len(p), function(v) sort(column(v)))
  function() {
    common <- stats::rnorm(n)
    out <- x
    for (v in seq_len(p)) {
      z <- sqrt(rho) * common + sqrt(1 - rho) * stats::rnorm(n)
      values <- sorted[[v]][rank(z, ties.method = "first")]
      if (is.data.frame(out)) out[[v]] <- values else out[, v] <- values
    }
    out
  }
}
