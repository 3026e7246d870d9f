#pragma once
// Penalized and weighted K-means: penalized K-means in which object i pays
// w_i x D for a cluster and the unweighted P when scattered. w_i comes from the
// object's mean root distance to the closest prior group.
#include <span>
#include <vector>

#include "engines/result.hpp"
#include "input/data_matrix.hpp"
#include "input/prior_information.hpp"
#include "random/generator.hpp"

namespace darvolune {

class ThreadPool;

// w_i = ((1 - t) x (1 - alpha)) / (t + 1) + alpha with t = exp(-(m x tau)), m the
// smallest over prior groups of (sum of root distances to the members) /
// (members x lambdaScale), or 1e30 when no group has members.
double objectWeight(const MatrixView& data, int i, const PriorInformation& prior, double lambdaScale, double alpha,
                    double tau);

// objectWeight of every object, on the pool's threads when given (the same values).
std::vector<double> objectWeights(const MatrixView& data, const PriorInformation& prior, double lambdaScale,
                                  double alpha, double tau, ThreadPool* pool = nullptr);

// As penalizedKmeansEngine, with object i's cost of a cluster call.weights[i] x D
// (call.weights: one weight per object, from objectWeights).
void penalizedWeightedKmeansEngine(const MatrixView& data, const EngineCall& call, RandomGenerator& rng,
                                   ClusteringResult& result, ThreadPool* pool = nullptr);

}  // namespace darvolune
