# The package's input layer: argument checks written once, the one reader of
# similarity input (tarvok_hclust and tarvok_levels), the checks on data
# whose similarities would all be NaN, and the memory a call will need.

# ---- scalar arguments -------------------------------------------------------

check_flag <- function(x, name) {
  if (!is.logical(x) || length(x) != 1 || is.na(x))
    stop(sprintf("'%s' must be TRUE or FALSE", name), call. = FALSE)
  x
}

# One finite number, optionally whole and between `lower` and `upper`;
# `why` is said in parentheses.
check_number <- function(x, name, whole = FALSE, lower = -Inf, why = NULL, upper = Inf) {
  what <- if (whole) "one whole number" else "one finite number"
  if (is.finite(lower)) what <- sprintf("%s of at least %s", what, format(lower))
  if (!is.null(why)) what <- sprintf("%s (%s)", what, why)
  if (is.finite(upper))
    what <- sprintf("%s %s %s", what, if (is.finite(lower)) "and at most" else "of at most",
                    format(upper))
  if (!is.numeric(x) || is.object(x) || length(x) != 1 || !is.finite(x) || x < lower ||
      x > upper || (whole && (x != round(x) || x > .Machine$integer.max)))
    stop(sprintf("'%s' must be %s%s", name, what,
                 if (is.numeric(x) && length(x) == 1 && is.finite(x) && x > upper)
                   sprintf(", not %s", format(x)) else ""), call. = FALSE)
  x
}

# Counts of random draws a call makes (replicates, resamples, null data
# sets): beyond these the Monte-Carlo error is far below anything the
# results can show, and the bookkeeping alone (a random stream, a result
# per draw) would exhaust the memory before any work was done.
draw_limits <- c(nboot = 1e6, nnull = 1e5, max_nnull = 1e5, replicates = 1e8)

check_draws <- function(x, name, lower = 1, why = NULL)
  check_number(x, name, whole = TRUE, lower = lower, upper = draw_limits[[name]], why = why)

# A data frame whose columns are not all as long as its row names say (one
# built by structure() or by hand): R would recycle the short columns.
check_data_frame <- function(x) {
  if (!is.data.frame(x)) return(invisible(x))
  rows <- .row_names_info(x, 2L)
  lengths <- vapply(x, NROW, 0L)
  wrong <- which(lengths != rows)
  if (length(wrong) > 0)
    stop(sprintf("'x' is a damaged data frame: column %s holds %d values but its row names count %d rows; rebuild it, e.g. with data.frame() or as.data.frame(as.list(x))",
                 column_labels(names(x), length(x))[wrong[1]], lengths[wrong[1]], rows),
         call. = FALSE)
  invisible(x)
}

# The exponent of penalized_max (epsilon * log(size)) and tippett
# ((combined size / own size)^epsilon, the ratio up to n) must stay finite
# over n objects, or every similarity turns into NaN part way through.
check_epsilon_range <- function(epsilon, chosen, n) {
  if (!chosen$code %in% c(1L, 2L) || epsilon == 0) return(invisible())
  bound <- if (chosen$code == 2L) log(.Machine$double.xmax) / log(n)
           else .Machine$double.xmax / 4 / log(n)
  if (abs(epsilon) >= bound)
    stop(sprintf("'epsilon' = %s makes %s overflow for %d objects: under '%s' |epsilon| must be below %s here",
                 format(epsilon), if (chosen$code == 2L) "(combined size / own size)^epsilon"
                 else "epsilon * log(size)", n, chosen$name, format(bound, digits = 4)),
         call. = FALSE)
}

