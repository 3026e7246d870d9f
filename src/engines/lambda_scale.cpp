/*
 * Estimates a typical distance between objects by sampling random pairs, then shrinks it as K
 * grows. Both seeded entry points reset the caller's generator before sampling, so its earlier
 * stream is lost. All draws finish before the distances are computed, which may then run in
 * parallel.
 */
#include "engines/lambda_scale.hpp"

#include <cmath>
#include <vector>

#include "common/thread_pool.hpp"
#include "metrics/distance.hpp"
#include "random/draws.hpp"

namespace darvolune {

namespace {

// The scale of the objects 0 .. rows - 1, object l being the data's row rowOf[l] (rowOf
// null: row l).
double scaleOfRows(const MatrixView& data, const std::int32_t* rowOf, int rows, int K, RandomGenerator& rng,
                   ThreadPool* pool) {
    // Returns before any draw, so the generator does not advance.
    if (rows <= 0) return 0.0;
    constexpr int kPairs = 10000;
    const float n = static_cast<float>(rows);
    // The pairs first, in draw order; the distances do not change the draws.
    std::vector<std::int32_t> first(kPairs);
    std::vector<std::int32_t> second(kPairs);
    for (int pair = 0; pair < kPairs; ++pair) {
        const int l = static_cast<int>(uniformRandom(rng) * n);
        int m = static_cast<int>(uniformRandom(rng) * n);
        // The redraw may hit l again, so a pair can still join an object to itself. It consumes a
        // draw only on a tie, which shifts the later pairs.
        if (m == l) m = static_cast<int>(uniformRandom(rng) * n);  // once only
        first[static_cast<std::size_t>(pair)] = rowOf != nullptr ? rowOf[l] : l;
        second[static_cast<std::size_t>(pair)] = rowOf != nullptr ? rowOf[m] : m;
    }
    std::vector<double> distance(kPairs);
    constexpr std::size_t kPiece = 500;  // pairs per task, a multiple of 4
    if (pool != nullptr && pool->size() > 1) {
        // Twenty pieces each write their own 500 slots of distance, so the tasks need no lock.
        pool->forEach(kPairs / kPiece, [&](std::size_t piece, int) {
            const std::size_t at = piece * kPiece;
            euclideanDistancePairs(data, first.data() + at, second.data() + at, kPiece, distance.data() + at);
        });
    } else {
        euclideanDistancePairs(data, first.data(), second.data(), kPairs, distance.data());
    }
    double s = 0.0;
    for (int pair = 0; pair < kPairs; ++pair) s += std::sqrt(distance[static_cast<std::size_t>(pair)]);
    // The factor 0.0001 is 1 / kPairs and must change with it. With K = 16 and 2 columns the mean
    // is divided by 4.
    return (s * 0.0001) / std::pow(static_cast<double>(K), 1.0 / static_cast<double>(data.cols));
}

}  // namespace

double estimateLambdaScale(const MatrixView& data, int K, RandomGenerator& rng, ThreadPool* pool) {
    return scaleOfRows(data, nullptr, data.rows, K, rng, pool);
}

double seededLambdaScale(const MatrixView& data, int K, RandomGenerator& rng, ThreadPool* pool) {
    seedRandom(rng, kLambdaScaleSeed);
    return estimateLambdaScale(data, K, rng, pool);
}

double seededLambdaScaleOfRows(const MatrixView& data, std::span<const std::int32_t> rows, int K,
                               RandomGenerator& rng) {
    seedRandom(rng, kLambdaScaleSeed);
    // An empty span may give a null pointer, but its zero count returns before the pointer
    // matters.
    return scaleOfRows(data, rows.data(), static_cast<int>(rows.size()), K, rng, nullptr);
}

}  // namespace darvolune
