# Shared by every test file: the library as R reaches it, and a small
# compiled bridge to the routines that take scalars by value.

library(Tarvok)

tarvok_dll <- function() {
  dll <- getLoadedDLLs()[["Tarvok"]]
  if (is.null(dll)) stop("the Tarvok library is not loaded")
  dll[["path"]]
}

# .C into Tarvok; NaN and infinities are legitimate inputs here.
tk_c <- function(routine, ...) .C(routine, ..., NAOK = TRUE, PACKAGE = "Tarvok")

# Compiles sources (paths under dir, which may hold a Makevars) into
# dir/<name>.so with R CMD SHLIB and loads it.
shlib_load <- function(dir, name, sources) {
  old <- setwd(dir)
  on.exit(setwd(old))
  log <- system2(file.path(R.home("bin"), "R"),
                 c("CMD", "SHLIB", "-o", paste0(name, ".so"), sources),
                 stdout = TRUE, stderr = TRUE)
  so <- file.path(dir, paste0(name, ".so"))
  if (!file.exists(so)) stop("could not build ", name, ":\n", paste(log, collapse = "\n"))
  dyn.load(so)
}

# Compiles the bridge once per R session, into a temporary folder.
shim_env <- new.env()
shim_call <- function(entry, ...) {
  if (is.null(shim_env$dll)) {
    dir <- file.path(tempdir(), "tarvok-shim")
    dir.create(dir, showWarnings = FALSE)
    file.copy(test_path("shim", "shim.c"), dir, overwrite = TRUE)
    shim_env$dll <- shlib_load(dir, "shim", "shim.c")
  }
  .Call(entry, ..., PACKAGE = "shim")
}

# Value-form routines, called as other compiled code would call them.
value_d_di <- function(name, x, m) {
  len <- max(length(x), length(m))
  shim_call("shim_d_di", name, rep_len(as.double(x), len), rep_len(as.integer(m), len))
}
value_i_iii <- function(name, a, b, c) {
  len <- max(length(a), length(b), length(c))
  shim_call("shim_i_iii", name, rep_len(as.integer(a), len),
            rep_len(as.integer(b), len), rep_len(as.integer(c), len))
}
value_d_iii <- function(name, a, b, c) {
  len <- max(length(a), length(b), length(c))
  shim_call("shim_d_iii", name, rep_len(as.integer(a), len),
            rep_len(as.integer(b), len), rep_len(as.integer(c), len))
}
value_ioffst <- function(n, i, j) {
  len <- max(length(n), length(i), length(j))
  shim_call("shim_i_ppp", "ioffst_", rep_len(as.integer(n), len),
            rep_len(as.integer(i), len), rep_len(as.integer(j), len))
}
# double f(double *values, int m): list(value, values)
value_d_pi <- function(name, values, m = length(values))
  shim_call("shim_d_pi", name, as.double(values), as.integer(m))
# void f(double *data, int n, int p): the data after the call
value_v_pii <- function(name, data, n, p)
  shim_call("shim_v_pii", name, as.double(data), as.integer(n), as.integer(p))
# void f(double *data, int n, int p, double *out): list(data, out)
value_v_piip <- function(name, data, n, p, out)
  shim_call("shim_v_piip", name, as.double(data), as.integer(n), as.integer(p),
            as.double(out))
value_empirical_copula <- function(n, a, b)
  shim_call("shim_d_ipp", "empirical_copula", as.integer(n), as.integer(a),
            as.integer(b))
value_subset2binary <- function(members, count = length(members))
  shim_call("shim_i_pi", "subset2binary", as.integer(members), as.integer(count))
# c(returned value, value written to result)
value_fishersubset <- function(size_k, merge_lo, merge_hi, merge_count, sim_lo,
                               sim_hi, subset_bound, unused = 0L)
  shim_call("shim_fishersubset", as.integer(unused), as.integer(size_k),
            as.integer(merge_lo), as.integer(merge_hi), as.integer(merge_count),
            as.double(sim_lo), as.double(sim_hi), as.integer(subset_bound))

