/*
 * Deals objects into random non-empty starting groups, and decides whether an engine call is large
 * enough to use threads.
 */
#include "engines/partition.hpp"

#include "common/thread_pool.hpp"

namespace darvolune {

void randomPartition(RandomGenerator& rng, int G, std::span<std::int32_t> assignment,
                     std::vector<std::int32_t>& scratch) {
    const std::size_t n = assignment.size();
    scratch.resize(n);
    std::iota(scratch.begin(), scratch.end(), 0);
    randomPermutation(rng, scratch);
    for (std::size_t r = 0; r < static_cast<std::size_t>(G); ++r) {
        assignment[static_cast<std::size_t>(scratch[r])] = static_cast<std::int32_t>(r);
    }
    // With 5 objects and G = 3, positions 3 and 4 each draw a group; with G = n nothing is drawn.
    for (std::size_t r = static_cast<std::size_t>(G); r < n; ++r) {
        assignment[static_cast<std::size_t>(scratch[r])] = ignuin(rng, 0, G - 1);
    }
}

ThreadPool* poolForWork(ThreadPool* pool, const MatrixView& data, int clusters) {
    constexpr double kTermsPerIteration = 1e6;
    if (pool == nullptr || pool->size() <= 1) return nullptr;
    // Converting before multiplying avoids integer overflow. 1000 rows, 10 clusters and 100
    // columns just reach the threshold.
    const double terms = static_cast<double>(data.rows) * static_cast<double>(clusters) * static_cast<double>(data.cols);
    return terms >= kTermsPerIteration ? pool : nullptr;
}

}  // namespace darvolune
