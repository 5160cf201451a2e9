# Ctrl-C within a fraction of a second in the parts of a call that take
# long at large n but are not a loop of merges: one copula statistic of
# many observations.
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
