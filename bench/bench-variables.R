# variable_similarity on survey-sized and tied data: the exact path against
# the literal one and against Hmisc::varclus (Spearman) on the same data;
# then the similarities of tied real data over seeds, with ties broken at
# random (the literal path) and as mid-ranks.
# Usage: Rscript bench/bench-variables.R <libdir> [--quick] [--likert]
# Everything runs in this one R process, on one core except in section 6,
# which runs the null samples on 1, 2 and 4 threads (options(tarvok.threads)).
# --likert runs only the hundred Likert items (sections 5 and 6, with and
# without missing answers), the survey speed targets.
args <- commandArgs(trailingOnly = TRUE)
.libPaths(c(args[1], .libPaths()))
library(Tarvok)
quick <- "--quick" %in% args
likert_only <- "--likert" %in% args
source(file.path("bench", "timing.R"))
if (!requireNamespace("Hmisc", quietly = TRUE))
  stop("the benchmark needs Hmisc (apt-get install r-cran-hmisc)")
invisible(Hmisc::varclus(matrix(rnorm(40), 10), similarity = "spearman"))  # loaded before timing

similarity <- function(x, replicates, ...) function() {
  set.seed(1)
  variable_similarity(x, replicates, progress = FALSE, ...)
}
cpu_elapsed <- function(f) {
  gc(FALSE)
  t <- system.time(f())
  c(cpu = t[["user.self"]] + t[["sys.self"]], elapsed = t[["elapsed"]])
}
rows <- list()
add <- function(case, n, p, replicates, path, seconds, cpu = NA, target = NA, peer_s = NA) {
  rows[[length(rows) + 1]] <<- data.frame(
    case = case, n = n, p = p, replicates = replicates, path = path,
    elapsed_s = round(seconds, 3), cpu_s = round(cpu, 3),
    vs_varclus = if (is.na(peer_s)) NA else round(seconds / peer_s, 2), target = target)
}

if (!likert_only) {
# 1. n = 1000, p = 20, against varclus.
set.seed(11)
x <- matrix(rnorm(1000 * 20), 1000)
x[, 2] <- x[, 2] + x[, 1]
times <- bench_median(list(exact = similarity(x, 1000),
                           varclus = function() Hmisc::varclus(x, similarity = "spearman")),
                      rounds = 5)
add("continuous", 1000, 20, 1000, "exact", times[["exact"]], target = "<= 5x varclus",
    peer_s = times[["varclus"]])
add("continuous", 1000, 20, NA, "Hmisc::varclus", times[["varclus"]], peer_s = times[["varclus"]])
literal <- bench_median(list(literal = similarity(x, if (quick) 100 else 1000, algorithm = "literal")),
                        rounds = 1)
add("continuous", 1000, 20, if (quick) 100 else 1000, "literal", literal[["literal"]],
    peer_s = times[["varclus"]])

# 2. n = 4000, p = 5.
x <- matrix(rnorm(4000 * 5), 4000)
times <- bench_median(list(exact = similarity(x, 1000)), rounds = 3)
add("continuous", 4000, 5, 1000, "exact", times[["exact"]], target = "<= 1 s")
literal_r <- if (quick) 10 else 100
literal <- bench_median(list(literal = similarity(x, literal_r, algorithm = "literal")), rounds = 1)
add("continuous", 4000, 5, literal_r, "literal", literal[["literal"]])

# 3. Growth in n, p = 20, 1000 replicates; n = 1e5 is the one-core target.
sizes <- if (quick) c(1e4, 3e4) else c(1e4, 3e4, 1e5)
growth <- double(0)
for (n in sizes) {
  x <- matrix(rnorm(n * 20), n)
  t <- cpu_elapsed(similarity(x, 1000))
  growth[[as.character(n)]] <- t[["elapsed"]]
  add("continuous", n, 20, 1000, "exact", t[["elapsed"]], t[["cpu"]],
      target = if (n == 1e5) "<= 60 s, one core" else NA)
}

# 4. Twenty tied 5-level items (Likert), n = 2000.
set.seed(12)
likert <- as.data.frame(replicate(20, sample(1:5, 2000, TRUE, prob = runif(5) + 0.2)))
times <- bench_median(list(exact = similarity(likert, 1000)), rounds = 3)
add("Likert 5 levels", 2000, 20, 1000, "exact (mid-ranks)", times[["exact"]], target = "<= 10 s")
}

# 5. A hundred Likert items, n = 1000: 4950 pairs of distinct tie
# patterns, each with its own null of random tables, against varclus.
set.seed(13)
items <- as.data.frame(lapply(1:100, function(j)
  factor(sample(1:5, 1000, TRUE, prob = runif(5) + 0.2), ordered = TRUE)))
numeric_items <- sapply(items, as.numeric)
times <- bench_median(list(exact = similarity(items, 1000),
                           varclus = function() Hmisc::varclus(numeric_items, similarity = "spearman")),
                      rounds = if (quick) 1 else 3)
