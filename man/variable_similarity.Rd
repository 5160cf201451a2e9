\name{variable_similarity}
\alias{variable_similarity}
\title{Similarities between variables of every kind}
\description{
  Compares every pair of variables (columns) by a statistic of their
  dependence judged against a Monte-Carlo sample of the same statistic
  under independence: for two ordered or numerical variables the
  Cramer-von Mises statistic of the empirical copula process of their
  ranks, which grows with dependence of either sign; for nominal variables
  (unordered factors) statistics that need no order of their levels.
  Every pair gets the same kind of value, a probability on one scale.
}
\usage{
variable_similarity(x, replicates = 1000, progress = interactive(),
                    ties = c("midrank", "random"), weights = NULL,
                    algorithm = c("exact", "literal"), na = c("pairwise", "fail"), ...)
}
\arguments{
  \item{x}{a numeric or logical matrix, or a data frame of numeric,
    logical, factor or character columns: observations in rows, variables
    in columns. Ordered factors and logicals are ordinal; an unordered
    factor (or character column) of two values is binary, an ordinal
    variable too, as either order of its values gives the same statistic;
    one of three or more values is nominal.}
  \item{replicates}{the size of each simulated null sample, a whole number of
    at least 1 and at most 1e8.}
  \item{progress}{\code{TRUE} or \code{FALSE}: whether to show a progress bar while simulating. The samples
    are then drawn in chunks, which gives exactly the same numbers.}
  \item{ties}{how tied observations are ranked: \code{"midrank"} (the
    default) gives them the mean of the ranks they share, and each pair of
    variables is judged against the null of its own two tie patterns, with
    the mid-p rule and the tails described below;
    \code{"random"} breaks ties at random, as \code{algorithm = "literal"}
    does (and the only choice there, so its default with it), and keeps
    the library's rule. Nominal variables are compared only with the
    default.}
  \item{weights}{\code{NULL}, or frequency weights: one whole non-negative
    count per row. The result is exactly that of the data with each row
    repeated as often as its weight says, with the same seed, without
    building those data; so a table of counts such as
    \code{d <- as.data.frame(Titanic)} is used as it stands, with
    \code{weights = d$Freq} (a table itself is refused). Rows of weight 0 are left out.}
  \item{algorithm}{\code{"exact"} (the default) computes each statistic in
    O(n log n) with whole-number sums, rounded once, so it is the correctly
    rounded value of the double sum below; \code{"literal"} computes the
    double sum term by term, in double precision, as the package's
    original routines do (O(n^2) per statistic), with ties broken at
    random, and the library's similarity rule. For untied data it and
    \code{ties = "random"} draw the same null sample from the same random
    numbers, and their statistics
    differ only by the rounding of the literal sums (a relative difference
    of order 1e-14). Their similarities differ more: the statistic of small
    samples takes few values, so it often equals null values exactly; the
    exact path counts them (in full with \code{ties = "random"}, half by
    default), while the literal sum's rounding puts the statistic just
    above or just below them. Over 200 data sets of 4 untied variables
    with 100 replicates, \code{ties = "random"} and \code{"literal"} gave
    values up to 0.27 apart at n = 5 (72\% of pairs differ), 0.06 at n = 8
    (47\%), and one count step, 1/(m+1), at n = 20 and 50 (12\% and 18\%
    of pairs); the default path, which counts equal values half and reads
    pairs beyond the null sample from the tail law, differs from the
    literal one by up to half as much in the bulk.}
  \item{na}{what missing values (\code{NA}) do: \code{"pairwise"} (the
    default, as for objects) compares each pair of variables on the
    observations where both are present (see Details);
    \code{"fail"} refuses them, naming the first variable that holds one.
    Complete data give the same values either way, to the last bit.
    \code{algorithm = "literal"} takes complete data only.}
  \item{...}{nothing else is taken: \code{method = }, typed from the habit
    of \code{cor}, is refused with the call that computes and clusters
    the correlations instead.}
}
\value{
  An object of class \code{"tarvok_simil"} over the variables, labelled by
  the column names, with \code{scale} \code{"probability"}, values in
  [0, 1) that rise with the evidence of dependence, and the attributes
  \code{replicates}; on the default path also \code{statistic}, the
  statistic each pair was judged by (\code{"empirical copula"},
  \code{"Pearson chi-square"} or \code{"Kruskal-Wallis"}, in pair order),
  and \code{log_tail}, the natural log of 1 minus each value, which keeps
  the digits of values that round to 1 (the probability criteria of
  \code{\link{tarvok_hclust}} read it with \code{precision = "tail"}).

  What a value means. With \eqn{m} = \code{replicates} and a pair's
  statistic \eqn{d}, in the bulk (the statistic inside its null sample)
  the value is \eqn{c/(m+1)}: \eqn{c} is the number of the \eqn{m} null
  statistics below \eqn{d} plus half the number equal to it (the mid-p
  rule), interpolated linearly in \eqn{d} between neighbouring distinct
  null values, so that pairs of one null are ordered by their statistic
  and each pair's value depends on its own statistic and null sample
  only, never on the other columns of the call. One minus the value is a
  Monte-Carlo p-value of independence, uniform on average under
  independence also for discrete variables (binary, three-level,
  nominal), with a resolution of \eqn{1/(m+1)}. With \code{ties =
  "random"} and \code{algorithm = "literal"} equal ones count in full and
  the library's term \eqn{d/((m+2) d_{max})} orders pairs of equal counts
  (\eqn{d_{max}} the call's largest statistic); there is no tail, and a
  pair above all null statistics gets \eqn{m/(m+1)} plus that term, which
  orders such pairs but is not a probability.

  In the tail (the statistic above the null sample's 20th largest value,
  fewer for samples below 1000: where a count rests on a handful of
  draws) one minus the value is the p-value from the statistic's limiting
  null law, scaled to meet the null sample's mid-p share at that value:
  for Pearson's chi-square a chi-square law, for Kruskal-Wallis the
  chi-square and Beta laws below, and for the copula statistic a weighted
  sum of (noncentral, with ties) chi-squares from the eigenvalues of the
  two tie patterns' kernels (Genest and Remillard 2004 give the limit for
  continuous variables), by a saddle-point approximation of
  Lugannani-Rice's kind with its second-order term: where central terms
  lead, on the exact law of the two leading coefficients where the second
  is at least a fifth of the first (central or not), on the gamma law of
  the leading pole otherwise (Wood, Booth and Butler 1993; within 0.2\%
  of exact references from 1e-3 to 1e-12, 0.8\% with a third close
  term), and on the normal law with Daniels' second-order term where a
  noncentral term leads (within 1\%), with
  the largest term's chi-square tail replaced by the Beta tail of a
  bounded projection (for a two-group pattern by the share of it that
  the fourth cumulant of a permuted fixed vector gives, half for a
  balanced binary variable; for Kruskal-Wallis, the log tails of its chi-square and
  Beta laws are averaged, as Iman and Davenport combined the two). The
  law's p is bounded below by the smallest p a permutation can give for
  the pair's statistic and tie patterns: by the smallest probability of
  a table of the two patterns (\eqn{2/n!} for untied data, where it is
  that p itself), the bound's part rising to twice that at statistic 0,
  so that p stays finite and strictly decreasing in the statistic. Two
  binary variables get their exact hypergeometric tail (mid-p) in the
  bulk and in the tail. Checked against 1e6 permutations
  (\file{bench/bench-tails-permutation.R}: untied n = 100 and 300, Likert
  5 x 5, binary x continuous, binary x binary, nominal 4 x 3 and nominal
  x continuous, 20 null samples of 1000 draws, alone and beside a much
  stronger pair): the median ratio of the reported p to the permutation
  p lies in 0.97-1.06 at p = 1e-3, 0.93-1.13 at 1e-4 and 0.70-1.56 at
  1e-5, where the long run's own standard error is 32\%. So
  \code{1 - value} (or \code{exp(attr(s, "log_tail"))}) reads as a
  p-value throughout, with the Monte-Carlo resolution in the bulk and the
  law's accuracy in the tail.
}
\details{
  Which statistic each pair is compared by:
  \tabular{lll}{
    \strong{pair} \tab \strong{statistic} \tab \strong{null}\cr
    ordered or numerical (binary included) x the same \tab empirical copula (Cramer-von Mises) of the mid-ranks \tab permutation given the two tie patterns\cr
    nominal x nominal \tab Pearson's chi-square of the contingency table \tab random tables with the observed margins\cr
    nominal x ordered or numerical \tab Kruskal-Wallis (tie-corrected) of the mid-ranks between the nominal groups \tab random tables with the observed margins, or shuffling\cr
  }
  Pearson's chi-square rather than the likelihood-ratio statistic: judged
  by permutation both are exact, but Pearson's stays defined and smooth
  with empty cells (which sparse survey tables have), and its chi-square
  law, used in the tail, is the more accurate of the two for small
  expected counts. Neither statistic depends on the order or the labels
  of the levels. Kruskal-Wallis on a binary variable is the chi-square of
  the table scaled by (N - 1)/N.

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
  share the null sample of untied data (random permutations). Where the contingency table of
  the two variables' values has no more cells than there are observations
  (two Likert items, say), the null is simulated through random tables with
  the two patterns as margins, on which the statistic depends alone: each
  table is drawn (row by row, cell by cell from its hypergeometric law)
  and judged in one compiled loop; otherwise by shuffling. Nominal pairs
  are simulated the same way, their patterns being the level counts
  (whatever the order of the levels). Where many such pairs are observed
  on the same observations (all of them for complete data, up to 16384
  observations), their tables come instead from permutations the pairs
  share, where that is predicted cheaper: each replicate permutes the
  observations once, and every pair's table is its first variable as
  observed against its second as permuted, counted over bit sets. Each
  pair's null is still a sample of its own permutation law; the pairs'
  samples share their permutations, so their Monte-Carlo errors are not
  independent of one another (under independence the similarities stay
  calibrated, and two pairs' similarities no more tied than with tables
  drawn pair by pair: \code{bench/bench-variables-shared.R}). Data with many
  differently tied variables (rounded measurements) need one null per pair
  and take correspondingly longer. All null samples of a call are drawn
  and judged in one compiled call, on \code{tarvok_threads()}
  threads (except Pearson's chi-square by shuffling, for two nominal
  variables with more cells than observations, which has its own loop).

  With \code{ties = "random"}, ties are broken at random
  (\code{rank(ties.method = "random")}): broken by order of appearance, the
  tie blocks of two columns would rise together with the row number and
  look like dependence, whereas at random the ranks of independent columns
  stay independent uniform permutations, as the null sample of untied data
  assumes. The similarity then varies from seed to seed and loses power;
  columns without ties draw nothing for their ranks.

  Random numbers: the null samples (and random tie-breaking) come from R's
  random-number generator: call \code{\link{set.seed}} first to reproduce
  them. On the default path R's generator gives two numbers that key a
  counter-based generator (Philox4x32-10), and each replicate of each null
  sample draws from its own stream of it: the values are the same for any
  number of threads. With \code{ties = "random"} and
  \code{algorithm = "literal"} the null of untied data is drawn from R's
  stream itself, as the library draws it. A call that does not complete (an error, or an interrupt) leaves the
  random stream as it was. A run predicted to take more than a minute says
  so, with the prediction, before it starts.

  Resolution: with \eqn{m} = \code{replicates}, values inside the null
  samples are counts in steps of \eqn{1/(2(m+1))}. Strongly dependent pairs
  lie beyond their null samples and are told apart by their tails (see
  Value); on the plain scale such values round to 1 (kept just below it),
  so use \code{precision = "tail"} (the default of
  \code{\link{tarvok_hclust}}) and see \code{\link{tarvok_plot}} to draw
  such trees.

  Missing values (\code{na = "pairwise"}): each pair of variables is
  compared on the observations where both are present (with their
  weights), by its own mid-ranks, tie patterns and statistic, and judged
  against the permutation null of that sample: the null of its own tie
  patterns and number of observations \eqn{n}, shared with every pair of
  the same patterns and \eqn{n} (untied pairs of equal \eqn{n} share
  one). So a value is the evidence of dependence among the observations
  that answered both variables, an exact Monte-Carlo test on that sample:
  under independence, and whatever the pattern of missing values, it is
  uniform on average (3000 data sets of 8 independent variables, n = 200,
  with 10-30\% of values missing completely at random, 199 null draws:
  mean 0.497-0.498, se 0.001, of which 0.0025 below 0.5 is the count's
  own \eqn{m/(2(m+1))}; 4.9-5.1\% of values at or above 0.95, se 0.08\%;
  \file{bench/bench-variables-missing.R}). Two pairs rest on different
  samples: with fewer observations a pair has less power, so equal
  dependence reads weaker where more is missing; and where values are not
  missing at random, a pair describes the observations that have both.
  Where every variable misses the same observations the result is that
  of the complete observations, to the last bit (same seed). A pair with
  fewer than 4 observations in common, or with a variable constant on
  them, is \code{NaN}, with one warning that counts such pairs. With
  \code{ties = "random"} ties are broken at random within each pair's
  observations. A weighted row counts as that many observations for the
  nominal statistics too.

  Limits: missing values under \code{na = "fail"} or
  \code{algorithm = "literal"}, a variable with no observed value, a
  constant variable, fewer than 4 observations
  (with 2, every statistic equals every null value; with 3 there are two
  values in all), fewer than 2 or more than 46340 variables are errors; the
  exact algorithm serves up to 1e6 observations (total weight).
}
\references{
  Genest, C. and Remillard, B. (2004). Tests of independence and randomness
  based on the empirical copula process. \emph{Test} 13, 335-369.

  Wood, A. T. A., Booth, J. G. and Butler, R. W. (1993). Saddlepoint
  approximations to the CDF of some statistics with nonnormal limit
  distributions. \emph{Journal of the American Statistical Association}
  88, 680-686.

  Lugannani, R. and Rice, S. (1980). Saddle point approximation for the
  distribution of the sum of independent random variables. \emph{Advances
  in Applied Probability} 12, 475-490.

  Iman, R. L. and Davenport, J. M. (1976). New approximations to the exact
  distribution of the Kruskal-Wallis test statistic. \emph{Communications
  in Statistics - Theory and Methods} 5, 1335-1348.

  Lancaster, H. O. (1961). Significance tests in discrete distributions.
  \emph{Journal of the American Statistical Association} 56, 223-234.
}
\seealso{\code{\link{tarvok_hclust}}, \code{\link{object_similarity}}.}
\examples{
set.seed(1)
s <- variable_similarity(mtcars, replicates = 200, progress = FALSE)
round(as.matrix(s)[1:4, 1:4], 3)

# A contingency table as it stands: each row counted Freq times.
titanic <- as.data.frame(Titanic)
set.seed(1)
s <- variable_similarity(titanic[c("Class", "Sex", "Age", "Survived")],
                         weights = titanic$Freq, progress = FALSE)
attr(s, "statistic")           # Class is nominal: Kruskal-Wallis against the others
round(attr(s, "log_tail") / log(10), 1)   # log10 of each pair's p-value
}
