# Threads: the count users set, and the same bits on any number of them.
# The threaded loops start only above a size that small tests never reach,
# so these tests lower it (option tarvok.threads.from) and every merge of a
# small case runs on threads, with chunks of zero, one or a few rows.

# 15 threads on a machine whose cores are busy wait a time slice at every
# barrier (about 10 ms): the count is run on a few cases only.
thread_counts <- c(1, 2, 4)
all_thread_counts <- c(1, 2, 4, 15)

# Runs f() once per thread count with every loop threaded; the results in
# a list, named by the count asked for.
on_thread_counts <- function(f, counts = thread_counts) {
  old <- options(tarvok.threads.from = 2)
  on.exit(options(old))
  kept <- getOption("tarvok.threads")
  on.exit(options(tarvok.threads = kept), add = TRUE)
  out <- lapply(counts, function(t) {
    tarvok_threads(t)
    tryCatch(f(), error = function(e) paste("error:", conditionMessage(e)))
  })
  names(out) <- counts
  out
}

expect_same_on_threads <- function(f, label, counts = thread_counts) {
  got <- on_thread_counts(f, counts)
  for (t in names(got)[-1])
    expect_identical(got[[t]], got[[1]], label = sprintf("%s on %s threads", label, t))
}

# Random similarities of n objects with ties (one decimal), and with NaN
# and -Inf where asked.
tied_similarities <- function(n, seed, nan = 0, minus_inf = 0, draw = runif) {
  set.seed(seed)
  m <- n * (n - 1) / 2
  s <- round(draw(m), 1)
  if (nan > 0) s[sample(m, nan)] <- NaN
  if (minus_inf > 0) s[sample(m, minus_inf)] <- -Inf
  s
}

test_that("tarvok_threads sets, reports and resets the count", {
  kept <- getOption("tarvok.threads")
  on.exit(options(tarvok.threads = kept))
  tarvok_threads(NULL)
  expect_true(is.integer(tarvok_threads()) && tarvok_threads() >= 1)
  old <- tarvok_threads(1)
  expect_identical(tarvok_threads(), 1L)
  expect_identical(getOption("tarvok.threads"), 1L)
  expect_identical(tarvok_threads(2), 1L)
  options(tarvok.threads = NULL)
  expect_identical(tarvok_threads(), old)
  for (bad in list(0, -1, 1.5, NA, "2", c(1, 2), Inf))
    expect_error(tarvok_threads(bad), "'threads' must be one whole number >= 1", label = deparse(bad))
  options(tarvok.threads = "many")
  expect_error(tarvok_threads(), "options\\(tarvok.threads = \\) must be")
})

test_that("the count respects the check limit, OMP_THREAD_LIMIT and the processors", {
  support <- Tarvok:::thread_support()
  skip_if(support[1] == 0L, "built without OpenMP: always one thread")
  kept <- getOption("tarvok.threads")
  env <- Sys.getenv(c("_R_CHECK_LIMIT_CORES_", "OMP_THREAD_LIMIT"), unset = NA)
  on.exit({
    options(tarvok.threads = kept)
    for (name in names(env))
      if (is.na(env[[name]])) Sys.unsetenv(name) else do.call(Sys.setenv, as.list(env[name]))
  })
  Sys.unsetenv(c("_R_CHECK_LIMIT_CORES_", "OMP_THREAD_LIMIT"))
  options(tarvok.threads = NULL)
  expect_identical(tarvok_threads(), max(1L, support[2] %/% 2L))
  options(tarvok.threads = 1000)
  expect_identical(tarvok_threads(), support[2])
  Sys.setenv(OMP_THREAD_LIMIT = "3")
  expect_identical(tarvok_threads(), min(3L, support[2]))
  Sys.setenv("_R_CHECK_LIMIT_CORES_" = "TRUE")
  expect_identical(tarvok_threads(), min(2L, support[2]))
  Sys.setenv("_R_CHECK_LIMIT_CORES_" = "false")
  expect_identical(tarvok_threads(), min(3L, support[2]))
})

