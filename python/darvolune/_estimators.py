"""The clustering estimators, in scikit-learn's conventions (without needing it)."""
import inspect
import warnings

import numpy as np

from . import _core
from ._validation import as_matrix, float_param, int_param, seed_of, threads_of

_MAX_ITERATIONS = 100000


class DarvoluneWarning(UserWarning):
    """A condition the result does not hide but the user should know of."""


def _warn_all(messages, stacklevel=2):
    for message in messages:
        warnings.warn(message, DarvoluneWarning, stacklevel=stacklevel + 1)


class _Clusterer:
    """What the four estimators share: parameters, fit, predict."""

    _method = None
    _estimator_type = "clusterer"

    # -- scikit-learn's parameter protocol -------------------------------------------------
    @classmethod
    def _get_param_names(cls):
        signature = inspect.signature(cls.__init__)
        return sorted(p.name for p in signature.parameters.values() if p.name != "self")

    def get_params(self, deep=True):
        return {name: getattr(self, name) for name in self._get_param_names()}

    def set_params(self, **params):
        valid = self._get_param_names()
        for name, value in params.items():
            if name not in valid:
                raise ValueError(
                    "Invalid parameter {!r} for estimator {}. Valid parameters are: {}.".format(
                        name, type(self).__name__, valid
                    )
                )
            setattr(self, name, value)
        return self

    def __repr__(self):
        defaults = {
            p.name: p.default for p in inspect.signature(type(self).__init__).parameters.values() if p.name != "self"
        }
        shown = []
        for name in self._get_param_names():
            value = getattr(self, name)
            default = defaults.get(name, inspect.Parameter.empty)
            if default is inspect.Parameter.empty or not _same(value, default):
                shown.append("{}={!r}".format(name, value))
        return "{}({})".format(type(self).__name__, ", ".join(shown))

    def _more_tags(self):
        # scikit-learn before 1.6
        return {"allow_nan": True}

    def __sklearn_tags__(self):
        # scikit-learn 1.6 and later
        from sklearn.utils import InputTags, Tags, TargetTags

        return Tags(estimator_type="clusterer", target_tags=TargetTags(required=False), input_tags=InputTags(allow_nan=True))

    def __sklearn_is_fitted__(self):
        return hasattr(self, "labels_")

    # -- fitting ---------------------------------------------------------------------------
    def _prior_groups(self, n_rows, identifiers):
        return []

    def fit(self, X, y=None, *, gene_ids=None):
        """Clusters the rows of X (NaN: missing). y is ignored. gene_ids: the rows'
        identifiers when X is not a pandas DataFrame (for prior groups given by name)."""
        K = int_param("n_clusters", self.n_clusters, 1)
        n_init = int_param("n_init", self.n_init, 1)
        threads = threads_of(self.n_threads)
        penalized = self._method in ("penalized", "weighted")
        lambda_ = float_param("lambda_", self.lambda_) if penalized else 1.0
        alpha = float_param("alpha", self.alpha) if self._method == "weighted" else 0.5
        tau = float_param("tau", self.tau) if self._method == "weighted" else 1.0
        X, identifiers, feature_names = as_matrix(X)
        if gene_ids is not None:
            gene_ids = [str(g) for g in gene_ids]
            if len(gene_ids) != X.shape[0]:
                raise ValueError("{} gene_ids for {} rows".format(len(gene_ids), X.shape[0]))
            identifiers = gene_ids
        needed = K + 1 if penalized else K
        if X.shape[0] < needed:
            raise ValueError(
                "n_samples={} should be >= n_clusters={}{}.".format(
                    X.shape[0], K, " + 1 (the scattered group needs a row of its own)" if penalized else ""
                )
            )
        groups = self._prior_groups(X.shape[0], identifiers)
        seed = seed_of(self.random_state)
        result = _core.cluster(
            X, self._method, K, n_init, seed, lambda_, alpha, tau, groups, threads, _MAX_ITERATIONS
        )
        _warn_all(result["warnings"])
        self.labels_ = result["labels"]
        self.cluster_centers_ = result["centres"]
        self.inertia_ = float(result["error"])
        self.n_found_ = int(result["ifound"])
        self.seed_ = int(result["seed"])
        self.n_features_in_ = X.shape[1]
        if feature_names is not None:
            self.feature_names_in_ = feature_names
        if identifiers is not None:
            self.gene_ids_ = np.asarray(identifiers, dtype=object)
        if penalized:
            self.lambda_scale_ = float(result["lambda_scale"])
            self.penalty_ = float(result["penalty"])
        self.n_scattered_ = int(result["scattered"])
        return self

    def fit_predict(self, X, y=None, **fit_params):
        """fit(X), then labels_."""
        return self.fit(X, y, **fit_params).labels_

    def predict(self, X):
        """The nearest centre of every row of X (distances over the samples present in
        both); for the penalized estimators -1 (scattered) when the penalty is smaller
        than that distance (without the weights, which new rows do not have). -1 also
        for a row that shares no present sample with any centre."""
        if not self.__sklearn_is_fitted__():
            raise _not_fitted(self)
        X, _, _ = as_matrix(X, min_rows=0)
        if X.shape[1] != self.n_features_in_:
            raise ValueError(
                "X has {} features, but {} is expecting {} features as input.".format(
                    X.shape[1], type(self).__name__, self.n_features_in_
                )
            )
        if X.shape[0] == 0:
            return np.empty(0, dtype=self.labels_.dtype)
        penalty = getattr(self, "penalty_", float("inf"))
        return _core.predict(X, self.cluster_centers_, self._method, penalty)


