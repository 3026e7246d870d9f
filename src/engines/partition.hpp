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
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "input/data_matrix.hpp"
#include "metrics/centres.hpp"
#include "metrics/distance_table.hpp"
#include "engines/bounds.hpp"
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

struct PlainRule {
    static constexpr bool kScattered = false;
    double penalty = 0.0;
    double cost(std::size_t, double distance) const { return distance; }
    bool monotone(std::size_t) const { return true; }
};

struct PenalizedRule {
    static constexpr bool kScattered = true;
    double penalty = 0.0;
    double cost(std::size_t, double distance) const { return distance; }
    bool monotone(std::size_t) const { return true; }
    // Own distances up to this cost at most P.
    double ownLimit(std::size_t) const { return penalty; }
};

struct WeightedRule {
    static constexpr bool kScattered = true;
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

// Scratch of one pass, allocated once per engine call.
struct PassWorkspace {
    std::vector<std::int32_t> groupSize;
    std::vector<std::int32_t> savedAssignment;
    std::vector<std::int32_t> visitOrder;
    ShuffleDivisors shuffle;  // for the visiting order's draws
    std::vector<RandomGenerator::Stream> shuffleStarts;  // per iteration: the generator before its shuffle
    std::vector<std::int32_t> partitionScratch;
    std::vector<std::uint8_t> groupChanged;  // per group: members changed since its centre was computed
    std::vector<std::int32_t> target;        // per object: the group the sweep sends it to
    std::vector<std::int32_t> leavers;       // per chunk of objects and group: members about to leave
    std::vector<std::int32_t> arrivals;      // per chunk of objects and group: members arriving
    std::vector<std::int32_t> before;        // per object: its group before the moves made on threads
    CentreScratch centreScratch;
    MedianHistory medianHistory;  // the pass's last median computation
    CentreTable table;
    DistanceBounds bounds;          // what the sweep knows of every object's distances
};

struct PassSetup {
    const MatrixView* data;
    int groups;  // G, the scattered group included
    CentreMethod centreMethod;
    ThreadPool* pool;  // null: one thread
    long maxIterations = kDefaultMaxIterations;  // a pass ends after this many, as if converged
};

struct PassOutcome {
    double error = 0.0;
    bool atLimit = false;  // the pass ended at the iteration limit
};

// One pass: writes the pass's assignment and centres (all G groups) and returns its
// error, the sum over objects in order of their costs under the last centres (an
// object that shares no present dimension with its own centre adds 0).
template <class Rule>
PassOutcome partitionPass(const PassSetup& setup, const Rule& rule, RandomGenerator& rng,
                     std::span<std::int32_t> assignment, Centres& centres, PassWorkspace& ws);

// Chooses the pool for an engine call: threads only pay off above about a million
// distance terms per iteration.
ThreadPool* poolForWork(ThreadPool* pool, const MatrixView& data, int clusters);

}  // namespace darvolune

#include "engines/partition_impl.hpp"
