# The R functions on the data R users have and with the calls they type
# from habit: each either does the right thing or refuses with a message
# that names the right call.

quiet <- function(expr) suppressMessages(expr)

test_that("tied variables are not mistaken for dependent ones", {
  # Two independent fair coins, and esoph's crossed age and alcohol groups:
  # with ties broken by order of appearance their similarity was near 1.
  coins <- function(seed) {
    set.seed(seed)
    x <- data.frame(a = runif(200) < 0.5, b = runif(200) < 0.5)
    unclass(variable_similarity(x, replicates = 200, progress = FALSE))[1]
  }
  values <- vapply(1:60, coins, 0)
  # Under independence the similarity is spread over (0, 1) like a uniform:
  # every quarter of the range gets its share (15 expected, 5 is 3 sd off).
  quarters <- table(cut(values, c(0, 0.25, 0.5, 0.75, 1), include.lowest = TRUE))
  expect_true(all(quarters >= 5), label = paste(quarters, collapse = " "))

  crossed <- esoph[c("agegp", "alcgp")]
  set.seed(11)
  shuffled <- crossed[sample(nrow(crossed)), ]
  by_seed <- function(data) vapply(1:30, function(seed) {
    set.seed(seed)
    unclass(variable_similarity(data, replicates = 200, progress = FALSE))[1]
  }, 0)
  original <- by_seed(crossed)
  reordered <- by_seed(shuffled)
  expect_lt(stats::median(original), 0.9)
  # The row order does not change the distribution.
  expect_gt(suppressWarnings(stats::ks.test(original, reordered))$p.value, 1e-3)

  # Tie-free columns keep their ordinary ranks and draw nothing extra.
  x <- matrix(rnorm(60), 20)
  set.seed(4)
  a <- variable_similarity(x, replicates = 30, progress = FALSE, ties = "random")
  set.seed(4)
  null <- Tarvok:::simulate_null(20L, 30L, FALSE)
  ranks <- apply(x, 2, rank)
  storage.mode(ranks) <- "integer"
  b <- Tarvok:::native_call("similarity_empirical_copula", ranks = ranks, n = 20L,
                            p = 3L, out = double(3), null_sample = null,
                            replicates = 30L)$out
  expect_equal(as.vector(unclass(a)), b, tolerance = 1e-12)
})

test_that("criterion names mean what stats::hclust users expect", {
  set.seed(7)
  x <- matrix(rnorm(90), 30)
  d <- dist(x)
  sim <- 1 - as.matrix(d)
  for (name in c("single", "complete", "average")) {
    tree <- tarvok_hclust(sim, name)
    expect_identical(tree$merge, stats::hclust(d, name)$merge, label = name)
    expect_identical(tree$method, name)
  }
  expect_identical(tarvok_hclust(sim, "single")$merge,
                   tarvok_hclust(sim, "penalized_max", epsilon = 0)$merge)
  cases <- list(
    list("comp", "ambiguous"),
    list("single", "'penalized_max' with epsilon 0", epsilon = 1),
    list(9, "criterion code 9 is not one of 1-8"),
    list(c("average", "fisher"), "'fisher' (5)"),
    list("wards", "'complete_power' (8)"))
  for (case in cases) {
    args <- c(list(sim, case[[1]]), case[-(1:2)])
    expect_error(do.call(tarvok_hclust, args), case[[2]], fixed = TRUE,
                 label = paste(case[[1]], collapse = " "))
  }
  expect_identical(tarvok_hclust(1 / (1 + as.matrix(d)), "complete_p")$method, "complete_power")
})

test_that("probability criteria refuse what is not a probability", {
  r <- cor(mtcars)
  for (name in c("tippett", "fisher", "uniform_sum", "normal", "complete_power"))
    expect_error(tarvok_hclust(r, name),
                 sprintf("criterion '%s' reads similarities as probabilities in [0, 1]", name),
                 fixed = TRUE)
  # Criteria that take any scale still run; probabilities are taken.
  expect_s3_class(tarvok_hclust(r, "average"), "hclust")
  expect_s3_class(tarvok_hclust((1 + r) / 2, "fisher"), "hclust")
  p <- (1 + r) / 2
  p[1, 2] <- p[2, 1] <- NaN
  expect_s3_class(suppressWarnings(tarvok_hclust(p, "tippett")), "hclust")
  expect_error(tarvok_hclust(matrix(NaN, 4, 4), "average"), "every similarity is NaN")
})

