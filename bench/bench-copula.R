# The copula null sample and variable similarities: Tarvok against plain
# loops of the kernel formula, compiled with the package's own flags.
# Usage: Rscript bench/bench-copula.R <libdir>
args <- commandArgs(trailingOnly = TRUE)
.libPaths(c(args[1], .libPaths()))
library(Tarvok)

# Build the plain loops with the flags the package is built with.
makevars <- readLines(file.path("src", "Makevars"))
flags <- sub("^PKG_CXXFLAGS[[:space:]]*=[[:space:]]*", "",
             grep("^PKG_CXXFLAGS", makevars, value = TRUE))
dir <- file.path(tempdir(), "bench-copula")
dir.create(dir, showWarnings = FALSE)
invisible(file.copy(file.path("bench", "copula_plain.cpp"), dir, overwrite = TRUE))
writeLines(c("CXX_STD = CXX17", paste("PKG_CXXFLAGS =", flags)),
           file.path(dir, "Makevars"))
old <- setwd(dir)
status <- system2(file.path(R.home("bin"), "R"),
                  c("CMD", "SHLIB", "-o", "copula_plain.so", "copula_plain.cpp"),
                  stdout = FALSE)
setwd(old)
if (status != 0) stop("could not build the plain loops")
dyn.load(file.path(dir, "copula_plain.so"))

source(file.path("bench", "timing.R"))

# Both sides timed in the same interleaved rounds (medians); their values
# are taken once more outside the clock, for the comparison.
timed <- function(ours, plain) {
  times <- bench_median(list(tarvok = ours, plain = plain), rounds = 3)
  list(tarvok = list(value = ours(), seconds = times[["tarvok"]]),
       plain = list(value = plain(), seconds = times[["plain"]]))
}

n <- 500L; replicates <- 1000L; p <- 40L
rows <- list()
report <- function(task, products, both) {
  tarvok <- both$tarvok
  plain <- both$plain
  same <- identical(tarvok$value, plain$value)
  rows[[length(rows) + 1]] <<- data.frame(
    task = task, products = products,
    tarvok_s = tarvok$seconds, plain_s = plain$seconds,
    tarvok_per_s = products / tarvok$seconds, plain_per_s = products / plain$seconds,
    ratio = plain$seconds / tarvok$seconds, identical = same)
}

simulate_with <- function(routine, package, n, replicates) function() {
  set.seed(17)
  .C(routine, n, null_sample = double(replicates), replicates,
     PACKAGE = package)$null_sample
}
sim <- timed(simulate_with("simulate_empirical_copula", "Tarvok", n, replicates),
             simulate_with("plain_simulate", "copula_plain", n, replicates))
sim_fast <- sim$tarvok
report("simulate_empirical_copula n=500 r=1000", as.double(n) * n * replicates, sim)
# Above the size of the kernel table the statistic runs on per-observation
# parts instead.
large_n <- 2500L; large_r <- 10L
report("simulate_empirical_copula n=2500 r=10 (no table)",
       as.double(large_n) * large_n * large_r,
       timed(simulate_with("simulate_empirical_copula", "Tarvok", large_n, large_r),
             simulate_with("plain_simulate", "copula_plain", large_n, large_r)))

set.seed(18)
ranks <- as.integer(replicate(p, sample(n)))
null_sample <- sim_fast$value
similarity_with <- function(routine, package) function() {
  .C(routine, ranks, n, p, out = double(p * (p - 1) / 2), null_sample,
     replicates, PACKAGE = package)$out
}
simil <- timed(similarity_with("similarity_empirical_copula", "Tarvok"),
               similarity_with("plain_similarity", "copula_plain"))
simil_fast <- simil$tarvok
report("similarity_empirical_copula n=500 p=40", as.double(n) * n * p * (p - 1) / 2,
       simil)

# The bound of the additions themselves: every product added into one
# dependent running sum, or into eight independent ones interleaved.
chains_with <- function(total, chains) function()
  .C("plain_chains", as.double(total), as.integer(chains), result = 0,
     PACKAGE = "copula_plain")
products_sim <- as.double(n) * n * replicates
products_simil <- as.double(n) * n * p * (p - 1) / 2
chains <- bench_median(list(one = chains_with(products_sim, 1L),
                             eight = chains_with(products_sim, 8L)), rounds = 3)
one_chain <- chains[["one"]]
eight_chains <- chains[["eight"]]
bound <- data.frame(
  task = c("simulate n=500 r=1000", "similarity n=500 p=40"),
  tarvok_s = c(sim_fast$seconds, simil_fast$seconds),
  one_chain_s = one_chain * c(1, products_simil / products_sim),
  eight_chains_s = eight_chains * c(1, products_simil / products_sim))
bound$share_of_eight_chain_bound <- bound$eight_chains_s / bound$tarvok_s

options(width = 200)
table <- do.call(rbind, rows)
cat("Kernel products per second, Tarvok against plain loops (medians of 3 interleaved rounds):\n")
print(format(table, digits = 4, big.mark = ","), row.names = FALSE)
cat("\nAgainst the bound of the additions (one chain; eight interleaved chains):\n")
print(format(bound, digits = 3), row.names = FALSE)
if (!all(table$identical)) stop("Tarvok and the plain loops disagree")
