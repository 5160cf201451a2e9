# The exact copula statistic (mid-ranks, weights), the null samples of
# tied data, and variable_similarity's paths built on them.

exact_pairs <- function(alpha, weights = NULL) {
  storage.mode(alpha) <- "integer"
  .Call(Tarvok:::C_ext_copula_exact_pairs, alpha, weights)
}
exact_of <- function(a, b, weights = NULL) exact_pairs(2 * cbind(a, b), weights)

# Mid-ranks of the data with row i repeated w[i] times.
weighted_midranks <- function(x, w = rep(1, length(x))) {
  values <- sort(unique(x))
  sizes <- vapply(values, function(v) sum(w[x == v]), 0)
  mid <- cumsum(sizes) - (sizes - 1) / 2
  mid[match(x, values)]
}

# The statistic as the plain double sum over all ordered pairs of
# observations, each weighted pair w_i w_j, in whole numbers: with doubled
# mid-ranks the kernel times 24 N (N + 1) is an integer, and for small N
# every product and partial sum is an integer below 2^53, so the sum is
# exact and one division gives the correctly rounded statistic.
integer_statistic <- function(a, b, w = rep(1, length(a))) {
  N <- sum(w)
  E <- function(x, y) 4 * (2 * N + 1) * (N + 1) + 3 * x * (x - 2) + 3 * y * (y - 2) -
    12 * N * pmax(x, y)
  total <- sum(outer(w, w) * outer(2 * a, 2 * a, E) * outer(2 * b, 2 * b, E))
  stopifnot(total < 2^53)
  total / (N * (24 * N * (N + 1))^2)
}

# The same double sum in doubles, the kernel as the library writes it.
plain_statistic <- function(a, b) {
  n <- length(a)
  D <- function(x, y) (2 * n + 1) / (6 * n) + (x * (x - 1) + y * (y - 1)) / (2 * n * (n + 1)) -
    pmax(x, y) / (n + 1)
  sum(outer(a, a, D) * outer(b, b, D)) / n
}

test_that("the exact statistic is the library's double sum, correctly rounded", {
  permutations <- function(v) if (length(v) <= 1) list(v) else
    do.call(c, lapply(seq_along(v), function(k) lapply(permutations(v[-k]), function(r) c(v[k], r))))
  cases <- list(list(1:2, 1:2, 1 / 72), list(1:2, 2:1, 1 / 72),
                list(1:3, 1:3, 5 / 216), list(1:3, 3:1, 5 / 216), list(1:3, c(2, 3, 1), 7 / 432),
                list(1:4, 1:4, 13 / 400), list(1:4, c(2, 4, 1, 3), 1 / 80))
  for (case in cases)
    expect_identical(exact_of(case[[1]], case[[2]]), case[[3]], label = deparse(case[1:2]))
  four <- vapply(permutations(1:4), function(b) exact_of(1:4, b), 0)
  expect_setequal(unique(four), c(1 / 80, 7 / 400, 9 / 400, 11 / 400, 13 / 400))
  expect_identical(exact_of(1, 1), 0)

  set.seed(171)
  for (n in c(2, 5, 17, 100, 999, 3000)) {
    a <- sample(n); b <- sample(n)
    literal <- value_empirical_copula(n, a, b)
    expect_lte(abs(exact_of(a, b) / literal - 1), 1e-12, label = paste("n =", n))
  }
  # Every column against every other in pair order, as the library pairs them.
  ranks <- replicate(4, sample(30))
  expect_identical(exact_pairs(2 * ranks),
                   c(exact_of(ranks[, 1], ranks[, 2]), exact_of(ranks[, 1], ranks[, 3]),
                     exact_of(ranks[, 1], ranks[, 4]), exact_of(ranks[, 2], ranks[, 3]),
                     exact_of(ranks[, 2], ranks[, 4]), exact_of(ranks[, 3], ranks[, 4])))
})

test_that("tied and weighted data give the mid-rank double sum, exactly", {
  set.seed(172)
  for (case in 1:40) {
    m <- sample(2:12, 1)
    x <- sample(1:3, m, TRUE); y <- sample(1:5, m, TRUE)
    w <- if (case %% 2 == 0) sample(0:3, m, TRUE) else rep(1, m)
    if (sum(w) == 0) w[1] <- 1
    a <- weighted_midranks(x, w); b <- weighted_midranks(y, w)
    got <- exact_pairs(2 * cbind(a, b), if (case %% 2 == 0) as.integer(w))
    expect_identical(got, integer_statistic(a, b, w), label = paste("case", case))
  }
  # Larger tied samples against the plain sum in doubles.
  for (n in c(50, 400)) {
    a <- rank(sample(1:4, n, TRUE)); b <- rank(round(rnorm(n), 1))
    expect_lte(abs(exact_of(a, b) / plain_statistic(a, b) - 1), 1e-12)
  }
  # Two levels read either way round give one statistic.
  a <- rank(c(1, 1, 2, 2, 2, 1, 2)); b <- rank(c(3, 1, 4, 1, 5, 9, 2))
  expect_identical(exact_of(a, b), exact_of(8 - a, b))
})