test_that("a distance matrix handed over as similarities gets a warning", {
  d <- as.matrix(dist(USArrests[1:10, ]))
  expect_warning(tarvok_hclust(d), "as a matrix of distances has")
  expect_warning(tarvok_levels(stats::hclust(dist(USArrests[1:10, ])), d),
                 "as a matrix of distances has")
  # Similarity matrices pass quietly; a similarity with a zeroed diagonal
  # is silenced by giving it its natural one.
  zeroed <- abs(cor(mtcars)) - diag(11)
  expect_warning(tarvok_hclust(zeroed), "diag(s) <- 1", fixed = TRUE)
  diag(zeroed) <- 1
  for (m in list(cor(mtcars), 1 - d / max(d), zeroed))
    expect_silent(tarvok_hclust(m))
})

test_that("a similarity object transformed by hand is read as what it now holds", {
  s <- quiet(object_similarity(USArrests))
  # pnorm() keeps the attributes of s; its values are probabilities already.
  for (name in c("fisher", "normal", "complete_power"))
    expect_identical(tarvok_hclust(pnorm(s), name)$merge, tarvok_hclust(s, name)$merge,
                     label = name)
  expect_false(inherits(exp(s), "tarvok_simil"))
  expect_identical(exp(s), exp(as.vector(unclass(s))))
})

test_that("mixed data frames are read column by column", {
  skip_if_not_installed("cluster")
  flower <- cluster::flower
  s <- quiet(object_similarity(flower, "mixed"))
  expect_identical(attr(s, "types"), c(categorical = 4L, ordinal = 2L, numerical = 2L))
  values <- as.vector(unclass(s))
  expect_equal(mean(values), 0, tolerance = 1e-12)
  expect_equal(mean((values - mean(values))^2), 1, tolerance = 1e-12)
  # The documented weighting: sqrt(number of columns) per kind, standardised.
  part <- function(columns, type) as.vector(unclass(quiet(object_similarity(flower[columns], type))))
  total <- 2 * part(c("V1", "V2", "V3", "V4"), "categorical") +
    sqrt(2) * part(c("V5", "V6"), "ordinal") + sqrt(2) * part(c("V7", "V8"), "numerical")
  expect_equal(values, (total - mean(total)) / sqrt(mean((total - mean(total))^2)),
               tolerance = 1e-12)

  # A frame of one kind gives that kind's result to the last bit.
  one_kind <- list(
    numerical = list(USArrests, "numerical"),
    categorical = list(data.frame(a = factor(c("u", "v", "u", "w", "v")),
                                  b = c("x", "x", "y", "y", "y")), "categorical"),
    ordinal = list(data.frame(a = ordered(c(1, 3, 2, 2, 1)), b = ordered(c(2, 1, 1, 2, 3))),
                   "ordinal"),
    # Logical columns are symmetric binary: two categories alike.
    logical = list(data.frame(a = c(TRUE, FALSE, TRUE, TRUE, FALSE), b = c(TRUE, TRUE, FALSE, TRUE, TRUE)),
                   "categorical"))
  for (name in names(one_kind)) {
    case <- one_kind[[name]]
    expect_identical(as.vector(unclass(quiet(object_similarity(case[[1]], "mixed")))),
                     as.vector(unclass(quiet(object_similarity(case[[1]], case[[2]])))),
                     label = name)
  }

  # Missing values: every plant kept, each pair over its common traits.
  plants <- cluster::plantTraits
  traits <- quiet(object_similarity(plants, "mixed"))
  expect_length(traits, choose(nrow(plants), 2))
  expect_false(anyNA(unclass(traits)))
  expect_error(object_similarity(plants, "mixed", na = "fail"), "variable 'pdias' holds missing", fixed = TRUE)
  expect_error(object_similarity(data.frame(a = 1:3, d = Sys.Date() + 1:3), "mixed"),
               "variable 'd' is of class 'Date'", fixed = TRUE)
})

test_that("the library's note is a message, silenced by suppressMessages", {
  expect_message(object_similarity(USArrests),
                 "QVRsim: the objects are assumed to be described by numerical variables",
                 fixed = TRUE)
  expect_silent(suppressMessages(object_similarity(USArrests)))
})

