#pragma once
// K-means (CentreMethod::Mean) and K-medoids (CentreMethod::Median, per-dimension
// medians): EMnum random starts after seedRandom(seed), the start with the smallest
// error kept (the earlier on a tie), ifound the number of starts that found that
// partition. With fewer objects than K: ifound = 0 and nothing else is written.
#include "engines/result.hpp"
#include "input/data_matrix.hpp"
#include "random/generator.hpp"

namespace darvolune {

class ThreadPool;

void kmeansEngine(const MatrixView& data, const EngineCall& call, RandomGenerator& rng, ClusteringResult& result,
                  ThreadPool* pool = nullptr);

}  // namespace darvolune