test_that("a future worker runs on one thread unless asked for more", {
  skip_if_not_installed("future")
  skip_if(Tarvok:::thread_support()[1] == 0L, "built without OpenMP")
  skip_if(Tarvok:::thread_support()[2] < 2L, "one processor")
  kept <- getOption("tarvok.threads")
  on.exit(options(tarvok.threads = kept), add = TRUE)
  options(tarvok.threads = NULL)
  # A worker of its own (a new R process): one thread, or what it asks for.
  old_plan <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old_plan), add = TRUE)
  lib <- .libPaths()
  expect_identical(future::value(future::future({
    .libPaths(lib)
    Tarvok::tarvok_threads()
  })), 1L)
  expect_identical(future::value(future::future({
    .libPaths(lib)
    Tarvok::tarvok_threads(2)
    Tarvok::tarvok_threads()
  })), 2L)
  # A forked worker: one thread even when asked (see the fork test below).
  if (future::supportsMulticore()) {
    future::plan(future::multicore, workers = 2)
    expect_identical(future::value(future::future({
      Tarvok::tarvok_threads(2)
      Tarvok::tarvok_threads()
    })), 1L)
  }
  # A sequential plan evaluates in this process: nothing to share there.
  future::plan(future::sequential)
  expect_identical(future::value(future::future(Tarvok::tarvok_threads())),
                   Tarvok::tarvok_threads())
})

test_that("criteria 1, 3 and 4 on threads give the library routine's merges and heights", {
  run <- Tarvok:::engine_run
  cases <- expand.grid(seed = 1:6, code = c(1L, 3L, 4L))
  for (r in seq_len(nrow(cases))) {
    seed <- cases$seed[r]
    code <- cases$code[r]
    set.seed(seed)
    n <- sample(3:24, 1)
    m <- n * (n - 1) / 2
    s <- tied_similarities(n, seed, nan = if (seed %% 3 == 0) max(1, m %/% 20) else 0,
                           minus_inf = if (seed %% 4 == 0) 2 else 0)
    lib <- tryCatch(run_nn(n, code, s, rep(1, n), 0.5),
                    error = function(e) paste("error:", conditionMessage(e)))
    if (!is.character(lib))
      lib <- list(merge_lo = lib$merge_lo[-n], merge_hi = lib$merge_hi[-n],
                  height = lib$height[-n])
    got <- on_thread_counts(function() {
      out <- run(s, n, code, 0.5)
      list(merge_lo = out$merge_lo[-n], merge_hi = out$merge_hi[-n], height = out$height[-n])
    }, if (seed == 3) all_thread_counts else thread_counts)
    for (t in names(got))
      expect_identical(got[[t]], lib, label = sprintf("seed %d, criterion %d, %s threads", seed, code, t))
  }
})

test_that("the tail engines give the same trees and log heights on any number of threads", {
  cases <- expand.grid(seed = 1:3, code = c(2L, 5L, 6L, 7L, 8L), scale = c("standard", "given"),
                       stringsAsFactors = FALSE)
  for (r in seq_len(nrow(cases))) {
    seed <- cases$seed[r]
    set.seed(seed)
    n <- sample(3:24, 1)
    m <- n * (n - 1) / 2
    s <- tied_similarities(n, seed, nan = if (seed %% 3 == 0) max(1, m %/% 25) else 0,
                           draw = if (cases$scale[r] == "given") runif else rnorm)
    expect_same_on_threads(function()
      Tarvok:::tail_engine_run(s, n, cases$code[r], 0.7, cases$scale[r]),
      sprintf("seed %d, criterion %d, %s", seed, cases$code[r], cases$scale[r]),
      if (seed == 3 && cases$scale[r] == "standard") all_thread_counts else thread_counts)
  }
})

test_that("fisher and uniform_sum defer alike on threads when the pieces of a row are long", {
  # The pieces of a merge's update share the survivor row's running
  # maximum, read every few cells, so which scores wait for a rescan
  # depends on the schedule; the trees must not. Rows of a few hundred
  # live clusters (tens of cells per piece, at the usual threshold of
  # these criteria), ties in the statistics, sums near the law's middle.
  cases <- expand.grid(code = c(5L, 6L), n = c(200L, 340L), digits = c(1, 3))
  kept <- getOption("tarvok.threads")
  on.exit(options(tarvok.threads = kept))
  for (r in seq_len(nrow(cases))) {
    set.seed(r)
    n <- cases$n[r]
    s <- round(rnorm(n * (n - 1) / 2), cases$digits[r])
    counts <- if (r == 2) all_thread_counts else thread_counts
    trees <- lapply(counts, function(t) {
      tarvok_threads(t)
      Tarvok:::tail_engine_run(s, n, cases$code[r], 1, "standard")
    })
    for (t in seq_along(counts)[-1])
      expect_identical(trees[[t]], trees[[1]],
                       label = sprintf("criterion %d, n = %d, %g digits, %d threads",
                                       cases$code[r], n, cases$digits[r], counts[t]))
  }
})

