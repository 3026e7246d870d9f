#pragma once
// AcceleratedStep: the pass of ReferenceStep, with the same bytes, sooner. It owns
// everything that makes the pass fast and nothing of it changes a value:
// - bounds on each object's distances (bounds.hpp), so that the distances that cannot
//   change a decision are not computed;
// - the distance filter (distanceBoundsRowVectors, distance_table.hpp): with many
//   centres, bounds from dot products that rule out most of the centres an object's
//   bounds left in, before any exact distance;
// - the decisions taken as the distances are computed, on threads, and the moves made
//   at once by each chunk's task, taken back when a group would lose its last member
//   (then the sweep runs in visiting order on the decisions taken);
// - member lists for the next centres made by those tasks, and centres recomputed
//   only for groups whose members changed;
// - the median history, which brings medians up to date from the moved members;
// - the deferred shuffle: each iteration only draws what its shuffle draws, alongside
//   the other threads' work, and the visiting order is made only when it is needed.
#include <algorithm>
#include <chrono>
#include <functional>
#include <limits>
#include <numeric>

#include "common/thread_pool.hpp"
#include "engines/bounds.hpp"
#include "metrics/distance.hpp"
#include "metrics/distance_table.hpp"
#include "random/draws.hpp"

namespace darvolune {

// The scan of the sweep: the lowest-indexed j != g whose cost is strictly below best
// and smallest, or -1 when none is below best. The same answer as visiting j in
// increasing order and keeping every strictly smaller cost, found with four running
// minima instead of one chain of comparisons (a cost that is not a number never wins).
template <class Rule>
[[gnu::always_inline]] inline std::int32_t nearestOther(const Rule& rule, std::size_t i, const double* d,
                                                        std::int32_t clusters, std::int32_t g, double best) {
    constexpr double kNone = std::numeric_limits<double>::infinity();
    double m[4] = {kNone, kNone, kNone, kNone};
    std::int32_t j = 0;
    auto candidate = [&](std::int32_t k) {
        const double c = rule.cost(i, d[k]);
        return (k == g || c != c) ? kNone : c;
    };
    for (; j + 4 <= clusters; j += 4) {
        for (int l = 0; l < 4; ++l) {
            const double c = candidate(j + l);
            m[l] = c < m[l] ? c : m[l];
        }
    }
    for (; j < clusters; ++j) {
        const double c = candidate(j);
        m[0] = c < m[0] ? c : m[0];
    }
    double lowest = m[0];
    for (int l = 1; l < 4; ++l) lowest = m[l] < lowest ? m[l] : lowest;
    if (!(lowest < best)) return -1;
    for (std::int32_t k = 0; k < clusters; ++k) {
        if (k != g && rule.cost(i, d[k]) == lowest) return k;
    }
    return -1;  // not reached: lowest is one of the costs
}

// The two decisions of the sweep under a group rule (see boundedSweep).
template <class Rule>
struct RuleDecisions {
    std::int32_t clusters;
    std::int32_t scattered;  // the scattered group, when Rule::kScattered
    const Rule* rule;

