\name{tarvok_info}
\alias{tarvok_info}
\alias{print.tarvok_info}
\title{What a tree's heights are}
\description{
  Reports what Tarvok adds to an \code{"hclust"} tree beyond
  \code{hclust}'s own elements: the criterion and its \code{epsilon}, how
  the similarities were read, the numerical scale of a probability
  criterion, what the heights are and how the merge similarity follows
  from them, their range (and that of \code{log10} heights on the tail
  scale), and the merges where the height decreases. Any \code{"hclust"}
  tree is read; what it does not record is left out.
}
\usage{
tarvok_info(tree)
\method{print}{tarvok_info}(x, digits = 4, \dots)
}
\arguments{
  \item{tree}{an \code{"hclust"} tree, e.g. from \code{\link{tarvok_hclust}}.}
  \item{x}{a result of \code{tarvok_info}.}
  \item{digits}{significant digits of the numbers shown.}
  \item{\dots}{ignored.}
}
\details{
  Trees are plain \code{"hclust"} objects, so that every tool reads them;
  a \code{summary} method for \code{"hclust"} would change
  \code{summary()} of every \code{hclust} tree in the session, Tarvok's or
  not, so the report has a function of its own.
}
\value{
  A list of class \code{"tarvok_info"}: \code{objects}, \code{method},
  \code{criterion}, \code{epsilon}, \code{precision}, \code{scale},
  \code{heights}, \code{height_offset}, \code{height_range},
  \code{nan_heights}, \code{infinite_heights}, \code{inversions},
  \code{similarity_range}, \code{log10_height_range}, \code{dist.method}
  (\code{NA} where the tree does not record it).
}
\seealso{\code{\link{tarvok_hclust}}, \code{\link{tarvok_rescale}}.}
\examples{
tree <- tarvok_hclust(object_similarity(USArrests, "numerical"), "fisher")
tarvok_info(tree)
tarvok_info(hclust(dist(USArrests)))
}
