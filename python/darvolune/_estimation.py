"""The cross-validated estimation of K and lambda (penalized K-means) and the choice."""
import collections
import numbers
import warnings

import numpy as np

from . import _core
from ._estimators import DarvoluneWarning, _MAX_ITERATIONS, _warn_all
from ._validation import as_matrix, float_param, int_param, seed_of, threads_of

Choice = collections.namedtuple("Choice", ["k", "lambda_", "score_mean", "reached_min_score"])
Choice.__doc__ = """The chosen cell: K, lambda, its mean agreement score and whether the score
reached min_score (False: no K reached it, and the highest-scoring cell was chosen)."""

_DEFAULT_LAMBDAS = (0.5, 1.0, 1.5, 2.0, 2.5, 3.0)


class KLambdaEstimation:
    """The cells of an estimation over K (rows) and lambda (columns).

    k, lambdas: the grid. score_mean, score_se: the mean agreement score over the
    n_splits random half-splits and its standard error (NaN with one split). scores:
    every split's score (n_splits x K x lambda). n_scattered: the rows scattered when the
    whole matrix is clustered with (K, lambda), -1 when it has fewer than K + 1 rows.
    eta: the scale of the whole matrix per K. choice: choose() with its default
    min_score (None when no K was tried). seed: the seed of estimate_k_lambda's run.

    A score is 0 whenever a group of a test half, the scattered group included, has at
    most two members: very large lambda values, which leave one or two genes scattered,
    score 0, and choose() skips the cells whose whole-matrix scattered count is 1 or 2."""

    def __init__(self, k, lambdas, score_mean, score_se, n_scattered, eta, scores=None, n_splits=None):
        self.k = np.asarray(k, dtype=np.int64)
        self.lambdas = np.asarray(lambdas, dtype=np.float64)
        self.score_mean = np.asarray(score_mean, dtype=np.float64).reshape(len(self.k), len(self.lambdas))
        self.score_se = np.asarray(score_se, dtype=np.float64).reshape(self.score_mean.shape)
        self.n_scattered = np.asarray(n_scattered, dtype=np.int64).reshape(self.score_mean.shape)
        self.eta = np.asarray(eta, dtype=np.float64)
        self.scores = None if scores is None else np.asarray(scores, dtype=np.float64)
        self.n_splits = n_splits
        self.choice = self.choose() if len(self.k) and len(self.lambdas) else None

    def choose(self, min_score=0.8):
        """The largest K for which some lambda reaches a mean score of at least
        min_score, and for that K the lambda with the highest mean score (ties: the
        larger lambda). When no K reaches it, the highest-scoring cell (ties: the larger
        K, then the larger lambda), with a warning. Cells whose whole-matrix scattered
        count is 1 or 2 are skipped (a warning says so when one of them would have been
        chosen), and so are cells that could not be clustered. None when there is no cell
        to choose from. This is the library's choice, the one `darvolune estimate
        --choose` makes."""
        min_score = float(min_score)
        # The library's choice, the very one of `darvolune estimate --choose`.
        found, i, t, reached, skipped = _core.choose(
            [int(k) for k in self.k], [float(x) for x in self.lambdas], self.score_mean, self.n_scattered, min_score
        )
        if not found:
            return None
        if skipped:
            # Said when a skipped cell would have been chosen: the same choice with their
            # counts taken as any other.
            counts = np.where(np.isin(self.n_scattered, (1, 2)), 0, self.n_scattered)
            _, ui, ut, _, _ = _core.choose(
                [int(k) for k in self.k], [float(x) for x in self.lambdas], self.score_mean, counts, min_score
            )
            if (ui, ut) != (i, t):
                warnings.warn(
                    "the cell K = {}, lambda = {:g} is skipped: the whole matrix leaves {} genes scattered there, and "
                    "a test half's group of at most two genes scores 0".format(
                        int(self.k[ui]), float(self.lambdas[ut]), self.n_scattered[ui, ut]
                    ),
                    DarvoluneWarning,
                    stacklevel=2,
                )
        if not reached:
            warnings.warn(
                "no K reaches a mean score of {:g}: the highest-scoring cell (K = {}, lambda = {:g}, score {:g}) is "
                "chosen".format(min_score, int(self.k[i]), float(self.lambdas[t]), self.score_mean[i, t]),
                DarvoluneWarning,
                stacklevel=2,
            )
        return Choice(int(self.k[i]), float(self.lambdas[t]), float(self.score_mean[i, t]), bool(reached))

    def to_frame(self):
        """A long pandas DataFrame: k, lambda, score_mean, score_se, n_scattered, eta."""
        import pandas as pd

        nk, nl = self.score_mean.shape
        return pd.DataFrame(
            {
                "k": np.repeat(self.k, nl),
                "lambda": np.tile(self.lambdas, nk),
                "score_mean": self.score_mean.ravel(),
                "score_se": self.score_se.ravel(),
                "n_scattered": self.n_scattered.ravel(),
                "eta": np.repeat(self.eta, nl),
            }
        )

    def __repr__(self):
        return "KLambdaEstimation(k={}, lambdas={}, choice={})".format(
            self.k.tolist(), self.lambdas.tolist(), self.choice
        )


