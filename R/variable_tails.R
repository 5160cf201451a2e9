# The limiting null laws of the variables' statistics, for pairs beyond
# their whole null sample: anchored to the sample, exact for two binary
# variables, and the kernel eigenvalues the copula statistic's law needs.

# The limiting law's log tail, anchored to the null sample: scaled so that
# at the sample's 20th largest value (fewer for short samples) it gives
# that value's share of the sample (mid-p). The scale corrects the law's
# finite-sample error near the sample's edge (for sparse tables the law's
# normal parts have lighter tails than the counts), and as one factor per
# null it keeps the order of the statistics.
anchored_log_tail <- function(statistic, entry, cache = NULL) {
  if (length(entry$sizes_a) == 2 && length(entry$sizes_b) == 2)
    return(two_by_two_log_tail(statistic, entry))
  null <- entry$sample
  m <- length(null)
  anchor <- if (is.null(entry$anchor)) law_anchor(null) else entry$anchor
  # One evaluation for the statistics and the anchor: the law is
  # elementwise, so the values are those of two.
  both <- limiting_log_tail(c(statistic, anchor), entry, cache)
  law <- both[seq_along(statistic)]
  at_anchor <- both[length(both)]
  if (!is.finite(at_anchor)) return(law)
  share <- (sum(null > anchor) + 0.5 * sum(null == anchor)) / m
  law + log(share) - at_anchor
}

# Beyond the null sample: the anchored law, bounded below by a bound
# P(extreme) on the smallest tail a permutation can reach (see
# extreme_tables()). Between the law's tail and that bound the value is
# their sum with the bound's part rising linearly from P(extreme) at a
# bound on the largest statistic to twice it at statistic 0, so that the
# tail stays finite, never below the bound, and strictly decreasing in
# the statistic also where the law has run out (-Inf). A statistic the
# law cannot judge (at or below its mean, which a tiny null sample
# allows) gives NA.
floored_log_tail <- function(statistic, entry, cache = NULL) {
  entry$facts <- entry_facts(entry, cache)
  law <- anchored_log_tail(statistic, entry, cache)
  if (floor_below_rounding(statistic, law, entry)) return(ifelse(is.na(law), NA_real_, law))
  extreme <- extreme_tables(entry, cache)
  rise <- log(2 - pmin(pmax(statistic / extreme$statistic, 0), 1))
  floor <- extreme$log_p + rise
  top <- pmax(law, floor)
  ifelse(is.na(law), NA_real_, top + log1p(exp(pmin(law, floor) - top)))
}

# Whether the floor is too small to move any of the laws' tails: then
# floored_log_tail() gives the laws themselves, to the last bit, and the
# extreme tables are not needed. The floor is at most twice P(extreme),
# and P(extreme) at most prod(a!) prod(b!) / N! (the smallest table's
# probability without its cells' factor, which is at least 1; 2 / N! for
# untied variables is below twice that). A finite law l above it gives
# l + log1p(x), x = exp(floor - l), and that is l where x is below half a
# unit in the last place of l, which is above |l| 2^-54; a margin of a
# factor e covers the rounding of both bounds. The patterns must have
# two groups or more, where the floor's rise is finite for every finite
# statistic.
floor_below_rounding <- function(statistic, law, entry) {
  if (length(entry$sizes_a) < 2 || length(entry$sizes_b) < 2 || !all(is.finite(statistic)))
    return(FALSE)
  known <- law[!is.na(law)]
  if (!all(is.finite(known) & known < 0)) return(FALSE)
  bound <- entry$facts$a$lfactorial + entry$facts$b$lfactorial -
    lfactorial(sum(entry$sizes_a)) + 2 * log(2)
  all(known - bound > 54 * log(2) + 1 - log(-known))
}

