#pragma once
// The sweep's distances, with those that cannot change a decision skipped.
//
// Centres are frozen during a sweep and an object only leaves its group for a centre
// strictly nearer than its own, so an object's other distances are needed only when
// one of them could be smaller than the distance to its own centre. Each object keeps
// a lower bound on the root of its distances to the other centres: set from a full
// row of distances, it is lowered every iteration by how far the centres moved (the
// triangle inequality; for an object with missing values the measure is a rescaled
// Euclidean distance in the subspace of its present dimensions, so the movement is
// scaled by the root of d / present). An upper bound on the root of the distance to its
// own centre grows by how far that centre moved. When the upper bound is below the lower
// one, nothing of the object is read at all and it stays in its cluster (it may still
// become scattered, which the own distance decides: it is computed whenever the upper
// bound does not already rule that out); otherwise its whole row is computed. (The exact
// own distance first would settle only a sixth to a half of those objects, measured, and
// with one bound a row costs about two own distances; with blocks, below, it pays.)
//
// The bounds only decide what is computed, never a value: every distance that is used
// is computed exactly as before, so the sweep, the error and every output are the same
// bytes. The margins (relative 1e-9) dwarf the rounding of the sums (about d x 1e-16),
// and a bound that is not a number never skips anything.
//
// With fewer centres, when the objects times the centres are at most kCentreBoundsMax
// (128 KiB of bounds), each object keeps a lower bound per centre instead of the one on
// all others, each lowered by its own centre's movement only: late in a pass, when a few
// groups change, the others' centres stay where they were and their bounds with them.
// (With more objects the bounds no longer stay in the first caches, and the one bound,
// read on its own, was faster: measured on 12625 objects and 10 centres.)
//
// With many centres (kGroupedFrom or more) one bound on all other centres falls too fast
// (by the largest movement of any centre) to skip anything, so the centres are split in
// blocks of neighbouring indices (vectorsPerBlock x 4) and each object keeps a lower bound
// on the roots of its distances to the centres of every block (its own centre left out),
// lowered by the largest movement within the block. When an object's row is needed,
// only the blocks whose bound is not above its own distance (or the bound on it) are
// computed, with the block of its own centre; the others cannot hold a centre as near
// as its own, which is all the sweep's decision asks of them (its own centre wins a
// tie, and a cost never falls as the distance grows), so they are left +infinity.
//
// For a complete object and complete centres the blocks so listed are first passed
// through the distance filter (distanceBoundsRowVectors): a vector of 4 centres whose
// lower bounds all exceed the object's own distance (exact when at hand, else its upper
// bound from the filter; the own centre's vector is always computed when its distance is
// not at hand) holds no centre as near as the own one, so its exact distances are not
// computed; its lower bounds stand in for them in the blocks' new bounds, which they
// bound from below as well.
//
// Whole rows are not kept: each is decided as soon as it is computed, and only what the
// next iteration and the pass error need is kept of it (the distances to the object's
// own centre and to the one it is sent to, and the nearest other centre for either).
#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include "common/per_thread.hpp"
#include "input/data_matrix.hpp"
#include "metrics/centres.hpp"
#include "metrics/distance_table.hpp"

namespace darvolune {

class ThreadPool;

inline constexpr std::size_t kBoundsChunk = 256;  // objects per task, at most
inline constexpr int kGroupedFrom = 28;           // centres from which on blocks have bounds of their own
inline constexpr std::size_t kCentreBoundsMax = 16384;  // objects x centres up to which each centre has a bound

// Vectors of 4 centres per block for k centres of d dimensions: one, as long as the
// bounds take at most about the memory of the values (d blocks, at least 8). Measured
// with 200 centres of 25 dimensions on one thread: 20000 objects 1.77 s with d / 2
// blocks (10 of 20 centres), 1.48 to 1.53 s with d (25 of 8), 1.43 to 1.49 s with one
// vector each (50); 80000 objects 14.1 to 14.6, 12.3 to 12.4 and 13.1 to 13.2 s.
inline int vectorsPerBlock(std::size_t k, std::size_t d) {
    const std::size_t vectors = (k + 3) / 4;
    const std::size_t most = std::max<std::size_t>(8, d);
    return static_cast<int>((vectors + most - 1) / most);
}

struct DistanceBounds {
    std::vector<std::int32_t> present;   // per object: its present values
    PresentRuns runs;                    // the runs of present values of the objects
    std::size_t objects = 0;             // the objects prepared for
    std::vector<double> rowScale;        // root of d / present per object; 0: never skipped; empty: sameRowScale
    double sameRowScale = 1.0;           // the scale of every object when rowScale is empty
    std::vector<double> rowNorm;         // per complete object: its sum of squares (the distance filter); empty until used
    std::vector<double> lower;           // per object: bound on the roots of its other distances
    std::vector<double> upper;           // per object: bound on the root of its own distance
    std::vector<double> ownLimit;        // per object: own distances up to this never make it scattered; empty: sameOwnLimit
    bool limited = false;                // some own distance may make an object scattered
    double sameOwnLimit = 0.0;           // the limit of every object when limited and ownLimit is empty
    std::vector<std::uint8_t> fullRow;   // per object: its row was computed whole last iteration
    std::vector<std::uint8_t> ownKnown;  // per object: own holds the exact own distance
    std::vector<double> own;             // per object: distance to its own centre
    std::vector<double> toTarget;        // per object with a whole row: distance to the centre it is sent to
    std::vector<double> nearestBesideOwn;     // ... the smallest distance to a centre other than its own
    std::vector<double> nearestBesideTarget;  // ... the smallest distance to a centre other than that one
    std::vector<double> previous;        // the last iteration's centre table (dims x padded)
    bool previousUsable = false;         // previous holds complete centres of this pass
    std::vector<double> drift;           // how far each centre moved
    int blocks = 0;                      // blocks of centres with bounds of their own; 0: one bound
    std::vector<double> centreLower;     // objects x centres: bounds on the roots of the distances to each; empty: not kept
    std::vector<double> blockLower;      // objects x blocks: bounds on the roots of the distances to the block
    std::vector<double> blockDrift;      // per block: the largest movement of its centres
    PerThreadArrays<std::int32_t> starts;  // per thread: the centres of a row in part, its blocks
    PerThreadArrays<double> rows;          // per thread: the whole rows of its chunk