test_that("trees under probability criteria can be drawn readably", {
  s <- quiet(object_similarity(USArrests))
  tree <- tarvok_hclust(s, "complete_power")
  shown <- tarvok_rescale(tree, "log")
  expect_identical(shown$merge, tree$merge)
  expect_identical(order(shown$height), order(tree$height))
  expect_true(all(is.finite(shown$height)))
  ranked <- tarvok_rescale(tree, "rank")
  expect_identical(ranked$height, as.double(1:49))
  expect_identical(cutree(ranked, h = 46.5), cutree(tree, k = 4))
  # The engines' own average heights 1 - s of standardised similarities go
  # below 0 and have no logarithm; the default heights never do.
  expect_error(tarvok_rescale(tarvok_hclust(s, "average", heights = "literal"), "log"),
               "scale = \"rank\"", fixed = TRUE)
  expect_true(all(is.finite(tarvok_rescale(tarvok_hclust(s, "average"), "log")$height)))
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_silent(tarvok_plot(tree))
  expect_silent(tarvok_plot(tarvok_hclust(s, "average"), "rank"))
  # Trees of another class are pointed to as.hclust().
  peers <- list(cluster::agnes(USArrests), cluster::diana(USArrests), as.dendrogram(tree))
  for (peer in peers) {
    expect_error(tarvok_plot(peer), "convert it with as.hclust(tree)", fixed = TRUE)
    expect_error(tarvok_rescale(peer, "rank"), "convert it with as.hclust(tree)", fixed = TRUE)
  }
  expect_identical(tarvok_rescale(as.hclust(peers[[1]]), "rank")$height, as.double(1:49))
})

test_that("clustering leaves the caller's similarities as they were", {
  # The engines rewrite the pair vector they get; the object is handed over
  # without a copy of our own, so .C's copy is all that protects it.
  s <- quiet(object_similarity(USArrests[1:15, ]))
  kept <- unserialize(serialize(s, NULL))
  m <- as.matrix(s)
  m[is.na(m)] <- 1
  p <- pnorm(m)
  kept_p <- p + 0
  for (code in 1:8) {
    tarvok_hclust(s, code)
    tarvok_hclust(p, code)
  }
  expect_identical(s, kept)
  expect_identical(p, kept_p)
})

test_that("every argument reaching the library has the type it reads", {
  s <- quiet(object_similarity(USArrests))
  # attr<- and structure() store a size as a double.
  s_double <- s
  attr(s_double, "n") <- 50
  expect_identical(tarvok_hclust(s_double)$merge, tarvok_hclust(s)$merge)
  damaged <- list(NA, NULL, "50", c(50, 50), 49, 2.5)
  for (size in damaged) {
    bad <- s
    attr(bad, "n") <- size
    expect_error(tarvok_hclust(bad), "damaged similarity object", label = deparse(size))
  }
  call <- Tarvok:::native_call
  expect_error(call("hcass2_", n = 3.5, merge_lo = 1:3, merge_hi = 1:3, leaf_order = 1:3,
                    tree_left = 1:3, tree_right = 1:3), "whole numbers")
  expect_error(call("hcass2_", n = 4, merge_lo = 1:3, merge_hi = 1:3, leaf_order = 1:3,
                    tree_left = 1:3, tree_right = 1:3), "length 3, not 4")
  expect_error(call("hcass2_", n = 3L, merge_lo = 1:3, leaf_order = 1:3,
                    tree_left = 1:3, tree_right = 1:3), "takes the arguments")
  # Doubles handed for ints arrive as the ints they stand for.
  res <- call("hcass2_", n = 3, merge_lo = c(1, 1, 0), merge_hi = c(2, 3, 0),
              leaf_order = double(3), tree_left = double(3), tree_right = double(3))
  expect_identical(res$tree_left, c(-1L, -3L, 0L))
})