test_that("the untied null replays the library's stream, exactly rounded", {
  set.seed(173)
  library_null <- Tarvok:::simulate_null(40L, 300L, FALSE)
  after_library <- .Random.seed
  set.seed(173)
  exact_null <- .Call(Tarvok:::C_ext_copula_null_untied, 40L, 300L)
  expect_identical(.Random.seed, after_library)
  expect_lte(max(abs(exact_null / library_null - 1)), 1e-12)

  # R's generator has 32 bits, so equal draws are common at large n; where
  # they occur the library keeps rsort_with_index's order for them, and so
  # does the exact null (another order changes the statistic by about 1%).
  # The seeds give equal draws under R's default generator.
  kinds <- RNGkind("Mersenne-Twister", "Inversion", "Rejection")
  on.exit(RNGkind(kinds[1], kinds[2], kinds[3]), add = TRUE)
  for (seed in c(62, 740, 1078, 1183)) {
    set.seed(seed)
    draws <- runif(6000)
    expect_true(anyDuplicated(draws[c(TRUE, FALSE)]) > 0 ||
                anyDuplicated(draws[c(FALSE, TRUE)]) > 0)
    set.seed(seed)
    library_value <- Tarvok:::simulate_null(3000L, 1L, FALSE)
    set.seed(seed)
    expect_lte(abs(.Call(Tarvok:::C_ext_copula_null_untied, 3000L, 1L) / library_value - 1),
               1e-12, label = paste("seed", seed))
  }

  # So the similarities agree too, with ties broken at random on both
  # (untied data and tied data). The default path draws its nulls from
  # streams of its own (the same law); a pair beyond the whole null sample
  # reads its tail from the statistic's law, never below the count's value.
  untied <- matrix(rnorm(240), 60)
  untied[, 2] <- untied[, 2] + untied[, 1]
  tied <- mtcars[c("mpg", "cyl", "disp", "gear", "am")]
  for (case in list(untied, tied)) {
    set.seed(9)
    exact <- as.vector(unclass(variable_similarity(case, 200, FALSE, ties = "random")))
    set.seed(9)
    literal <- as.vector(unclass(variable_similarity(case, 200, FALSE, algorithm = "literal")))
    expect_lte(max(abs(exact / literal - 1)), 1e-12)
  }
  set.seed(9)
  default <- variable_similarity(untied, 200, FALSE)
  expect_gte(as.vector(unclass(default))[1], 200 / 201)
  expect_lt(attr(default, "log_tail")[1], log1p(-200 / 201))
})

# The permutation law given two tie patterns, by plain simulation: the first
# variable's mid-ranks fixed, the second's permuted at random.
plain_tied_null <- function(sizes_a, sizes_b, replicates) {
  a <- rep(cumsum(sizes_a) - (sizes_a - 1) / 2, sizes_a)
  b <- rep(cumsum(sizes_b) - (sizes_b - 1) / 2, sizes_b)
  vapply(seq_len(replicates), function(r) plain_statistic(a, sample(b)), 0)
}

test_that("the null of tied data follows the permutation law of the two patterns", {
  patterns <- list(list(c(3L, 5L, 2L, 6L, 4L), c(7L, 2L, 8L, 3L)),   # tables
                   list(rep(1L, 20), c(4L, 9L, 7L)))                  # shuffled
  probs <- c(0.1, 0.25, 0.5, 0.75, 0.9, 0.99)
  set.seed(174)
  for (pattern in patterns) {
    null <- Tarvok:::tied_null(pattern[[1]], pattern[[2]])
    ours <- null$simulate(3000L)
    plain <- plain_tied_null(pattern[[1]], pattern[[2]], 3000)
    expect_equal(quantile(ours, probs), quantile(plain, probs), tolerance = 0.05,
                 label = null$kind)
  }
  expect_identical(vapply(patterns, function(p) Tarvok:::tied_null(p[[1]], p[[2]])$kind, ""),
                   c("tables", "shuffled"))
  # The two ways of simulating are one law: the tables path and the
  # shuffled path on the same patterns.
  sizes_a <- c(3L, 5L, 2L, 6L, 4L); sizes_b <- c(7L, 2L, 8L, 3L)
  tables <- .Call(Tarvok:::C_ext_copula_table_statistics,
                  unlist(r2dtable(3000, sizes_a, sizes_b)), sizes_a, sizes_b)
  shuffled <- .Call(Tarvok:::C_ext_copula_null_shuffled, sizes_a, sizes_b, 3000L)
  expect_equal(quantile(tables, probs), quantile(shuffled, probs), tolerance = 0.05)
  # A sample drawn in chunks is the sample drawn at once.
  for (null in list(Tarvok:::tied_null(sizes_a, sizes_b), Tarvok:::tied_null(rep(1L, 20), c(4L, 16L)))) {
    set.seed(5); whole <- null$simulate(50L)
    set.seed(5); parts <- c(null$simulate(20L), null$simulate(30L))
    expect_identical(parts, whole, label = null$kind)
  }
})