    // An object whose distances to every cluster centre are in row: its own group wins a
    // tie, then the lowest index; the scattered group is never a candidate of the scan.
    std::int32_t wholeRow(std::size_t i, std::int32_t g, const double* row) const {
        double best = (Rule::kScattered && g == scattered) ? rule->penalty : rule->cost(i, row[g]);
        std::int32_t target = g;
        const std::int32_t nearest = nearestOther(*rule, i, row, clusters, g, best);
        if (nearest >= 0) {
            best = rule->cost(i, row[nearest]);
            target = nearest;
        }
        if constexpr (Rule::kScattered) {
            if (g != scattered && rule->penalty < best) target = scattered;
        }
        return target;
    }
    // An object of a cluster whose distances are in row only for the centres
    // starts[v] .. starts[v] + 3 (v < count, in increasing order, its own among them):
    // every other centre is certainly farther than its own, so the same decision as
    // wholeRow, the lowest index of the smallest cost found by one scan in order.
    std::int32_t someOfRow(std::size_t i, std::int32_t g, const double* row, const std::int32_t* starts,
                           int count) const {
        double best = rule->cost(i, row[g]);
        std::int32_t target = g;
        for (int v = 0; v < count; ++v) {
            const std::int32_t last = std::min(clusters, starts[v] + 4);
            for (std::int32_t j = starts[v]; j < last; ++j) {
                const double c = rule->cost(i, row[j]);
                if (j != g && c < best) {
                    best = c;
                    target = j;
                }
            }
        }
        if constexpr (Rule::kScattered) {
            if (rule->penalty < best) target = scattered;
        }
        return target;
    }
    // An object no other centre is nearer to: only the scattered group may still take it,
    // and its own distance is known whenever it could.
    std::int32_t ownOnly(std::size_t i, std::int32_t g, bool ownKnown, double own) const {
        if constexpr (Rule::kScattered) {
            if (ownKnown && rule->penalty < rule->cost(i, own)) return scattered;
        }
        return g;
    }
};

// total[g] = the sum over the chunks c of counts[c x groups + g] (counts per chunk and
// group, in rows of groups).
inline void sumChunkCounts(const std::int32_t* counts, std::size_t chunks, std::size_t groups,
                           std::vector<std::int32_t>& total) {
    total.assign(groups, 0);
    std::int32_t* __restrict t = total.data();
    for (std::size_t c = 0; c < chunks; ++c) {
        const std::int32_t* __restrict row = counts + c * groups;
        for (std::size_t g = 0; g < groups; ++g) t[g] += row[g];
    }
}

// Scratch of the passes of one engine call, allocated once per call.
struct PassWorkspace {
    std::vector<std::int32_t> groupSize;
    std::vector<std::int32_t> savedAssignment;
    std::vector<std::int32_t> visitOrder;
    std::shared_ptr<const ShuffleDivisors> shuffle;  // for the start's and the visiting order's draws (shared by the calls)
    std::vector<std::int32_t> drawsAhead;            // the start's draws, a block at a time
    std::vector<RandomGenerator::Stream> shuffleStarts;  // per iteration: the generator before its shuffle
    std::vector<std::uint8_t> groupChanged;  // per group: members changed since its centre was computed
    std::vector<std::int32_t> target;        // per object: the group the sweep sends it to
    std::vector<std::int32_t> leavers;       // per chunk of objects and group: members about to leave
    std::vector<std::int32_t> arrivals;      // per chunk of objects and group: members arriving
    std::vector<std::int32_t> before;        // per object: its group before the moves made on threads
    std::vector<std::int32_t> leaving;       // per group: the leavers of all chunks
    std::vector<std::int32_t> arriving;      // per group: the arrivals of all chunks
    CentreScratch centreScratch;
    MedianHistory medianHistory;  // the pass's last median computation
    CentreTable table;
    DistanceBounds bounds;          // what the sweep knows of every object's distances
};

// How many threads an iteration runs on, chosen by measure among the calling thread
// alone, as many threads as the sweep has chunks of objects (when the pool has more:
// small work on many threads spends more on waking and waiting than it gains), and the
// whole pool. The fastest way so far is used, and every kRetry iterations the next of the
// others is timed once more, so that the choice follows the load of the machine (threads
// that wait for a processor make an iteration slower than one thread). The calling thread
// alone is timed only while the threads seem to gain little: an iteration on threads
// whose tasks took, together, at least kClearGain times its wall time would take one
// thread longer still, and timing it would cost more than a threaded iteration. Every way
// gives the same bytes, so the choice changes nothing but the time.
class ThreadChoice {
public:
    static constexpr long kRetry = 32;
    static constexpr double kClearGain = 2.0;

