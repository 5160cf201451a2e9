# Data of the seed-stability study, shared by bench-calibration.R and
# calibration_former.R: k groups of 100 objects in 10 standard normal
# columns, group j shifted by 1.5 in columns j, j + k, ...
stability_data <- function(k) {
  g <- rep(seq_len(k), length.out = 100)
  x <- matrix(rnorm(1000), 100)
  for (j in seq_len(k)) x[g == j, seq(j, 10, k)] <- x[g == j, seq(j, 10, k)] + 1.5
  x
}
