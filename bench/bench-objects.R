# Object similarities against stats::dist on the same n x p matrix, in one
# R session: methods 1 (numerical) and 3 (categorical), n = 5000, p = 20.
# Each timing is the median of a few runs; the ratio is ours / dist.
args <- commandArgs(trailingOnly = TRUE)
.libPaths(c(args[1], .libPaths()))
library(Tarvok)

n <- 5000L
p <- 20L
runs <- 5L
set.seed(2024)
numerical <- matrix(rnorm(n * p), n, p)
categorical <- matrix(as.double(sample(1:6, n * p, replace = TRUE)), n, p)

median_time <- function(f) {
  times <- vapply(seq_len(runs), function(r) {
    gc()
    system.time(f())[["elapsed"]]
  }, 0)
  median(times)
}

objects <- function(data, method) {
  # The routine prints a one-line note per call; it is captured here.
  capture.output(res <- .C("similarity_objects", data = as.double(data),
                           n = n, p = p, out = double(n * (n - 1) / 2),
                           sim_method = as.integer(method), NAOK = TRUE,
                           PACKAGE = "Tarvok"))
  res$out
}

peer_num <- median_time(function() dist(numerical))
ours_1 <- median_time(function() objects(numerical, 1L))
peer_cat <- median_time(function() dist(categorical))
ours_3 <- median_time(function() objects(categorical, 3L))

table <- data.frame(
  case = c("method 1 (numerical)", "method 3 (categorical)"),
  tarvok_s = c(ours_1, ours_3),
  dist_s = c(peer_num, peer_cat),
  ratio = c(ours_1 / peer_num, ours_3 / peer_cat))
cat(sprintf("n = %d, p = %d, median of %d runs\n", n, p, runs))
print(table, digits = 3, row.names = FALSE)
cat(sprintf("target: method 1 at most 2.0 times dist: %s\n",
            if (table$ratio[1] <= 2.0) "met" else "NOT met"))