    // The pool for the next iteration, limited to the threads chosen for it; nullptr:
    // the calling thread alone. chunks: the sweep's tasks.
    ThreadPool* next(ThreadPool* pool, std::size_t chunks) {
        if (pool == nullptr) return nullptr;
        ++iteration_;
        const int all = pool->size();
        const int some = static_cast<int>(std::min<std::size_t>(chunks, static_cast<std::size_t>(all)));
        const int ways = some > 1 && some < all ? 3 : 2;
        auto candidate = [&](int w) { return w < ways && (w != 1 || !(gain_ >= kClearGain)); };
        // The first iterations try each way once, the threaded ones first (they measure
        // the gain); then the fastest, and in turn one of the others again every kRetry
        // iterations.
        for (const int w : {0, 2, 1}) {
            if (candidate(w) && seconds_[w] < 0.0) return trying(w, pool, all, some);
        }
        int fastest = 0;
        for (int w = 1; w < ways; ++w) {
            if (candidate(w) && seconds_[w] < seconds_[fastest]) fastest = w;
        }
        if (iteration_ % kRetry == 0) {
            for (int step = 1; step < ways; ++step) {
                const int w = (retry_ + step) % ways;
                if (w != fastest && candidate(w)) {
                    retry_ = w;
                    return trying(w, pool, all, some);
                }
            }
        }
        return trying(fastest, pool, all, some);
    }
    // The iteration run since next() took `seconds`, and its tasks on the pool `busy`
    // seconds of the threads' time (ThreadPool::takeBusySeconds).
    void took(double seconds, double busy) {
        double& kept = seconds_[last_];
        // The latest figure counts most: the load changes.
        kept = kept < 0.0 ? seconds : 0.5 * (kept + seconds);
        if (last_ != 1 && seconds > 0.0) gain_ = busy / seconds;
    }

private:
    // Way 0: the whole pool; 1: the calling thread alone; 2: the sweep's chunks.
    ThreadPool* trying(int way, ThreadPool* pool, int all, int some) {
        last_ = way;
        if (way == 1) return nullptr;
        pool->limit(way == 0 ? all : some);
        return pool;
    }
    long iteration_ = 0;
    int last_ = 0;
    int retry_ = 0;
    double seconds_[3] = {-1.0, -1.0, -1.0};  // seconds of an iteration each way, not yet measured
    double gain_ = 0.0;  // the threads' time on tasks over the wall time, the last threaded iteration
};

// Gives a pool back its whole size when a pass ends, however it ends.
class WholePool {
public:
    explicit WholePool(ThreadPool* pool) : pool_(pool) {}
    ~WholePool() {
        if (pool_ != nullptr) pool_->limit(0);
    }
    WholePool(const WholePool&) = delete;
    WholePool& operator=(const WholePool&) = delete;

private:
    ThreadPool* pool_;
};

struct AcceleratedStep {
    PassWorkspace ws;
    ThreadChoice threads;

    // Which objects' distances may be skipped, and the own distance up to which an object
    // stays out of the scattered group.
    template <class Rule>
    void prepare(const PassSetup& setup, const Rule& rule) {
        const std::size_t n = static_cast<std::size_t>(setup.data->rows);
        std::vector<std::uint8_t> eligible;  // empty: every object
        for (std::size_t i = 0; i < n; ++i) {
            if (rule.monotone(i)) continue;
            if (eligible.empty()) eligible.assign(n, 1);
            eligible[i] = 0;
        }
        const std::uint8_t* const which = eligible.empty() ? nullptr : eligible.data();
        if constexpr (!Rule::kScattered) {
            prepareBounds(*setup.data, which, nullptr, ws.bounds);
        } else if constexpr (Rule::kOneOwnLimit) {
            prepareBounds(*setup.data, which, rule.ownLimit(0), ws.bounds);
        } else {
            std::vector<double> ownLimit(n);
            for (std::size_t i = 0; i < n; ++i) ownLimit[i] = rule.ownLimit(i);
            prepareBounds(*setup.data, which, ownLimit.data(), ws.bounds);
        }
    }

