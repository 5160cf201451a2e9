# Variables of every kind: nominal variables beside ordered and numerical
# ones, discrete pairs under the mid-p rule, random tables and their
# statistics, and the tails beyond the null sample.

ext <- function(name) get(paste0("C_", name), envir = asNamespace("Tarvok"))

test_that("tables drawn and judged in one loop give the row-wise statistics", {
  # Narrow (64-bit) and wide sums, ties of every size, one-row margins.
  cases <- list(list(c(3L, 5L, 2L, 6L, 4L), c(7L, 2L, 8L, 3L)),
                list(c(470L, 1731L), c(109L, 2092L)),
                list(c(6000L, 9000L, 5001L), c(12000L, 8001L)),
                list(c(1L, 1L, 1L, 1L), c(2L, 2L)))
  set.seed(31)
  for (case in cases) {
    tables <- unlist(r2dtable(50, case[[1]], case[[2]]))
    expect_identical(.Call(ext("ext_table_statistic"), tables, case[[1]], case[[2]], 0L),
                     .Call(ext("ext_copula_table_statistics"), tables, case[[1]], case[[2]]),
                     label = paste(case[[1]], collapse = " "))
  }
  # Pearson's chi-square and Kruskal-Wallis as stats computes them.
  a <- c(3L, 5L, 2L, 6L, 4L); b <- c(7L, 2L, 8L, 3L)
  tables <- r2dtable(20, a, b)
  pearson <- .Call(ext("ext_table_statistic"), unlist(tables), a, b, 1L)
  kruskal <- .Call(ext("ext_table_statistic"), unlist(tables), a, b, 2L)
  for (r in seq_along(tables)) {
    cells <- as.vector(tables[[r]])
    group <- rep(rep(seq_along(a), length(b)), cells)
    value <- rep(rep(seq_along(b), each = length(a)), cells)
    expect_equal(pearson[r], unname(suppressWarnings(
      chisq.test(tables[[r]], correct = FALSE)$statistic)), tolerance = 1e-12)
    expect_equal(kruskal[r], unname(kruskal.test(value, group)$statistic), tolerance = 1e-12)
  }
  expect_error(.Call(ext("ext_table_statistic"), unlist(tables)[1:20] + 1L, a, b, 0L),
               "does not add up to its margins")
})

# A chi-square test of observed counts against a law, the values of small
# expected count pooled into one class.
goodness_of_fit <- function(observed, p) {
  expected <- p * sum(observed)
  small <- expected < 5
  if (any(small)) {
    observed <- c(observed[!small], sum(observed[small]))
    p <- c(p[!small], sum(p[small]))
  }
  suppressWarnings(chisq.test(observed, p = p / sum(p))$p.value)
}

test_that("random tables follow the hypergeometric law of their margins", {
  # A tiny table: every table with the margins and its exact probability.
  tiny <- tiny_table_support()
  a <- tiny$a; b <- tiny$b; support <- tiny$support; law <- tiny$law
  expect_equal(sum(law), 1)
  set.seed(41)
  drawn <- matrix(.Call(ext("ext_table_null"), a, b, 20000L, -1L), 9)
  keys <- vapply(support, function(t) paste(t, collapse = ""), "")
  which_table <- match(apply(drawn, 2, paste, collapse = ""), keys)
  expect_false(anyNA(which_table))
  expect_gt(goodness_of_fit(tabulate(which_table, length(support)), law), 0.001)
  # Laws wider than the steps taken without branches, and every cell of a
  # larger table: each cell's law is the hypergeometric of its row among
  # its column.
  cases <- list(list(c(500L, 500L), c(400L, 600L)),
                list(c(40L, 110L, 90L, 60L), c(120L, 75L, 105L)))
  for (case in cases) {
    a <- case[[1]]; b <- case[[2]]; N <- sum(a)
    drawn <- matrix(.Call(ext("ext_table_null"), a, b, 20000L, -1L), length(a) * length(b))
    for (v in seq_along(b)) for (u in seq_along(a)) {
      x <- drawn[u + length(a) * (v - 1), ]
      values <- 0:min(a[u], b[v])
      expect_gt(goodness_of_fit(tabulate(x + 1L, length(values)),
                                dhyper(values, b[v], N - b[v], a[u])), 0.001,
                label = sprintf("cell %d, %d of %s", u, v, paste(a, collapse = " ")))
    }
  }
})