# Arguments a function does not take, typed from the habits of other
# functions, get the call that does what was meant, where R would say only
# "unused argument". `hints` maps an argument's name to a function of its
# value that says what to write instead; other names get the function's own
# argument list.
refuse_extra_arguments <- function(extra, fun, own, hints = list()) {
  if (length(extra) == 0) return(invisible())
  named <- names(extra)
  name <- if (is.null(named) || is.na(named[1])) "" else named[1]
  hint <- if (name %in% names(hints)) hints[[match(name, names(hints))]] else NULL
  stop(sprintf("%s has no argument %s: %s", fun,
               if (name == "") sprintf("given by position beyond '%s'", own[length(own)])
               else sprintf("'%s'", name),
               if (!is.null(hint)) hint(extra[[1]])
               else sprintf("its arguments are %s", paste(sprintf("'%s'", own), collapse = ", "))),
       call. = FALSE)
}

# A value as a message quotes it in a call: a short string in quotes, a
# number as it is, anything else as "...".
call_value <- function(value) {
  if (is.character(value) && length(value) == 1 && !is.na(value)) return(sprintf("\"%s\"", value))
  if (is.numeric(value) && length(value) == 1 && is.finite(value)) return(format(value))
  "..."
}

# ---- counts and data --------------------------------------------------------

max_objects <- 46340L

check_count <- function(n, what) {
  if (n < 2) stop(sprintf("at least 2 %s are needed, not %d", what, n), call. = FALSE)
  if (n > max_objects)
    stop(sprintf("at most %d %s can be compared, not %d", max_objects, what, n),
         call. = FALSE)
}

check_has_variables <- function(count) {
  if (count == 0) stop("'x' has no variables", call. = FALSE)
}

# The first column of a numeric matrix that holds one value only (missing
# values aside), or 0. A constant variable makes every similarity NaN.
constant_column <- function(data) {
  for (v in seq_len(ncol(data))) {
    interrupt_point()
    values <- data[, v]
    values <- values[!is.na(values)]
    if (length(values) > 0 && all(values == values[1])) return(v)
  }
  0L
}

check_not_constant <- function(data, labels, why = "which would make every similarity NaN") {
  v <- constant_column(data)
  if (v > 0) stop(sprintf("variable '%s' is constant, %s", labels[v], why), call. = FALSE)
}

# Missing values refused, naming the first variable that holds one and what
# to do about it.
check_no_missing <- function(data, labels, advice) {
  if (!anyNA(data)) return(invisible())
  v <- which(colSums(is.na(data)) > 0)[1]
  stop(sprintf("variable '%s' holds missing values: %s", labels[v], advice), call. = FALSE)
}

# A value as a message shows it: Inf and -Inf by name, and an offending
# value (`exact`) with the digits that tell it from the bound it broke
# (1.0000001 is not "1"); other values with 4 digits.
show_value <- function(x, exact = TRUE) {
  if (is.nan(x)) return("NaN")
  if (is.infinite(x)) return(if (x > 0) "Inf" else "-Inf")
  if (!exact) return(format(x, digits = 4))
  for (digits in 4:17) {
    shown <- format(x, digits = digits)
    if (as.double(shown) == x) return(shown)
  }
  shown
}

# ---- similarity input -------------------------------------------------------

# Similarities as the clustering and the level statistics read them, from a
# Tarvok similarity object, a proxy similarity object, a square similarity
# matrix (or data frame), or a dist. A dist holds dissimilarities d and is
# read as the similarities 1 - d, the inverse of as.dist(s); with
# `order_only` (the level statistics, which read only the order of the
# pairs) it is read as -d, the same order without the rounding of 1 - d,
# and the scale of a similarity object is not looked into. `negate_dist`
# reads a dist as -d too (the criteria that take any scale: their heights
# are then the distances themselves, without a rounding on the way).
#
# Returns list(n, values, labels, method, scale, negated). A similarity
# object's values are returned as they are, without a copy: the engines'
# .C call makes the one copy they rewrite.
read_similarity <- function(s, order_only = FALSE, negate_dist = order_only) {
  if (inherits(s, "tarvok_simil")) {
    n <- simil_size(s)
    # The scale as made, unless the values were transformed since (see
    # simil_scale); the level statistics read only the order.
    scale <- if (order_only) attr(s, "scale") else simil_scale(s)
    pairs <- list(n = n, values = s, labels = attr(s, "Labels"),
                  method = attr(s, "method"), scale = scale)
  } else if (inherits(s, "dist")) {
    # proxy's similarity objects are dists of class "simil" holding
    # similarities as given; other dists hold dissimilarities.
    n <- dist_size(s)
    d <- as.vector(s, "double")
    pairs <- if (inherits(s, "simil"))
      list(n = n, values = d, labels = attr(s, "Labels"), method = attr(s, "method"),
           scale = "given")
    else
      list(n = n, values = if (negate_dist) -d else 1 - d, labels = attr(s, "Labels"),
           method = attr(s, "method"), scale = "given", negated = negate_dist)
  } else {
    pairs <- matrix_pairs(s)
  }
  check_count(pairs$n, "objects")
  check_labels(pairs$labels, pairs$n)
  pairs
}

