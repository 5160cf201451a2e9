\name{tarvok_levels}
\alias{tarvok_levels}
\alias{print.tarvok_levels}
\alias{plot.tarvok_levels}
\title{How many clusters: a level statistic for every level of a tree}
\description{
  For every level of an \code{"hclust"} tree (the partition after k
  merges, n - k clusters), how well the partition separates the similar
  pairs of objects from the dissimilar ones: the pairs inside a cluster are
  compared with the pairs between clusters by the Goodman-Kruskal gamma and
  by the standard score of the Mann-Whitney statistic. All n - 1 levels are
  computed at once, in about the time of one sort of the pair values, and
  the counts behind them are exact.
}
\usage{
tarvok_levels(tree, s, reference = NULL)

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
    on the same objects will do. Missing values are not allowed; infinite
    values are ranked as usual.}
  \item{reference}{\code{NULL}, or a list that calibrates the levels
    against data without structure: \code{data}, the data the
    similarities were computed from (objects in rows for \code{along =
    "objects"}, observations in rows for \code{along = "variables"});
    \code{nnull}, the number of null data sets (default 100, at least 19);
    \code{along} (\code{"objects"}, the default, or \code{"variables"});
    \code{type} and \code{criterion} as given to
    \code{\link{object_similarity}} and \code{\link{tarvok_hclust}} (their
    defaults when left out); \code{seed} (\code{NULL} or a whole number);
    and any further named argument of the similarity function or of
    \code{tarvok_hclust} (such as \code{epsilon}), passed on as in the
    user's call. The tree must be the one these settings build from
    \code{s}, and for objects \code{s} the one they build from the data:
    both are checked.}
  \item{x}{a result of \code{tarvok_levels}.}
  \item{digits}{significant digits printed.}
  \item{max_levels}{at most this many local peaks of dz are printed, those
    with fewest clusters.}
  \item{max_clusters}{if given, only levels with at most this many clusters
    are drawn.}
  \item{main}{title of the upper panel.}
  \item{...}{passed on to \code{plot} for the upper panel; ignored by
    \code{print}.}
}
\details{
  At a level, the M = n(n - 1)/2 pairs fall into W within-cluster pairs and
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
  Without a reference the level of largest z is the suggested cut. A level
  whose increment dz is larger than that of the level before and not
  smaller than that of the level after is a local peak of dz: the merge
  there adds more structure than its neighbours (where a neighbour's
  increment is missing, at the ends, it counts as smaller). Neither is a
  test: z compares the similarities of a tree built from those same
  similarities, so it is large for any tree, pure noise included.

  With a reference, \code{nnull} data sets are made by permuting each
  column of the data on its own (the model of independent variables that
  the similarities are standardised against), and similarities, tree and
  z are rebuilt from each with the same settings. Each level's z is then
  compared with the null z at the same number of clusters: the null mean
  and standard deviation, the standardised excess (z - mean) / sd, the
  Monte-Carlo p-value (1 + number of null z at least z) / (nnull + 1), and
  that p-value adjusted for looking at every level (the same count with
  each null data set's largest excess over all levels, a single-step
  max-statistic adjustment). The suggested cut is the level of largest z
  among those with adjusted p-value at most 0.05, and 1 (no cut) when none
  qualifies. Each null data set has its own random stream, and the null
  data sets run through \pkg{future.apply} when it is installed, as
  \code{\link{tarvok_bootstrap}} describes: the same \code{seed} gives the
  same numbers on any \code{future::plan()}. At the last level (one cluster) there are no
  between pairs and gamma and z are \code{NA}; the first level has no dz.

  The pair values are ranked once; the merges then move the pairs between
  the two merged clusters from between to within, and the sum of the
  (doubled) midranks of the within pairs and the tie counts are updated
  exactly. S+, S- and T are exact integers for any n (the library serves
  up to 46340 objects): sums that pass 2^53 are carried in two parts. The
  columns \code{S+} and \code{S-} are doubles, which hold them exactly up to
  2^53 (up to about n = 19000 at every level); the attribute \code{exact}
  holds them in two parts, \code{high * base + low}, at any size. The work
  is one sort of the M values and O(M) besides, vectorised R code.
}
\value{
  A data frame of class \code{"tarvok_levels"} with one row per level
  k = 1, ..., n - 1: \code{clusters} (n - k), \code{merge} (k),
  \code{height} (of merge k in the tree), \code{W}, \code{S+}, \code{S-},
  \code{gamma}, \code{z}, \code{dz} and \code{peak} (logical: a local peak
  of dz); with a reference also \code{null_mean}, \code{null_sd},
  \code{excess}, \code{p_value} and \code{p_adjusted}, and the attribute
  \code{nnull}. The
  attribute \code{suggested} holds the suggested number of clusters (for
  \code{cutree(tree, k = attr(levels, "suggested"))}), \code{n} the number
  of objects and \code{exact} the exact counts (a list of \code{base} and
  the matrices \code{plus} and \code{minus} with columns \code{high} and
  \code{low}).

  \code{print} shows the suggested cut and the local peaks of dz;
  \code{plot} draws z and its increments against the number of clusters,
  the suggested cut dashed, the null mean + 2 sd dotted (with a
  reference) and the local peaks in red.
}
\references{
  Baker, F. B. and Hubert, L. J. (1975). Measuring the power of
  hierarchical cluster analysis. \emph{Journal of the American Statistical
  Association} 70, 31--38.
}
\seealso{\code{\link{tarvok_hclust}}, \code{\link[stats]{cutree}}.}
\examples{
s <- object_similarity(USArrests, "numerical")
states <- tarvok_hclust(s, "average")
levels <- tarvok_levels(states, s)
levels
k <- attr(levels, "suggested")
table(cutree(states, k = k))
plot(levels, max_clusters = 20)

# Calibrated against 100 data sets with each column permuted.
calibrated <- tarvok_levels(states, s, reference = list(data = USArrests, seed = 1))
attr(calibrated, "suggested")

# The same from distances.
d <- dist(scale(USArrests))
head(tarvok_levels(hclust(d, "average"), d))
}
