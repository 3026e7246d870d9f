"""The estimators' conventions: parameters, inputs (NaN, dtypes, layouts, DataFrames),
errors, predict, pickling, and scikit-learn's own checks when it is installed."""
import pickle
import warnings

import numpy as np
import pytest

import darvolune
from conftest import generated_matrix

pytestmark = pytest.mark.filterwarnings("ignore:.*no values at all:darvolune.DarvoluneWarning")

ALL = [darvolune.KMeans, darvolune.KMedians, darvolune.PenalizedKMeans, darvolune.WeightedPenalizedKMeans]


def same_fit(a, b):
    np.testing.assert_array_equal(a.labels_, b.labels_)
    np.testing.assert_array_equal(a.cluster_centers_, b.cluster_centers_)
    assert a.inertia_ == b.inertia_ and a.n_found_ == b.n_found_


@pytest.fixture(scope="module")
def X():
    return generated_matrix()


@pytest.mark.parametrize("Estimator", ALL)
def test_fitted_attributes(Estimator, X):
    model = Estimator(4, n_init=5, random_state=3)
    assert model.fit(X) is model
    assert model.labels_.shape == (X.shape[0],) and model.labels_.dtype.kind == "i"
    assert model.cluster_centers_.shape == (4, X.shape[1])
    assert model.n_features_in_ == X.shape[1]
    assert 1 <= model.n_found_ <= 5 and model.seed_ == 3
    penalized = Estimator in (darvolune.PenalizedKMeans, darvolune.WeightedPenalizedKMeans)
    assert set(np.unique(model.labels_)) <= set(range(-1 if penalized else 0, 4))
    assert hasattr(model, "lambda_scale_") == penalized
    if penalized:
        assert model.penalty_ == (model.lambda_ * model.lambda_scale_) * model.lambda_scale_
    # A centre is the mean of its cluster's present values per sample (KMeans).
    if Estimator is darvolune.KMeans:
        for k in range(4):
            with warnings.catch_warnings():
                warnings.simplefilter("ignore", RuntimeWarning)
                expected = np.nanmean(X[model.labels_ == k], axis=0)
            np.testing.assert_allclose(model.cluster_centers_[k], expected, rtol=1e-12)
    np.testing.assert_array_equal(model.fit_predict(X), model.labels_)


def test_centre_without_values_is_nan():
    X = np.array([[0.0, np.nan], [0.1, np.nan], [10.0, 1.0], [10.2, 1.1]])
    model = darvolune.KMeans(2, random_state=1).fit(X)
    first = model.labels_[0]
    assert np.isnan(model.cluster_centers_[first, 1]) and model.cluster_centers_[first, 0] == pytest.approx(0.05)
    assert np.isfinite(model.cluster_centers_[1 - first]).all()


def test_layouts_and_dtypes_give_the_same_result(X):
    reference = darvolune.PenalizedKMeans(3, random_state=2).fit(X)
    padded = np.full((X.shape[0], X.shape[1] + 3), 99.0)
    padded[:, 1 : 1 + X.shape[1]] = X
    reversed_twice = X[::-1][::-1]
    for variant in (np.asfortranarray(X), padded[:, 1 : 1 + X.shape[1]], reversed_twice, X.tolist()):
        same_fit(darvolune.PenalizedKMeans(3, random_state=2).fit(variant), reference)
    # Rows in reverse order (a negative stride) give the same partition, rows reversed.
    backwards = X[::-1]
    assert backwards.strides[0] < 0
    same_fit(darvolune.PenalizedKMeans(3, random_state=2).fit(backwards),
             darvolune.PenalizedKMeans(3, random_state=2).fit(np.ascontiguousarray(backwards)))
    # Other dtypes are converted: float32 and ints as their float64 values.
    X32 = np.nan_to_num(X, nan=0.0).astype(np.float32)
    same_fit(darvolune.KMeans(3, random_state=2).fit(X32), darvolune.KMeans(3, random_state=2).fit(X32.astype(np.float64)))
    Xi = np.round(np.nan_to_num(X, nan=0.0) * 10).astype(np.int32)
    same_fit(darvolune.KMeans(3, random_state=2).fit(Xi), darvolune.KMeans(3, random_state=2).fit(Xi.astype(np.float64)))


