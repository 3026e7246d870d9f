"""Darvolune: clustering of the rows of a matrix with missing values (NaN).

K-means, K-medians (per-sample medians), penalized K-means (rows far from every centre
are left "scattered", label -1) and penalized and weighted K-means with prior groups of
rows, as scikit-learn-style estimators, and the cross-validated estimation of K and
lambda. Every result is the darvolune program's for the same data, parameters and seed,
bit for bit the same on every thread count.

    >>> import numpy as np, darvolune
    >>> X = np.array([[0.0, 0.1], [0.2, np.nan], [5.0, 5.1], [5.2, 4.9]])
    >>> darvolune.KMeans(n_clusters=2, random_state=1).fit(X).labels_
    array([0, 0, 1, 1], dtype=int32)
"""
from ._core import DarvoluneError, version as _version
from ._estimators import KMeans, KMedians, PenalizedKMeans, WeightedPenalizedKMeans, DarvoluneWarning
from ._estimation import Choice, KLambdaEstimation, estimate_k_lambda
from ._io import DataMatrix, read_matrix

__version__ = _version()

# The public names live here (reprs, pickles and documentation name darvolune.KMeans).
for _name in ("KMeans", "KMedians", "PenalizedKMeans", "WeightedPenalizedKMeans", "DarvoluneWarning",
              "KLambdaEstimation", "Choice", "estimate_k_lambda", "DataMatrix", "read_matrix"):
    globals()[_name].__module__ = __name__
del _name

__all__ = [
    "KMeans",
    "KMedians",
    "PenalizedKMeans",
    "WeightedPenalizedKMeans",
    "estimate_k_lambda",
    "KLambdaEstimation",
    "Choice",
    "read_matrix",
    "DataMatrix",
    "DarvoluneError",
    "DarvoluneWarning",
]
