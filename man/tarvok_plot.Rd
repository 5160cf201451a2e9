\name{tarvok_plot}
\alias{tarvok_plot}
\alias{tarvok_rescale}
\title{Trees with readable heights}
\description{
  Draws an \code{"hclust"} tree on a log scale of its heights, or with each
  merge at its merge number. Under the probability criteria most merges of
  a small tree sit within 1e-6 of height 0, and under \code{"average"} the
  heights of standardised similarities can be negative; a plain
  \code{plot} then shows a flat line. Both scales keep the tree, its merge
  order and its leaf order.
}
\usage{
tarvok_plot(tree, scale = c("log", "rank"), ylab = NULL, \dots)
tarvok_rescale(tree, scale = c("log", "rank", "monotone"))
}
\arguments{
  \item{tree}{an \code{"hclust"} tree, e.g. from \code{\link{tarvok_hclust}}.}
  \item{scale}{\code{"log"}: the heights (1 - similarity) on a log scale,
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
  \item{ylab}{the label of the height axis; by default it names the scale.}
  \item{\dots}{further arguments to \code{\link[stats]{plot.hclust}}.}
}
\value{
  \code{tarvok_rescale} returns the tree with its heights replaced and an
  element \code{height.scale}; \code{tarvok_plot} draws that tree and
  returns it invisibly. \code{cutree(k = )} gives the same groups on either
  tree.
}
\seealso{\code{\link{tarvok_hclust}}.}
\examples{
set.seed(1)
v <- variable_similarity(mtcars, replicates = 1000, progress = FALSE)
tree <- tarvok_hclust(v, "complete_power")
summary(tree$height)          # mostly within 1e-6 of 0
tarvok_plot(tree)
tarvok_plot(tarvok_hclust(object_similarity(USArrests), "average"), "rank", cex = 0.6)
}
