#!/usr/bin/env bash
# Builds the program and the Python module in build-python/ and runs the Python package's
# tests with Debian's own interpreter (another python3 without numpy may come first on
# PATH); then installs the package with pip into a fresh virtual environment (offline,
# no build isolation) and runs the tests against the installed package
# (DARVOLUNE_SKIP_PIP=1 skips that part). Extra arguments go to pytest.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh python3-numpy python3-pytest python3-venv pybind11-dev python3-pybind11
PYTHON=/usr/bin/python3
JOBS="${JOBS:-$(nproc)}"
cmake -S . -B build-python -DCMAKE_BUILD_TYPE=Release -DDARVOLUNE_PYTHON=ON -DPython_EXECUTABLE="$PYTHON" \
  -DDARVOLUNE_TESTS=OFF -DDARVOLUNE_BENCH=OFF >/dev/null
cmake --build build-python -j"$JOBS" --target darvolune darvolune_python
export DARVOLUNE_BIN="$PWD/build-python/darvolune"
PYTHONPATH="$PWD/build-python/python" "$PYTHON" -m pytest -q -p no:cacheprovider python/tests "$@"
if [ "${DARVOLUNE_SKIP_PIP:-0}" != 1 ]; then
  venv="$PWD/build-python/venv"
  rm -rf "$venv"
  "$PYTHON" -m venv --system-site-packages "$venv"
  CMAKE_BUILD_PARALLEL_LEVEL="$JOBS" "$venv/bin/pip" install -q --no-build-isolation --no-index ./python
  # From another folder, so that the installed package is the one imported.
  (cd build-python && env -u PYTHONPATH "$venv/bin/python" -c \
    'import darvolune, sys; assert darvolune.__file__.startswith(sys.prefix), darvolune.__file__' &&
    env -u PYTHONPATH "$venv/bin/python" -m pytest -q -p no:cacheprovider ../python/tests "$@")
fi
