\name{tarvok_levels}
\alias{tarvok_levels}
\alias{print.tarvok_levels}
\alias{plot.tarvok_levels}
\title{How many clusters: split tests from the root down, and a level statistic for every level of a tree}
\description{
  For every level of an \code{"hclust"} tree (the partition after k
  merges, n - k clusters), how well the partition separates the similar
  pairs of objects from the dissimilar ones: the pairs inside a cluster are
  compared with the pairs between clusters by the Goodman-Kruskal gamma and
  by the standard score of the Mann-Whitney statistic. All n - 1 levels are
  computed at once, in about the time of one sort of the pair values, and
  the counts behind them are exact. The suggested number of clusters
  comes from a test of each split of the tree, from the root down, with
  the family-wise error held at \code{alpha} over the tree.
}
\usage{
tarvok_levels(tree, s, reference = NULL, alpha = 0.05, max_clusters = NULL,
              suggest = c("splits", "reference", "z"), min_size = 10,
              calibration = c("curvature", "uniform"), ...)

\method{print}{tarvok_levels}(x, digits = 4, max_levels = 10, ...)

\method{plot}{tarvok_levels}(x, max_clusters = NULL, main = "Levels of the tree", ...)
}
\arguments{
  \item{tree}{an \code{"hclust"} tree of n objects, for instance from
    \code{\link{tarvok_hclust}} or \code{\link[stats]{hclust}}.}
  \item{s}{the pair values of the same n objects, in the same order: a
    similarity object from \code{\link{object_similarity}} or
    \code{\link{variable_similarity}}, a square symmetric similarity matrix
    (its lower triangle is read), a similarity object of package
    \pkg{proxy} (class \code{"simil"}), or a \code{"dist"} object of
    dissimilarities. Larger similarities, and smaller dissimilarities, mean
    more alike. Usually the values the tree was built from, but any others
    on the same objects will do. Pairs without a similarity (\code{NaN},
    as \code{object_similarity} gives for objects that share no observed
    variable) are left out of the counts with one warning that counts
    them; infinite values are ranked as usual.}
  \item{reference}{\code{NULL}, \code{FALSE}, or a list that calibrates the levels
    against data without clusters: \code{data}, the data the
    similarities were computed from (objects in rows for \code{along =
    "objects"}, observations in rows for \code{along = "variables"});
    \code{null}, the model of no clusters (\code{"one_cluster"}, the
    default, or \code{"independence"}; see Details); \code{nnull}, the
    first batch of null data sets (default 99, at least 19);
    \code{max_nnull}, the most null data sets drawn (default 999, at
    least \code{nnull} and at most 1e5 (as \code{nnull}); \code{max_nnull = nnull} gives a fixed number);
    \code{along} (\code{"objects"}, the default, or \code{"variables"});
    \code{type} and \code{criterion} as given to
    \code{\link{object_similarity}} and \code{\link{tarvok_hclust}} (their
    defaults when left out); \code{seed} (\code{NULL} or a whole number);
    and any further named argument of the similarity function or of
    \code{tarvok_hclust} (such as \code{epsilon}), passed on as in the
    user's call. The tree must be the one these settings build from
    \code{s}, and for objects \code{s} the one they build from the data:
    both are checked.}
  \item{alpha}{the family-wise error rate: of the split tests over the
    tree, and of the reference's test over the searched levels.}
  \item{max_clusters}{in \code{tarvok_levels}, the levels searched for a
    cut by \code{suggest = "reference"} or \code{"z"} are those of 2 to
    \code{max_clusters} clusters (default 20, or n - 1 when smaller); the
    split tests need no bound. In \code{plot}, only
    levels with at most this many clusters are drawn; the suggestion stays
    the one of the object.}
  \item{suggest}{where the suggested number of clusters comes from:
    \code{"splits"} (the default), the split tests below;
    \code{"reference"}, the former rule on the levels calibrated by
    \code{reference} (which must then be given); \code{"z"}, the searched
    level of largest z, which is no test.}
  \item{min_size}{the split of a node of fewer objects is not tested (at
    least 4).}
  \item{calibration}{how the dip of a split is judged: \code{"curvature"}
    (the default) against the uniform's law carried to the curvature of
    the split axis at its mode, or \code{"uniform"} against the uniform's
    law itself (the least favourable unimodal law, and the more
    conservative).}
  \item{x}{a result of \code{tarvok_levels}.}
  \item{digits}{significant digits printed.}
  \item{max_levels}{at most this many local peaks of dz are printed, those
    with fewest clusters.}
  \item{main}{title of the upper panel.}
  \item{...}{passed on to \code{plot} for the upper panel; ignored by
    \code{print}. \code{tarvok_levels} takes nothing more: arguments of
    other functions typed from habit (\code{d = }, \code{k = },
    \code{h = }) are refused with the call that does what was meant.}
}
\details{
  \strong{Split tests.} Each merge of the tree joins two children A and B.
  Its split axis gives every member i the value d_i = mean over a in A
  (a != i) of s(i, a) - mean over b in B (b != i) of s(i, b), pairs
  without a similarity left out; for similarities that fall with the
  squared distance (numerical \code{object_similarity}) this is the
  projection of i on the line through the two centroids, and for any
  other similarity the same contrast read from the pairs, so the test
  serves every type of data and variables. One cluster cut in two gives a
  unimodal d; two clusters give two modes. Hartigan's dip (compiled here,
  the values of \pkg{diptest}'s \code{dip()}) measures how far the d_i are from the closest unimodal
  law; its p-value comes from the uniform's law (the table of
  \pkg{diptest}, continued beyond its last point, p = 1e-5, by a tail
  log p = a - b x^2 so that small thresholds meet a smooth p). With
  \code{calibration = "curvature"} the dip is first carried to the scale
  of the uniform's dip through the law of the dip of Beta(a, a) samples
  whose curvature at the mode, kappa = |f''(m)| / f(m)^3 (Cheng and Hall
  1998), is that of the split axis: kappa is estimated with a Gaussian
  kernel (of 2.5 times the smaller spread of the axis within the two
  children, times n^(-1/9)) at the highest mode and taken at its lower
  bound (estimate minus
  4 standard errors), so that a flat top whose curvature is noise is
  judged as the uniform. The column \code{shape} of the table gives a (1:
  the uniform, \code{Inf}: the normal).

  From the root down, as in the significance of hierarchical clustering
  (Kimes et al. 2017), a node is tested only when its parent was split,
  and node j of n_j objects is split when its p-value is at most
  \code{alpha} (n_j - 1) / (n - 1). The nodes tested at any moment are
  disjoint, so their thresholds add up to at most \code{alpha}: on one
  cluster the chance of any false split is at most \code{alpha}. The
  adjusted p of a node, min(1, p (n - 1) / (n_j - 1)), carried up to the
  largest adjusted p of its tested ancestors, is at most \code{alpha}
  exactly when the node is split. A node of fewer than \code{min_size}
  objects is not tested. A merge whose smaller child holds fewer than 5\%
  of the node (or fewer than \code{min_size / 2} objects) peels off
  outliers rather than splitting clusters: it is not tested and spends no
  error, its larger child is examined in its place at its own size, and
  the peeled objects join, at the end, the kept cluster below that child
  to which their mean similarity is largest.

  With a \code{reference}, the dip p-value of each node is read against
  the trees of the reference's first \code{nnull} null data sets (one tree
  per null data set, shared with the null band of z): the p-value is the
  share of the null trees' testable nodes of a like size (within a factor
  1.5) whose dip p-value is at most the node's, the node itself counted.
  This judges columns whose categories make blocks of the similarities (a
  split of one cluster into its atoms) against trees with the same blocks;
  it is only as good as the null model (see below). The level table's
  null columns then come from these \code{nnull} data sets alone, without
  the further batches that \code{suggest = "reference"} draws.

  A split axis of categories, ranks or counts takes few values, each
  shared by many objects, and the dip would read every such atom as a
  mode. Values of the axis within 1e-9 of its range are one atom, and the
  objects of an atom are placed evenly over its cell (from the midpoint to
  the atom below to the midpoint to the atom above), so that the dip reads
  a histogram of the atoms' counts; an axis without ties is read as it is.

  Similarities of categorical, boolean or mixed columns
  (\code{object_similarity}) record the data they were built from
  (attribute \code{"source"}; R shares the data and copies nothing).
  Categories beside numbers shift a continuous axis by blocks that no
  spreading of ties removes, and even spread the axes of binary items
  cut one-cluster data more often than \code{alpha}, so with \code{reference = NULL}, a tree of
  \code{tarvok_hclust} and the split tests, the dips are read against 49
  null data sets of the recorded data, built as \code{s} and the tree
  were (the random numbers come from R's generator; \code{set.seed()}
  fixes them). \code{reference = FALSE} is the dip alone (a cut then comes
  with a warning); a list is the reference as given.

  \strong{One cluster} here means: along the split axis of every node the
  objects form one unimodal law. Correlated, elongated, skewed,
  heavy-tailed, flat (uniform) or curved clouds are one cluster; a node
  whose objects fall into two modes along its split is two. Categories of
  a nominal column are modes of this kind, which the null data sets of
  such similarities share; without them (\code{reference = FALSE}, or a
  tree not of \code{tarvok_hclust}), a cut of categorical, boolean or
  mixed similarities into more than one cluster comes with a warning that
  says so.

  \strong{Levels.} At a level, the M = n(n - 1)/2 pairs fall into W within-cluster pairs and
  B = M - W between-cluster pairs. Of the W B combinations of a within
  pair with a between pair, S+ have the within pair more alike, S- less
  alike, and T = W B - S+ - S- are ties. Then
  \itemize{
    \item gamma = (S+ - S-) / (S+ + S-), the Goodman-Kruskal gamma as Baker
      and Hubert use it for partitions (\code{g2} of
      \code{fpc::cluster.stats} with \code{G2 = TRUE});
    \item U = S+ + T/2 is the Mann-Whitney statistic of the within pairs
      against the between pairs, and z = (U - W B / 2) / sqrt(Var) its
      standard score, with Var = W B / 12 ((M + 1) - sum(t^3 - t) / (M (M -
      1))) corrected for the tie groups (of sizes t) among all M values;
    \item dz is the increment of z from the previous level.
  }
  With \code{suggest = "z"} the searched level of largest z is printed as
  the suggestion, named \dQuote{uncalibrated (largest z; no test)}. A level
  whose increment dz is larger than that of the level before and not
  smaller than that of the level after is a local peak of dz: the merge
  there adds more structure than its neighbours (where a neighbour's
  increment is missing, at the ends, it counts as smaller). Neither is a
  test: z compares the similarities of a tree built from those same
  similarities, so it is large for any tree, pure noise included.

  With a reference, null data sets are drawn, and similarities, tree and
  z are rebuilt from each with the same settings. The nulls:
  \describe{
    \item{\code{"one_cluster"} (objects)}{one population fitted to the
      data that keeps their dependence: a latent Gaussian whose
      correlation is the normal-scores correlation of the numerical,
      ordered and binary columns (from the singular value decomposition of
      the scores, so more columns than objects are fine; with ties or
      missing values from the pairwise correlations, corrected for the
      ties of each column). Numerical and cosine columns read it through a
      unimodal marginal fitted to the column, Tukey's g-and-h distribution
      (skewness g, tail weight h >= 0, from the column's quantiles): for
      Gaussian columns that is one Gaussian with the data's mean and
      covariance, skewed and heavy-tailed columns keep their skew and
      tails, and a column of several modes gets one. Ordered and binary
      columns keep their own values and ties, placed in the order of the
      latent Gaussian (a Gaussian copula). Unordered categorical columns
      of more than two values are permuted each on its own (local
      independence, the one-class latent class model). Missing values
      stay where the data have them. A rejection says that the data are
      not one such cloud: they have more than one mode, or a shape that
      one unimodal cloud with their dependence does not make. Correlated
      columns alone, skew or heavy tails are no reason to reject.}
    \item{\code{"one_cluster"} (variables)}{one cluster of variables: a
      Gaussian copula with the columns' own marginals and one correlation
      shared by every pair, the mean absolute normal-scores correlation
      (the similarity does not see a variable's direction). A rejection
      says that some variables are more alike than such an even
      dependence makes them. Frequency \code{weights} count observations,
      which the null draws.}
    \item{\code{"independence"}}{each column (objects) or each
      observation's row order per variable (variables) permuted on its
      own: the model the similarities are standardised against. A
      rejection says only that the columns are dependent, which any
      correlated data are, with or without clusters.}
  }
  Each level's z is then compared with the null z at the same number of
  clusters. The table gives the null mean and standard deviation; the
  excess (z - m) / s, where m and s are the mean and sd over the null z
  and the observed z together (so that the observed and the null excesses
  are exchangeable); the Monte-Carlo p-value (1 + number of null z at
  least z) / (B + 1) for the B null data sets drawn; the p-value adjusted
  for the searched levels, the share of the B + 1 data sets (the observed
  one included) whose largest excess over those levels reaches the
  level's excess (the single-step max-statistic adjustment of Westfall
  and Young, which holds the family-wise error rate at \code{alpha}); and
  its Monte-Carlo standard error \code{p_adjusted_se}. A level whose null
  sd is below 1e-6 times max(1, |null mean|) is fixed by the tree's shape
  (the first merges of continuous data): it gets no excess and no
  p-values, and enters no maximum.

  The null data sets are drawn in batches: first \code{nnull}, then
  doubling (199, 399, 799, ...) until every searched level's adjusted
  p-value lies more than 2.576 standard errors from \code{alpha}, or
  \code{max_nnull} are drawn; the attribute \code{nnull} says how many
  were. The first B data sets are the same for any cap (each has its own
  random stream from \code{seed}), so a clear decision does not depend on
  how far the drawing went.

  With \code{suggest = "reference"} the suggested cut is 1 (no cut) when
  no searched level has adjusted p-value at most \code{alpha}; otherwise
  the passing level of largest gap
  z - null mean. In simulations (\file{bench/bench-calibration.R}) the
  largest gap found planted groups more often than the largest z, the
  largest excess, the fewest passing clusters or the gap statistic's
  first-SE-max rule. How often noise gets a cut, and how the power
  compares with \code{cluster::clusGap}, is reported in the package's
  README (section \dQuote{How many clusters}).

  The null data sets run through \pkg{future.apply} when it is installed,
  as \code{\link{tarvok_bootstrap}} describes: the same \code{seed} gives
  the same numbers on any \code{future::plan()}. At the last level (one
  cluster) there are no between pairs and gamma and z are \code{NA}; the
  first level has no dz.

  The pair values are ranked once; the merges then move the pairs between
  the two merged clusters from between to within, and the sum of the
  (doubled) midranks of the within pairs and the tie counts are updated
  exactly. S+, S- and T are exact integers for any n (the library serves
  up to 46340 objects): sums that pass 2^53 are carried in two parts. The
  columns \code{S+} and \code{S-} are doubles, which hold them exactly up to
  2^53 (up to about n = 19000 at every level); the attribute \code{exact}
  holds them in two parts, \code{high * base + low}, at any size. The work
  is one sort of the M values and one compiled pass over them.

  Threads: the ranking of the pair values sorts on
  \code{\link{tarvok_threads}()} threads from a million pairs on, the walk
  of the ranks from 65536 pairs on, and the split tests' pass over the
  pairs (every node's axis, its dip and the curvature at its mode) from
  512 objects on; results are the same on any number of threads. The
  per-node calibration and the top-down tests run on the calling thread.
}
\value{
  A data frame of class \code{"tarvok_levels"} with one row per level
  k = 1, ..., n - 1: \code{clusters} (n - k), \code{merge} (k),
  \code{height} (of merge k in the tree), \code{W}, \code{S+}, \code{S-},
  \code{gamma}, \code{z}, \code{dz} and \code{peak} (logical: a local peak
  of dz); with a reference also \code{null_mean}, \code{null_sd},
  \code{excess}, \code{p_value}, \code{p_adjusted} and
  \code{p_adjusted_se}, and the attributes \code{nnull} (null data sets
  drawn) and \code{null}. The attributes \code{alpha},
  \code{max_clusters} and \code{suggest} hold those of the call. With the
  split tests, the attribute \code{splits} is a data frame with one row
  per merge: \code{merge}, \code{size}, \code{smaller} (objects in the
  smaller child), \code{dip}, \code{shape} (the a of the calibration),
  \code{p_dip} (the dip's p-value), \code{p_value} (the same, or read
  against the reference's null trees), \code{threshold} (alpha (n_j - 1)
  / (n - 1) where the node was reached), \code{p_adjusted} (\code{NA}
  where the node was not tested) and \code{status} (\code{"split"},
  \code{"not split"}, \code{"small"}, \code{"outliers peeled"} or
  \code{"not reached"}); the attribute \code{split_clusters} gives each
  object's cluster and \code{\link{significant_clusters}} lists them. The
  attribute \code{suggested} holds the suggested number of clusters;
  with \code{suggest = "reference"} or \code{"z"} it is a level of the
  tree, for \code{cutree(tree, k = attr(levels, "suggested"))}, while the
  split tests' clusters, with the peeled objects placed, are those of
  \code{significant_clusters(levels)}. \code{n} holds the number
  of objects and \code{exact} the exact counts (a list of \code{base} and
  the matrices \code{plus} and \code{minus} with columns \code{high} and
  \code{low}).

  \code{print} shows the suggested number of clusters, the merges split
  and the table of the nodes tested (or the suggested cut of the former
  rules, saying when it sits at \code{max_clusters}, the bound of the
  search) and the local peaks of dz;
  \code{plot} draws z and its increments against the number of clusters,
  the suggested cut dashed and, with a reference, the null mean and the
  band of null mean +- 2 sd dotted, every line named in the legend; the
  range of the upper panel holds the band. The local peaks of dz are red.
}
\references{
  Cheng, M.-Y. and Hall, P. (1998). Calibrating the excess mass and dip
  tests of modality. \emph{Journal of the Royal Statistical Society B} 60,
  579--589.

  Hartigan, J. A. and Hartigan, P. M. (1985). The dip test of
  unimodality. \emph{Annals of Statistics} 13, 70--84.

  Kimes, P. K., Liu, Y., Hayes, D. N. and Marron, J. S. (2017).
  Statistical significance for hierarchical clustering. \emph{Biometrics}
  73, 811--821.

  Baker, F. B. and Hubert, L. J. (1975). Measuring the power of
  hierarchical cluster analysis. \emph{Journal of the American Statistical
  Association} 70, 31--38.
}
\seealso{\code{\link{tarvok_hclust}}, \code{\link[stats]{cutree}}.}
\examples{
s <- object_similarity(USArrests, "numerical")
states <- tarvok_hclust(s, "average")

# The split tests: how many clusters, and which.
levels <- tarvok_levels(states, s)
levels
lengths(significant_clusters(levels))

# The former rule: the levels of 2 to 20 clusters tested against data
# sets of one cloud fitted to the data.
calibrated <- tarvok_levels(states, s, suggest = "reference",
                            reference = list(data = USArrests, seed = 1))
k <- attr(calibrated, "suggested")
table(cutree(states, k = k))
plot(calibrated, max_clusters = 20)

# The level of largest z, which is no test.
tarvok_levels(states, s, suggest = "z")

# The same from distances.
d <- dist(scale(USArrests))
head(tarvok_levels(hclust(d, "average"), d))
}
