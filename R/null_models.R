# Data sets without clusters for the reference of the level statistics.
#
# "No clusters" is a model of its own for each kind of data: one Gaussian
# cloud for numerical columns (with the data's mean and covariance, so that
# correlated columns are not mistaken for groups), a Gaussian copula for
# ordered and binary columns (each column keeps its own values and ties,
# the columns keep the rank correlation of the data), and independence for
# unordered categories (a single class of the latent class model). A null
# data set keeps the data's missing values where they are, its column
# classes and its names.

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

# A factor of a covariance for drawing Gaussian rows: a matrix F with
# t(F) %*% F equal to the covariance (negative eigenvalues of a pairwise
# estimate set to 0).
covariance_root <- function(S) {
  e <- eigen(S, symmetric = TRUE)
  keep <- e$values > max(e$values, 0) * 1e-12
  t(e$vectors[, keep, drop = FALSE] %*% diag(sqrt(e$values[keep]), sum(keep)))
}

one_cluster_objects <- function(x, type, asymmetric) {
  n <- nrow(x)
  kinds <- null_column_kinds(x, type, asymmetric)
  latent <- which(kinds != "permuted")
  column <- function(v) if (is.data.frame(x)) x[[v]] else x[, v]
  # The latent Gaussian: numerical columns as they are, centred; ordered
  # and binary ones as centred normal scores.
  scores <- vapply(latent, function(v) {
    values <- column(v)
    if (kinds[v] == "gaussian") as.numeric(values) - mean(values, na.rm = TRUE)
    else normal_scores(values)
  }, double(n))
  if (!is.matrix(scores)) scores <- matrix(scores, n)
  means <- vapply(latent, function(v)
    if (kinds[v] == "gaussian") mean(as.numeric(column(v)), na.rm = TRUE) else 0, 0)
  missing <- is.na(scores)
  root <- if (length(latent) == 0) NULL else if (!any(missing)) {
    # From the singular value decomposition of the centred data, so that
    # more columns than rows need no p x p matrix.
    d <- svd(scores, nu = 0)
    keep <- d$d > max(d$d, 0) * 1e-12
    t(d$v[, keep, drop = FALSE] %*% diag(d$d[keep] / sqrt(max(n - 1, 1)), sum(keep)))
  } else {
    # Missing values: the pairwise covariance of the observed values.
    S <- stats::cov(scores, use = "pairwise.complete.obs")
    S[is.na(S)] <- 0
    covariance_root(S)
  }
  sorted <- lapply(latent, function(v) {
    values <- column(v)
    if (kinds[v] == "copula") sort(values[!is.na(values)]) else NULL
  })
  function() {
    out <- x
    if (length(latent) > 0) {
      z <- matrix(stats::rnorm(n * nrow(root)), n) %*% root
      for (j in seq_along(latent)) {
        v <- latent[j]
        seen <- !missing[, j]
        values <- if (kinds[v] == "gaussian") {
          draw <- z[, j] + means[j]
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