    double scaleOf(std::size_t i) const { return rowScale.empty() ? sameRowScale : rowScale[i]; }
    // An own distance up to `own` certainly leaves object i out of the scattered group.
    bool withinOwnLimit(std::size_t i, double own) const {
        return !limited || own <= (ownLimit.empty() ? sameOwnLimit : ownLimit[i]);
    }
    // The present values of each object for ownDistances4; null: every object is complete.
    const std::int32_t* presentCounts() const { return present.empty() ? nullptr : present.data(); }
};

// Once per engine call: which objects may be skipped at all (eligible[i] == 0 never
// are, e.g. a weighted object with a negative weight), their scales, and the own
// distance up to which an object certainly stays out of the scattered group (ownLimit
// null: always, as without a scattered group).
// The per-object arrays that would repeat one value for every object are left empty
// (the scales and present values of complete data, all eligible).
void prepareBounds(const MatrixView& data, const std::uint8_t* eligible, const double* ownLimit,
                   DistanceBounds& bounds);
// The same with one own-distance limit for every object.
void prepareBounds(const MatrixView& data, const std::uint8_t* eligible, double sameOwnLimit, DistanceBounds& bounds);

// At the start of a pass: no bound is known.
inline void resetBounds(DistanceBounds& bounds) { bounds.previousUsable = false; }

// The objects per task for n objects on the pool (null: the calling thread alone): on
// several threads, at most kBoundsChunk while that makes 16 tasks or more, as many as
// make a whole number of tasks for each thread (20000 objects on 15 threads: 90 tasks of
// 223 instead of 78 of 256, of which 3 were a sixth round for 3 threads while 12 waited:
// k's iterations 1 to 4% faster with 20 to 200 centres), else 128 or 64, so that a small
// matrix still gives the threads work (1000 objects on 15 threads: m 0.184 -> 0.136 s;
// on large ones the larger tasks were faster); on one, kBoundsChunk (smaller tasks cost
// 1 to 2%).
std::size_t boundsChunkSize(std::size_t n, const ThreadPool* pool);
// The number of chunks of objects the decisions are counted in.
inline std::size_t boundsChunks(std::size_t n, const ThreadPool* pool) {
    const std::size_t size = boundsChunkSize(n, pool);
    return (n + size - 1) / size;
}

// Whether a sweep over n objects and k centres keeps a bound per centre (see above).
inline bool keepsCentreBounds(std::size_t n, std::size_t k) {
    return k < static_cast<std::size_t>(kGroupedFrom) && n * k <= kCentreBoundsMax;
}

// Computes what the sweep needs for the centres (table holds the same centres) and
// takes every object's decision through decide, the group rule as two decisions:
//   decide.wholeRow(i, g, row)           - for an object whose whole row of distances
//                                          to the cluster centres is at hand;
//   decide.ownOnly(i, g, ownKnown, own)  - for one that stays in its cluster unless its
//                                          own distance (exact when ownKnown) makes it
//                                          scattered.
// target[i] is where the sweep sends object i as long as
// its group keeps another member, and leavers[chunk x groups + g] counts the objects of
// group g in each chunk that are sent elsewhere. Objects of the scattered group
// (scatteredGroup >= 0) always get whole rows. alongside, when given, runs on the
// calling thread meanwhile (or before, on one thread). afterChunk, when given, is called
// with each chunk once its decisions are taken, by the same thread, and may change the
// chunk's assignment: nothing of the chunk is read after it.
template <class Decisions>
void boundedSweep(const MatrixView& data, const Centres& centres, const CentreTable& table,
                  const std::int32_t* assignment, int scatteredGroup, int groups, const Decisions& decide,
                  DistanceBounds& bounds, std::int32_t* target, std::int32_t* leavers, ThreadPool* pool,
                  const std::function<void()>* alongside = nullptr,
                  const std::function<void(std::size_t)>* afterChunk = nullptr);

// At the end of a pass: the exact own distance of every object that lacks it.
void completeOwnDistances(const MatrixView& data, const Centres& centres, const std::int32_t* assignment,
                          DistanceBounds& bounds, ThreadPool* pool);

// The distance of object i to the centre of group f, its group after the sweep (not the
// scattered group): the own distance, or the one to where it was sent.
inline double distanceToFinalGroup(const DistanceBounds& bounds, const std::int32_t* target, std::size_t i,
                                   std::int32_t f) {
    return bounds.fullRow[i] != 0 && target[i] == f ? bounds.toTarget[i] : bounds.own[i];
}

}  // namespace darvolune

#include "engines/bounds_impl.hpp"
