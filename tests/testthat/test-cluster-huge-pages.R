# From many objects on, the engines move the pair vector onto huge pages
# before their first pass: every 2 MB piece is copied aside, handed back to
# the system and copied back. A build that does so on every case must give
# the library's bits in every output, the rewritten pair vector included
# (a piece lost or copied back to the wrong place would show there), on
# vectors of a few huge pages that start at any offset within a page.

test_that("moving the pair vector onto huge pages keeps every output bit", {
  src <- library_sources()
  skip_if(is.null(src), "the library's sources are not next to the tests")
  engines <- c("cluster/nn_engine.cpp", "cluster/exhaustive_engine.cpp",
               "criteria/pairwise.cpp", "criteria/sum_uniform.cpp",
               "criteria/fisher_subset.cpp", "frame/pair_index.cpp",
               "frame/scratch.cpp")
  moved <- build_library_variant(src, "tarvok_huge_pages", engines,
                                 "-DTARVOK_HUGE_PAGE_OBJECTS=2")
  on.exit(dyn.unload(getLoadedDLLs()[[moved]][["path"]]))

  # n = 1200 and 1500: 5.8 and 9.0 MB, two to four whole huge pages; n = 40
  # holds none (nothing moves). Values with ties, NaN, infinities and -0.
  # Code 0 writes nothing, so every input entry comes back as it was.
  cases <- data.frame(n = c(1200L, 1500L, 1200L, 1200L, 40L, 1500L, 1200L, 1500L),
                      method = c(3L, 4L, 1L, 8L, 3L, 7L, 0L, 0L),
                      engine = c(rep("nn", 3), "n3", "nn", "n3", "nn", "n3"))
  set.seed(71)
  for (i in seq_len(nrow(cases))) {
    n <- cases$n[i]
    method <- cases$method[i]
    m <- n * (n - 1) / 2
    sim <- round(runif(m), 3)
    sim[sample(m, 5)] <- c(NaN, -Inf, -0, 0, NaN)
    if (cases$engine[i] == "n3") sim[is.infinite(sim)] <- 0.5
    size <- as.double(sample(1:3, n, replace = TRUE))
    call <- if (cases$engine[i] == "nn")
      function(package) run_nn(n, method, sim, size, 0.5, package = package)
    else
      function(package) run_n3(n, method, sim, size, 0, package = package)
    loaded <- tryCatch(call("Tarvok"), error = conditionMessage)
    got <- tryCatch(call(moved), error = conditionMessage)
    expect(identical(got, loaded, num.eq = FALSE),
           sprintf("n = %d, criterion %d (%s): the build on huge pages differs from the library",
                   n, method, cases$engine[i]))
  }
})
