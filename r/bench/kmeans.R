# darvolune(method = "kmeans") against stats::kmeans (Lloyd and the default Hartigan-Wong)
# on the bundled matrix (300 x 40) and a 20000 x 100 matrix without missing values: the
# elapsed seconds of each (median of the repeats) and the total within-cluster sum of
# squares it reached.
#   R_LIBS=build/r-library Rscript r/bench/kmeans.R [repeats] [k] [nstart]
suppressPackageStartupMessages(library(darvolune))
args <- commandArgs(trailingOnly = TRUE)
repeats <- if (length(args) >= 1) as.integer(args[1]) else 3L
k <- if (length(args) >= 2) as.integer(args[2]) else 20L
nstart <- if (length(args) >= 3) as.integer(args[3]) else 10L

bundled <- darvolune_read(system.file("extdata", "ALL_300x40.txt", package = "darvolune"))
set.seed(1)
centres <- matrix(rnorm(k * 100, sd = 2), k)
large <- centres[sample.int(k, 20000, replace = TRUE), ] + matrix(rnorm(20000 * 100), 20000)

timed <- function(run) {
  seconds <- numeric(repeats)
  for (r in seq_len(repeats)) {
    gc()
    seconds[r] <- system.time(fit <- run())[["elapsed"]]
  }
  c(seconds = stats::median(seconds), tot.withinss = fit$tot.withinss)
}

runs <- list(
  "darvolune kmeans, 1 thread" = function(x) function() darvolune(x, k, "kmeans", nstart = nstart, seed = 1,
                                                                   threads = 1),
  "darvolune kmeans, all threads" = function(x) function() darvolune(x, k, "kmeans", nstart = nstart, seed = 1),
  "stats::kmeans Lloyd" = function(x) function() {
    suppressWarnings(stats::kmeans(x, k, nstart = nstart, iter.max = 1000, algorithm = "Lloyd"))
  },
  "stats::kmeans Hartigan-Wong" = function(x) function() {
    suppressWarnings(stats::kmeans(x, k, nstart = nstart, iter.max = 1000))
  }
)

cat(sprintf("K = %d, %d random starts, median of %d runs; %d threads available\n\n", k, nstart, repeats,
            darvolune:::.dv_default_threads()))
for (data in list(list(name = "bundled 300 x 40", x = bundled), list(name = "20000 x 100", x = large))) {
  cat(data$name, "\n")
  for (name in names(runs)) {
    result <- timed(runs[[name]](data$x))
    cat(sprintf("  %-32s %9.3f s   tot.withinss %.6g\n", name, result[["seconds"]], result[["tot.withinss"]]))
  }
  cat("\n")
}
