# The object-similarity driver and the two normalisations.

objects_call <- function(data, n, p, out = double(max(0, n * (n - 1) / 2)),
                         sim_method)
  tk_c("similarity_objects", data = as.double(data), n = as.integer(n),
       p = as.integer(p), out = as.double(out), sim_method = as.integer(sim_method))

note <- function(kind)
  paste0("QVRsim: the objects are assumed to be described by ", kind)

methods <- list(
  list(code = 1L, note = note("numerical variables"), prepare = NULL,
       routine = "similarity_numerical_euclidean"),
  list(code = 2L, note = note("numerical variables"), prepare = "normalize_data",
       routine = "similarity_numerical_cosinus"),
  list(code = 3L, note = note("categorical variables"), prepare = NULL,
       routine = "similarity_categorical"),
  list(code = 4L, note = note("ranks induced by ordinal variables"),
       prepare = NULL, routine = "similarity_ordinal"),
  list(code = 5L, note = note("boolean variables"), prepare = "normalize_data",
       routine = "similarity_numerical_cosinus"))

# Plain normalisations, sums in index order.
ref_normalize_data <- function(data, n, p) {
  if (n <= 0 || p <= 0) return(data)
  for (i in seq_len(n)) {
    cells <- i + n * (seq_len(p) - 1)
    squares <- 0
    for (cell in cells) squares <- squares + data[cell]^2
    norm <- sqrt(squares)
    for (cell in cells) data[cell] <- data[cell] / norm
  }
  data
}
ref_normalize_similarity <- function(values) {
  m <- length(values)
  total <- 0
  for (k in seq_len(m)) total <- total + values[k]
  mean <- total / m
  squares <- 0
  for (k in seq_len(m)) squares <- squares + (values[k] - mean)^2
  sd <- sqrt(squares / m)
  list(sd, (values - mean) / sd)
}

test_that("worked values of the driver", {
  x2 <- c(0, 1, 2, 1, 1, 4)
  expect_output(res0 <- objects_call(c(0, 1, 2), 3, 1, sim_method = 1),
                note("numerical variables"), fixed = TRUE)
  expect_equal(res0$out, c(0.7071068, -1.4142136, 0.7071068), tolerance = 1e-6)
  expect_output(res1 <- objects_call(x2, 3, 2, sim_method = 1))
  expect_equal(res1$out, c(1.2247449, -1.2247449, 0), tolerance = 1e-6)
  expect_bits(res1$data, x2)
  expect_output(res2 <- objects_call(x2, 3, 2, sim_method = 2))
  expect_equal(res2$out, c(-1.4141683, 0.7168782, 0.6972901), tolerance = 1e-6)
  expect_equal(matrix(res2$data, 3),
               rbind(c(0, 1), c(0.7071068, 0.7071068), c(0.4472136, 0.8944272)),
               tolerance = 1e-6)
})

test_that("each method prints its note, prepares the data and standardises the sum", {
  set.seed(21)
  n <- 7L
  p <- 3L
  inputs <- list(rnorm(n * p), rnorm(n * p),
                 as.double(sample(c(1:3, NaN), n * p, replace = TRUE)),
                 as.double(sample(1:5, n * p, replace = TRUE)),
                 # every object has at least one true value
                 replace(as.double(sample(0:1, n * p, replace = TRUE)),
                         seq_len(n) + n * (seq_len(n) %% p), 1))
  for (method in methods) {
    data <- inputs[[method$code]]
    entry <- rnorm(n * (n - 1) / 2)
    printed <- capture.output(res <- objects_call(data, n, p, entry, method$code))
    expect_identical(printed, method$note)
    prepared <- if (is.null(method$prepare)) data
                else value_v_pii(method$prepare, data, n, p)
    added <- value_v_piip(method$routine, prepared, n, p, entry)
    expected <- value_d_pi("normalize_similarity", added[[2]])[[2]]
    info <- sprintf("method %d", method$code)
    expect(identical(res$out, expected, num.eq = FALSE),
           paste(info, ": out is not the standardised sum"))
    expect(identical(res$data, added[[1]], num.eq = FALSE),
           paste(info, ": the data are not left as the method leaves them"))
    # The result is standardised over the pairs, whatever out held on entry.
    expect_equal(mean(res$out), 0, tolerance = 1e-12)
    expect_equal(mean(res$out^2), 1, tolerance = 1e-12)
  }
})

