\name{tarvok_threads}
\alias{tarvok_threads}
\title{Number of threads of the compiled code}
\description{
  Gets or sets how many threads the package's compiled code uses, as
  \code{data.table::setDTthreads} does for \pkg{data.table}. The results
  are the same, bit for bit, on any number of threads: work is split into
  pieces whose results are combined in a fixed order, never in the order
  the threads finish.
}
\usage{
tarvok_threads(threads)
}
\arguments{
  \item{threads}{a whole number >= 1, or \code{NULL} to return to the
    default. Left out, the count in effect is returned.}
}
\details{
  The count is also the option \code{tarvok.threads}:
  \code{options(tarvok.threads = 4)} and \code{tarvok_threads(4)} do the
  same. Without it the count is half the processors available to R (at
  least 1), and 1 inside a worker of a \pkg{future} plan other than
  \code{sequential} (the plan already runs one worker per core; set the
  option inside the future to ask for more). A child process forked after
  the package used threads (\code{parallel::mclapply}, \pkg{future}'s
  \code{multicore} plan) always runs on one thread, whatever is asked:
  OpenMP's threads do not survive a fork. It is never more than the
  processors, never more than 2 when \code{_R_CHECK_LIMIT_CORES_} is set
  (as \command{R CMD check --as-cran} does), and never more than
  \env{OMP_THREAD_LIMIT}. A build without OpenMP (for example with Apple's
  clang) always runs on one thread.

  What runs on threads: the agglomeration of \code{\link{tarvok_hclust}}
  under every criterion on the tail scale and under \code{"average"},
  \code{"minimum"} and \code{"penalized_max"} (the updates of each merge
  and the rescans of the rows it changes, from about a thousand live
  clusters on, and the first scan of all pairs), and the copies that
  prepare the pairs for it. The probability criteria with
  \code{precision = "double"} run on the calling thread, as the library's
  own routines do.

  On a machine whose cores are all busy, every merge waits for the threads
  that the system has paused. So with the default count (the option
  \code{tarvok.threads} unset) the merges use no more threads than the
  processors that the one-minute load average leaves idle, plus the
  calling thread's own (at least one); a count set with
  \code{tarvok_threads(n)} is used as it is: ask for fewer threads than
  idle cores.
}
\value{
  \code{tarvok_threads()}: the count in effect, an integer.
  \code{tarvok_threads(threads)}: the count that was in effect before,
  invisibly.
}
\seealso{\code{\link{tarvok_hclust}}.}
\examples{
old <- tarvok_threads(2)
tarvok_threads()
tarvok_threads(old)
}
