# Mixed data against its parts, in one R session: object_similarity(type =
# "mixed") on n = 5000 objects with 10 numerical and 10 categorical columns,
# and the two kinds alone on the same columns. What mixed costs beyond its
# parts is the reading of the columns by class and the combining; the
# target is mixed within 1.1 times the sum of its parts. Each time is the
# median over interleaved rounds.
args <- commandArgs(trailingOnly = TRUE)
.libPaths(c(args[1], .libPaths()))
library(Tarvok)
source(file.path("bench", "timing.R"))

n <- 5000L
rounds <- 5L
set.seed(2025)
numbers <- as.data.frame(matrix(rnorm(n * 10), n, 10))
names(numbers) <- paste0("x", 1:10)
codes <- as.data.frame(lapply(1:10, function(v) factor(sample(letters[1:6], n, replace = TRUE))))
names(codes) <- paste0("f", 1:10)
frame <- cbind(numbers, codes)

times <- suppressMessages(bench_median(list(
  mixed = function() object_similarity(frame, "mixed"),
  numerical = function() object_similarity(numbers, "numerical"),
  categorical = function() object_similarity(codes, "categorical")), rounds))

parts <- times[["numerical"]] + times[["categorical"]]
cat(sprintf("n = %d, 10 numerical + 10 categorical columns, median of %d interleaved rounds\n",
            n, rounds))
cat(sprintf("mixed %.3f s, numerical %.3f s, categorical %.3f s, parts together %.3f s\n",
            times[["mixed"]], times[["numerical"]], times[["categorical"]], parts))
ratio <- times[["mixed"]] / parts
cat(sprintf("target: mixed at most 1.1 times its parts (ratio %.3f): %s\n", ratio,
            if (ratio <= 1.1) "met" else "NOT met"))