test_that("each table drawn is judged as the row-wise statistic judges it", {
  # 1001 tables: the last group drawn side by side is not full; the
  # margins hold. The statistics are rounded as the row-wise sums are.
  cases <- list(list(c(3L, 5L, 2L, 6L, 4L), c(7L, 2L, 8L, 3L)),
                list(c(470L, 1731L), c(109L, 2092L)),
                list(c(6000L, 9000L, 5001L), c(12000L, 8001L)))
  for (case in cases) {
    a <- case[[1]]; b <- case[[2]]
    set.seed(43); tables <- .Call(ext("ext_table_null"), a, b, 1001L, -1L)
    expect_equal(colSums(matrix(tables, length(a))), rep(b, 1001))
    for (statistic in 0:1) {
      set.seed(43); sample <- .Call(ext("ext_table_null"), a, b, 1001L, statistic)
      plain <- if (statistic == 0) .Call(ext("ext_copula_table_statistics"), tables, a, b)
               else .Call(ext("ext_table_statistic"), tables, a, b, 1L)
      expect_identical(sample, plain, label = paste(a[1], statistic))
    }
  }
})

# The permutation law given two patterns, by plain simulation.
plain_null <- function(sizes_a, sizes_b, statistic, replicates) {
  a <- rep(seq_along(sizes_a), sizes_a)
  b <- rep(seq_along(sizes_b), sizes_b)
  vapply(seq_len(replicates), function(r) {
    table <- table(factor(a, seq_along(sizes_a)), factor(sample(b), seq_along(sizes_b)))
    .Call(ext("ext_table_statistic"), as.vector(table), sizes_a, sizes_b, statistic)
  }, 0)
}

test_that("the table and shuffled nulls follow the permutation law", {
  a <- c(3L, 5L, 2L, 6L, 4L); b <- c(7L, 2L, 8L, 3L)
  probs <- c(0.1, 0.25, 0.5, 0.75, 0.9, 0.99)
  set.seed(32)
  for (statistic in 0:2) {
    plain <- quantile(plain_null(a, b, statistic, 4000), probs)
    tables <- quantile(.Call(ext("ext_table_null"), a, b, 4000L, statistic), probs)
    expect_equal(tables, plain, tolerance = 0.06, label = paste("tables", statistic))
    if (statistic > 0) {
      shuffled <- quantile(.Call(ext("ext_nominal_null_shuffled"), a, b, 4000L, statistic), probs)
      expect_equal(shuffled, plain, tolerance = 0.06, label = paste("shuffled", statistic))
    }
  }
  # Successive calls continue one stream.
  set.seed(5); whole <- .Call(ext("ext_table_null"), a, b, 50L, 1L)
  set.seed(5); parts <- c(.Call(ext("ext_table_null"), a, b, 20L, 1L),
                          .Call(ext("ext_table_null"), a, b, 30L, 1L))
  expect_identical(parts, whole)
})

survey <- function(n, seed) {
  set.seed(seed)
  data.frame(region = factor(sample(c("north", "south", "east", "west"), n, TRUE)),
             party = factor(sample(c("A", "B", "C"), n, TRUE, prob = c(3, 2, 1))),
             agree = factor(sample(1:5, n, TRUE), ordered = TRUE),
             smoker = runif(n) < 0.3,
             income = rexp(n))
}

