/*
 * Turns an engine call into a penalty rule and runs the shared engine loop with it, the call's
 * step selecting the pass at compile time.
 */
#include "engines/penalized.hpp"

#include "engines/partition.hpp"

namespace darvolune {

void penalizedKmeansEngine(const MatrixView& data, const EngineCall& call, RandomGenerator& rng,
                           ClusteringResult& result, ThreadPool* pool) {
    // The caller sets lambdaScale first: lambda 2 and scale 3 give (2 x 3) x 3 = 18, but the
    // default scale 0 gives penalty 0.
    const PenalizedRule rule{penaltyOf(call.lambda, call.lambdaScale)};
    if (call.step == EngineCall::Step::Reference) {
        runEngine<PenalizedRule, ReferenceStep>(data, call.K + 1, call, rule, rng, result, pool);
    } else {
        runEngine<PenalizedRule, AcceleratedStep>(data, call.K + 1, call, rule, rng, result, pool);
    }
}

}  // namespace darvolune