# The smallest tail a permutation can reach, and the largest statistic
# the floor's rise is measured against. That tail, P(T >= max T), is at
# least the probability of one table of the two patterns, so at least the
# smallest: the multivariate hypergeometric prod(a!) prod(b!) / (N!
# prod(n_ij!)) is smallest where prod(n_ij!) is largest, and
# largest_factorial_product() bounds that from above, row by row and
# column by column. For two untied variables every table (a permutation)
# has probability 1 / N!, and the copula statistic is largest at the
# identity and at the reversal only, so the bound is 2 / N! and exact.
# The statistic is an upper bound on every table's: the copula statistic
# is (1/N) sum_ij A_ij B_pi(i)pi(j) for the patterns' kernel matrices, at
# most (1/N) |A| |B| (Cauchy-Schwarz), and (1/N) |A|^2 is the statistic
# of a pattern against itself; Pearson's chi-square is at most
# N (min(rows, columns) - 1), Kruskal-Wallis' H (N - 1) times a share of
# the ranks' sum of squares. For two untied variables the bound is
# reached (at the identity). What depends on one pattern alone (its
# statistic against itself, its log factorials) comes from pattern_facts().
extreme_tables <- function(entry, cache = NULL) {
  facts <- entry_facts(entry, cache)
  a <- entry$sizes_a
  b <- entry$sizes_b
  N <- sum(a)
  tables <- list(monotone_table(a, b), monotone_table(a, rev(b)))
  tables[[2]]$j <- length(b) + 1L - tables[[2]]$j
  statistics <- vapply(tables, function(t) {
    if (entry$statistic == "copula") {
      alpha <- cbind((2L * cumsum(a) - a + 1L)[t$i], (2L * cumsum(b) - b + 1L)[t$j])
      storage.mode(alpha) <- "integer"
      .Call(C_ext_copula_exact_pairs, alpha, as.integer(t$count))
    } else {
      .Call(C_ext_nominal_pair_statistic, as.integer(t$i), as.integer(t$j),
            as.integer(t$count), as.integer(a), as.integer(b),
            statistic_codes[[entry$statistic]])
    }
  }, 0)
  untied <- entry$statistic == "copula" && all(a == 1) && all(b == 1)
  log_p <- if (untied) log(2) - lfactorial(N) else
    facts$a$lfactorial + facts$b$lfactorial - lfactorial(N) - largest_factorial_product(a, b)
  bound <- switch(entry$statistic,
    copula = sqrt(facts$a$self * facts$b$self),
    pearson = N * (min(length(a), length(b)) - 1),
    kruskal = N - 1)
  list(statistic = max(bound, statistics), log_p = log_p)
}

# The copula statistic of a tie pattern against itself (its comonotone
# table with itself): (1/N) times the squared norm of its kernel matrix.
copula_self_statistic <- function(sizes) {
  doubled <- 2L * cumsum(sizes) - sizes + 1L
  alpha <- cbind(doubled, doubled)
  storage.mode(alpha) <- "integer"
  .Call(C_ext_copula_exact_pairs, alpha, as.integer(sizes))
}

# An upper bound on log prod(n_ij!) over the tables with margins a and b.
# In one row the cells sum to a_i under the caps b_j, and sum log n! is
# Schur-convex, so it is largest at the vector that majorizes every other:
# the caps filled largest first. The rows' maxima bound the table's from
# above, and so do the columns'; the smaller of the two is kept. A row's
# maximum is the filled caps' prefix sum of log factorials plus that of
# the remainder, found for every row at once (an untied pattern has N
# groups).
largest_factorial_product <- function(a, b) {
  filled <- function(totals, caps) {
    # Group sizes are whole counts: sorted by counting them.
    top <- max(caps)
    caps <- rep.int(top:1, tabulate(caps, top)[top:1])
    reach <- c(0, cumsum(caps))
    full <- findInterval(totals, reach)  # caps filled whole, plus one
    sum(c(0, cumsum(lfactorial(caps)))[full] + lfactorial(totals - reach[full]))
  }
  min(filled(a, b), filled(b, a))
}

# The comonotone table of two patterns (north-west corner rule): its
# non-empty cells as row i, column j and count, O(groups).
# Both patterns' cumulative sums rise strictly from their first group to
# N, so a cell's row and column are the bins of its start among them,
# [0, first end), [first end, second end), ...: .bincode with closed left
# ends finds them as findInterval would, without its checks. The sizes
# are whole counts, so the merged ends, whole numbers in 1..N, come in
# order from their counts, without a sort. A bootstrap of variables builds
# two such tables per null of every resample.
monotone_table <- function(a, b) {
  reach_a <- cumsum(a)
  reach_b <- cumsum(b)
  ends <- which(tabulate(c(reach_a, reach_b), reach_a[length(reach_a)]) > 0L)
  starts <- c(0, ends[-length(ends)])
  list(i = .bincode(starts + 0.5, c(0, reach_a), right = FALSE),
       j = .bincode(starts + 0.5, c(0, reach_b), right = FALSE), count = ends - starts)
}