test_that("nominal variables are judged without an order, on the common scale", {
  d <- survey(200, 33)
  # Party follows region: strong nominal dependence, under every labelling.
  d$party <- factor(c(north = "A", south = "B", east = "C", west = "A")[as.character(d$region)])
  flip <- sample(nrow(d), 30)
  d$party[flip] <- sample(levels(d$party), 30, TRUE)
  relabelled <- d
  relabelled$region <- factor(as.character(d$region), levels = c("west", "east", "south", "north"),
                              labels = c("W", "E", "S", "N"))
  relabelled$party <- factor(d$party, levels = c("C", "A", "B"))
  set.seed(1); s <- variable_similarity(d, 200, FALSE)
  set.seed(1); r <- variable_similarity(relabelled, 200, FALSE)
  expect_gt(as.matrix(s)["region", "party"], 0.999)
  expect_equal(as.vector(unclass(r)), as.vector(unclass(s)))
  expect_identical(attr(s, "statistic")[1:4],
                   c("Pearson chi-square", "Kruskal-Wallis", "Kruskal-Wallis", "Kruskal-Wallis"))
  expect_identical(attr(s, "statistic")[10], "empirical copula")
  # A nominal variable of two values is binary, an ordinal variable.
  two <- d[c("smoker", "income")]
  two$smoker <- factor(ifelse(d$smoker, "yes", "no"))
  set.seed(2); a <- variable_similarity(two, 100, FALSE)
  set.seed(2); b <- variable_similarity(d[c("smoker", "income")], 100, FALSE)
  expect_identical(as.vector(unclass(a)), as.vector(unclass(b)))

  # Frequency weights give what the repeated rows give.
  counts <- as.data.frame(table(d$region, d$party, d$agree))
  names(counts) <- c("region", "party", "agree", "Freq")
  counts$agree <- factor(counts$agree, ordered = TRUE)
  repeated <- counts[rep(seq_len(nrow(counts)), counts$Freq), 1:3]
  set.seed(3); w <- variable_similarity(counts[1:3], 200, FALSE, weights = counts$Freq)
  set.seed(3); e <- variable_similarity(repeated, 200, FALSE)
  expect_equal(as.vector(unclass(w)), as.vector(unclass(e)), tolerance = 1e-12)
  expect_equal(attr(w, "log_tail"), attr(e, "log_tail"), tolerance = 1e-12)
})

test_that("independent variables of every kind read as uniform", {
  # 80 small surveys, 10 pairs each: nominal x nominal, nominal x ordered,
  # binary and continuous pairs, on 100 null draws.
  values <- unlist(lapply(1:80, function(seed)
    as.vector(unclass(variable_similarity(survey(40, 100 + seed), 100, FALSE)))))
  expect_lt(abs(mean(values) - 0.5), 0.04)
  expect_gt(suppressWarnings(ks.test(values, "punif"))$p.value, 1e-3)
  # Two binary variables at n = 30: the rule that counts equal draws in
  # full gives a mean near 0.63, the mid-p rule one near 0.5.
  binary <- vapply(1:300, function(seed) {
    set.seed(seed)
    unclass(variable_similarity(cbind(runif(30) < 0.5, runif(30) < 0.5), 100, FALSE))
  }, 0)
  expect_lt(abs(mean(binary) - 0.5), 0.04)
})

