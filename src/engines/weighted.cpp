#include "engines/weighted.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "common/error.hpp"
#include "common/thread_pool.hpp"
#include "engines/partition.hpp"
#include "engines/penalized.hpp"
#include "metrics/distance.hpp"
#include "metrics/distance_table.hpp"

namespace darvolune {

namespace {

// The weight from the distances of the object to every group's members, group by group
// in file order (distances[offset[q] + j] for member j of group q).
double weightFromDistances(const PriorInformation& prior, const double* distances, const std::size_t* offset,
                           double lambdaScale, double alpha, double tau) {
    double m = 1e30;
    for (int q = 0; q < prior.priorGroupCount; ++q) {
        const int size = prior.priorGroupSizes[static_cast<std::size_t>(q)];
        const double* d = distances + offset[q];
        double s = 0.0;
        for (int j = 0; j < size; ++j) s += std::sqrt(d[j]);
        const double v = s / (static_cast<double>(size) * lambdaScale);
        if (v < m) m = v;  // 0 / 0 of an empty group never replaces m
    }
    const double t = std::exp(-(m * tau));
    return ((1.0 - t) * (1.0 - alpha)) / (t + 1.0) + alpha;
}

// Every group's members one after the other, and where each group starts.
struct Members {
    std::vector<std::int32_t> rows;
    std::vector<std::size_t> offset;
};

Members allMembers(const PriorInformation& prior) {
    Members all;
    for (int q = 0; q < prior.priorGroupCount; ++q) {
        all.offset.push_back(all.rows.size());
        const std::vector<int>& members = prior.priorGroupMembers[static_cast<std::size_t>(q)];
        const int size = std::max(prior.priorGroupSizes[static_cast<std::size_t>(q)], 0);
        all.rows.insert(all.rows.end(), members.begin(), members.begin() + size);
    }
    return all;
}

// The weight of object i, its distances to the members four at a time.
double weightOf(const MatrixView& data, int i, const PriorInformation& prior, const Members& all, double lambdaScale,
                double alpha, double tau, std::vector<std::int32_t>& self, std::vector<double>& distances) {
    self.assign(all.rows.size(), i);
    distances.resize(all.rows.size());
    euclideanDistancePairs(data, self.data(), all.rows.data(), all.rows.size(), distances.data());
    return weightFromDistances(prior, distances.data(), all.offset.data(), lambdaScale, alpha, tau);
}

}  // namespace

double objectWeight(const MatrixView& data, int i, const PriorInformation& prior, double lambdaScale, double alpha,
                    double tau) {
    std::vector<std::int32_t> self;
    std::vector<double> distances;
    return weightOf(data, i, prior, allMembers(prior), lambdaScale, alpha, tau, self, distances);
}

std::vector<double> objectWeights(const MatrixView& data, const PriorInformation& prior, double lambdaScale,
                                  double alpha, double tau, ThreadPool* pool) {
    // With the members laid out as the centres of a distance table, an object's
    // distances to all of them come from the vectorised kernel, bit for bit the
    // measure's values (the table keeps both rows' missing values); the roots are then
    // summed group by group in member order. A very large set of members is taken pair
    // by pair instead.
    std::vector<double> weights(static_cast<std::size_t>(data.rows));
    const Members all = allMembers(prior);
    constexpr std::size_t kTableCells = std::size_t{1} << 21;
    const bool useTable = !all.rows.empty() && all.rows.size() * static_cast<std::size_t>(data.cols) <= kTableCells;
    CentreTable memberTable;
    if (useTable) {
        Centres members;
        members.resize(static_cast<int>(all.rows.size()), data.cols);
        const std::size_t d = static_cast<std::size_t>(data.cols);
        for (std::size_t r = 0; r < all.rows.size(); ++r) {
            const std::size_t row = static_cast<std::size_t>(all.rows[r]);
            std::copy_n(data.values + row * d, d, members.values.begin() + static_cast<std::ptrdiff_t>(r * d));
            std::copy_n(data.mask + row * d, d, members.mask.begin() + static_cast<std::ptrdiff_t>(r * d));
        }
        memberTable.load(members, static_cast<int>(all.rows.size()));
    }
    auto weighRange = [&](std::size_t b, std::size_t e, int) {
        std::vector<std::int32_t> self;
        std::vector<double> distances(all.rows.size());
        for (std::size_t i = b; i < e; ++i) {
            if (useTable) {
                const std::int32_t object = static_cast<std::int32_t>(i);
                distanceRowListPacked(data, memberTable, &object, 1, distances.data());
                weights[i] = weightFromDistances(prior, distances.data(), all.offset.data(), lambdaScale, alpha, tau);
            } else {
                weights[i] = weightOf(data, static_cast<int>(i), prior, all, lambdaScale, alpha, tau, self, distances);
            }
        }
    };
    if (pool != nullptr && pool->size() > 1) {
        pool->forRanges(weights.size(), weighRange);
    } else {
        weighRange(0, weights.size(), 0);
    }
    return weights;
}

void penalizedWeightedKmeansEngine(const MatrixView& data, const EngineCall& call, RandomGenerator& rng,
                                   ClusteringResult& result, ThreadPool* pool) {
    if (call.weights.size() != static_cast<std::size_t>(data.rows)) {
        throw Failure("the weighted engine needs one weight per object: " + std::to_string(call.weights.size()) +
                      " weights for " + std::to_string(data.rows) + " objects");
    }
    const WeightedRule rule{penaltyOf(call.lambda, call.lambdaScale), call.weights.data()};
    if (call.step == EngineCall::Step::Reference) {
        runEngine<WeightedRule, ReferenceStep>(data, call.K + 1, call, rule, rng, result, pool);
    } else {
        runEngine<WeightedRule, AcceleratedStep>(data, call.K + 1, call, rule, rng, result, pool);
    }
}

}  // namespace darvolune
