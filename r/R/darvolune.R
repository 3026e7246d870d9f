# Clustering the genes (rows) of an expression matrix: the R side of the library's
# cluster() and predict(), and the inputs R and Bioconductor users hold.

.method_codes <- c(kmeans = 0L, kmedians = 1L, penalized = 2L, weighted = 3L)
.method_titles <- c(kmeans = "K-means", kmedians = "K-medians", penalized = "penalized K-means",
                    weighted = "penalized and weighted K-means")

.fail <- function(...) stop(..., call. = FALSE)

.show <- function(value) {
  text <- deparse1(value)
  if (nchar(text) > 40L) paste0(substr(text, 1L, 37L), "...") else text
}

# A whole number that fits an int, at least `lower`.
.whole <- function(value, name, lower = NULL) {
  if (!is.numeric(value) || length(value) != 1L || !is.finite(value) || value != round(value) ||
      abs(value) > .Machine$integer.max) {
    .fail(name, " must be a whole number, not ", .show(value))
  }
  if (!is.null(lower) && value < lower) .fail(name, " = ", value, ": it must be at least ", lower)
  as.integer(value)
}

.real <- function(value, name) {
  if (!is.numeric(value) || length(value) != 1L || !is.finite(value)) {
    .fail(name, " must be a finite number, not ", .show(value))
  }
  as.double(value)
}

# NULL: the CPUs this process may run on (0 for the library).
.threads <- function(threads) {
  if (is.null(threads)) return(0L)
  .whole(threads, "threads", lower = 1L)
}

# NULL draws the seed from R's random generator, so that set.seed() makes a run repeatable.
.seed <- function(seed) {
  if (is.null(seed)) return(sample.int(.Machine$integer.max, 1L))
  .whole(seed, "seed")
}

.max_iterations <- function(value) {
  if (!is.numeric(value) || length(value) != 1L || !is.finite(value) || value < 1 || value != round(value)) {
    .fail("max_iterations must be a whole number of at least 1, not ", .show(value))
  }
  as.double(value)
}

.warn_all <- function(messages) {
  for (message in messages) warning(message, call. = FALSE)
}

# The numeric matrix (genes x samples, double, dimnames kept) of a matrix, a data frame,
# an ExpressionSet (its exprs) or a SummarizedExperiment (its assay).
.data_matrix <- function(x, assay = 1, name = "x") {
  if (methods::is(x, "ExpressionSet")) {
    if (!requireNamespace("Biobase", quietly = TRUE)) .fail("an ExpressionSet needs the Biobase package")
    x <- Biobase::exprs(x)
  } else if (methods::is(x, "SummarizedExperiment")) {
    if (!requireNamespace("SummarizedExperiment", quietly = TRUE)) {
      .fail("a SummarizedExperiment needs the SummarizedExperiment package")
    }
    if (length(SummarizedExperiment::assays(x)) == 0L) .fail(name, " holds no assay")
    x <- SummarizedExperiment::assay(x, assay, withDimnames = TRUE)
  }
  if (is.data.frame(x)) {
    usable <- vapply(x, function(column) is.numeric(column) || (is.logical(column) && all(is.na(column))),
                     logical(1))
    if (!all(usable)) {
      bad <- names(x)[!usable][1L]
      .fail("column '", bad, "' of ", name, " is not numeric: the gene identifiers belong in the row names ",
            "(read.delim(file, row.names = 1)) and other columns of text must be left out")
    }
    ids <- if (.row_names_info(x) > 0L) rownames(x) else NULL
    values <- matrix(as.double(unlist(x, use.names = FALSE)), nrow = nrow(x), ncol = ncol(x),
                     dimnames = list(ids, names(x)))
    return(values)
  }
  if (!is.matrix(x)) {
    converted <- tryCatch(as.matrix(x), error = function(e) NULL)
    if (!is.matrix(converted)) {
      .fail(name, " must be a numeric matrix, a data frame, an ExpressionSet or a SummarizedExperiment, not ",
            class(x)[1L])
    }
    x <- converted
  }
  if (!is.numeric(x) && !(is.logical(x) && all(is.na(x)))) {
    .fail(name, " must be a numeric matrix, a data frame, an ExpressionSet or a SummarizedExperiment; it holds ",
          typeof(x), " values")
  }
  storage.mode(x) <- "double"
  x
}

