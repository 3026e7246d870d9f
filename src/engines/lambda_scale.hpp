#pragma once
// The scale of the penalty: the mean of the root distances of 10000 random ordered
// pairs of objects (drawn with replacement, the second index redrawn once when it
// equals the first), times 0.0001, divided by K^(1/D). Callers reseed the generator
// with 1234567 right before, so the scale never depends on the command-line seed.
#include <cstdint>
#include <span>

#include "input/data_matrix.hpp"
#include "random/generator.hpp"

namespace darvolune {

inline constexpr int kLambdaScaleSeed = 1234567;

class ThreadPool;

// pool (optional) computes the pairs' distances on its threads; the draws and the sum
// stay in their order, so the value is the same.
double estimateLambdaScale(const MatrixView& data, int K, RandomGenerator& rng,
                           ThreadPool* pool = nullptr);

// seedRandom(1234567) followed by estimateLambdaScale, as every caller does it.
double seededLambdaScale(const MatrixView& data, int K, RandomGenerator& rng, ThreadPool* pool = nullptr);

// seededLambdaScale of the matrix whose row l is the data's row rows[l], without making
// it: the same value.
double seededLambdaScaleOfRows(const MatrixView& data, std::span<const std::int32_t> rows, int K,
                               RandomGenerator& rng);

}  // namespace darvolune
