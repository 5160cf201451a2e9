# The plain clustering algorithms, written as directly as possible, as the
# oracle for the compiled engines and tree conversion. Slow on purpose: every
# choice scans its candidates one by one, every merge refreshes every row.

# The C comparisons: a comparison with NaN is false.
c_ge <- function(x, y) isTRUE(x >= y)
c_gt <- function(x, y) isTRUE(x > y)

pair_pos <- function(n, i, j) j + (i - 1) * n - i * (i + 1) / 2  # 1-based

oracle_no_pair <- "no pair of clusters left to merge"

# Criterion values for one update, with the arithmetic of the compiled rules;
# the probability rules go through the library's own criterion routines.
oracle_rule <- function(method, a, b, s_lo, s_hi, s_k, epsilon) {
  switch(as.character(method),
    "1" = {
      t_lo <- epsilon * log(s_lo) + a
      t_hi <- epsilon * log(s_hi) + b
      m <- if (is.na(t_lo)) t_hi else if (c_gt(t_hi, t_lo)) t_hi else t_lo
      m - epsilon * log(s_lo + s_hi)
    },
    "2" = tk_c("tippett_", s_lo, s_hi, a, b, epsilon, 0)[[6]],
    "3" = (a * s_lo + b * s_hi) / (s_lo + s_hi),
    "4" = if (c_gt(a, b)) b else if (is.na(a)) b else a,
    "5" = tk_c("fisher_", s_k, s_lo, s_hi, a, b, 0)[[6]],
    "7" = tk_c("normal_", s_lo, s_hi, a, b, 0)[[5]],
    "8" = tk_c("complete_", s_lo, s_hi, a, b, 0)[[5]],
    NULL)
}

# tarvoknn_: first maximum, NaN replaces and is replaced. A row whose scan
# chose nothing has no neighbour and is left out of the choice.
oracle_nn <- function(n, method, sim, size, epsilon) {
  active <- rep(1L, n)
  merge_lo <- merge_hi <- integer(n - 1)
  height <- numeric(n - 1)
  nn_index <- integer(n)
  nn_sim <- numeric(n)
  refresh <- function() {
    for (i in seq_len(n - 1)) {
      if (active[i] != 1L) next
      best <- search_start; win <- 0L
      for (j in (i + 1):n) {
        if (active[j] != 1L) next
        cand <- sim[pair_pos(n, i, j)]
        if (!c_ge(best, cand)) { best <- cand; win <- j }
      }
      nn_index[i] <<- win
      nn_sim[i] <<- best
    }
  }
  refresh()
  for (s in seq_len(n - 1)) {
    best <- search_start; lo <- 0L
    for (i in seq_len(n - 1)) {
      if (active[i] != 1L || nn_index[i] == 0L) next
      if (!c_ge(best, nn_sim[i])) { best <- nn_sim[i]; lo <- i }
    }
    if (lo == 0L) return(oracle_no_pair)
    hi <- nn_index[lo]
    merge_lo[s] <- lo; merge_hi[s] <- hi; height[s] <- nn_sim[lo]
    active[hi] <- 0L
    if (method %in% 1:4) {
      for (k in seq_len(n)) {
        if (active[k] != 1L || k == lo) next
        p_lo <- pair_pos(n, min(lo, k), max(lo, k))
        p_hi <- pair_pos(n, min(hi, k), max(hi, k))
        sim[p_lo] <- oracle_rule(method, sim[p_lo], sim[p_hi], size[lo],
                                 size[hi], size[k], epsilon)
      }
    }
    size[lo] <- size[lo] + size[hi]
    refresh()
  }
  height <- if (method == 1) (1 + height[1]) - height else 1 - height
  list(merge_lo = merge_lo, merge_hi = merge_hi, height = height,
       size = size, active = active, sim = sim)
}