def test_nan_is_missing_and_infinity_is_an_error(X):
    # A missing value is no value: any number in its place... is a value, so the fit differs,
    # while NaN and a masked DataFrame cell (pandas' NA) are the same missing value.
    pd = pytest.importorskip("pandas")
    frame = pd.DataFrame(X).astype("Float64")
    assert frame.isna().values.sum() == np.isnan(X).sum()
    same_fit(darvolune.KMeans(3, random_state=2).fit(frame), darvolune.KMeans(3, random_state=2).fit(X))
    assert darvolune.KMeans(3, random_state=2).fit(np.nan_to_num(X)).inertia_ != darvolune.KMeans(3, random_state=2).fit(X).inertia_
    for value, text in ((np.inf, "inf"), (-np.inf, "-inf")):
        bad = X.copy()
        bad[5, 7] = value
        bad[9, 0] = np.inf
        for Estimator in ALL:
            with pytest.raises(ValueError, match=r"X\[5, 7\] is {}".format(text)):
                Estimator(3, random_state=1).fit(bad)
        with pytest.raises(ValueError, match=r"X\[5, 7\]"):
            darvolune.estimate_k_lambda(bad, k=2, lambdas=[1, 2])
        fitted = darvolune.KMeans(3, random_state=1).fit(X)
        with pytest.raises(ValueError, match=r"X\[5, 7\]"):
            fitted.predict(bad)
    # In Fortran order the position is still (row, column), the first in row order.
    bad = np.asfortranarray(X.copy())
    bad[6, 0] = np.inf
    bad[5, 11] = np.inf
    with pytest.raises(ValueError, match=r"X\[5, 11\]"):
        darvolune.KMeans(3).fit(bad)


def test_rows_without_values_are_warned_of_and_scattered(X):
    with pytest.warns(darvolune.DarvoluneWarning, match="no values at all.*row 8"):
        model = darvolune.PenalizedKMeans(3, random_state=1).fit(X)
    assert model.labels_[8] == -1
    assert model.predict(X[8:9]).tolist() == [-1]


def test_bad_inputs_and_parameters_are_refused(X):
    cases = [
        (darvolune.KMeans(3), np.zeros((0, 4)), "0 sample"),
        (darvolune.KMeans(3), np.zeros((5, 0)), "0 feature"),
        (darvolune.KMeans(3), np.zeros(5), "Expected 2D array"),
        (darvolune.KMeans(6), X[:5], "n_samples=5 should be >= n_clusters=6"),
        (darvolune.PenalizedKMeans(5), X[:5], "n_samples=5 should be >= n_clusters=5 \\+ 1"),
        (darvolune.KMeans(0), X, "n_clusters = 0 must be at least 1"),
        (darvolune.KMeans(3, n_init=0), X, "n_init = 0"),
        (darvolune.KMeans(2.5), X, "n_clusters must be an int"),
        (darvolune.KMeans(3, random_state=2**40), X, "random_state"),
        (darvolune.KMeans(3, random_state="seed"), X, "random_state"),
        (darvolune.KMeans(3, n_threads=0), X, "n_threads"),
        (darvolune.PenalizedKMeans(3, lambda_=float("nan")), X, "lambda_ = nan is not a finite number"),
        (darvolune.WeightedPenalizedKMeans(3, alpha=-1.0), X, "alpha = -1: alpha must be at least 0"),
        (darvolune.WeightedPenalizedKMeans(3, tau=float("inf")), X, "tau = inf"),
        (darvolune.WeightedPenalizedKMeans(3, prior_groups=[[0, 200]]), X, r"prior_groups\[0\]\[1\] = 200 is not a row"),
        (darvolune.WeightedPenalizedKMeans(3, prior_groups=[["G1"]]), X, "no gene identifiers"),
        (darvolune.WeightedPenalizedKMeans(3, prior_groups=[[0.5]]), X, "neither a row position nor a name"),
        (darvolune.WeightedPenalizedKMeans(3, prior_groups=[[0, "G1"]]), X, r"prior_groups\[0\] mixes names"),
    ]
    for model, data, message in cases:
        with pytest.raises(ValueError, match=message):
            model.fit(data)
    with pytest.raises(TypeError, match="float"):
        darvolune.KMeans(2).fit(np.array([[1.0, {"a": 1}], [2.0, 3.0]], dtype=object))
    with pytest.raises(ValueError, match="Complex"):
        darvolune.KMeans(2).fit(np.ones((4, 2), dtype=complex))
    model = darvolune.KMeans(3, random_state=1)
    with pytest.raises(ValueError, match="not fitted"):
        model.predict(X)
    model.fit(X)
    with pytest.raises(ValueError, match="X has 3 features, but KMeans is expecting 12"):
        model.predict(X[:, :3])


