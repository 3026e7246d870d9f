# The darvolune program's own outputs for the same data and parameters: the tests that
# compare with them run when DARVOLUNE_BIN names the built program (scripts/test-r.sh
# sets it) and are skipped otherwise.

cli_program <- function() {
  bin <- Sys.getenv("DARVOLUNE_BIN")
  if (!nzchar(bin) || !file.exists(bin)) skip("DARVOLUNE_BIN does not name the darvolune program")
  bin
}

example_file <- function() {
  path <- system.file("extdata", "ALL_300x40.txt", package = "darvolune")
  if (!nzchar(path)) skip("the bundled example data is not installed")
  path
}

# A folder with the bundled matrix and a copy of it with missing values: every cell whose
# row i and column j (from 1) give (7 i + 13 j) %% 17 == 0 left empty, row 5 without
# any value, and three cells spelled NA, NaN and #N/A.
cli_folder <- local({
  folder <- NULL
  function() {
    if (!is.null(folder)) return(folder)
    folder <<- tempfile("darvolune-cli-")
    dir.create(folder)
    lines <- readLines(example_file())
    writeLines(lines, file.path(folder, "ALL.txt"))
    fields <- strsplit(lines[-(1:2)], "\t", fixed = TRUE)
    for (i in seq_along(fields)) {
      values <- fields[[i]][-(1:2)]
      gone <- (7L * i + 13L * seq_along(values)) %% 17L == 0L
      if (i == 5L) gone[] <- TRUE
      values[gone] <- ""
      if (i == 9L) values[c(2L, 3L, 4L)] <- c("NA", "NaN", "#N/A")
      fields[[i]] <- c(fields[[i]][1:2], values)
    }
    writeLines(c(lines[1:2], vapply(fields, paste, "", collapse = "\t")), file.path(folder, "ALL_missing.txt"))
    folder
  }
})

# Runs routine `routine` of the program on the folder (standard input empty) and returns its standard output.
run_cli <- function(routine, ...) {
  bin <- cli_program()
  folder <- cli_folder()
  args <- c(routine, paste0(folder, "/"), ...)
  out <- suppressWarnings(system2(bin, args, stdout = TRUE, stderr = FALSE, stdin = "/dev/null"))
  status <- attr(out, "status")
  if (!is.null(status) && status != 0L) stop("darvolune ", paste(args, collapse = " "), " ended with ", status)
  out
}

# The clusters of a routine 1 result file, by row of the data file: 1..K, NA for the
# scattered group (clustID K) of methods p and w.
cli_clusters <- function(file, rows, k, penalized) {
  lines <- readLines(file.path(cli_folder(), file))[-1L]
  fields <- strsplit(lines, "\t", fixed = TRUE)
  row <- as.integer(vapply(fields, `[`, "", 1L))
  id <- as.integer(vapply(fields, `[`, "", 4L))
  out <- rep(NA_integer_, rows)
  out[row] <- ifelse(penalized & id == k, NA_integer_, id + 1L)
  out
}

# The number after a console label ("ifound: ", "error: ", ...).
cli_number <- function(out, label, field = 1L) {
  line <- out[startsWith(out, label)]
  if (length(line) != 1L) stop("no single line starting with ", label)
  as.numeric(strsplit(substring(line, nchar(label) + 1L), "\t", fixed = TRUE)[[1L]][field])
}

# A double as the program's reports write it: at most 6 significant digits, the shorter
# of fixed and exponent form, an exponent of at least three digits.
report_format <- function(x) {
  text <- sprintf("%.6g", x)
  sub("e([-+])([0-9]{2})$", "e\\10\\2", text)
}

# The program's distance: the squared differences over the columns present in both
# rows, their mean times the number of columns (0 with no column in common).
masked_distance <- function(a, b) {
  both <- !is.na(a) & !is.na(b)
  if (!any(both)) return(0)
  sum((a[both] - b[both])^2) / sum(both) * length(a)
}
