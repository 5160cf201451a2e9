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
variable_similarity(x, replicates = 1000, progress = interactive(),
                    ties = c("midrank", "random"), weights = NULL,
                    algorithm = c("exact", "literal"))
}
\arguments{
  \item{x}{a numeric or logical matrix, or a data frame of numeric, logical
    or ordered-factor columns (an unordered factor of two levels is taken
    too, as either order of its levels gives the same statistic):
    observations in rows, variables in columns.}
  \item{replicates}{the size of each simulated null sample, a whole number of
    at least 1.}
  \item{progress}{\code{TRUE} or \code{FALSE}: whether to show a progress bar while simulating. The samples
    are then drawn in chunks, which gives exactly the same numbers.}
  \item{ties}{how tied observations are ranked: \code{"midrank"} (the
    default) gives them the mean of the ranks they share, and each pair of
    variables is judged against the null of its own two tie patterns;
    \code{"random"} breaks ties at random, as \code{algorithm = "literal"}
    does (and the only choice there, so its default with it).}
  \item{weights}{\code{NULL}, or frequency weights: one whole non-negative
    count per row. The result is exactly that of the data with each row
    repeated as often as its weight says, with the same seed, without
    building those data; so a table of counts such as
    \code{as.data.frame(Titanic)} is used as it stands, with
    \code{weights = Freq}. Rows of weight 0 are left out.}
  \item{algorithm}{\code{"exact"} (the default) computes each statistic in
    O(n log n) with whole-number sums, rounded once, so it is the correctly
    rounded value of the double sum below; \code{"literal"} computes the
    double sum term by term, in double precision, as the package's
    original routines do (O(n^2) per statistic), with ties broken at
    random. For untied data both draw the same null sample from the same
    random numbers and agree up to the rounding of the literal sums (a
    relative difference of order 1e-14).}
}
\value{
  An object of class \code{"tarvok_simil"} over the variables, labelled by
  the column names, with \code{scale} \code{"probability"}. A pair's value is
  \eqn{c/(m+1) + d/((m+2) d_{max})}: \eqn{c} is the number of the \eqn{m}
  simulated statistics of its null sample that its statistic \eqn{d}
  reaches, \eqn{d_{max}} the largest statistic over all pairs, and the small
  second term orders pairs of equal counts by their statistic. Values lie in
  [0, 1) and rise with the evidence of dependence.
}
\details{
  The statistic of two variables observed \eqn{n} times is the
  Cramer-von Mises statistic of their empirical copula,
  \eqn{\frac1n\sum_{i,j} D(a_i,a_j) D(b_i,b_j)} over all ordered pairs of
  observations, with \eqn{D(a,b) = \frac{2n+1}{6n} + \frac{a(a-1)+b(b-1)}{2n(n+1)}
  - \frac{\max(a,b)}{n+1}} on the ranks \eqn{a}, \eqn{b}.

  Ties. By default tied observations get mid-ranks, and the statistic is
  the same double sum on them. Its distribution under independence is then
  the permutation law given the two tie patterns (the numbers of
  observations sharing each value): one variable's mid-ranks fixed, the
  other's permuted at random. One null sample is simulated per distinct
  pair of tie patterns (pairs of variables that share their patterns share
  it; a pattern and its reversal count as one); pairs of untied variables
  share the null sample of untied data, simulated as
  \code{algorithm = "literal"} simulates it. Where the contingency table of
  the two variables' values has no more cells than there are observations
  (two Likert items, say), the null is simulated through random tables with
  the two patterns as margins (\code{\link{r2dtable}}), on which the
  statistic depends alone; otherwise by shuffling. Data with many
  differently tied variables (rounded measurements) need one null per pair
  and take correspondingly longer.

  With \code{ties = "random"}, ties are broken at random
  (\code{rank(ties.method = "random")}): broken by order of appearance, the
  tie blocks of two columns would rise together with the row number and
  look like dependence, whereas at random the ranks of independent columns
  stay independent uniform permutations, as the null sample of untied data
  assumes. The similarity then varies from seed to seed and loses power;
  columns without ties draw nothing for their ranks.

  Random numbers: the null samples (and random tie-breaking) come from R's
  random-number generator: call \code{\link{set.seed}} first to reproduce
  them. A call that does not complete (an error, or an interrupt) leaves the
  random stream as it was. A run predicted to take more than a minute says
  so, with the prediction, before it starts.

  Resolution: with \eqn{m} = \code{replicates}, values are counts in steps
  of \eqn{1/(m+1)}, so two strongly dependent pairs can differ only in the
  small second term, and a probability criterion sees most merges of such
  variables within about \eqn{1/(m+1)} of 1 (heights near 0); raise
  \code{replicates} to separate them, and see \code{\link{tarvok_plot}} to
  draw such trees.

  Limits: missing values, a constant variable, fewer than 4 observations
  (with 2, every statistic equals every null value; with 3 there are two
  values in all), fewer than 2 or more than 46340 variables are errors; the
  exact algorithm serves up to 1e6 observations (total weight).
}
\seealso{\code{\link{tarvok_hclust}}, \code{\link{object_similarity}}.}
\examples{
set.seed(1)
s <- variable_similarity(mtcars, replicates = 200, progress = FALSE)
round(as.matrix(s)[1:4, 1:4], 3)

# A contingency table as it stands: each row counted Freq times.
titanic <- as.data.frame(Titanic)
set.seed(1)
variable_similarity(titanic[c("Sex", "Age", "Survived")], weights = titanic$Freq,
                    progress = FALSE)
}