add("Likert 5 levels", 1000, 100, 1000, "exact (mid-ranks)", times[["exact"]],
    target = "<= 5 s", peer_s = times[["varclus"]])
add("Likert 5 levels", 1000, 100, NA, "Hmisc::varclus", times[["varclus"]])
likert_per_table_us <- times[["exact"]] / (4950 * 1000) * 1e6

# 6. Threads: the surveys of the targets on 1, 2 and 4 threads, beside
# varclus in the same process (targets: 100 Likert items <= 5x varclus on
# one thread and <= 2x on 4; 20 continuous items at n = 1e5 <= 3x).
threaded <- function(x, threads) function() {
  old <- options(tarvok.threads = threads)
  on.exit(options(old))
  set.seed(1)
  variable_similarity(x, 1000, progress = FALSE)
}
times <- bench_median(list(t1 = threaded(items, 1), t2 = threaded(items, 2), t4 = threaded(items, 4),
                           varclus = function() Hmisc::varclus(numeric_items, similarity = "spearman")),
                      rounds = if (quick) 1 else 3)
for (threads in c(1, 2, 4))
  add("Likert 5 levels", 1000, 100, 1000, sprintf("exact, %d thread%s", threads, if (threads > 1) "s" else ""),
      times[[paste0("t", threads)]], target = c("<= 5x varclus", NA, "<= 2x varclus")[match(threads, c(1, 2, 4))],
      peer_s = times[["varclus"]])
# The same items with 10% of the answers missing (MCAR): every pair on its
# own observations (na = "pairwise"), varclus on pairwise correlations.
set.seed(15)
gappy <- items
for (j in seq_along(gappy)) gappy[[j]][runif(nrow(gappy)) < 0.1] <- NA
numeric_gappy <- sapply(gappy, as.numeric)
times <- bench_median(list(t1 = threaded(gappy, 1), t4 = threaded(gappy, 4),
                           varclus = function() Hmisc::varclus(numeric_gappy, similarity = "spearman")),
                      rounds = if (quick) 1 else 3)
for (threads in c(1, 4))
  add("Likert, 10% missing", 1000, 100, 1000, sprintf("exact, %d thread%s", threads, if (threads > 1) "s" else ""),
      times[[paste0("t", threads)]], peer_s = times[["varclus"]])
add("Likert, 10% missing", 1000, 100, NA, "Hmisc::varclus", times[["varclus"]])
if (!likert_only) {
set.seed(14)
wide <- matrix(rnorm(1e5 * 20), 1e5)
times <- bench_median(list(t1 = threaded(wide, 1), t4 = threaded(wide, 4),
                           varclus = function() Hmisc::varclus(wide, similarity = "spearman")),
                      rounds = 1)
for (threads in c(1, 4))
  add("continuous", 1e5, 20, 1000, sprintf("exact, %d thread%s", threads, if (threads > 1) "s" else ""),
      times[[paste0("t", threads)]], target = "<= 3x varclus", peer_s = times[["varclus"]])
add("continuous", 1e5, 20, NA, "Hmisc::varclus", times[["varclus"]])
}

table <- do.call(rbind, rows)
print(table, row.names = FALSE)
cat(sprintf("\n%s\n", paste(system("uptime", intern = TRUE), collapse = " ")))
cat(sprintf("100 Likert items: %.2f us per table drawn and judged, everything else included\n",
            likert_per_table_us))
if (likert_only) quit(save = "no")
ends <- range(as.numeric(names(growth)))
cat(sprintf("\ngrowth exponent in n from %.0e to %.0e (p = 20, 1000 replicates): %.2f\n",
            ends[1], ends[2],
            log(growth[[as.character(ends[2])]] / growth[[as.character(ends[1])]]) /
              log(ends[2] / ends[1])))

# Tied real data over seeds: before (random tie-breaking, the literal path)
# and after (mid-ranks with their own null; Titanic through weights = Freq).
titanic <- as.data.frame(Titanic)
expanded <- titanic[rep(seq_len(nrow(titanic)), titanic$Freq), c("Sex", "Age")]
boston <- MASS::Boston[c("chas", "medv")]
seeds <- 1:10
one <- function(seed, ...) {
  set.seed(seed)
  unclass(variable_similarity(..., replicates = 1000, progress = FALSE))[1]
}
seeds_table <- data.frame(
  seed = seeds,
  titanic_before = vapply(seeds, one, 0, expanded, algorithm = "literal"),
  titanic_after = vapply(seeds, one, 0, titanic[c("Sex", "Age")], weights = titanic$Freq),
  boston_before = vapply(seeds, one, 0, boston, algorithm = "literal"),
  boston_after = vapply(seeds, one, 0, boston))
cat("\nSex-Age (Titanic, 2201 passengers) and chas-medv (MASS::Boston) over seeds:\n")
print(format(seeds_table, digits = 6), row.names = FALSE)
ranges <- vapply(seeds_table[-1], function(v) sprintf("%.4f-%.4f", min(v), max(v)), "")
print(ranges)
