# Categorical and ordinal variables: similarities from the sorted column.

pair_values <- function(x, f) {
  n <- length(x)
  values <- numeric(0)
  for (i in 1:(n - 1)) for (j in (i + 1):n) values <- c(values, f(x[i], x[j]))
  values
}

# The arithmetic written out plainly, variable after variable. Returns the
# data with every column sorted (NaN last) and out with the contributions.
ref_categorical <- function(data, n, p, out) {
  if (p <= 0 || n < 2) return(list(data, out))
  for (v in seq_len(p)) {
    cells <- (v - 1) * n + seq_len(n)
    x <- data[cells]
    e <- pair_values(x, function(a, b) if (isTRUE(a == b)) 1 else 0)
    y <- sort(x, na.last = TRUE)
    data[cells] <- y
    share <- 0
    run <- 1
    for (k in 2:n) {
      if (isTRUE(y[k] == y[k - 1])) {
        run <- run + 1
      } else {
        share <- share + (run / n)^2
        run <- 1
      }
    }
    share <- share + (run / n)^2
    sd <- sqrt(share * (1 - share))
    for (k in seq_along(e)) out[k] <- out[k] + (e[k] - share) / sd
  }
  list(data, out)
}

# The histogram is scanned in full here, empty cells included.
ref_ordinal <- function(data, n, p, out) {
  if (p <= 0 || n < 2) return(list(data, out))
  nn <- as.double(n) * n
  for (v in seq_len(p)) {
    cells <- (v - 1) * n + seq_len(n)
    x <- data[cells]
    r <- pair_values(x, function(a, b) abs(a - b))
    y <- sort(x)
    data[cells] <- y
    count <- 1L  # count[c + 1] is cell c
    cell <- 0
    for (k in 2:n) {
      if (y[k] == y[k - 1]) {
        count[cell + 1] <- count[cell + 1] + 1L
      } else {
        step <- cell + trunc(y[k] - y[k - 1])
        if (step > cell + 1) count[(cell + 2):step] <- 0L
        count[step + 1] <- 1L
        cell <- step
      }
    }
    cells_used <- cell + 1
    total <- 0
    squares <- 0
    if (cells_used > 1) for (l in 0:(cells_used - 2)) for (k in (l + 1):(cells_used - 1)) {
      weight <- as.double(count[l + 1]) * count[k + 1]
      total <- total + weight * (k - l)
      squares <- squares + weight * (k - l)^2
    }
    range <- cells_used - 1
    mu <- range - 2 * total / nn
    sd <- sqrt(2 * squares / nn - 4 * total^2 / (nn * nn))
    for (k in seq_along(r)) out[k] <- out[k] + (range - r[k] - mu) / sd
  }
  list(data, out)
}

test_that("worked values", {
  cat_res <- value_v_piip("similarity_categorical", c(1, 1, 2, 3), 4L, 1L, double(6))
  expect_equal(cat_res[[2]], c(1.2909944, rep(-0.7745967, 5)), tolerance = 1e-6)
  ord_res <- value_v_piip("similarity_ordinal", c(1, 2, 2, 4), 4L, 1L, double(6))
  expect_equal(ord_res[[2]], c(0.1186782, 0.1186782, -1.7801725, 1.0681035,
                               -0.8307472, -0.8307472), tolerance = 1e-6)
  # All values different: b = 1/n, every pair -1/sqrt(n - 1).
  distinct <- value_v_piip("similarity_categorical", c(5, -2, 7, 0, 1), 5L, 1L,
                           double(10))
  expect_equal(distinct[[2]], rep(-1 / 2, 10), tolerance = 1e-12)
  for (routine in c("similarity_categorical", "similarity_ordinal"))
    expect_equal(value_v_piip(routine, c(4, 9), 2L, 1L, 0)[[2]], -1, info = routine)
  # Ranks 1..300 without ties: a unit of distance moves a pair by 1/sigma.
  set.seed(3)
  ranks <- sample(300)
  res <- value_v_piip("similarity_ordinal", ranks, 300L, 1L, double(300 * 299 / 2))
  distance <- as.vector(dist(ranks))
  gap <- res[[2]][distance == 1][1] - res[[2]][distance == 299][1]
  expect_equal(298 / gap, 70.711071, tolerance = 1e-8)
  expect_bits(res[[1]], as.double(1:300))
})