def _same(a, b):
    try:
        return bool(a == b) and type(a) is type(b)
    except Exception:
        return a is b


def _not_fitted(estimator):
    try:
        from sklearn.exceptions import NotFittedError
    except ImportError:

        class NotFittedError(ValueError, AttributeError):
            pass

    return NotFittedError(
        "This {} instance is not fitted yet. Call 'fit' with appropriate arguments before using this "
        "estimator.".format(type(estimator).__name__)
    )


class KMeans(_Clusterer):
    """K-means over the present values: each centre is the mean of its rows' present
    values per sample; the best of n_init random starts (lowest error) is kept.

    random_state: an int is the darvolune program's seed; None draws one from numpy's
    global generator (stored in seed_, so that the fit can be repeated exactly).
    n_threads: None for every CPU the process may use; the result does not depend on it.

    Fitted: labels_ (0..K-1), cluster_centers_ (K x d, NaN where a centre has no value),
    inertia_ (the best start's error), n_found_ (how many starts found it), seed_."""

    _method = "kmeans"

    def __init__(self, n_clusters=8, n_init=20, random_state=None, n_threads=None):
        self.n_clusters = n_clusters
        self.n_init = n_init
        self.random_state = random_state
        self.n_threads = n_threads


class KMedians(_Clusterer):
    """K-medians (the program's K-medoids): as KMeans, with each centre the median of its
    rows' present values per sample."""

    _method = "kmedians"

    def __init__(self, n_clusters=8, n_init=20, random_state=None, n_threads=None):
        self.n_clusters = n_clusters
        self.n_init = n_init
        self.random_state = random_state
        self.n_threads = n_threads


class PenalizedKMeans(_Clusterer):
    """Penalized K-means: a row whose squared distance to every centre exceeds the
    penalty P = (lambda_ x s) x s, s the data's scale for K (lambda_scale_), is left
    scattered (label -1) instead of joining a cluster.

    Fitted besides KMeans's: lambda_scale_ (s), penalty_ (P), n_scattered_."""

    _method = "penalized"

    def __init__(self, n_clusters=8, lambda_=1.0, n_init=20, random_state=None, n_threads=None):
        self.n_clusters = n_clusters
        self.lambda_ = lambda_
        self.n_init = n_init
        self.random_state = random_state
        self.n_threads = n_threads


class WeightedPenalizedKMeans(_Clusterer):
    """Penalized and weighted K-means: as PenalizedKMeans, with each row's distances
    weighted by how close the row lies to prior groups of rows (alpha: the weight of a
    row close to a group, at least 0; tau: how fast the weight returns to 1 as the
    distance grows).

    prior_groups: a list of groups, each a list of row positions (ints) or of gene
    identifiers (strings), matched as the program matches a prior file: against the index
    of a pandas DataFrame (or fit's gene_ids), whole names, ASCII letter case ignored, a
    name borne by several rows standing for the last of them. Names that match no row are
    left out, with a warning."""

    _method = "weighted"

    def __init__(
        self,
        n_clusters=8,
        lambda_=1.0,
        alpha=0.5,
        tau=1.0,
        prior_groups=None,
        n_init=20,
        random_state=None,
        n_threads=None,
    ):
        self.n_clusters = n_clusters
        self.lambda_ = lambda_
        self.alpha = alpha
        self.tau = tau
        self.prior_groups = prior_groups
        self.n_init = n_init
        self.random_state = random_state
        self.n_threads = n_threads

    def _prior_groups(self, n_rows, identifiers):
        if self.prior_groups is None:
            return []
        groups = [list(group) for group in self.prior_groups]
        names = [any(isinstance(m, str) for m in group) for group in groups]
        for q, (group, by_name) in enumerate(zip(groups, names)):
            if by_name and not all(isinstance(m, str) for m in group):
                raise ValueError("prior_groups[{}] mixes names and row positions: give one or the other".format(q))
        rows = []
        if any(names):
            if identifiers is None:
                raise ValueError(
                    "prior_groups name genes, but X has no gene identifiers: give a pandas DataFrame whose index "
                    "holds them, or fit(X, gene_ids=...)"
                )
            named = [[str(m) for m in group] for group, by_name in zip(groups, names) if by_name]
            found, unmatched = _core.prior_group_rows(named, identifiers)
            if unmatched:
                shown = ", ".join(unmatched[:5]) + (", ..." if len(unmatched) > 5 else "")
                _warn_all(
                    [
                        "{} prior group member{} match{} no gene identifier and {} left out: {}".format(
                            len(unmatched),
                            "" if len(unmatched) == 1 else "s",
                            "es" if len(unmatched) == 1 else "",
                            "is" if len(unmatched) == 1 else "are",
                            shown,
                        )
                    ],
                    stacklevel=3,
                )
            found = iter(found)
        for q, (group, by_name) in enumerate(zip(groups, names)):
            if by_name:
                rows.append(next(found))
                continue
            members = []
            for j, m in enumerate(group):
                if isinstance(m, (bool, np.bool_)) or not isinstance(m, (int, np.integer)):
                    raise ValueError("prior_groups[{}][{}] = {!r} is neither a row position nor a name".format(q, j, m))
                if not 0 <= int(m) < n_rows:
                    raise ValueError(
                        "prior_groups[{}][{}] = {} is not a row of X (0 to {})".format(q, j, int(m), n_rows - 1)
                    )
                members.append(int(m))
            rows.append(members)
        return rows
