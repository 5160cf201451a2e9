# Variable similarities from their statistics and null samples: the share
# of the null a statistic reaches, and the null samples themselves (untied,
# tied, nominal), simulated in planned runs.

# The similarity of every pair from its statistic and its null sample.
# rule = "share" is the library's similarity routine: the share of the
# null that the statistic reaches (equal values in full), plus a term
# below one count step that orders pairs of equal share by their
# statistic over the largest statistic of the call.
# rule = "midp" counts equal null values half (the mid-p rule): a
# statistic that takes few values then reads as uniform on average under
# independence, where counting ties in full pushes the values up. Between
# two neighbouring null values the mid-p count is interpolated linearly in
# the statistic, so that pairs of one null are ordered by their statistic
# while each pair's value depends on its own statistic and null only.
# Statistics of a kind other than the copula statistic are compared with a
# relative tolerance, as equal tables can give them through sums in
# another order. With tails, two binary variables get their exact
# permutation tail, a pair whose statistic lies above the law's anchor in
# its null sample (the 20th largest draw; the largest below 100 draws) the
# statistic's limiting null law, scaled to meet the sample there and
# bounded below by the smallest tail a permutation can reach; and the
# result carries the log upper tail log(1 - s) of every pair as the
# attribute "log_tail". `cache`: an environment for what the tails
# compute once per tie pattern (kernel eigen-pairs, extreme_tables()),
# for a caller that judges its pairs in several calls; by default one
# lives as long as this call.
copula_similarity <- function(statistics, plan, group, replicates, rule = c("share", "midp"),
                              kind = NULL, tails = FALSE, cache = NULL) {
  rule <- match.arg(rule)
  if (is.null(kind)) kind <- rep("copula", length(statistics))
  counts <- double(length(statistics))
  beyond <- logical(length(statistics))
  members <- split(seq_along(group), factor(group, levels = seq_along(plan)))
  # Mid-p counts and anchors of every null in one compiled call.
  if (rule == "midp") {
    copula <- vapply(members, function(k) length(k) > 0 && identical(kind[k[1]], "copula"), NA)
    batch <- midp_batch(statistics, group, plan, copula)
  }
  for (g in seq_along(plan)) {
    k <- members[[g]]
    if (length(k) == 0) next
    sample <- plan[[g]]$sample
    if (rule == "share") {
      # A null shared by few pairs (as each pair of distinct tie patterns
      # has its own) is counted directly, which is cheaper than sorting it;
      # the counts are the same.
      counts[k] <- if (length(k) <= 8) {
        null <- sample[!is.na(sample)]
        vapply(statistics[k], function(y) sum(null <= y), 0L)
      } else {
        findInterval(statistics[k], sort(sample))
      }
    } else {
      copula <- identical(kind[k[1]], "copula")
      counts[k] <- batch$counts[k]
      beyond[k] <- is.na(counts[k])
      # With tails, the draws above the law's anchor are too few to count
      # on (about one above a statistic of p = 1 / m): above it the law
      # speaks, which meets the count at the anchor.
      if (tails) {
        anchor <- batch$anchors[g]
        plan[[g]]$anchor <- anchor
        slack <- if (copula) 0 else 1e-12 * abs(anchor)
        beyond[k] <- beyond[k] | statistics[k] > anchor + slack
      }
    }
  }
  if (rule == "share") {
    largest <- max(0, statistics[statistics > 0])
    return(counts / (replicates + 1.0) + statistics / ((replicates + 2.0) * largest))
  }
  out <- counts / (replicates + 1.0)
  # Beyond the sample a placeholder until the law speaks: the value of a
  # statistic just at the sample's largest value.
  out[beyond] <- (replicates + 0.5) / (replicates + 1.0)
  if (!tails) return(out)
  log_tail <- log1p(-out)
  # Kernel eigen-decompositions and the floors' parts, once per tie pattern.
  if (is.null(cache)) cache <- new.env(parent = emptyenv())
  for (g in seq_along(plan)) {
    entry <- plan[[g]]
    exact <- length(entry$sizes_a) == 2 && length(entry$sizes_b) == 2
    k <- members[[g]]
    # The exact tail replaces the count where the null sample is the
    # permutation law of these observations (an entry that simulates it);
    # for resampled units the sample is the units' law, which it is not.
    if (!exact || is.null(entry$simulate)) k <- k[beyond[k]]
    if (length(k) == 0) next
    law <- if (exact) two_by_two_log_tail(statistics[k], entry)
           else floored_log_tail(statistics[k], entry, cache)
    known <- !is.na(law)
    log_tail[k[known]] <- law[known]
    # On the plain scale the values stay below 1, while the tail keeps the
    # digits.
    out[k[known]] <- pmin(-expm1(law[known]), 1 - .Machine$double.neg.eps)
  }
  attr(out, "log_tail") <- log_tail
  out
}

