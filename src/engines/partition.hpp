#pragma once
// The random start shared by all engines, and the pass skeleton: iterations of centre
// computation and a shuffled sweep until nothing moves or an earlier state recurs.
// What differs between the engines is the group rule, a small policy type:
//   kScattered  - whether the last group holds the scattered objects
//   penalty     - the cost of a scattered object (P), when kScattered
//   cost(i, D)  - what object i pays for distance D to a cluster centre; D is +infinity
//                 for a centre that shares no present dimension with the object, and
//                 so is the cost (such a centre is never a candidate, and an own centre
//                 of that kind costs more than any centre the object can be compared with)
//   monotone(i) - whether object i's cost never falls as D grows (only then may its
//                 distances to other centres be skipped)
//   ownLimit(i) - (kScattered) an own distance up to which object i costs at most P
//   kOneOwnLimit - whether ownLimit(i) is one value for every object
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "input/data_matrix.hpp"
#include "metrics/centres.hpp"
#include "common/reporter.hpp"
#include "engines/result.hpp"
#include "random/draws.hpp"
#include "random/generator.hpp"

namespace darvolune {

class ThreadPool;

// Fills assignment (N entries) with a random partition into G non-empty groups: one
// permutation of the objects, the first G positions get groups 0..G-1, every later
// position a uniform group from ignuin(0, G - 1). Requires 1 <= G <= N.
void randomPartition(RandomGenerator& rng, int G, std::span<std::int32_t> assignment,
                     std::vector<std::int32_t>& scratch);
// The same partition and the same generator state after it, sooner: the draws in blocks
// ahead (DrawsAhead, in draws), the divisions of ignuin from a table prepared for N
// values or more. draws is the blocks' room.
void randomPartition(RandomGenerator& rng, int G, std::span<std::int32_t> assignment,
                     std::vector<std::int32_t>& scratch, const ShuffleDivisors& divisors,
                     std::vector<std::int32_t>& draws);

struct PlainRule {
    static constexpr bool kScattered = false;
    static constexpr bool kOneOwnLimit = false;
    double penalty = 0.0;
    double cost(std::size_t, double distance) const { return distance; }
    bool monotone(std::size_t) const { return true; }
};

struct PenalizedRule {
    static constexpr bool kScattered = true;
    static constexpr bool kOneOwnLimit = true;  // ownLimit is the same for every object
    double penalty = 0.0;
    double cost(std::size_t, double distance) const { return distance; }
    bool monotone(std::size_t) const { return true; }
    // Own distances up to this cost at most P.
    double ownLimit(std::size_t) const { return penalty; }
};

struct WeightedRule {
    static constexpr bool kScattered = true;
    static constexpr bool kOneOwnLimit = false;
    double penalty = 0.0;
    const double* weights = nullptr;  // w_i, one per object
    double cost(std::size_t i, double distance) const {
        // 0 x infinity is not a number: a centre beyond comparison stays beyond every other.
        const double c = weights[i] * distance;
        return distance == std::numeric_limits<double>::infinity() ? distance : c;
    }
    // A nearer centre never costs more (a weight that is not a number never is).
    bool monotone(std::size_t i) const { return weights[i] >= 0.0 && weights[i] <= 1.7976931348623157e308; }
    // Own distances up to this cost at most P (with a margin for the division's rounding).
    double ownLimit(std::size_t i) const {
        const double w = weights[i];
        if (w > 0.0) return penalty / w * (1.0 - 1e-9);
        return penalty >= 0.0 ? 1.7976931348623157e308 : -1.0;
    }
};

struct PassSetup {
    const MatrixView* data;
    int groups;  // G, the scattered group included
    CentreMethod centreMethod;
    ThreadPool* pool;  // null: one thread
    long maxIterations = kDefaultMaxIterations;  // a pass ends after this many, as if converged
    Reporter* reporter = nullptr;                // asked between iterations whether to stop
};

struct PassOutcome {
    double error = 0.0;
    bool atLimit = false;  // the pass ended at the iteration limit
};

// A step policy runs the passes of one engine call:
//   prepare(setup, rule)                         - once per call, before the first pass
//   pass(setup, rule, rng, assignment, centres)  - one pass: writes the pass's assignment
//       and centres (all G groups) and returns its error, the sum over objects in order
//       of their costs under the last centres (an object that shares no present
//       dimension with its own centre adds 0), and whether it ended at the limit.
// ReferenceStep (reference_step.hpp) is the documented pass and nothing else;
// AcceleratedStep (accelerated_step.hpp) gives the same bytes, sooner.

// Chooses the pool for an engine call: threads only pay off above about a million
// distance terms per iteration.
ThreadPool* poolForWork(ThreadPool* pool, const MatrixView& data, int clusters);

}  // namespace darvolune

#include "engines/accelerated_step.hpp"
#include "engines/reference_step.hpp"

namespace darvolune {

// The engine loop shared by all engines: reseed, pass 1 into the result, passes 2 to
// EMnum into scratch, the same-partition test, strict improvement only. With fewer
// objects than groups: ifound = 0 and nothing else is written.
template <class Rule, class Step = AcceleratedStep>
void runEngine(const MatrixView& data, int groups, const EngineCall& call, const Rule& rule, RandomGenerator& rng,
               ClusteringResult& best, ThreadPool* pool) {
    if (data.rows < groups) {
        best.ifound = 0;
        return;
    }
    seedRandom(rng, call.seed);
    const std::size_t n = static_cast<std::size_t>(data.rows);
    const PassSetup setup{&data, groups, call.centres, poolForWork(pool, data, Rule::kScattered ? groups - 1 : groups),
                          call.maxIterations, call.reporter};
    Step step;
    step.prepare(setup, rule);
    best.assignment.assign(n, 0);
    best.centres.resize(groups, data.cols);
    best.ifound = 1;
    const PassOutcome first = step.pass(setup, rule, rng, best.assignment, best.centres);
    best.error = first.error;
    best.startsAtLimit = first.atLimit ? 1 : 0;
    if (call.EMnum <= 1) return;

    std::vector<std::int32_t> assignment(n, 0);
    Centres centres;
    centres.resize(groups, data.cols);
    std::vector<std::int32_t> labelMap(static_cast<std::size_t>(groups));
    for (int pass = 2; pass <= call.EMnum; ++pass) {
        const PassOutcome outcome = step.pass(setup, rule, rng, assignment, centres);
        if (outcome.atLimit) ++best.startsAtLimit;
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
        } else if (outcome.error < best.error) {
            best.assignment.swap(assignment);
            std::swap(best.centres, centres);
            best.error = outcome.error;
            best.ifound = 1;
        }
    }
}

}  // namespace darvolune