# tarvokn3_: last maximum over every live pair; NaN is never chosen.
oracle_n3 <- function(n, method, sim, size, sim0) {
  active <- rep(1L, n)
  merge_lo <- merge_hi <- integer(n - 1)
  height <- numeric(n - 1)
  for (s in seq_len(n - 1)) {
    best <- search_start; lo <- 0L; hi <- 0L
    for (i in seq_len(n - 1)) {
      if (active[i] != 1L) next
      for (j in (i + 1):n) {
        if (active[j] != 1L) next
        cand <- sim[pair_pos(n, i, j)]
        if (c_ge(cand, best)) { best <- cand; lo <- i; hi <- j }
      }
    }
    if (lo == 0L) return(oracle_no_pair)
    merge_lo[s] <- lo; merge_hi[s] <- hi; height[s] <- best
    active[hi] <- 0L
    if (method %in% 5:8) {
      for (k in seq_len(n)) {
        if (active[k] != 1L || k == lo) next
        p_lo <- pair_pos(n, min(lo, k), max(lo, k))
        p_hi <- pair_pos(n, min(hi, k), max(hi, k))
        sim[p_lo] <- if (method == 6) {
          tk_c("uniform_", as.integer(k), merge_lo, merge_hi, as.integer(s),
               as.integer(n), sim0, 0)[[7]]
        } else {
          oracle_rule(method, sim[p_lo], sim[p_hi], size[lo], size[hi],
                      size[k], 0)
        }
      }
    }
    size[lo] <- size[lo] + size[hi]
  }
  list(merge_lo = merge_lo, merge_hi = merge_hi, height = 1 - height,
       size = size, active = active, sim = sim)
}

# hcass2_, step by step: copy, link, switch signs, order rows, expand.
oracle_hcass2 <- function(n, merge_lo, merge_hi) {
  left <- merge_lo; right <- merge_hi
  for (i in seq_len(n - 2)) {
    r <- min(merge_lo[i], merge_hi[i])
    for (j in (i + 1):(n - 1)) {
      if (merge_lo[j] == r) left[j] <- -i
      if (merge_hi[j] == r) right[j] <- -i
    }
  }
  rows <- seq_len(n - 1)
  left[rows] <- -left[rows]; right[rows] <- -right[rows]
  for (s in rows) {
    if (left[s] > 0) {
      if (right[s] < 0) { t <- left[s]; left[s] <- right[s]; right[s] <- t }
      else if (right[s] > 0 && right[s] < left[s]) {
        t <- left[s]; left[s] <- right[s]; right[s] <- t
      }
    }
  }
  l <- c(left[n - 1], right[n - 1])
  for (i in rev(seq_len(n - 2))) {
    at <- match(i, l)
    l <- append(l[-at], c(left[i], right[i]), after = at - 1)
  }
  list(leaf_order = as.integer(-l), tree_left = as.integer(left),
       tree_right = as.integer(right))
}

# The compiled routines, called through the package's own door to the
# library. Outputs that the routine must not touch start as a marker, so
# that a stray write shows.
native_call <- Tarvok:::native_call
run_nn <- function(n, method, sim, size, epsilon, package = "Tarvok") {
  res <- native_call("tarvoknn_", n = n, len = length(sim), method = method,
                     merge_lo = rep(-7L, n), merge_hi = rep(-7L, n),
                     height = rep(-7, n), size = size, nn_index = integer(n),
                     nn_sim = numeric(n), active = rep(-7L, n), sim = sim,
                     epsilon = epsilon, .package = package)
  res[c("merge_lo", "merge_hi", "height", "size", "active", "sim")]
}

run_n3 <- function(n, method, sim, size, sim0, package = "Tarvok") {
  res <- native_call("tarvokn3_", n = n, len = length(sim), method = method,
                     merge_lo = rep(-7L, n), merge_hi = rep(-7L, n),
                     height = rep(-7, n), size = size, active = rep(-7L, n),
                     sim = sim, sim0 = sim0, .package = package)
  res[c("merge_lo", "merge_hi", "height", "size", "active", "sim", "sim0")]
}

# Raw, so that the library's own refusal of a damaged history is what the
# tests see.
run_hcass2 <- function(n, merge_lo, merge_hi) {
  res <- tk_c("hcass2_", as.integer(n), as.integer(merge_lo),
              as.integer(merge_hi), leaf_order = rep(-7L, n),
              tree_left = rep(-7L, n), tree_right = rep(-7L, n))
  res[c("leaf_order", "tree_left", "tree_right")]
}

# The oracle's result in the shape of the compiled one: arrays of n entries,
# entry n of the history arrays untouched.
pad_history <- function(res, n) {
  res$merge_lo <- c(res$merge_lo, -7L)
  res$merge_hi <- c(res$merge_hi, -7L)
  res$height <- c(res$height, -7)
  res
}
