# Ctrl-C within a fraction of a second in the parts of a call that take
# long at large n but are not a loop of merges: one copula statistic of
# many observations, and the engines' working copy and huge-page move.
# R enforces setTimeLimit() where compiled code checks for interrupts
# (interrupted_after, helper-tarvok.R), so the time a call takes past the
# limit is the gap between two checks.

test_that("one copula statistic of many observations reaches interrupt checks", {
  # A single statistic at n = 40000 takes about 1.5 s (3 n^2 steps): it
  # was checked only once it was done.
  got <- interrupted_after(function() Tarvok:::simulate_null(40000L, 1L, FALSE), limit = 0.1)
  expect_match(got$message, "reached elapsed time limit")
  expect_lt(got$seconds, 0.5)
})

test_that("the engines' working copy and huge-page move reach interrupt checks", {
  skip_if_not(identical(Sys.getenv("TARVOK_TEST_LARGE"), "true"),
              "large case (2 GB): set TARVOK_TEST_LARGE=true")
  # At 16000 objects the pair vector is 1 GB: copied for the engine, then
  # moved onto huge pages, 0.3-0.5 s each, before the first merge.
  n <- 16000L
  sim <- runif(n * (n - 1) / 2)
  for (code in c(3L, 7L)) {
    got <- interrupted_after(function() Tarvok:::engine_run(sim, n, code, to_probability = code == 7L),
                             limit = 0.1)
    expect_match(got$message, "reached elapsed time limit", label = code)
    expect_lt(got$seconds, 0.3, label = code)
  }
})
