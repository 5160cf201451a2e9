# Draws the package's pictures at 12, 50 and 500 leaves into a folder
# (default demo-output/), for looking at them: plain and rescaled trees
# under several criteria with their boxes, bootstraps, levels, and the
# ggplot2 route. Rscript tools/pictures.R [library] [folder]
args <- commandArgs(trailingOnly = TRUE)
if (length(args) >= 1) .libPaths(c(normalizePath(args[[1]]), .libPaths()))
out <- if (length(args) >= 2) args[[2]] else "demo-output"
dir.create(out, showWarnings = FALSE, recursive = TRUE)
suppressPackageStartupMessages(library(Tarvok))
has_ggplot <- requireNamespace("ggplot2", quietly = TRUE)

# Objects in three groups over 20 variables, so that the bootstrap has
# variables to resample.
grouped <- function(n, p = 20, seed = 1) {
  set.seed(seed)
  centre <- matrix(rnorm(3 * p, sd = 1.2), 3)
  g <- rep(1:3, length.out = n)
  x <- centre[g, ] + matrix(rnorm(n * p), n)
  rownames(x) <- sprintf("o%03d", seq_len(n))
  x
}

png_file <- function(name, width = 1200, height = 700) {
  path <- file.path(out, name)
  grDevices::png(path, width = width, height = height, res = 110,
                 type = if (capabilities("cairo")) "cairo" else getOption("bitmapType"))
  path
}

for (n in c(12, 50, 500)) {
  x <- grouped(n)
  s <- suppressMessages(object_similarity(x))
  cex <- if (n > 100) 0.3 else 0.7
  for (criterion in c("average", "tippett", "fisher", "uniform_sum")) {
    tree <- tarvok_hclust(s, criterion)
    png_file(sprintf("tree-%s-%d.png", criterion, n))
    plot(tree, main = sprintf("plot(tree): %s, %d objects", criterion, n), cex = cex,
         xlab = "", sub = "")
    rect.hclust(tree, k = 3, border = 2:4)
    grDevices::dev.off()
    png_file(sprintf("tarvok-plot-%s-%d.png", criterion, n))
    tarvok_plot(tree, main = sprintf("tarvok_plot(tree): %s, %d objects", criterion, n))
    tarvok_rect(tree, k = 3, border = 2:4)
    grDevices::dev.off()
    if (has_ggplot && TRUE) {
      png_file(sprintf("autoplot-%s-%d.png", criterion, n))
      print(ggplot2::autoplot(tarvok_dendro(tree)))
      grDevices::dev.off()
    }
  }
  levels <- tarvok_levels(tarvok_hclust(s), s)
  png_file(sprintf("levels-%d.png", n), 900, 800)
  plot(levels)
  grDevices::dev.off()
  if (has_ggplot && TRUE) {
    png_file(sprintf("levels-autoplot-%d.png", n), 900, 600)
    print(ggplot2::autoplot(levels))
    grDevices::dev.off()
  }
  nboot <- if (n > 100) 10 else 50
  for (criterion in c("average", "tippett")) {
    b <- suppressWarnings(tarvok_bootstrap(x, criterion = criterion, nboot = nboot, seed = 1))
    png_file(sprintf("bootstrap-%s-%d.png", criterion, n), if (n > 100) 2400 else 1200, 700)
    plot(b)
    tarvok_rect(b, alpha = 0.95)
    grDevices::dev.off()
    if (has_ggplot && TRUE) {
      png_file(sprintf("bootstrap-autoplot-%s-%d.png", criterion, n), if (n > 100) 2400 else 1200, 700)
      print(ggplot2::autoplot(b))
      grDevices::dev.off()
    }
  }
}
cat("pictures in", normalizePath(out), "\n")
