# Trees as every tool reads them: a plain hclust whose heights are never
# negative by default, with the merge similarities kept beside them and
# the engines' own heights one argument away.

tree_cases <- function() {
  s <- suppressMessages(object_similarity(USArrests, "numerical"))
  list(s = s, trees = lapply(stats::setNames(nm = c(tarvok_criteria$name, "single", "complete")),
                             function(name) tarvok_hclust(s, name)))
}

test_that("every criterion gives a plain hclust with heights at or above 0 and its similarities", {
  cases <- tree_cases()
  for (name in names(cases$trees)) {
    tree <- cases$trees[[name]]
    expect_identical(class(tree), "hclust", label = name)
    expect_true(class(tree) == "hclust", label = name)
    expect_true(all(tree$height >= 0), label = name)
    expect_identical(tree$heights, "distance", label = name)
    # The map is stated in the tree: height = offset - similarity.
    expect_equal(tree$height_offset - tree$similarity, tree$height, tolerance = 1e-12,
                 label = name)
    expect_true(tree$height_offset == round(tree$height_offset) && tree$height_offset >= 1,
                label = name)
  }
  # Standardised similarities above 1 used to hang merges below the leaves.
  literal <- tarvok_hclust(cases$s, "average", heights = "literal")
  expect_lt(min(literal$height), 0)
  expect_identical(cases$trees$average$merge, literal$merge)
  expect_equal(cases$trees$average$height,
               cases$trees$average$height_offset - (1 - literal$height), tolerance = 1e-14)
})

test_that("heights = \"literal\" keeps the engines' heights bit for bit", {
  s <- suppressMessages(object_similarity(USArrests, "numerical"))
  pairs <- as.vector(unclass(s))
  for (code in c(1L, 3L, 4L)) {
    engine <- Tarvok:::engine_run(pairs, 50, code, 1)
    tree <- tarvok_hclust(s, code, heights = "literal")
    expect_identical(tree$height, engine$height[1:49], label = sprintf("code %d", code))
  }
  for (code in c(2L, 5:8)) {
    engine <- Tarvok:::engine_run(pairs, 50, code, 1, to_probability = TRUE)
    tree <- tarvok_hclust(s, code, precision = "double", heights = "literal")
    expect_identical(tree$height, engine$height[1:49], label = sprintf("code %d", code))
  }
  # A dist is read as 1 - d there, as before.
  expect_identical(tarvok_hclust(eurodist, "average", heights = "literal")$height,
                   Tarvok:::engine_run(1 - as.vector(eurodist), 21, 3)$height[1:20])
  expect_error(tarvok_hclust(s, heights = "rank"), "'heights' must be \"distance\"")
})

test_that("single and complete linkage of a dist have hclust's heights, the distances themselves", {
  for (data in list(eurodist, dist(USArrests), dist(quakes[1:60, 1:2], "manhattan"))) {
    for (method in c("single", "complete")) {
      ours <- tarvok_hclust(data, method)
      theirs <- stats::hclust(data, method)
      expect_identical(ours$height, theirs$height, label = method)
      expect_identical(ours$merge, theirs$merge, label = method)
      expect_identical(ours$height_offset, 0)
    }
    expect_equal(tarvok_hclust(data, "average")$height, stats::hclust(data, "average")$height,
                 tolerance = 1e-13)
  }
  # Similarities given as a matrix take their merge values off the pairs too.
  r <- cor(mtcars)
  tree <- tarvok_hclust(r, "single")
  expect_identical(tree$similarity, sort(tree$similarity, decreasing = TRUE))
  expect_true(all(tree$similarity %in% r[lower.tri(r)]))
  expect_identical(tree$height, 1 - tree$similarity)
})

test_that("trees go through the tools R users reach for", {
  cases <- tree_cases()
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  for (name in c("average", "tippett", "complete", "uniform_sum")) {
    tree <- cases$trees[[name]]
    monotone <- !is.unsorted(tree$height)
    expect_s3_class(ggdendro::dendro_data(tree), "dendro")
    expect_silent(ggdendro::ggdendrogram(tree))
    dend <- stats::as.dendrogram(tree)
    expect_s3_class(dend, "dendrogram")
    expect_identical(labels(dend), tree$labels[tree$order])
    expect_equal(attr(dend, "height"), max(tree$height))
    phylo <- ape::as.phylo(tree)
    expect_s3_class(phylo, "phylo")
    if (monotone) {
      expect_true(all(phylo$edge.length >= 0), label = name)
      expect_identical(unname(dendextend::cutree(dend, k = 4)[tree$labels]),
                       unname(stats::cutree(tree, k = 4)))
      expect_identical(unname(dendextend::get_branches_heights(dend, sort = TRUE)),
                       sort(tree$height))
      # cutree(h = ) cuts on the heights' own scale.
      h <- mean(tree$height[46:47])
      expect_identical(stats::cutree(tree, h = h), stats::cutree(tree, k = 4), label = name)
    }
    plot(tree)
    expect_silent(stats::rect.hclust(tree, k = 4))
  }
})

