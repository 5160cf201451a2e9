# The similarity class: its methods, and what the peers that expect
# distances do with it.

quiet <- function(expr) suppressMessages(expr)

# A dist holding the same pair values, for comparing with stats' methods.
same_as_dist <- function(s)
  structure(as.vector(unclass(s)), Size = attr(s, "n"), Labels = attr(s, "Labels"),
            class = "dist")

test_that("a similarity object keeps its size as plain 'n' and prints as a dist does", {
  s <- quiet(object_similarity(USArrests[1:6, ]))
  expect_identical(attr(s, "n"), 6L)
  expect_null(attr(s, "Size"))
  expect_identical(unname(vapply(attributes(s), function(a) is.object(a), NA)),
                   rep(FALSE, length(attributes(s))))
  expect_identical(attr(s, "method"), "numerical")
  expect_identical(labels(s), rownames(USArrests)[1:6])
  # The lower triangle, or with upper = TRUE the whole matrix bar the
  # diagonal, as print.dist lays them out.
  for (upper in c(FALSE, TRUE)) {
    ours <- capture.output(print(s, upper = upper))
    expect_match(ours[1], "Tarvok similarities between 6 objects (numerical, standardised", fixed = TRUE)
    expect_identical(ours[-1], capture.output(print(same_as_dist(s), upper = upper)))
  }
  expect_match(capture.output(print(s, diag = TRUE))[3], "NA")
  expect_identical(format(s), format(as.vector(unclass(s))))
})

test_that("the header names variables for every kind of variable similarity", {
  d <- data.frame(a = c(1, 3, 2, 5, 4, 6, 8, 7), b = c(2, 1, 4, 3, 6, 5, 8, 7),
                  f = factor(c("x", "y", "z", "x", "y", "z", "x", "y")))
  cases <- list(list(x = d[1:2], method = "empirical copula"),
                list(x = d, method = "permutation tests"))
  for (case in cases) {
    v <- variable_similarity(case$x, replicates = 20, progress = FALSE)
    expect_identical(attr(v, "method"), case$method)
    expect_match(capture.output(print(v))[1],
                 sprintf("similarities between %d variables (%s", ncol(case$x), case$method),
                 fixed = TRUE)
  }
})

test_that("the matrix, the dist and the table of pairs hold the pair vector", {
  s <- quiet(object_similarity(USArrests[1:7, ]))
  values <- as.vector(unclass(s))
  m <- as.matrix(s)
  expect_identical(m[lower.tri(m)], values)
  expect_identical(m, t(m))
  expect_true(all(is.na(diag(m))))
  expect_identical(unname(diag(as.matrix(s, diag = 1))), rep(1, 7))
  expect_identical(dimnames(m), list(labels(s), labels(s)))

  d <- as.dist(s)
  expect_s3_class(d, "dist")
  expect_identical(as.vector(d), 1 - values)
  expect_identical(attr(d, "Labels"), labels(s))
  expect_identical(structure(1 - s, call = NULL), structure(d, call = NULL))
  # Other arithmetic gives plain numbers: the result is no longer standardised.
  expect_false(inherits(2 * s, "tarvok_simil"))
  expect_identical(exp(s), exp(values))

  pairs <- as.data.frame(s)
  expect_identical(nrow(pairs), length(values))
  expect_identical(pairs$similarity, values)
  expect_identical(pairs$similarity, m[cbind(pairs$object1, pairs$object2)])
  expect_identical(pairs[1, c("object1", "object2")],
                   data.frame(object1 = "Alabama", object2 = "Alaska"))
})

