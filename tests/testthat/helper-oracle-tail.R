# The probability criteria on the tail scale, written plainly in R as the
# oracle for the extension object's engines: every similarity carried as
# u = log(1 - s), each rule from its plain-scale definition, and the engines'
# choices by full scans, on -u (larger = more alike).

# log(1 - exp(x)) for x <= 0, as R's own R_Log1_Exp.
log1mexp <- function(x) ifelse(x > -log(2), log(-expm1(x)), log1p(-exp(x)))

# The C max: NaN when either side is NaN.
c_max <- function(x, y) if (is.na(x) || is.na(y)) NaN else max(x, y)

# Quantiles of s = 1 - exp(u): from the upper tail where it is below 1/2,
# from the lower tail log(s) elsewhere (R's upper-tail quantiles give NaN
# for a tail within 1e-300 of 1).
chisq_q <- function(u, df) {
  if (is.na(u)) NaN
  else if (u > -log(2)) qchisq(log(-expm1(u)), df, log.p = TRUE)
  else qchisq(u, df, lower.tail = FALSE, log.p = TRUE)
}
# R's normal quantile in logs is good to about 1e-13 far in the tail, which
# a criterion that combines scores amplifies; two Newton steps on the upper
# tail (whose log pnorm gives to full precision) make it exact.
normal_q <- function(u) {
  if (is.na(u)) return(NaN)
  if (u > -log(2)) return(qnorm(log(-expm1(u)), log.p = TRUE))
  z <- qnorm(u, lower.tail = FALSE, log.p = TRUE)
  for (step in 1:2) {
    if (!is.finite(z)) break
    tail <- pnorm(z, lower.tail = FALSE, log.p = TRUE)
    z <- z + (tail - u) / exp(dnorm(z, log = TRUE) - tail)
  }
  z
}

# The union's u from u_lo, u_hi (its sides' tails to the third cluster k).
tail_oracle_rule <- function(code, u_lo, u_hi, s_lo, s_hi, s_k, epsilon) {
  N <- s_lo + s_hi
  switch(as.character(code),
    "2" = {
      # 1 - s^e = e t (1 - (e - 1) t / 2 + ...) for a tail t = exp(u) that
      # underflows
      side <- function(u, e) {
        if (is.na(u) || e == 1) u
        else if (u < -700) u + log(e)
        else log1mexp(e * log1mexp(u))
      }
      -c_max(-side(u_lo, (N / s_lo)^epsilon), -side(u_hi, (N / s_hi)^epsilon))
    },
    "5" = pchisq(chisq_q(u_lo, 2 * s_k * s_lo) + chisq_q(u_hi, 2 * s_k * s_hi),
                 2 * s_k * N, lower.tail = FALSE, log.p = TRUE),
    "7" = pnorm(sqrt(s_lo / N) * normal_q(u_lo) + sqrt(s_hi / N) * normal_q(u_hi),
                lower.tail = FALSE, log.p = TRUE),
    "8" = c_max(N / s_lo * u_lo, N / s_hi * u_hi))
}

# log F(T; m) of the sum of m uniforms at T given as log T: the alternating
# sum at T or, past m / 2, one minus it at m - T; the normal law beyond 20
# terms; NaN sums as the plain rule has them (similarity 0 up to 20 terms).
tail_oracle_sum_uniform <- function(log_t, m) {
  t <- exp(log_t)
  if (m > 20) return(pnorm(t, m / 2, sqrt(m / 12), log.p = TRUE))
  if (is.na(t)) return(0)
  lower <- function(x) {
    i <- 0:m
    i <- i[x - i > 0]
    sum((-1)^i * (x - i)^m / (factorial(i) * factorial(m - i)))
  }
  if (t < 1) m * log_t - lgamma(m + 1)
  else if (t <= m / 2) log(lower(t))
  else log1p(-lower(m - t))
}

# log of a sum of exp(u), safe where every exp(u) underflows.
log_sum_exp <- function(u) {
  top <- max(u)
  if (is.na(top) || top == -Inf) return(top)
  top + log(sum(exp(u - top)))
}

# The merges of n objects from the pair vector u of log tails: the first
# maximum of -u under criterion 2, the last under 5 to 8 (never a NaN).
tail_oracle_engine <- function(n, code, u, epsilon = 1) {
  u0 <- u
  w <- -u
  active <- rep(TRUE, n)
  size <- rep(1, n)
  members <- as.list(seq_len(n))
  merge_lo <- merge_hi <- integer(n - 1)
  log_height <- numeric(n - 1)
  at <- function(i, j) pair_pos(n, min(i, j), max(i, j))
  for (s in seq_len(n - 1)) {
    best <- search_start; lo <- hi <- 0L
    for (i in which(active)) for (j in which(active)) {
      if (j <= i) next
      cand <- w[at(i, j)]
      takes <- if (code == 2) !c_ge(best, cand) else c_ge(cand, best)
      if (takes) { best <- cand; lo <- i; hi <- j }
    }
    if (lo == 0L) return(oracle_no_pair)
    merge_lo[s] <- lo; merge_hi[s] <- hi; log_height[s] <- -best
    active[hi] <- FALSE
    for (k in which(active)) {
      if (k == lo) next
      w[at(lo, k)] <- if (code == 6) {
        sides <- c(members[[lo]], members[[hi]])
        pairs <- outer(members[[k]], sides, Vectorize(at))
        -tail_oracle_sum_uniform(log_sum_exp(u0[pairs]), length(pairs))
      } else {
        -tail_oracle_rule(code, -w[at(lo, k)], -w[at(hi, k)], size[lo],
                          size[hi], size[k], epsilon)
      }
    }
    members[[lo]] <- c(members[[lo]], members[[hi]])
    size[lo] <- size[lo] + size[hi]
  }
  list(merge_lo = merge_lo, merge_hi = merge_hi, log_height = log_height)
}
