#pragma once
// K-means (centre method 'a', means) and K-medoids (centre method 'm', per-dimension
// medians): EMnum passes from random starts after seedRandom(seed), the pass with the
// smallest error kept (the earlier on a tie), ifound the number of passes that found
// that partition. With fewer objects than K: ifound = 0 and nothing else is written.
#include "engines/result.hpp"
#include "input/data_matrix.hpp"
#include "random/generator.hpp"

namespace darvolune {

class ThreadPool;

void kmeansEngine(const MatrixView& data, int K, int EMnum, int seed, char centreMethod, char distanceCode,
                  RandomGenerator& rng, ClusteringResult& result, ThreadPool* pool = nullptr,
                  long maxIterations = kDefaultMaxIterations);

}  // namespace darvolune
