"""The estimators and the estimation give the program's own results: same data, same
parameters and seed, same labels, error, ifound and report cells."""
import itertools

import numpy as np
import pytest

import darvolune
from conftest import console_number, run_cli

pytestmark = pytest.mark.filterwarnings("ignore::darvolune.DarvoluneWarning")


def prior_groups(dataset):
    """Three groups by identifier (letter case changed, one gene in two groups) and the
    program's prior file for them."""
    ids = dataset.ids
    groups = [[ids[0].lower(), ids[5], ids[10]], [ids[20].upper(), ids[21], ids[5]], [ids[33]]]
    entries = [(q + 1, name) for q, group in enumerate(groups) for name in group]
    text = "{}\t{}\n".format(len(groups), len(entries)) + "".join("{}\t{}\n".format(q, n) for q, n in entries)
    return groups, text


# method, Python parameters, the program's arguments after the method letter
CASES = [
    ("k", dict(n_clusters=3, n_init=20, random_state=1), [3, 20, 1]),
    ("k", dict(n_clusters=5, n_init=7, random_state=12345), [5, 7, 12345]),
    ("m", dict(n_clusters=3, n_init=10, random_state=2), [3, 10, 2]),
    ("m", dict(n_clusters=6, n_init=4, random_state=0), [6, 4, 0]),
    ("p", dict(n_clusters=3, lambda_=1.0, n_init=20, random_state=1), [3, 20, 1, "1.0"]),
    ("p", dict(n_clusters=4, lambda_=0.35, n_init=5, random_state=7), [4, 5, 7, "0.35"]),
    ("w", dict(n_clusters=3, lambda_=1.0, alpha=0.5, tau=1.0, n_init=20, random_state=1), [3, 20, 1, "1.0", "0.5", "1.0"]),
    ("w", dict(n_clusters=4, lambda_=0.8, alpha=2.0, tau=0.25, n_init=6, random_state=9), [4, 6, 9, "0.8", "2.0", "0.25"]),
]
ESTIMATORS = {
    "k": darvolune.KMeans,
    "m": darvolune.KMedians,
    "p": darvolune.PenalizedKMeans,
    "w": darvolune.WeightedPenalizedKMeans,
}


@pytest.mark.parametrize("dataset_name", ["bundled", "generated"])
@pytest.mark.parametrize("method,params,arguments", CASES)
def test_labels_and_error_are_the_programs(datasets, tmp_path, dataset_name, method, params, arguments):
    dataset = datasets[dataset_name]
    extra = ()
    params = dict(params)
    if method == "w":
        groups, text = prior_groups(dataset)
        extra = [("prior.txt", text)]
        arguments = arguments + ["prior.txt"]
        params["prior_groups"] = groups
    cli = run_cli(tmp_path, dataset.path, 1, method, *arguments, extra_files=extra)
    frame = __import__("pandas").DataFrame(dataset.values, index=dataset.ids) if method == "w" else dataset.values
    model = ESTIMATORS[method](**params).fit(frame)
    K = params["n_clusters"]
    np.testing.assert_array_equal(model.labels_, cli.labels(K))
    assert model.seed_ == params["random_state"]
    if method in ("k", "m"):
        error, ifound = cli.number("ifound").split("\t")
        assert console_number(model.inertia_) == error
    else:
        ifound = cli.number("ifound")
    if method == "w":
        assert console_number(model.inertia_) == cli.number("error")
        assert "%.6f" % model.inertia_ == cli.number("random initial error")
    assert model.n_found_ == int(ifound)
    assert model.n_scattered_ == int((model.labels_ == -1).sum())


@pytest.mark.parametrize("dataset_name", ["bundled", "generated"])
def test_penalized_error_is_the_weighted_programs_without_prior_groups(datasets, tmp_path, dataset_name):
    # The program prints no error for method p; method w with no prior group and tau = 1
    # weighs every gene 1 and prints the same partition's error.
    dataset = datasets[dataset_name]
    cli = run_cli(tmp_path, dataset.path, 1, "w", 4, 10, 3, "0.7", "0.5", "1", "prior.txt",
                  extra_files=[("prior.txt", "0\t0\n")])
    model = darvolune.PenalizedKMeans(4, lambda_=0.7, n_init=10, random_state=3).fit(dataset.values)
    np.testing.assert_array_equal(model.labels_, cli.labels(4))
    assert "%.6f" % model.inertia_ == cli.number("random initial error")
    assert model.n_found_ == int(cli.number("ifound"))


def test_prior_groups_by_row_position_are_those_by_name(datasets):
    dataset = datasets["generated"]
    groups, _ = prior_groups(dataset)
    upper = [name.upper() for name in dataset.ids]
    positions = [[upper.index(name.upper()) for name in group] for group in groups]
    by_name = darvolune.WeightedPenalizedKMeans(3, alpha=2.0, tau=0.5, prior_groups=groups, random_state=4)
    by_row = darvolune.WeightedPenalizedKMeans(3, alpha=2.0, tau=0.5, prior_groups=positions, random_state=4)
    by_name.fit(dataset.values, gene_ids=dataset.ids)
    by_row.fit(dataset.values)
    np.testing.assert_array_equal(by_name.labels_, by_row.labels_)
    assert by_name.inertia_ == by_row.inertia_


