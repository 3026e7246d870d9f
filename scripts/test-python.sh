#!/usr/bin/env bash
# Builds the program and the Python module in build-python/ and runs the Python package's
# tests with Debian's own interpreter (another python3 without numpy may come first on
# PATH). Extra arguments go to pytest.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh python3-numpy python3-pytest pybind11-dev python3-pybind11
PYTHON=/usr/bin/python3
cmake -S . -B build-python -DCMAKE_BUILD_TYPE=Release -DDARVOLUNE_PYTHON=ON -DPython_EXECUTABLE="$PYTHON" \
  -DDARVOLUNE_TESTS=OFF -DDARVOLUNE_BENCH=OFF >/dev/null
cmake --build build-python -j"${JOBS:-$(nproc)}" --target darvolune darvolune_python
PYTHONPATH="$PWD/build-python/python" DARVOLUNE_BIN="$PWD/build-python/darvolune" \
  "$PYTHON" -m pytest -q -p no:cacheprovider python/tests "$@"
