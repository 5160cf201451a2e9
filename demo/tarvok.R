# Tarvok in two lines per data set: similarities, then an hclust tree.
# Writes dendrograms as PNG files into the folder named by the environment
# variable TARVOK_DEMO_OUTPUT (default: the current folder).
library(Tarvok)
output <- Sys.getenv("TARVOK_DEMO_OUTPUT", ".")
dir.create(output, showWarnings = FALSE, recursive = TRUE)

# The variables of mtcars, clustered by copula similarity.
set.seed(2026)
cars <- tarvok_hclust(variable_similarity(mtcars, replicates = 1000), "minimum")
cat("\nThe variables of mtcars, criterion 'minimum': first merges\n")
print(head(cbind(cars$merge, height = signif(cars$height, 3))))
cat("\nGroups of variables (cutree, k = 3)\n")
print(cutree(cars, k = 3))

# The states of USArrests, clustered by numerical similarity.
states_similarity <- object_similarity(USArrests, "numerical")
states <- tarvok_hclust(states_similarity, "average")
cat("\nThe states of USArrests, criterion 'average': first merges\n")
print(head(cbind(states$merge, height = round(states$height, 4))))
cat("\nGroups of states (cutree, k = 4)\n")
groups <- cutree(states, k = 4)
for (g in sort(unique(groups)))
  cat(sprintf("%d: %s\n", g, paste(names(groups)[groups == g], collapse = ", ")))

# How many clusters: every level of the tree judged at once against data
# sets of one cloud fitted to the data; the suggested cut is the one the
# test supports (1, no cut, when no level passes).
levels <- tarvok_levels(states, states_similarity,
                        reference = list(data = USArrests, seed = 1))
cat("\nHow many clusters of states\n")
print(levels)
k <- attr(levels, "suggested")
if (is.na(k) || k == 1) {
  cat("\nThe calibrated cut: one cluster (no level of the tree passes the test), so no groups\n")
} else {
  suggested <- cutree(states, k = k)
  cat(sprintf("\nGroups of states at the calibrated cut (cutree, k = %d)\n", k))
  for (g in sort(unique(suggested)))
    cat(sprintf("%d: %s\n", g, paste(names(suggested)[suggested == g], collapse = ", ")))
}

draw <- function(file, tree, title, k) {
  path <- file.path(output, file)
  grDevices::png(path, width = 1000, height = 600, res = 110,
                 type = if (capabilities("cairo")) "cairo" else getOption("bitmapType"))
  on.exit(grDevices::dev.off())
  plot(tree, main = title, xlab = "", sub = "", cex = 0.7)
  stats::rect.hclust(tree, k = k, border = 2:(k + 1))
  cat("wrote", path, "\n")
}
draw("mtcars-variables.png", cars, "Variables of mtcars: copula similarity, minimum", 3)
draw("usarrests-states.png", states, "States of USArrests: numerical similarity, average", 4)

# Under a probability criterion the variables' merges sit near height 0; on
# a log scale of the heights their structure shows.
power <- tarvok_hclust(variable_similarity(mtcars, replicates = 1000), "complete_power")
path <- file.path(output, "mtcars-variables-log.png")
grDevices::png(path, width = 1000, height = 600, res = 110,
               type = if (capabilities("cairo")) "cairo" else getOption("bitmapType"))
tarvok_plot(power, main = "Variables of mtcars: copula similarity, complete_power",
            xlab = "", sub = "")
invisible(grDevices::dev.off())
cat("wrote", path, "\n")
