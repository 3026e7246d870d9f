"""The estimation's object and the choice of K and lambda; the README's example."""
import os
import re
import warnings

import numpy as np
import pytest

import darvolune


def table(mean, scattered, k=(2, 3, 4), lambdas=(0.5, 1.0, 1.5)):
    mean = np.asarray(mean, dtype=float)
    return darvolune.KLambdaEstimation(k, lambdas, mean, np.zeros_like(mean), scattered, np.ones(len(k)))


FAR = [[30, 20, 10], [30, 20, 10], [30, 20, 10]]  # no cell with 1 or 2 scattered genes


@pytest.mark.parametrize(
    "mean,scattered,expected,reached",
    [
        # the largest K with a cell at 0.8 or more; for it the best lambda
        ([[0.9, 0.95, 0.7], [0.85, 0.81, 0.2], [0.5, 0.79, 0.1]], FAR, (3, 0.5), True),
        # a tie within that K goes to the larger lambda
        ([[0.9, 0.9, 0.9], [0.8, 0.85, 0.85], [0.1, 0.1, 0.1]], FAR, (3, 1.5), True),
        # exactly the threshold counts
        ([[0.9, 0.9, 0.9], [0.1, 0.1, 0.1], [0.8, 0.1, 0.1]], FAR, (4, 0.5), True),
        # a cell whose whole matrix leaves 1 or 2 genes scattered is skipped
        ([[0.9, 0.1, 0.1], [0.1, 0.1, 0.1], [0.1, 0.1, 0.95]], [[30, 20, 10], [30, 20, 10], [30, 20, 2]], (2, 0.5), True),
        # a cell that could not be clustered (its count -1) is never chosen, as in the program
        ([[0.9, 0.1, 0.1], [0.1, 0.1, 0.1], [0.1, 0.1, 0.95]], [[30, 20, 10], [30, 20, 10], [30, 20, -1]], (2, 0.5), True),
        # no K reaches it: the highest-scoring cell (ties: larger K, then larger lambda)
        ([[0.5, 0.7, 0.1], [0.7, 0.2, 0.7], [0.1, 0.3, 0.6]], FAR, (3, 1.5), False),
    ],
)
def test_choice(mean, scattered, expected, reached):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = table(mean, scattered)
    choice = result.choice
    assert (choice.k, choice.lambda_) == expected and choice.reached_min_score == reached
    texts = [str(w.message) for w in caught]
    assert any("no K reaches" in t for t in texts) == (not reached)
    counts = np.asarray(scattered)
    assert any("is skipped" in t for t in texts) == ((counts == 1) | (counts == 2)).any()


def test_choice_threshold_and_empty_grid():
    result = table([[0.9, 0.9, 0.6], [0.7, 0.75, 0.1], [0.1, 0.1, 0.1]], FAR)
    assert result.choose(min_score=0.7)[:2] == (3, 1.0)
    with pytest.warns(darvolune.DarvoluneWarning, match="no K reaches a mean score of 0.95"):
        assert result.choose(min_score=0.95)[:3] == (2, 1.0, 0.9)
    assert darvolune.KLambdaEstimation([], [0.5, 1.0], np.zeros((0, 2)), np.zeros((0, 2)), np.zeros((0, 2)), []).choice is None


def test_estimate_k_lambda_arguments_and_frame():
    from conftest import generated_matrix

    X = generated_matrix()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", darvolune.DarvoluneWarning)
        result = darvolune.estimate_k_lambda(X, k=[2, 3], lambdas=np.array([1.5, 1.0, 0.5]), n_init=2, n_splits=2)
    assert result.k.tolist() == [2, 3] and result.lambdas.tolist() == [1.5, 1.0, 0.5]
    assert result.score_mean.shape == result.score_se.shape == result.n_scattered.shape == (2, 3)
    assert result.eta.shape == (2,) and result.scores.shape == (2, 2, 3)
    pd = pytest.importorskip("pandas")
    frame = result.to_frame()
    assert list(frame.columns) == ["k", "lambda", "score_mean", "score_se", "n_scattered", "eta"]
    assert frame["k"].tolist() == [2, 2, 2, 3, 3, 3] and frame["lambda"].tolist() == [1.5, 1.0, 0.5] * 2
    np.testing.assert_array_equal(frame["score_mean"], result.score_mean.ravel())
    np.testing.assert_array_equal(frame["eta"], np.repeat(result.eta, 3))
    assert isinstance(pd.DataFrame(frame), pd.DataFrame)
    for kwargs, message in [
        (dict(k=range(2, 8, 2)), "consecutive"),
        (dict(k=[2, 4]), "consecutive"),
        (dict(k=0), "at least 1"),
        (dict(lambdas=[1.0]), "at least two"),
        (dict(lambdas=[0.5, 1.0, 2.0]), "equally spaced"),
        (dict(lambdas=[0.5, np.inf]), "finite"),
        (dict(n_splits=0), "n_splits = 0"),
    ]:
        with pytest.raises(ValueError, match=message):
            darvolune.estimate_k_lambda(X, **kwargs)
    with pytest.warns(darvolune.DarvoluneWarning, match="maxK = 2 is below minK = 3: no K is tried"):
        empty = darvolune.estimate_k_lambda(X, k=range(3, 3), lambdas=[0.5, 1.0])
    assert empty.k.size == 0 and empty.choice is None


def test_readme_example_runs_and_prints_what_it_says(capsys):
    from conftest import ROOT

    readme = (ROOT / "README.md").read_text()
    section = readme[readme.index("## Use from Python"):]
    code = re.search(r"```python\n(.*?)```", section, flags=re.S).group(1)
    cwd = os.getcwd()
    try:
        os.chdir(ROOT)
        exec(compile(code, "README.md", "exec"), {})
    finally:
        os.chdir(cwd)
    printed = capsys.readouterr().out.splitlines()
    comments = [line.split("# ", 1)[1] for line in code.splitlines() if line.startswith("print(") and "# " in line]
    assert printed[0] == "[0 2 0 2 0 1 0 1]" and comments[0].startswith(printed[0])
    assert printed[1] == "5 6 16.9555" and comments[1].endswith(printed[1])
    assert printed[2].startswith("Choice(k=2, lambda_=1.0, score_mean=0.9016")