# The smallest and largest value of a pair vector other than NaN (Inf and
# -Inf when there is none, as min() and max() with na.rm = TRUE give them)
# and its number of NA and NaN values, in one pass: for doubles in compiled
# code that reads a classed vector in place and looks for Ctrl-C as it goes
# (src/glue/pair_summary.cpp); other vectors (a compact integer sequence, say)
# through min() and max(), which read them without expanding them.
value_summary <- function(values) {
  if (is.double(values)) return(.Call(C_ext_value_summary, values))
  c(suppressWarnings(min(values, na.rm = TRUE)), suppressWarnings(max(values, na.rm = TRUE)),
    if (length(values) == 0 || !is.na(max(values))) 0 else sum(is.na(as.vector(values))))
}

# The number of NA and NaN values of a pair vector.
count_missing <- function(values) value_summary(values)[3]

dist_size <- function(s) {
  n <- attr(s, "Size")
  if (!is.numeric(n) || length(n) != 1 || is.na(n) || n < 0 || n != trunc(n) ||
      length(s) != as.double(n) * (n - 1) / 2)
    stop(sprintf("'s' is a damaged %s object: its size (attribute 'Size') does not match its length %.0f",
                 class(s)[1], as.double(length(s))), call. = FALSE)
  as.integer(n)
}

check_labels <- function(labels, n) {
  if (is.null(labels)) return(invisible())
  if (length(labels) != n)
    stop(sprintf("'s' has %d labels for %d objects: give one label per object (or none)",
                 length(labels), n), call. = FALSE)
}

# A square, symmetric similarity matrix.
matrix_pairs <- function(s) {
  if (is.data.frame(s)) s <- as.matrix(s)
  # Arithmetic on a similarity object gives plain numbers, as on a dist.
  if (is.numeric(s) && is.null(dim(s)) && length(s) > 1)
    stop("'s' must be a similarity object or a square numeric matrix, not a plain vector: arithmetic such as -s or 2 * s on a similarity object gives plain numbers, so transform the matrix, e.g. -as.matrix(s)",
         call. = FALSE)
  # A tree handed in where its similarities belong.
  if (inherits(s, c("hclust", "twins", "dendrogram")))
    stop(sprintf("'s' is a tree (%s), not similarities: tarvok_hclust(object_similarity(x), criterion) builds a tree from the data x, and tarvok_levels(tree, s) takes a tree with its similarities",
                 class(s)[1]), call. = FALSE)
  if (!is.matrix(s) || !is.numeric(s))
    stop("'s' must be a similarity object or a square numeric matrix", call. = FALSE)
  # Data handed in where similarities belong: rows of objects, columns of
  # variables, seldom as many of each.
  if (nrow(s) != ncol(s))
    stop(sprintf("a similarity matrix must be square, and 's' has %d rows and %d columns, as data have: compute the similarities first, e.g. object_similarity(x) or variable_similarity(x)",
                 nrow(s), ncol(s)), call. = FALSE)
  if (!isSymmetric(unname(s))) stop("a similarity matrix must be symmetric", call. = FALSE)
  values <- s[lower.tri(s)]
  if (anyNA(values) && !all(is.nan(values[is.na(values)])))
    stop("a similarity matrix must not hold missing values (NA)", call. = FALSE)
  # An object is at least as like itself as anything else; a zero diagonal
  # under non-negative values is what as.matrix(dist(x)) gives.
  self <- diag(s)
  if (length(values) > 0 && !anyNA(self) && all(self == 0) &&
      isTRUE(min(values, na.rm = TRUE) >= 0) && isTRUE(max(values, na.rm = TRUE) > 0))
    warning("'s' has a zero diagonal and no negative value, as a matrix of distances has, but it is read as similarities (larger means more alike): for distances d pass similarities such as 1 - d / max(d); for similarities, set the diagonal to the largest similarity (e.g. diag(s) <- 1) to silence this",
            call. = FALSE)
  labels <- rownames(s)
  if (is.null(labels)) labels <- colnames(s)
  list(n = nrow(s), values = as.double(values), labels = labels,
       method = "similarity matrix", scale = "given")
}

