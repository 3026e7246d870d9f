#!/usr/bin/env bash
# Builds Darvolune and clusters the bundled leukaemia matrix with penalized K-means
# (routine 1, method p: K = 3, EMnum = 20, seed = 1, lambda = 1).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
out=examples/out/
mkdir -p "$out"
cp examples/ALL_300x40.txt "$out"
build/darvolune 1 "$out" ALL_300x40.txt p 3 20 1 1 </dev/null
echo
echo "result file: ${out}p_k3_lambda1._EMnum20_seed1_ALL_300x40.txt"
