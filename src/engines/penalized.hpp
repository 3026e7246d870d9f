#pragma once
// Penalized K-means: K clusters and the scattered group (group K, so K + 1 groups). An
// object pays its distance to its cluster's centre, or the penalty
// P = (lambda x lambdaScale) x lambdaScale when scattered. With fewer than K + 1
// objects: ifound = 0 and nothing else is written.
#include "engines/result.hpp"
#include "input/data_matrix.hpp"
#include "random/generator.hpp"

namespace darvolune {

class ThreadPool;

void penalizedKmeansEngine(const MatrixView& data, const EngineCall& call, RandomGenerator& rng,
                           ClusteringResult& result, ThreadPool* pool = nullptr);

// The penalty of a scattered object.
inline double penaltyOf(double lambda, double lambdaScale) { return (lambda * lambdaScale) * lambdaScale; }

}  // namespace darvolune