# The prior groups as 0-based rows: character vectors are gene identifiers (matched to
# the row names, ASCII case ignored, a name borne by several genes standing for the
# last), numbers are row positions from 1.
.prior_rows <- function(prior, ids, rows) {
  if (is.null(prior)) return(list())
  if (!is.list(prior)) .fail("prior must be a list of character vectors (gene identifiers) or of row positions")
  out <- vector("list", length(prior))
  unmatched <- character()
  for (q in seq_along(prior)) {
    group <- prior[[q]]
    if (is.factor(group)) group <- as.character(group)
    if (is.character(group)) {
      if (is.null(ids)) .fail("prior[[", q, "]] names genes, but the data has no row names to match them")
      found <- .dv_prior_rows(list(group[!is.na(group)]), ids)
      out[[q]] <- found$rows[[1L]]
      unmatched <- c(unmatched, found$unmatched)
    } else if (is.numeric(group)) {
      if (anyNA(group) || any(group != round(group)) || any(group < 1) || any(group > rows)) {
        .fail("prior[[", q, "]] holds positions that are not rows of the data (whole numbers from 1 to ", rows, ")")
      }
      out[[q]] <- as.integer(group) - 1L
    } else {
      .fail("prior[[", q, "]] must be a character vector of gene identifiers or a vector of row positions")
    }
  }
  if (length(unmatched) > 0L) {
    shown <- paste(utils::head(unmatched, 5L), collapse = ", ")
    warning(length(unmatched), if (length(unmatched) == 1L) " name" else " names",
            " of prior match no gene identifier and were left out: ", shown,
            if (length(unmatched) > 5L) ", ..." else "", call. = FALSE)
  }
  out
}

darvolune <- function(x, k, method = c("penalized", "kmeans", "kmedians", "weighted"), lambda = 1, nstart = 20,
                      seed = NULL, prior = NULL, alpha = 0.5, tau = 1, threads = NULL, assay = 1,
                      max_iterations = 100000) {
  call <- match.call()
  method <- match.arg(method)
  data <- .data_matrix(x, assay)
  if (missing(k)) .fail("k, the number of clusters, must be given")
  k <- .whole(k, "k", lower = 1L)
  nstart <- .whole(nstart, "nstart")
  lambda <- .real(lambda, "lambda")
  alpha <- .real(alpha, "alpha")
  tau <- .real(tau, "tau")
  threads <- .threads(threads)
  max_iterations <- .max_iterations(max_iterations)
  groups <- .prior_rows(prior, rownames(data), nrow(data))
  seed <- .seed(seed)

  fit <- .dv_cluster(data, k, .method_codes[[method]], lambda, nstart, seed, groups, alpha, tau, threads,
                     max_iterations)
  .warn_all(fit$warnings)

  genes <- rownames(data)
  cluster <- fit$cluster
  names(cluster) <- genes
  scattered <- is.na(cluster)
  centers <- fit$centers
  dimnames(centers) <- list(as.character(seq_len(k)), colnames(data))
  penalized <- method %in% c("penalized", "weighted")
  structure(list(
    cluster = cluster,
    scattered = scattered,
    centers = centers,
    size = fit$size,
    withinss = fit$withinss,
    tot.withinss = sum(fit$withinss),
    error = fit$error,
    nfound = fit$nfound,
    lambda_scale = fit$lambda_scale,
    penalty = fit$penalty,
    seed = seed,
    call = call,
    method = method,
    k = k,
    nstart = nstart,
    lambda = if (penalized) lambda else NA_real_,
    alpha = if (method == "weighted") alpha else NA_real_,
    tau = if (method == "weighted") tau else NA_real_,
    starts_at_limit = fit$starts_at_limit
  ), class = "darvolune")
}