    template <class Rule>
    PassOutcome pass(const PassSetup& setup, const Rule& rule, RandomGenerator& rng, std::span<std::int32_t> assignment,
                     Centres& centres);
};

template <class Rule>
PassOutcome AcceleratedStep::pass(const PassSetup& setup, const Rule& rule, RandomGenerator& rng,
                                  std::span<std::int32_t> assignment, Centres& centres) {
    const MatrixView& data = *setup.data;
    const std::size_t n = static_cast<std::size_t>(data.rows);
    const int groups = setup.groups;
    const int clusters = Rule::kScattered ? groups - 1 : groups;
    const std::int32_t scattered = groups - 1;  // meaningful only when Rule::kScattered
    const WholePool whole(setup.pool);  // the iterations may limit the pool's threads

    // The start's permutation is made in the visiting order's room, which is set after it.
    const std::int32_t steps = static_cast<std::int32_t>(n);
    if (ws.shuffle == nullptr || ws.shuffle->size() < steps) ws.shuffle = sharedShuffleDivisors(steps);
    randomPartition(rng, groups, assignment, ws.visitOrder, *ws.shuffle, ws.drawsAhead);
    ws.visitOrder.resize(n);
    std::iota(ws.visitOrder.begin(), ws.visitOrder.end(), 0);
    ws.savedAssignment.resize(n);
    ws.groupSize.assign(static_cast<std::size_t>(groups), 0);
    resetBounds(ws.bounds);
    ws.medianHistory.clear();
    ws.centreScratch.listsReady = false;
    // Groups whose members changed since their centres were last computed.
    ws.groupChanged.assign(static_cast<std::size_t>(groups), 1);
    std::uint8_t* groupChanged = ws.groupChanged.data();
    for (std::int32_t g : assignment) ++ws.groupSize[static_cast<std::size_t>(g)];
    const RuleDecisions<Rule> decisions{clusters, scattered, &rule};

    // The sweep's visiting order draws nothing else and needs no distance: it is drawn
    // while the other threads compute the centres and the distances, part during each,
    // in the order of one shuffle. The order itself is needed only in an iteration where
    // a group would lose its last member, so each iteration only draws (the generator
    // moves on exactly as the shuffle moves it) and keeps the generator's state from
    // before its shuffle; when the order is needed, the shuffles not yet made are made
    // then from those states, in turn.
    const std::int32_t split = steps / 3 + 1;
    ws.shuffleStarts.clear();
    std::size_t shufflesMade = 0;  // shuffles applied to ws.visitOrder
    const std::function<void()> drawFirst = [&] {
        ws.shuffleStarts.push_back(rng.takeStream());
        skipPermutationSteps(rng, steps, 1, split, *ws.shuffle);
    };
    const std::function<void()> drawRest = [&] { skipPermutationSteps(rng, steps, split, steps + 1, *ws.shuffle); };

    // A centre that shares no present dimension with an object is no candidate for it.
    ws.table.noCommon = std::numeric_limits<double>::infinity();
    PassOutcome outcome;
    long t = 0;
    long period = 10;
    for (;;) {
        checkCancelled(setup.reporter);
        // Copies at the iterations 0, 20, 40, 80, ... for the repeated-state test.
        if (t % period == 0) {
            std::copy(assignment.begin(), assignment.end(), ws.savedAssignment.begin());
            period *= 2;
        }
        ++t;
        // The first iteration of a pass computes every distance: not a fair sample.
        ThreadPool* const pool = t == 1 ? setup.pool : threads.next(setup.pool, boundsChunks(n, setup.pool));
        if (setup.pool != nullptr) (void)setup.pool->takeBusySeconds();
        const auto started = std::chrono::steady_clock::now();
        computeCentres(setup.centreMethod, data, assignment, centres, ws.centreScratch, pool, groupChanged,
                       &drawFirst, &ws.medianHistory);
        // Centres stay frozen during the sweep, so every distance it may need is known
        // before it starts. Only the groups flagged changed have new centres since the
        // last load (every group at the start of a pass).
        ws.table.load(centres, clusters, pool, groupChanged);
        std::fill(ws.groupChanged.begin(), ws.groupChanged.end(), 0);
        // Every object's decision depends only on the frozen distances and its own
        // group, except that the last member of a group never leaves. So the decisions
        // are taken first, in parallel, as the distances are computed; when no group
        // would lose all its members, every move is made, in any order, with the same
        // outcome as the sweep in visiting order. Otherwise the sweep runs in visiting
        // order on the decisions taken.
        const std::size_t chunks = boundsChunks(n, pool);
        const std::size_t chunkSize = boundsChunkSize(n, pool);
        const std::size_t G = static_cast<std::size_t>(groups);
        ws.target.resize(n);
        ws.leavers.resize(chunks * G);
        // On threads, each chunk's task makes the chunk's moves as soon as its decisions
        // are taken, keeping where its objects were, and lists its members for the next
        // centres. When a group would then lose its last member, the moves are taken
        // back and the sweep runs in visiting order below.
        const bool movesAhead = pool != nullptr && pool->size() > 1 && chunks > 1;
        if (movesAhead) {
            ws.before.resize(n);
            ws.arrivals.resize(chunks * G);
            prepareMemberLists(ws.centreScratch, n, G, chunkSize);
        }
        const std::function<void(std::size_t)> moveChunk = [&](std::size_t c) {
            std::int32_t* arriving = ws.arrivals.data() + c * G;  // counted by this task alone
            std::fill_n(arriving, G, 0);
            const std::size_t end = std::min(n, (c + 1) * chunkSize);
            for (std::size_t i = c * chunkSize; i < end; ++i) {
                const std::int32_t g = assignment[i];
                const std::int32_t to = ws.target[i];
                ws.before[i] = g;
                if (to == g) continue;
                assignment[i] = to;
                ++arriving[static_cast<std::size_t>(to)];
            }
            listChunkMembers(data, assignment, G, ws.centreScratch, c);
        };
        boundedSweep(data, centres, ws.table, assignment.data(), Rule::kScattered ? scattered : -1, groups, decisions,
                     ws.bounds, ws.target.data(), ws.leavers.data(), pool, &drawRest,
                     movesAhead ? &moveChunk : nullptr);
        std::int32_t* size = ws.groupSize.data();
        // Each group's leavers and, when the chunks moved their members, its arrivals,
        // added chunk by chunk (a row of counts at a time).
        sumChunkCounts(ws.leavers.data(), chunks, G, ws.leaving);
        if (movesAhead) sumChunkCounts(ws.arrivals.data(), chunks, G, ws.arriving);
        bool everyGroupKeepsAMember = true;
        for (std::size_t g = 0; g < G; ++g) {
            const std::int32_t leaving = ws.leaving[g];
            if (leaving > 0 && size[g] - leaving < 1) everyGroupKeepsAMember = false;
        }
        bool changed = false;
        auto move = [&](std::size_t i) {
            const std::int32_t g = assignment[i];
            const std::int32_t target = ws.target[i];
            if (target == g) return;
            if (size[g] <= 1) return;  // the last member of a group never leaves
            groupChanged[g] = 1;
            groupChanged[target] = 1;
            --size[g];
            ++size[target];
            assignment[i] = target;
            changed = true;
        };
        if (movesAhead && !everyGroupKeepsAMember) {
            std::copy(ws.before.begin(), ws.before.end(), assignment.begin());
            ws.centreScratch.listsReady = false;
        }
        if (movesAhead && everyGroupKeepsAMember) {
            // Every move is made, each chunk's by its task; the group sizes and change
            // flags follow from the counts of leavers and arrivals per chunk.
            ws.centreScratch.listsReady = true;
            for (std::size_t g = 0; g < G; ++g) {
                const std::int32_t leaving = ws.leaving[g];
                const std::int32_t arriving = ws.arriving[g];
                size[g] += arriving - leaving;
                if ((leaving | arriving) != 0) {  // counts, never negative: some chunk's were not 0
                    groupChanged[g] = 1;
                    changed = true;
                }
            }
        } else if (everyGroupKeepsAMember) {
            for (std::size_t i = 0; i < n; ++i) move(i);
        } else {
            for (; shufflesMade < ws.shuffleStarts.size(); ++shufflesMade) {
                RandomGenerator replay = rng;
                replay.putStream(ws.shuffleStarts[shufflesMade]);
                randomPermutationSteps(replay, ws.visitOrder, 1, steps + 1, *ws.shuffle);
            }
            for (std::int32_t i : ws.visitOrder) move(static_cast<std::size_t>(i));
        }
        if (t != 1 && setup.pool != nullptr) {
            threads.took(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(),
                         setup.pool->takeBusySeconds());
        }
        if (!changed) break;
        if (std::equal(assignment.begin(), assignment.end(), ws.savedAssignment.begin())) break;
        if (t >= setup.maxIterations) {
            outcome.atLimit = true;
            break;
        }
    }
    ws.centreScratch.listsReady = false;  // lists made for centres that are not computed

    completeOwnDistances(data, centres, assignment.data(), ws.bounds, setup.pool);
    double error = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::int32_t g = assignment[i];
        if (Rule::kScattered && g == scattered) {
            error += rule.penalty;
            continue;
        }
        double d = distanceToFinalGroup(ws.bounds, ws.target.data(), i, g);
        // Infinite: no dimension in common with the centre (the measure's 0), or a sum
        // that overflowed.
        if (d == std::numeric_limits<double>::infinity()) {
            d = euclideanDistance(data.row(static_cast<int>(i)), data.maskRow(static_cast<int>(i)), centres.row(g),
                                  centres.maskRow(g));
        }
        error += rule.cost(i, d);
    }
    outcome.error = error;
    return outcome;
}

}  // namespace darvolune
