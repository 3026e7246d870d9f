#pragma once
// Penalized K-means: G = K + 1 groups, the last (group K) holding the scattered
// objects. An object pays its distance to its cluster's centre, or the penalty
// P = (lambda x lambdaScale) x lambdaScale when scattered. Centre means only.
#include "engines/result.hpp"
#include "input/data_matrix.hpp"
#include "random/generator.hpp"

namespace darvolune {

class ThreadPool;

void penalizedKmeansEngine(const MatrixView& data, int G, int EMnum, int seed, char centreMethod, char distanceCode,
                           RandomGenerator& rng, ClusteringResult& result, double lambda, double lambdaScale,
                           ThreadPool* pool = nullptr, long maxIterations = kDefaultMaxIterations);

// The penalty of a scattered object.
inline double penaltyOf(double lambda, double lambdaScale) { return (lambda * lambdaScale) * lambdaScale; }

}  // namespace darvolune
