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
