# The R functions users call: inputs checked in R, similarity objects, and
# hclust trees that stats' tools take unchanged.

# The invariants stats' own tools rely on in an hclust object.
expect_valid_hclust <- function(tree, n) {
  expect_s3_class(tree, "hclust")
  expect_true(is.integer(tree$merge))
  expect_identical(dim(tree$merge), c(n - 1L, 2L))
  expect_length(tree$height, n - 1)
  expect_identical(sort(tree$order), seq_len(n))
  singletons <- -tree$merge[tree$merge < 0]
  expect_identical(sort(singletons), sort(unique(singletons)))
  for (s in seq_len(n - 1)) {
    row <- tree$merge[s, ]
    expect_true(all(row[row > 0] < s))
    # A singleton comes first; two merge numbers stand in ascending order.
    if (all(row > 0)) expect_lt(row[1], row[2])
    if (any(row > 0) && any(row < 0)) expect_lt(row[1], 0)
  }
  clusters <- tree$merge[tree$merge > 0]
  expect_identical(sort(clusters), seq_len(n - 2))
}

test_that("every criterion gives a valid tree labelled by the data", {
  s <- object_similarity(USArrests, "numerical")
  for (name in tarvok_criteria$name) {
    tree <- tarvok_hclust(s, name, epsilon = 0.5)
    expect_valid_hclust(tree, 50L)
    expect_identical(tree$labels, rownames(USArrests))
    expect_identical(tree$method, name)
    expect_identical(tree$dist.method, "numerical")
    groups <- cutree(tree, k = 4)
    expect_identical(names(groups), rownames(USArrests))
    expect_setequal(unique(groups), 1:4)
  }
})

test_that("average and minimum match stats::hclust on 1 - distance", {
  set.seed(42)
  x <- matrix(rnorm(60), 20, dimnames = list(letters[1:20], NULL))
  d <- dist(x)
  sim <- 1 - as.matrix(d)
  for (pair in list(c("average", "average"), c("minimum", "complete"))) {
    ours <- tarvok_hclust(sim, pair[1])
    theirs <- hclust(d, pair[2])
    expect_identical(ours$merge, theirs$merge)
    expect_equal(ours$height, theirs$height, tolerance = 1e-12)
    expect_identical(cutree(ours, k = 5), cutree(theirs, k = 5))
    expect_identical(ours$labels, letters[1:20])
  }
})

test_that("trees plot, cut and convert with stats' tools", {
  tree <- tarvok_hclust(object_similarity(USArrests), "average")
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_silent(plot(tree))
  expect_silent(rect.hclust(tree, k = 3))
  dendrogram <- as.dendrogram(tree)
  expect_s3_class(dendrogram, "dendrogram")
  expect_identical(attr(dendrogram, "members"), 50L)
  expect_silent(plot(dendrogram))
})

test_that("similarity objects keep labels and the dist layout", {
  x <- matrix(c(0, 1, 2, 1, 1, 4), 3, dimnames = list(c("a", "b", "c"), NULL))
  s <- object_similarity(x, "numerical")
  expect_s3_class(s, "tarvok_simil")
  expect_identical(attr(s, "Labels"), c("a", "b", "c"))
  expect_equal(as.vector(unclass(s)), c(1.2247449, -1.2247449, 0), tolerance = 1e-6)
  m <- as.matrix(s)
  expect_identical(m["a", "c"], m["c", "a"])
  expect_identical(m["b", "c"], unclass(s)[3])
  expect_true(all(is.na(diag(m))))
  expect_output(print(s), "similarities between 3 objects")
  # Factors, ordered factors and logicals are accepted for their kinds.
  df <- data.frame(f = factor(c("u", "v", "u", "w")), o = ordered(c("lo", "hi", "mid", "lo"),
                   levels = c("lo", "mid", "hi")), b = c(TRUE, FALSE, TRUE, TRUE))
  expect_length(object_similarity(df["f"], "categorical"), 6)
  expect_length(object_similarity(df["o"], "ordinal"), 6)
  expect_length(object_similarity(data.frame(b = df$b, c = c(FALSE, TRUE, TRUE, TRUE)), "boolean"), 6)
  # A bare factor is one variable, ordered factors keep their order.
  expect_identical(as.vector(unclass(object_similarity(df$o, "ordinal"))),
                   as.vector(unclass(object_similarity(df["o"], "ordinal"))))
  expect_equal(unclass(object_similarity(df["f"], "categorical")),
               unclass(object_similarity(data.frame(f = c(1, 2, 1, 3)), "categorical")),
               ignore_attr = TRUE)
})

