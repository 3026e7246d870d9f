\name{darvolune}
\alias{darvolune}
\alias{print.darvolune}
\alias{summary.darvolune}
\alias{print.summary.darvolune}
\alias{fitted.darvolune}
\alias{predict.darvolune}
\title{Cluster the Genes of an Expression Matrix}
\description{
  K-means, K-medians, penalized K-means and penalized and weighted K-means of the rows
  (genes) of a matrix with missing values, with the results of the \command{darvolune}
  program (routine 1) for the same data, parameters and seed.
}
\usage{
darvolune(x, k, method = c("penalized", "kmeans", "kmedians", "weighted"),
          lambda = 1, nstart = 20, seed = NULL, prior = NULL, alpha = 0.5,
          tau = 1, threads = NULL, assay = 1, max_iterations = 100000)

\method{print}{darvolune}(x, ...)
\method{summary}{darvolune}(object, ...)
\method{fitted}{darvolune}(object, method = c("centers", "classes"), ...)
\method{predict}{darvolune}(object, newdata, threads = NULL, assay = 1, ...)
}
\arguments{
  \item{x}{a numeric matrix or data frame with genes in rows (the row names are the gene
    identifiers), an \code{ExpressionSet} (its \code{exprs}) or a
    \code{SummarizedExperiment} (its assay \code{assay}). \code{NA}, \code{NaN} and
    infinite values are missing. For \code{print}, a result of \code{darvolune}.}
  \item{k}{the number of clusters: 1 to the number of genes (\code{"kmeans"},
    \code{"kmedians"}) or to the number of genes minus one (\code{"penalized"},
    \code{"weighted"}, whose scattered group needs a gene of its own).}
  \item{method}{\code{"kmeans"}: centres are means; \code{"kmedians"}: per-sample medians;
    \code{"penalized"}: a gene pays the penalty \eqn{P = \lambda s^2} instead of its
    squared distance to its centre when it is scattered, \eqn{s} the data's scale for
    \code{k} (\code{lambda_scale}); \code{"weighted"}: as \code{"penalized"}, with the
    distances of genes close to a prior group counting less. For \code{fitted}:
    \code{"centers"} or \code{"classes"}.}
  \item{lambda}{the penalty in units of the data's scale (\code{"penalized"} and
    \code{"weighted"}): small values leave many genes scattered, large values few. At or
    below 0 every gene is scattered but the last one of each cluster (with a warning).}
  \item{nstart}{the number of random starts; the best is kept (below 1: one start, with a
    warning).}
  \item{seed}{the seed of the random generator, the program's seed argument. \code{NULL}
    draws it from R's random generator, so that \code{set.seed()} makes a run repeatable;
    the seed used is kept in the result.}
  \item{prior}{\code{"weighted"}: a list of prior groups, each a character vector of gene
    identifiers (matched to the row names ignoring ASCII letter case; a name borne by
    several genes stands for the last of them; names that match no gene are left out with
    a warning) or a vector of row positions (from 1).}
  \item{alpha}{\code{"weighted"}: the weight, at least 0, of a gene close to a prior group.}
  \item{tau}{\code{"weighted"}: how fast the weight returns to 1 as the gene's distance
    from the group grows.}
  \item{threads}{the number of threads; \code{NULL} uses the CPUs the process may run on.
    The result does not depend on it.}
  \item{assay}{the assay of a \code{SummarizedExperiment}: its name or number.}
  \item{max_iterations}{a random start ends after this many iterations with its current
    partition, as if it had converged (a warning says how many did).}
  \item{object}{a result of \code{darvolune}.}
  \item{newdata}{genes to assign, with the samples of the clustering, in any form
    \code{x} takes.}
  \item{...}{passed on to \code{print}.}
}
\details{
  The distance of a gene to a centre is the squared Euclidean distance over the samples
  present in both, rescaled to all samples; a gene and a centre with no sample in common
  are never compared, so a gene without any value stays in the cluster of its random
  start (K-means, K-medians) or is scattered (penalized methods), with a warning.

  The computation runs on \code{threads} threads and can be interrupted with Ctrl-C
  (checked between iterations). Warnings of the library become R warnings; nothing is
  printed.
}
\value{
  An object of class \code{"darvolune"}, a list in the manner of \code{\link[stats]{kmeans}}:
  \item{cluster}{integer, the cluster (1 to \code{k}) of every gene, named by gene;
    \code{NA} for a scattered gene.}
  \item{scattered}{logical, whether each gene is scattered.}
  \item{centers}{the \code{k} x samples matrix of the cluster centres (means or medians of
    the members' present values; \code{NA} where a cluster has no value in a sample).}
  \item{size}{the number of genes of each cluster.}
  \item{withinss}{the sum over each cluster's genes of their distance to its centre.}
  \item{tot.withinss}{\code{sum(withinss)}.}
  \item{error}{the best start's total: \code{tot.withinss} for K-means and K-medians; plus
    the penalty of every scattered gene for penalized K-means; with the weighted distances
    for \code{"weighted"}. The program's \code{ifound:} line (\code{"kmeans"},
    \code{"kmedians"}) and \code{error:} line (\code{"weighted"}) print it.}
  \item{nfound}{how many of the random starts found the best partition (the program's
    \code{ifound}).}
  \item{lambda_scale, penalty}{the data's scale \eqn{s} for \code{k} and the penalty
    \eqn{P = \lambda s^2}; \code{NA} and \code{Inf} for K-means and K-medians.}
  \item{seed}{the seed used.}
  \item{call}{the call.}
  \item{method, k, nstart, lambda, alpha, tau}{the parameters.}
  \item{starts_at_limit}{the starts that ended at \code{max_iterations}.}

  \code{fitted} gives the centre of each gene's cluster (\code{NA} rows for scattered
  genes) or the clusters; \code{predict} the cluster of each gene of \code{newdata}: the
  nearest centre among those sharing a sample with it, or \code{NA} when the penalty is
  smaller than that distance (penalized methods) or no centre shares a sample with it.
}
\seealso{\code{\link{darvolune_estimate}} to choose \code{k} and \code{lambda},
  \code{\link{darvolune_se}}, \code{\link{darvolune_read}}.}
\examples{
x <- darvolune_read(system.file("extdata", "ALL_300x40.txt", package = "darvolune"))
fit <- darvolune(x, 3, lambda = 1, nstart = 5, seed = 1, threads = 2)
fit$size
sum(fit$scattered)
summary(fit)

# Missing values, where stats::kmeans stops
x[sample(length(x), 600)] <- NA
km <- darvolune(x, 3, method = "kmeans", nstart = 5, seed = 1, threads = 2)
table(km$cluster)
head(predict(km, x[1:5, ]))
}
\keyword{cluster}