test_that("beyond the null sample the tail comes from the statistic's law", {
  # For one n, larger statistics get smaller tails, and the bulk keeps the
  # count's values.
  set.seed(34)
  x <- matrix(rnorm(60 * 6), 60)
  for (v in 2:6) x[, v] <- x[, v] + (v - 1) * 0.4 * x[, 1]
  s <- variable_similarity(x, 200, FALSE)
  tail <- attr(s, "log_tail")
  ranks <- apply(x, 2, rank); storage.mode(ranks) <- "integer"
  statistics <- .Call(ext("ext_copula_exact_pairs"), 2L * ranks, NULL)
  beyond <- unclass(s) >= 200 / 201
  expect_gt(sum(beyond), 3)
  expect_true(all(diff(tail[beyond][order(statistics[beyond])]) <= 0))
  expect_true(min(tail[beyond]) < log(1e-6))
  expect_equal(log1p(-as.vector(unclass(s)))[!beyond], tail[!beyond])

  # Two binary variables: the tail is the exact hypergeometric sum (mid-p),
  # which for symmetric margins is Fisher's two-sided p-value less half
  # the probability of the two tables of the observed statistic.
  a <- rep(c(TRUE, FALSE), each = 40)
  b <- rep(c(TRUE, FALSE, TRUE, FALSE), c(35, 5, 5, 35))
  s <- variable_similarity(cbind(a, b), 100, FALSE)
  fisher <- fisher.test(table(a, b))$p.value - dhyper(35, 40, 40, 40)
  expect_equal(attr(s, "log_tail"), log(fisher), tolerance = 1e-10)

  # Titanic: the chi-square p-values of Sex-Survived and Sex-Age differ by
  # some 94 orders of magnitude, and so do their tails now.
  titanic <- as.data.frame(Titanic)
  set.seed(35)
  t3 <- variable_similarity(titanic[c("Sex", "Age", "Survived")], weights = titanic$Freq,
                            progress = FALSE)
  tails <- attr(t3, "log_tail") / log(10)
  expect_lt(tails[2], -90)
  expect_gt(tails[1], -9)
  expect_lt(tails[1], -4)
  # A subset keeps each pair's statistic and tail.
  sub <- t3[c("Survived", "Sex")]
  expect_identical(attr(sub, "log_tail"), attr(t3, "log_tail")[2])
  expect_identical(attr(sub, "statistic"), attr(t3, "statistic")[2])
  # The probability criteria read them on the tail scale.
  tree <- tarvok_hclust(t3, "tippett")
  expect_lt(min(tree$log_height) / log(10), -90)
  expect_gt(max(tree$log_height), min(tree$log_height) + 100)
})

test_that("the tail law's pieces are those of the plain kernel matrices", {
  # The copula kernel over the observations of a tie pattern, plainly, its
  # centred form's eigenvalues and trace, and the row means; the law's
  # mean must be the exact permutation mean of the statistic.
  plain_kernel <- function(sizes) {
    N <- sum(sizes)
    a <- rep(2 * cumsum(sizes) - sizes + 1, sizes)
    g <- 2 * (2 * N + 1) * (N + 1) + 3 * a * (a - 2)
    (outer(g, g, "+") - 12 * N * outer(a, a, pmax)) / (24 * N * (N + 1))
  }
  patterns <- list(c(3L, 5L, 2L, 6L, 4L), rep(1L, 20), c(8L, 12L))
  means <- list()
  for (sizes in patterns) {
    N <- sum(sizes)
    A <- plain_kernel(sizes)
    H <- diag(N) - 1 / N
    centred <- eigen(H %*% A %*% H, symmetric = TRUE)$values
    ours <- Tarvok:::kernel_eigen(sizes)
    label <- paste(sizes, collapse = " ")
    expect_equal(ours$values, head(centred[centred > 1e-12 * centred[1]], 40), label = label)
    expect_equal(ours$trace, sum(diag(H %*% A %*% H)), label = label)
    expect_equal(ours$mean, mean(A), label = label)
    expect_equal(ours$spread, sum((rowMeans(A) - mean(A))^2), label = label)
    means[[label]] <- list(A = A, eigen = ours)
  }
  # The exact permutation mean of (1/N) sum_ij A_ij B_pi(i)pi(j).
  for (pair in list(c(1, 2), c(1, 3), c(2, 3))) {
    A <- means[[pair[1]]]$A; B <- means[[pair[2]]]$A
    N <- nrow(A)
    off <- function(M) sum(M) - sum(diag(M))
    exact <- (sum(diag(A)) * sum(diag(B)) / N + off(A) * off(B) / (N * (N - 1))) / N
    a <- means[[pair[1]]]$eigen; b <- means[[pair[2]]]$eigen
    expect_equal(a$trace * b$trace / (N * (N - 1)) + N * a$mean * b$mean, exact)
  }
})

test_that("a pair beyond its null sample is judged above 5000 observations", {
  # The law's kernels are cached by tie pattern; a cache keyed by the
  # pattern spelled out failed on the name of a long untied pattern.
  set.seed(1)
  big <- data.frame(a = rnorm(5001))
  big$b <- big$a + rnorm(5001)
  s <- variable_similarity(big, 20, FALSE)
  expect_true(is.finite(attr(s, "log_tail")) && attr(s, "log_tail") < log(0.5 / 21))
})

