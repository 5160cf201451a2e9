\name{variable_similarity}
\alias{variable_similarity}
\title{Similarities between variables from the empirical copula}
\description{
  Compares every pair of variables (columns) through the dependence of their
  ranks: the Cramer-von Mises statistic of the empirical copula process for
  independence, which grows with dependence of either sign, is judged
  against a Monte-Carlo sample of the same statistic under independence.
}
\usage{
variable_similarity(x, replicates = 1000, progress = interactive())
}
\arguments{
  \item{x}{a numeric or logical matrix, or a data frame of numeric, logical
    or ordered-factor columns: observations in rows, variables in columns.}
  \item{replicates}{the size of the simulated null sample, a whole number of
    at least 1.}
  \item{progress}{whether to show a progress bar while simulating. The sample
    is then drawn in chunks, which gives exactly the same numbers.}
}
\value{
  An object of class \code{"tarvok_simil"} over the variables, labelled by
  the column names, with \code{scale} \code{"probability"}. A pair's value is
  \eqn{c/(m+1) + d/((m+2) d_{max})}: \eqn{c} is the number of the \eqn{m}
  simulated statistics that its statistic \eqn{d} reaches, and the small
  second term orders pairs of equal counts by their statistic. Values lie in
  [0, 1) and rise with the evidence of dependence.
}
\details{
  Each column is replaced by its ranks; ties are broken by order of
  appearance (\code{rank(ties.method = "first")}), so results are
  reproducible. The null sample comes from R's random-number generator:
  call \code{\link{set.seed}} first to reproduce it. Missing values, a
  constant variable, fewer than 2 observations, fewer than 2 or more than
  46340 variables are errors.
}
\seealso{\code{\link{tarvok_hclust}}, \code{\link{object_similarity}}.}
\examples{
set.seed(1)
s <- variable_similarity(mtcars, replicates = 200, progress = FALSE)
round(as.matrix(s)[1:4, 1:4], 3)
}
