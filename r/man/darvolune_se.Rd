\name{darvolune_se}
\alias{darvolune_se}
\title{Cluster the Genes of a SummarizedExperiment}
\description{
  Runs \code{\link{darvolune}} on an assay of a \code{SummarizedExperiment} and returns the
  object with the clusters added to its \code{rowData}.
}
\usage{
darvolune_se(x, k, ..., assay = 1)
}
\arguments{
  \item{x}{a \code{SummarizedExperiment}.}
  \item{k}{the number of clusters.}
  \item{...}{the other arguments of \code{\link{darvolune}}.}
  \item{assay}{the assay clustered: its name or number.}
}
\value{
  \code{x} with the \code{rowData} columns \code{darvolune_cluster} (1 to \code{k},
  \code{NA} for scattered genes) and \code{darvolune_scattered}, and the whole result of
  \code{\link{darvolune}} in \code{metadata(x)$darvolune}.
}
\examples{
if (requireNamespace("SummarizedExperiment", quietly = TRUE)) {
  x <- darvolune_read(system.file("extdata", "ALL_300x40.txt", package = "darvolune"))
  se <- SummarizedExperiment::SummarizedExperiment(assays = list(exprs = x))
  se <- darvolune_se(se, 3, seed = 1, nstart = 5, threads = 2)
  table(SummarizedExperiment::rowData(se)$darvolune_cluster, useNA = "ifany")
}
}
\keyword{cluster}