test_that("tails have no cap, no zero, and depend on the pair alone", {
  tail_of <- function(x, replicates = 200) {
    s <- variable_similarity(x, replicates, FALSE)
    list(value = as.vector(unclass(s)), tail = attr(s, "log_tail"))
  }
  # A two-column call (a nominal variable against a continuous one) gets
  # its law's tail, near that of 2e5 permutations (the median over seeds
  # of the null sample), not a cap of about 1 / ((m + 1) (m + 2)).
  set.seed(7)
  g <- factor(sample(c("a", "b", "c"), 60, TRUE))
  y <- rnorm(60) + c(a = 0, b = 0.9, c = 0.3)[as.character(g)]
  alone <- vapply(1:9, function(seed) {
    set.seed(seed)
    tail_of(data.frame(g, y), 1000)$tail
  }, 0)
  statistic <- .Call(ext("ext_nominal_pair_statistic"), as.integer(g), as.integer(rank(y)),
                     NULL, tabulate(g), rep(1L, 60), 2L)
  set.seed(2)
  null <- Tarvok:::nominal_null(sort(tabulate(g), decreasing = TRUE), rep(1L, 60),
                                "kruskal")$simulate(2e5L)
  permutation <- (sum(null > statistic) + 0.5) / (2e5 + 1)
  expect_lt(abs(stats::median(alone) - log(permutation)), log(2))

  # Beside a much stronger pair a pair keeps its value and tail to the
  # last bit (the untied null is drawn first either way).
  set.seed(3)
  x <- matrix(rnorm(80 * 2), 80)
  x[, 2] <- x[, 2] + 0.35 * x[, 1]
  with_strong <- cbind(x, x[, 1] + rnorm(80, sd = 0.05))
  set.seed(4); two <- tail_of(x)
  set.seed(4); three <- tail_of(with_strong)
  expect_identical(three$value[1], two$value)
  expect_identical(three$tail[1], two$tail)

  # Beyond the law's reach the tail stops at the smallest a permutation
  # gives, 2 / n! for untied data (identity and reversal), finite and
  # decreasing in the statistic; an identical pair sits within a factor 2
  # of that bound.
  for (n in c(20, 40)) {
    set.seed(n)
    a <- rnorm(n)
    x <- cbind(a, a, a + rnorm(n, sd = 0.02), a + rnorm(n, sd = 0.1), a + rnorm(n, sd = 0.3))
    s <- variable_similarity(x, 100, FALSE)
    tail <- attr(s, "log_tail")[1:4]
    ranks <- apply(x, 2, rank); storage.mode(ranks) <- "integer"
    statistics <- .Call(ext("ext_copula_exact_pairs"), 2L * ranks, NULL)[1:4]
    bound <- log(2) - lfactorial(n)
    expect_true(all(is.finite(tail)), label = paste("n", n))
    expect_true(all(tail >= bound), label = paste("n", n))
    expect_lt(tail[1], bound + log(2))
    expect_true(all(diff(tail[order(statistics)]) < 0), label = paste("n", n))
  }

  # Two binary variables keep their exact mid-p, in or beyond the sample.
  a <- rep(c(TRUE, FALSE), each = 40)
  for (cells in list(c(30, 10, 10, 30), c(36, 4, 4, 36))) {
    b <- rep(c(TRUE, FALSE, TRUE, FALSE), cells)
    exact <- fisher.test(table(a, b))$p.value - dhyper(cells[1], 40, 40, 40)
    expect_equal(tail_of(cbind(a, b, rnorm(80)), 100)$tail[1], log(exact), tolerance = 1e-10)
  }
})

