#!/usr/bin/env bash
# Installs the build and test tools that are missing on a fresh Debian machine, or only
# the packages named as arguments.
#   scripts/install-deps.sh [PACKAGE ...]
set -euo pipefail
need=()
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
if [ $# -eq 0 ]; then
  # nlohmann-json3-dev writes the JSON of the subcommands (summaries, the estimation grid).
  # r-base-core and python3-pandas write the plain tables of the layout tests (tests/e2e/test_layouts.cpp).
  # nettle-dev: SHA-256 in the parts of a sharded estimation; snakemake runs the workflow
  # example in the tests; libopenmpi-dev and openmpi-bin: the MPI build.
  # pybind11, numpy and pytest build and test the Python package (scripts/test-python.sh).
  # r-base-dev, r-cran-rcpp and r-cran-testthat build and test the R package (scripts/test-r.sh).
  set -- g++ cmake make libgtest-dev libbenchmark-dev libcairo2-dev fonts-dejavu-core poppler-utils zlib1g-dev nettle-dev pkg-config clang libclang-rt-14-dev \
    libxml2-utils r-base-core python3-pandas snakemake libopenmpi-dev openmpi-bin nlohmann-json3-dev \
    pybind11-dev python3-pybind11 python3-numpy python3-pytest python3-venv \
    r-base-dev r-cran-rcpp r-cran-testthat
fi
for pkg in "$@"; do
  have_pkg "$pkg" || need+=("$pkg")
done
if [ ${#need[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages: ${need[*]} (run this script as root to install them)" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${need[@]}"
fi
