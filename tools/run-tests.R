# Runs the test suite against the package installed in the library folder
# given as the first argument, and closes with the line "N passed, N failed".
args <- commandArgs(trailingOnly = TRUE)
.libPaths(c(normalizePath(args[[1]]), .libPaths()))
suppressPackageStartupMessages(library(testthat))
library(Tarvok)

results <- testthat::test_dir("tests/testthat", package = "Tarvok",
                              load_package = "installed",
                              reporter = testthat::ProgressReporter$new(show_praise = FALSE),
                              stop_on_failure = FALSE)
table <- as.data.frame(results)
broken <- table$failed > 0 | table$error
skipped <- table$skipped & !broken
passed <- !broken & !skipped
cat(sprintf("\n%d passed, %d failed, %d skipped\n", sum(passed), sum(broken), sum(skipped)))
quit(status = if (any(broken)) 1L else 0L)
