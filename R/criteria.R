# The eight combining criteria: one table shared by every function that
# names a criterion. The codes are those the compiled engines take.

tarvok_criteria <- data.frame(
  name = c("penalized_max", "tippett", "average", "minimum",
           "fisher", "uniform_sum", "normal", "complete_power"),
  code = 1:8,
  engine = c(rep("tarvoknn_", 4), rep("tarvokn3_", 4)),
  probabilities = c(FALSE, TRUE, FALSE, FALSE, TRUE, TRUE, TRUE, TRUE),
  rule = c(
    "larger of epsilon*log(size) + similarity over the two sides, minus epsilon*log(combined size)",
    "Tippett-type: each side's similarity raised to (combined size / own size)^epsilon, the larger kept",
    "size-weighted average of the two similarities",
    "smaller of the two similarities",
    "Fisher-type: chi-square quantiles of the two sides summed and referred back",
    "sum of uniforms over all object pairs between the union and the other cluster",
    "normal scores weighted by sqrt(size / combined size), referred back",
    "complete-type power rule: 1 - max((1 - similarity)^(combined size / own size))"),
  stringsAsFactors = FALSE)

# The row of the criteria table for a name (or a code), with a clear error.
criterion_row <- function(criterion) {
  if (is.numeric(criterion) && length(criterion) == 1 && !is.na(criterion) &&
      criterion %in% tarvok_criteria$code)
    return(tarvok_criteria[tarvok_criteria$code == criterion, ])
  if (!is.character(criterion) || length(criterion) != 1 || is.na(criterion))
    stop("'criterion' must be one name: ",
         paste(sQuote(tarvok_criteria$name, FALSE), collapse = ", "), call. = FALSE)
  hit <- pmatch(criterion, tarvok_criteria$name)
  if (is.na(hit))
    stop(sprintf("unknown criterion '%s': use one of %s", criterion,
                 paste(sQuote(tarvok_criteria$name, FALSE), collapse = ", ")),
         call. = FALSE)
  tarvok_criteria[hit, ]
}