# P(Q > x) for Q = shift + sum_j c_j (Z_j + m_j)^2 + s Z_0 by numerical
# inversion of its moment generating function M on the line Re z = t
# through the saddle point, P = (1 / pi) int_0^Inf Re[M(t + iv)
# e^-(t + iv) x / (t + iv)] dv, which keeps its relative accuracy in the
# far tail (no cancellation against 1/2 as in Imhof's form).
inverted_tail <- function(c, delta, shift, s2, x) {
  y <- x - shift
  if (length(c) == 1 && s2 == 0) return(pchisq(y / c, 1, delta, lower.tail = FALSE))
  if (all(c == c[1]) && all(delta == 0) && s2 == 0)
    return(pchisq(y / c[1], length(c), lower.tail = FALSE))
  if (length(c) == 2 && all(delta == 0) && s2 == 0) {
    # Two central terms: P = E[P(c1 Z1^2 > y - c2 Z2^2)], one integral.
    g <- function(v) exp(pchisq((y - c[2] * v) / c[1], 1, lower.tail = FALSE, log.p = TRUE) +
                         dchisq(v, 1, log = TRUE))
    top <- y / c[2]
    return(integrate(g, 0, min(1, top), rel.tol = 1e-12, subdivisions = 5000L)$value +
             (if (top > 1) integrate(g, 1, top, rel.tol = 1e-12, subdivisions = 5000L)$value
              else 0) + pchisq(top, 1, lower.tail = FALSE))
  }
  K1 <- function(t) sum(c / (1 - 2 * c * t) + c * delta / (1 - 2 * c * t)^2) + s2 * t
  t <- uniroot(function(t) K1(t) - y, c(0, 0.5 / max(c) * (1 - 1e-12)), tol = 1e-14)$root
  logM <- function(z) sum(-0.5 * log(1 - 2 * c * z) + c * delta * z / (1 - 2 * c * z)) +
    0.5 * s2 * z^2
  base <- logM(t) - t * y
  f <- function(v) vapply(v, function(v) {
    z <- complex(real = t, imaginary = v)
    Re(exp(logM(z) - z * y - base) / z)
  }, 0)
  edges <- c(0, 2^(-10:40) / t)
  total <- 0
  for (e in seq_len(length(edges) - 1)) {
    piece <- integrate(f, edges[e], edges[e + 1], rel.tol = 1e-11, subdivisions = 2000L,
                       stop.on.error = FALSE)$value
    total <- total + piece
    if (abs(piece) < 1e-14 * abs(total)) break
  }
  exp(base) * total / pi
}

test_that("the weighted chi-square saddle point holds from 1e-3 to 1e-12", {
  # Cases: a single chi-square (1 df), the untied copula law's leading
  # 36 terms, noncentral terms with a normal part, a small normal part,
  # one central term leading beside a normal part or beside noncentral
  # terms, two equal leading terms (chi-square with 2 df): within 2%, and
  # where central terms lead (the gamma base) the ratio is also flat, so
  # the anchoring to the null sample keeps it. Two central terms whose
  # coefficients nearly meet (0.7, 0.95 of the first), once the frontier
  # of the gamma and normal bases (4% and 3% off), are read on their own
  # two-pole law: within 1%, the reference's own error at 1e-12.
  cases <- list(
    list(c = 1, delta = 0, shift = 0, s2 = 0, drift = 0.001),
    list(c = as.vector(outer(1 / (1:6)^2, 1 / (1:6)^2)) / pi^4, delta = rep(0, 36),
         shift = 0.002, s2 = 0, drift = 0.002),
    list(c = c(1, 0.5, 0.2), delta = c(0.5, 0, 2), shift = -0.3, s2 = 0.3, drift = 0.005),
    list(c = c(0.05, 0.04, 0.01), delta = c(4, 0, 0), shift = 0, s2 = 0.001, drift = 0.005),
    list(c = c(1, 0.3, 0.1), delta = c(0, 0, 0), shift = 0, s2 = 0.2, drift = 0.002),
    list(c = c(1, 0.2, 0.2), delta = c(0, 1, 3), shift = 0.1, s2 = 0.05, drift = 0.002),
    list(c = c(1, 1), delta = c(0, 0), shift = 0, s2 = 0, drift = 0.001),
    list(c = c(1, 0.7), delta = c(0, 0), shift = 0, s2 = 0, drift = 0.01, within = 0.01),
    list(c = c(1, 0.95), delta = c(0, 0), shift = 0, s2 = 0, drift = 0.01, within = 0.01))
  for (k in seq_along(cases)) {
    case <- cases[[k]]
    mean <- case$shift + sum(case$c * (1 + case$delta))
    # From the bulk outwards, until the tail passes 1e-12.
    x <- reference <- double(0)
    at <- 1.5 * mean
    while (length(x) == 0 || reference[length(x)] > 1e-12) {
      x <- c(x, at)
      reference <- c(reference, inverted_tail(case$c, case$delta, case$shift, case$s2, at))
      at <- at * 1.12
    }
    keep <- reference <= 1e-3 & reference >= 1e-12
    ours <- .Call(ext("ext_weighted_chisq_log_tail"), case$c, case$delta, case$shift, case$s2,
                  x[keep])
    ratio <- exp(ours) / reference[keep]
    expect_gt(sum(keep), 4)
    expect_lt(max(abs(ratio - 1)), if (is.null(case$within)) 0.02 else case$within,
              label = paste("case", k))
    expect_lt(diff(range(ratio)), case$drift, label = paste("case", k))
    # The tail falls with x (both bases, including the gamma base's
    # quantile solve).
    fine <- seq(min(x[keep]), max(x[keep]), length.out = 200)
    expect_true(all(diff(.Call(ext("ext_weighted_chisq_log_tail"), case$c, case$delta, case$shift,
                               case$s2, fine)) < 0), label = paste("case", k))
  }
})