test_that("criteria other than the sum of uniforms read none of the original similarities", {
  set.seed(3)
  n <- 30L
  sim <- runif(n * (n - 1) / 2)
  run <- function(code, sim0)
    Tarvok:::native_call("tarvokn3_", n = n, len = length(sim), method = code,
                         merge_lo = integer(n), merge_hi = integer(n), height = double(n),
                         size = rep(1, n), active = integer(n), sim = sim, sim0 = sim0)
  poisoned <- rep(NaN, length(sim))
  for (code in c(5L, 7L, 8L)) {
    expect_identical(run(code, poisoned)[c("merge_lo", "height")],
                     run(code, sim)[c("merge_lo", "height")], label = code)
    expect_identical(Tarvok:::engine_run(sim, n, code)[c("merge_lo", "height")],
                     run(code, sim)[c("merge_lo", "height")], label = code)
  }
  # The one that reads them does see the poison.
  expect_error(run(6L, poisoned), "no pair of clusters left")
})

test_that("degenerate similarities are refused with their cause", {
  cases <- list(
    list(quote(object_similarity(factor(letters[1:6]), "categorical")),
         "variable 'V1' (a different value for every one of its 6 objects) looks like an identifier"),
    list(quote(object_similarity(data.frame(a = 1:6, b = 6:1), "categorical")),
         "variables 'a' (a different value for every one of its 6 objects), 'b' (a different value for every one of its 6 objects) look like identifiers"),
    list(quote(object_similarity(cbind(c(1e200, 2e200, 3e200, 1e200)))), "overflow"),
    list(quote(object_similarity(cbind(c(1e-170, 2e-170, 3e-170, 1e-170)))), "underflow"),
    list(quote(object_similarity(cbind(1:2, 3:4))), "with 2 objects there is a single pair"))
  for (case in cases)
    expect_error(quiet(eval(case[[1]])), case[[2]], fixed = TRUE, label = deparse(case[[1]]))
  nan_simil <- Tarvok:::new_simil(rep(NaN, 6), 4, NULL, "numerical", "standard")
  expect_error(tarvok_hclust(nan_simil), "every similarity is NaN", fixed = TRUE)
})

test_that("a call that does not complete leaves the random stream as it was", {
  set.seed(3)
  x <- matrix(rnorm(2000), 1000, 2)
  # Ties: broken at random, the ranks draw from the stream too; as
  # mid-ranks, they have a null of their own.
  x[, 2] <- round(x[, 2])
  before <- .Random.seed
  trace("setTxtProgressBar", where = asNamespace("utils"), print = FALSE,
        tracer = quote(if (value > 0) stop("interrupted")))
  on.exit(untrace("setTxtProgressBar", where = asNamespace("utils")))
  for (path in list(list(), list(ties = "random"), list(algorithm = "literal"))) {
    expect_error(capture.output(do.call(variable_similarity,
                                        c(list(x, replicates = 1000, progress = TRUE), path))),
                 "interrupted", label = deparse(path))
    expect_identical(.Random.seed, before)
  }
})

test_that("small inputs and newcomers' habits get clear messages", {
  df <- data.frame(a = 1:3)
  df$m <- matrix(1:6, 3)
  no_scale <- quiet(object_similarity(USArrests[1:4, ]))
  attr(no_scale, "scale") <- NULL
  expect_output(print(no_scale), "scale not recorded")
  cases <- list(
    list(quote(object_similarity(c(0, 5, 2147483647), "ordinal")), "rank("),
    list(quote(object_similarity(data.frame())), "'x' has no variables"),
    list(quote(object_similarity(USArrests[0, ])), "at least 2 objects are needed, not 0"),
    list(quote(object_similarity(df)), "variable 'm' is a matrix inside the data frame"),
    list(quote(variable_similarity(mtcars, progress = "yes")), "'progress' must be TRUE or FALSE"),
    list(quote(variable_similarity(mtcars[0])), "'x' has no variables"),
    list(quote(tarvok_hclust(quiet(object_similarity(USArrests)), 9)), "'penalized_max' (1)"))
  for (case in cases)
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE, label = deparse(case[[1]]))
})

