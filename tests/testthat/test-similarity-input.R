# The one reader of similarity input (tarvok_hclust and tarvok_levels), its
# messages, and the checks made before anything is allocated.

quiet <- function(expr) suppressMessages(expr)

test_that("a dist is read as the similarities 1 - d by both readers", {
  d <- dist(USArrests[1:20, ])
  for (pair in list(c("average", "average"), c("minimum", "complete"), c("single", "single"))) {
    ours <- tarvok_hclust(d, pair[1])
    theirs <- stats::hclust(d, pair[2])
    expect_identical(ours$merge, theirs$merge, label = pair[1])
    if (pair[1] != "single") expect_equal(ours$height, theirs$height, tolerance = 1e-12)
  }
  expect_identical(ours$labels, rownames(USArrests)[1:20])
  tree <- stats::hclust(d, "average")
  m <- 1 - as.matrix(d)
  expect_identical(tarvok_levels(tree, d)$z, tarvok_levels(tree, m)$z)
  # A probability criterion refuses 1 - d outside [0, 1], naming the range.
  expect_error(tarvok_hclust(d, "fisher"), "values from -")
})

test_that("labels must match the objects", {
  s <- quiet(object_similarity(USArrests[1:5, ]))
  tree <- tarvok_hclust(s)
  for (labels in list(letters[1:4], letters[1:6])) {
    bad <- s
    attr(bad, "Labels") <- labels
    expect_error(tarvok_hclust(bad), sprintf("'s' has %d labels for 5 objects", length(labels)),
                 fixed = TRUE)
    expect_error(tarvok_levels(tree, bad), "labels for 5 objects", fixed = TRUE)
    proxy_like <- structure(as.vector(unclass(s)), Size = 5L, Labels = labels,
                            class = c("simil", "dist"))
    expect_error(tarvok_hclust(proxy_like), "labels for 5 objects", fixed = TRUE)
  }
  bad_dist <- structure(1:3, Size = 4L, class = "dist")
  expect_error(tarvok_hclust(bad_dist), "damaged dist object", fixed = TRUE)
})

