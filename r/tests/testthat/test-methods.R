# The methods of the results, the choice of a cell of the estimation, its picture, and
# Ctrl-C.

bundled <- function() darvolune_read(example_file())

test_that("print, summary, fitted and predict", {
  x <- bundled()
  fit <- darvolune(x, 3, seed = 7, nstart = 5)
  shown <- capture.output(print(fit))
  expect_match(shown[1], paste0("Darvolune penalized K-means with 3 clusters of sizes ",
                                paste(fit$size, collapse = ", "), "; ", sum(fit$scattered), " scattered"))
  expect_true(any(grepl("found by 5 of 5 random starts|found by [0-9]+ of 5 random starts \\(seed 7\\)", shown)))
  s <- summary(fit)
  expect_identical(s$clusters$size, fit$size)
  expect_identical(s$scattered, sum(fit$scattered))
  expect_match(capture.output(print(s))[1], "300 genes x 40 samples, K = 3")

  centres <- fitted(fit)
  expect_identical(dim(centres), dim(x))
  expect_identical(rownames(centres), rownames(x))
  clustered <- which(!fit$scattered)
  expect_identical(unname(centres[clustered, ]), unname(fit$centers[fit$cluster[clustered], ]))
  expect_true(all(is.na(centres[fit$scattered, ])))
  expect_identical(fitted(fit, "classes"), fit$cluster)

  # At convergence every gene is nearest its own centre, or scattered beyond the penalty.
  for (method in c("kmeans", "kmedians", "penalized")) {
    model <- darvolune(x, 4, method = method, seed = 2, nstart = 3)
    expect_identical(predict(model, x), model$cluster, info = method)
  }
  # A new gene near a centre takes it; one far from every centre is scattered; one with
  # no value shares no sample with any centre.
  new <- rbind(near = fit$centers[2, ] + 0.01, far = fit$centers[1, ] + 100, none = NA)
  expect_identical(predict(fit, new), c(near = 2L, far = NA, none = NA))
  # K-means leaves nothing scattered: the far gene takes its nearest centre.
  kmeans_fit <- darvolune(x, 3, method = "kmeans", seed = 7, nstart = 5)
  new <- rbind(near = kmeans_fit$centers[2, ] + 0.01, far = kmeans_fit$centers[1, ] + 100)
  nearest <- which.min(vapply(1:3, function(g) masked_distance(new["far", ], kmeans_fit$centers[g, ]), 0))
  expect_identical(predict(kmeans_fit, new), c(near = 2L, far = nearest))
  expect_error(predict(fit, x[, 1:5]), "newdata has 5 samples, the clustering's centres 40")
})

fake_estimate <- function(score, scattered) {
  dimnames(score) <- dimnames(scattered) <- list(k = as.character(seq_len(nrow(score)) + 1L),
                                                 lambda = as.character(seq_len(ncol(score)) / 2))
  structure(list(k = seq_len(nrow(score)) + 1L, lambda = seq_len(ncol(score)) / 2, score = score,
                 se = score * 0.01, scattered = scattered), class = "darvolune_estimate")
}

test_that("the choice: the largest K reaching the threshold, its best lambda, ties to the larger", {
  counts <- matrix(10L, 3, 4)
  cases <- list(
    # K 2..4 by lambda 0.5..2; K = 4 reaches 0.8 at lambdas 1 and 1.5 (equal: the larger).
    list(score = rbind(c(0.9, 0.95, 0.9, 0.7), c(0.85, 0.6, 0.5, 0.4), c(0.2, 0.81, 0.81, 0.3)),
         scattered = counts, k = 4L, lambda = 1.5, reached = TRUE),
    # The best cell of K = 4 leaves 2 genes scattered: skipped.
    list(score = rbind(c(0.9, 0.95, 0.9, 0.7), c(0.85, 0.6, 0.5, 0.4), c(0.2, 0.81, 0.9, 0.3)),
         scattered = rbind(counts[1, ], counts[2, ], c(10L, 10L, 2L, 10L)), k = 4L, lambda = 1, reached = TRUE),
    # K = 4 reaches it only in a cell that could not be clustered (NA): K = 3, as the program.
    list(score = rbind(c(0.9, 0.95, 0.9, 0.7), c(0.85, 0.6, 0.5, 0.4), c(0.2, 0.5, 0.99, 0.3)),
         scattered = rbind(counts[1, ], counts[2, ], c(10L, 10L, NA, 10L)), k = 3L, lambda = 0.5, reached = TRUE),
    # K = 4 reaches it only where 1 gene is scattered: K = 3 is chosen.
    list(score = rbind(c(0.9, 0.95, 0.9, 0.7), c(0.85, 0.6, 0.5, 0.4), c(0.2, 0.5, 0.99, 0.3)),
         scattered = rbind(counts[1, ], counts[2, ], c(10L, 10L, 1L, 10L)), k = 3L, lambda = 0.5, reached = TRUE)
  )
  for (case in cases) {
    choice <- darvolune_choose(fake_estimate(case$score, case$scattered), 0.8)
    expect_identical(choice[c("k", "lambda", "reached")], case[c("k", "lambda", "reached")])
  }
  low <- fake_estimate(rbind(c(0.1, 0.5), c(0.5, 0.2)), matrix(5L, 2, 2))
  expect_warning(choice <- darvolune_choose(low, 0.8), "no K reaches a mean score of 0.8")
  expect_identical(choice[c("k", "lambda", "reached")], list(k = 3L, lambda = 0.5, reached = FALSE))
  expect_identical(darvolune_choose(low, 0.5)[c("k", "lambda")], list(k = 3L, lambda = 0.5))
  expect_warning(expect_identical(darvolune_choose(fake_estimate(matrix(0.9, 1, 2), matrix(1L, 1, 2))), NULL),
                 "no cell")
})