# Bitwise equality: doubles must agree in every bit (0 and -0 differ, NaN
# and NA differ). Reports the first positions that differ.
expect_bits <- function(actual, expected) {
  same <- identical(actual, expected, num.eq = FALSE)
  message <- "values differ in their bits"
  if (!same && is.numeric(actual) && is.numeric(expected) &&
      length(actual) == length(expected)) {
    differ <- which(!mapply(identical, actual, expected,
                            MoreArgs = list(num.eq = FALSE)))
    shown <- head(differ, 5)
    message <- paste0("values differ in their bits at ", length(differ),
                      " positions, e.g. ",
                      paste(sprintf("[%d] %.17g vs %.17g", shown, actual[shown],
                                    expected[shown]), collapse = ", "))
  } else if (!same) {
    message <- paste("values differ:", paste(utils::capture.output(
      utils::str(list(actual = actual, expected = expected))), collapse = "\n"))
  }
  expect(same, message)
  invisible(actual)
}

# R_pow_di(x, k) of R's C interface, elementwise.
value_pow_di <- function(x, k) {
  len <- max(length(x), length(k))
  shim_call("shim_pow_di", rep_len(as.double(x), len), rep_len(as.integer(k), len))
}
# The routine runs on the vectors passed, not on copies: after an error they
# show what was written before it. Pass vectors made for the call alone
# (for example x + 0), never ones that other variables share.
in_place_v_piip <- function(name, data, n, p, out)
  invisible(shim_call("shim_v_piip_in_place", name, data, as.integer(n),
                      as.integer(p), out))
in_place_objects <- function(data, n, p, out, sim_method)
  invisible(shim_call("shim_objects_in_place", data, as.integer(n),
                      as.integer(p), out, as.integer(sim_method)))

# The start value of every search for a maximum, -1e300 as the compiler
# rounds it. Written in hexadecimal: R parses decimal literals with long
# double arithmetic, which some environments (valgrind) carry out with less
# precision, and "-1e300" then becomes a neighbouring double.
search_start <- -0x1.7e43c8800759cp+996

# Runs a long call under an elapsed-time limit. R enforces the limit only
# where compiled code checks for interrupts, so a call that reaches its
# checks stops soon after the limit with R's error, and one that does not
# runs on to its end. Returns the error message and the seconds taken.
interrupted_after <- function(call, limit = 0.3) {
  start <- proc.time()[["elapsed"]]
  setTimeLimit(elapsed = limit, transient = TRUE)
  on.exit(setTimeLimit())
  message <- tryCatch({ call(); "ran to its end" },
                      error = function(e) conditionMessage(e))
  list(message = message, seconds = proc.time()[["elapsed"]] - start)
}

expect_interruptible <- function(call, label, within = 5) {
  got <- interrupted_after(call)
  expect_match(got$message, "reached elapsed time limit", label = label)
  expect_lt(got$seconds, within, label = label)
}

# The library's sources, when the tests run from the checkout (not from an
# installed package without them).
library_sources <- function() {
  src <- normalizePath(file.path(test_path(), "..", "..", "src"), mustWork = FALSE)
  if (file.exists(file.path(src, "frame", "tarvok.h")) &&
      file.exists(file.path(src, "Makevars"))) src else NULL
}

# Builds some of the library's sources (paths under src) with the package's
# flags plus `defines` into a library of their own, loads it and returns its
# name for .C(PACKAGE = ).
build_library_variant <- function(src, name, sources, defines) {
  dir <- file.path(tempdir(), name)
  unlink(dir, recursive = TRUE)
  for (sub in unique(dirname(sources))) {
    dir.create(file.path(dir, sub), recursive = TRUE, showWarnings = FALSE)
    file.copy(list.files(file.path(src, sub), pattern = "\\.(cpp|h)$", full.names = TRUE),
              file.path(dir, sub))
  }
  # Headers of the other folders, which the sources include.
  for (sub in setdiff(list.dirs(src, full.names = FALSE, recursive = FALSE), dirname(sources))) {
    dir.create(file.path(dir, sub), showWarnings = FALSE)
    file.copy(list.files(file.path(src, sub), pattern = "\\.h$", full.names = TRUE),
              file.path(dir, sub))
  }
  makevars <- readLines(file.path(src, "Makevars"))
  flags <- sub("^PKG_CXXFLAGS[[:space:]]*=[[:space:]]*", "",
               grep("^PKG_CXXFLAGS", makevars, value = TRUE))
  writeLines(c("CXX_STD = CXX17", paste("PKG_CXXFLAGS =", flags, defines)),
             file.path(dir, "Makevars"))
  shlib_load(dir, name, sources)
  name
}
