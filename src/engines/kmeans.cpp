/*
 * Turns the run-time choice of step into a template argument of the shared engine loop, with plain
 * distance as the cost and no scattered group.
 */
#include "engines/kmeans.hpp"

#include "engines/partition.hpp"

namespace darvolune {

void kmeansEngine(const MatrixView& data, const EngineCall& call, RandomGenerator& rng, ClusteringResult& result,
                  ThreadPool* pool) {
    if (call.step == EngineCall::Step::Reference) {
        runEngine<PlainRule, ReferenceStep>(data, call.K, call, PlainRule{}, rng, result, pool);
    } else {
        runEngine<PlainRule, AcceleratedStep>(data, call.K, call, PlainRule{}, rng, result, pool);
    }
}

}  // namespace darvolune