# Every table with row margin a and column margin b.
every_table <- function(a, b) {
  splits <- function(total, caps) {
    if (length(caps) == 1) return(if (total <= caps) list(total) else list())
    unlist(lapply(0:min(total, caps[1]), function(v)
      lapply(splits(total - v, caps[-1]), function(rest) c(v, rest))), recursive = FALSE)
  }
  tables <- list()
  fill <- function(rows, left) {
    if (length(rows) == length(a) - 1) {
      tables[[length(tables) + 1]] <<- unname(rbind(do.call(rbind, rows), left))
      return(invisible())
    }
    for (row in splits(a[length(rows) + 1], left)) fill(c(rows, list(row)), left - row)
  }
  fill(list(), b)
  tables
}

test_that("the tails' floor is never above the smallest tail a permutation reaches", {
  # By enumeration of every table: the smallest tail is the probability of
  # the tables reaching the largest statistic, and no table's statistic
  # passes the floor's reference. The comonotone and
  # countermonotone tables, which the floor once took for those, miss them
  # with ties (2 3 1 against 3 1 1 1: e^-4.09 where they gave e^-3.00) and
  # for nominal statistics.
  E <- asNamespace("Tarvok")
  cases <- list(
    list(a = c(2, 3, 1), b = c(3, 1, 1, 1), statistic = "copula"),
    list(a = c(2, 1, 1, 4), b = c(2, 4, 1, 1), statistic = "copula"),
    list(a = c(1, 4, 3), b = c(4, 4), statistic = "copula"),
    list(a = c(4, 4), b = c(2, 4, 2), statistic = "copula"),
    list(a = c(4, 3), b = c(1, 3, 3), statistic = "pearson"),
    list(a = c(4, 1, 4), b = c(1, 3, 5), statistic = "pearson"),
    list(a = c(2, 2, 2, 3), b = c(2, 4, 3), statistic = "pearson"),
    list(a = c(1, 3, 2), b = rep(1, 6), statistic = "kruskal"),
    list(a = c(3, 1, 3), b = c(2, 1, 1, 2, 1), statistic = "kruskal"))
  for (case in cases) {
    a <- as.integer(case$a); b <- as.integer(case$b); N <- sum(a)
    tables <- every_table(a, b)
    statistic <- vapply(tables, function(t) {
      if (case$statistic == "copula") {
        cells <- which(t > 0, arr.ind = TRUE)
        alpha <- cbind((2L * cumsum(a) - a + 1L)[cells[, 1]], (2L * cumsum(b) - b + 1L)[cells[, 2]])
        storage.mode(alpha) <- "integer"
        .Call(ext("ext_copula_exact_pairs"), alpha, as.integer(t[cells]))
      } else {
        .Call(ext("ext_table_statistic"), as.integer(t), a, b, E$statistic_codes[[case$statistic]])
      }
    }, 0)
    log_p <- vapply(tables, function(t)
      sum(lfactorial(a)) + sum(lfactorial(b)) - lfactorial(N) - sum(lfactorial(t)), 0)
    expect_equal(sum(exp(log_p)), 1, tolerance = 1e-12)
    at_top <- statistic >= max(statistic) * (1 - 1e-12)
    smallest <- log(sum(exp(log_p[at_top])))
    label <- paste(case$statistic, paste(a, collapse = " "), "/", paste(b, collapse = " "))
    extreme <- E$extreme_tables(list(sizes_a = a, sizes_b = b, statistic = case$statistic))
    expect_lte(extreme$log_p, smallest + 1e-12, label = label)
    # The floor rises from a bound on the largest statistic, so that it
    # falls strictly over every statistic a table gives.
    expect_gte(extreme$statistic, max(statistic) * (1 - 1e-12), label = label)
    # The bound on prod(n_ij!) holds on every table.
    expect_gte(E$largest_factorial_product(a, b),
               max(vapply(tables, function(t) sum(lfactorial(t)), 0)) - 1e-12, label = label)
  }

  # Two untied variables: the copula statistic is largest at the identity
  # and the reversal only, so the floor 2 / n! is the smallest tail itself.
  for (n in 3:7) {
    permutations <- function(v) if (length(v) == 1) matrix(v, 1) else
      do.call(rbind, lapply(seq_along(v), function(k) cbind(v[k], permutations(v[-k]))))
    perms <- permutations(seq_len(n))
    ranks <- seq_len(n)
    statistic <- apply(perms, 1, function(p) {
      r <- cbind(2L * ranks, 2L * as.integer(p))
      .Call(ext("ext_copula_exact_pairs"), r, NULL)[1]
    })
    reached <- sum(statistic >= max(statistic) * (1 - 1e-12))
    floor <- E$extreme_tables(list(sizes_a = rep(1L, n), sizes_b = rep(1L, n),
                                   statistic = "copula"))$log_p
    expect_equal(reached, 2, label = paste("n", n))
    expect_equal(floor, log(reached) - lfactorial(n), tolerance = 1e-12)
  }
})

