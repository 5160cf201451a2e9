# A random valid tree: at each step two random live clusters are joined.
random_tree <- function(n) {
  live <- -seq_len(n)
  merge <- matrix(0L, n - 1L, 2L)
  for (m in seq_len(n - 1L)) {
    pick <- sample(length(live), 2)
    merge[m, ] <- live[pick]
    live <- c(live[-pick], m)
  }
  structure(list(merge = merge, height = seq_len(n - 1L), order = seq_len(n),
                 labels = NULL, method = "random"), class = "hclust")
}
