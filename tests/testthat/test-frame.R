# The exported interface: the dynamic symbol table and the pair index.

exported_routines <- c(
  "tarvoknn_", "tarvokn3_", "hcass2_", "ioffst_", "offset",
  "tippett_", "complete_", "fisher_", "normal_",
  "truncated_pow", "psumunif", "cdf_sum_uniform", "uniform_",
  "ddf", "fishersubset_",
  "similarity_objects", "normalize_data", "normalize_similarity",
  "similarity_numerical_euclidean", "similarity_numerical_cosinus",
  "similarity_categorical", "similarity_ordinal",
  "empirical_copula", "simulate_empirical_copula", "similarity_empirical_copula",
  "inPartition", "max_dist", "subset2binary")

# The names in a shared object's dynamic symbol table, read by nm.
dynamic_symbols <- function(path) {
  nm <- Sys.which("nm")
  skip_if(nm == "", "nm is not installed")
  lines <- system2(nm, c("-D", "--defined-only", shQuote(path)), stdout = TRUE)
  # Lines read "address type name"; the names are the last field.
  vapply(strsplit(trimws(lines), "[[:space:]]+"), function(f) f[length(f)], "")
}

test_that("the library exports exactly its 28 routines", {
  names <- dynamic_symbols(tarvok_dll())
  expect_equal(setdiff(names, exported_routines), character())
  expect_equal(setdiff(exported_routines, names), character())
  # The internal kernel of the copula statistic stays hidden.
  expect_false("copula_kernel" %in% names)
})

test_that("the extension exports its registration routine only", {
  # It is linked from some of the library's sources too; their routines
  # must not appear beside the library's own.
  dll <- getLoadedDLLs()[["TarvokExt"]]
  expect_false(is.null(dll))
  expect_identical(dynamic_symbols(dll[["path"]]), "R_init_TarvokExt")
})

test_that("pair positions follow the pair-vector order", {
  pairs <- which(upper.tri(diag(4)), arr.ind = TRUE)
  pairs <- pairs[order(pairs[, "row"], pairs[, "col"]), ]
  expect_identical(value_ioffst(4L, pairs[, 1], pairs[, 2]), 1:6)
  expect_identical(value_i_iii("offset", 4L, pairs[, 1], pairs[, 2]), 0:5)
  expect_identical(value_ioffst(2L, 1L, 2L), 1L)
  expect_identical(value_i_iii("offset", 2L, 1L, 2L), 0L)
  # The last pair at the largest n whose index stays within 32 bits.
  expect_identical(value_ioffst(46341L, 46340L, 46341L), 1073720970L)
  expect_identical(value_i_iii("offset", 46341L, 46340L, 46341L), 1073720969L)
  n <- 13L
  expect_identical(value_ioffst(n, n - 1L, n), n * (n - 1L) %/% 2L)
})

test_that("ioffst_ reads its arguments without writing them", {
  res <- tk_c("ioffst_", n = 5L, i = 2L, j = 4L)
  expect_identical(res, list(n = 5L, i = 2L, j = 4L))
})

test_that("pair positions outside the served range wrap instead of overflowing", {
  big <- .Machine$integer.max
  # Defined 32-bit results whatever the arguments; in range they are exact.
  expect_type(value_ioffst(big, big, big), "integer")
  expect_type(value_i_iii("offset", -big, big, -5L), "integer")
  expect_identical(value_ioffst(46341L, 1L, 46341L), 46341L - 1L)
})

# The build files, read from the source tree (not there under R CMD check).
source_dir <- function() {
  src <- test_path("..", "..", "src")
  skip_if_not(file.exists(file.path(src, "sources.mk")), "no source tree here")
  src
}

make_list <- function(lines, variable) {
  # A make variable's value over its continuation lines.
  at <- grep(sprintf("^%s[[:space:]]*=", variable), lines)
  stopifnot(length(at) == 1)
  text <- lines[at]
  while (grepl("\\\\$", lines[at])) {
    at <- at + 1
    text <- c(text, lines[at])
  }
  words <- strsplit(trimws(gsub("\\\\", " ", sub("^[^=]*=", "", paste(text, collapse = " ")))),
                    "[[:space:]]+")[[1]]
  words[words != ""]
}

test_that("every platform builds every source, and Windows exports what ELF does", {
  src <- source_dir()
  lists <- readLines(file.path(src, "sources.mk"))
  listed <- c(make_list(lists, "LIBRARY_OBJECTS"), make_list(lists, "EXT_OBJECTS"))
  sources <- list.files(src, pattern = "\\.cpp$", recursive = TRUE)
  expect_setequal(unique(listed), sub("\\.cpp$", ".o", sources))
  # Both make files take the lists from there, OBJECTS being set in the
  # file itself (R's installer looks for it).
  for (file in c("Makevars.in", "Makevars.win")) {
    lines <- readLines(file.path(src, file))
    expect_true("include sources.mk" %in% lines, label = file)
    expect_true("OBJECTS = $(LIBRARY_OBJECTS)" %in% lines, label = file)
  }
  # The .def files export what the symbol tables hold on ELF systems.
  exports <- function(path) {
    lines <- trimws(readLines(path))
    lines[seq(match("EXPORTS", lines) + 1, length.out = length(lines) - match("EXPORTS", lines))]
  }
  expect_setequal(exports(file.path(src, "Tarvok-win.def")), exported_routines)
  expect_identical(exports(file.path(src, "glue", "TarvokExt-win.def")), "R_init_TarvokExt")
})