# The mid-p count of each statistic d in a null sample: the draws below d
# plus half those equal to it, interpolated linearly between neighbouring
# distinct draws (and from 0 at statistic 0 to the smallest draw). NA for
# a statistic beyond every draw. Other kinds than the copula statistic
# meet a draw within a relative 1e-12. Compiled (null_batch.cpp): one
# search per statistic, and no sort where the sample comes in order, as
# run_batch() leaves it.
midp_counts <- function(d, sample, copula)
  .Call(C_ext_midp_counts, as.double(d), as.double(sample), isTRUE(copula))

# midp_counts() of every statistic against the sample of its group
# (plan[[group[k]]]$sample), with each sample's law_anchor(), in one
# compiled call: list(counts, anchors). copula: one flag per group.
midp_batch <- function(d, group, plan, copula)
  stats::setNames(.Call(C_ext_midp_batch, as.double(d), as.integer(group),
                        lapply(plan, function(e) as.double(e$sample)), as.logical(copula)),
                  c("counts", "anchors"))

# Null samples. Each is a plan entry: its kind, a function simulating
# `count` more replicates (successive calls continue one stream, so a
# sample drawn in chunks is the sample drawn at once), and the predicted
# time of a replicate in nanoseconds (as measured on a 2020s x86 core).
# With batch, the sample is drawn with the others of its call in one
# compiled call (see run_nulls) as permutations of untied ranks: the same
# law, from per-replicate streams; without, from the library's own draws.
untied_null <- function(n, batch = FALSE) {
  entry <- list(kind = "untied", work = 7 * n * (log2(n) + 9), statistic = "copula",
                sizes_a = rep(1L, n), sizes_b = rep(1L, n),
                simulate = function(count) .Call(C_ext_copula_null_untied, as.integer(n), count))
  if (batch) entry$batch <- list(kind = 1L, statistic = 0L)
  entry
}

# Given two tie patterns: one variable's mid-ranks fixed, the other's
# permuted at random. Where the contingency table of the two is no larger
# than the data, random tables with the patterns as margins give the
# permutation law of the counts, on which the statistic depends alone:
# each table is drawn and judged in one compiled loop. Otherwise the
# levels are shuffled. Each entry also names its statistic and its two
# patterns, for the statistic's limiting law in the tail.
tied_null <- function(sizes_a, sizes_b) {
  # The variable with more levels stays fixed, the other is shuffled; with
  # as many levels, the pattern that comes first in lexicographic order.
  if (length(sizes_b) > length(sizes_a) ||
      length(sizes_b) == length(sizes_a) && precedes(sizes_a, sizes_b)) {
    keep <- sizes_a
    sizes_a <- sizes_b
    sizes_b <- keep
  }
  N <- sum(sizes_a)
  cells <- length(sizes_a) * length(sizes_b)
  entry <- list(statistic = "copula", sizes_a = sizes_a, sizes_b = sizes_b)
  if (cells <= N) {
    c(entry, list(kind = "tables", work = 55 * cells, cells = cells,
         batch = list(kind = 0L, statistic = 0L),
         simulate = function(count) .Call(C_ext_table_null, sizes_a, sizes_b, count, 0L)))
  } else {
    c(entry, list(kind = "shuffled", work = 1.9 * N * (log2(length(sizes_b)) + 30),
         batch = list(kind = 1L, statistic = 0L),
         simulate = function(count) .Call(C_ext_copula_null_shuffled, sizes_a, sizes_b, count)))
  }
}

# The null of a pair with a nominal variable: random tables with the two
# patterns as margins where the table is no larger than the data, the
# levels shuffled otherwise. For Kruskal-Wallis the nominal pattern comes
# first (the groups), the ordered one second.
nominal_null <- function(sizes_a, sizes_b, statistic) {
  N <- sum(sizes_a)
  cells <- length(sizes_a) * length(sizes_b)
  code <- statistic_codes[[statistic]]
  entry <- list(statistic = statistic, sizes_a = sizes_a, sizes_b = sizes_b)
  if (cells <= N) {
    c(entry, list(kind = "tables", work = 55 * cells, cells = cells,
         batch = list(kind = 0L, statistic = code),
         simulate = function(count) .Call(C_ext_table_null, sizes_a, sizes_b, count, code)))
  } else {
    # Pearson's chi-square by shuffling (two nominal variables of more
    # cells than observations) keeps its own routine.
    c(entry, list(kind = "shuffled", work = 12 * N,
         batch = if (statistic == "kruskal") list(kind = 1L, statistic = code),
         simulate = function(count) .Call(C_ext_nominal_null_shuffled, sizes_a, sizes_b, count,
                                          code)))
  }
}

