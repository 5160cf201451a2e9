# The weighted chi-square tail of the copula statistic's limiting law
# (ext_weighted_chisq_log_tail) against independent references, from
# p = 1e-3 to 1e-12: the smallest and largest ratio over the range.
# References: for sums of central terms with two coefficients, the exact
# one-dimensional integral P = E[P(c1 Z1^2 > x - c2 Z2^2)]; otherwise the
# numerical inversion of the moment generating function along the line
# through the saddle point (the test suite's inverted_tail(), read from
# tests/testthat/test-variables-kinds.R so that both use one reference).
# The two-term rows map the frontier of the gamma base: how close the
# second coefficient may come to the first (tie patterns with one large
# group between two singletons reach 0.98; 99% of random patterns of 2-8
# groups stay below 0.49).
# Usage: Rscript bench/bench-tail-saddle.R <libdir>
args <- commandArgs(trailingOnly = TRUE)
.libPaths(c(args[1], .libPaths()))
library(Tarvok)
tail_law <- get("C_ext_weighted_chisq_log_tail", asNamespace("Tarvok"))
source_lines <- readLines(file.path("tests", "testthat", "test-variables-kinds.R"))
from <- grep("^inverted_tail <- function", source_lines)
to <- from - 1 + which(source_lines[from:length(source_lines)] == "}")[1]
eval(parse(text = source_lines[from:to]))

two_terms <- function(c1, c2, x) {
  g <- function(y) exp(pchisq((x - c2 * y) / c1, 1, lower.tail = FALSE, log.p = TRUE) +
                       dchisq(y, 1, log = TRUE))
  ub <- x / c2
  integrate(g, 0, min(1, ub), rel.tol = 1e-12, subdivisions = 5000)$value +
    (if (ub > 1) integrate(g, 1, ub, rel.tol = 1e-12, subdivisions = 5000)$value else 0) +
    pchisq(x / c2, 1, lower.tail = FALSE)
}

cases <- list(
  list(name = "one 1-df term", c = 1, delta = 0, shift = 0, s2 = 0),
  list(name = "untied copula law, 36 terms", c = as.vector(outer(1 / (1:6)^2, 1 / (1:6)^2)) / pi^4,
       delta = rep(0, 36), shift = 0.002, s2 = 0),
  list(name = "noncentral lead, normal part", c = c(1, 0.5, 0.2), delta = c(0.5, 0, 2),
       shift = -0.3, s2 = 0.3),
  list(name = "noncentral lead, small normal part", c = c(0.05, 0.04, 0.01), delta = c(4, 0, 0),
       shift = 0, s2 = 0.001),
  list(name = "central lead, normal part", c = c(1, 0.3, 0.1), delta = c(0, 0, 0), shift = 0,
       s2 = 0.2),
  list(name = "central lead, noncentral rest", c = c(1, 0.2, 0.2), delta = c(0, 1, 3),
       shift = 0.1, s2 = 0.05))
for (r in c(0.3, 0.5, 0.7, 0.8, 0.9, 0.95, 0.98))
  cases[[length(cases) + 1]] <- list(name = sprintf("two terms 1, %.2f", r), c = c(1, r),
                                     delta = c(0, 0), shift = 0, s2 = 0)

rows <- lapply(cases, function(k) {
  mean <- k$shift + sum(k$c * (1 + k$delta))
  reference <- function(x) if (length(k$c) == 2 && all(k$delta == 0) && k$s2 == 0)
    two_terms(k$c[1], k$c[2], x) else inverted_tail(k$c, k$delta, k$shift, k$s2, x)
  x <- p <- double(0)
  at <- 1.5 * mean
  while (length(x) == 0 || p[length(p)] > 1e-12) {
    x <- c(x, at)
    p <- c(p, reference(at))
    at <- at * 1.12
  }
  keep <- p <= 1e-3 & p >= 1e-12
  ratio <- exp(.Call(tail_law, k$c, k$delta, k$shift, k$s2, x[keep])) / p[keep]
  data.frame(law = k$name, points = sum(keep), lowest = round(min(ratio), 4),
             highest = round(max(ratio), 4))
})
options(width = 200)
print(do.call(rbind, rows), row.names = FALSE)