def format_cell(value):
    return "NA" if np.isnan(value) else console_number(value)


def parse_report(path):
    lines = path.read_text().split("\n")
    assert lines[-1] == ""
    table = [line.split("\t") for line in lines[:-1]]
    assert all(row[-1] == "" for row in table)  # every line ends with a tab
    return [row[:-1] for row in table]


# (min_k, max_k, min_lambda, max_lambda, int_lambda, EMnum, seed, CVnum)
ESTIMATIONS = [
    ("bundled", (2, 4, "0.5", "2", 3, 5, 1, 4)),
    ("generated", (2, 5, "0.2", "1.4", 4, 3, 3, 3)),
    ("generated", (3, 3, "1.5", "0.5", 2, 2, 8, 1)),  # one split (SD: NA), a grid that runs downwards
]


@pytest.mark.parametrize("dataset_name,arguments", ESTIMATIONS)
def test_estimation_is_the_programs_report(datasets, tmp_path, dataset_name, arguments):
    dataset = datasets[dataset_name]
    min_k, max_k, min_l, max_l, intervals, EMnum, seed, CVnum = arguments
    cli = run_cli(tmp_path, dataset.path, 2, "p", *arguments)
    grid = np.linspace(float(min_l), float(max_l), intervals + 1)
    result = darvolune.estimate_k_lambda(
        dataset.values, k=range(min_k, max_k + 1), lambdas=grid, n_init=EMnum, n_splits=CVnum, random_state=seed
    )
    report = parse_report(cli.output)
    assert report[0] == ["", "eta"] + ["lambda=" + format_cell(v) for v in result.lambdas]
    Ks = list(range(min_k, max_k + 1))
    assert result.k.tolist() == Ks
    expected = []
    for K, row in zip(Ks, result.score_mean):
        expected.append(["K={} (mean)".format(K), "NA"] + [format_cell(v) for v in row])
    for K, row in zip(Ks, result.score_se):
        expected.append(["K={} (SD)".format(K), "NA"] + [format_cell(v) for v in row])
    for K, eta, row in zip(Ks, result.eta, result.n_scattered):
        expected.append(["K={} (# of noises)".format(K), format_cell(eta)] + ["NA" if c < 0 else str(c) for c in row])
    assert report[1:] == expected
    assert result.scores.shape == (CVnum, len(Ks), intervals + 1)
    np.testing.assert_array_equal(result.score_mean, result.scores.sum(axis=0) / CVnum)


@pytest.mark.parametrize("method", sorted(ESTIMATORS))
def test_one_thread_and_all_threads_give_the_same_bits(datasets, tmp_path, method):
    dataset = datasets["large"]
    X = dataset.values
    params = {"k": {}, "m": {}, "p": dict(lambda_=0.6), "w": dict(lambda_=0.6, alpha=1.5, tau=0.5, prior_groups=[[0, 4, 8], [1, 5]])}
    results = [ESTIMATORS[method](6, n_init=3, random_state=5, n_threads=n, **params[method]).fit(X) for n in (1, None, 3)]
    for other in results[1:]:
        np.testing.assert_array_equal(other.labels_, results[0].labels_)
        np.testing.assert_array_equal(other.cluster_centers_, results[0].cluster_centers_)
        assert other.inertia_ == results[0].inertia_ and other.n_found_ == results[0].n_found_
    if method in ("k", "p"):
        arguments = [6, 3, 5] + (["0.6"] if method == "p" else [])
        cli = run_cli(tmp_path, dataset.path, 1, method, *arguments, options=["--threads", "4"])
        np.testing.assert_array_equal(results[0].labels_, cli.labels(6))


def test_estimation_on_one_thread_and_all_threads_gives_the_same_bits(datasets):
    X = datasets["generated"].values
    runs = [darvolune.estimate_k_lambda(X, k=range(2, 5), lambdas=[0.3, 0.6, 0.9], n_init=2, n_splits=3, n_threads=n)
            for n in (1, None)]
    for name in ("score_mean", "score_se", "scores", "eta", "n_scattered", "lambdas"):
        np.testing.assert_array_equal(getattr(runs[0], name), getattr(runs[1], name))


def test_fits_in_several_python_threads_at_once_are_the_sequential_fits(datasets):
    import concurrent.futures

    jobs = [(darvolune.KMeans, dict(n_clusters=3)), (darvolune.KMedians, dict(n_clusters=4)),
            (darvolune.PenalizedKMeans, dict(n_clusters=3, lambda_=0.5)), (darvolune.PenalizedKMeans, dict(n_clusters=5))]
    data = [datasets["bundled"].values, datasets["generated"].values]

    def fit(job):
        (Estimator, params), X = job
        return Estimator(n_init=10, random_state=2, n_threads=2, **params).fit(X)

    work = list(itertools.product(jobs, data))
    sequential = [fit(job) for job in work]
    with concurrent.futures.ThreadPoolExecutor(max_workers=len(work)) as pool:
        concurrent_fits = list(pool.map(fit, work))
    for a, b in zip(sequential, concurrent_fits):
        np.testing.assert_array_equal(a.labels_, b.labels_)
        assert a.inertia_ == b.inertia_