test_that("s[i] is the similarity object of a subset of the objects", {
  s <- quiet(object_similarity(USArrests[1:8, ]))
  m <- as.matrix(s)
  for (i in list(c(5, 2, 7), c("Colorado", "Alaska"), c(TRUE, FALSE, TRUE, TRUE, rep(FALSE, 4)),
                 -1, c(-8, -3))) {
    sub <- s[i]
    expect_s3_class(sub, "tarvok_simil")
    keep <- if (is.logical(i)) which(i) else if (is.numeric(i) && all(i < 0)) seq_len(8)[i] else i
    expect_identical(as.matrix(sub), m[keep, keep], label = deparse(i))
  }
  expect_identical(attr(s[3:4], "scale"), "standard")
  expect_identical(s[], s)
  # The values of the pairs, selected by one logical per pair, come back as
  # numbers; median() and quantile() read the values.
  values <- as.vector(unclass(s))
  expect_identical(s[s > 0], values[values > 0])
  expect_identical(median(s), median(values))
  expect_identical(quantile(s), quantile(values))
  for (bad in list(9, 0, c(1, 1), "Ohio", NA, rep(TRUE, 3), list(1), c(-1, 2), -9))
    expect_error(s[bad], "s[i] selects objects", fixed = TRUE, label = deparse(bad))
  # The matrix habit s[i, j] is pointed to the matrix.
  expect_error(s[1, 2], "as.matrix(s)[i, j]", fixed = TRUE)
})

test_that("a subset stays standardised, a transformed object is read as given", {
  s <- quiet(object_similarity(USArrests))
  # These six states have only non-negative similarities among them: still
  # standardised values, which the probability criteria read through pnorm.
  states <- c("Alaska", "New Mexico", "Tennessee", "Colorado", "Nevada", "Missouri")
  given <- function(values) {
    m <- as.matrix(values)
    diag(m) <- 1
    m
  }
  cases <- list(
    list(what = "a subset with no negative value", s = s[states],
         as_given = given(pnorm(as.matrix(s)[states, states]))),
    list(what = "a subset with negative values", s = s[c(2, 9, 33, 40)],
         as_given = given(pnorm(as.matrix(s)[c(2, 9, 33, 40), c(2, 9, 33, 40)]))),
    # pnorm() keeps the attributes while it changes the values.
    list(what = "pnorm(s)", s = pnorm(s), as_given = given(pnorm(as.matrix(s)))),
    list(what = "a subset of pnorm(s)", s = pnorm(s)[states],
         as_given = given(pnorm(as.matrix(s)[states, states]))))
  for (case in cases) {
    for (criterion in c("fisher", "tippett")) {
      for (precision in c("tail", "double")) {
        label <- sprintf("%s, %s, %s", case$what, criterion, precision)
        expect_equal(tarvok_hclust(case$s, criterion, precision = precision)$height,
                     tarvok_hclust(case$as_given, criterion, precision = precision)$height,
                     tolerance = 1e-12, label = label)
      }
    }
  }
  expect_identical(attr(s[states], "scale"), "standard")
  expect_match(capture.output(print(pnorm(s)[states]))[1], "values as given", fixed = TRUE)
})

test_that("an index or labels that do not fit the object are refused by name", {
  three <- quiet(object_similarity(USArrests[1:3, ]))
  # 3 objects have 3 pairs: s[s > 0] could mean the pairs or the objects.
  expect_error(three[three > 0], "with 3 objects 's' has 3 pairs too", fixed = TRUE)
  expect_error(three[c(TRUE, FALSE, TRUE)], "for objects s[which(i)]", fixed = TRUE)
  expect_identical(as.matrix(three[which(c(TRUE, FALSE, TRUE))]),
                   as.matrix(three)[c(1, 3), c(1, 3)])
  damaged <- quiet(object_similarity(USArrests[1:5, ]))
  attr(damaged, "Labels") <- c("a", "b", "c")
  for (call in list(quote(print(damaged)), quote(as.matrix(damaged)),
                    quote(as.data.frame(damaged)), quote(damaged[1:2])))
    expect_error(eval(call), "'s' is a damaged similarity object: it has 3 labels (attribute 'Labels') for 5 objects",
                 fixed = TRUE, label = deparse(call))
})

test_that("summary names what the object holds and counts NaN pairs", {
  s <- quiet(object_similarity(USArrests[1:6, ]))
  out <- capture.output(summary(s))
  expect_match(out[1], "between 6 objects", fixed = TRUE)
  expect_identical(summary(s)$values, summary(as.vector(unclass(s))))
  s[[2]] <- NaN
  expect_true(any(grepl("1 pairs are NaN", capture.output(summary(s)))))
})

