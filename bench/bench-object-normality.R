# How close standardised object similarities come to the standard normal
# law when the variables are independent, by the number of variables p:
# the shares of pairs above the normal's upper 5% and 1% points (1.645 and
# 2.326) and below its lower 5% point, the largest value, and the share of
# pairs that a probability criterion (which reads pnorm(s)) takes to have a
# probability of at least 0.95. Each row: `sets` data sets of n = 200
# standard normal (numerical) or uniform 1..3 (categorical) columns; means
# over the data sets with their Monte-Carlo standard errors.
# Usage: Rscript bench/bench-object-normality.R <libdir> [sets]
args <- commandArgs(trailingOnly = TRUE)
lib <- if (length(args) >= 1) normalizePath(args[[1]]) else "lib"
sets <- if (length(args) >= 2) as.integer(args[[2]]) else 50L
.libPaths(c(lib, .libPaths()))
suppressPackageStartupMessages(library(Tarvok))

n <- 200L
one_set <- function(p, type) {
  x <- if (type == "numerical") matrix(rnorm(n * p), n)
       else matrix(sample(1:3, n * p, TRUE), n)
  s <- as.vector(unclass(suppressMessages(object_similarity(x, type))))
  c(above_1.645 = mean(s > qnorm(0.95)), above_2.326 = mean(s > qnorm(0.99)),
    below_m1.645 = mean(s < qnorm(0.05)), max = max(s))
}
set.seed(1)
rows <- list()
for (type in c("numerical", "categorical"))
  for (p in c(1L, 2L, 4L, 10L, 50L)) {
    r <- vapply(seq_len(sets), function(k) one_set(p, type), numeric(4))
    m <- rowMeans(r)
    se <- apply(r, 1, sd) / sqrt(sets)
    rows[[length(rows) + 1]] <- data.frame(
      type = type, p = p,
      `P(s > 1.645)` = sprintf("%.4f (%.4f)", m[1], se[1]),
      `P(s > 2.326)` = sprintf("%.4f (%.4f)", m[2], se[2]),
      `P(s < -1.645)` = sprintf("%.4f (%.4f)", m[3], se[3]),
      `max s` = sprintf("%.2f (%.2f)", m[4], se[4]), check.names = FALSE)
  }
cat(sprintf("n = %d objects, %d data sets per row; normal law: 0.0500, 0.0100, 0.0500\n", n, sets))
print(do.call(rbind, rows), row.names = FALSE)