# ---- memory -----------------------------------------------------------------

# The memory a call can still get, in bytes: the least of what the system
# can give (MemAvailable of /proc/meminfo), what the process's address-space
# limit leaves (getrlimit(RLIMIT_AS), as `ulimit -v` and batch schedulers
# set it: the soft limit in /proc/self/limits less the VmSize of
# /proc/self/status) and what the memory limit of the process's control
# group and of each group above it leaves (cgroup v2 memory.max less
# memory.current, or v1 memory.limit_in_bytes less memory.usage_in_bytes,
# the inactive file cache counted as free, as the kernel reclaims it
# first). Each figure that cannot be read is left out (a system without
# /proc, such as macOS or Windows, gives NA: nothing is refused there). The
# result names its source (attribute "source"). `root` is prepended to
# every path (the tests give a tree of their own).
available_memory <- function(root = "") {
  figures <- c(system = meminfo_available(root), `address-space limit` = address_space_left(root),
               `memory limit of the process's control group` = cgroup_left(root))
  figures <- figures[!is.na(figures)]
  if (length(figures) == 0) return(NA_real_)
  at <- which.min(figures)
  structure(max(0, unname(figures[at])), source = names(figures)[at])
}

read_lines_quietly <- function(path)
  tryCatch(suppressWarnings(readLines(path, warn = FALSE)), error = function(e) character(0))

# The number after `key` on a line of a /proc file (in kB where `kb`).
proc_field <- function(lines, key, kb = TRUE) {
  line <- grep(sprintf("^%s:", key), lines, value = TRUE)
  if (length(line) != 1) return(NA_real_)
  value <- suppressWarnings(as.double(sub(sprintf("^%s:\\s*([0-9]+).*$", key), "\\1", line)))
  if (kb) value * 1024 else value
}

meminfo_available <- function(root)
  proc_field(read_lines_quietly(file.path(root, "proc", "meminfo")), "MemAvailable")

address_space_left <- function(root) {
  lines <- read_lines_quietly(file.path(root, "proc", "self", "limits"))
  line <- grep("^Max address space", lines, value = TRUE)
  if (length(line) != 1) return(NA_real_)
  soft <- strsplit(trimws(sub("^Max address space", "", line)), "[[:space:]]+")[[1]][1]
  limit <- suppressWarnings(as.double(soft))  # "unlimited" gives NA
  if (is.na(limit)) return(NA_real_)
  used <- proc_field(read_lines_quietly(file.path(root, "proc", "self", "status")), "VmSize")
  if (is.na(used)) NA_real_ else limit - used
}