# The anchor of the law in a null sample: its 20th largest value (fewer
# for short samples, the largest below 100 draws).
law_anchor <- function(null) {
  # The batched nulls come sorted, without NA: the value is read off its
  # place (is.unsorted() is NA where a draw is, and those go the long way).
  m <- length(null)
  if (m > 0 && isFALSE(is.unsorted(null)))
    return(null[m + 1L - max(1L, min(20L, m %/% 50L))])
  null <- null[!is.na(null)]
  top <- max(1L, min(20L, length(null) %/% 50L))
  # The top-th largest by a partial sort, as a full one would give it.
  at <- length(null) + 1L - top
  sort.int(null, partial = at)[at]
}

# Two binary variables: every statistic is a function of one count, whose
# permutation law is hypergeometric, so the tail is summed exactly over
# the tables of the two margins (mid-p).
two_by_two_log_tail <- function(statistic, entry) {
  a <- entry$sizes_a
  b <- entry$sizes_b
  N <- sum(a)
  corner <- max(0L, a[1] + b[1] - N):min(a[1], b[1])
  # Column-major: cells (1, 1), (2, 1), (1, 2), (2, 2).
  tables <- rbind(corner, b[1] - corner, a[1] - corner, N - a[1] - b[1] + corner)
  storage.mode(tables) <- "integer"
  values <- .Call(C_ext_table_statistic, as.vector(tables), as.integer(a), as.integer(b),
                  statistic_codes[[entry$statistic]])
  log_density <- stats::dhyper(corner, a[1], a[2], b[1], log = TRUE)
  slack <- if (entry$statistic == "copula") 0 else 1e-12
  # Mid-p, as in the bulk: the tables of an equal statistic count half.
  vapply(statistic, function(d) {
    weight <- ifelse(values > d * (1 + slack), 1, ifelse(values >= d * (1 - slack), 0.5, 0))
    reached <- log_density[weight > 0] + log(weight[weight > 0])
    if (length(reached) == 0) return(-Inf)
    top <- max(reached)
    top + log(sum(exp(reached - top)))
  }, 0)
}

