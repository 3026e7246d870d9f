#include "engines/weighted.hpp"

#include <cmath>

#include "common/format.hpp"
#include "common/thread_pool.hpp"
#include "engines/partition.hpp"
#include "engines/penalized.hpp"
#include "metrics/distance.hpp"

namespace darvolune {

double objectWeight(const MatrixView& data, int i, const PriorInformation& prior, double lambdaScale, double alpha,
                    double tau) {
    const DistanceFunction measure = selectDistance('e');
    double m = 1e30;
    for (int q = 0; q < prior.priorGroupCount; ++q) {
        const std::vector<int>& members = prior.priorGroupMembers[static_cast<std::size_t>(q)];
        const int size = prior.priorGroupSizes[static_cast<std::size_t>(q)];
        double s = 0.0;
        for (int j = 0; j < size; ++j) {
            const int member = members[static_cast<std::size_t>(j)];
            s += std::sqrt(measure(data.row(i), data.maskRow(i), data.row(member), data.maskRow(member)));
        }
        const double v = s / (static_cast<double>(size) * lambdaScale);
        if (v < m) m = v;  // 0 / 0 of an empty group never replaces m
    }
    const double t = std::exp(-(m * tau));
    return ((1.0 - t) * (1.0 - alpha)) / (t + 1.0) + alpha;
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
        for (std::size_t i = b; i < e; ++i) {
            weights[i] = objectWeight(data, static_cast<int>(i), prior, lambdaScale, alpha, tau);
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
