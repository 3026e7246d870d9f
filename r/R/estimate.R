# The estimation of K and lambda by repeated half-splits (the library's estimate()), the
# choice of a cell, and a picture of the scores.

darvolune_estimate <- function(x, k = 2:8, lambda = seq(0.5, 3, length.out = 6), nstart = 5, cv = 10, seed = NULL,
                               threads = NULL, assay = 1, min_score = 0.8, max_iterations = 100000) {
  call <- match.call()
  data <- .data_matrix(x, assay)
  if (!is.numeric(k) || length(k) < 1L || !all(is.finite(k)) || any(k != round(k))) {
    .fail("k must be whole numbers, such as 2:8")
  }
  k <- as.integer(k)
  if (k[1L] < 1L) .fail("k must start at 1 or more, not ", k[1L])
  if (length(k) > 1L && any(diff(k) != 1L)) .fail("k must be consecutive whole numbers, such as 2:8")
  if (!is.numeric(lambda) || length(lambda) < 2L || !all(is.finite(lambda))) {
    .fail("lambda must be at least two finite numbers, equally spaced, such as seq(0.5, 3, length.out = 6)")
  }
  intervals <- length(lambda) - 1L
  from <- lambda[1L]
  to <- lambda[length(lambda)]
  grid <- (seq_len(intervals + 1L) - 1L) * (to - from) / intervals + from
  if (any(abs(grid - lambda) > 1e-9 * pmax(1, abs(lambda)))) {
    .fail("lambda must be equally spaced, as seq(", format(from), ", ", format(to), ", length.out = ",
          length(lambda), ") gives")
  }
  nstart <- .whole(nstart, "nstart")
  cv <- .whole(cv, "cv", lower = 1L)
  threads <- .threads(threads)
  max_iterations <- .max_iterations(max_iterations)
  min_score <- .real(min_score, "min_score")
  seed <- .seed(seed)

  e <- .dv_estimate(data, k[1L], k[length(k)], from, to, intervals, nstart, seed, cv, threads, max_iterations)
  .warn_all(e$warnings)

  labels <- list(k = as.character(e$k), lambda = as.character(e$lambda))
  score <- e$score
  se <- e$se
  scattered <- e$scattered
  dimnames(score) <- dimnames(se) <- dimnames(scattered) <- labels
  eta <- e$eta
  names(eta) <- labels$k
  scores <- e$scores
  dimnames(scores) <- c(list(split = as.character(seq_len(cv))), labels)
  out <- structure(list(
    k = e$k, lambda = e$lambda, score = score, se = se, scattered = scattered, eta = eta, scores = scores,
    choice = NULL, min_score = min_score, nstart = nstart, cv = cv, seed = seed, call = call,
    starts_at_limit = e$starts_at_limit
  ), class = "darvolune_estimate")
  if (length(e$k) > 0L) out$choice <- darvolune_choose(out, min_score)
  out
}

# The largest K for which some lambda reaches a mean score of at least min_score, and for
# it the lambda of the highest mean score (ties to the larger lambda); without such a K,
# the highest-scoring cell. Cells whose whole matrix leaves 1 or 2 genes scattered are
# skipped: their groups of one or two genes score 0 whatever the data.
darvolune_choose <- function(estimate, min_score = 0.8) {
  if (!inherits(estimate, "darvolune_estimate")) .fail("estimate must be a result of darvolune_estimate()")
  min_score <- .real(min_score, "min_score")
  score <- estimate$score
  counts <- estimate$scattered
  ks <- estimate$k
  lambdas <- estimate$lambda
  # The library's choice, the very one of `darvolune estimate --choose`.
  at <- .dv_choose(as.integer(ks), as.double(lambdas), matrix(as.double(score), nrow(score)),
                   matrix(as.integer(counts), nrow(counts)), min_score)
  if (at$row == 0L) {
    warning("no cell of the estimation can be chosen", call. = FALSE)
    return(NULL)
  }
  if (!at$reached) {
    warning("no K reaches a mean score of ", format(min_score), "; the highest-scoring cell is chosen",
            call. = FALSE)
  }
  i <- at$row
  t <- at$col
  list(k = ks[i], lambda = lambdas[t], score = score[i, t], se = estimate$se[i, t], scattered = counts[i, t],
       reached = at$reached, min_score = min_score, skipped = at$skipped)
}