# The predicted time (ns) of the pair statistics, and of a replicate of
# the library's null.
statistic_work <- function(n, p, literal = FALSE)
  p * (p - 1) / 2 * if (literal) 1.8 * as.double(n) * n else 5 * n * (log2(n) + 5)
literal_work <- function(n) 2.1 * as.double(n) * n

# One message before a run predicted to take more than a minute.
announce <- function(work) {
  seconds <- work * 1e-9
  if (seconds > 60)
    message(sprintf("variable_similarity: this run is predicted to take about %s",
                    format_duration(seconds)))
}

format_duration <- function(seconds) {
  if (seconds < 120) sprintf("%.0f seconds", seconds)
  else if (seconds < 7200) sprintf("%.0f minutes", seconds / 60)
  else sprintf("%.1f hours", seconds / 3600)
}

# The number of threads the variables' null samples run on: the package's
# thread count (tarvok_threads(), R/threads.R), as for every other routine.
null_threads <- function() as.double(threads_in_use())

# The entries of a plan that carry `batch`, all drawn in one compiled call
# (src/variables/null_batch.cpp) on null_threads() threads: every
# replicate from its own stream, keyed by two words drawn here from R's
# generator, so the samples do not depend on the threads. With progress,
# the entries go in chunks behind the bar; the streams are named by the
# entries' places in the whole batch, so chunks change nothing. Each sample
# comes sorted (on the threads): its uses count draws, in any order.
run_batch <- function(plan, replicates, progress, bar, done) {
  key <- floor(stats::runif(2) * 4294967296)
  threads <- null_threads()
  batch <- which(vapply(plan, function(e) !is.null(e$batch), NA))
  work <- vapply(plan[batch], function(e) e$work, 0) * replicates
  chunks <- if (is.null(bar)) list(seq_along(batch))
            else split(seq_along(batch), cumsum(work) %/% max(2e7 * threads, 1))
  for (chunk in chunks) {
    entries <- plan[batch[chunk]]
    patterns <- unlist(lapply(entries, function(e)
      if (is.null(e$batch$patterns)) list(as.integer(e$sizes_a), as.integer(e$sizes_b))
      else e$batch$patterns), recursive = FALSE)
    samples <- .Call(C_ext_null_batch,
                     vapply(entries, function(e) e$batch$kind, 0L),
                     vapply(entries, function(e) e$batch$statistic, 0L),
                     patterns, replicates, c(key, chunk[1] - 1, threads, 0, 1, 1))
    for (k in seq_along(chunk)) plan[[batch[chunk[k]]]]$sample <- samples[[k]]
    done <- done + sum(work[chunk])
    if (!is.null(bar)) utils::setTxtProgressBar(bar, done)
  }
  list(plan = plan, done = done)
}

# Table nulls from permutations shared by the pairs of one set of
# observations (ext_shared_table_nulls, null_batch.cpp): entries with
# `shared` (their set, and their fixed and permuted columns among
# `columns`, the level codes of each variable over its set's observations)
# are drawn so where that is predicted cheaper, set by set: a replicate
# permutes the set's observations once, which costs about n per permuted
# column, and each pair's table costs n / 64 word operations per cell,
# against a hypergeometric draw per cell of each table otherwise (the
# entries' `work`). The others are left as they are.
run_shared <- function(plan, replicates, columns) {
  candidates <- which(vapply(plan, function(e) !is.null(e$shared), NA))
  if (length(candidates) == 0 || replicates == 0) return(plan)
  # What the choice and the call read of each candidate, in one pass.
  fields <- vapply(plan[candidates], function(e)
    c(e$shared$set, e$shared$a, e$shared$b, e$cells, e$work, e$batch$statistic), double(6))
  set <- as.integer(fields[1, ])
  fixed <- as.integer(fields[2, ])
  permuted <- as.integer(fields[3, ])
  cells <- fields[4, ]
  work <- fields[5, ]
  keep <- unlist(lapply(split(seq_along(candidates), set), function(i) {
    n <- length(columns[[fixed[i[1]]]])
    shared_work <- 2 * (sum(150 + 0.2 * cells[i] * ceiling(n / 64)) +
                          n * (8 + 1.5 * length(unique(permuted[i]))))
    if (shared_work < sum(work[i])) i
  }), use.names = FALSE)
  if (length(keep) == 0) return(plan)
  keep <- keep[order(set[keep], candidates[keep])]
  chosen <- candidates[keep]
  set_of <- set[keep]
  fixed <- fixed[keep]
  permuted <- permuted[keep]
  used <- unique(c(fixed, permuted))
  key <- floor(stats::runif(2) * 4294967296)
  samples <- .Call(C_ext_shared_table_nulls, columns[used],
                   as.integer(rbind(match(set_of, unique(set_of)) - 1L, match(fixed, used) - 1L,
                                    match(permuted, used) - 1L)),
                   as.integer(fields[6, keep]), replicates, c(key, null_threads(), 1))
  for (k in seq_along(chosen)) {
    plan[[chosen[k]]]$sample <- samples[[k]]
    plan[[chosen[k]]]$batch <- NULL
  }
  plan
}

