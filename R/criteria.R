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

criterion_codes <- stats::setNames(tarvok_criteria$code, tarvok_criteria$name)
nn_engine_codes <- tarvok_criteria$code[tarvok_criteria$engine == "tarvoknn_"]

# The names users of stats::hclust type, as the criteria that make the same
# merges on similarities: single linkage is the penalised maximum without
# penalty, complete linkage the minimum. "average" is a name of its own.
criterion_aliases <- list(
  single = list(name = "penalized_max", epsilon = 0),
  complete = list(name = "minimum", epsilon = NULL))

# The criterion a name (or a code) stands for: list(code, name, probabilities,
# epsilon), epsilon being NULL unless the name fixes it. Exact names and
# aliases come first; an abbreviation is taken only when it fits exactly one
# of them, so that "complete" never turns into "complete_power".
criterion_choice <- function(criterion) {
  valid <- paste(sprintf("'%s' (%d)", tarvok_criteria$name, tarvok_criteria$code),
                 collapse = ", ")
  aliases <- paste(sprintf("'%s'", names(criterion_aliases)), collapse = ", ")
  known <- sprintf("use one of %s, or %s", valid, aliases)
  choice <- function(name, label = name, epsilon = NULL) {
    row <- tarvok_criteria[tarvok_criteria$name == name, ]
    list(code = row$code, name = label, probabilities = row$probabilities,
         epsilon = epsilon)
  }
  if (is.numeric(criterion) && length(criterion) == 1 && !is.na(criterion)) {
    if (!criterion %in% tarvok_criteria$code)
      stop(sprintf("criterion code %s is not one of 1-8: %s", format(criterion), known),
           call. = FALSE)
    return(choice(tarvok_criteria$name[tarvok_criteria$code == criterion]))
  }
  if (!is.character(criterion) || length(criterion) != 1 || is.na(criterion))
    stop("'criterion' must be one name or code: ", known, call. = FALSE)
  names_all <- c(tarvok_criteria$name, names(criterion_aliases))
  hit <- match(criterion, names_all)
  if (is.na(hit)) {
    partial <- which(startsWith(names_all, criterion))
    if (length(partial) > 1 && nzchar(criterion))
      stop(sprintf("criterion '%s' is ambiguous: it abbreviates %s", criterion,
                   paste(sprintf("'%s'", names_all[partial]), collapse = " and ")),
           call. = FALSE)
    if (length(partial) != 1)
      stop(sprintf("unknown criterion '%s': %s", criterion, known), call. = FALSE)
    hit <- partial
  }
  name <- names_all[hit]
  alias <- criterion_aliases[[name]]
  if (is.null(alias)) choice(name) else choice(alias$name, name, alias$epsilon)
}
