# Data for the resampling tests: three well separated groups of `size`
# objects each, described by p standard normal variables; each group is
# shifted by 4 in its own third of the variables.
planted_groups <- function(size = 10, p = 12, seed = 1) {
  set.seed(seed)
  x <- matrix(rnorm(3 * size * p), 3 * size, p)
  third <- split(seq_len(p), rep(1:3, length.out = p))
  for (g in 1:3) {
    rows <- (g - 1) * size + seq_len(size)
    x[rows, third[[g]]] <- x[rows, third[[g]]] + 4
  }
  rownames(x) <- paste0(rep(c("a", "b", "c"), each = size), seq_len(size))
  x
}

quiet_similarity <- function(...) suppressMessages(object_similarity(...))
