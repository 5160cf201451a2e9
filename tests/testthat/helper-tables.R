# Every contingency table with the row margin (3, 2, 1) and the column
# margin (2, 3, 1), with its hypergeometric probability: a support small
# enough to check a table sampler's law cell by cell.
tiny_table_support <- function() {
  a <- c(3L, 2L, 1L); b <- c(2L, 3L, 1L)
  support <- list()
  for (n11 in 0:2) for (n12 in 0:3) for (n21 in 0:2) for (n22 in 0:3) {
    t <- matrix(0L, 3, 3)
    t[1, 1:2] <- c(n11, n12); t[2, 1:2] <- c(n21, n22)
    t[1, 3] <- a[1] - n11 - n12; t[2, 3] <- a[2] - n21 - n22
    t[3, ] <- b - t[1, ] - t[2, ]
    if (all(t >= 0) && all(rowSums(t) == a)) support[[length(support) + 1]] <- t
  }
  law <- vapply(support, function(t)
    exp(sum(lfactorial(a)) + sum(lfactorial(b)) - lfactorial(6) - sum(lfactorial(t))), 0)
  list(a = a, b = b, support = support, law = law)
}
