\name{tarvok_tidy}
\alias{tarvok_tidy}
\alias{summary.tarvok_levels}
\alias{print.summary.tarvok_levels}
\alias{as.data.frame.tarvok_levels}
\alias{summary.tarvok_bootstrap}
\alias{print.summary.tarvok_bootstrap}
\alias{as.data.frame.tarvok_bootstrap}
\title{Summaries and data frames of levels and bootstrap results}
\description{
  \code{summary} gives the few lines a user reads first; \code{as.data.frame}
  gives one row per level (of \code{\link{tarvok_levels}}) or per node (of
  \code{\link{tarvok_bootstrap}}), ready for \pkg{ggplot2} and
  \pkg{dplyr}.
}
\usage{
\method{summary}{tarvok_levels}(object, ...)
\method{print}{summary.tarvok_levels}(x, digits = 4, ...)
\method{as.data.frame}{tarvok_levels}(x, row.names = NULL, optional = FALSE, ...)
\method{summary}{tarvok_bootstrap}(object, alpha = 0.95, ...)
\method{print}{summary.tarvok_bootstrap}(x, digits = 3, ...)
\method{as.data.frame}{tarvok_bootstrap}(x, row.names = NULL, optional = FALSE, ...)
}
\arguments{
  \item{object, x}{a result of \code{tarvok_levels} or \code{tarvok_bootstrap}
    (for \code{print}, its summary).}
  \item{alpha}{the level at which nodes are counted and clusters picked
    (\code{\link{significant_clusters}}).}
  \item{digits}{significant digits printed.}
  \item{row.names, optional}{as in \code{\link{as.data.frame}}; row names
    are replaced when given.}
  \item{...}{ignored.}
}
\value{
  \code{as.data.frame} of levels: the level statistics (\code{clusters},
  \code{merge}, \code{height}, \code{W}, \code{S+}, \code{S-},
  \code{gamma}, \code{z}, \code{dz}, \code{peak}, and with a reference the
  null columns), and \code{searched} (the level was searched for a cut)
  and \code{suggested} (the suggested cut; with a cut at one cluster, the
  root's level), as a plain data frame without the exact counts.

  \code{as.data.frame} of a bootstrap: \code{node} (the merge number),
  \code{size}, \code{height}, \code{x} (the node's place along the leaves
  as \code{plot.hclust} draws it, so \code{aes(x, height)} puts labels on
  the nodes of a dendrogram drawn from \code{ggdendro::dendro_data} of the
  same tree), \code{members} (labels joined by ", "), and the columns of
  \code{edges}: \code{au}, \code{bp}, \code{si}, their standard errors,
  the fit's \code{v}, \code{c} and \code{pchi}, and \code{fallback}.

  The summaries are lists with a print method: for levels the suggested
  cut (or "one cluster"), the largest z among the levels searched and the
  levels where z rises more than at both neighbours; for a bootstrap the
  replicates and scales, the nodes passing \code{alpha} by au and by bp,
  and the largest clusters passing by au.
}
\seealso{\code{\link{tarvok_levels}}, \code{\link{tarvok_bootstrap}},
  \code{\link{tarvok_plot}}.}
\examples{
s <- object_similarity(USArrests, "numerical")
levels <- tarvok_levels(tarvok_hclust(s), s)
summary(levels)
head(as.data.frame(levels))
b <- tarvok_bootstrap(USArrests[1:15, ], nboot = 20, seed = 1)
summary(b)
head(as.data.frame(b)[, c("node", "size", "members", "au", "bp")])
}
