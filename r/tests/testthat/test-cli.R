# The same data, parameters and seed give the program's clusters, error and count of
# starts that found the best partition, for every method, on the bundled matrix and on
# a copy with missing values (one row without any value).

prior_names <- list(c("1005_AT", "1065_at", "1096_g_at", "32035_at", "no_such_gene"),
                    c("31472_s_at", "1369_S_AT", "2036_s_at"))

write_prior <- function(folder) {
  entries <- unlist(lapply(seq_along(prior_names), function(q) paste0(q, "\t", prior_names[[q]])))
  writeLines(c(paste0(length(prior_names), "\t", length(entries)), entries), file.path(folder, "prior.txt"))
  "prior.txt"
}

cases <- list(
  list(method = "kmeans", letter = "k", k = 4L, nstart = 10L, seed = 7L, lambda = NA, file = "k_k4_EMnum10_seed7_"),
  list(method = "kmedians", letter = "m", k = 3L, nstart = 10L, seed = 3L, lambda = NA, file = "m_k3_EMnum10_seed3_"),
  list(method = "penalized", letter = "p", k = 3L, nstart = 20L, seed = 5L, lambda = 1,
       file = "p_k3_lambda1._EMnum20_seed5_"),
  list(method = "penalized", letter = "p", k = 5L, nstart = 8L, seed = 11L, lambda = 0.5,
       file = "p_k5_lambda0.5_EMnum8_seed11_"),
  list(method = "weighted", letter = "w", k = 3L, nstart = 10L, seed = 2L, lambda = 1.5, alpha = 0.3, tau = 2,
       file = "w_k3_lambda1.5_alpha0.3_tau2._EMnum10_seed2_")
)

for (data_file in c("ALL.txt", "ALL_missing.txt")) {
  for (case in cases) {
    test_that(paste(case$method, "K =", case$k, "on", data_file, "gives the program's result"), {
      folder <- cli_folder()
      args <- c(data_file, case$letter, case$k, case$nstart, case$seed)
      if (case$letter %in% c("p", "w")) args <- c(args, format(case$lambda))
      if (case$letter == "w") args <- c(args, case$alpha, case$tau, write_prior(folder))
      out <- run_cli(1L, args)
      x <- darvolune_read(file.path(folder, data_file))
      penalized <- case$letter %in% c("p", "w")
      expect_warnings <- function(expr) {
        # The row without values and the unmatched prior name are warned of, as the
        # program warns of them.
        seen <- character()
        value <- withCallingHandlers(expr, warning = function(w) {
          seen <<- c(seen, conditionMessage(w))
          invokeRestart("muffleWarning")
        })
        if (data_file == "ALL_missing.txt") expect_true(any(grepl("no values at all", seen)))
        if (case$letter == "w") expect_true(any(grepl("no_such_gene", seen)))
        value
      }
      fit <- expect_warnings(darvolune(x, case$k, method = case$method, lambda = if (penalized) case$lambda else 1,
                                       nstart = case$nstart, seed = case$seed, prior = prior_names,
                                       alpha = if (is.null(case$alpha)) 0.5 else case$alpha,
                                       tau = if (is.null(case$tau)) 1 else case$tau))
      expected <- cli_clusters(paste0(case$file, data_file), nrow(x), case$k, penalized)
      expect_identical(unname(fit$cluster), expected)
      expect_identical(unname(fit$scattered), is.na(expected))
      expect_identical(names(fit$cluster), rownames(x))
      expect_identical(fit$size, tabulate(expected, case$k))
      expect_identical(fit$seed, case$seed)

      # The error as printed (6 significant digits), the method w's also with six decimals.
      if (case$letter %in% c("k", "m")) {
        expect_identical(fit$nfound, as.integer(cli_number(out, "ifound: ", 2L)))
        expect_identical(report_format(fit$error), strsplit(sub("^ifound: ", "", grep("^ifound: ", out, value = TRUE)),
                                                            "\t")[[1]][1])
      } else {
        expect_identical(fit$nfound, as.integer(cli_number(out, "ifound: ")))
      }
      if (case$letter == "w") {
        expect_identical(report_format(fit$error), sub("^error: ", "", grep("^error: ", out, value = TRUE)))
        expect_identical(sprintf("%f", fit$error),
                         sub("^random initial error: ", "", grep("^random initial error: ", out, value = TRUE)))
      }
      # The error of the program's partition from its definition: each clustered gene's
      # distance to the mean (or per-sample median) of its cluster, plus the penalty for
      # each scattered gene; and the centres are those means or medians.
      centre_of <- if (case$letter == "m") function(v) stats::median(v, na.rm = TRUE) else function(v) mean(v, na.rm = TRUE)
      centres <- t(vapply(seq_len(case$k), function(g) {
        apply(x[which(expected == g), , drop = FALSE], 2L, centre_of)
      }, numeric(ncol(x))))
      centres[is.nan(centres)] <- NA
      expect_equal(unname(fit$centers), unname(centres), tolerance = 1e-12)
      within <- vapply(seq_len(case$k), function(g) {
        rows <- which(expected == g)
        sum(vapply(rows, function(i) masked_distance(x[i, ], centres[g, ]), 0))
      }, 0)
      expect_equal(fit$withinss, within, tolerance = 1e-10)
      if (case$letter %in% c("k", "m")) {
        expect_equal(fit$error, sum(within), tolerance = 1e-10)
      } else if (case$letter == "p") {
        expect_equal(fit$error, sum(within) + sum(is.na(expected)) * fit$penalty, tolerance = 1e-10)
        expect_equal(fit$penalty, case$lambda * fit$lambda_scale^2, tolerance = 1e-14)
      }
    })
  }
}

