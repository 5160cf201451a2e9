\name{Tarvok-package}
\alias{Tarvok-package}
\alias{Tarvok}
\docType{package}
\title{Probabilistic hierarchical cluster analysis}
\description{
  Similarities between objects (\code{\link{object_similarity}}) or between
  variables (\code{\link{variable_similarity}}), each standardised against
  its distribution under independence, and agglomerative clustering under
  eight probability-combining criteria (\code{\link{tarvok_hclust}},
  \code{\link{tarvok_criteria}}), with results as \code{"hclust"} trees.
}
\examples{
tree <- tarvok_hclust(object_similarity(USArrests), "average")
cutree(tree, k = 3)[1:6]
}
