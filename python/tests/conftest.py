"""Shared fixtures: the bundled matrix, a generated one with missing values, and the
darvolune program (DARVOLUNE_BIN, else build/darvolune) run on the same files."""
import os
import re
import shutil
import subprocess
from pathlib import Path

import numpy as np
import pytest

ROOT = Path(__file__).resolve().parents[2]
BUNDLED = ROOT / "examples" / "ALL_300x40.txt"


def pytest_report_header(config):
    import darvolune

    return "darvolune {} from {}; program {}".format(
        darvolune.__version__, os.path.dirname(darvolune.__file__), os.environ.get("DARVOLUNE_BIN", "build/darvolune")
    )


def program():
    path = os.environ.get("DARVOLUNE_BIN") or str(ROOT / "build" / "darvolune")
    if not os.access(path, os.X_OK):
        pytest.skip("the darvolune program is not built ({}; set DARVOLUNE_BIN)".format(path))
    return path


def generated_matrix():
    """120 genes x 12 samples: four groups and ten far genes, 12% of the values missing,
    one gene with a single value and one with none."""
    rng = np.random.RandomState(20)
    centres = rng.uniform(-4, 4, size=(4, 12))
    rows = [centres[i % 4] + rng.normal(0, 0.8, 12) for i in range(110)]
    rows += [rng.uniform(-15, 15, 12) for _ in range(10)]
    X = np.array(rows)
    X[rng.uniform(size=X.shape) < 0.12] = np.nan
    X[7, 0] = 2.5
    X[7, 1:] = np.nan
    X[8, :] = np.nan
    return X


def write_matrix(path, X, ids, annotation="ann"):
    """The file with sizes, every value written exactly (17 significant digits)."""
    with open(path, "w") as out:
        out.write("{}\t{}\n".format(*X.shape))
        out.write("geneID\tannotation\t" + "\t".join("S{}".format(j + 1) for j in range(X.shape[1])) + "\n")
        for i, row in enumerate(X):
            cells = ["NA" if np.isnan(v) else "%.17g" % v for v in row]
            out.write("{}\t{}{}\t{}\n".format(ids[i], annotation, i, "\t".join(cells)))


class Dataset:
    def __init__(self, name, path, values, ids):
        self.name = name
        self.path = Path(path)
        self.values = values
        self.ids = ids


@pytest.fixture(scope="session")
def datasets(tmp_path_factory):
    import darvolune

    folder = tmp_path_factory.mktemp("data")
    bundled = darvolune.read_matrix(str(BUNDLED))
    X = generated_matrix()
    ids = ["G{}".format(i + 1) for i in range(X.shape[0])]
    path = folder / "generated.txt"
    write_matrix(path, X, ids)
    # Large enough (n x K x d above a million distance terms) for the engines to use threads.
    rng = np.random.RandomState(3)
    big = rng.uniform(-3, 3, size=(6, 30))[rng.randint(0, 6, size=8000)] + rng.normal(0, 1.0, size=(8000, 30))
    big[rng.uniform(size=big.shape) < 0.08] = np.nan
    big_ids = ["B{}".format(i) for i in range(big.shape[0])]
    big_path = folder / "large.txt"
    write_matrix(big_path, big, big_ids)
    # The program reads the very numbers the estimators are given.
    for values, written in ((X, path), (big, big_path)):
        np.testing.assert_array_equal(darvolune.read_matrix(str(written)).values, values)
    return {
        "bundled": Dataset("bundled", BUNDLED, bundled.values, bundled.identifiers),
        "generated": Dataset("generated", path, X, ids),
        "large": Dataset("large", big_path, big, big_ids),
    }


class CliRun:
    """One run of the program in a folder of its own: its standard output and the one
    file it wrote."""

    def __init__(self, stdout, stderr, output):
        self.stdout = stdout
        self.stderr = stderr
        self.output = output

    def number(self, label):
        """The text after the console's line 'label: '."""
        found = re.findall(r"^" + re.escape(label) + r": (.*)$", self.stdout, flags=re.M)
        assert found, "no '{}:' line in the program's output:\n{}".format(label, self.stdout[-2000:])
        return found[-1]

    def labels(self, K):
        """The cluster result file's clustID per gene in data-file order, scattered as -1."""
        lines = self.output.read_text().splitlines()[1:]
        labels = np.full(len(lines), -2, dtype=np.int64)
        for line in lines:
            fields = line.split("\t")
            group = int(fields[3])
            labels[int(fields[0]) - 1] = -1 if group == K else group
        assert (labels != -2).all()
        return labels


def run_cli(folder, data_path, *arguments, extra_files=(), options=()):
    folder = Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    shutil.copyfile(data_path, folder / data_path.name)
    for name, text in extra_files:
        (folder / name).write_text(text)
    before = set(folder.iterdir())
    done = subprocess.run(
        [program()] + list(options) + [str(arguments[0]), str(folder) + "/", data_path.name] + [str(a) for a in arguments[1:]],
        stdin=subprocess.DEVNULL,
        capture_output=True,
        text=True,
        timeout=600,
    )
    assert done.returncode == 0, done.stderr
    written = [p for p in set(folder.iterdir()) - before]
    assert len(written) == 1, written
    return CliRun(done.stdout, done.stderr, written[0])


def console_number(value):
    """A double as the program's console and reports write it: printf's %g with an
    exponent of at least three digits (1.23457e+006)."""
    text = "%g" % value
    return re.sub(r"e([+-])(\d+)$", lambda m: "e{}{:03d}".format(m.group(1), int(m.group(2))), text)