# log P(T >= t) under the limiting null law of a pair's statistic, given
# the null's patterns. Pearson's chi-square, scaled by (N - 1) / N to the
# mean of its permutation law, is read as a chi-square, and the
# Kruskal-Wallis statistic H (corrected for ties, whose permutation mean is
# the degrees of freedom k - 1) between its chi-square law and
# H / (N - 1) ~ Beta((k - 1)/2, (N - k)/2). The copula statistic is (1/N) sum_ij A_ij B_pi(i)pi(j) for
# the two patterns' kernel matrices A and B and a random permutation pi.
# Split into centred kernels and row means rho, sigma (constant for untied
# data, not for mid-ranks of ties), it is the degenerate V-statistic of
# the centred kernels plus the linear permutation statistic
# 2 sum_i rho~_i sigma~_pi(i) of the centred row means, plus N times the
# two mean row means. With u_k, v_l the eigenvectors of the centred
# kernels (eigenvalues lambda_k, mu_l), u_k' P v_l is close to
# Z_kl / sqrt(N - 1), so the statistic is close to
#   sum_kl lambda_k mu_l Z_kl^2 / (N (N - 1)) + h_kl Z_kl,
# h_kl = 2 (u_k' rho~)(v_l' sigma~) / sqrt(N - 1): a sum of noncentral
# chi-squares (for untied data h = 0, and the law tends to the continuous
# limit of Genest and Remillard 2004, sum Z_kl^2 / (pi^4 k^2 l^2)). The
# smaller eigenvalues' part is replaced by its mean, what of the row
# means the kept eigenvectors miss by an independent normal part, and the
# law is evaluated by a saddle-point approximation.
limiting_log_tail <- function(statistic, entry, cache = NULL) {
  N <- sum(entry$sizes_a)
  switch(entry$statistic,
    pearson = stats::pchisq(statistic * (N - 1) / N,
                            (length(entry$sizes_a) - 1) * (length(entry$sizes_b) - 1),
                            lower.tail = FALSE, log.p = TRUE),
    # H / (N - 1) is the share of the ranks' sum of squares between the
    # groups, bounded by 1: its Beta law (normal theory) has a bounded
    # tail, lighter than the permutation law's, the chi-square a heavier
    # one; as Iman and Davenport (1976) combined the two approximations,
    # the log tails are averaged.
    kruskal = 0.5 * (stats::pbeta(statistic / (N - 1), (length(entry$sizes_a) - 1) / 2,
                                  (N - length(entry$sizes_a)) / 2, lower.tail = FALSE,
                                  log.p = TRUE) +
                     stats::pchisq(statistic, length(entry$sizes_a) - 1, lower.tail = FALSE,
                                   log.p = TRUE)),
    copula = {
      facts <- entry_facts(entry, cache)
      a <- facts$a$eigen
      b <- facts$b$eigen
      C <- as.vector(outer(a$values, b$values)) / (N * (N - 1))
      h <- 2 * as.vector(outer(a$along, b$along)) / sqrt(N - 1)
      delta <- (h / (2 * C))^2
      shift <- (a$trace * b$trace - sum(a$values) * sum(b$values)) / (N * (N - 1)) +
        N * a$mean * b$mean - sum(C * delta)
      variance <- max(0, 4 * (a$spread * b$spread - sum(a$along^2) * sum(b$along^2)) / (N - 1))
      law <- .Call(C_ext_weighted_chisq_log_tail, C, delta, shift, variance, as.double(statistic))
      # Far out the largest term carries the excess, and its projection r
      # of one eigenvector on the permuted other is bounded (|r| <= 1): its
      # square is closer to Beta(1/2, (N - 2)/2) than to chi-square/(N - 1),
      # whose tail is heavier. The law is corrected by the ratio of the
      # two tails at that term's share of the statistic. A noncentrality
      # below 1e-12 is rounding (1e-33 and less where a symmetric pattern's
      # leading eigenvector is orthogonal to its row means) and counts as
      # none, as in the saddle point's choice of base.
      # Where one pattern has two groups, its kernel has one eigenvector u
      # and the statistic depends on the permutation through one row of
      # projections r_l = u' P v_l only. Beta(1/2, (N - 2)/2) is r_1^2 for
      # a direction uniform on the sphere, whose fourth cumulant (times N)
      # is -6; a permuted fixed vector's is g_u g_v - 6 (Hoeffding's
      # combinatorial statistic; g the two eigenvectors' excess kurtosis
      # over the observations: -2 for a balanced binary u, -1.5 for the
      # cosine-like v of untied ranks). The correction's leading term in
      # the tail is that cumulant's, so it is scaled by (6 - g_u g_v) / 6,
      # at most 1: a balanced binary variable against a continuous one
      # takes half of it (the whole made the tail 0.65 of 3e6 permutations'
      # at 1e-5, none 1.52, half 0.99).
      top <- which.max(C)
      if (delta[top] <= 1e-12 && N > 3) {
        share <- pmax(statistic - (sum(C * (1 + delta)) + shift - C[top]), 0) / C[top]
        weight <- if (length(entry$sizes_a) == 2 || length(entry$sizes_b) == 2)
          min(1, max(0, (6 - a$kurtosis * b$kurtosis) / 6)) else 1
        if (weight > 0)
          law <- law + weight * (stats::pbeta(share / (N - 1), 0.5, (N - 2) / 2,
                                              lower.tail = FALSE, log.p = TRUE) -
                                 stats::pchisq(share, 1, lower.tail = FALSE, log.p = TRUE))
      }
      law
    })
}

