\name{darvolune_read}
\alias{darvolune_read}
\title{Read a Data File as the darvolune Program Reads It}
\description{
  Reads the program's data files (the classic format with the sizes on line 1, tab- or
  comma-separated tables as R, spreadsheets and pandas write them, GEO series matrices;
  gzip-compressed or not) into a numeric matrix with exactly the program's numbers.
}
\usage{
darvolune_read(file, annotation = NA, threads = NULL)
}
\arguments{
  \item{file}{the path of the file.}
  \item{annotation}{plain tables only: whether the second column is an annotation
    (\code{TRUE}), the first sample (\code{FALSE}), or found from its content (\code{NA}).}
  \item{threads}{the threads that parse the file; \code{NULL}: the CPUs the process may run
    on.}
}
\value{
  A numeric matrix, genes x samples, with the gene identifiers and sample labels as
  dimnames and \code{NA} where a value is missing; the annotations, when the file has them,
  in the attribute \code{"annotation"}. How a plain table was read is said in a message; a
  file that cannot be read is an error naming its line.
}
\examples{
x <- darvolune_read(system.file("extdata", "ALL_300x40.txt", package = "darvolune"))
dim(x)
head(attr(x, "annotation"))
}
