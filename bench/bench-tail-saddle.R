# The weighted chi-square tail of the copula statistic's limiting law
# (ext_weighted_chisq_log_tail) against independent references, from
# p = 1e-3 to 1e-12: the smallest and largest ratio over the range.
# References: for two central 1-df terms the exact polar form (Z1, Z2 =
# R (cos a, sin a), R^2 exponential with mean 2, a uniform):
#   P = (2 / pi) int_0^(pi/2) exp(-x / (2 (c1 cos^2 a + c2 sin^2 a))) da,
# an integral of a smooth positive function, accurate to 1e-12 far out
# (the form E[P(c1 Z1^2 > x - c2 Z2^2)] used before lost up to 0.6% at
# 1e-12); otherwise the numerical inversion of the moment generating
# function along the line through the saddle point (the test suite's
# inverted_tail(), read from tests/testthat/test-variables-kinds.R so that
# both use one reference).
# The two-term rows map the frontier where the second coefficient comes
# close to the first (tie patterns with one large group between two
# singletons reach 0.98; 99% of random patterns of 2-8 groups stay below
# 0.49); the three-term rows add a third pole, or a second of several
# terms, behind them; the last rows are copula laws of a tied pattern
# against an untied one (the leading term central, the next one the
# pattern's second eigenvalue).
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
  g <- function(a) exp(-x / 2 * (1 / (c1 * cos(a)^2 + c2 * sin(a)^2) - 1 / c1))
  exp(-x / (2 * c1)) * 2 / pi * integrate(g, 0, pi / 2, rel.tol = 1e-13,
                                          subdivisions = 5000)$value
}
# The copula law of two tie patterns (the package's own assembly of it).
copula_law <- function(sizes_a, sizes_b) {
  E <- asNamespace("Tarvok")
  N <- sum(sizes_a)
  a <- E$kernel_eigen(as.integer(sizes_a))
  b <- E$kernel_eigen(as.integer(sizes_b))
  C <- as.vector(outer(a$values, b$values)) / (N * (N - 1))
  h <- 2 * as.vector(outer(a$along, b$along)) / sqrt(N - 1)
  delta <- (h / (2 * C))^2
  shift <- (a$trace * b$trace - sum(a$values) * sum(b$values)) / (N * (N - 1)) +
    N * a$mean * b$mean - sum(C * delta)
  variance <- max(0, 4 * (a$spread * b$spread - sum(a$along^2) * sum(b$along^2)) / (N - 1))
  # The inversion sums every term: the 40 x 40 leading ones suffice here.
  keep <- order(C, decreasing = TRUE)[seq_len(min(length(C), 200))]
  list(c = C[keep], delta = delta[keep], shift = shift + sum(C[-keep] * (1 + delta[-keep])),
       s2 = variance)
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
for (r in c(0.1, 0.2, 0.3, 0.5, 0.6, 0.7, 0.75, 0.8, 0.85, 0.9, 0.95, 0.98))
  cases[[length(cases) + 1]] <- list(name = sprintf("two terms 1, %.2f", r), c = c(1, r),
                                     delta = c(0, 0), shift = 0, s2 = 0)
for (r in c(0.5, 0.7, 0.8, 0.9))
  cases[[length(cases) + 1]] <- list(name = sprintf("three terms 1, %.2f, %.2f", r, r * r),
                                     c = c(1, r, r * r), delta = c(0, 0, 0), shift = 0, s2 = 0)
for (r in c(0.5, 0.8))
  cases[[length(cases) + 1]] <- list(name = sprintf("terms 1, 3 x %.2f", r), c = c(1, rep(r, 3)),
                                     delta = rep(0, 4), shift = 0, s2 = 0)
cases[[length(cases) + 1]] <- list(name = "terms 1, 0.8 (noncentral), 0.3", c = c(1, 0.8, 0.3),
                                   delta = c(0, 0.5, 0), shift = 0, s2 = 0)
cases[[length(cases) + 1]] <- c(list(name = "copula 1 98 1 vs untied (n = 100)"),
                                copula_law(c(1, 98, 1), rep(1, 100)))
cases[[length(cases) + 1]] <- c(list(name = "copula 20 60 20 vs untied (n = 100)"),
                                copula_law(c(20, 60, 20), rep(1, 100)))
cases[[length(cases) + 1]] <- c(list(name = "copula Likert, symmetric x symmetric"),
                                copula_law(c(20, 40, 80, 40, 20), c(60, 20, 40, 20, 60)))
cases[[length(cases) + 1]] <- c(list(name = "copula Likert, symmetric x skewed"),
                                copula_law(c(20, 40, 80, 40, 20), c(10, 20, 30, 60, 80)))
cases[[length(cases) + 1]] <- c(list(name = "copula 10 80 10 x skewed (n = 100)"),
                                copula_law(c(10, 80, 10), c(5, 10, 15, 30, 40)))
cases[[length(cases) + 1]] <- c(list(name = "copula 5 90 5 x skewed (n = 100)"),
                                copula_law(c(5, 90, 5), c(5, 10, 15, 30, 40)))
cases[[length(cases) + 1]] <- c(list(name = "copula 50 50 vs untied (n = 100)"),
                                copula_law(c(50, 50), rep(1, 100)))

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
  data.frame(law = k$name, second = round(sort(k$c, decreasing = TRUE)[2] / max(k$c), 3),
             points = sum(keep), lowest = round(min(ratio), 4), highest = round(max(ratio), 4))
})
options(width = 200)
print(do.call(rbind, rows), row.names = FALSE)