test_that("the lambda scale is the eta of the program's estimation report", {
  folder <- cli_folder()
  run_cli(2L, "ALL.txt", "p", 3L, 4L, 1, 2, 1L, 2L, 1L, 2L)
  report <- strsplit(readLines(file.path(folder, "parEst_p_k3_4_lambda1._2._1._EMnum2_CVnum2_ALL.txt")), "\t")
  x <- darvolune_read(file.path(folder, "ALL.txt"))
  for (k in 3:4) {
    row <- report[[which(vapply(report, `[`, "", 1L) == paste0("K=", k, " (# of noises)"))]]
    fit <- darvolune(x, k, nstart = 1, seed = 1)
    expect_identical(report_format(fit$lambda_scale), row[2L])
  }
})

test_that("the estimation equals the program's report cell for cell", {
  folder <- cli_folder()
  for (data_file in c("ALL.txt", "ALL_missing.txt")) {
    run_cli(2L, data_file, "p", 2L, 4L, 0.5, 3, 5L, 4L, 11L, 3L)
    report <- strsplit(readLines(file.path(folder, paste0("parEst_p_k2_4_lambda0.5_3._5._EMnum4_CVnum3_", data_file))),
                       "\t")
    x <- darvolune_read(file.path(folder, data_file))
    e <- suppressWarnings(darvolune_estimate(x, k = 2:4, lambda = seq(0.5, 3, length.out = 6), nstart = 4, cv = 3,
                                             seed = 11))
    expect_identical(report[[1L]], c("", "eta", paste0("lambda=", report_format(e$lambda))))
    labels <- vapply(report, `[`, "", 1L)
    for (k in 2:4) {
      i <- as.character(k)
      mean_row <- report[[which(labels == paste0("K=", k, " (mean)"))]]
      sd_row <- report[[which(labels == paste0("K=", k, " (SD)"))]]
      noise_row <- report[[which(labels == paste0("K=", k, " (# of noises)"))]]
      expect_identical(mean_row[-(1:2)], report_format(e$score[i, ]))
      expect_identical(sd_row[-(1:2)], report_format(e$se[i, ]))
      expect_identical(noise_row[2L], report_format(e$eta[[i]]))
      expect_identical(as.integer(noise_row[-(1:2)]), unname(e$scattered[i, ]))
    }
    expect_identical(dim(e$scores), c(3L, 3L, 6L))
    expect_equal(apply(e$scores, c(2, 3), mean), e$score, tolerance = 1e-15)
  }
})
