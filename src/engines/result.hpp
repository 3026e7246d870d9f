#pragma once
// What every engine returns: the best partition of its passes, that pass's centres and
// centre mask, its error and how many passes produced the same partition.
#include <cstdint>
#include <string>
#include <vector>

#include "metrics/centres.hpp"

namespace darvolune {

// The iterations a random start may take before it ends with its current partition,
// as if it had converged.
inline constexpr long kDefaultMaxIterations = 100000;

struct ClusteringResult {
    std::vector<std::int32_t> assignment;  // group of each object
    Centres centres;                       // one row per group
    double error = 0.0;
    int ifound = 0;  // 0 when there were fewer objects than groups (nothing else is written)
    int startsAtLimit = 0;  // random starts that ended at the iteration limit
};

// The warning for random starts that ended at the iteration limit.
inline std::string iterationLimitMessage(long starts, long maxIterations) {
    return std::to_string(starts) + (starts == 1 ? " random start" : " random starts") + " reached the limit of " +
           std::to_string(maxIterations) + (maxIterations == 1 ? " iteration" : " iterations") +
           "; " + (starts == 1 ? "it" : "each") +
           " ended with the partition of its last iteration, as if it had converged (--max-iterations sets the limit)";
}

}  // namespace darvolune
