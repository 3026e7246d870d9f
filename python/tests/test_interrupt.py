"""Ctrl-C (SIGINT) ends a long fit or estimation with KeyboardInterrupt, and the module
works on afterwards."""
import os
import signal
import subprocess
import sys
import textwrap
import time

import pytest

CHILD = textwrap.dedent(
    """
    import sys, time
    import numpy as np
    import darvolune
    X = np.random.RandomState(1).normal(size=(20000, 30))
    X[::7, 3] = np.nan
    long_call = {
        "fit": lambda: darvolune.PenalizedKMeans(40, n_init=100000, random_state=1, n_threads=2).fit(X),
        "estimate": lambda: darvolune.estimate_k_lambda(X, k=range(2, 30), n_init=1000, n_splits=50, n_threads=2),
    }[sys.argv[1]]
    print("ready", flush=True)
    start = time.monotonic()
    try:
        long_call()
        print("finished")
    except KeyboardInterrupt:
        print("interrupted after %.3f" % (time.monotonic() - start), flush=True)
    print(darvolune.KMeans(2, random_state=1).fit([[0.0], [0.1], [5.0]]).labels_.tolist(), flush=True)
    """
)


@pytest.mark.skipif(sys.platform == "win32", reason="POSIX signals")
@pytest.mark.parametrize("call", ["fit", "estimate"])
def test_sigint_interrupts_the_computation(call):
    child = subprocess.Popen(
        [sys.executable, "-c", CHILD, call], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=os.environ
    )
    try:
        assert child.stdout.readline().strip() == "ready"
        time.sleep(1.0)  # well inside the computation, which takes minutes
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=60)
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    lines = out.split("\n")
    assert child.returncode == 0, err
    assert lines[0].startswith("interrupted after "), out + err
    # The call itself was interrupted (not the Python code around it).
    assert float(lines[0].split()[-1]) >= 0.9
    assert lines[1] in ("[0, 0, 1]", "[1, 1, 0]")


def test_the_interpreter_runs_on_while_a_fit_computes():
    # Without the lock released, the main thread could not run until the fit ended.
    import threading

    import numpy as np

    import darvolune

    X = np.random.RandomState(1).normal(size=(20000, 30))
    done = []
    worker = threading.Thread(
        target=lambda: done.append(darvolune.KMeans(30, n_init=10, random_state=1, n_threads=2).fit(X).inertia_)
    )
    worker.start()
    ticks = 0
    for _ in range(10):
        time.sleep(0.01)
        ticks += 1
    alive = worker.is_alive()
    worker.join()
    assert ticks == 10 and alive and done
