\name{tarvok_plot}
\alias{tarvok_plot}
\alias{tarvok_rescale}
\alias{tarvok_rect}
\title{Trees with readable heights}
\description{
  Draws an \code{"hclust"} tree on the scale that spreads its heights: the
  log scale under the probability criteria, whose merges of a small tree
  sit within 1e-6 of height 0 (a plain \code{plot} shows a flat line), the
  heights themselves otherwise, or each merge at its merge number. Every
  scale keeps the tree, its merge order and its leaf order.
  \code{tarvok_rect} boxes clusters on the tree as drawn.
}
\usage{
tarvok_plot(tree, scale = NULL, ylab = NULL, \dots)
tarvok_rescale(tree, scale = c("log", "rank", "monotone"))
tarvok_rect(x = NULL, k = NULL, h = NULL, alpha = NULL, pv = "au", border = 2, \dots)
}
\arguments{
  \item{tree}{an \code{"hclust"} tree, e.g. from \code{\link{tarvok_hclust}}.
    Its merge table, heights, leaf order and labels are checked first.}
  \item{scale}{in \code{tarvok_plot}: \code{NULL} (the default) is
    \code{"log"} for a tree of a probability criterion (or one carrying
    \code{log_height}) and \code{"height"} (the heights as they are)
    otherwise; \code{"log"} and \code{"rank"} as for \code{tarvok_rescale}.
    In both: \code{"log"}: the heights (1 - similarity) on a log scale,
    counted in decades above a floor one decade below the lowest positive
    merge (\code{tarvok_rescale} gives heights \code{log10(height / floor)}
    and the floor as \code{height.floor}, its \code{log10} as
    \code{height.floor.log10}; \code{tarvok_plot} labels the axis with the
    heights themselves); a tree computed on the tail scale is drawn from
    its \code{log_height}, which keeps apart merges whose heights round to 0
    or lie below the smallest double;
    merges at height 0, or within rounding (1e-9) below it, are drawn one
    decade below the lowest other merge; heights further below 0 have no
    logarithm and are an error.
    \code{"rank"}: merge \eqn{s} at height \eqn{s}, which always works and
    never shows inversions.
    \code{"monotone"} (\code{tarvok_rescale} only): each height (and
    \code{log_height}) raised to the largest before it, the cumulative
    maximum, for tools that assume heights that never decrease
    (\code{cutree(h = )}, \pkg{dendextend}); \code{NaN} heights are an
    error.}
  \item{ylab}{the label of the height axis; by default it names the scale
    (and for heights \code{c - similarity} the offset c). On the log scale
    it is set one line beyond the widest tick label.}
  \item{x}{for \code{tarvok_rect}, the tree drawn last by
    \code{tarvok_plot} (or a result of \code{\link{tarvok_bootstrap}}
    drawn last by \code{plot}); \code{NULL} takes the tree drawn last.}
  \item{k, h}{the cut whose clusters are boxed, as in
    \code{\link[stats]{rect.hclust}}; \code{h} on the scale drawn.}
  \item{alpha, pv}{for a bootstrap, the largest clusters whose p-value
    \code{pv} (\code{"au"}, \code{"bp"} or \code{"si"}) is at least
    \code{alpha} (default 0.95) are boxed, as \code{pvclust::pvrect} does
    (\code{\link{significant_clusters}}).}
  \item{border}{colours of the boxes.}
  \item{\dots}{further arguments to \code{\link[stats]{plot.hclust}}
    (\code{tarvok_plot}) or to \code{rect.hclust} / \code{rect}
    (\code{tarvok_rect}). Unless given, \code{tarvok_plot} sets the leaf
    labels' \code{cex} to \code{min(1, 40 / n)}, leaves the labels out
    beyond 150 leaves, and under a tree whose heights decrease somewhere
    (\code{"fisher"}, \code{"uniform_sum"}) hangs every leaf at the bottom
    (\code{hang = -1}) so that no merge line crosses a leaf; the subtitle
    says so.}
}
\value{
  \code{tarvok_rescale} returns the tree with its heights replaced and an
  element \code{height.scale}; \code{tarvok_plot} draws that tree and
  returns it invisibly. \code{cutree(k = )} gives the same groups on either
  tree. \code{rect.hclust(tree)} after \code{tarvok_plot} would box the
  clusters at the heights before the rescaling, under the leaves drawn;
  \code{tarvok_rect} (or \code{rect.hclust} of the tree
  \code{tarvok_plot} returns) boxes them on the tree drawn, and returns
  the clusters (for a bootstrap, the node numbers boxed) invisibly.
}
\seealso{\code{\link{tarvok_hclust}}, \code{\link{tarvok_dendro}} for the
  \pkg{ggplot2} route.}
\examples{
set.seed(1)
v <- variable_similarity(mtcars, replicates = 1000, progress = FALSE)
tree <- tarvok_hclust(v, "complete_power")
summary(tree$height)          # mostly within 1e-6 of 0
tarvok_plot(tree)
tarvok_rect(tree, k = 3)
tarvok_plot(tarvok_hclust(object_similarity(USArrests), "average"), "rank", cex = 0.6)
}
