# What the null reference of the level statistics and the bootstrap share:
# the settings of the user's call, replayed on new data; per-replicate random
# streams; and a runner that hands the replicates to future.apply when it is
# installed (so the user's future::plan() decides where they run) and runs
# them in this session otherwise, with the same streams.

# The similarities and tree of the user's call, as a function of the data.
# The settings are those the user typed (type, criterion and the further
# arguments), never read back from the objects; arguments that
# tarvok_hclust takes go to it, all others to the similarity function; a
# name neither takes is refused here, naming those they do take (`where`
# says how the caller's user gave them, `own` lists the names the caller
# takes itself).
rebuild_settings <- function(along, type = NULL, criterion = NULL, extra = list(),
                             where = "the further arguments", own = character()) {
  if (length(extra) > 0 && (is.null(names(extra)) || any(names(extra) == "")))
    stop("the further arguments must be named (e.g. epsilon = 0.5, replicates = 500)",
         call. = FALSE)
  habit <- intersect(names(extra), names(peer_arguments))
  if (length(habit) > 0)
    stop(sprintf("'%s' is pvclust's or hclust's name: here it is %s", habit[1],
                 peer_arguments[[habit[1]]]), call. = FALSE)
  tree_names <- setdiff(names(formals(tarvok_hclust)), c("s", "criterion", "..."))
  for_tree <- names(extra) %in% tree_names
  tree_args <- c(if (!is.null(criterion)) list(criterion = criterion), extra[for_tree])
  simil_args <- extra[!for_tree]
  check_further_arguments(names(simil_args), along, tree_names, where, own)
  # `override` replaces arguments that follow the resampled units (flags
  # or weights per column or row).
  if (along == "objects") {
    if (!is.null(type)) simil_args <- c(list(type = type), simil_args)
    similarity <- function(data, quiet = FALSE, override = list()) {
      args <- simil_args
      args[names(override)] <- override
      build <- function() do.call(object_similarity, c(list(data), args))
      if (quiet) suppressMessages(build()) else build()
    }
  } else {
    if (!is.null(type))
      stop("'type' is for object similarities; similarities between variables have none: leave it out for along = \"variables\"",
           call. = FALSE)
    similarity <- function(data, quiet = FALSE, override = list()) {
      args <- simil_args
      args[names(override)] <- override
      # A progress bar per replicate would only flood the console.
      if (quiet) args$progress <- FALSE
      do.call(variable_similarity, c(list(data), args))
    }
  }
  list(along = along, type = type, simil_args = simil_args, similarity = similarity,
       tree = function(s) do.call(tarvok_hclust, c(list(s), tree_args)))
}

# An argument that neither the similarity function nor tarvok_hclust takes
# would otherwise surface at the first build as R's "unused argument".
# `own`: names the caller takes itself, listed in the message too.
check_further_arguments <- function(names, along, tree_names, where, own = character()) {
  simil_fun <- if (along == "objects") "object_similarity" else "variable_similarity"
  # The data and, for objects, the type are given in their own places.
  simil_names <- setdiff(names(formals(get(simil_fun))), c("x", "type", "..."))
  unknown <- setdiff(names, simil_names)
  if (length(unknown) == 0) return(invisible())
  stop(sprintf("%s hold%s %s, which %sneither %s (%s) nor tarvok_hclust (%s) takes",
               where, if (grepl("s$", where)) "" else "s",
               paste(sprintf("'%s'", unknown), collapse = ", "),
               if (length(own) > 0) sprintf("is not one of its own elements (%s) and which ",
                                            paste(own, collapse = ", ")) else "",
               simil_fun, paste(simil_names, collapse = ", "), paste(tree_names, collapse = ", ")),
       call. = FALSE)
}

# The package's own condition for a resample from which no similarities can
# be built (a variable left constant, too few observations drawn): such a
# replicate is left out and counted. Every other error stops the call.
degenerate_resample <- function(message) {
  stop(structure(class = c("tarvok_degenerate_resample", "error", "condition"),
                 list(message = message, call = NULL)))
}

