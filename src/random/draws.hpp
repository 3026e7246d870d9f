#pragma once
// The draws built on the combined generator, and its seeding from one integer.
#include <cstdint>
#include <span>

#include "random/generator.hpp"

namespace darvolune {

// Reseeds every virtual generator from one integer through two steps of a small
// srand/rand-style generator (state x 214013 + 2531011, bits 16 to 30). A draw of 0
// is replaced by 32768, so that every seed gives a valid pair.
void seedRandom(RandomGenerator& rng, std::int32_t seed);
// The two seeds that seedRandom hands to seedAllGenerators.
void seedPair(std::int32_t seed, std::int32_t& seed1, std::int32_t& seed2);
// A double in (0, 1): nextGeneratorValue() x 4.656613057E-10.
double uniformRandom(RandomGenerator& rng);
// An integer uniformly in [low, high]; low == high draws nothing.
std::int32_t ignuin(RandomGenerator& rng, std::int32_t low, std::int32_t high);
// Fisher-Yates shuffle walking forwards: position i (1-based) is exchanged with
// ignuin(i, n).
void randomPermutation(RandomGenerator& rng, std::span<std::int32_t> values);
// The steps first <= i < last (1-based) of that shuffle: consecutive calls covering
// 1 .. n draw and exchange exactly as one call of randomPermutation.
void randomPermutationSteps(RandomGenerator& rng, std::span<std::int32_t> values, std::int32_t first,
                            std::int32_t last);

}  // namespace darvolune
