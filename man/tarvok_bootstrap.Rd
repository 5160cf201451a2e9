\name{tarvok_bootstrap}
\alias{tarvok_bootstrap}
\alias{print.tarvok_bootstrap}
\alias{plot.tarvok_bootstrap}
\alias{significant_clusters}
\title{Which clusters are real: a multiscale-bootstrap p-value for every node}
\description{
  Builds the similarities and the tree of \code{x} with the settings given,
  then resamples the data at several scales, rebuilds similarities and tree
  from each resample with the same settings, and counts for every node of
  the original tree how often its exact member set is a node of the
  rebuilt tree. From these counts Shimodaira's multiscale fit gives each
  node an approximately unbiased p-value (\code{au}), the bootstrap
  probability (\code{bp}) and the selective p-value (\code{si}), as in
  \pkg{pvclust}. The replicates run on the user's \pkg{future} backend
  when \pkg{future.apply} is installed.
}
\usage{
tarvok_bootstrap(x, along = c("objects", "variables"), type = NULL,
                 criterion = NULL, ..., nboot = 1000,
                 r = seq(0.5, 1.4, by = 0.1), seed = NULL)

\method{print}{tarvok_bootstrap}(x, digits = 3, ...)

\method{plot}{tarvok_bootstrap}(x, scale = NULL, print.num = TRUE,
     col = c(au = 2, bp = 3, edge = 8), cex = 0.8,
     main = "Cluster p-values (\%): au, bp", ...)

significant_clusters(b, alpha = 0.95, pv = c("au", "bp", "si"))
}
\arguments{
  \item{x}{the data: for \code{along = "objects"} a matrix or data frame
    with one row per object, as \code{\link{object_similarity}} takes it;
    for \code{along = "variables"} one row per observation and one column
    per variable, as \code{\link{variable_similarity}} takes it. For
    \code{print} and \code{plot}, a result of \code{tarvok_bootstrap}.}
  \item{along}{\code{"objects"}: cluster the rows, resampling the
    variables (columns); \code{"variables"}: cluster the columns,
    resampling the observations (rows).}
  \item{type}{the \code{type} of \code{\link{object_similarity}} (its
    default when \code{NULL}); not used for variables.}
  \item{criterion}{the \code{criterion} of \code{\link{tarvok_hclust}} (its
    default when \code{NULL}).}
  \item{...}{further named arguments of the call: those that
    \code{tarvok_hclust} takes (such as \code{epsilon}) go to it, all
    others to the similarity function (such as \code{replicates} of
    \code{variable_similarity}). They are replayed unchanged on every
    replicate, except those that follow the units drawn: the
    \code{asymmetric} columns of \code{object_similarity} stay listed
    wherever they are drawn, and the frequency \code{weights} of
    \code{variable_similarity} count observations, so a resample draws
    among all the observations they count. A name that neither the
    similarity function nor \code{tarvok_hclust} takes is refused up
    front, with the names they do take. Along variables, every resample is
    judged with the exact statistic of mid-ranks (see Details), so
    \code{ties = "random"} and \code{algorithm = "literal"} are refused
    there. For \code{print}, passed to \code{print.data.frame}; for
    \code{plot}, to the plot of the tree.}
  \item{nboot}{the number of replicates at each scale, at most 1e6 (the
    Monte-Carlo standard error of bp is then below 0.0005).}
  \item{r}{the relative sample sizes of the scales: at scale r,
    \code{round(r * m)} units are drawn with replacement out of the m
    variables (objects) or observations (variables). Scales that round to
    the same number of draws are taken once, and at least 3 distinct
    numbers of draws are needed (the fit has two parameters per node);
    fewer are refused. With fewer than 10 units to resample a warning
    says that the fit is unreliable: their resamples take few distinct
    forms. Each r is at most 10: beyond that every node's bootstrap
    probability is 0 or 1 and each replicate holds r times the data.}
  \item{seed}{\code{NULL} or a whole number, which fixes every random
    number of the call: the similarities of \code{x} itself (a copula
    similarity simulates its null) are built from the stream of
    \code{set.seed(seed, kind = "L'Ecuyer-CMRG")}, and each replicate has
    its own stream, derived from it as \code{parallel::nextRNGStream}
    derives streams. With \code{NULL} the seed is drawn from the session's
    generator (so \code{set.seed()} before the call reproduces the
    result). The session's generator (its kind and state) is otherwise
    left as it was.}
  \item{digits}{digits of the p-values printed.}
  \item{scale}{how the heights of the tree are drawn (see
    \code{\link{tarvok_plot}}): \code{NULL} (the default) draws a tree of a
    probability criterion on the log scale of its heights, which spreads
    merges that crowd near 0, and other trees on their heights;
    \code{"height"}, \code{"log"} or \code{"rank"} choose. The au and bp
    labels are placed from the largest node down; a node whose labels
    would overlap labels already drawn goes without, and the number left
    out is said under the plot (\code{as.data.frame(b)} lists every node).
    \code{\link{tarvok_rect}(b)} then boxes the significant clusters on
    the tree as drawn (\pkg{pvclust}'s \code{pvrect} reads the heights
    before any rescaling).}
  \item{print.num}{whether the merge numbers are drawn below the nodes.}
  \item{col}{colours of au, bp and the merge numbers.}
  \item{cex}{size of the numbers.}
  \item{main}{title of the plot.}
  \item{b}{a result of \code{tarvok_bootstrap}, or for \code{significant_clusters} one of \code{\link{tarvok_levels}}.}
  \item{alpha}{the p-value a node must reach.}
  \item{pv}{which p-value is compared with \code{alpha}.}
}
\details{
  At each scale with \code{n_r} draws out of m, the bootstrap probability
  BP_r of a node is its count over the replicates of that scale. Scales
  with BP_r outside (0.001, 0.999) are left out; on the others
  z_r = -qnorm(BP_r) is fitted by weighted least squares as
  v sqrt(r) + c / sqrt(r), r = n_r / m, with weights 1 / Var(z_r),
  Var(z_r) = BP_r (1 - BP_r) / (dnorm(z_r)^2 N_r) for N_r replicates.
  Then \code{au} = pnorm(-(v - c)), \code{bp} = pnorm(-(v + c)),
  \code{si} = 1 - pnorm(v - c) / pnorm(-c) (clamped into [0, 1]), their
  standard errors by the delta method from the covariance of (v, c), and
  \code{pchi} the p-value of the fit's weighted residual sum of squares on
  (scales - 2) degrees of freedom (1 with fewer than one). With fewer than
  3 scales left, au, bp and si are 1 when the mean BP is at least 0.5 and
  0 otherwise, and the other columns are 0, as \pkg{pvclust} does; such
  nodes are marked in the column \code{fallback} of \code{edges}, and
  \code{print} names them (the root, which every resample holds, aside).

  \code{au} is a p-value per node, not a family-wise one: it speaks of
  one node at a time, and a tree has n - 2 nodes below the root. On pure noise (20 independent normal
  variables, average linkage, 1000 replicates per scale) 33\% of data
  sets of 12 objects show at least one node with au >= 0.95
  (\pkg{pvclust}: 40\%), and 90\% of data sets of 30 objects
  (\pkg{pvclust}: 95\%); 3.8\% and 10\% of those nodes reach it
  (\pkg{pvclust}: 5.8\% and 9.0\%). So the nodes that
  \code{significant_clusters} lists are those whose own p-value passes;
  on a tree of many nodes some of them will be chance.

  A node of the original tree is counted in a replicate when the same set
  of objects is a node of the replicate's tree: each node is a block of a
  leaf layout of the original tree, and a node of the replicate matches
  when its members fill one of those blocks exactly, which costs O(n) per
  replicate and cannot match a different set.

  Along variables, a resample holds some observations several times, and
  a copy repeats its observation in every variable at once. Judged
  against a null that permutes the draws one by one, those aligned
  copies would read as dependence (for independent variables a
  resample's similarities would have mean 0.87 instead of 0.5). So each
  pair of a resample is judged against the permutations of the
  observations drawn, each moving with its copies: one variable's
  observations keep their values and counts, the other's values are
  dealt out over them at random, and the statistic is that of the drawn
  observations weighted by their counts, with mid-ranks (an exact
  permutation null; on independent variables a resample's similarities
  then have mean 0.50 and P(v >= 0.95) = 0.05, \code{bench/bench-bootstrap-null.R}).
  Each pair has \code{replicates} null draws and is read by the mid-p
  rule, with the statistic \code{variable_similarity} gives it (the
  copula statistic of mid-ranks, Pearson's chi-square or the
  Kruskal-Wallis statistic for nominal variables). A pair beyond its
  whole null sample is judged, as there, by the statistic's limiting law
  anchored to that sample; that law is the permutation law of the draws,
  not of the units, and against a million unit permutations it puts such
  p-values lower by a factor of 1.3 to 3.4 (p = 1e-3 to 1e-5, 43
  observations): the tree reads them for the order of those pairs. The
  unit nulls of a resample are drawn in two stages: 200 draws each, and
  the rest only for the nulls with a pair inside those 200. A pair beyond
  all of its first 200 draws is judged by the anchored law, for which the
  remaining draws would only move the anchor (from the 4th largest of 200
  draws to the 20th of 1000, both near the upper 2\%); under independence
  a pair stops there with probability about 1/200, and a null that goes on
  is the one a single stage of 1000 draws gives, bit for bit (calibration
  at 1000 draws: mean 0.495-0.508, P(v >= 0.95) = 0.038-0.054,
  \code{bench/bench-bootstrap-null.R}). The nulls are drawn in compiled
  code, on \code{tarvok_threads()} threads, each replicate from its own
  random stream (the result does not depend on the threads). On
  USJudgeRatings (43 x 12, tied, strongly correlated items) the defaults
  (10 scales, nboot = 1000, 1000 null draws per pair) take about 335 s of
  CPU serially (710 s with a single stage), where \code{pvclust} takes
  5 s; the R part of each replicate (the anchored laws of the pairs
  beyond their samples) is now most of it, so several cores help most as
  workers of a \code{future} plan, which spread that part too
  (\code{bench/bench-bootstrap-variables.R}); pass fewer
  \code{replicates} through \code{...} for a quicker run.

  Data with missing values are resampled as whole observations too; each
  pair of a resample is then judged on the drawn observations where both
  variables are present, against the permutations of those units, as
  \code{variable_similarity} compares each pair of the data (a pair left
  with fewer than 4 such observations, or a variable constant on them,
  makes the resample degenerate). Units with the same value and count are
  dealt out as groups (a random table of the other variable's values over
  them, the same law): a 2500 x 25 five-level questionnaire with 10\%
  missing takes about 1.3 s of CPU per replicate
  (\code{bench/bench-bootstrap-variables-missing.R}).

  A replicate whose resample is degenerate (one that leaves a variable
  constant, draws fewer than 4 observations, or leaves an object only
  zeros in cosine columns, which give it a direction) is left out with a
  warning that counts them; \code{nboot} of the result then holds the
  replicates used at each scale, and the fit uses those. Any other error
  in a replicate (out of memory on a worker, say) stops the call with
  its message.

  Replicates are handed to \code{future.apply::future_lapply} when
  \pkg{future.apply} is installed, so \code{future::plan(multisession)},
  \code{plan(cluster, workers = hosts)} or a batch-scheduler backend spread
  them with no change to the call, and run in this session otherwise;
  with the same \code{seed} the counts are the same in every case.
  Before the replicates start, one replicate is timed; a run predicted
  to take more than a minute (on the workers of the plan) says so in a
  message. Progress is reported through \pkg{progressr}: wrap the call in
  \code{progressr::with_progress()}, or set
  \code{progressr::handlers(global = TRUE)} once.

  \code{significant_clusters} of a result of \code{\link{tarvok_levels}}
  lists the clusters its split tests keep (\code{alpha} and \code{pv} are
  not used: the tests were made at the \code{alpha} of that call).
  Of a bootstrap, \code{significant_clusters} goes down the tree from the largest node
  below the root and keeps each node whose p-value is at least
  \code{alpha} and that no kept node contains, as \code{pvclust::pvpick}
  does.
}
\value{
  \code{tarvok_bootstrap}: a list of class \code{"tarvok_bootstrap"} with
  \code{tree} (the \code{"hclust"} tree of \code{x}), \code{edges} (a data
  frame with one row per merge, in the tree's order: \code{au}, \code{bp},
  \code{si}, \code{se.au}, \code{se.bp}, \code{se.si}, \code{v}, \code{c},
  \code{pchi}, and \code{fallback}, TRUE where no fit could be made),
  \code{counts} (merges x scales), \code{nboot} (replicates
  used per scale), \code{r} (the scales as realised, draws / m),
  \code{along}, \code{hclust} (the tree again, under the name that
  \code{pvclust::pvpick} and \code{pvclust::pvrect} read, so they work on
  this result too) and \code{call}. A scale at which no replicate could be
  built has \code{nboot} 0 and is left out of the fit. \code{counts}, \code{nboot} and \code{r}
  are all a refit needs.

  \code{significant_clusters}: a list of member vectors (labels, or object
  numbers without labels), named by merge number.
}
\references{
  Shimodaira, H. (2004). Approximately unbiased tests of regions using
  multistep-multiscale bootstrap resampling. \emph{Annals of Statistics}
  32, 2616--2641.

  Suzuki, R. and Shimodaira, H. (2006). Pvclust: an R package for
  assessing the uncertainty in hierarchical clustering.
  \emph{Bioinformatics} 22, 1540--1542.

  Terada, Y. and Shimodaira, H. (2017). Selective inference for the
  problem of regions via multiscale bootstrap. arXiv:1711.00949.
}
\seealso{\code{\link{tarvok_levels}} with a \code{reference} for how many
  clusters, \code{\link{tarvok_hclust}}.}
\examples{
b <- tarvok_bootstrap(USJudgeRatings, criterion = "average", nboot = 50,
                      r = c(0.5, 0.75, 1, 1.25), seed = 1)
b
plot(b)
significant_clusters(b, alpha = 0.9)

\dontrun{
# The same counts on two local workers.
future::plan(future::multisession, workers = 2)
progressr::with_progress(
  b <- tarvok_bootstrap(USJudgeRatings, criterion = "average", seed = 1))
}
}