test_that("independent tied variables read as independent, dependent ones steadily", {
  likert <- function(seed) {
    set.seed(seed)
    x <- data.frame(a = sample(1:5, 80, TRUE, prob = c(1, 2, 4, 2, 1)),
                    b = sample(1:5, 80, TRUE, prob = c(3, 1, 1, 1, 3)),
                    c = runif(80) < 0.3)
    unclass(variable_similarity(x, replicates = 200, progress = FALSE))
  }
  values <- as.vector(vapply(1:40, likert, double(3)))
  quarters <- table(cut(values, c(0, 0.25, 0.5, 0.75, 1), include.lowest = TRUE))
  expect_true(all(quarters >= 15), label = paste(quarters, collapse = " "))
  expect_lt(abs(mean(values) - 0.5), 0.08)

  # Sex and age of the Titanic's passengers (chi-square p = 3.6e-7): with
  # ties broken at random this ranged from 0.46 to 0.998 over seeds.
  titanic <- as.data.frame(Titanic)
  sex_age <- vapply(1:3, function(seed) {
    set.seed(seed)
    unclass(variable_similarity(titanic[c("Sex", "Age")], weights = titanic$Freq,
                                progress = FALSE))
  }, 0)
  expect_true(all(sex_age > 0.99), label = paste(sex_age, collapse = " "))
})

test_that("weights give what the repeated rows give", {
  titanic <- as.data.frame(Titanic)
  repeated <- titanic[rep(seq_len(nrow(titanic)), titanic$Freq), c("Sex", "Age", "Survived")]
  set.seed(21)
  weighted <- variable_similarity(titanic[c("Sex", "Age", "Survived")], weights = titanic$Freq,
                                  progress = FALSE)
  after <- .Random.seed
  set.seed(21)
  expect_identical(weighted, variable_similarity(repeated, progress = FALSE))
  expect_identical(.Random.seed, after)

  set.seed(22)
  x <- matrix(round(rnorm(90), 1), 30)
  w <- sample(0:3, 30, TRUE)
  for (case in list(list(ties = "midrank", algorithm = "exact"),
                    list(ties = "random", algorithm = "exact"),
                    list(ties = "random", algorithm = "literal"))) {
    set.seed(23)
    a <- do.call(variable_similarity, c(list(x, 100, FALSE, weights = w), case))
    set.seed(23)
    b <- do.call(variable_similarity, c(list(x[rep(1:30, w), ], 100, FALSE), case))
    expect_identical(a, b, label = paste(case, collapse = "/"))
  }
})

test_that("mid-ranks and level counts of a weighted column are those of its repeated rows", {
  # R's rank() of the column with every row repeated as its weight says is
  # the oracle; the counts are summed in order of level.
  set.seed(24)
  cases <- list(untied = list(rnorm(40), sample(1:3, 40, TRUE)),
                tied = list(round(rnorm(60)), sample(0:4, 60, TRUE)),
                # -0 and 0 are one value; infinite values rank at the ends.
                signed_zero = list(c(0, -0, Inf, -Inf, 2, 0, -Inf), c(2L, 0L, 1L, 3L, 1L, 1L, 1L)),
                lowest_unweighted = list(c(1, 1, 2, 3, 3), c(0L, 0L, 2L, 1L, 5L)),
                one_value = list(rep(7, 5), c(1L, 0L, 2L, 1L, 1L)))
  for (name in names(cases)) {
    x <- cases[[name]][[1]]
    w <- cases[[name]][[2]]
    for (weights in list(NULL, w)) {
      copies <- if (is.null(weights)) rep(1L, length(x)) else weights
      held <- copies > 0
      repeated <- rank(rep(x, copies), ties.method = "average")
      got <- Tarvok:::midranks(x, weights)
      label <- paste(name, if (is.null(weights)) "unweighted" else "weighted")
      expect_identical(got$alpha[held], as.integer(2 * repeated[cumsum(copies)[held]]), label = label)
      values <- sort(unique(x))
      expect_identical(got$counts, as.integer(rowsum(copies, match(x, values), reorder = TRUE)),
                       label = label)
      levels <- Tarvok:::nominal_levels(x, weights)
      expect_identical(levels$counts,
                       as.integer(rowsum(copies, match(x, unique(x)), reorder = TRUE)), label = label)
    }
  }
})