# What the memory limits of the process's control group and of the groups
# above it leave, the least of them; NA without a limit.
cgroup_left <- function(root) {
  base <- file.path(root, "sys", "fs", "cgroup")
  lines <- read_lines_quietly(file.path(root, "proc", "self", "cgroup"))
  # v2: "0::/path"; v1: "N:memory:/path" (or "N:...,memory,...:/path").
  v2 <- sub("^0::", "", grep("^0::", lines, value = TRUE))
  v1 <- sub("^[0-9]+:[^:]*\\bmemory\\b[^:]*:", "", grep("^[0-9]+:[^:]*\\bmemory\\b", lines, value = TRUE))
  left <- c(
    if (length(v2) == 1) cgroup_chain(base, v2, "memory.max", "memory.current", "inactive_file"),
    if (length(v1) == 1) cgroup_chain(file.path(base, "memory"), v1, "memory.limit_in_bytes",
                                      "memory.usage_in_bytes", "total_inactive_file"))
  left <- left[!is.na(left)]
  if (length(left) == 0) NA_real_ else min(left)
}

# The group's folder and every folder above it up to `base` (inside a
# container the group's own path may not be visible: `base` is then the
# group itself).
cgroup_chain <- function(base, path, limit_file, usage_file, inactive_key) {
  parts <- strsplit(path, "/", fixed = TRUE)[[1]]
  parts <- parts[parts != ""]
  dirs <- c(base, vapply(seq_along(parts), function(k)
    do.call(file.path, as.list(c(base, parts[seq_len(k)]))), ""))
  left <- vapply(dirs, function(dir) {
    limit <- suppressWarnings(as.double(read_lines_quietly(file.path(dir, limit_file))[1]))
    # "max", or v1's "unlimited" (a huge number near 2^63).
    if (length(limit) != 1 || is.na(limit) || limit >= 2^62) return(NA_real_)
    usage <- suppressWarnings(as.double(read_lines_quietly(file.path(dir, usage_file))[1]))
    if (length(usage) != 1 || is.na(usage)) return(NA_real_)
    stat <- read_lines_quietly(file.path(dir, "memory.stat"))
    line <- grep(sprintf("^%s ", inactive_key), stat, value = TRUE)
    inactive <- if (length(line) == 1) suppressWarnings(as.double(sub("^\\S+ ", "", line))) else 0
    limit - (usage - if (is.na(inactive)) 0 else inactive)
  }, 0)
  left <- left[!is.na(left)]
  if (length(left) == 0) NA_real_ else min(left)
}

# Refuses up front a call that would hold `copies` more pair vectors of n
# objects than the memory available, instead of failing after a long run.
check_memory <- function(n, copies, what, available = available_memory()) {
  need <- copies * as.double(n) * (n - 1) / 2 * 8
  # A small call fits anywhere R runs, and reading /proc would cost more
  # than the call itself (a bootstrap makes thousands of them).
  if (need < 2^28) return(invisible(need))
  if (!is.na(available) && need > available && missing(available)) {
    # Vectors R no longer uses still count until a garbage collection, which
    # R would run before failing an allocation: so does the check.
    gc(verbose = FALSE)
    available <- available_memory()
  }
  if (!is.na(available) && need > available) {
    source <- attr(available, "source")
    limit <- if (is.null(source) || source == "system") "" else sprintf(" under the %s", source)
    stop(sprintf("%s on %d objects needs about %.1f GB (%s pair vectors of %.1f GB) but only %.1f GB of memory are available%s: use fewer objects (e.g. a sample, or cluster::clara for large data)",
                 what, n, need / 1e9, format(copies), need / copies / 1e9, available / 1e9, limit),
         call. = FALSE)
  }
  invisible(need)
}

# cor(x) handed over in place of x: square, symmetric, unit diagonal,
# values in [-1, 1]. Read as data, its rows would be taken for objects
# (or observations) and its columns for variables.
looks_like_correlation <- function(x)
  is.matrix(x) && is.numeric(x) && nrow(x) == ncol(x) && nrow(x) > 1 && !anyNA(x) &&
    isSymmetric(unname(x)) && all(diag(x) == 1) && all(abs(x) <= 1)
