# Results at a glance and as data: the levels' print and summary, the
# bootstrap's summary, one row per level or node for ggplot2, and the
# variables' print where similarities round to 1.

test_that("the levels print lists only rises, and summary and as.data.frame read the levels", {
  s <- suppressMessages(object_similarity(attitude))
  levels <- tarvok_levels(tarvok_hclust(s), s, suggest = "z")
  # attitude's curve has a local peak of dz at a level where z falls.
  falls <- levels$clusters[levels$peak & levels$dz < 0]
  expect_gt(length(falls), 0)
  shown <- capture.output(print(levels, max_levels = 30))
  expect_true(any(grepl("levels where z rises (dz > 0) more than at both neighbouring levels", shown, fixed = TRUE)))
  listed <- utils::read.table(text = shown[(grep("neighbouring levels", shown) + 1):length(shown)],
                              header = TRUE)
  expect_true(all(listed$dz > 0))
  expect_setequal(listed$clusters, levels$clusters[levels$peak & levels$dz > 0])

  table <- as.data.frame(levels)
  expect_identical(class(table), "data.frame")
  expect_identical(nrow(table), 29L)
  expect_null(attr(table, "exact"))
  expect_identical(table$clusters[table$suggested], attr(levels, "suggested"))
  expect_identical(table$searched, table$clusters >= 2 & table$clusters <= 20)
  expect_identical(table$z, levels$z)
  built <- ggplot2::ggplot_build(ggplot2::ggplot(table, ggplot2::aes(clusters, z)) + ggplot2::geom_line())
  expect_identical(nrow(built$data[[1]]), 29L)

  said <- capture.output(print(summary(levels)))
  expect_match(said[1], "Levels of a tree of 30 objects: 29 levels, uncalibrated")
  expect_true(any(grepl(sprintf("largest z (no test): %d clusters", attr(levels, "suggested")), said,
                        fixed = TRUE)))
  rises <- as.integer(strsplit(sub("^.*neighbours: ", "", grep("rises", said, value = TRUE)), ", ")[[1]])
  expect_identical(rises, head(sort(levels$clusters[levels$peak & levels$dz > 0]), 10))

  # By default the cut comes from the split tests, and the summary says so.
  tested <- tarvok_levels(tarvok_hclust(s), s)
  said <- capture.output(print(summary(tested)))
  expect_match(said[1], "the cut from tests of the tree's splits", fixed = TRUE)
  expect_true(any(grepl(if (attr(tested, "suggested") == 1L) "suggested cut: none, one cluster (no split passes"
                        else sprintf("suggested cut: %d clusters (split tests", attr(tested, "suggested")),
                        said, fixed = TRUE)))
})

test_that("a calibrated cut at one cluster is said as such, with no member list", {
  set.seed(3)
  x <- matrix(rnorm(60), 12)
  s <- suppressMessages(object_similarity(x))
  levels <- suppressMessages(tarvok_levels(tarvok_hclust(s), s,
                                           reference = list(data = x, nnull = 19, max_nnull = 19, seed = 1)))
  expect_identical(attr(levels, "suggested"), 1L)
  said <- capture.output(print(summary(levels)))
  expect_true(any(grepl("suggested cut: none, one cluster", said, fixed = TRUE)))
  expect_false(any(grepl("^1:", said)))
  # The suggested level is the root's.
  expect_identical(as.data.frame(levels)$clusters[as.data.frame(levels)$suggested], 1L)
})

test_that("summary and as.data.frame of a bootstrap give its nodes", {
  b <- suppressWarnings(tarvok_bootstrap(USArrests[1:15, ], nboot = 30, seed = 2))
  table <- as.data.frame(b)
  expect_identical(nrow(table), 14L)
  expect_identical(table$node, 1:14)
  expect_identical(table$au, b$edges$au)
  expect_identical(table$height, b$tree$height)
  expect_identical(table$size[14], 15L)
  # Merge 1 joins two states: its members and its place in plot.hclust's drawing.
  pair <- rownames(USArrests)[1:15][-b$tree$merge[1, ]]
  expect_identical(table$members[1], paste(sort(pair), collapse = ", "))
  expect_identical(table$x[1], mean(match(-b$tree$merge[1, ], b$tree$order)))
  built <- ggplot2::ggplot_build(ggplot2::ggplot(table, ggplot2::aes(x, height, label = round(100 * au))) +
                                   ggplot2::geom_text())
  expect_identical(nrow(built$data[[1]]), 14L)
  said <- capture.output(print(summary(b)))
  expect_match(said[1], "Multiscale bootstrap of a tree of 15 objects (criterion average): 30 replicates at", fixed = TRUE)
  expect_true(any(grepl(sprintf("au >= 0.95: %d of 13", sum(b$edges$au[1:13] >= 0.95)), said, fixed = TRUE)))
  for (k in names(significant_clusters(b)))
    expect_true(any(grepl(sprintf("node %s (", k), said, fixed = TRUE)))
})

test_that("variables whose similarities print as 1 are shown by their log10 tails", {
  set.seed(1)
  x <- matrix(rnorm(400 * 4), 400)
  x[, 2] <- x[, 1] + rnorm(400, sd = 0.1)
  x[, 3] <- x[, 1] + rnorm(400, sd = 0.3)
  v <- variable_similarity(x, 200, progress = FALSE)
  shown <- capture.output(print(v))
  expect_match(shown[2], "of the 6 similarities print as 1 at 7 digits: shown is log10(1 - s)", fixed = TRUE)
  tail_13 <- attr(v, "log_tail")[2] / log(10)
  expect_lt(tail_13, -100)
  expect_true(any(grepl(sprintf("%d.", as.integer(trunc(tail_13))), shown, fixed = TRUE)))
  # Similarities well inside (0, 1) print as they are.
  plain <- capture.output(print(variable_similarity(x[, c(1, 4)], 200, progress = FALSE)))
  expect_false(any(grepl("log10", plain)))
})