test_that("factors, the literal path and bad input are handled as documented", {
  set.seed(24)
  d <- data.frame(sex = factor(sample(c("f", "m"), 50, TRUE)), size = rnorm(50),
                  grade = factor(sample(c("lo", "mid", "hi"), 50, TRUE),
                                 levels = c("lo", "mid", "hi"), ordered = TRUE),
                  pass = runif(50) < 0.5)
  flipped <- d
  flipped$sex <- factor(d$sex, levels = c("m", "f"))
  set.seed(1); a <- variable_similarity(d, 100, FALSE)
  set.seed(1); b <- variable_similarity(flipped, 100, FALSE)
  expect_identical(a, b)

  # The literal path is today's call to the library, bit for bit.
  x <- matrix(rnorm(60), 20)
  set.seed(4)
  literal <- variable_similarity(x, replicates = 30, progress = FALSE, algorithm = "literal")
  set.seed(4)
  null <- Tarvok:::simulate_null(20L, 30L, FALSE)
  ranks <- apply(x, 2, rank)
  storage.mode(ranks) <- "integer"
  expect_identical(as.vector(unclass(literal)),
                   Tarvok:::native_call("similarity_empirical_copula", ranks = ranks, n = 20L,
                                        p = 3L, out = double(3), null_sample = null,
                                        replicates = 30L)$out)

  cases <- list(
    list(quote(variable_similarity(data.frame(a = 1:6, g = gl(3, 2)), algorithm = "literal")),
         "variable 'g' is an unordered factor with 3 levels"),
    list(quote(variable_similarity(data.frame(a = 1:6, g = gl(3, 2)), ties = "random")),
         "only algorithm = \"exact\" with ties = \"midrank\""),
    list(quote(variable_similarity(matrix(1:6, 3))), "at least 4 observations are needed, not 3"),
    list(quote(variable_similarity(cbind(1:5, 5:1), weights = c(1, 1, 1, 0, 0))),
         "at least 4 observations are needed, not 3 (the total weight)"),
    list(quote(variable_similarity(cbind(1:5, 5:1), weights = 1:4)), "one count per observation (5), not 4"),
    list(quote(variable_similarity(cbind(1:5, 5:1), weights = c(1, 2, 0.5, 1, 1))), "whole non-negative"),
    list(quote(variable_similarity(cbind(1:5, 5:1), weights = c(1, 2, -1, 1, 1))), "whole non-negative"),
    list(quote(variable_similarity(cbind(1:5, 5:1), weights = c(1, NA, 1, 1, 1))), "whole non-negative"),
    list(quote(variable_similarity(cbind(1:5, 5:1), weights = letters[1:5])), "'weights' must be a vector"),
    list(quote(variable_similarity(cbind(1:5, c(1, 1, 2, 2, 3)), ties = "midrank", algorithm = "literal")),
         "use ties = \"random\""),
    list(quote(variable_similarity(cbind(1:5, 5:1), ties = "average")), "'arg' should be one of"),
    list(quote(variable_similarity(cor(mtcars))), "variable_similarity(cor(mtcars))"),
    list(quote(variable_similarity(dist(mtcars))), "'x' is a dist object, which holds distances"),
    list(quote(variable_similarity(Titanic)), "weights = d$Freq"),
    list(quote(variable_similarity(table(mtcars$cyl, mtcars$gear))), "weights = d$Freq"),
    list(quote(variable_similarity(cbind(a = 1:5, n = c(3, 1, 2, 5, 4)), weights = c(3, 1, 2, 5, 4))),
         "variable 'n' holds the weights themselves"),
    list(quote(variable_similarity(cbind(1:5, c(2, 2, 2, 2, 2), 1:5), weights = c(0, 1, 1, 1, 1))),
         "variable 'V2' is constant"))
  for (case in cases)
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE, label = deparse(case[[1]]))
})

test_that("an interrupted tie null leaves the random stream as it was", {
  set.seed(25)
  x <- cbind(rnorm(20000), round(rnorm(20000), 2), round(rnorm(20000), 1))
  before <- .Random.seed
  # A run predicted to take over a minute says so before it starts.
  expect_message(got <- interrupted_after(function()
    variable_similarity(x, replicates = 1e5, progress = FALSE)),
    "variable_similarity: this run is predicted to take about [0-9]+ minutes")
  expect_match(got$message, "reached elapsed time limit")
  expect_lt(got$seconds, 5)
  expect_identical(.Random.seed, before)
})
