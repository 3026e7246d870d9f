#pragma once
// Skipping distances that cannot change a sweep's decision.
//
// Centres are frozen during a sweep and an object only leaves its group for a centre
// strictly nearer than its own, so an object's other distances are needed only when
// one of them could be smaller than the distance to its own centre. Each object keeps
// a lower bound on the root of its distances to the other centres: set from a full
// row of distances, it is lowered every iteration by how far the centres moved (the
// triangle inequality; for an object with missing values the measure is a rescaled
// Euclidean distance in the subspace of its present dimensions, so the movement is
// scaled by the root of d / present). When the root of the exact distance to its own
// centre is below that bound, the other distances are skipped and the object stays.
//
// The bounds only decide what is computed, never a value: every distance that is used
// is computed exactly as before, so the sweep, the error and every output are the same
// bytes. The margins (relative 1e-9) dwarf the rounding of the sums (about d x 1e-16),
// and a bound that is not a number never skips anything.
#include <cstdint>
#include <functional>
#include <vector>

#include "input/data_matrix.hpp"
#include "metrics/centres.hpp"
#include "metrics/distance_table.hpp"

namespace darvolune {

class ThreadPool;

struct DistanceBounds {
    std::vector<double> rowScale;        // root of d / present per object; 0: never skipped
    std::vector<double> lower;           // per object: bound on the roots of its other distances
    std::vector<double> upper;           // per object: bound on the root of its own distance
    std::vector<double> ownLimit;        // per object: own distances up to this never make it scattered
    std::vector<std::uint8_t> fullRow;   // per object: its row was computed whole last iteration
    std::vector<std::uint8_t> ownKnown;  // per object: its row holds the exact own distance
    std::vector<double> previous;        // the last iteration's centre table (dims x padded)
    bool previousUsable = false;         // previous holds complete centres of this pass
    std::vector<double> drift;           // how far each centre moved
    std::vector<std::vector<std::int32_t>> lists;  // per chunk: objects whose rows are computed whole
    std::vector<long long> untouched;    // per chunk: objects not read at all
    long long untouchedRows = 0;         // counters for benchmarks
    long long ownOnlyRows = 0;
    long long fullRows = 0;
};

// Once per engine call: which objects may be skipped at all (eligible[i] == 0 never
// are, e.g. a weighted object with a negative weight), their scales, and the own
// distance up to which an object certainly stays out of the scattered group (ownLimit
// null: always, as without a scattered group).
void prepareBounds(const MatrixView& data, const std::uint8_t* eligible, const double* ownLimit,
                   DistanceBounds& bounds);

// At the start of a pass: no bound is known.
inline void resetBounds(DistanceBounds& bounds) { bounds.previousUsable = false; }

// The sweep's distance table for the centres (table holds the same centres): for every object either its
// whole row, or only the distance to its own centre when the bound proves that no other
// centre is nearer. Objects of the scattered group (scatteredGroup >= 0) always get
// whole rows. distances keeps the rows of the last iteration in between calls.
// alongside, when given, runs on the calling thread meanwhile (or before, on one thread).
void boundedDistanceTable(const MatrixView& data, const Centres& centres, const CentreTable& table,
                          const std::int32_t* assignment, int scatteredGroup, DistanceBounds& bounds,
                          std::vector<double>& distances, ThreadPool* pool,
                          const std::function<void()>* alongside = nullptr);

// True when the object's row of the last table is not whole: no other centre is nearer.
inline bool staysInCluster(const DistanceBounds& bounds, std::size_t i) { return bounds.fullRow[i] == 0; }
// True when the object's row holds the exact distance to its own centre.
inline bool ownDistanceKnown(const DistanceBounds& bounds, std::size_t i) { return bounds.ownKnown[i] != 0; }

// At the end of a pass: the exact own distance of every object whose row lacks it, for
// the pass error.
void completeOwnDistances(const MatrixView& data, const Centres& centres, const std::int32_t* assignment,
                          int clusters, DistanceBounds& bounds, std::vector<double>& distances, ThreadPool* pool);

}  // namespace darvolune
