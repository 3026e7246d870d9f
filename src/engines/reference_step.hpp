#pragma once
// ReferenceStep: the documented pass and nothing else. A random start; then iterations
// of: a copy of the assignment at iterations 0, 20, 40, 80, ... for the repeated-state
// test, the centres of every group, one shuffle of the visiting order, and a sweep in
// that order in which each object whose group keeps another member goes to the group
// of its smallest cost (its own on a tie, then the lowest index; a centre that shares
// no present dimension with the object is no candidate, and an own centre of that kind
// costs more than any comparable one), or to the scattered group when the penalty is
// strictly smaller. The pass stops when nothing moved, when the assignment equals the
// saved copy, or at the iteration limit. No cache, no thread, no bound: every distance
// is computed when the sweep needs it. AcceleratedStep gives the same bytes.
#include <algorithm>
#include <limits>
#include <numeric>
#include <vector>

#include "metrics/distance.hpp"

namespace darvolune {

struct ReferenceStep {
    std::vector<std::int32_t> groupSize;
    std::vector<std::int32_t> saved;
    std::vector<std::int32_t> visitOrder;
    std::vector<std::int32_t> partitionScratch;
    CentreScratch centreScratch;

    template <class Rule>
    void prepare(const PassSetup&, const Rule&) {}

    template <class Rule>
    PassOutcome pass(const PassSetup& setup, const Rule& rule, RandomGenerator& rng, std::span<std::int32_t> assignment,
                     Centres& centres) {
        const MatrixView& data = *setup.data;
        const int n = data.rows;
        const int groups = setup.groups;
        const int clusters = Rule::kScattered ? groups - 1 : groups;
        const std::int32_t scattered = groups - 1;  // meaningful only when Rule::kScattered
        auto distance = [&](int i, int g) {
            return decidingDistance(data.row(i), data.maskRow(i), centres.row(g), centres.maskRow(g));
        };
        visitOrder.resize(static_cast<std::size_t>(n));
        std::iota(visitOrder.begin(), visitOrder.end(), 0);
        randomPartition(rng, groups, assignment, partitionScratch);
        groupSize.assign(static_cast<std::size_t>(groups), 0);
        for (std::int32_t g : assignment) ++groupSize[static_cast<std::size_t>(g)];
        PassOutcome outcome;
        long t = 0;
        long period = 10;
        for (;;) {
            checkCancelled(setup.reporter);
            if (t % period == 0) {
                saved.assign(assignment.begin(), assignment.end());
                period *= 2;
            }
            ++t;
            computeCentres(setup.centreMethod, data, assignment, centres, centreScratch);
            randomPermutation(rng, visitOrder);
            bool changed = false;
            auto move = [&](int i, std::int32_t to) {
                --groupSize[static_cast<std::size_t>(assignment[static_cast<std::size_t>(i)])];
                assignment[static_cast<std::size_t>(i)] = to;
                ++groupSize[static_cast<std::size_t>(to)];
                changed = true;
            };
            for (std::int32_t i : visitOrder) {
                const std::int32_t g = assignment[static_cast<std::size_t>(i)];
                if (groupSize[static_cast<std::size_t>(g)] <= 1) continue;
                const std::size_t object = static_cast<std::size_t>(i);
                // The cost of a centre beyond comparison is +infinity: never below best.
                double best = (Rule::kScattered && g == scattered) ? rule.penalty : rule.cost(object, distance(i, g));
                for (std::int32_t j = 0; j < clusters; ++j) {
                    if (j == g) continue;
                    const double c = rule.cost(object, distance(i, j));
                    if (c < best) {
                        move(i, j);
                        best = c;
                    }
                }
                if (Rule::kScattered && g != scattered && rule.penalty < best) move(i, scattered);
            }
            if (!changed) break;
            if (std::equal(assignment.begin(), assignment.end(), saved.begin())) break;
            if (t >= setup.maxIterations) {
                outcome.atLimit = true;
                break;
            }
        }
        for (int i = 0; i < n; ++i) {
            const std::int32_t g = assignment[static_cast<std::size_t>(i)];
            // The measure itself: an own centre beyond comparison adds 0.
            outcome.error += (Rule::kScattered && g == scattered)
                                 ? rule.penalty
                                 : rule.cost(static_cast<std::size_t>(i), euclideanDistance(data.row(i), data.maskRow(i),
                                                                                            centres.row(g), centres.maskRow(g)));
        }
        return outcome;
    }
};

}  // namespace darvolune
