#include "engines/weighted.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "common/format.hpp"
#include "common/thread_pool.hpp"
#include "engines/partition.hpp"
#include "engines/penalized.hpp"
#include "metrics/distance.hpp"

namespace darvolune {

namespace {

// The weight of object i; distances holds scratch for the largest group.
double weightOf(const MatrixView& data, int i, const PriorInformation& prior, double lambdaScale, double alpha,
                double tau, std::vector<std::int32_t>& self, std::vector<double>& distances) {
    double m = 1e30;
    for (int q = 0; q < prior.priorGroupCount; ++q) {
        const std::vector<int>& members = prior.priorGroupMembers[static_cast<std::size_t>(q)];
        const int size = prior.priorGroupSizes[static_cast<std::size_t>(q)];
        // The distances to the members four at a time, then their roots summed in order.
        const std::size_t count = static_cast<std::size_t>(std::max(size, 0));
        if (self.size() < count) self.resize(count);
        if (distances.size() < count) distances.resize(count);
        std::fill_n(self.begin(), count, i);
        euclideanDistancePairs(data, self.data(), members.data(), count, distances.data());
        double s = 0.0;
        for (std::size_t j = 0; j < count; ++j) s += std::sqrt(distances[j]);
        const double v = s / (static_cast<double>(size) * lambdaScale);
        if (v < m) m = v;  // 0 / 0 of an empty group never replaces m
    }
    const double t = std::exp(-(m * tau));
    return ((1.0 - t) * (1.0 - alpha)) / (t + 1.0) + alpha;
}

}  // namespace

double objectWeight(const MatrixView& data, int i, const PriorInformation& prior, double lambdaScale, double alpha,
                    double tau) {
    std::vector<std::int32_t> self;
    std::vector<double> distances;
    return weightOf(data, i, prior, lambdaScale, alpha, tau, self, distances);
}

void penalizedWeightedKmeansEngine(const MatrixView& data, int G, int EMnum, int seed, char centreMethod,
                                   char distanceCode, RandomGenerator& rng, ClusteringResult& result, double lambda,
                                   const PriorInformation& prior, double lambdaScale, double alpha, double tau,
                                   Console* console, ThreadPool* pool) {
    if (data.rows < G) {
        result.ifound = 0;
        return;
    }
    (void)selectDistance(distanceCode);
    // The weights depend on nothing that changes during the call: computed once.
    std::vector<double> weights(static_cast<std::size_t>(data.rows));
    auto weighRange = [&](std::size_t b, std::size_t e, int) {
        std::vector<std::int32_t> self;
        std::vector<double> distances;
        for (std::size_t i = b; i < e; ++i) {
            weights[i] = weightOf(data, static_cast<int>(i), prior, lambdaScale, alpha, tau, self, distances);
        }
    };
    if (pool != nullptr && pool->size() > 1) {
        pool->forRanges(weights.size(), weighRange);
    } else {
        weighRange(0, weights.size(), 0);
    }
    const WeightedRule rule{penaltyOf(lambda, lambdaScale), weights.data()};
    runEngine(data, G, EMnum, seed, selectCentreMethod(centreMethod), rule, rng, result, pool);
    if (console != nullptr) console->line("random initial error: " + formatFixed(result.error));
}

}  // namespace darvolune
