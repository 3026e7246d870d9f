#!/usr/bin/env bash
# The R package (r/): installs it into $BUILD_DIR/r-library, runs its tests there against
# the darvolune program of $BUILD_DIR (DARVOLUNE_BIN), then builds the source package and
# runs R CMD check on it (the same tests again, from the tarball), which must end without
# an error or a warning.
#   scripts/test-r.sh [--no-check]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh r-base-dev r-cran-rcpp r-cran-testthat
# The ExpressionSet and SummarizedExperiment tests are skipped without these.
scripts/install-deps.sh r-bioc-biobase r-bioc-summarizedexperiment ||
  echo "test-r.sh: without Biobase and SummarizedExperiment their tests are skipped" >&2
BUILD_DIR=$(realpath -m "${BUILD_DIR:-build}")
[ -x "$BUILD_DIR/darvolune" ] || scripts/build.sh
export DARVOLUNE_BIN="$BUILD_DIR/darvolune"
export MAKEFLAGS="-j${JOBS:-$(nproc)}"
library="$BUILD_DIR/r-library"
mkdir -p "$library"
# --preclean: objects left in r/src by an earlier install do not follow changed headers.
R CMD INSTALL --preclean --no-test-load -l "$library" r >"$BUILD_DIR/r-install.log" 2>&1 || {
  cat "$BUILD_DIR/r-install.log" >&2
  exit 1
}
R_LIBS="$library" Rscript -e 'testthat::test_dir("r/tests/testthat", package = "darvolune",
  load_package = "installed", stop_on_failure = TRUE, reporter = "summary")'
[ "${1:-}" = "--no-check" ] && exit 0

work="$BUILD_DIR/r-check"
rm -rf "$work"
mkdir -p "$work"
(cd "$work" && R CMD build "$OLDPWD/r" >build.log 2>&1) || {
  cat "$work/build.log" >&2
  exit 1
}
tarball=$(ls "$work"/darvolune_*.tar.gz)
# No LaTeX for the PDF manual here; the Rd files are still checked.
(cd "$work" && _R_CHECK_FORCE_SUGGESTS_=false R CMD check --no-manual "$tarball" >check.log 2>&1) || true
cat "$work/check.log"
if grep -q "^Status: .*\(ERROR\|WARNING\)" "$work/check.log" || ! grep -q "^Status: " "$work/check.log"; then
  echo "test-r.sh: R CMD check found errors or warnings (see $work/darvolune.Rcheck)" >&2
  exit 1
fi
