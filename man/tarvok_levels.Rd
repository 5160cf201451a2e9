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
tarvok_levels(tree, s)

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
  \item{x}{a result of \code{tarvok_levels}.}
  \item{digits}{significant digits printed.}
  \item{max_levels}{at most this many significant levels are printed, those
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
  The level of largest z is the suggested cut. A level whose increment dz
  is larger than that of the level before and not smaller than that of the
  level after is a significant level: the merge there adds more structure
  than its neighbours (where a neighbour's increment is missing, at the
  ends, it counts as smaller). At the last level (one cluster) there are no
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
  \code{gamma}, \code{z}, \code{dz} and \code{significant} (logical). The
  attribute \code{suggested} holds the suggested number of clusters (for
  \code{cutree(tree, k = attr(levels, "suggested"))}), \code{n} the number
  of objects and \code{exact} the exact counts (a list of \code{base} and
  the matrices \code{plus} and \code{minus} with columns \code{high} and
  \code{low}).

  \code{print} shows the suggested cut and the significant levels;
  \code{plot} draws z and its increments against the number of clusters,
  the suggested cut dashed and the significant levels in red.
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

# The same from distances.
d <- dist(scale(USArrests))
head(tarvok_levels(hclust(d, "average"), d))
}