def test_predict_is_the_nearest_centre_and_scatters_far_rows(X):
    model = darvolune.PenalizedKMeans(4, lambda_=0.8, random_state=4).fit(X)
    np.testing.assert_array_equal(model.predict(X), model.labels_)
    far = np.full((2, X.shape[1]), 1e3)
    far[1, :] = model.cluster_centers_[2]
    assert model.predict(far).tolist() == [-1, 2]
    kmeans = darvolune.KMeans(4, random_state=4).fit(X)
    # Row 8 has no value: K-means leaves it in its random start's cluster, predict in none.
    predicted = kmeans.predict(X)
    assert predicted[8] == -1 and kmeans.labels_[8] >= 0
    np.testing.assert_array_equal(np.delete(predicted, 8), np.delete(kmeans.labels_, 8))
    assert kmeans.predict(far).tolist()[1] == int(np.argmin(((kmeans.cluster_centers_ - far[1]) ** 2).sum(axis=1)))
    # Missing values of a new row are left out of its distances.
    partial = model.cluster_centers_[1].copy()
    partial[::2] = np.nan
    assert model.predict(partial[None, :]).tolist() == [1]
    assert model.predict(np.empty((0, X.shape[1]))).shape == (0,)


def test_random_state_none_draws_a_seed_that_repeats_the_fit(X):
    np.random.seed(11)
    first = darvolune.PenalizedKMeans(3).fit(X)
    np.random.seed(11)
    assert darvolune.PenalizedKMeans(3).fit(X).seed_ == first.seed_
    same_fit(darvolune.PenalizedKMeans(3, random_state=first.seed_).fit(X), first)
    drawn = darvolune.KMeans(3, random_state=np.random.RandomState(5)).fit(X).seed_
    assert drawn == np.random.RandomState(5).randint(0, 2**31 - 1)
    assert darvolune.KMeans(3, random_state=np.random.default_rng(5)).fit(X).seed_ == np.random.default_rng(5).integers(0, 2**31 - 1)


def test_dataframe_index_names_the_genes_for_prior_groups(X):
    pd = pytest.importorskip("pandas")
    ids = ["g{}".format(i) for i in range(X.shape[0])]
    ids[30] = "g3"  # a name borne by two genes stands for the last of them
    frame = pd.DataFrame(X, index=ids, columns=["s{}".format(j) for j in range(X.shape[1])])
    by_rows = darvolune.WeightedPenalizedKMeans(3, alpha=2.0, tau=0.3, prior_groups=[[0, 30], [5, 6]], random_state=1).fit(X)
    with pytest.warns(darvolune.DarvoluneWarning, match="1 prior group member matches no gene identifier.*nosuchgene"):
        by_names = darvolune.WeightedPenalizedKMeans(
            3, alpha=2.0, tau=0.3, prior_groups=[["G0", "G3", "nosuchgene"], ["g5", "G6"]], random_state=1
        ).fit(frame)
    same_fit(by_names, by_rows)
    assert by_names.gene_ids_.tolist() == ids
    assert by_names.feature_names_in_.tolist() == list(frame.columns)
    without = darvolune.WeightedPenalizedKMeans(3, alpha=2.0, tau=0.3, random_state=1).fit(X)
    assert without.inertia_ != by_rows.inertia_