# What each peer that expects distances does with a similarity object: those
# that stop say so; cluster's functions cannot tell it from a data table or,
# with diss = TRUE, from dissimilarities, and the README says so.
test_that("peers expecting distances refuse a similarity object, or read it as the README says", {
  skip_if_not_installed("cluster")
  s <- quiet(object_similarity(USArrests))
  n <- 50L
  peers <- list(
    list(call = quote(stats::hclust(s, "average")), refuses = TRUE),
    list(call = quote(stats::hclust(s)), refuses = TRUE),
    list(call = quote(fastcluster::hclust(s, "average")), refuses = TRUE, needs = "fastcluster"),
    list(call = quote(cmdscale(s)), refuses = TRUE),
    list(call = quote(cmdscale(s, add = TRUE)), refuses = TRUE),
    list(call = quote(cluster::pam(s, 4)),
         same = quote(cluster::pam(as.matrix(s), 4))),
    list(call = quote(cluster::agnes(s)),
         same = quote(cluster::agnes(as.matrix(s)))),
    list(call = quote(cluster::pam(s, 4, diss = TRUE)),
         same = quote(cluster::pam(same_as_dist(s), 4))),
    list(call = quote(cluster::agnes(s, diss = TRUE)),
         same = quote(cluster::agnes(same_as_dist(s)))))
  for (peer in peers) {
    if (!is.null(peer$needs) && !requireNamespace(peer$needs, quietly = TRUE)) next
    label <- deparse(peer$call)
    if (isTRUE(peer$refuses)) {
      expect_error(eval(peer$call), label = label)
    } else {
      # Read as a data table (the rows of the similarity matrix), or as
      # dissimilarities: the merges or medoids of that reading.
      ours <- eval(peer$call)
      theirs <- eval(peer$same)
      field <- if (is.null(ours$merge)) "clustering" else "merge"
      expect_identical(unname(ours[[field]]), unname(theirs[[field]]), label = label)
    }
  }
  # The documented way: as.dist(s), the dissimilarities 1 - s.
  ours <- tarvok_hclust(s, "average")
  theirs <- stats::hclust(as.dist(s), "average")
  expect_identical(ours$merge, theirs$merge)
  expect_identical(ours$order, theirs$order)
  d <- as.dist(s)
  medoids <- cluster::pam(1 - s, 4)
  expect_null(medoids$data)
  expect_identical(medoids$clustering, cluster::pam(d, 4)$clustering)
  groups <- cutree(ours, 3)
  expect_identical(cluster::silhouette(groups, s)[, 3], cluster::silhouette(groups, d)[, 3])
  # The README says plainly what cluster's functions do with s.
  readme <- test_path("..", "..", "README.md")
  skip_if_not(file.exists(readme), "README.md is not beside the tests")
  expect_true(any(grepl("cannot tell a similarity object", readLines(readme), fixed = TRUE)))
})

test_that("one compiled pass gives the extremes and the NaN count as R does", {
  summary_by_r <- function(v)
    c(suppressWarnings(min(v, na.rm = TRUE)), suppressWarnings(max(v, na.rm = TRUE)), sum(is.na(v)))
  cases <- list(c(0.5, -2, 3), c(NaN, 1, NA, -1), c(-Inf, 0, Inf), c(NaN, NaN), double(0),
                c(0, -0, 2), c(-0, 0), 1e-320, c(NA_real_, -Inf))
  for (v in cases) {
    got <- Tarvok:::value_summary(v)
    expect_identical(got, summary_by_r(v), label = deparse(v))
    # The sign of a zero extreme is R's too (the first of equal values).
    expect_identical(1 / got[1:2], 1 / summary_by_r(v)[1:2], label = deparse(v))
  }
  # A classed vector is read in place, and an integer one through R.
  s <- quiet(object_similarity(USArrests[1:6, ]))
  expect_identical(Tarvok:::value_summary(s), summary_by_r(as.vector(unclass(s))))
  expect_identical(Tarvok:::value_summary(-5:3), c(-5, 3, 0))
})
