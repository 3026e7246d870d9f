#!/bin/bash
# The merge of an estimation's parts into its report, once every shard has ended
# (submit.sh gives it --dependency=afterok on the array). It refuses, naming them, parts
# that are missing, given twice or of another estimation, and then writes nothing.
#SBATCH --job-name=darvolune-merge
#SBATCH --cpus-per-task=1
#SBATCH --time=00:30:00
#SBATCH --output=logs/merge.out
set -euo pipefail

DARVOLUNE=${DARVOLUNE:-darvolune}
PARTS=${PARTS:-parts}
REPORT=${REPORT:-report.txt}

# Standard output: the console text of a single run of the same estimation.
exec "$DARVOLUNE" merge --plot -o "$REPORT" "$PARTS"/*.part