test_that("bad input gets a clear error before any native call", {
  num <- matrix(rnorm(20), 10)
  # Data frames built by hand whose columns and row names disagree.
  short <- structure(list(a = rnorm(5), b = rnorm(12)), class = "data.frame", row.names = c(NA, -12L))
  long <- structure(list(a = rnorm(12), b = rnorm(12)), class = "data.frame", row.names = 1:100)
  s <- suppressMessages(object_similarity(USArrests))
  tree <- tarvok_hclust(s)
  broken <- tree
  broken$merge[1, ] <- c(-1L, -1L)
  short_heights <- tree
  short_heights$height <- tree$height[-1]
  unlabelled <- tree
  unlabelled$labels[3] <- NA
  cases <- list(
    list(quote(object_similarity(short)), "'x' is a damaged data frame: column 'a' holds 5 values but its row names count 12 rows"),
    list(quote(object_similarity(long)), "column 'a' holds 12 values but its row names count 100 rows"),
    list(quote(variable_similarity(short)), "'x' is a damaged data frame: column 'a' holds 5 values"),
    list(quote(tarvok_bootstrap(long)), "'x' is a damaged data frame"),
    list(quote(tarvok_bootstrap(USArrests, nboot = 1e9)), "'nboot' must be one whole number of at least 1 and at most 1e+06, not 1e+09"),
    list(quote(tarvok_bootstrap(USArrests, r = c(0.5, 1, 1e6))), "'r' must hold relative sample sizes of at most 10, not 1e+06"),
    list(quote(variable_similarity(USArrests, replicates = 1e9)), "'replicates' must be one whole number of at least 1 and at most 1e+08, not 1e+09"),
    list(quote(tarvok_levels(tree, s, reference = list(data = USArrests, nnull = 1e9))), "needs 19 null data sets) and at most 1e+05, not 1e+09"),
    list(quote(tarvok_levels(tree, s, reference = list(data = USArrests, max_nnull = 1e9))), "'max_nnull' must be one whole number of at least 99"),
    list(quote(tarvok_hclust(s, "tippett", epsilon = 1e308)), "'epsilon' = 1e+308 makes (combined size / own size)^epsilon overflow for 50 objects: under 'tippett' |epsilon| must be below 181.4"),
    list(quote(tarvok_hclust(s, "penalized_max", epsilon = -1e308)), "makes epsilon * log(size) overflow for 50 objects"),
    list(quote(tarvok_rescale(broken)), "'tree' has an invalid merge table"),
    list(quote(tarvok_plot(short_heights, "rank")), "'tree' needs one height per merge"),
    list(quote(tarvok_levels(unlabelled, s)), "object 3 is NA (a missing label) in the tree, 'Arizona' in 's'"),
    # Arguments of other functions, typed from habit, name the right call.
    list(quote(variable_similarity(Harman74.cor$cov)), "tarvok_hclust(R, \"average\") reads them as similarities"),
    list(quote(tarvok_hclust(cluster::agnes(USArrests))), "'s' is a tree (agnes), not similarities: tarvok_hclust(object_similarity(x), criterion)"),
    list(quote(object_similarity(cor(USArrests))), "'x' looks like a correlation matrix: object_similarity takes the data themselves"),
    list(quote(tarvok_levels(tree, d = s)), "tarvok_levels has no argument 'd': the similarities the tree was built from go in 's': tarvok_levels(tree, s)"),
    list(quote(tarvok_levels(tree, s, k = 3)), "for 3 clusters cut it with cutree(tree, k = 3)"),
    list(quote(tarvok_levels(tree, s, NULL, 0.05, 10, "splits", 10, "curvature", 3)), "tarvok_levels has no argument given by position beyond 'calibration'"),
    list(quote(object_similarity(USArrests, method = "euclidean")), "object_similarity has no argument 'method': the kind of variables goes in 'type'"),
    list(quote(object_similarity(USArrests, method = "euclidean")), "object_similarity(x, type = \"numerical\")"),
    list(quote(variable_similarity(USArrests, method = "spearman")), "R <- cor(x, method = \"spearman\"), which tarvok_hclust(R, \"average\") clusters"),
    list(quote(variable_similarity(USArrests, bogus = 1)), "variable_similarity has no argument 'bogus': its arguments are 'x', 'replicates'"),
    list(quote(object_similarity(num, "nonsense")), "should be one of"),
    list(quote(object_similarity(list(1, 2))), "matrix or a data frame"),
    list(quote(object_similarity(matrix(letters[1:6], 3))), "not numeric"),
    list(quote(object_similarity(iris)), "variable 'Species' is of class 'factor', not numeric: for data of several kinds use type = \"mixed\""),
    list(quote(object_similarity(dist(num))), "'x' is a dist object, which holds distances"),
    list(quote(object_similarity(object_similarity(num))), "not their data"),
    list(quote(object_similarity(structure(c(0.5, 0.2, 0.1), Size = 3L, class = c("simil", "dist")))),
         "'x' is a simil object, which holds similarities"),
    list(quote(object_similarity(matrix(1:2, 1))), "at least 2 objects"),
    list(quote(object_similarity(cbind(num, NA))), "variable 'V3' is observed on no object"),
    list(quote(object_similarity(cbind(num, Inf))), "variable 'V3' holds infinite values"),
    list(quote(object_similarity(cbind(a = 1:10, b = 3))), "variable 'b' is constant"),
    list(quote(object_similarity(cbind(c(1.5, 2, 3)), "ordinal")), "whole numbers"),
    list(quote(object_similarity(data.frame(f = factor(c("a", "b", "a"))), "ordinal")),
         "unordered factor"),
    # The span of the codes is taken in doubles, where the integers' own
    # arithmetic would overflow.
    list(quote(object_similarity(cbind(c(-.Machine$integer.max, .Machine$integer.max, 0L)), "ordinal")),
         "variable 'V1' has codes spread over a range of 4294967294"),
    list(quote(object_similarity(cbind(c(0, 1, 1), c(0, 1, 0)), "cosine")),
         "object 1 has all values 0"),
    list(quote(object_similarity(cbind(c(0, 2, 1)), "boolean")), "logical or 0/1"),
    list(quote(object_similarity(matrix(0, 46341, 1))), "at most 46340 objects"),
    list(quote(variable_similarity(mtcars, replicates = 0)), "'replicates' must be"),
    list(quote(variable_similarity(mtcars, replicates = 2.5)), "'replicates' must be"),
    list(quote(variable_similarity(cbind(a = 1:5, b = 2))), "variable 'b' is constant"),
    list(quote(variable_similarity(cbind(a = c(1, NA, 3, 4), b = 1:4), na = "fail")), "missing values"),
    list(quote(variable_similarity(cbind(a = c(1, NA, 3, 4), b = 1:4))),
         "no pair of variables has 4 observations in common"),
    list(quote(variable_similarity(matrix(1:3, 1))), "at least 4 observations"),
    list(quote(variable_similarity(data.frame(a = 1:4, f = I(list(1, 2, 3, 4))))),
         "variable 'f' must be numeric"),
    list(quote(tarvok_hclust(object_similarity(num), "wards")), "unknown criterion 'wards'"),
    list(quote(tarvok_hclust(object_similarity(num), "average", epsilon = NA)), "'epsilon'"),
    list(quote(tarvok_hclust(object_similarity(num), method = "complete")),
         "tarvok_hclust(s, criterion = \"complete\")"),
    list(quote(tarvok_hclust(object_similarity(num), members = NULL)), "no argument 'members'"),
    list(quote(tarvok_hclust(object_similarity(num), method = "ward.D2")),
         "not 'method', and unknown criterion 'ward.D2': use one of"),
    list(quote(tarvok_hclust(matrix(1, 2, 3))), "square"),
    list(quote(tarvok_hclust(matrix(c(1, 0.2, 0.3, 1), 2))), "symmetric"),
    list(quote(tarvok_hclust(matrix(c(1, NA, NA, 1), 2))), "missing values"),
    list(quote(tarvok_hclust(matrix(1, 1, 1))), "at least 2 objects"))
  for (case in cases)
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE, label = deparse(case[[1]]))
})

