# Object similarities against stats::dist on the same n x p matrix, in one
# R session, for every similarity method: n = 5000, p = 20. The cases run
# interleaved and each time is the median over the rounds; the ratio is
# ours / dist with the dist method closest to the similarity.
args <- commandArgs(trailingOnly = TRUE)
.libPaths(c(args[1], .libPaths()))
library(Tarvok)
# make bench runs the scripts from the top of the checkout.
source(file.path("bench", "timing.R"))

n <- 5000L
p <- 20L
rounds <- 5L
set.seed(2024)
numerical <- matrix(rnorm(n * p), n, p)
categorical <- matrix(as.double(sample(1:6, n * p, replace = TRUE)), n, p)
# Ranks of numerical columns, ties broken by the lowest rank: range n - 1.
ordinal <- apply(round(numerical, 1), 2, rank, ties.method = "min")
storage.mode(ordinal) <- "double"
boolean <- matrix(as.double(runif(n * p) < 0.3), n, p)

objects <- function(data, method) {
  # The routine prints a one-line note per call; it is captured here.
  capture.output(res <- .C("similarity_objects", data = as.double(data),
                           n = n, p = p, out = double(n * (n - 1) / 2),
                           sim_method = as.integer(method), NAOK = TRUE,
                           PACKAGE = "Tarvok"))
  res$out
}

cases <- list(
  numerical = c(method = 1, peer = "euclidean"),
  cosine = c(method = 2, peer = "euclidean"),
  categorical = c(method = 3, peer = "euclidean"),
  ordinal = c(method = 4, peer = "manhattan"),
  boolean = c(method = 5, peer = "binary"))
data_of <- list(numerical = numerical, cosine = numerical,
                categorical = categorical, ordinal = ordinal, boolean = boolean)
timed <- list()
for (name in names(cases)) {
  local({
    x <- data_of[[name]]
    method <- as.integer(cases[[name]][["method"]])
    peer <- cases[[name]][["peer"]]
    timed[[paste0(name, ".tarvok")]] <<- function() objects(x, method)
    timed[[paste0(name, ".dist")]] <<- function() dist(x, method = peer)
  })
}
times <- bench_median(timed, rounds)

table <- data.frame(
  case = sprintf("method %s (%s)", vapply(cases, `[[`, "", "method"), names(cases)),
  tarvok_s = times[paste0(names(cases), ".tarvok")],
  peer = vapply(cases, `[[`, "", "peer"),
  dist_s = times[paste0(names(cases), ".dist")])
table$ratio <- table$tarvok_s / table$dist_s
cat(sprintf("n = %d, p = %d, median of %d interleaved rounds\n", n, p, rounds))
print(table, digits = 3, row.names = FALSE)
targets <- c("numerical", "categorical", "ordinal")
for (name in targets) {
  ratio <- table$ratio[names(cases) == name]
  cat(sprintf("target: %s at most 0.8 times dist: %s\n", name,
              if (ratio <= 0.8) "met" else "NOT met"))
}
