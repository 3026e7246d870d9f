#pragma once
// What an engine call is given (EngineCall) and what every engine returns: the best
// partition of its random starts, that start's centres and centre mask, its error and
// how many starts produced the same partition.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/reporter.hpp"
#include "metrics/centres.hpp"

namespace darvolune {

// The iterations a random start may take before it ends with its current partition,
// as if it had converged.
inline constexpr long kDefaultMaxIterations = 100000;

// One engine call. K is always the number of clusters; the penalized engines add the
// scattered group themselves (as group K).
struct EngineCall {
    int K = 1;
    int EMnum = 1;  // random starts; below 1, one
    int seed = 1;
    CentreMethod centres = CentreMethod::Mean;
    double lambda = 0.0;       // penalized engines: P = (lambda x lambdaScale) x lambdaScale
    double lambdaScale = 0.0;
    std::span<const double> weights;  // weighted engine: w_i, one per object (objectWeights)
    long maxIterations = kDefaultMaxIterations;  // per random start
    Reporter* reporter = nullptr;  // asked between iterations whether to stop
    // The pass: AcceleratedStep, or ReferenceStep, the plain documented pass (the same
    // bytes, much slower: for checking).
    enum class Step { Accelerated, Reference } step = Step::Accelerated;
};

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