print.darvolune_estimate <- function(x, digits = 3, ...) {
  cat("Darvolune estimation of K and lambda: K ", paste(range(x$k), collapse = " to "), ", ",
      length(x$lambda), " lambda values, ", x$cv, " half-splits, ", max(x$nstart, 1L), " random starts, seed ",
      x$seed, "\n", sep = "")
  if (length(x$k) == 0L) {
    cat("No K was tried.\n")
    return(invisible(x))
  }
  cat("\nMean agreement score:\n")
  print(round(x$score, digits), ...)
  cat("\nStandard error of the mean:\n")
  print(round(x$se, digits), ...)
  cat("\nScattered genes when the whole matrix is clustered:\n")
  print(x$scattered, ...)
  cat("\neta (the scale of the data for K):\n")
  print(signif(x$eta, 6), ...)
  choice <- x$choice
  if (!is.null(choice)) {
    cat("\nChosen: K = ", choice$k, ", lambda = ", format(choice$lambda), " (mean score ",
        format(round(choice$score, digits)), ", ", choice$scattered, " genes scattered)", sep = "")
    if (!choice$reached) cat("; no K reaches ", format(choice$min_score), sep = "")
    cat("\n")
    if (choice$skipped > 0L) {
      cat(choice$skipped, if (choice$skipped == 1L) " cell" else " cells",
          " with 1 or 2 genes scattered on the whole matrix skipped (their score is 0 whatever the data)\n",
          sep = "")
    }
  }
  invisible(x)
}

plot.darvolune_estimate <- function(x, ...) {
  if (length(x$k) == 0L) .fail("the estimation tried no K")
  colours <- if (length(x$k) <= 8L) {
    grDevices::palette.colors(length(x$k) + 1L, "Okabe-Ito")[-1L]
  } else {
    grDevices::hcl.colors(length(x$k), "Dark 3")
  }
  old <- graphics::par(mfrow = c(1L, 2L), mar = c(4.5, 4.5, 3, 1))
  on.exit(graphics::par(old))
  lambda <- x$lambda
  lower <- x$score - ifelse(is.na(x$se), 0, x$se)
  upper <- x$score + ifelse(is.na(x$se), 0, x$se)
  graphics::matplot(lambda, t(x$score), type = "b", pch = 19, lty = 1, col = colours,
                    ylim = range(c(lower, upper, 0, 1), na.rm = TRUE), xlab = expression(lambda),
                    ylab = "mean agreement score", main = "Agreement score (mean and its SE)", ...)
  for (i in seq_along(x$k)) {
    bars <- !is.na(x$se[i, ]) & x$se[i, ] > 0
    if (any(bars)) {
      graphics::arrows(lambda[bars], lower[i, bars], lambda[bars], upper[i, bars], angle = 90, code = 3,
                       length = 0.03, col = colours[i])
    }
  }
  graphics::abline(h = x$min_score, lty = 3, col = "grey50")
  if (!is.null(x$choice)) {
    graphics::points(x$choice$lambda, x$choice$score, cex = 2.2, lwd = 2)
  }
  graphics::legend("topright", legend = paste("K =", x$k), col = colours, pch = 19, lty = 1, bty = "n",
                   cex = 0.8)
  graphics::matplot(lambda, t(x$scattered), type = "b", pch = 19, lty = 1, col = colours, xlab = expression(lambda),
                    ylab = "scattered genes", main = "Scattered genes (whole matrix)", ...)
  invisible(x)
}
