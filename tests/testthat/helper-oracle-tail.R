# The probability criteria on the tail scale, written plainly in R as the
# oracle for the extension object's engines: every similarity carried as
# u = log(1 - s), each rule from its plain-scale definition (criteria 5 and
# 6 from their statistics summed over all member pairs), and the engines'
# choices by full scans, on -u (larger = more alike).

# log(1 - exp(x)) for x <= 0, as R's own R_Log1_Exp.
log1mexp <- function(x) ifelse(x > -log(2), log(-expm1(x)), log1p(-exp(x)))

# The C max: NaN when either side is NaN.
c_max <- function(x, y) if (is.na(x) || is.na(y)) NaN else max(x, y)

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
    "7" = pnorm(sqrt(s_lo / N) * normal_q(u_lo) + sqrt(s_hi / N) * normal_q(u_hi),
                lower.tail = FALSE, log.p = TRUE),
    "8" = c_max(N / s_lo * u_lo, N / s_hi * u_hi))
}

# log F(x; m) of the sum of m uniforms below its middle (1 <= x <= m / 2):
# the B-spline recursion m F_m(y) = y F_(m-1)(y) + (m - y) F_(m-1)(y - 1)
# up to 48 terms; beyond, the alternating sum where its first ratio of
# terms is at most 0.9 (they fall faster after it), and elsewhere the
# inversion of the moment generating function on a vertical line,
# F = -(1/pi) int_0^Inf Re[exp(m L(z) - z (x - m/2)) / z] dv, z = c + iv,
# L(z) = log(sinh(z/2) / (z/2)), here on the line through the saddle
# point (at least 1 / sqrt(m) from 0) with a trapezoidal step of a tenth
# of the distance to the nearest singularity or of the width.
oracle_log_irwin_hall_lower <- function(x, m) {
  if (m <= 48) {
    y <- x - 0:floor(x)
    f <- pmin(y, 1)
    for (j in seq_len(m)[-1])
      f <- ifelse(y >= j, 1, (y * f + (j - y) * c(f[-1], 0)) / j)
    return(log(f[1]))
  }
  if (4 * (x - 1) <= m && log(m) + m * log1p(-1 / x) <= log(0.9)) {
    i <- seq_len(floor(x))
    terms <- exp(lchoose(m, i) + m * log1p(-i / x))
    return(m * log(x) - lgamma(m + 1) + log1p(sum((-1)^i * terms)))
  }
  mu <- x / m
  K1 <- function(t) 1 / (1 - exp(-t)) - 1 / t
  c0 <- if (mu < 0.5 - 1e-6) uniroot(function(t) K1(t) - mu, c(-2 / mu - 1, -1e-9),
                                     tol = 1e-12)$root else 0
  c0 <- min(c0, -1 / sqrt(m))
  L <- function(z) {
    h <- z / 2
    small <- Mod(h) < 0.05
    out <- log(sinh(h) / h)
    out[small] <- (h^2 / 6 - h^4 / 180 + h^6 / 2835 - h^8 / 37800)[small]
    out
  }
  d <- x - m / 2
  base <- m * Re(L(complex(real = c0))) - c0 * d
  width <- 1 / sqrt(m * (1 / c0^2 - 1 / (4 * sinh(c0 / 2)^2)))
  h <- min(0.1 * abs(c0), 0.3 * width)
  v <- h * seq(0, ceiling((40 * width + 30) / h))
  z <- complex(real = c0, imaginary = v)
  g <- Re(exp(m * L(z) - z * d - base) / z)
  g[1] <- g[1] / 2
  base + log(-h * sum(g) / pi)
}

# log F(T; m) of the sum of m uniforms at T given as log T: T^m / m! below
# 1, the lower form up to m / 2, one minus it at m - T beyond; NaN sums as
# the plain rule has them (similarity 0 up to 20 terms).
tail_oracle_sum_uniform <- function(log_t, m) {
  t <- exp(log_t)
  if (is.na(t)) return(if (m > 20) NaN else 0)
  if (t < 1) return(m * log_t - lgamma(m + 1))
  if (t <= m / 2) return(oracle_log_irwin_hall_lower(t, m))
  if (m - t <= 0) return(0)
  y <- m - t
  log1p(-exp(if (y < 1) m * log(y) - lgamma(m + 1) else oracle_log_irwin_hall_lower(y, m)))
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
      sides <- c(members[[lo]], members[[hi]])
      pairs <- if (code %in% c(5, 6)) outer(members[[k]], sides, Vectorize(at))
      w[at(lo, k)] <- if (code == 6) {
        -tail_oracle_sum_uniform(log_sum_exp(u0[pairs]), length(pairs))
      } else if (code == 5) {
        # Fisher's statistic over the member pairs, -2 sum log(1 - s), half
        # of it against the gamma law of shape m.
        -pgamma(-sum(u0[pairs]), length(pairs), lower.tail = FALSE, log.p = TRUE)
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
