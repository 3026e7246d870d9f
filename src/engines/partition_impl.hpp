#pragma once
// Template definitions for partition.hpp.
#include <algorithm>
#include <limits>
#include <numeric>

#include "random/draws.hpp"

namespace darvolune {

template <class Rule>
double partitionPass(const PassSetup& setup, const Rule& rule, RandomGenerator& rng,
                     std::span<std::int32_t> assignment, Centres& centres, PassWorkspace& ws) {
    const MatrixView& data = *setup.data;
    const std::size_t n = static_cast<std::size_t>(data.rows);
    const int groups = setup.groups;
    const int clusters = Rule::kScattered ? groups - 1 : groups;
    const std::int32_t scattered = groups - 1;  // meaningful only when Rule::kScattered

    ws.visitOrder.resize(n);
    std::iota(ws.visitOrder.begin(), ws.visitOrder.end(), 0);
    ws.savedAssignment.resize(n);
    ws.groupSize.assign(static_cast<std::size_t>(groups), 0);
    randomPartition(rng, groups, assignment, ws.partitionScratch);
    resetBounds(ws.bounds);
    // Groups whose members changed since their centres were last computed.
    ws.groupChanged.assign(static_cast<std::size_t>(groups), 1);
    std::uint8_t* groupChanged = ws.groupChanged.data();
    for (std::int32_t g : assignment) ++ws.groupSize[static_cast<std::size_t>(g)];

    long t = 0;
    long period = 10;
    for (;;) {
        // Copies at the iterations 0, 20, 40, 80, ... for the repeated-state test.
        if (t % period == 0) {
            std::copy(assignment.begin(), assignment.end(), ws.savedAssignment.begin());
            period *= 2;
        }
        ++t;
        computeCentres(setup.centreMethod, data, assignment, centres, ws.centreScratch, setup.pool, groupChanged);
        std::fill(ws.groupChanged.begin(), ws.groupChanged.end(), 0);
        // Centres stay frozen during the sweep, so every distance it may need is known
        // before it starts.
        ws.table.load(centres, clusters);
        boundedDistanceTable(data, centres, ws.table, assignment.data(), Rule::kScattered ? scattered : -1, ws.bounds,
                             ws.distances, setup.pool);
        randomPermutation(rng, ws.visitOrder);

        bool changed = false;
        std::int32_t* size = ws.groupSize.data();
        const std::size_t visits = ws.visitOrder.size();
        for (std::size_t v = 0; v < visits; ++v) {
            // Objects are visited in random order: fetch a later object's distances early.
            constexpr std::size_t kAhead = 8;
            if (v + kAhead < visits) {
                __builtin_prefetch(ws.distances.data() +
                                   static_cast<std::size_t>(ws.visitOrder[v + kAhead]) * static_cast<std::size_t>(clusters));
            }
            const std::size_t i = static_cast<std::size_t>(ws.visitOrder[v]);
            const std::int32_t g = assignment[i];
            if (size[g] <= 1) continue;  // the last member of a group never leaves
            const double* d = ws.distances.data() + i * static_cast<std::size_t>(clusters);
            if (staysInCluster(ws.bounds, i)) {
                // No other centre is nearer; only the scattered group may still take it,
                // and the own distance is known whenever it could.
                if constexpr (Rule::kScattered) {
                    if (ownDistanceKnown(ws.bounds, i) && rule.penalty < rule.cost(i, d[g])) {
                        groupChanged[g] = 1;
                        groupChanged[scattered] = 1;
                        --size[g];
                        ++size[scattered];
                        assignment[i] = scattered;
                        changed = true;
                    }
                }
                continue;
            }
            double best = (Rule::kScattered && g == scattered) ? rule.penalty : rule.cost(i, d[g]);
            std::int32_t target = g;
            // Its own group wins a tie, then the lowest index; the scattered group is
            // never a candidate of this scan.
            for (std::int32_t j = 0; j < clusters; ++j) {
                if (j == g) continue;
                const double c = rule.cost(i, d[j]);
                if (c < best) {
                    best = c;
                    target = j;
                }
            }
            if constexpr (Rule::kScattered) {
                if (g != scattered && rule.penalty < best) target = scattered;
            }
            if (target != g) {
                groupChanged[g] = 1;
                groupChanged[target] = 1;
                --size[g];
                ++size[target];
                assignment[i] = target;
                changed = true;
            }
        }
        if (!changed) break;
        if (std::equal(assignment.begin(), assignment.end(), ws.savedAssignment.begin())) break;
    }

    completeOwnDistances(data, centres, assignment.data(), clusters, ws.bounds, ws.distances, setup.pool);
    double error = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::int32_t g = assignment[i];
        error += (Rule::kScattered && g == scattered)
                     ? rule.penalty
                     : rule.cost(i, ws.distances[i * static_cast<std::size_t>(clusters) + static_cast<std::size_t>(g)]);
    }
    return error;
}

// The engine loop shared by all engines: reseed, pass 1 into the result, passes 2 to
// EMnum into scratch, the same-partition test, strict improvement only.
template <class Rule>
void runEngine(const MatrixView& data, int groups, int EMnum, int seed, CentreMethod centreMethod,
               const Rule& rule, RandomGenerator& rng, ClusteringResult& best, ThreadPool* pool) {
    if (data.rows < groups) {
        best.ifound = 0;
        return;
    }
    seedRandom(rng, seed);
    const std::size_t n = static_cast<std::size_t>(data.rows);
    PassSetup setup{&data, groups, centreMethod, poolForWork(pool, data, Rule::kScattered ? groups - 1 : groups)};
    PassWorkspace ws;
    {
        // An object stays out of the scattered group while its cost is at most P.
        std::vector<std::uint8_t> eligible(n);
        std::vector<double> ownLimit(n, std::numeric_limits<double>::infinity());
        for (std::size_t i = 0; i < n; ++i) {
            eligible[i] = rule.monotone(i) ? 1 : 0;
            if constexpr (Rule::kScattered) ownLimit[i] = rule.ownLimit(i);
        }
        prepareBounds(data, eligible.data(), ownLimit.data(), ws.bounds);
    }
    best.assignment.assign(n, 0);
    best.centres.resize(groups, data.cols);
    best.ifound = 1;
    best.error = partitionPass(setup, rule, rng, best.assignment, best.centres, ws);
    if (EMnum <= 1) return;

    std::vector<std::int32_t> assignment(n, 0);
    Centres centres;
    centres.resize(groups, data.cols);
    std::vector<std::int32_t> labelMap(static_cast<std::size_t>(groups));
    for (int pass = 2; pass <= EMnum; ++pass) {
        const double total = partitionPass(setup, rule, rng, assignment, centres, ws);
        // The same partition up to renumbering of the groups?
        std::fill(labelMap.begin(), labelMap.end(), -1);
        bool differ = false;
        for (std::size_t i = 0; i < n && !differ; ++i) {
            std::int32_t& mapped = labelMap[static_cast<std::size_t>(assignment[i])];
            if (mapped == -1) {
                mapped = best.assignment[i];
            } else if (mapped != best.assignment[i]) {
                differ = true;
            }
        }
        if (!differ) {
            ++best.ifound;
        } else if (total < best.error) {
            best.assignment.swap(assignment);
            std::swap(best.centres, centres);
            best.error = total;
            best.ifound = 1;
        }
    }
}

}  // namespace darvolune
