/*
 * Builds the random starting partition of a pass and decides whether a pass is worth threading.
 * Both partition functions shuffle the object indices, give the first G shuffled objects one group
 * each so that no group starts empty, then draw groups for the rest. They must consume the
 * generator identically, because later draws continue from its state.
 */
#include "engines/partition.hpp"

#include <algorithm>
#include <stdexcept>

#include "common/thread_pool.hpp"

namespace darvolune {

void randomPartition(RandomGenerator& rng, int G, std::span<std::int32_t> assignment,
                     std::vector<std::int32_t>& scratch) {
    const std::size_t n = assignment.size();
    // Refilled from 0 on every call, so the partition depends on the generator alone and not on an
    // earlier shuffle.
    scratch.resize(n);
    std::iota(scratch.begin(), scratch.end(), 0);
    randomPermutation(rng, scratch);
    for (std::size_t r = 0; r < static_cast<std::size_t>(G); ++r) {
        assignment[static_cast<std::size_t>(scratch[r])] = static_cast<std::int32_t>(r);
    }
    for (std::size_t r = static_cast<std::size_t>(G); r < n; ++r) {
        assignment[static_cast<std::size_t>(scratch[r])] = ignuin(rng, 0, G - 1);
    }
}

namespace {

// Values drawn ahead at a time: a few pages, whatever the number of objects.
constexpr std::size_t kDrawBlock = 4096;

}  // namespace

void randomPartition(RandomGenerator& rng, int G, std::span<std::int32_t> assignment,
                     std::vector<std::int32_t>& scratch, const ShuffleDivisors& divisors,
                     std::vector<std::int32_t>& draws) {
    const std::int32_t n = static_cast<std::int32_t>(assignment.size());
    if (divisors.size() < n) throw std::logic_error("shuffle divisors prepared for fewer values");
    scratch.resize(assignment.size());
    std::iota(scratch.begin(), scratch.end(), 0);
    // Every step of the shuffle but the last draws at least once, and so does every
    // group drawn when there are two groups or more.
    const std::size_t expected = static_cast<std::size_t>(n) - 1 + (G > 1 ? static_cast<std::size_t>(n - G) : 0);
    // With n = 10 and G = 3, expected is 9 + 7 = 16, so the block holds 32 values.
    DrawsAhead ahead(rng, draws, std::min(kDrawBlock, expected + 16));
    std::int32_t* values = scratch.data();
    auto draw = [&ahead] { return ahead.next(); };
    for (std::int32_t i = 1; i < n; ++i) {
        // Positions count from 1: j falls in i..n, so n = 5 and i = 2 picks among 2..5.
        const std::int32_t j = divisors.uniform(draw, i, n - i + 1);
        std::swap(values[i - 1], values[j - 1]);
    }
    for (std::int32_t r = 0; r < G; ++r) assignment[static_cast<std::size_t>(values[r])] = r;
    for (std::int32_t r = G; r < n; ++r) {
        assignment[static_cast<std::size_t>(values[r])] = G > 1 ? divisors.uniform(draw, 0, G) : 0;
    }
    ahead.finish();
}

ThreadPool* poolForWork(ThreadPool* pool, const MatrixView& data, int clusters) {
    constexpr double kTermsPerIteration = 1e6;
    if (pool == nullptr || pool->size() <= 1) return nullptr;
    // Multiplied as doubles, since the product could overflow an int; 10000 rows, 10 clusters and
    // 10 columns just reach the threshold.
    const double terms = static_cast<double>(data.rows) * static_cast<double>(clusters) * static_cast<double>(data.cols);
    return terms >= kTermsPerIteration ? pool : nullptr;
}

}  // namespace darvolune
