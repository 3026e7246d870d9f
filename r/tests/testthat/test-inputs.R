# Every kind of input, missing values, seeds and threads.

bundled <- function() darvolune_read(example_file())

test_that("a matrix, a data frame, an ExpressionSet and a SummarizedExperiment give the same result", {
  x <- bundled()
  reference <- darvolune(x, 3, seed = 4, nstart = 5)
  same <- function(fit) {
    expect_identical(fit$cluster, reference$cluster)
    expect_identical(fit$centers, reference$centers)
    expect_identical(fit$error, reference$error)
    expect_identical(fit$nfound, reference$nfound)
  }
  same(darvolune(as.data.frame(x), 3, seed = 4, nstart = 5))
  integers <- round(x * 1000)
  storage.mode(integers) <- "integer"
  expect_identical(darvolune(integers, 3, seed = 4, nstart = 5)$cluster,
                   darvolune(integers / 1, 3, seed = 4, nstart = 5)$cluster)
  if (requireNamespace("Biobase", quietly = TRUE)) {
    same(darvolune(Biobase::ExpressionSet(assayData = x), 3, seed = 4, nstart = 5))
  }
  if (requireNamespace("SummarizedExperiment", quietly = TRUE)) {
    se <- SummarizedExperiment::SummarizedExperiment(assays = list(counts = x * 0, exprs = x))
    same(darvolune(se, 3, seed = 4, nstart = 5, assay = "exprs"))
    same(darvolune(se, 3, seed = 4, nstart = 5, assay = 2))
    tagged <- darvolune_se(se, 3, seed = 4, nstart = 5, assay = "exprs")
    rows <- SummarizedExperiment::rowData(tagged)
    expect_identical(rows$darvolune_cluster, unname(reference$cluster))
    expect_identical(rows$darvolune_scattered, unname(reference$scattered))
    expect_identical(S4Vectors::metadata(tagged)$darvolune$error, reference$error)
    expect_identical(SummarizedExperiment::assay(tagged, "exprs"), x)
  }
})

test_that("NA, NaN and infinite values are missing, where stats::kmeans stops", {
  x <- bundled()
  holes <- (row(x) * 3 + col(x) * 5) %% 11 == 0
  with_na <- x
  with_na[holes] <- NA
  expect_error(stats::kmeans(with_na, 3), "NA/NaN/Inf")
  with_nan <- x
  with_nan[holes] <- ifelse(seq_len(sum(holes)) %% 2 == 0, NaN, Inf)
  for (method in c("kmeans", "kmedians", "penalized")) {
    a <- darvolune(with_na, 3, method = method, seed = 9, nstart = 4)
    b <- darvolune(with_nan, 3, method = method, seed = 9, nstart = 4)
    expect_identical(a$cluster, b$cluster)
    expect_identical(a$error, b$error)
    expect_false(identical(a$cluster, darvolune(x, 3, method = method, seed = 9, nstart = 4)$cluster) &&
                   identical(a$error, darvolune(x, 3, method = method, seed = 9, nstart = 4)$error))
  }
  # A gene without any value: warned of, scattered by penalized K-means.
  empty <- x
  empty[7, ] <- NA
  expect_warning(fit <- darvolune(empty, 3, seed = 2, nstart = 3), "no values at all \\(row 6\\)")
  expect_true(is.na(fit$cluster[[7]]))
  expect_true(fit$scattered[[7]])
})

test_that("set.seed makes a run repeatable, and the seed kept repeats it", {
  x <- bundled()
  set.seed(42)
  a <- darvolune(x, 3, nstart = 3)
  set.seed(42)
  b <- darvolune(x, 3, nstart = 3)
  expect_identical(a[names(a) != "call"], b[names(b) != "call"])
  c <- darvolune(x, 3, nstart = 3, seed = a$seed)
  expect_identical(c$cluster, a$cluster)
  expect_identical(c$error, a$error)
  set.seed(43)
  expect_false(identical(darvolune(x, 3, nstart = 3)$seed, a$seed))
  set.seed(7)
  e1 <- suppressWarnings(darvolune_estimate(x[1:120, ], k = 2:3, lambda = c(1, 2), nstart = 2, cv = 2))
  set.seed(7)
  e2 <- suppressWarnings(darvolune_estimate(x[1:120, ], k = 2:3, lambda = c(1, 2), nstart = 2, cv = 2))
  expect_identical(e1$scores, e2$scores)
  expect_identical(e1$seed, e2$seed)
})

test_that("one thread and several give the same bits", {
  x <- bundled()
  x[(row(x) + col(x)) %% 13 == 0] <- NA
  for (method in c("kmeans", "kmedians", "penalized", "weighted")) {
    prior <- if (method == "weighted") list(1:20, 40:70) else NULL
    one <- darvolune(x, 4, method = method, seed = 3, nstart = 6, threads = 1, prior = prior)
    many <- darvolune(x, 4, method = method, seed = 3, nstart = 6, threads = 4, prior = prior)
    expect_identical(one[names(one) != "call"], many[names(many) != "call"])
  }
  one <- darvolune_estimate(x, k = 2:3, lambda = c(0.5, 1, 1.5), nstart = 2, cv = 3, seed = 5, threads = 1)
  many <- darvolune_estimate(x, k = 2:3, lambda = c(0.5, 1, 1.5), nstart = 2, cv = 3, seed = 5, threads = 4)
  expect_identical(one[names(one) != "call"], many[names(many) != "call"])
})

