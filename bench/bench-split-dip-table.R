# The law of Hartigan's dip for samples of Beta(a, a) (a = 1 the uniform,
# a = Inf the normal), by simulation: mean and sd of log(sqrt(n) * dip) and
# the upper quantiles, on a grid of shapes and sizes. The split tests'
# curvature calibration (R/split_tests.R, dip_shape_table) reads these
# numbers; this script is how they were made.
# Usage: Rscript bench/bench-split-dip-table.R [libdir] [reps]
# (the library is not needed: make bench passes it to every script).
args <- commandArgs(trailingOnly = TRUE)
reps <- if (length(args) >= 2) as.integer(args[[2]]) else 4000L
shapes <- c(1, 1.25, 1.5, 2, 3, 5, 10, 30, Inf)
sizes <- c(10, 15, 20, 30, 50, 75, 100, 150, 200, 300, 500, 1000, 2000, 5000)
grid <- expand.grid(a = shapes, n = sizes)
RNGkind("L'Ecuyer-CMRG"); set.seed(31)
rows <- parallel::mclapply(seq_len(nrow(grid)), function(g) {
  a <- grid$a[g]; n <- grid$n[g]
  d <- replicate(reps, diptest::dip(if (is.finite(a)) stats::rbeta(n, a, a) else stats::rnorm(n)))
  y <- log(sqrt(n) * d)
  c(a = a, n = n, mean = mean(y), sd = stats::sd(y),
    q95 = unname(stats::quantile(y, 0.95)), q99 = unname(stats::quantile(y, 0.99)),
    q999 = unname(stats::quantile(y, 0.999)))
}, mc.cores = 4, mc.set.seed = TRUE)
tab <- as.data.frame(do.call(rbind, rows))
options(width = 120)
print(tab, digits = 4, row.names = FALSE)
dput(list(a = shapes, n = sizes,
          mean = matrix(tab$mean, length(shapes)), sd = matrix(tab$sd, length(shapes))))
