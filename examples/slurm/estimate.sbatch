#!/bin/bash
# One shard of an estimation of K and lambda per task of a Slurm job array; submit.sh
# submits it with the merge job (merge.sbatch) that waits for all of them.
#
#   sbatch --array=1-16 estimate.sbatch
#
# Every task runs the same command line with --shard I/N (I: the array task, from 1;
# N: the array's size) and writes its part into $PARTS; nothing but the data file is shared.
#SBATCH --job-name=darvolune-shard
#SBATCH --cpus-per-task=4
#SBATCH --time=12:00:00
#SBATCH --output=logs/shard-%a.out
set -euo pipefail

DARVOLUNE=${DARVOLUNE:-darvolune}
FOLDER=${FOLDER:-data/}                 # the data file's folder, with its final /
DATA=${DATA:-ALL_300x40.txt}
ROUTINE=${ROUTINE:-2}
# The method and the parameters: p min_k max_k min_lambda max_lambda int_lambda EMnum seed CVnum
ARGS=${ARGS:-p 2 15 0.1 2 19 20 1 20}
PARTS=${PARTS:-parts}

mkdir -p "$PARTS"
shard=$SLURM_ARRAY_TASK_ID
shards=$SLURM_ARRAY_TASK_COUNT
# A task's standard output is the console text up to the estimation; the merge prints
# the whole of it.
# shellcheck disable=SC2086
exec "$DARVOLUNE" --threads "${SLURM_CPUS_PER_TASK:-1}" --shard "$shard/$shards" \
    --shard-output "$PARTS/$shard.part" "$ROUTINE" "$FOLDER" "$DATA" $ARGS
