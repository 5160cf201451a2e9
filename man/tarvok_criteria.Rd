\name{tarvok_criteria}
\alias{tarvok_criteria}
\docType{data}
\title{The eight combining criteria}
\description{
  The criteria that \code{\link{tarvok_hclust}} can use to recompute the
  similarity of a freshly merged cluster (lo and hi joined) to every other
  cluster k, from the similarities a = sim(lo, k) and b = sim(hi, k) and the
  cluster sizes.
}
\usage{tarvok_criteria}
\format{
  A data frame with one row per criterion: \code{name} (what
  \code{tarvok_hclust} takes), \code{code} (the library's criterion code),
  \code{engine} (the library's routine that runs it; with
  \code{precision = "double"} the probability criteria run there too, on
  the default tail scale they run on the package's engines built from the
  same code), \code{probabilities}
  (whether it reads similarities as probabilities) and \code{rule}.
  \tabular{rll}{
    1 \tab \code{penalized_max} \tab larger of \eqn{\epsilon \log(size) + sim} over the two sides, minus \eqn{\epsilon \log(combined size)} \cr
    2 \tab \code{tippett} \tab each side's similarity raised to \eqn{(N/size)^\epsilon}, the larger kept \cr
    3 \tab \code{average} \tab size-weighted average of a and b \cr
    4 \tab \code{minimum} \tab the smaller of a and b (complete linkage) \cr
    5 \tab \code{fisher} \tab chi-square quantiles of a and b summed and referred back \cr
    6 \tab \code{uniform_sum} \tab sum of all object similarities between the clusters, referred to the law of a sum of uniforms \cr
    7 \tab \code{normal} \tab normal scores weighted by \eqn{\sqrt{size/N}}, referred back \cr
    8 \tab \code{complete_power} \tab \eqn{1 - \max((1-a)^{N/size_{lo}}, (1-b)^{N/size_{hi}})} \cr
  }
}
\examples{
tarvok_criteria[, c("name", "code", "probabilities")]
}
\keyword{datasets}
