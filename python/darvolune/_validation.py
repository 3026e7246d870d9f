"""Input checks shared by the estimators and the estimation."""
import numbers

import numpy as np

_INT32_MAX = 2**31 - 1


def _is_dataframe(X):
    return type(X).__name__ == "DataFrame" and hasattr(X, "index") and hasattr(X, "columns")


def as_matrix(X, *, min_rows=1):
    """X as a 2-D float64 array the library can read in place, with the row identifiers
    (a pandas DataFrame's index, as strings) and the column names (strings only) or None.

    float64 arrays are used as they are (C or Fortran order, any whole strides); other
    dtypes are converted. NaN marks a missing value."""
    identifiers = None
    feature_names = None
    if _is_dataframe(X):
        identifiers = [str(name) for name in X.index]
        columns = list(X.columns)
        if columns and all(isinstance(c, str) for c in columns):
            feature_names = np.asarray(columns, dtype=object)
        X = X.to_numpy(dtype=np.float64, na_value=np.nan)
    elif type(X).__module__.startswith("scipy.sparse") or hasattr(X, "tocsr"):
        raise TypeError(
            "a sparse matrix was given, but darvolune needs dense data (a missing value is NaN, not an "
            "absent entry): use X.toarray()"
        )
    if np.iscomplexobj(X):
        raise ValueError("Complex data not supported\n{}\n".format(X))
    X = np.asarray(X, dtype=np.float64)
    if X.ndim != 2:
        raise ValueError(
            "Expected 2D array, got {}D array instead:\nReshape your data either using array.reshape(-1, 1) if "
            "your data has a single feature or array.reshape(1, -1) if it contains a single sample.".format(X.ndim)
        )
    if X.shape[0] < min_rows:
        raise ValueError(
            "Found array with {} sample(s) (shape={}) while a minimum of {} is required.".format(
                X.shape[0], X.shape, min_rows
            )
        )
    if X.shape[1] < 1:
        raise ValueError(
            "Found array with 0 feature(s) (shape={}) while a minimum of 1 is required.".format(X.shape)
        )
    if any(s == 0 or s % X.itemsize != 0 for s, n in zip(X.strides, X.shape) if n > 1):
        X = np.ascontiguousarray(X)
    return X, identifiers, feature_names


def seed_of(random_state):
    """The program's seed for random_state: an int as it is; None draws one from numpy's
    global generator; a numpy RandomState or Generator draws one from itself."""
    if random_state is None:
        return int(np.random.randint(0, _INT32_MAX))
    if isinstance(random_state, np.random.RandomState):
        return int(random_state.randint(0, _INT32_MAX))
    if isinstance(random_state, np.random.Generator):
        return int(random_state.integers(0, _INT32_MAX))
    if isinstance(random_state, numbers.Integral) and not isinstance(random_state, bool):
        value = int(random_state)
        if -(2**31) <= value <= _INT32_MAX:
            return value
        raise ValueError("random_state = {} is outside the seeds of 32 bits".format(value))
    raise ValueError(
        "random_state must be None, an int or a numpy RandomState or Generator, not {!r}".format(random_state)
    )


def threads_of(n_threads):
    """The library's thread count: 0 (the CPUs the process may use) for None."""
    if n_threads is None:
        return 0
    if isinstance(n_threads, numbers.Integral) and not isinstance(n_threads, bool) and n_threads >= 1:
        return int(n_threads)
    raise ValueError("n_threads must be None or a positive int, not {!r}".format(n_threads))


def int_param(name, value, minimum=None):
    if not isinstance(value, numbers.Integral) or isinstance(value, bool):
        raise ValueError("{} must be an int, not {!r}".format(name, value))
    if minimum is not None and value < minimum:
        raise ValueError("{} = {} must be at least {}".format(name, value, minimum))
    if not -(2**31) <= value <= _INT32_MAX:
        raise ValueError("{} = {} is too large".format(name, value))
    return int(value)


def float_param(name, value):
    if not isinstance(value, numbers.Real) or isinstance(value, bool):
        raise ValueError("{} must be a number, not {!r}".format(name, value))
    value = float(value)
    if not np.isfinite(value):
        raise ValueError("{} = {} is not a finite number".format(name, value))
    return value
