#include "engines/kmeans.hpp"

#include "engines/partition.hpp"
#include "metrics/distance.hpp"

namespace darvolune {

void kmeansEngine(const MatrixView& data, int K, int EMnum, int seed, char centreMethod, char distanceCode,
                  RandomGenerator& rng, ClusteringResult& result, ThreadPool* pool, long maxIterations) {
    // The only measure is the masked Euclidean one; the distance table computes it for
    // all centres at once.
    (void)selectDistance(distanceCode);
    runEngine(data, K, EMnum, seed, selectCentreMethod(centreMethod), PlainRule{}, rng, result, pool,
              maxIterations);
}

}  // namespace darvolune