test_that("the engines give identical trees on threads beyond the usual threshold (large)", {
  skip_if_not(identical(Sys.getenv("TARVOK_TEST_LARGE"), "true"), "large cases")
  # Beyond the usual size from which merges run on threads, without the
  # lowered bound.
  for (criterion in c("average", "minimum", "penalized_max", "tippett", "fisher",
                      "uniform_sum", "complete_power", "normal")) {
    set.seed(3)
    n <- 3000
    s <- round(rnorm(n * (n - 1) / 2), 2)
    # NaN pairs spread through unions under the combining criteria until
    # nothing is left to merge (an error, the same on any thread count):
    # those criteria get trees without them.
    if (criterion %in% c("average", "minimum", "penalized_max", "tippett"))
      s[sample(length(s), 50)] <- NaN
    kept <- getOption("tarvok.threads")
    trees <- lapply(c(1, 4, 15), function(t) {
      tarvok_threads(t)
      if (criterion %in% c("average", "minimum", "penalized_max"))
        Tarvok:::engine_run(s, n, Tarvok:::criterion_choice(criterion)$code, 1)
      else
        Tarvok:::tail_engine_run(s, n, Tarvok:::criterion_choice(criterion)$code, 1, "standard")
    })
    options(tarvok.threads = kept)
    expect_identical(trees[[2]], trees[[1]], label = criterion)
    expect_identical(trees[[3]], trees[[1]], label = criterion)
  }
})

test_that("the library links no OpenMP runtime", {
  nm <- Sys.which("nm")
  skip_if(nm == "", "nm is not installed")
  undefined <- system2(nm, c("-D", "--undefined-only", shQuote(tarvok_dll())), stdout = TRUE)
  expect_false(any(grepl("GOMP_|omp_|__kmpc", undefined)))
})

test_that("the pair ranks are the same on threads: a stable sort", {
  cases <- list(ties = function(n) round(rnorm(n), 1),
                missing = function(n) { x <- round(rnorm(n), 2); x[seq(1, n, 7)] <- NA; x[3] <- NaN; x },
                zeros = function(n) c(-0, 0, sample(c(-0, 0, 1), n - 2, TRUE)),
                constant = function(n) rep(2, n),
                wide = function(n) c(-Inf, Inf, rnorm(n - 2) * 10^sample(-300:300, n - 2, TRUE)))
  for (name in names(cases)) {
    set.seed(4)
    x <- cases[[name]](3000)
    got <- on_thread_counts(function() .Call(Tarvok:::C_ext_pair_ranks, x), all_thread_counts)
    for (t in names(got)[-1]) expect_identical(got[[t]], got[[1]], label = sprintf("%s, %s threads", name, t))
    expect_identical(got[[1]]$order, order(x, method = "radix"), label = name)
  }
})

test_that("object similarities of complete data are the library's on any number of threads", {
  # Ties in every kind (few distinct values), a constant-free fixture big
  # enough for several row blocks and pass blocks once the threshold is 2.
  set.seed(6)
  n <- 70L
  values <- function(k) sample(k, n, TRUE)
  kinds <- list(
    numerical = matrix(round(rnorm(n * 4), 1), n, 4),
    cosine = matrix(round(rnorm(n * 5), 1) + 0.5, n, 5),
    categorical = sapply(1:4, function(v) values(3)),
    ordinal = sapply(1:3, function(v) values(4)),
    # every object with a 1 somewhere (objects with none take another path)
    boolean = pmax(sapply(1:6, function(v) values(2) - 1), diag(6)[values(6), ]),
    # 13 variables: four quads of lanes, the last padded, split over threads
    numerical = matrix(round(rnorm(n * 13), 1), n, 13))
  for (k in seq_along(kinds)) {
    type <- names(kinds)[k]
    x <- kinds[[k]]
    capture.output(library_values <- .C("similarity_objects", data = as.double(x), n = n,
                                        p = ncol(x), out = double(n * (n - 1) / 2),
                                        sim_method = Tarvok:::object_types[[type]],
                                        PACKAGE = "Tarvok")$out)
    got <- on_thread_counts(function() quiet_values(x, type), all_thread_counts)
    for (t in names(got))
      expect_identical(got[[t]], library_values,
                       label = sprintf("%s (%d variables) on %s threads", type, ncol(x), t))
  }
  mixed <- data.frame(a = kinds$numerical[, 1], b = factor(kinds$categorical[, 1]),
                      c = ordered(kinds$ordinal[, 1]), d = kinds$boolean[, 1] == 1)
  expect_same_on_threads(function() quiet_values(mixed, "mixed"), "mixed", all_thread_counts)
})