# Arguments of pvclust and hclust typed from habit, and what they are here.
peer_arguments <- c(
  method.hclust = "'criterion' (e.g. criterion = \"average\")",
  method = "'criterion' (e.g. criterion = \"average\")",
  method.dist = "'type', the kind of object similarity (e.g. type = \"numerical\")",
  iseed = "'seed'",
  parallel = "the future backend: future::plan(future::multisession) before the call",
  use.cor = "not needed: similarities are standardised without missing values",
  quiet = "not needed: progress is reported through progressr::with_progress()")

# The number of objects a data set has when clustered along `along`, and
# the number of units resampled or permuted (variables for objects,
# observations for variables).
data_shape <- function(x, along) {
  if (!is.data.frame(x) && !(is.matrix(x) && is.atomic(x)))
    stop("'x' must be the data, a matrix or a data frame (not similarities, distances or a tree): the similarities are rebuilt from every resample",
         call. = FALSE)
  check_data_frame(x)
  if (along == "objects") list(objects = nrow(x), units = ncol(x))
  else list(objects = ncol(x), units = nrow(x))
}

# Each column permuted on its own: the model of independent variables, the
# one the similarities are standardised against. Column classes (factors,
# ordered factors) and names stay.
permute_columns <- function(x) {
  n <- nrow(x)
  if (is.data.frame(x)) {
    for (v in seq_along(x)) x[[v]] <- x[[v]][sample.int(n)]
  } else {
    for (v in seq_len(ncol(x))) x[, v] <- x[sample.int(n), v]
  }
  x
}

# L'Ecuyer-CMRG streams, one per replicate, as parallel::nextRNGStream()
# makes them from set.seed(seed) under that generator: the same streams for
# any backend and any number of workers. Without a seed, one is drawn from
# the session's generator (so set.seed() before the call reproduces it);
# otherwise the session's generator is left as it was.
replicate_streams <- function(count, seed) {
  stream <- seed_stream(seed)
  restore <- keep_random_state()
  on.exit(restore())
  streams <- vector("list", count)
  for (i in seq_len(count)) {
    stream <- parallel::nextRNGStream(stream)
    streams[[i]] <- stream
  }
  streams
}

# The seed of a call: checked, or drawn from the session's generator when
# NULL (so set.seed() before the call reproduces it).
call_seed <- function(seed) {
  if (is.null(seed)) return(sample.int(.Machine$integer.max, 1L))
  if (!is.numeric(seed) || length(seed) != 1 || is.na(seed) ||
      seed != round(seed) || abs(seed) > .Machine$integer.max)
    stop("'seed' must be NULL or one whole number", call. = FALSE)
  as.integer(seed)
}

# The L'Ecuyer-CMRG state that set.seed(seed) gives: the stream of the
# call's own random numbers (those outside the replicates), from which the
# replicates' streams are derived. The session's generator is left as it was.
seed_stream <- function(seed) {
  seed <- call_seed(seed)
  restore <- keep_random_state()
  on.exit(restore())
  RNGkind("L'Ecuyer-CMRG")
  set.seed(seed)
  random_seed()
}

# The value of `code` evaluated with the random stream `stream`; the
# session's generator is left as it was.
with_stream <- function(stream, code) {
  restore <- keep_random_state()
  on.exit(restore())
  random_seed(stream)
  code
}

# work(task) for every task, the i-th with random stream streams[[i]];
# results in the order of the tasks. Progress goes through progressr, for
# users who ask for it (progressr::with_progress() or handlers(global =
# TRUE)).
run_replicates <- function(tasks, streams, work,
                           use_future = requireNamespace("future.apply", quietly = TRUE)) {
  step <- if (requireNamespace("progressr", quietly = TRUE))
    progressr::progressor(steps = length(tasks)) else function(...) invisible()
  one <- function(task) {
    out <- work(task)
    step()
    out
  }
  # The session's generator is left as it was (futures evaluated in this
  # session would otherwise move it).
  restore <- keep_random_state()
  on.exit(restore())
  if (use_future)
    return(future.apply::future_lapply(tasks, one, future.seed = streams,
                                       future.packages = "Tarvok"))
  lapply(seq_along(tasks), function(i) {
    random_seed(streams[[i]])
    one(tasks[[i]])
  })
}

# A function that puts the session's generator back as it is now: its kind
# and its state (or no state, when none existed yet).
keep_random_state <- function() {
  saved <- random_seed()
  kinds <- RNGkind()
  function() {
    RNGkind(kinds[1], kinds[2], kinds[3])
    random_seed(saved)
  }
}