test_that("the comonotone table is the north-west corner rule's", {
  E <- asNamespace("Tarvok")
  # The rule walked cell by cell: fill the corner cell with what its row
  # and column have left, then move down, right, or both.
  corner <- function(a, b) {
    i <- j <- count <- integer(0)
    r <- 1L; s <- 1L; left_a <- a[1]; left_b <- b[1]
    while (r <= length(a) && s <= length(b)) {
      take <- min(left_a, left_b)
      i <- c(i, r); j <- c(j, s); count <- c(count, take)
      left_a <- left_a - take; left_b <- left_b - take
      if (left_a == 0) { r <- r + 1L; if (r <= length(a)) left_a <- a[r] }
      if (left_b == 0) { s <- s + 1L; if (s <= length(b)) left_b <- b[s] }
    }
    list(i = i, j = j, count = count)
  }
  cases <- list(list(3L, 3L), list(c(1L, 1L, 1L), c(1L, 1L, 1L)), list(c(2L, 3L), c(4L, 1L)),
                list(c(1L, 3L, 3L, 2L), c(2L, 3L, 3L, 1L)), list(c(5L, 1L, 1L, 1L), c(1L, 7L)),
                list(rep(1L, 12), c(4L, 4L, 4L)), list(c(2L, 2L, 2L), c(2L, 2L, 2L)))
  set.seed(7)
  for (r in 1:30) {
    draw <- function() { t <- tabulate(sample.int(sample(2:15, 1), 40, TRUE)); t[t > 0] }
    cases[[length(cases) + 1L]] <- list(draw(), draw())
  }
  for (case in cases) {
    a <- case[[1]]; b <- case[[2]]
    label <- paste(paste(a, collapse = " "), "/", paste(b, collapse = " "))
    expected <- corner(a, b)
    got <- E$monotone_table(a, b)
    expect_identical(as.integer(got$i), expected$i, label = label)
    expect_identical(as.integer(got$j), expected$j, label = label)
    expect_identical(as.integer(got$count), expected$count, label = label)
  }
})