@pytest.mark.parametrize("Estimator", ALL)
def test_params_and_pickling(Estimator, X):
    model = Estimator(5, n_init=3, random_state=7)
    params = model.get_params()
    assert params["n_clusters"] == 5 and params["n_init"] == 3 and params["n_threads"] is None
    assert sorted(params) == sorted(type(model)().get_params())
    assert model.set_params(n_clusters=4) is model and model.n_clusters == 4
    with pytest.raises(ValueError, match="Invalid parameter 'k'"):
        model.set_params(k=3)
    assert "n_clusters=4" in repr(model) and "n_threads" not in repr(model)
    model.fit(X)
    assert b"darvolune\n" + Estimator.__name__.encode() in pickle.dumps(model, protocol=0)
    again = pickle.loads(pickle.dumps(model))
    same_fit(again, model)
    np.testing.assert_array_equal(again.predict(X[:20]), model.predict(X[:20]))
    assert again.get_params() == model.get_params()


def test_sklearn_clone_and_checks():
    pytest.importorskip("sklearn")
    from sklearn.base import clone
    from sklearn.utils import estimator_checks as checks

    for Estimator in ALL:
        model = Estimator(3, n_init=4, random_state=2)
        copy = clone(model)
        assert copy is not model and copy.get_params() == model.get_params()
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            checks.check_estimator(model)
            # The clustering checks: check_estimator runs them only for subclasses of
            # scikit-learn's ClusterMixin, which the package does not need.
            name = Estimator.__name__
            checks.check_clusterer_compute_labels_predict(name, model)
            checks.check_clustering(name, model)
            checks.check_clustering(name, model, readonly_memmap=True)


def test_read_matrix_is_the_programs_reader(tmp_path):
    from conftest import BUNDLED

    data = darvolune.read_matrix(BUNDLED)
    assert data.shape == (300, 40)
    assert data.identifiers[:2] == ["1005_at", "1052_s_at"] and data.annotations[0] == "probe6"
    assert data.sample_labels[0] == "01005" and len(data.sample_labels) == 40
    assert data.values[0, 0] == 8.57099
    path = tmp_path / "small.csv"
    path.write_text('gene,note,a,b\nx1,"kinase, putative",1.5,NA\nx2,zinc,,2e-3\n')
    small = darvolune.read_matrix(path)
    assert small.identifiers == ["x1", "x2"] and small.annotations == ["kinase, putative", "zinc"]
    assert small.sample_labels == ["a", "b"]
    np.testing.assert_array_equal(small.values, [[1.5, np.nan], [np.nan, 2e-3]])
    frame = small.to_frame() if _has_pandas() else None
    if frame is not None:
        assert list(frame.index) == ["x1", "x2"] and list(frame.columns) == ["a", "b"]
    with pytest.raises(FileNotFoundError):
        darvolune.read_matrix(tmp_path / "absent.txt")
    bad = tmp_path / "bad.txt"
    bad.write_text("2\t2\ngene\tnote\ta\tb\nx1\tk\t1\t2\n")
    with pytest.raises(darvolune.DarvoluneError, match="bad.txt"):
        darvolune.read_matrix(bad)


def _has_pandas():
    try:
        import pandas  # noqa: F401
    except ImportError:
        return False
    return True


def test_the_package_needs_neither_scikit_learn_nor_pandas():
    import subprocess
    import sys

    code = (
        "import sys; sys.modules['sklearn'] = None; sys.modules['pandas'] = None\n"
        "import numpy as np, darvolune\n"
        "m = darvolune.PenalizedKMeans(2, random_state=1).fit(np.array([[0.0, 1], [0.1, 1], [5, 5], [5.1, 5], [40, 40]]))\n"
        "assert m.labels_.tolist() == [0, 0, 1, 1, -1], m.labels_\n"
        "try:\n    darvolune.KMeans(2).predict([[0.0]])\nexcept ValueError as e:\n    assert 'not fitted' in str(e)\n"
        "r = darvolune.estimate_k_lambda(np.random.RandomState(0).normal(size=(40, 3)), k=2, lambdas=[0.5, 1.0], n_splits=2)\n"
        "assert r.score_mean.shape == (1, 2)\n"
    )
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