# The level codes of a column with each observation as often as its
# weight, for run_shared().
expanded_levels <- function(level, weights)
  as.integer(if (is.null(weights)) level else rep.int(level, weights))

# The largest set of observations (total weight) whose tables run_shared()
# may draw: beyond, the words per cell cost more than a draw.
shared_limit <- 16384L

# Runs every null of the plan, in order, replicates each; adds its sample
# to each entry. With progress, in chunks behind one bar. Entries with
# `shared` that run_shared() takes are drawn first (columns: their
# variables' levels), then those with `batch`, all in one compiled call.
run_nulls <- function(plan, replicates, progress, extra = 0, columns = NULL) {
  total <- sum(vapply(plan, function(e) e$work, 0)) * replicates
  announce(total + extra)
  # Tables are simulated in chunks in any case, to bound their memory.
  chunk_of <- function(e) {
    by_memory <- if (identical(e$kind, "tables")) max(1, floor(1e7 / e$cells)) else Inf
    by_time <- if (progress) max(1, floor(2e7 / e$work)) else Inf
    as.integer(min(replicates, by_memory, by_time))
  }
  bar <- NULL
  if (progress && total > 2e7) {
    bar <- utils::txtProgressBar(min = 0, max = total, style = 3)
    on.exit(close(bar))
  }
  done <- 0
  if (!is.null(columns)) {
    plan <- run_shared(plan, replicates, columns)
    done <- sum(vapply(plan, function(e) if (is.null(e$sample)) 0 else e$work, 0)) * replicates
    if (!is.null(bar)) utils::setTxtProgressBar(bar, done)
  }
  if (any(vapply(plan, function(e) !is.null(e$batch), NA))) {
    drawn <- run_batch(plan, replicates, progress, bar, done)
    plan <- drawn$plan
    done <- drawn$done
  }
  for (g in seq_along(plan)) {
    e <- plan[[g]]
    if (!is.null(e$batch) || !is.null(e$sample)) next
    chunk <- chunk_of(e)
    sample <- double(replicates)
    drawn <- 0L
    while (drawn < replicates) {
      todo <- min(chunk, replicates - drawn)
      sample[drawn + seq_len(todo)] <- e$simulate(todo)
      drawn <- drawn + todo
      done <- done + todo * e$work
      if (!is.null(bar)) utils::setTxtProgressBar(bar, done)
    }
    plan[[g]]$sample <- sample
  }
  plan
}

# Ranks with ties broken at random. Breaking them by order of appearance
# would make the tie blocks of two columns rise together with the row
# number, which reads as dependence; at random, the ranks of independent
# columns stay independent uniform permutations, as the simulated null
# assumes. Columns without ties draw nothing from the random stream.
random_ranks <- function(x) {
  ranks <- matrix(0L, nrow(x), ncol(x))
  for (v in seq_len(ncol(x))) {
    interrupt_point()
    column <- x[, v]
    ranks[, v] <- as.integer(if (anyDuplicated(column)) rank(column, ties.method = "random")
                             else rank(column))
  }
  ranks
}

# The state of the random-number generator: random_seed() reads it (NULL
# when none exists yet), random_seed(seed) puts it back.
random_seed <- function(seed) {
  env <- globalenv()
  if (missing(seed)) return(get0(".Random.seed", envir = env, inherits = FALSE))
  if (is.null(seed)) {
    if (exists(".Random.seed", envir = env, inherits = FALSE))
      rm(".Random.seed", envir = env)
  } else {
    assign(".Random.seed", seed, envir = env)
  }
}

# The library's null sample of the copula statistic for n observations.
# Simulating in chunks draws the same numbers in the same order as one
# call, so the progress bar changes nothing in the sample.
simulate_null <- function(n, replicates, progress,
                          chunk = max(1L, as.integer(ceiling(2e7 / (as.double(n) * n))))) {
  simulate <- function(count)
    native_call("simulate_empirical_copula", n = n, null_sample = double(count),
                replicates = count)$null_sample
  if (!progress || replicates <= chunk) return(simulate(replicates))
  sample <- double(replicates)
  bar <- utils::txtProgressBar(min = 0, max = replicates, style = 3)
  on.exit(close(bar))
  done <- 0L
  while (done < replicates) {
    todo <- min(chunk, replicates - done)
    sample[done + seq_len(todo)] <- simulate(todo)
    done <- done + todo
    utils::setTxtProgressBar(bar, done)
  }
  sample
}