test_that("NaN similarities draw one warning that says how many and what the criterion does", {
  set.seed(1)
  p <- matrix(runif(36), 6)
  p <- (p + t(p)) / 2
  p[1, 2] <- p[2, 1] <- NaN
  effects <- list(
    penalized_max = "ignores the NaN beside a number", minimum = "ignores the NaN beside a number",
    average = "carries the NaN into every merge", tippett = "carries the NaN into every merge",
    uniform_sum = "never merges a NaN pair")
  for (name in names(effects)) {
    warnings <- character(0)
    tree <- withCallingHandlers(tarvok_hclust(p, name), warning = function(w) {
      warnings <<- c(warnings, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
    expect_length(warnings, 1)
    expect_match(warnings, "'s' holds 1 NaN similarity (of 15 pairs)", fixed = TRUE)
    expect_match(warnings, effects[[name]], fixed = TRUE)
    expect_match(warnings, sprintf("%d of the 5 merges have height NaN", sum(is.na(tree$height))),
                 fixed = TRUE)
  }
  # Criteria that never merge a NaN pair and carry it into the clusters
  # cannot finish here; they say why instead of warning.
  for (name in c("fisher", "normal", "complete_power"))
    expect_error(tarvok_hclust(p, name), "could not merge every cluster: 's' holds 1 NaN similarity",
                 fixed = TRUE, label = name)
  # The issue's case: under minimum a NaN pair is merged first, silently
  # before; the warning now comes with it.
  expect_warning(tarvok_hclust(p, "minimum"), "merges can differ")
  # Infinite similarities are named as such where they make NaN heights or
  # an unfinished tree; all NaN or -Inf is refused.
  p[1, 2] <- p[2, 1] <- -Inf
  expect_error(tarvok_hclust(p, "average"),
               "could not merge every cluster: 's' holds 1 similarity -Inf; a pair at -Inf is never merged",
               fixed = TRUE)
  q <- p
  q[3, 4] <- q[4, 3] <- Inf
  expect_warning(tree <- tarvok_hclust(q, "penalized_max"),
                 "merges have height NaN: 's' holds 1 similarity Inf and 1 similarity -Inf", fixed = TRUE)
  expect_true(anyNA(tree$height))
  # An Inf similarity alone is merged first, at an infinite distance.
  expect_warning(tree <- tarvok_hclust(abs(q), "average"),
                 "2 of the 5 merges have an infinite height: 's' holds 2 similarities Inf", fixed = TRUE)
  expect_identical(tree$height[1], -Inf)
  p[p != -Inf] <- NaN
  expect_error(tarvok_hclust(p, "average"), "every similarity is NaN or -Inf", fixed = TRUE)
})

test_that("values outside [0, 1] are shown with the digits that put them outside", {
  set.seed(2)
  p <- matrix(runif(25, 0.5, 0.9), 5)
  p <- (p + t(p)) / 2
  cases <- list(list(1.0000001, "to 1.0000001:"), list(Inf, "to Inf:"),
                list(-1e-12, "from -1e-12 to"), list(-Inf, "from -Inf to"))
  for (case in cases) {
    q <- p
    q[2, 1] <- q[1, 2] <- case[[1]]
    expect_error(tarvok_hclust(q, "fisher"), case[[2]], fixed = TRUE, label = format(case[[1]]))
  }
  # Values inside the range are shown short.
  q <- p
  q[2, 1] <- q[1, 2] <- 2
  expect_error(tarvok_hclust(q, "fisher"), sprintf("values from %s to 2:", format(min(q[lower.tri(q)]), digits = 4)),
               fixed = TRUE)
})

test_that("scalar arguments are checked alike everywhere", {
  s <- quiet(object_similarity(USArrests[1:5, ]))
  cases <- list(
    list(quote(tarvok_hclust(s, "average", epsilon = Inf)), "'epsilon' must be one finite number"),
    list(quote(tarvok_hclust(s, "penalized_max", epsilon = "1")), "'epsilon' must be one finite number"),
    list(quote(tarvok_hclust(s, "penalized_max", epsilon = 1:2)), "'epsilon' must be one finite number"),
    list(quote(variable_similarity(mtcars, replicates = NA)), "'replicates' must be one whole number of at least 1"),
    list(quote(variable_similarity(mtcars, replicates = 2^31)), "'replicates' must be one whole number"),
    list(quote(variable_similarity(mtcars, progress = NA)), "'progress' must be TRUE or FALSE"),
    list(quote(tarvok_bootstrap(USArrests[1:8, ], nboot = 2.5)), "'nboot' must be one whole number of at least 1"),
    list(quote(tarvok_levels(tarvok_hclust(s), s, reference = list(data = USArrests[1:5, ], nnull = 5))),
         "'nnull' must be one whole number of at least 19 (a Monte-Carlo p-value"),
    list(quote(tarvok_hclust(USArrests, "average")), "50 rows and 4 columns, as data have: compute the similarities first"),
    list(quote(tarvok_levels(tarvok_hclust(s), as.matrix(USArrests[1:5, ]))), "e.g. object_similarity(x)"),
    list(quote(tarvok_hclust(-s, "average")), "transform the matrix, e.g. -as.matrix(s)"))
  for (case in cases)
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE, label = deparse(case[[1]]))
})

# A tree of the /proc and /sys files the memory check reads; NULL leaves a
# file out.
fake_system <- function(meminfo = "MemAvailable:   12000000 kB", limits = "unlimited",
                        vmsize = 1000000, cgroup = NULL, groups = list()) {
  root <- tempfile("system")
  put <- function(path, lines) {
    if (is.null(lines)) return()
    dir.create(dirname(file.path(root, path)), recursive = TRUE, showWarnings = FALSE)
    writeLines(lines, file.path(root, path))
  }
  put("proc/meminfo", c("MemTotal:       24000000 kB", meminfo))
  put("proc/self/limits", c("Limit                     Soft Limit           Hard Limit           Units",
                            sprintf("Max address space         %-20s unlimited            bytes", limits)))
  put("proc/self/status", sprintf("VmSize:\t%8.0f kB", vmsize))
  put("proc/self/cgroup", cgroup)
  for (dir in names(groups))
    for (file in names(groups[[dir]])) put(file.path("sys/fs/cgroup", dir, file), groups[[dir]][[file]])
  root
}

test_that("the memory available is the least the system and the process's limits leave", {
  available <- function(...) {
    root <- fake_system(...)
    on.exit(unlink(root, recursive = TRUE))
    a <- Tarvok:::available_memory(root)
    c(value = as.vector(a), source = if (is.null(attr(a, "source"))) NA_character_ else attr(a, "source"))
  }
  GB <- 1e9
  v2 <- function(max, current, inactive = 0)
    list(memory.max = max, memory.current = current, memory.stat = sprintf("inactive_file %s", inactive))
  cases <- list(
    list("MemAvailable alone", list(), c(12000000 * 1024, "system")),
    list("no MemAvailable, no limits", list(meminfo = NULL), c(NA, NA_character_)),
    list("an address-space limit (ulimit -v)", list(limits = "2000000000", vmsize = 500000),
         c(2e9 - 500000 * 1024, "address-space limit")),
    list("cgroup v2 memory.max, the inactive file cache free",
         list(cgroup = "0::/job", groups = list(job = v2("3000000000", "1500000000", "500000000"))),
         c(2e9, "memory limit of the process's control group")),
    list("cgroup v2 without a limit", list(cgroup = "0::/job", groups = list(job = v2("max", "1"))),
         c(12000000 * 1024, "system")),
    list("cgroup v2: a group above has the tighter limit",
         list(cgroup = "0::/batch/job", groups = list(batch = v2("1000000000", "400000000"),
                                                      `batch/job` = v2("3000000000", "300000000"))),
         c(6e8, "memory limit of the process's control group")),
    list("cgroup v1: the group's path not visible, the mounted group limits",
         list(cgroup = c("5:cpu:/", "4:memory:/task/7"),
              groups = list(memory = list(memory.limit_in_bytes = "4000000000",
                                          memory.usage_in_bytes = "1000000000",
                                          memory.stat = "total_inactive_file 0"))),
         c(3e9, "memory limit of the process's control group")),
    list("cgroup v1 unlimited", list(cgroup = "4:memory:/",
                                     groups = list(memory = list(memory.limit_in_bytes = "9223372036854771712",
                                                                 memory.usage_in_bytes = "5"))),
         c(12000000 * 1024, "system")))
  for (case in cases) {
    got <- do.call(available, case[[2]])
    expect_equal(as.double(got[["value"]]), as.double(case[[3]][1]), label = case[[1]])
    expect_identical(unname(got[["source"]]), unname(case[[3]][2]), label = case[[1]])
  }
})

test_that("under an address-space limit a call is refused before it allocates", {
  skip_on_os(c("windows", "mac", "solaris"))
  # The sanitizers' runtime needs more address space than any such limit.
  skip_if(grepl("asan", Sys.getenv("LD_PRELOAD")), "the sanitizer runtime is preloaded")
  skip_if(Sys.which("bash") == "", "no bash for ulimit")
  # 12000 objects, 3 pair vectors: 1.7 GB, beyond a limit of 1 GB above
  # what R itself takes. The child process reads its own limit.
  # Then, through tarvok_hclust, a similarity object of the library's
  # largest size whose values take no memory (a compact sequence).
  code <- paste('suppressMessages(library(Tarvok))',
                'r <- tryCatch(Tarvok:::check_memory(12000L, 3, "the level statistics"), error = conditionMessage)',
                'n <- 46340L; M <- n * (n - 1) / 2',
                'huge <- structure((-M):(-1), n = n, scale = "standard", class = "tarvok_simil")',
                'h <- tryCatch(tarvok_hclust(huge, "uniform_sum", precision = "double"), error = conditionMessage)',
                'cat(r, h, sep = "\\n")', sep = "; ")
  out <- system2("bash", c("-c", shQuote(sprintf("ulimit -v %d; '%s' -e '%s'", 1500000L,
                                                 file.path(R.home("bin"), "Rscript"), code))),
                 stdout = TRUE, stderr = TRUE, env = sprintf("R_LIBS=%s", paste(.libPaths(), collapse = ":")))
  expect_match(paste(out, collapse = "\n"),
               "the level statistics on 12000 objects needs about 1.7 GB (3 pair vectors of 0.6 GB) but only",
               fixed = TRUE)
  expect_match(paste(out, collapse = "\n"), "under the address-space limit", fixed = TRUE)
  expect_match(paste(out, collapse = "\n"),
               "criterion 'uniform_sum' on 46340 objects needs about 17.2 GB (2 pair vectors of 8.6 GB)",
               fixed = TRUE)
})

test_that("a call whose pair vectors would not fit in memory is refused up front", {
  check <- Tarvok:::check_memory
  expect_error(check(40000L, 2, "criterion 'fisher'", available = 8e9),
               "criterion 'fisher' on 40000 objects needs about 12.8 GB (2 pair vectors of 6.4 GB) but only 8.0 GB",
               fixed = TRUE)
  expect_identical(check(40000L, 2, "x", available = 13e9), 2 * 40000 * 39999 / 2 * 8)
  expect_silent(check(40000L, 2, "x", available = NA))
  expect_error(check(40000L, 2, "x", available = structure(8e9, source = "address-space limit")),
               "but only 8.0 GB of memory are available under the address-space limit", fixed = TRUE)
  # The copies each criterion holds, as the README's memory section lists them.
  copies <- function(code, scale = "standard", n = 20000L)
    Tarvok:::criterion_copies(code, scale, tarvok_criteria$probabilities[code], n)
  # The engine's one working copy, pnorm applied as it is made.
  expect_identical(vapply(1:8, copies, 0), c(1, 1, 1, 1, 1, 2, 1, 1))
  expect_identical(copies(6L, n = 16384L), 4)
  expect_identical(copies(5L, "probability"), 1)
  # On the tail scale the engine's working vector is the one copy; fisher
  # and uniform_sum add their pairs' statistics.
  tails <- function(code, n = 20000L)
    Tarvok:::criterion_copies(code, "standard", tarvok_criteria$probabilities[code], n, TRUE)
  expect_identical(vapply(1:8, tails, 0), c(1, 1, 1, 1, 2, 2, 1, 1))
  expect_identical(tails(6L, 16384L), 2)
  # penalized_max with a penalty keeps each cell's penalty and leaf tail.
  expect_identical(Tarvok:::criterion_copies(1L, "probability", FALSE, 20000L, TRUE, epsilon = 1), 3)
  expect_identical(Tarvok:::criterion_copies(1L, "probability", FALSE, 20000L, TRUE, epsilon = 0), 1)
})