# What the tails need of one tie pattern alone: for the copula statistic
# its kernel's eigen-pairs (kernel_eigen()) and its statistic against
# itself, and the sum of its log factorials. Found once per pattern while
# `cache` (an environment, or NULL for none) lives: one call's judging of
# its pairs.
pattern_facts <- function(sizes, cache, copula) {
  compute <- function(sizes)
    list(eigen = if (copula) kernel_eigen(sizes),
         self = if (copula) copula_self_statistic(sizes),
         lfactorial = sum(lfactorial(sizes)))
  if (is.null(cache)) return(compute(sizes))
  # With missing answers almost every pair has patterns of its own, so a
  # pattern is found through a key, not by a walk over all of them. The
  # key is the pattern's length and a weighted sum, not the sizes spelled
  # out, which would grow with the observations (an untied pattern is N
  # ones) past what R allows a name to hold; patterns that share a key sit
  # in one list and are told apart by identical().
  key <- sprintf("%d %d %.0f", copula, length(sizes), sum(as.double(sizes) * seq_along(sizes)))
  bucket <- cache[[key]]
  for (entry in bucket)
    if (identical(entry$sizes, sizes)) return(entry$facts)
  facts <- compute(sizes)
  assign(key, c(bucket, list(list(sizes = sizes, facts = facts))), envir = cache)
  facts
}

# pattern_facts() of a null's two patterns, unless the entry carries them.
entry_facts <- function(entry, cache) {
  if (!is.null(entry$facts)) return(entry$facts)
  copula <- entry$statistic == "copula"
  list(a = pattern_facts(entry$sizes_a, cache, copula),
       b = pattern_facts(entry$sizes_b, cache, copula))
}

# The largest eigenvalues (at most `keep`) of the centred matrix of the
# copula kernel over N observations with the tie pattern `sizes` (group
# sizes in order of value), and the projections of the centred row means
# on their eigenvectors ("along"), with kernel_margins(). The kernel is
# constant within groups, so its eigen-pairs are those of the groups'
# matrix weighted by the square roots of their sizes. Above `most`
# groups, neighbouring groups are pooled first: that moves the largest
# eigenvalues little, while the trace and the row means' spread stay
# exact.
kernel_eigen <- function(sizes, keep = 40L, most = 400L) {
  N <- sum(sizes)
  margins <- kernel_margins(sizes)
  pooled <- sizes
  row <- margins$row
  if (length(sizes) > most) {
    bins <- ceiling(cumsum(sizes) / N * most)
    pooled <- as.vector(rowsum(sizes, bins))
    row <- as.vector(rowsum(sizes * row, bins)) / pooled
  }
  doubled <- 2 * cumsum(pooled) - pooled + 1
  g <- 2 * (2 * N + 1) * (N + 1) + 3 * doubled * (doubled - 2)
  D <- (outer(g, g, "+") - 12 * N * outer(doubled, doubled, pmax)) / (24 * N * (N + 1))
  w <- pooled / N
  centre <- as.vector(D %*% w)
  D <- D - outer(centre, rep(1, length(w))) - outer(rep(1, length(w)), centre) + sum(w * centre)
  root <- sqrt(pooled)
  decomposed <- eigen(root * t(root * D), symmetric = TRUE)
  kept <- which(decomposed$values > 1e-12 * decomposed$values[1])
  kept <- utils::head(kept, keep)
  along <- as.vector(crossprod(decomposed$vectors[, kept, drop = FALSE],
                               root * (row - margins$mean)))
  # The leading eigenvector over the observations (a group's entry over
  # the root of its size): its excess kurtosis as a population of N values.
  kurtosis <- N * sum(decomposed$vectors[, 1]^4 / pooled) - 3
  c(list(values = decomposed$values[kept], along = along, kurtosis = kurtosis), margins)
}

# Of the kernel matrix over the N observations, in O(groups): the trace of
# its centred form, the mean of its row means and their spread (sum of
# squared deviations over the observations). The row means come from
# prefix sums of the doubled mid-ranks.
kernel_margins <- function(sizes) {
  N <- sum(sizes)
  doubled <- 2 * cumsum(sizes) - sizes + 1
  g <- 2 * (2 * N + 1) * (N + 1) + 3 * doubled * (doubled - 2)
  after <- rev(cumsum(rev(sizes * doubled))) - sizes * doubled
  reach <- doubled * cumsum(sizes) + after
  scale <- 24 * N * (N + 1)
  row <- (g + sum(sizes * g) / N - 12 * reach) / scale
  grand <- sum(sizes * row) / N
  list(trace = sum(sizes * ((2 * g - 12 * N * doubled) / scale - 2 * row + grand)),
       mean = grand, spread = sum(sizes * (row - grand)^2), row = row)
}