test_that("with long rows the driver still gives the routine's sum, standardised", {
  # Rows of whole blocks of pairs and ragged ends, where the driver's sum of
  # the pair values is taken while the contributions are added.
  set.seed(22)
  n <- 38L
  p <- 3L
  for (method in methods) {
    data <- switch(method$code, rnorm(n * p), rnorm(n * p),
                   as.double(sample(c(1:3, NaN), n * p, replace = TRUE)),
                   as.double(sample(1:5, n * p, replace = TRUE)),
                   replace(as.double(sample(0:1, n * p, replace = TRUE)),
                           seq_len(n) + n * (seq_len(n) %% p), 1))
    entry <- rnorm(n * (n - 1) / 2)
    capture.output(res <- objects_call(data, n, p, entry, method$code))
    prepared <- if (is.null(method$prepare)) data
                else value_v_pii(method$prepare, data, n, p)
    added <- value_v_piip(method$routine, prepared, n, p, entry)
    expect(identical(res$out, ref_normalize_similarity(added[[2]])[[2]], num.eq = FALSE),
           sprintf("method %d: out is not the standardised sum", method$code))
  }
})

test_that("the data are left unchanged, row-scaled or column-sorted", {
  data <- c(3, -1, 2, 2, 0, 7, 1, 1, -5, 4, 4, 0)
  for (method in methods) {
    capture.output(r <- objects_call(data, 4, 3, sim_method = method$code))
    if (method$code == 1L) expect_bits(r$data, data)
    if (!is.null(method$prepare))
      expect_equal(rowSums(matrix(r$data, 4)^2), rep(1, 4), tolerance = 1e-15)
    if (method$code %in% 3:4)
      expect_bits(r$data, as.vector(apply(matrix(data, 4), 2, sort)))
  }
})

test_that("an object whose values are all zero turns every pair into NaN", {
  capture.output(res <- objects_call(c(0, 1, 1, 0, 1, 0), 3, 2, sim_method = 5))
  expect_true(all(is.nan(res$out)))
})

test_that("refused calls print nothing and leave data and out untouched", {
  data_entry <- c(2, 1, 3, 3, 1, 2)
  out_entry <- c(7, 8, 9)
  cases <- list(
    list(n = 3L, p = 2L, code = 0L, message = "invalid similarity method"),
    list(n = 3L, p = 2L, code = 6L, message = "invalid similarity method"),
    list(n = 3L, p = 2L, code = -1L, message = "invalid similarity method"),
    # The method code is judged before the number of objects.
    list(n = 46341L, p = 0L, code = 9L, message = "invalid similarity method"),
    list(n = 46341L, p = 0L, code = 1L,
         message = "too many objects: at most 46340 can be compared"),
    list(n = 100000L, p = 0L, code = 4L,
         message = "too many objects: at most 46340 can be compared"))
  for (case in cases) {
    data <- data_entry + 0
    out <- out_entry + 0
    expect_output(expect_error(in_place_objects(data, case$n, case$p, out, case$code),
                               case$message, fixed = TRUE), NA)
    expect_bits(data, data_entry)
    expect_bits(out, out_entry)
  }
})

test_that("fewer than two objects leave out empty", {
  for (n in 0:1) {
    capture.output(res <- objects_call(rep(1, n), n, 1, double(0), sim_method = 1))
    expect_bits(res$out, double(0))
  }
  # Two objects: the single pair is its own mean and the spread is 0.
  capture.output(res <- objects_call(c(1, 2), 2, 1, sim_method = 1))
  expect_true(is.nan(res$out))
})

test_that("normalize_data and normalize_similarity match the plain arithmetic", {
  for (seed in 1:20) {
    set.seed(seed)
    n <- sample(1:8, 1)
    p <- sample(1:5, 1)
    data <- rnorm(n * p) * 10^sample(-100:100, n * p, replace = TRUE)
    expect(identical(value_v_pii("normalize_data", data, n, p),
                     ref_normalize_data(data, n, p), num.eq = FALSE),
           sprintf("normalize_data, seed %d", seed))
    values <- rnorm(sample(1:30, 1)) * 10^sample(-5:5, 1)
    res <- value_d_pi("normalize_similarity", values)
    expect(identical(res, ref_normalize_similarity(values), num.eq = FALSE),
           sprintf("normalize_similarity, seed %d", seed))
  }
  # Long enough to run in several blocks between interrupt checks, with a
  # remainder that is not a multiple of four: the same numbers as one pass.
  set.seed(21)
  values <- rnorm(2 * 65536 + 7) * 1e3 + 5
  expect(identical(value_d_pi("normalize_similarity", values), ref_normalize_similarity(values),
                   num.eq = FALSE), "normalize_similarity over several blocks")
  # Nothing to read: the quotient 0/m is returned, NaN for m = 0.
  expect_true(is.nan(value_d_pi("normalize_similarity", double(0))[[1]]))
  expect_bits(value_v_pii("normalize_data", double(0), 0L, 3L), double(0))
  expect_bits(value_v_pii("normalize_data", c(1, 2), 2L, 0L), c(1, 2))
})