test_that("the routines match the plain arithmetic bit for bit", {
  # Random columns with ties, NaN (categorical), gaps and negative codes
  # (ordinal), out non-zero on entry. Ordinal gaps wide enough to grow the
  # histogram more than once, also after a narrow first column.
  kinds <- list(
    categorical = list(routine = "similarity_categorical", ref = ref_categorical,
                       values = function(k) {
                         x <- sample(c(1:3, 2.5, -0, NaN), k, replace = TRUE)
                         x }),
    ordinal = list(routine = "similarity_ordinal", ref = ref_ordinal,
                   values = function(k)
                     as.double(sample(c(-3:4, sample(30:140, 2)), k, replace = TRUE))))
  for (kind in names(kinds)) for (seed in 1:40) {
    set.seed(seed)
    n <- sample(2:10, 1)
    p <- sample(1:4, 1)
    data <- kinds[[kind]]$values(n * p)
    out <- rnorm(n * (n - 1) / 2)
    res <- value_v_piip(kinds[[kind]]$routine, data, n, p, out)
    expected <- kinds[[kind]]$ref(data, n, p, out)
    info <- sprintf("%s, seed %d", kind, seed)
    expect(identical(res[[2]], expected[[2]], num.eq = FALSE),
           paste0(info, ": out differs from the plain arithmetic"))
    expect(identical(res[[1]], expected[[1]], num.eq = FALSE),
           paste0(info, ": the data are not the sorted columns"))
  }
  # Values 1 and 80 only: cell 79 is reached in one step on the first variable.
  data <- c(1, 80, 80, 1, 80, 1, 2, 3, 2, 1, 2, 3)
  res <- value_v_piip("similarity_ordinal", data, 6L, 2L, double(15))
  expect_bits(res[[2]], ref_ordinal(data, 6L, 2L, double(15))[[2]])
})

test_that("wide shapes match the plain arithmetic bit for bit", {
  # Rows long enough for whole blocks of pairs and a ragged end; ordinal
  # columns with a narrow range (quotients by table) next to a wide one
  # (quotients by division).
  shapes <- data.frame(n = c(40L, 35L, 19L), p = c(1L, 3L, 6L))
  for (s in seq_len(nrow(shapes))) {
    set.seed(200 + s)
    n <- shapes$n[s]
    p <- shapes$p[s]
    out <- rnorm(n * (n - 1) / 2)
    categorical <- sample(c(1:4, NaN), n * p, replace = TRUE)
    ordinal <- as.double(sample(-2:6, n * p, replace = TRUE))
    ordinal[seq_len(n)] <- sample(c(0, 5, 1000), n, replace = TRUE)
    for (kind in c("categorical", "ordinal")) {
      data <- if (kind == "categorical") categorical else ordinal
      ref <- if (kind == "categorical") ref_categorical else ref_ordinal
      res <- value_v_piip(paste0("similarity_", kind), data, n, p, out)
      expect(identical(res[[2]], ref(data, n, p, out)[[2]], num.eq = FALSE),
             sprintf("%s, n = %d, p = %d: out differs from the plain arithmetic",
                     kind, n, p))
    }
  }
})

test_that("large whole numbers with a small range are read exactly", {
  shifted <- value_v_piip("similarity_ordinal", 2^53 + c(0, 2, 6, 2), 4L, 1L, double(6))
  plain <- value_v_piip("similarity_ordinal", c(0, 2, 6, 2), 4L, 1L, double(6))
  expect_bits(shifted[[2]], plain[[2]])
})

test_that("degenerate shapes", {
  for (routine in c("similarity_categorical", "similarity_ordinal")) {
    # A constant variable: every pair NaN.
    res <- value_v_piip(routine, c(1, 2, 3, 6, 6, 6), 3L, 2L, double(3))
    expect_true(all(is.nan(res[[2]])), info = routine)
    expect_bits(value_v_piip(routine, 4, 1L, 1L, double(0))[[2]], double(0))
    expect_bits(value_v_piip(routine, double(0), 0L, 2L, double(0))[[2]], double(0))
    expect_bits(value_v_piip(routine, double(0), 3L, 0L, c(1, 2, 3))[[2]], c(1, 2, 3))
    expect_error(value_v_piip(routine, 1, 46341L, 0L, c(1, 2)),
                 "too many objects: at most 46340 can be compared", fixed = TRUE)
  }
})

test_that("ordinal values that are not finite whole numbers are refused untouched", {
  cases <- list(
    list(bad = NaN, message = "ordinal variables must hold finite whole numbers"),
    list(bad = NA, message = "ordinal variables must hold finite whole numbers"),
    list(bad = Inf, message = "ordinal variables must hold finite whole numbers"),
    list(bad = -Inf, message = "ordinal variables must hold finite whole numbers"),
    list(bad = 2.5, message = "ordinal variables must hold finite whole numbers"),
    list(bad = 2^31 + 4,
         message = "the range of an ordinal variable must fit a 32-bit integer"))
  # The fault sits in the last column, after columns that would be sorted
  # and added if the check were made column by column.
  good <- c(3, 1, 2, 2, 5, 4, 1, 1)
  for (case in cases) {
    entry <- c(good, 2, case$bad, 3, 4)
    out_entry <- c(1, 2, 3, 4, 5, 6)
    data <- entry + 0
    out <- out_entry + 0
    expect_error(in_place_v_piip("similarity_ordinal", data, 4L, 3L, out),
                 case$message, fixed = TRUE)
    expect_bits(data, entry)
    expect_bits(out, out_entry)
    data <- entry + 0
    out <- out_entry + 0
    expect_output(expect_error(in_place_objects(data, 4L, 3L, out, 4L),
                               case$message, fixed = TRUE), NA)
    expect_bits(data, entry)
    expect_bits(out, out_entry)
  }
})
