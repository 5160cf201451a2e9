\name{object_similarity}
\alias{object_similarity}
\alias{print.tarvok_simil}
\alias{as.matrix.tarvok_simil}
\alias{format.tarvok_simil}
\alias{labels.tarvok_simil}
\title{Standardised similarities between objects}
\description{
  Computes a similarity for every pair of objects (rows) of a data set. Each
  variable contributes one similarity per pair, standardised against its
  distribution under independence (mean 0 and variance 1 over all ordered
  pairs of objects); the contributions are summed and the sum is
  standardised over the pairs, so that under independence a pair's value is
  roughly standard normal. Larger means more alike.
}
\usage{
object_similarity(x, type = c("numerical", "cosine", "categorical",
                              "ordinal", "boolean"))

\method{print}{tarvok_simil}(x, digits = getOption("digits"), \dots)
\method{as.matrix}{tarvok_simil}(x, \dots)
}
\arguments{
  \item{x}{a numeric matrix or a data frame: objects in rows, variables in
    columns. For \code{object_similarity}, a matrix of the kind given by
    \code{type}; for the methods, a similarity object.}
  \item{type}{the kind of variables:
    \describe{
      \item{\code{"numerical"}}{numbers; a pair's raw similarity falls with
        the squared difference of its two values.}
      \item{\code{"cosine"}}{numbers; each object's vector is first scaled to
        unit length, so the summed raw similarities are the cosines of the
        angles between object vectors.}
      \item{\code{"categorical"}}{factors, character or numeric codes; the raw
        similarity is 1 for equal values and 0 otherwise. A missing value
        matches no other value, not even another missing value.}
      \item{\code{"ordinal"}}{ordered factors or whole numbers (ranks or
        integer codes); the raw similarity is the range minus the absolute
        difference.}
      \item{\code{"boolean"}}{logical or 0/1 values, treated as in
        \code{"cosine"}.}
    }}
  \item{digits}{digits to print.}
  \item{\dots}{further arguments to \code{format}.}
}
\value{
  An object of class \code{"tarvok_simil"}: the \eqn{n(n-1)/2} pair values in
  the order of R's \code{\link{dist}} objects, (1,2), (1,3), \dots, (n-1,n),
  with attributes \code{Size}, \code{Labels} (the row names), \code{method}
  (the type) and \code{scale} (\code{"standard"}). \code{as.matrix} gives the
  symmetric \eqn{n \times n}{n x n} matrix, with \code{NA} on the diagonal.
}
\details{
  The input is checked before any computation: missing or infinite values
  (except missing categorical values), a constant variable (which would make
  every similarity \code{NaN}), non-whole ordinal values, an object whose
  values are all 0 under \code{"cosine"} or \code{"boolean"}, fewer than 2 or
  more than 46340 objects are errors. With exactly 2 objects the single
  similarity is \code{NaN}, since one value has no spread.
}
\seealso{\code{\link{tarvok_hclust}} to cluster the objects,
  \code{\link{variable_similarity}} for similarities between variables.}
\examples{
s <- object_similarity(USArrests, "numerical")
round(as.matrix(s)[1:4, 1:4], 2)

eyes <- data.frame(colour = factor(c("blue", "brown", "brown", "green", "blue")),
                   size = ordered(c("small", "large", "large", "medium", "small"),
                                  levels = c("small", "medium", "large")))
object_similarity(eyes["colour"], "categorical")
object_similarity(eyes["size"], "ordinal")
}
