# The object-similarity pair loops are compiled for more than one vector
# unit and the loader picks one for the machine. Each variant is built here
# on its own from the library's sources (with the package's flags and the
# build switch that keeps only that variant) and must give the same bits as
# the library as loaded, for every similarity method.

machine_has_avx2 <- function() {
  if (!file.exists("/proc/cpuinfo")) return(FALSE)
  flags <- grep("^flags", readLines("/proc/cpuinfo", warn = FALSE), value = TRUE)
  length(flags) > 0 && grepl("\\bavx2\\b", flags[[1]])
}

# The object routines with only variant `code` (0 baseline, 1 AVX2).
build_variant <- function(src, code)
  build_library_variant(src, sprintf("tarvok_variant%d", code),
                        c("objects/object_similarity.cpp", "objects/numerical.cpp",
                          "objects/categorical.cpp", "frame/scratch.cpp"),
                        sprintf("-DTARVOK_PAIR_LOOP_VARIANT=%d", code))

objects_via <- function(package, data, n, p, out, method) {
  capture.output(res <- .C("similarity_objects", data = as.double(data),
                           n = as.integer(n), p = as.integer(p), out = as.double(out),
                           sim_method = as.integer(method), NAOK = TRUE,
                           PACKAGE = package))
  res[c("data", "out")]
}

test_that("every vector variant of the pair loops gives the library's bits", {
  src <- library_sources()
  skip_if(is.null(src), "the library's sources are not next to the tests")
  codes <- if (machine_has_avx2()) c(0L, 1L) else 0L
  variants <- vapply(codes, function(code) build_variant(src, code), "")
  on.exit(for (v in variants) dyn.unload(getLoadedDLLs()[[v]][["path"]]))

  # Shapes with whole blocks of pairs, ragged row ends and partly filled
  # lanes; values with ties, signed zeros and huge and tiny magnitudes.
  shapes <- data.frame(n = c(45L, 23L, 17L), p = c(7L, 26L, 1L))
  for (s in seq_len(nrow(shapes))) for (method in 1:5) {
    set.seed(300 + 10 * s + method)
    n <- shapes$n[s]
    p <- shapes$p[s]
    data <- switch(method,
                   rnorm(n * p) * 10^sample(-5:5, n * p, replace = TRUE),
                   round(rnorm(n * p) * 3),
                   sample(c(1:4, -0, 0, NaN), n * p, replace = TRUE),
                   as.double(sample(c(-2:9, 400), n * p, replace = TRUE)),
                   as.double(runif(n * p) < 0.4))
    if (method == 1) data[c(3, n + 5)] <- c(Inf, NaN)
    out <- rnorm(n * (n - 1) / 2)
    loaded <- objects_via("Tarvok", data, n, p, out, method)
    for (v in variants) {
      got <- objects_via(v, data, n, p, out, method)
      expect(identical(got, loaded, num.eq = FALSE),
             sprintf("%s, method %d, n = %d, p = %d: not the library's bits",
                     v, method, n, p))
    }
  }
})
