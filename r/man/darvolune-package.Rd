\name{darvolune-package}
\alias{darvolune-package}
\docType{package}
\title{Penalized and Weighted K-Means for Expression Data with Missing Values}
\description{
  Clusters the genes (rows) of an expression matrix in which values may be missing:
  K-means, K-medians (per-sample medians), penalized K-means, which leaves the genes far
  from every centre \emph{scattered}, and penalized and weighted K-means with prior groups
  of genes (\code{\link{darvolune}}); estimates K and the penalty lambda by repeated
  half-splits (\code{\link{darvolune_estimate}}). The results are those of the
  \command{darvolune} program for the same data, parameters and seed, bit for bit and on
  every number of threads.
}
\details{
  A distance between a gene and a centre uses the samples present in both, rescaled to all
  samples: a missing value counts as if its squared difference were the mean of the present
  ones. \code{NA}, \code{NaN} and infinite values are missing.
}
\seealso{\code{\link{darvolune}}, \code{\link{darvolune_estimate}}, \code{\link{darvolune_read}},
  \code{\link{darvolune_se}}}
\keyword{package}
\keyword{cluster}