print.darvolune <- function(x, ...) {
  scattered <- sum(x$scattered)
  cat("Darvolune ", .method_titles[[x$method]], " with ", x$k, " cluster", if (x$k == 1L) "" else "s",
      " of sizes ", paste(x$size, collapse = ", "), sep = "")
  if (x$method %in% c("penalized", "weighted")) {
    cat("; ", scattered, " scattered\n", sep = "")
    cat("lambda = ", format(x$lambda), " (penalty ", format(x$penalty, digits = 6), ", scale ",
        format(x$lambda_scale, digits = 6), ")", sep = "")
    if (x$method == "weighted") cat(", alpha = ", format(x$alpha), ", tau = ", format(x$tau), sep = "")
  }
  cat("\n\n")
  shown <- min(ncol(x$centers), 8L)
  if (shown < ncol(x$centers)) {
    cat("Cluster means (the first ", shown, " of ", ncol(x$centers), " samples):\n", sep = "")
  } else {
    cat("Cluster means:\n")
  }
  print(x$centers[, seq_len(shown), drop = FALSE], ...)
  cat("\nClustering vector", if (scattered > 0L) " (NA: scattered)" else "", ":\n", sep = "")
  if (length(x$cluster) > 60L) {
    print(utils::head(x$cluster, 60L), ...)
    cat("... and", length(x$cluster) - 60L, "more genes\n")
  } else {
    print(x$cluster, ...)
  }
  cat("\nWithin cluster sum of squares by cluster:\n")
  print(x$withinss, ...)
  cat("\nError ", format(x$error, digits = 8), ", found by ", x$nfound, " of ", max(x$nstart, 1L),
      " random starts (seed ", x$seed, ")\n", sep = "")
  cat("\nAvailable components:\n")
  print(names(x))
  invisible(x)
}

summary.darvolune <- function(object, ...) {
  clusters <- data.frame(
    cluster = seq_len(object$k),
    size = object$size,
    withinss = object$withinss,
    mean_distance = ifelse(object$size > 0L, object$withinss / pmax(object$size, 1L), NA_real_)
  )
  structure(list(
    method = object$method, k = object$k, genes = length(object$cluster),
    samples = ncol(object$centers), clusters = clusters, scattered = sum(object$scattered),
    error = object$error, nfound = object$nfound, nstart = object$nstart, seed = object$seed,
    lambda = object$lambda, lambda_scale = object$lambda_scale, penalty = object$penalty
  ), class = "summary.darvolune")
}

print.summary.darvolune <- function(x, ...) {
  cat("Darvolune ", .method_titles[[x$method]], ": ", x$genes, " genes x ", x$samples, " samples, K = ", x$k,
      "\n", sep = "")
  if (x$method %in% c("penalized", "weighted")) {
    cat("lambda = ", format(x$lambda), ", scale ", format(x$lambda_scale, digits = 6), ", penalty ",
        format(x$penalty, digits = 6), "; ", x$scattered, " genes scattered\n", sep = "")
  }
  cat("\n")
  print(x$clusters, row.names = FALSE, ...)
  cat("\nError ", format(x$error, digits = 8), ", found by ", x$nfound, " of ", max(x$nstart, 1L),
      " random starts (seed ", x$seed, ")\n", sep = "")
  invisible(x)
}

fitted.darvolune <- function(object, method = c("centers", "classes"), ...) {
  method <- match.arg(method)
  if (method == "classes") return(object$cluster)
  values <- object$centers[object$cluster, , drop = FALSE]
  rownames(values) <- names(object$cluster)
  values
}

predict.darvolune <- function(object, newdata, threads = NULL, assay = 1, ...) {
  data <- .data_matrix(newdata, assay, name = "newdata")
  if (ncol(data) != ncol(object$centers)) {
    .fail("newdata has ", ncol(data), " samples, the clustering's centres ", ncol(object$centers))
  }
  labels <- .dv_predict(data, object$centers, .method_codes[[object$method]], object$penalty)
  names(labels) <- rownames(data)
  labels
}

darvolune_se <- function(x, k, ..., assay = 1) {
  if (!methods::is(x, "SummarizedExperiment")) .fail("x must be a SummarizedExperiment")
  fit <- darvolune(x, k, ..., assay = assay)
  fit$call <- match.call()
  rows <- SummarizedExperiment::rowData(x)
  rows$darvolune_cluster <- unname(fit$cluster)
  rows$darvolune_scattered <- unname(fit$scattered)
  SummarizedExperiment::rowData(x) <- rows
  S4Vectors::metadata(x)$darvolune <- fit
  x
}

darvolune_read <- function(file, annotation = NA, threads = NULL) {
  if (!is.character(file) || length(file) != 1L || is.na(file)) .fail("file must be one path")
  if (!is.logical(annotation) || length(annotation) != 1L) .fail("annotation must be TRUE, FALSE or NA")
  mode <- if (is.na(annotation)) -1L else if (annotation) 1L else 0L
  read <- .dv_read(path.expand(file), mode, .threads(threads))
  for (note in read$notes) message("darvolune: ", note)
  .warn_all(read$warnings)
  values <- read$values
  dimnames(values) <- list(read$identifiers, read$samples)
  if (any(nzchar(read$annotations))) attr(values, "annotation") <- read$annotations
  values
}
