# The one door to the compiled library. `.C` converts nothing: a double
# handed to an `int *` is read as the low bits of the double (a whole number
# reads as 0), and a short vector is read past its end. So every routine the
# package calls has its argument list declared here once, and native_call()
# converts each argument to the exact type the routine reads and checks its
# length right before the call.

# Argument types, in the order the routine takes them.
native_signatures <- list(
  tarvoknn_ = c(n = "int", len = "int", method = "int", merge_lo = "int",
                merge_hi = "int", height = "double", size = "double",
                nn_index = "int", nn_sim = "double", active = "int",
                sim = "double", epsilon = "double"),
  tarvokn3_ = c(n = "int", len = "int", method = "int", merge_lo = "int",
                merge_hi = "int", height = "double", size = "double",
                active = "int", sim = "double", sim0 = "double"),
  hcass2_ = c(n = "int", merge_lo = "int", merge_hi = "int", leaf_order = "int",
              tree_left = "int", tree_right = "int"),
  similarity_objects = c(data = "double", n = "int", p = "int", out = "double",
                         sim_method = "int"),
  simulate_empirical_copula = c(n = "int", null_sample = "double",
                                replicates = "int"),
  similarity_empirical_copula = c(ranks = "int", n = "int", p = "int",
                                  out = "double", null_sample = "double",
                                  replicates = "int"))

# The lengths each routine reads or writes, from its (converted) scalars.
# `NA` marks an argument whose length is not checked.
native_lengths <- function(routine, a) {
  n <- a$n
  pairs <- function(k) as.double(k) * (k - 1) / 2
  switch(routine,
    tarvoknn_ = c(n = 1, len = 1, method = 1, merge_lo = n, merge_hi = n,
                  height = n, size = n, nn_index = n, nn_sim = n, active = n,
                  sim = pairs(n), epsilon = 1),
    # The original similarities are read only by the sum-of-uniforms
    # criterion; the other criteria are handed a placeholder.
    tarvokn3_ = c(n = 1, len = 1, method = 1, merge_lo = n, merge_hi = n,
                  height = n, size = n, active = n, sim = pairs(n),
                  sim0 = if (a$method == criterion_codes[["uniform_sum"]]) pairs(n) else NA),
    hcass2_ = c(n = 1, merge_lo = n, merge_hi = n, leaf_order = n,
                tree_left = n, tree_right = n),
    similarity_objects = c(data = as.double(n) * a$p, n = 1, p = 1,
                           out = pairs(n), sim_method = 1),
    simulate_empirical_copula = c(n = 1, null_sample = a$replicates, replicates = 1),
    similarity_empirical_copula = c(ranks = as.double(n) * a$p, n = 1, p = 1,
                                    out = pairs(a$p), null_sample = a$replicates,
                                    replicates = 1))
}

# Calls `routine` with the named arguments, in the routine's own order,
# each converted to its declared type (in the library `.package`: the tests
# also call builds of their own). Returns .C's list of the arguments
# after the call. Values that cannot be represented exactly (an integer
# argument that is not a whole number in the 32-bit range, or NA) are
# refused, and so is a vector of the wrong length: those are faults of the
# R code, never something to hand to the library.
native_call <- function(routine, ..., .package = "Tarvok") {
  signature <- native_signatures[[routine]]
  if (is.null(signature)) stop(sprintf("internal error: no signature for '%s'", routine))
  args <- list(...)
  if (!setequal(names(args), names(signature)) || length(args) != length(signature))
    stop(sprintf("internal error: '%s' takes the arguments %s", routine,
                 paste(names(signature), collapse = ", ")), call. = FALSE)
  args <- args[names(signature)]
  for (name in names(signature))
    args[[name]] <- native_convert(args[[name]], signature[[name]], routine, name)
  expected <- native_lengths(routine, args)
  for (name in names(signature)) {
    want <- expected[[name]]
    if (!is.na(want) && length(args[[name]]) != want)
      stop(sprintf("internal error: argument '%s' of '%s' has length %.0f, not %.0f",
                   name, routine, as.double(length(args[[name]])), want), call. = FALSE)
  }
  do.call(".C", c(list(routine), args, list(NAOK = TRUE, PACKAGE = .package)))
}

native_convert <- function(value, type, routine, name) {
  fault <- function(what)
    stop(sprintf("internal error: argument '%s' of '%s' %s", name, routine, what),
         call. = FALSE)
  if (!is.numeric(value) && !is.logical(value)) fault(sprintf("is %s, not numeric", typeof(value)))
  if (type == "int") {
    if (is.integer(value) && !is.object(value) && !anyNA(value)) return(value)
    if (anyNA(value) || any(!is.finite(value)) || any(value != trunc(value)) ||
        any(abs(value) > .Machine$integer.max))
      fault("must hold whole numbers in the 32-bit range")
    return(as.vector(value, "integer"))
  }
  # Doubles are passed as they are when they already are doubles (the
  # attributes go along unread), so no pair vector is copied here.
  if (is.double(value)) value else as.vector(value, "double")
}

# The library's engine that serves a criterion code, on a pair vector of
# similarities of n objects (through pnorm first with `to_probability`):
# list(merge_lo, merge_hi, height), each of length n. The call goes through
# the extension (src/glue/call_library.cpp), which makes the engine's working
# copy in interruptible blocks where .C would copy the vector in one pass
# and once more for its result; the engine itself is the library's routine.
engine_run <- function(sim, n, code, epsilon = 1, to_probability = FALSE) {
  if (!is.double(sim)) sim <- as.vector(sim, "double")
  .Call(C_ext_engine_call, sim, as.integer(n), as.integer(code), as.double(epsilon),
        isTRUE(to_probability))
}

# The tree form of a merge history: list(merge, order), as hclust has them.
merge_tree <- function(n, merge_lo, merge_hi) {
  tree <- native_call("hcass2_", n = n, merge_lo = merge_lo, merge_hi = merge_hi,
                      leaf_order = integer(n), tree_left = integer(n),
                      tree_right = integer(n))
  merges <- seq_len(n - 1)
  list(merge = cbind(tree$tree_left[merges], tree$tree_right[merges]),
       order = tree$leaf_order)
}

# Object similarities from the library. The library notes on the console
# which kind of variables it assumes; the note is delivered as a message,
# so that suppressMessages() silences it. The call goes through the
# extension (src/glue/call_library.cpp), which makes the library's copy of the
# data and its zeroed result in interruptible blocks.
objects_call <- function(data, code) {
  n <- nrow(data)
  # The result, and the library's scratch pair vector.
  check_memory(n, 2, "object similarities")
  if (!is.double(data)) storage.mode(data) <- "double"
  note <- utils::capture.output(
    out <- .Call(C_ext_objects_call, data, as.integer(n), as.integer(code)))
  if (length(note) > 0) message(paste(note, collapse = "\n"))
  out
}