test_that("variable similarities are reproducible and labelled", {
  set.seed(5)
  a <- variable_similarity(mtcars, replicates = 50, progress = FALSE)
  set.seed(5)
  b <- variable_similarity(mtcars, replicates = 50, progress = FALSE)
  expect_identical(a, b)
  expect_identical(attr(a, "Labels"), names(mtcars))
  expect_true(all(unclass(a) >= 0 & unclass(a) < 1))
  # Simulating in chunks behind a progress bar draws the very same sample.
  set.seed(9)
  whole <- Tarvok:::simulate_null(12L, 30L, progress = FALSE)
  set.seed(9)
  capture.output(chunked <- Tarvok:::simulate_null(12L, 30L, progress = TRUE, chunk = 7L))
  expect_identical(chunked, whole)
  tree <- tarvok_hclust(a, "fisher")
  expect_valid_hclust(tree, ncol(mtcars))
  expect_identical(tree$labels, names(mtcars))
})

test_that("criteria are found by name, abbreviation or code", {
  s <- object_similarity(USArrests)
  expect_identical(tarvok_hclust(s, "tipp")$method, "tippett")
  expect_identical(tarvok_hclust(s, 6)$merge, tarvok_hclust(s, "uniform_sum")$merge)
  expect_identical(tarvok_criteria$code, 1:8)
})
