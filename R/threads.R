# How many threads the extension's compiled code uses (src/frame/threads.h
# asks threads_in_use() at the start of every threaded call).

# tarvok_threads() gives the count in effect; tarvok_threads(n) sets it
# (the option tarvok.threads), tarvok_threads(NULL) returns to the default;
# both return the count that was in effect, invisibly, as setDTthreads does.
tarvok_threads <- function(threads) {
  if (missing(threads)) return(threads_in_use())
  old <- threads_in_use()
  if (!is.null(threads)) {
    if (!is.numeric(threads) || length(threads) != 1 || is.na(threads) ||
        threads < 1 || threads != trunc(threads) || !is.finite(threads))
      stop("'threads' must be one whole number >= 1, or NULL for the default", call. = FALSE)
    threads <- as.integer(threads)
  }
  options(tarvok.threads = threads)
  invisible(old)
}

# c(openmp, processors, limit) of the compiled code, read once per session.
thread_support <- local({
  known <- NULL
  function() {
    if (is.null(known)) known <<- .Call(C_ext_thread_support)
    known
  }
})

# The process the package was loaded in. A process forked from it
# (parallel::mclapply, future's multicore plan, a cluster of type "FORK")
# is one of several workers the user started side by side: each runs on
# one thread, or four children of a 15-core machine would run 7 threads
# each. The compiled code also notices forks, but only those after it
# first asked about threads; a child forked before (the parent never ran
# a threaded call) has another process id than the one recorded here.
loaded_in <- new.env(parent = emptyenv())

.onLoad <- function(libname, pkgname) {
  loaded_in$pid <- Sys.getpid()
}

in_forked_process <- function()
  !is.null(loaded_in$pid) && loaded_in$pid != Sys.getpid()

# TRUE inside a worker of a 'future' plan other than sequential: future
# marks the futures it evaluates (option future.startup.script) and limits
# nested parallelism in its workers to one core (option mc.cores = 1).
in_future_worker <- function()
  !is.null(getOption("future.startup.script")) && isTRUE(getOption("mc.cores") == 1)

# The count in effect: options(tarvok.threads = ) when set, else half the
# processors (at least 1), and 1 inside a future worker unless the option
# is set there; always 1 in a process forked from the one that loaded the
# package; never more than the processors, 2 under R CMD check
# (_R_CHECK_LIMIT_CORES_) or OMP_THREAD_LIMIT; 1 without OpenMP.
threads_in_use <- function() {
  asked <- getOption("tarvok.threads")
  if (!is.null(asked) && (!is.numeric(asked) || length(asked) != 1 || is.na(asked) || asked < 1))
    stop("options(tarvok.threads = ) must be one whole number >= 1", call. = FALSE)
  support <- thread_support()
  if (support[1] == 0L) return(1L)
  # A forked child (parallel::mclapply, future's multicore plan) cannot run
  # OpenMP after its parent did, and beside its siblings should not: one
  # thread there, whatever is asked.
  if (in_forked_process() || .Call(C_ext_in_forked_child)) return(1L)
  processors <- max(1L, support[2])
  if (!is.null(asked)) {
    threads <- as.integer(min(asked, processors))
  } else if (in_future_worker()) {
    threads <- 1L
  } else {
    threads <- max(1L, processors %/% 2L)
  }
  limit_cores <- Sys.getenv("_R_CHECK_LIMIT_CORES_", "")
  if (nzchar(limit_cores) && !identical(tolower(limit_cores), "false"))
    threads <- min(threads, 2L)
  omp_limit <- suppressWarnings(as.integer(Sys.getenv("OMP_THREAD_LIMIT", "")))
  if (!is.na(omp_limit) && omp_limit >= 1) threads <- min(threads, omp_limit)
  if (!is.na(support[3])) threads <- min(threads, support[3])
  as.integer(threads)
}