def _k_range(k):
    if isinstance(k, numbers.Integral) and not isinstance(k, bool):
        return int(k), int(k)
    if isinstance(k, range):
        if len(k) and k.step != 1:
            raise ValueError("k must be consecutive values (a range of step 1), not {!r}".format(k))
        return (k.start, k.stop - 1) if len(k) else (k.start, k.start - 1)
    values = [int_param("k", v) for v in k]
    if not values:
        return 2, 1
    if values != list(range(values[0], values[0] + len(values))):
        raise ValueError("k must be consecutive increasing values, not {}".format(values))
    return values[0], values[-1]


def estimate_k_lambda(
    X, k=range(2, 9), lambdas=_DEFAULT_LAMBDAS, n_init=5, n_splits=10, random_state=1, n_threads=None
):
    """The cross-validated estimation of K and lambda for penalized K-means, the
    program's routine 2: for every K of k and every lambda, n_splits random half-splits
    of the rows, each half clustered with n_init random starts, scored by how well the
    training half's centres keep the test half's groups together.

    k: consecutive values of K (a range of step 1, a list, or one int). lambdas: equally
    spaced values (at least two; the grid runs from the first to the last, downwards
    when the first is larger). random_state: the program's seed (an int; None draws
    one). Returns a KLambdaEstimation."""
    min_k, max_k = _k_range(k)
    int_param("min k", min_k, 1)
    grid = np.asarray(lambdas, dtype=np.float64).ravel()
    if grid.size < 2:
        raise ValueError("lambdas must hold at least two equally spaced values")
    if not np.all(np.isfinite(grid)):
        raise ValueError("lambdas must be finite numbers")
    steps = np.diff(grid)
    span = max(abs(float(grid[-1] - grid[0])), 1.0)
    if not np.allclose(steps, steps[0], rtol=0.0, atol=1e-9 * span):
        raise ValueError("lambdas must be equally spaced, not {}".format(grid.tolist()))
    n_init = int_param("n_init", n_init, 1)
    n_splits = int_param("n_splits", n_splits, 1)
    seed = seed_of(random_state)
    threads = threads_of(n_threads)
    X, _, _ = as_matrix(X)
    first, last, intervals = float(grid[0]), float(grid[-1]), grid.size - 1
    result = _core.estimate(X, min_k, max_k, first, last, intervals, n_init, seed, n_splits, threads, _MAX_ITERATIONS)
    _warn_all(result["warnings"], stacklevel=2)
    estimation = KLambdaEstimation(
        result["k"],
        result["lambdas"],
        result["score_mean"],
        result["score_se"],
        result["n_scattered"],
        result["eta"],
        scores=result["scores"],
        n_splits=n_splits,
    )
    estimation.seed = seed
    return estimation
