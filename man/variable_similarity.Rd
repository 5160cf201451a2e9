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
  \item{progress}{\code{TRUE} or \code{FALSE}: whether to show a progress bar while simulating. The sample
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
  Each column is replaced by its ranks. Ties are broken at random
  (\code{rank(ties.method = "random")}): broken by order of appearance, the
  tie blocks of two columns would rise together with the row number and
  look like dependence, whereas at random the ranks of independent columns
  stay independent uniform permutations, exactly as the simulated null
  sample assumes. Tied data (logical columns, factors, rounded numbers) thus
  give a similarity that varies from seed to seed; columns without ties
  draw nothing for their ranks. The null sample and the tie-breaking come
  from R's random-number generator: call \code{\link{set.seed}} first to
  reproduce them. A call that does not complete (an error, or an interrupt)
  leaves the random stream as it was.

  Resolution: with \eqn{m} = \code{replicates}, values are counts in steps
  of \eqn{1/(m+1)}, so two strongly dependent pairs can differ only in the
  small second term, and a probability criterion sees most merges of such
  variables within about \eqn{1/(m+1)} of 1 (heights near 0); raise
  \code{replicates} to separate them, and see \code{\link{tarvok_plot}} to
  draw such trees. Missing values, a
  constant variable, fewer than 2 observations, fewer than 2 or more than
  46340 variables are errors.
}
\seealso{\code{\link{tarvok_hclust}}, \code{\link{object_similarity}}.}
\examples{
set.seed(1)
s <- variable_similarity(mtcars, replicates = 200, progress = FALSE)
round(as.matrix(s)[1:4, 1:4], 3)
}