test_that("the estimation's result, its print and its picture", {
  x <- bundled()[1:150, ]
  e <- darvolune_estimate(x, k = 2:3, lambda = seq(0.5, 2, length.out = 4), nstart = 2, cv = 3, seed = 3,
                          min_score = 0)
  expect_identical(dimnames(e$score), list(k = c("2", "3"), lambda = c("0.5", "1", "1.5", "2")))
  expect_identical(dimnames(e$se), dimnames(e$score))
  expect_identical(dimnames(e$scattered), dimnames(e$score))
  expect_identical(names(e$eta), c("2", "3"))
  expect_true(all(e$score >= 0 & e$score <= 1))
  expect_identical(e$choice$k, 3L)
  expect_identical(e$choice$score, max(e$score[2, ]))
  # The scattered counts are those of clustering the whole matrix with the same starts.
  fit <- darvolune(x, 3, lambda = 1.5, nstart = 2, seed = 3)
  expect_identical(e$scattered["3", "1.5"], sum(fit$scattered))
  expect_identical(e$eta[["3"]], fit$lambda_scale)
  expect_match(capture.output(print(e))[1], "K 2 to 3, 4 lambda values, 3 half-splits, 2 random starts, seed 3")
  one <- darvolune_estimate(x, k = 2, lambda = c(1, 2), nstart = 2, cv = 1, seed = 3, min_score = 0)
  expect_true(all(is.na(one$se)))
  picture <- tempfile(fileext = ".pdf")
  grDevices::pdf(picture)
  plot(e)
  plot(one)
  grDevices::dev.off()
  expect_gt(file.size(picture), 1000)
})

test_that("Ctrl-C interrupts a long clustering and a long estimation, and the next call runs", {
  skip_on_os("windows")
  skip_if_not_installed("processx")
  script <- tempfile(fileext = ".R")
  writeLines(c(
    "library(darvolune)",
    "set.seed(1)",
    "x <- matrix(rnorm(20000 * 50), 20000)",
    "timed <- function(label, expr) {",
    "  cat(label, 'started\\n'); flush(stdout())",
    "  t0 <- Sys.time()",
    "  r <- tryCatch({ force(expr); 'finished' }, interrupt = function(e) 'interrupted')",
    "  cat(label, r, format(as.numeric(difftime(Sys.time(), t0, units = 'secs'))), '\\n'); flush(stdout())",
    "}",
    "timed('cluster', darvolune(x, 20, method = 'kmeans', nstart = 100000, seed = 1, threads = 2))",
    "timed('estimate', darvolune_estimate(x, k = 2:20, nstart = 1000, cv = 10, seed = 1, threads = 2))",
    "fit <- darvolune(x[1:200, ], 3, seed = 1, nstart = 2)",
    "cat('after', sum(fit$size) + sum(fit$scattered), '\\n')"
  ), script)
  child <- processx::process$new(file.path(R.home("bin"), "Rscript"), script, stdout = "|", stderr = "|",
                                 env = c("current", R_LIBS = paste(.libPaths(), collapse = .Platform$path.sep)))
  on.exit(child$kill(), add = TRUE)
  lines <- character()
  wait_for <- function(pattern, seconds) {
    deadline <- Sys.time() + seconds
    while (!any(grepl(pattern, lines)) && Sys.time() < deadline && child$is_alive()) {
      child$poll_io(200)
      lines <<- c(lines, child$read_output_lines())
    }
    lines <<- c(lines, child$read_output_lines())
    any(grepl(pattern, lines))
  }
  for (label in c("cluster", "estimate")) {
    expect_true(wait_for(paste(label, "started"), 60), info = paste(child$read_all_error(), collapse = "\n"))
    Sys.sleep(1.5)
    child$interrupt()
    expect_true(wait_for(paste(label, "(interrupted|finished)"), 30))
    result <- strsplit(grep(paste(label, "(interrupted|finished)"), lines, value = TRUE), " ")[[1]]
    expect_identical(result[2], "interrupted")
    expect_lt(as.numeric(result[3]), 10)
  }
  expect_true(wait_for("^after", 30))
  expect_identical(grep("^after", lines, value = TRUE), "after 200 ")
})
