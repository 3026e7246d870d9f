\name{darvolune_estimate}
\alias{darvolune_estimate}
\alias{darvolune_choose}
\alias{print.darvolune_estimate}
\alias{plot.darvolune_estimate}
\title{Estimate K and lambda of Penalized K-Means}
\description{
  For every \code{k} and \code{lambda}, splits the genes \code{cv} times into two random
  halves, clusters both halves with penalized K-means, assigns each gene of one half to the
  nearest centre of the other (or to the scattered group) and scores how well that keeps
  together the groups the half found on its own (1 is perfect): the program's routine 2,
  cell for cell the numbers of its estimation report.
}
\usage{
darvolune_estimate(x, k = 2:8, lambda = seq(0.5, 3, length.out = 6), nstart = 5,
                   cv = 10, seed = NULL, threads = NULL, assay = 1,
                   min_score = 0.8, max_iterations = 100000)
darvolune_choose(estimate, min_score = 0.8)
\method{print}{darvolune_estimate}(x, digits = 3, ...)
\method{plot}{darvolune_estimate}(x, ...)
}
\arguments{
  \item{x}{the data, as \code{\link{darvolune}} takes it; for \code{print} and \code{plot}, a
    result of \code{darvolune_estimate}.}
  \item{k}{the values of K: consecutive whole numbers from 1 up.}
  \item{lambda}{the grid of lambda values: at least two, equally spaced (the program's
    \code{min_lambda}, \code{max_lambda} and \code{int_lambda} = \code{length(lambda) - 1}).}
  \item{nstart}{the random starts of every penalized K-means call.}
  \item{cv}{the number of random half-splits.}
  \item{seed}{the seed; \code{NULL} draws it from R's random generator.}
  \item{threads}{the number of threads; \code{NULL}: the CPUs the process may run on. The
    result does not depend on it.}
  \item{assay}{the assay of a \code{SummarizedExperiment}.}
  \item{min_score}{the mean score a K must reach at some lambda to be chosen.}
  \item{max_iterations}{the iteration limit of every random start.}
  \item{estimate}{a result of \code{darvolune_estimate}.}
  \item{digits}{the digits the scores are printed with.}
  \item{...}{passed on to \code{print} or to \code{matplot}.}
}
\details{
  The choice (\code{darvolune_choose}) is the largest K for which some lambda reaches a mean
  score of at least \code{min_score} (0.8, the usual prediction-strength threshold) and, for
  that K, the lambda with the highest mean score, ties to the larger lambda. When no K
  reaches it, the highest-scoring cell is chosen, with a warning. A score is 0 whenever a
  group of a test half, the scattered group included, has at most two members, so cells whose
  whole matrix leaves one or two genes scattered are skipped.

  The plot shows the mean score of every K against lambda with bars of plus and minus its
  standard error, and the number of scattered genes of every K against lambda.

  The computation can be interrupted with Ctrl-C.
}
\value{
  An object of class \code{"darvolune_estimate"}:
  \item{k, lambda}{the values tried.}
  \item{score}{the K x lambda matrix of the mean scores (the report's \code{(mean)} rows).}
  \item{se}{the standard errors of the means (the report's \code{(SD)} rows; \code{NA}
    when \code{cv} is 1).}
  \item{scattered}{the genes left scattered when the whole matrix is clustered with each K
    and lambda (the report's \code{(# of noises)} rows).}
  \item{eta}{the scale of the whole matrix for each K.}
  \item{scores}{the array (split x K x lambda) of every split's score.}
  \item{choice}{the chosen cell: \code{k}, \code{lambda}, \code{score}, \code{se},
    \code{scattered}, \code{reached} (whether a K reached \code{min_score}),
    \code{skipped} (cells skipped for 1 or 2 scattered genes).}
  \item{min_score, nstart, cv, seed, call, starts_at_limit}{the parameters, the call and
    the starts that ended at the iteration limit.}
}
\seealso{\code{\link{darvolune}}}
\examples{
x <- darvolune_read(system.file("extdata", "ALL_300x40.txt", package = "darvolune"))
e <- darvolune_estimate(x, k = 2:4, lambda = seq(0.5, 2, length.out = 4), nstart = 2,
                        cv = 3, seed = 1, threads = 2)
e
plot(e)
fit <- darvolune(x, e$choice$k, lambda = e$choice$lambda, seed = 1, threads = 2)
}
\keyword{cluster}
