\name{tarvok_hclust}
\alias{tarvok_hclust}
\title{Probabilistic hierarchical clustering}
\description{
  Agglomerative clustering of objects (or variables) from their
  similarities: at each step the two clusters of largest similarity are
  merged, and the similarity of the union to every other cluster is
  recomputed by the chosen criterion. The result is a plain
  \code{"hclust"} tree, of that class alone as \pkg{fastcluster} returns
  it, so \code{plot}, \code{cutree}, \code{as.dendrogram},
  \code{rect.hclust}, \pkg{ggdendro}, \pkg{dendextend}, \pkg{ape} and
  code that tests \code{class(x) == "hclust"} read it as usual; what
  Tarvok adds is carried in further elements, which
  \code{\link{tarvok_info}} reports.
}
\usage{
tarvok_hclust(s, criterion = "average", epsilon = 1,
              precision = c("tail", "double"),
              heights = c("distance", "literal"), ...)
}
\arguments{
  \item{s}{a similarity object from \code{\link{object_similarity}} or
    \code{\link{variable_similarity}}, a similarity object of the
    \pkg{proxy} package (\code{proxy::simil}), or a square symmetric
    similarity matrix (larger means more alike). A \code{dist} holds
    distances \eqn{d}: the criteria that take any scale (\code{"average"},
    \code{"minimum"}, \code{"penalized_max"} and the aliases) read it as
    \eqn{-d}, so \code{tarvok_hclust(dist(x), "single")} makes the merges
    and the heights of \code{hclust(dist(x), "single")} (and so for
    \code{"complete"}; \code{"average"} to rounding); the probability
    criteria, and \code{heights = "literal"}, read it as the similarities
    \eqn{1 - d} (the inverse of \code{as.dist(s)}). A
    matrix with a zero diagonal and no negative value,
    as \code{as.matrix(dist(x))} gives, is clustered as similarities with a
    warning.}
  \item{criterion}{the name of a criterion (see \code{\link{tarvok_criteria}}),
    or its code 1 to 8. The names users of \code{\link[stats]{hclust}} type
    mean the same merges on similarities: \code{"single"} is
    \code{"penalized_max"} with \code{epsilon = 0} (the larger similarity),
    \code{"complete"} is \code{"minimum"}, \code{"average"} is the
    size-weighted average. Exact names come first; an abbreviation is taken
    only when it fits a single name, so \code{"comp"} is an error.}
  \item{epsilon}{the exponent of criteria \code{"penalized_max"} and
    \code{"tippett"}; the other criteria ignore it.}
  \item{precision}{the numerical scale of the probability criteria
    (\code{"tippett"}, \code{"fisher"}, \code{"uniform_sum"},
    \code{"normal"}, \code{"complete_power"}), and of \code{"average"},
    \code{"minimum"} and \code{"penalized_max"} (\code{"single"}) when
    the similarities are probabilities (as from
    \code{\link{variable_similarity}}); otherwise ignored.
    \code{"tail"} (the default) carries every similarity \eqn{s} as
    \eqn{u = \log(1 - s)}{u = log(1 - s)}, the natural log of its upper
    tail, so that similarities that round to 1 in double precision (such as
    \code{pnorm(z)} for \eqn{z > 8.3}) keep their digits and merges are
    decided by the data, not by rounding. \code{"double"} is the literal
    algorithm on plain probabilities, as the library's routines compute it.
    See Details.}
  \item{heights}{what the heights of the tree are. \code{"distance"}
    (the default): \eqn{c - s}{c - s} for the merge similarity \eqn{s},
    with \eqn{c}{c} (element \code{height_offset}) the least whole number
    that is at least 1 and at least every merge similarity; for a
    \code{dist} read as \eqn{-d}, \eqn{c = 0} and the heights are the
    distances. So probabilities and similarities up to 1 (correlations)
    get \eqn{1 - s}, standardised similarities get heights from near 0
    up, and no height is below 0 (\code{-Inf} only for a merge at an
    infinite similarity, with a warning). The map is invertible:
    \eqn{s = c - \mathrm{height}}{s = c - height}, and element
    \code{similarity} holds the merge similarities themselves (under
    \code{"single"} and \code{"complete"} read exactly off the pairs).
    \code{cutree(tree, h = )} cuts on this scale: \code{h = c - s0} keeps
    together what merged at similarity \eqn{s0} or more.
    \code{"literal"}: the engines' own heights, \eqn{1 - s} (for
    \code{"penalized_max"} and \code{"single"} \eqn{(1 + s_1) - s},
    \eqn{s_1} the first merge's), bit for bit as before, which are
    negative for standardised similarities above 1.}
  \item{...}{nothing else is taken: \code{method = }, typed from the habit
    of \code{hclust}, is refused with the call that names the criterion.}
}
\value{
  An object of class \code{"hclust"} (that class only) with \code{merge},
  \code{height}, \code{order}, \code{labels}, \code{method} (the
  criterion's name as given), \code{call} and \code{dist.method} (the kind
  of similarity); under a probability criterion also \code{precision}, and
  on the tail scale \code{log_height}, the natural log of each height
  \eqn{1 - s}, finite wherever the merge's similarity is below 1 (where
  \code{height} itself may be 0 or subnormal). Further elements:
  \code{criterion} (the name in \code{\link{tarvok_criteria}}),
  \code{epsilon}, \code{heights} (the argument), \code{height_offset}
  and \code{similarity} (see \code{heights}) and \code{scale} (how the
  similarities were read: \code{"standard"}, \code{"probability"},
  \code{"given"} or \code{"negated distance"}). \code{print} is
  \code{hclust}'s; \code{\link{tarvok_info}(tree)} says on which scale
  the heights were computed, what they are, and whether they decrease
  somewhere.

  Heights can be hard to read. Under the probability criteria
  the combined probabilities of similar clusters saturate near 1, so most
  merges of a small tree sit within 1e-6 of height 0 (on the tail scale
  they are still told apart, in \code{log_height}) and \code{plot} shows
  a flat line; between variables the resolution is also bounded by the null
  sample, \eqn{1/(m+1)} for \eqn{m} replicates. \code{\link{tarvok_plot}}
  draws such a tree on a log scale of the heights or by merge number.
}
\details{
  Criteria \code{"tippett"}, \code{"fisher"}, \code{"uniform_sum"},
  \code{"normal"} and \code{"complete_power"} read similarities as
  probabilities, and refuse numbers outside [0, 1] (\code{NaN} is
  allowed). Standardised object similarities are turned into
  probabilities with the standard normal distribution function
  (\code{\link{pnorm}}) before these criteria (a subset \code{s[i]} of a
  similarity object too: it stays standardised); similarities between
  variables already are probabilities; a matrix is used as it is given.
  With few variables standardised similarities are far from normal, so
  \code{pnorm(s)} is not a probability under independence and the heights
  of these criteria are not p-values (see \code{\link{object_similarity}},
  Standard scores, not normal ones).

  On the tail scale (\code{precision = "tail"}) standardised similarities
  enter as \code{pnorm(z, lower.tail = FALSE, log.p = TRUE)} and
  similarities on [0, 1] as \code{log1p(-s)}, computed in compiled code
  on the values where they are (no copy). Each criterion is the same rule
  rewritten on the log tails: \code{"tippett"} through
  \eqn{1 - s^e = -\mathrm{expm1}(e \log s)}{1 - s^e = -expm1(e log s)};
  \code{"complete_power"} keeps the larger of
  \eqn{(N / \mathrm{size}) u}{(N / size) u}; \code{"normal"} takes its
  scores from the tails. \code{"fisher"} and \code{"uniform_sum"} keep,
  for every pair of clusters, a statistic summed over all their member
  pairs, and a merge adds the two sides' statistics: \code{"fisher"}
  refers \eqn{W = -2 \sum \log(1 - s)}{W = -2 sum log(1 - s)} over the
  \eqn{m} member pairs to the chi-square law of \eqn{2m} degrees of
  freedom (an upper tail in logs; the plain scale gets the same statistic
  through quantiles of the sides), and \code{"uniform_sum"} uses the
  symmetry of the sum of uniforms, so the union's tail is the distribution
  function at the sum \eqn{T} of the members' tails, with sums below
  1e-280 carried as their log.

  Both ends: where a union's similarity \eqn{s} is so small that
  \eqn{\log(1 - s)}{log(1 - s)} rounds to 0 (below about 1e-300),
  \code{"fisher"}, \code{"uniform_sum"} and \code{"complete_power"} rank
  it by \eqn{\log s}{log s} (from the lower tail of the same law, or for
  \code{"complete_power"} from \eqn{1 - (1 - s)^r \approx r s}{1 - (1 - s)^r = r s}),
  and so do pairs of the input below 1e-300 (standardised similarities
  below about -37), so that the late merges of well separated groups are
  decided by the data, not by position (their \code{log_height} is then
  0). \code{"tippett"} and \code{"normal"} hold scores that keep these
  digits already.

  On similarities that are probabilities, \code{"average"},
  \code{"minimum"} and \code{"penalized_max"} run on the tail scale too:
  \code{"average"} as the log of the size-weighted mean of the sides'
  tails \eqn{1 - s} (by logsumexp), \code{"minimum"} from the larger
  tail, \code{"penalized_max"} as the log of each side's tail plus
  \eqn{\epsilon \log(N / n_{side})}{epsilon log(N / n_side)}, the
  smaller kept. Their heights are then \eqn{1 - s} (also for
  \code{"penalized_max"}) with \code{log_height}. With \eqn{\epsilon > 0}
  two unions whose tails differ by less than 1e-16 of that penalty still
  tie. On standardised similarities these criteria have one scale.

  Which law \code{"uniform_sum"} refers its sums to: on the tail scale, the
  law of a sum of \eqn{m} uniforms itself (Irwin-Hall) for every
  \eqn{m}: exactly \eqn{T^m / m!}{T^m / m!} below \eqn{T = 1}, a
  recursion of positive terms up to 48 pairs, the alternating sum where it
  keeps all its digits (far in the lower tail), and elsewhere the
  inversion of its moment generating function on a line through the
  saddle point by the trapezoidal rule, whose relative error in the
  probability is below 1e-12 (4e-15 of \eqn{|\log F|}{|log F|} below
  F = 1e-100, the rounding of the exponent; checked against 3000-bit
  evaluations up to 5000 pairs), monotone in \eqn{T} and in \eqn{m}
  through every change of form. The
  plain scale (\code{precision = "double"}) keeps the library's rule: the
  alternating sum up to 20 terms and the normal law with mean \eqn{m/2}
  and variance \eqn{m/12} beyond, which is far off in the tails (at
  \eqn{m = 21}, \eqn{T = 1} the exact log probability is -45.38, the
  normal law's -28.69). On \code{datasets::quakes} 1 of the 999 merges
  differs between the two laws, on random data of 2000 objects 39 of
  1999. The tail scale never gives a height below 0.

  The merges are chosen with the same tie rules as on the plain scale.
  Where nothing saturates, both scales give the same merges and heights
  that agree to about 12 digits (for \code{"uniform_sum"} while its sums
  have at most 20 terms); where the plain scale rounds similarities to 1,
  the tail scale still orders them.

  Heights need not increase from one merge to the next under some criteria
  (a union can be more similar to a third cluster than either of its parts
  was), so the dendrogram may show inversions and \code{cutree(h = )} may
  refuse the tree; \code{cutree(k = )} always works.
  \code{\link{tarvok_rescale}(tree, "monotone")} raises each merge to the
  highest merge before it, for tools that need monotone heights.

  Ties: criteria 1 to 4 merge the first pair of largest similarity in pair
  order (smallest first object, then smallest second), criteria 5 to 8 the
  last. A \code{NaN} similarity is never chosen by criteria 5 to 8; under
  criteria 1 to 4 it can be chosen, as it wins any comparison it takes part
  in. Similarities at or below -1e300 (such as \code{-Inf}) are never merged;
  when only such values (or \code{NaN}) remain, the clustering stops with an
  error. Similarities that are all \code{NaN} are refused before clustering.
  A tree with \code{NaN} heights comes with a warning naming the
  \code{NaN} similarities as the cause; a criterion that never merges a
  \code{NaN} pair carries it into every cluster holding one of its objects,
  so such a tree cannot be finished, and the error says so.

  Threads: \code{\link{tarvok_threads}()} of them (by default half the
  processors; 1 inside a \pkg{future} worker) under \code{"average"},
  \code{"minimum"}, \code{"penalized_max"} and every probability criterion
  on \code{precision = "tail"}, with the same tree and heights, bit for
  bit, on any number of threads; one thread on \code{precision = "double"}.
}
\seealso{\code{\link{tarvok_criteria}}, \code{\link{tarvok_threads}}, \code{\link[stats]{hclust}},
  \code{\link[stats]{cutree}}.}
\examples{
s <- object_similarity(USArrests, "numerical")
tree <- tarvok_hclust(s, "average")
cutree(tree, k = 4)[1:10]
plot(tree, cex = 0.6)
rect.hclust(tree, k = 4)

set.seed(1)
v <- tarvok_hclust(variable_similarity(mtcars, 200, progress = FALSE), "complete_power")
tarvok_plot(v)

# Object similarities of 1000 earthquakes: on the plain scale many merges
# tie at similarity 1; the tail scale tells them apart.
q <- object_similarity(quakes, "numerical")
tail_tree <- tarvok_hclust(q, "complete_power")
plain_tree <- tarvok_hclust(q, "complete_power", precision = "double")
c(tail = length(unique(tail_tree$log_height)),
  double = length(unique(plain_tree$height)))
tarvok_info(tail_tree)

# A dist keeps its distances as heights.
all.equal(tarvok_hclust(eurodist, "single")$height,
          hclust(eurodist, "single")$height)
}
