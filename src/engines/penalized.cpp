#include "engines/penalized.hpp"

#include "engines/partition.hpp"
#include "metrics/distance.hpp"

namespace darvolune {

void penalizedKmeansEngine(const MatrixView& data, int G, int EMnum, int seed, char centreMethod, char distanceCode,
                           RandomGenerator& rng, ClusteringResult& result, double lambda, double lambdaScale,
                           ThreadPool* pool, long maxIterations) {
    (void)selectDistance(distanceCode);
    const PenalizedRule rule{penaltyOf(lambda, lambdaScale)};
    runEngine(data, G, EMnum, seed, selectCentreMethod(centreMethod), rule, rng, result, pool, maxIterations);
}

}  // namespace darvolune
