// What a penalized engine call of the estimation really allocates, against what the
// estimation's memory budget counts for it (engineCallBytes). Every allocation of this
// program goes through the counting operators below; the calls run on the test's thread
// alone, as the estimation runs them.
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <random>

#include "engines/penalized.hpp"
#include "estimation/estimation.hpp"
#include "input/data_matrix.hpp"
#include "random/draws.hpp"
#include "random/generator.hpp"

namespace {

std::atomic<long long> liveBytes{0};
std::atomic<long long> peakBytes{0};

void* counted(std::size_t bytes) {
    void* p = std::malloc(bytes == 0 ? 1 : bytes);
    if (p == nullptr) throw std::bad_alloc();
    const long long live = liveBytes.fetch_add(static_cast<long long>(malloc_usable_size(p))) +
                           static_cast<long long>(malloc_usable_size(p));
    long long peak = peakBytes.load();
    while (live > peak && !peakBytes.compare_exchange_weak(peak, live)) {
    }
    return p;
}

void uncounted(void* p) noexcept {
    if (p == nullptr) return;
    liveBytes.fetch_sub(static_cast<long long>(malloc_usable_size(p)));
    std::free(p);
}

}  // namespace

void* operator new(std::size_t bytes) { return counted(bytes); }
void* operator new[](std::size_t bytes) { return counted(bytes); }
void operator delete(void* p) noexcept { uncounted(p); }
void operator delete[](void* p) noexcept { uncounted(p); }
void operator delete(void* p, std::size_t) noexcept { uncounted(p); }
void operator delete[](void* p, std::size_t) noexcept { uncounted(p); }

namespace darvolune {
namespace {

struct Case {
    int rows;
    int cols;
    int K;
    double missing;  // share of missing values, at random
    double lambda;
};

// Rows around K well separated centres, so that the starts move objects between groups,
// scatter some and take many iterations.
ValueMatrix groupedMatrix(const Case& c) {
    std::mt19937_64 gen(static_cast<std::uint64_t>(c.rows) * 31 + static_cast<std::uint64_t>(c.K));
    std::normal_distribution<double> normal;
    std::uniform_real_distribution<double> unit;
    std::vector<double> centres(static_cast<std::size_t>(c.K) * static_cast<std::size_t>(c.cols));
    for (double& v : centres) v = 3.0 * normal(gen);
    ValueMatrix m;
    m.resize(c.rows, c.cols);
    for (int i = 0; i < c.rows; ++i) {
        bool complete = true;
        const std::size_t g = static_cast<std::size_t>(i % c.K);
        for (int j = 0; j < c.cols; ++j) {
            const bool present = unit(gen) >= c.missing;
            complete = complete && present;
            const std::size_t cell = static_cast<std::size_t>(i) * static_cast<std::size_t>(c.cols) + static_cast<std::size_t>(j);
            m.setCell(cell, centres[g * static_cast<std::size_t>(c.cols) + static_cast<std::size_t>(j)] + normal(gen), present);
        }
        m.complete[static_cast<std::size_t>(i)] = complete ? 1 : 0;
    }
    return m;
}

// The most bytes held at once during the call, beyond those held before it.
long long callPeak(const MatrixView& data, const EngineCall& call) {
    RandomGenerator rng;
    ClusteringResult result;
    const long long before = liveBytes.load();
    peakBytes.store(before);
    penalizedKmeansEngine(data, call, rng, result);
    EXPECT_EQ(result.ifound > 0, true);
    return peakBytes.load() - before;
}

TEST(EngineCallBytes, CoverWhatAPenalizedCallAllocates) {
    const Case cases[] = {
        {6312, 128, 2, 0.0, 0.5},   // a half of the leukaemia data, complete
        {6312, 128, 8, 0.0, 2.5},
        {12625, 128, 5, 0.0, 1.5},  // the whole of it
        {6312, 128, 8, 0.05, 1.5},  // with missing values
        {3000, 128, 3, 0.2, 1.0},   // many runs of present values
        {2000, 40, 30, 0.0, 1.0},   // blocks of centres with bounds of their own
        {2000, 40, 30, 0.05, 1.0},
        {500, 7, 4, 0.1, 0.5},      // few dimensions, few objects
        {40, 3, 2, 0.0, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rows << " x " << c.cols << ", K " << c.K << ", missing " << c.missing);
        const ValueMatrix m = groupedMatrix(c);
        const bool complete = std::all_of(m.complete.begin(), m.complete.end(), [](std::uint8_t f) { return f != 0; });
        EngineCall call;
        call.K = c.K;
        call.EMnum = 3;
        call.seed = 11;
        call.lambda = c.lambda;
        call.lambdaScale = 4.0;
        // The calls running at once share the shuffle's table, held here as by them.
        const auto table = sharedShuffleDivisors(c.rows);
        const long long peak = callPeak(m.view(), call);
        const long long counted = static_cast<long long>(engineCallBytes(c.rows, c.cols, c.K, complete));
        EXPECT_LE(peak, counted);
        // Counting far more than a call holds keeps calls waiting for nothing.
        if (complete && c.rows >= 5000) {
            EXPECT_LE(counted, peak + peak / 4);
        }
    }
}

}  // namespace
}  // namespace darvolune