test_that("the README's questionnaire runs as written and gives what it says", {
  skip_if_not_installed("MASS")
  readme <- test_path("..", "..", "README.md")
  skip_if_not(file.exists(readme), "README.md is not beside the tests")
  lines <- readLines(readme)
  start <- grep("^data\\(survey", lines)
  skip_if_not(length(start) == 1 && lines[start - 1] == "```r", "no questionnaire block")
  end <- start + which(lines[-(1:start)] == "```")[1]
  code <- lines[start:(end - 1)]
  run <- new.env()
  set.seed(1)
  suppressMessages(eval(parse(text = code), envir = run))
  # "21 copula, 14 Kruskal-Wallis, 1 chi-square"
  counts <- table(attr(run$v, "statistic"))
  expect_identical(as.vector(counts[c("empirical copula", "Kruskal-Wallis", "Pearson chi-square")]),
                   c(21L, 14L, 1L))
  # "Sex-Height first (p = 1e-N), nominal Fold last": the first merge is
  # that pair at the named decade, and Fold is the last item to join.
  tree <- tarvok_hclust(run$v, "tippett")
  text <- paste(code, collapse = "\n")
  said <- regmatches(text, regexec("Sex-Height first \\(p = 1e-([0-9]+)\\)", text))[[1]]
  expect_length(said, 2)
  expect_setequal(tree$labels[-tree$merge[1, ]], c("Sex", "Height"))
  expect_lt(abs(tree$log_height[1] / log(10) + as.double(said[2])), 1)
  expect_identical(tree$labels[-min(tree$merge[nrow(tree$merge), ])], "Fold")
})

test_that("the README's quick start runs as written and gives what it promises", {
  # The quick start fits a null reference and 1000 bootstrap trees: about
  # 90 s, so it runs with the large cases.
  skip_if_not(identical(Sys.getenv("TARVOK_TEST_LARGE"), "true"),
              "large case (90 s): set TARVOK_TEST_LARGE=true")
  readme <- test_path("..", "..", "README.md")
  skip_if_not(file.exists(readme), "README.md is not beside the tests")
  lines <- readLines(readme)
  start <- which(lines == "```r")[1]
  end <- start + which(lines[-(1:start)] == "```")[1]
  code <- lines[(start + 1):(end - 1)]
  # The quick start loads the package from the checkout's lib folder; the
  # tests run against the package already loaded.
  code <- code[!grepl("^library\\(Tarvok", code)]
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  run <- new.env()
  expect_error(suppressMessages(eval(parse(text = code), envir = run)), NA)

  # "1: no cut stands out from one cloud fitted to the data": no level
  # has adjusted p at most 0.05 (otherwise the cut would be the passing
  # level of largest gap z - null mean, as "How many clusters" says).
  levels <- run$levels
  k <- attr(levels, "suggested")
  passing <- levels[!is.na(levels$p_adjusted) & levels$p_adjusted <= 0.05, ]
  expect_identical(nrow(passing), 0L)
  expect_identical(as.integer(k), 1L)
  expect_length(unique(cutree(run$plants, k = k)), k)

  # "heights on a log scale", and "similar items merge at heights ...
  # (here 1e-6 to 1e-3)": the plotted heights are the decimal logs of the
  # tree's, and the merges of similar items (all but the last, which joins
  # the one item that does not rate the judge) lie within a decade of the
  # range the README names.
  named <- regmatches(paste(lines, collapse = " "),
                      regexec("can show \\(here ([0-9.e+-]+) to ([0-9.e+-]+)\\)", paste(lines, collapse = " ")))[[1]]
  expect_length(named, 3)
  heights <- run$items$height
  similar <- heights[-length(heights)]
  expect_gte(min(similar), as.double(named[2]) / 10)
  expect_lte(max(similar), as.double(named[3]) * 10)
  shown <- tarvok_plot(run$items)
  expect_identical(shown$height.scale, "log")
  expect_equal(shown$height + shown$height.floor.log10, log10(heights), tolerance = 1e-12)

  # significant_clusters(b): the largest nodes with au of at least 0.95
  # (the default), none inside another.
  b <- run$b
  clusters <- significant_clusters(b)
  au <- b$edges$au
  members <- lapply(seq_along(b$tree$height), function(k) sort(b$tree$labels[Tarvok:::node_members(b$tree)[[k]]]))
  for (node in names(clusters)) {
    expect_gte(au[as.integer(node)], 0.95)
    expect_identical(sort(clusters[[node]]), members[[as.integer(node)]])
  }
  listed <- unlist(clusters, use.names = FALSE)
  expect_false(anyDuplicated(listed) > 0)
  # Every node that passes lies inside a listed one.
  for (node in which(au[-length(au)] >= 0.95))
    expect_true(all(members[[node]] %in% listed), label = sprintf("node %d", node))
})