test_that("pictures: the scale follows the criterion, boxes land on the drawn tree, labels keep apart", {
  s <- suppressMessages(object_similarity(USArrests, "numerical"))
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  tippett <- tarvok_hclust(s, "tippett")
  average <- tarvok_hclust(s, "average")
  expect_identical(tarvok_plot(tippett)$height.scale, "log")
  expect_identical(tarvok_plot(average)$height, average$height)
  expect_error(tarvok_plot(average, "sideways"), "'scale' must be \"log\", \"rank\" or \"height\"")
  # The boxes of rect.hclust after tarvok_plot were drawn from the heights
  # before the rescaling, below the leaves of the tree drawn.
  seen <- new.env()
  seen$tops <- numeric(0)
  trace("rect", tracer = bquote(assign("tops", c(get("tops", envir = .(seen)), ytop), envir = .(seen))), print = FALSE,
        where = asNamespace("graphics"))
  on.exit(untrace("rect", where = asNamespace("graphics")), add = TRUE)
  shown <- tarvok_plot(tippett)
  clusters <- tarvok_rect(tippett, k = 4)
  expect_length(clusters, 4)
  usr <- graphics::par("usr")
  expect_length(seen$tops, 4)
  expect_true(all(seen$tops > min(shown$height) & seen$tops < usr[4]))
  expect_true(all(seen$tops > sort(shown$height)[46] & seen$tops < sort(shown$height)[47]))
  expect_error(tarvok_rect(average, k = 3), "not the tree drawn last")

  b <- suppressWarnings(tarvok_bootstrap(quakes[1:50, ], nboot = 10, seed = 1))
  seen$tops <- numeric(0)
  plot(b)
  picked <- tarvok_rect(b, alpha = 0.5)
  expect_identical(picked, as.integer(names(significant_clusters(b, 0.5))))
  expect_length(seen$tops, length(picked))
  # At 50 leaves every node's labels would overlap others; those placed do not.
  shown <- Tarvok:::drawn$tree
  at <- Tarvok:::node_positions(shown)
  au <- as.character(round(100 * b$edges$au))
  bp <- as.character(round(100 * b$edges$bp))
  layout <- Tarvok:::node_label_layout(at, au, bp, as.character(1:49),
                                       lengths(Tarvok:::node_members(shown)), 0.8, TRUE)
  boxes <- layout$boxes
  clash <- outer(boxes[, 1], boxes[, 2], "<") & t(outer(boxes[, 1], boxes[, 2], "<")) &
    outer(boxes[, 3], boxes[, 4], "<") & t(outer(boxes[, 3], boxes[, 4], "<"))
  diag(clash) <- FALSE
  expect_false(any(clash))
  expect_gt(sum(layout$placed), 10)
  # The log axis has labels wherever the tree's heights lie.
  for (span in list(c(-2.5, 0), c(-0.8, 0), c(-45, -1), c(-1.05, -0.95)))
    expect_gte(length(Tarvok:::log_ticks(span[1], span[2])$at), 2)
})

test_that("the ggplot2 route: a tree and a bootstrap as data frames, and autoplot", {
  s <- suppressMessages(object_similarity(USArrests, "numerical"))
  tree <- tarvok_hclust(s, "fisher")
  d <- tarvok_dendro(tree)
  expect_identical(d$scale, "log")
  expect_identical(nrow(d$segments), 3L * 49L)
  expect_identical(d$leaves$label, tree$labels[tree$order])
  # Leaves stand at the bottom, and every segment stays above them.
  expect_true(all(c(d$segments$y, d$segments$yend) >= min(d$leaves$y)))
  expect_identical(d$nodes$height, tree$height)
  built <- ggplot2::ggplot_build(ggplot2::autoplot(d))
  expect_identical(nrow(built$data[[1]]), 3L * 49L)
  average <- tarvok_dendro(tarvok_hclust(s, "average"))
  expect_identical(average$scale, "height")
  expect_identical(range(c(average$segments$y, average$segments$yend)),
                   c(0, max(tarvok_hclust(s, "average")$height)))
  b <- suppressWarnings(tarvok_bootstrap(quakes[1:20, ], nboot = 10, seed = 1))
  expect_identical(tarvok_dendro(b)$nodes$au, b$edges$au)
  expect_s3_class(ggplot2::autoplot(b), "ggplot")
  levels <- tarvok_levels(tarvok_hclust(s), s)
  expect_s3_class(ggplot2::ggplot_build(ggplot2::autoplot(levels)), "ggplot_built")
})
