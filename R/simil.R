# "tarvok_simil": similarities (larger means more alike) in the layout of
# R's dist objects, pairs (1,2), (1,3), ..., (n-1,n), with Size, Labels, the
# method and a scale ("standard": standardised, "probability": in [0, 1)).
#
# Many tools (stats::hclust, fastcluster, cluster) take any object with a
# "Size" attribute as distances and would merge the least similar pairs
# first. The size is therefore stored as a "tarvok_size": reading it as a
# number outside this package stops with a message naming the right call.
# Inside the package it is read with simil_size().

simil_misuse <- paste(
  "this is a Tarvok similarity object (larger means more alike), not distances:",
  "cluster it with tarvok_hclust(s, \"average\"), or convert it with as.dist(s),",
  "which gives the dissimilarities 1 - s (e.g. hclust(as.dist(s), \"average\"))")

new_simil <- function(values, size, labels, method, scale) {
  structure(values, Size = structure(as.double(size), class = "tarvok_size"),
            Labels = labels, Diag = FALSE, Upper = FALSE, method = method,
            scale = scale, class = "tarvok_simil")
}

# The number of objects of a similarity object, checked against its length.
simil_size <- function(s) {
  size <- unclass(attr(s, "Size"))
  damaged <- function(what)
    stop(sprintf("'s' is a damaged similarity object: %s", what), call. = FALSE)
  if (is.null(size)) damaged("it has no size (attribute 'Size')")
  if (!is.numeric(size) || length(size) != 1 || is.na(size) || size < 0 ||
      size != trunc(size) || size > .Machine$integer.max)
    damaged("its size (attribute 'Size') must be one whole number")
  if (length(s) != as.double(size) * (size - 1) / 2)
    damaged(sprintf("its length %.0f does not match its size %.0f", as.double(length(s)),
                    as.double(size)))
  as.integer(size)
}

as.integer.tarvok_size <- function(x, ...) stop(simil_misuse, call. = FALSE)
as.double.tarvok_size <- function(x, ...) stop(simil_misuse, call. = FALSE)
Ops.tarvok_size <- function(e1, e2) stop(simil_misuse, call. = FALSE)
print.tarvok_size <- function(x, ...) {
  print(unclass(x), ...)
  invisible(x)
}
format.tarvok_size <- function(x, ...) format(unclass(x), ...)

# The documented conversion: dissimilarities 1 - s, as proxy converts its
# similarity objects.
as.dist.tarvok_simil <- function(m, diag = FALSE, upper = FALSE) {
  n <- simil_size(m)
  structure(1 - as.vector(unclass(m)), Size = n, Labels = attr(m, "Labels"),
            Diag = diag, Upper = upper, method = attr(m, "method"),
            call = match.call(), class = "dist")
}

# Arithmetic on similarities gives plain numbers (a transformed similarity
# is no longer standardised), except 1 - s: the dissimilarities, as from
# as.dist(s), so that tools for distances get the right thing.
Ops.tarvok_simil <- function(e1, e2) {
  if (.Generic == "-" && !missing(e2) && inherits(e2, "tarvok_simil") &&
      is.numeric(e1) && !is.object(e1) && length(e1) == 1 && identical(as.double(e1), 1))
    return(as.dist.tarvok_simil(e2))
  plain <- function(e) if (inherits(e, "tarvok_simil")) as.vector(unclass(e)) else e
  if (missing(e2)) get(.Generic)(plain(e1)) else get(.Generic)(plain(e1), plain(e2))
}

# So do the functions of the Math group (exp(s), abs(s), round(s), ...).
Math.tarvok_simil <- function(x, ...) get(.Generic)(as.vector(unclass(x)), ...)

print.tarvok_simil <- function(x, digits = getOption("digits"), ...) {
  scale <- attr(x, "scale")
  scale <- if (is.null(scale)) "scale not recorded" else
    switch(scale,
           standard = "standardised (mean 0, sd 1 over the pairs)",
           probability = "probabilities",
           scale)
  method <- attr(x, "method")
  n <- simil_size(x)
  cat(sprintf("Tarvok similarities between %d %s (%s, %s)\n", n,
              if (identical(method, "empirical copula")) "variables" else "objects",
              if (is.null(method)) "method not recorded" else method, scale))
  if (n < 2) return(invisible(x))
  m <- as.matrix(x)
  m[upper.tri(m, diag = TRUE)] <- NA
  m <- m[-1, -ncol(m), drop = FALSE]
  formatted <- format(m, digits = digits, ...)
  formatted[is.na(m)] <- ""
  print(formatted, quote = FALSE, right = TRUE)
  invisible(x)
}

# cluster's functions (pam, agnes, diana, fanny, clara) read anything that
# is not a dist as data, through as.matrix: the similarity matrix would be
# clustered as a table of variables. With diss = TRUE they first ask
# anyNA() and then relabel the vector as dissimilarities, which would merge
# the least similar objects first. At either door the object refuses,
# naming the conversion those functions want.
cluster_misuse <- "the cluster package would read this similarity object as data or as dissimilarities: pass as.dist(s), which gives the dissimilarities 1 - s (e.g. cluster::pam(as.dist(s), k))"

anyNA.tarvok_simil <- function(x, recursive = FALSE) {
  if (called_from_namespace("cluster")) stop(cluster_misuse, call. = FALSE)
  NextMethod()
}

as.matrix.tarvok_simil <- function(x, ...) {
  if (called_from_namespace("cluster")) stop(cluster_misuse, call. = FALSE)
  n <- simil_size(x)
  labels <- attr(x, "Labels")
  if (is.null(labels)) labels <- as.character(seq_len(n))
  m <- matrix(NA_real_, n, n, dimnames = list(labels, labels))
  m[lower.tri(m)] <- unclass(x)
  m[upper.tri(m)] <- t(m)[upper.tri(m)]
  m
}

format.tarvok_simil <- function(x, ...) format(as.vector(unclass(x)), ...)

labels.tarvok_simil <- function(object, ...) attr(object, "Labels")

# Whether a function of the named package's namespace is among the callers.
called_from_namespace <- function(package) {
  if (!isNamespaceLoaded(package)) return(FALSE)
  namespace <- asNamespace(package)
  for (frame in seq_len(sys.nframe())) {
    env <- environment(sys.function(frame))
    if (!is.null(env) && identical(topenv(env), namespace)) return(TRUE)
  }
  FALSE
}
