# A simulated five-factor questionnaire as surveys come: 2500 respondents,
# 25 five-level items (five per scale, loadings 0.45-0.8, scales correlated
# 0.3, item thresholds of their own), 10% of the answers missing
# completely at random. The items are clustered from
# variable_similarity(x) (missing answers pairwise) under every criterion
# and cut at k = 5; the tree's agreement with the true scales is the
# adjusted Rand index (ARI, 1 for the scales exactly), beside
# Hmisc::varclus (Spearman, pairwise) and
# hclust(as.dist(1 - abs(cor(x, use = "pairwise", method = "spearman"))))
# (complete linkage, its default, and average).
# Mean ARI over the data sets, with its standard error; "exact" is the
# share of data sets with the five scales found exactly.
# Usage: Rscript bench/bench-questionnaire.R <libdir> [--quick]
# Runs on 3 cores (parallel::mclapply).
args <- commandArgs(trailingOnly = TRUE)
.libPaths(c(args[1], .libPaths()))
library(Tarvok)
quick <- "--quick" %in% args
sets <- if (quick) 6L else 30L
cores <- 3L

questionnaire <- function(n = 2500, scales = 5, per_scale = 5, missing = 0.1,
                          loadings = c(0.45, 0.8)) {
  correlation <- matrix(0.3, scales, scales)
  diag(correlation) <- 1
  factors <- matrix(rnorm(n * scales), n) %*% chol(correlation)
  p <- scales * per_scale
  scale_of <- rep(seq_len(scales), each = per_scale)
  loading <- runif(p, loadings[1], loadings[2])
  x <- vapply(seq_len(p), function(j) {
    latent <- loading[j] * factors[, scale_of[j]] + sqrt(1 - loading[j]^2) * rnorm(n)
    cuts <- sort(qnorm(c(0.1, 0.3, 0.6, 0.85) + runif(4, -0.07, 0.07)))
    findInterval(latent, cuts) + 1
  }, double(n))
  x[runif(length(x)) < missing] <- NA
  colnames(x) <- sprintf("s%d_i%d", scale_of, rep(seq_len(per_scale), scales))
  list(x = x, scale = scale_of)
}

# The adjusted Rand index of two partitions (Hubert and Arabie 1985).
adjusted_rand <- function(a, b) {
  table <- table(a, b)
  pairs <- function(k) sum(k * (k - 1) / 2)
  index <- pairs(table)
  expected <- pairs(rowSums(table)) * pairs(colSums(table)) / pairs(length(a))
  maximum <- (pairs(rowSums(table)) + pairs(colSums(table))) / 2
  (index - expected) / (maximum - expected)
}

criteria <- tarvok_criteria$name
one_set <- function(stream, loadings) {
  assign(".Random.seed", stream, envir = globalenv())
  q <- questionnaire(loadings = loadings)
  seconds <- system.time(s <- variable_similarity(q$x, progress = FALSE))[["elapsed"]]
  ari <- vapply(criteria, function(criterion)
    adjusted_rand(cutree(tarvok_hclust(s, criterion), 5), q$scale), 0)
  varclus <- Hmisc::varclus(q$x, similarity = "spearman")
  rho <- cor(q$x, use = "pairwise", method = "spearman")
  complete <- hclust(as.dist(1 - abs(rho)))
  average <- hclust(as.dist(1 - abs(rho)), "average")
  c(ari, varclus = adjusted_rand(cutree(varclus$hclust, 5), q$scale),
    `1 - |rho|, complete` = adjusted_rand(cutree(complete, 5), q$scale),
    `1 - |rho|, average` = adjusted_rand(cutree(average, 5), q$scale),
    seconds = seconds)
}

RNGkind("L'Ecuyer-CMRG")
set.seed(2025)
streams <- list(.Random.seed)
for (k in seq_len(sets - 1)) streams[[k + 1]] <- parallel::nextRNGStream(streams[[k]])
# The design above, and one of weak items (loadings 0.25-0.5), where the
# scales are harder to tell apart.
for (loadings in list(c(0.45, 0.8), c(0.25, 0.5))) {
  results <- do.call(rbind, parallel::mclapply(streams, one_set, loadings = loadings,
                                               mc.cores = cores))
  methods <- setdiff(colnames(results), "seconds")
  table <- data.frame(method = methods,
                      mean_ARI = round(colMeans(results[, methods]), 3),
                      se = round(apply(results[, methods], 2, sd) / sqrt(sets), 3),
                      exact = round(colMeans(results[, methods] > 1 - 1e-12), 2),
                      row.names = NULL)
  cat(sprintf("\n%d questionnaires of 2500 x 25 (five scales, loadings %.2f-%.2f), 10%% missing; k = 5\n\n",
              sets, loadings[1], loadings[2]))
  print(table[order(-table$mean_ARI), ], row.names = FALSE)
  cat(sprintf("\nvariable_similarity: %.1f s per questionnaire (median, one thread)\n",
              median(results[, "seconds"])))
}