test_that("calls inside parallel::mclapply's forked workers give the parent's results", {
  skip_on_os("windows")
  skip_if_not_installed("parallel")
  x <- bundled()
  parent <- lapply(1:4, function(s) darvolune(x, 3, seed = s, nstart = 3, threads = 2)$cluster)
  forked <- parallel::mclapply(1:4, function(s) darvolune(x, 3, seed = s, nstart = 3, threads = 2)$cluster,
                               mc.cores = 2)
  expect_identical(forked, parent)
  estimate <- darvolune_estimate(x[1:100, ], k = 2, lambda = c(1, 2), nstart = 2, cv = 2, seed = 1, threads = 2,
                                 min_score = 0)
  forked <- parallel::mclapply(1:2, function(i) {
    darvolune_estimate(x[1:100, ], k = 2, lambda = c(1, 2), nstart = 2, cv = 2, seed = 1, threads = 2,
                       min_score = 0)$scores
  }, mc.cores = 2)
  expect_identical(forked, list(estimate$scores, estimate$scores))
})

test_that("prior groups match gene identifiers ignoring case, or take row positions", {
  x <- bundled()
  ids <- rownames(x)
  by_name <- list(tolower(ids[c(1, 3, 5, 8)]), toupper(ids[c(20, 30)]))
  by_position <- list(c(1, 3, 5, 8), c(20, 30))
  a <- darvolune(x, 3, method = "weighted", prior = by_name, seed = 1, nstart = 4, alpha = 0.1, tau = 3)
  b <- darvolune(x, 3, method = "weighted", prior = by_position, seed = 1, nstart = 4, alpha = 0.1, tau = 3)
  expect_identical(a$cluster, b$cluster)
  expect_identical(a$error, b$error)
  plain <- darvolune(x, 3, method = "weighted", seed = 1, nstart = 4, alpha = 0.1, tau = 3)
  expect_false(identical(a$error, plain$error))
  expect_warning(darvolune(x, 3, method = "weighted", prior = list(c(ids[1], "nothing", "none")), seed = 1, nstart = 1),
                 "2 names of prior match no gene identifier and were left out: nothing, none")
  expect_warning(darvolune(x, 3, method = "kmeans", prior = by_position, seed = 1, nstart = 1),
                 "used by method Weighted only")
})

test_that("bad arguments are refused with a message naming them", {
  x <- bundled()
  cases <- list(
    list(quote(darvolune(x, 0)), "k = 0: it must be at least 1"),
    list(quote(darvolune(x, 300)), "K = 300: K must be between 1 and the number of objects minus one"),
    list(quote(darvolune(x, 301, method = "kmeans")), "K = 301"),
    list(quote(darvolune(x, 2.5)), "k must be a whole number"),
    list(quote(darvolune(x)), "k, the number of clusters, must be given"),
    list(quote(darvolune(x, 3, method = "ward")), "should be one of"),
    list(quote(darvolune(x, 3, lambda = NA)), "lambda must be a finite number"),
    list(quote(darvolune(x, 3, method = "weighted", alpha = -1)), "alpha = -1: alpha must be at least 0"),
    list(quote(darvolune(x, 3, threads = 0)), "threads = 0: it must be at least 1"),
    list(quote(darvolune(x, 3, seed = "a")), "seed must be a whole number"),
    list(quote(darvolune(x, 3, method = "weighted", prior = list(c(1, 301)))), "prior\\[\\[1\\]\\] holds positions"),
    list(quote(darvolune(x, 3, method = "weighted", prior = "1005_at")), "prior must be a list"),
    list(quote(darvolune(unname(x), 3, method = "weighted", prior = list("a"))), "no row names"),
    list(quote(darvolune(data.frame(id = rownames(x), x), 3)), "column 'id' of x is not numeric"),
    list(quote(darvolune(matrix(letters, 13), 3)), "x must be a numeric matrix.*it holds character values"),
    list(quote(darvolune(x[, 0], 3)), "no columns"),
    list(quote(darvolune(list(1, 2), 3)), "x must be a numeric matrix"),
    list(quote(darvolune(x, 3, max_iterations = 0)), "max_iterations must be a whole number of at least 1"),
    list(quote(darvolune_estimate(x, k = c(2, 4))), "k must be consecutive"),
    list(quote(darvolune_estimate(x, lambda = c(1, 2, 4))), "lambda must be equally spaced"),
    list(quote(darvolune_estimate(x, lambda = 1)), "lambda must be at least two"),
    list(quote(darvolune_estimate(x, cv = 0)), "cv = 0: it must be at least 1"),
    list(quote(darvolune_read(file.path(tempdir(), "no-such-file.txt"))), "cannot open the data file")
  )
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], info = deparse(case[[1]]))
})

test_that("darvolune_read reads the program's files and says how it read a plain table", {
  x <- bundled()
  expect_identical(dim(x), c(300L, 40L))
  expect_identical(rownames(x)[1:2], c("1005_at", "1052_s_at"))
  expect_identical(attr(x, "annotation")[1], "probe6")
  # R's own reading of the same text gives the same numbers (to R's rounding of decimals).
  by_r <- utils::read.delim(example_file(), skip = 1, row.names = 1, check.names = FALSE)[, -1]
  expect_equal(c(x), c(as.matrix(by_r)), tolerance = 1e-15)
  csv <- tempfile(fileext = ".csv")
  writeLines(c("gene,s1,s2", "a,1,NA", "b,,2.5", "c,3,4"), csv)
  expect_message(read <- darvolune_read(csv), "comma-separated table, 3 rows, 2 samples")
  expect_identical(read, matrix(c(1, NA, 3, NA, 2.5, 4), 3, dimnames = list(c("a", "b", "c"), c("s1", "s2"))))
  bad <- tempfile(fileext = ".txt")
  writeLines(c("2\t2", "id\tannotation\ts1\ts2", "a\tx\t1\t2"), bad)
  expect_error(darvolune_read(bad), "line")
})
