\name{tarvok_dendro}
\alias{tarvok_dendro}
\alias{print.tarvok_dendro}
\alias{autoplot.tarvok_dendro}
\alias{autoplot.tarvok_bootstrap}
\alias{autoplot.tarvok_levels}
\title{Trees, bootstraps and levels for ggplot2}
\description{
  \code{tarvok_dendro} turns a tree (or the tree of a bootstrap) into data
  frames for \code{geom_segment} and \code{geom_text}, on the scale
  \code{\link{tarvok_plot}} draws it; \code{ggplot2::autoplot} draws it,
  a bootstrap with its au and bp labels, and the levels of
  \code{\link{tarvok_levels}} as z and its increments.
}
\usage{
tarvok_dendro(x, scale = NULL)
\method{print}{tarvok_dendro}(x, ...)
\method{autoplot}{tarvok_dendro}(object, ...)
\method{autoplot}{tarvok_bootstrap}(object, scale = NULL, ...)
\method{autoplot}{tarvok_levels}(object, ...)
}
\arguments{
  \item{x}{an \code{"hclust"} tree or a result of \code{\link{tarvok_bootstrap}}
    (for \code{print}, a result of \code{tarvok_dendro}).}
  \item{scale}{\code{NULL} (log for the probability criteria, the heights
    otherwise), \code{"height"}, \code{"log"} or \code{"rank"}, as in
    \code{\link{tarvok_plot}}.}
  \item{object}{a result of \code{tarvok_dendro}, \code{tarvok_bootstrap}
    or \code{tarvok_levels}.}
  \item{...}{ignored.}
}
\value{
  \code{tarvok_dendro}: a list of class \code{"tarvok_dendro"} with
  \code{segments} (\code{node}, \code{x}, \code{y}, \code{xend},
  \code{yend}: three segments per merge, two from the children up and the
  bar across), \code{leaves} (\code{x} = 1..n in the drawing order,
  \code{y} at the bottom, \code{label}), \code{nodes} (\code{node},
  \code{x}, \code{y} on the scale drawn, \code{size}, \code{height} as in
  the tree, and for a bootstrap \code{au}, \code{bp}, \code{si}),
  \code{axis} (on the log scale, \code{breaks} and \code{labels} for
  \code{scale_y_continuous}), \code{scale} and \code{ylab}. Leaves stand
  at the bottom of the drawing, so merges below their children
  (inversions) never cross them.

  \code{autoplot}: a \code{ggplot} object. Leaf labels are drawn up to 150
  leaves; a bootstrap's labels are placed from the largest node down with
  \code{check_overlap = TRUE}, so crowded ones are left out. The methods
  are registered when \pkg{ggplot2} is loaded; \pkg{ggplot2} is needed
  only for them.
}
\seealso{\code{\link{tarvok_plot}}, \code{\link{tarvok_tidy}}; \pkg{ggdendro}'s
  \code{dendro_data} reads the trees too.}
\examples{
tree <- tarvok_hclust(object_similarity(USArrests, "numerical"), "tippett")
d <- tarvok_dendro(tree)
head(d$segments)
if (requireNamespace("ggplot2", quietly = TRUE)) {
  library(ggplot2)
  ggplot(d$segments) + geom_segment(aes(x, y, xend = xend, yend = yend)) +
    scale_y_continuous(breaks = d$axis$breaks, labels = d$axis$labels)
  autoplot(d)
}
}
