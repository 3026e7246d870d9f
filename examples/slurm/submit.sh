#!/bin/bash
# Submits an estimation in N shards (a job array) and its merge.
#   ./submit.sh N            (settings as in estimate.sbatch, through the environment)
set -euo pipefail
cd "$(dirname "$0")"
shards=${1:?give the number of shards}
mkdir -p logs
array=$(sbatch --parsable --export=ALL --array=1-"$shards" estimate.sbatch)
sbatch --export=ALL --dependency=afterok:"${array%%;*}" merge.sbatch