test_that("the variables' sums split over threads are the library's over many bands", {
  # 3000 objects: 4.5 million pairs, more than one band of rows per
  # parallel region; 9 variables in three quads, two threads taking two
  # quads and one.
  set.seed(8)
  x <- matrix(round(rnorm(3000 * 9), 2), 3000, 9)
  for (type in c("numerical", "cosine")) {
    capture.output(library_values <- .C("similarity_objects", data = as.double(x), n = nrow(x),
                                        p = ncol(x), out = double(nrow(x) * (nrow(x) - 1) / 2),
                                        sim_method = Tarvok:::object_types[[type]],
                                        PACKAGE = "Tarvok")$out)
    got <- on_thread_counts(function() quiet_values(x, type), c(2, 4))
    for (t in names(got))
      expect_identical(got[[t]], library_values, label = sprintf("%s on %s threads", type, t))
  }
})

test_that("mixed similarities are combined alike on any number of threads", {
  # 400 objects: five blocks of pairs side by side; missing values leave
  # some kinds without a value for some pairs (the rescaled pairs), and two
  # objects with nothing observed leave pairs NaN in every kind.
  set.seed(9)
  n <- 400L
  x <- data.frame(a = round(rnorm(n), 1), b = round(rnorm(n), 1),
                  c = factor(sample(letters[1:3], n, TRUE)),
                  d = ordered(sample(5, n, TRUE)))
  x$a[sample(n, 40)] <- NA
  x$c[sample(n, 60)] <- NA
  x[1:2, ] <- NA
  expect_same_on_threads(function() suppressWarnings(quiet_values(x, "mixed")),
                         "mixed with missing values", all_thread_counts)
})

test_that("the summary of a pair vector is R's on any number of threads", {
  # Blocks of 2^16 values: a block of NaN alone, zeros of both signs as the
  # extremes in several blocks (the first one counts), extremes at block
  # edges, and a vector with nothing but NaN.
  block <- 2^16
  summary_by_r <- function(v)
    c(suppressWarnings(min(v, na.rm = TRUE)), suppressWarnings(max(v, na.rm = TRUE)), sum(is.na(v)))
  zeros <- c(NA, rep(NaN, block - 1), rep(c(-0, 0), block / 2), rep(c(0, -0), block / 2))
  set.seed(10)
  edges <- runif(5 * block + 7)
  edges[c(block, 3 * block + 1)] <- -1
  edges[c(2 * block + 1, 4 * block)] <- 2
  edges[sample(length(edges), 100)] <- NA
  cases <- list(zeros = zeros, negated = -zeros, edges = edges, nothing = rep(NaN, 2 * block + 1))
  for (name in names(cases)) {
    v <- cases[[name]]
    got <- on_thread_counts(function() Tarvok:::value_summary(v), all_thread_counts)
    for (t in names(got)) {
      expect_identical(got[[t]], summary_by_r(v), label = sprintf("%s on %s threads", name, t))
      expect_identical(1 / got[[t]][1:2], 1 / summary_by_r(v)[1:2],
                       label = sprintf("signs of %s on %s threads", name, t))
    }
  }
})

test_that("object similarities with missing values or weights are the same on threads", {
  set.seed(5)
  x <- matrix(round(rnorm(120 * 5), 1), 120, 5)
  x[sample(length(x), 150)] <- NA
  x[1:2, ] <- NA  # two objects with nothing observed: their pairs are NaN
  for (type in c("numerical", "cosine"))
    for (w in list(rep(1, 5), c(2, 1, 1, 3, 1)))
      expect_same_on_threads(function()
        suppressWarnings(quiet_values(x, type, weights = w)),
        sprintf("%s, weights %s", type, paste(w, collapse = " ")), all_thread_counts)
})

test_that("a forked child runs on one thread after the parent used threads", {
  skip_on_os("windows")
  skip_if(Tarvok:::thread_support()[1] == 0L, "built without OpenMP")
  old <- options(tarvok.threads.from = 2)
  on.exit(options(old))
  kept <- tarvok_threads(4)
  on.exit(tarvok_threads(kept), add = TRUE)
  s <- tied_similarities(30, 1)
  here <- Tarvok:::engine_run(s, 30, 3L)
  # Without the fork rule the child's first parallel region never returns.
  there <- parallel::mclapply(1:2, function(i) {
    tarvok_threads(4)
    list(threads = tarvok_threads(), tree = Tarvok:::engine_run(s, 30, 3L))
  }, mc.cores = 2)
  for (child in there) {
    expect_identical(child$threads, 1L)
    expect_identical(child$tree, here)
  }
})
