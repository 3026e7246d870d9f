/*
 * Sets up the per-object state that boundedSweep reads and updates, chooses how many objects a
 * task takes, and fills in the own distances a sweep left out. Both prepareBounds overloads record
 * the limit for scattering and then share prepareObjects. completeOwnDistances runs after the
 * sweeps, because it relies on the ownKnown flags they leave. All of it meets in DistanceBounds,
 * where an empty rowScale, present or ownLimit makes the readers fall back to one answer for every
 * object.
 */
#include "engines/bounds.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "common/thread_pool.hpp"
#include "metrics/distance.hpp"
#include "metrics/distance_table.hpp"

namespace darvolune {

using namespace bounds_detail;

namespace {

void prepareObjects(const MatrixView& data, const std::uint8_t* eligible, DistanceBounds& bounds) {
    const std::size_t n = static_cast<std::size_t>(data.rows);
    const std::size_t d = static_cast<std::size_t>(data.cols);
    bounds.objects = n;
    bounds.rowNorm.clear();  // made by the first sweep that uses the distance filter
    bounds.lower.assign(n, 0.0);
    bounds.upper.assign(n, 0.0);
    // The flags claim known rows while the distances are still zero. That holds up only because
    // previousUsable is false below: the next sweep then computes every row whole and overwrites
    // these entries before using them as bounds.
    bounds.fullRow.assign(n, 1);
    bounds.ownKnown.assign(n, 1);
    bounds.own.assign(n, 0.0);
    bounds.toTarget.assign(n, 0.0);
    bounds.nearestBesideOwn.assign(n, 0.0);
    bounds.nearestBesideTarget.assign(n, 0.0);
    bounds.previousUsable = false;
    bounds.runs.make(data);
    const bool complete = std::all_of(data.complete, data.complete + n, [](std::uint8_t c) { return c != 0; });
    const bool allEligible = eligible == nullptr || std::all_of(eligible, eligible + n, [](std::uint8_t e) { return e != 0; });
    if (complete && allEligible) {
        // One scale and d present values for every object: nothing per object.
        std::vector<double>().swap(bounds.rowScale);
        std::vector<std::int32_t>().swap(bounds.present);
        bounds.sameRowScale = d > 0 ? 1.0 : 0.0;  // the root of d / d
        return;
    }
    // A scale left at 0 makes the sweep compute the object's whole row each time. Ineligible
    // objects and those without any present value keep it, which also avoids dividing by zero.
    bounds.rowScale.assign(n, 0.0);
    bounds.present.assign(n, static_cast<std::int32_t>(d));
    for (std::size_t i = 0; i < n; ++i) {
        std::size_t present = d;
        if (data.complete[i] == 0) {
            present = 0;
            for (std::size_t j = 0; j < d; ++j) present += data.mask[i * d + j] != 0;
        }
        bounds.present[i] = static_cast<std::int32_t>(present);
        if (eligible != nullptr && eligible[i] == 0) continue;
        // With d = 8 and 2 present values the scale is 2, so a centre that moved by 0.5 shifts
        // this object's bounds by about 1.
        if (present > 0) bounds.rowScale[i] = std::sqrt(static_cast<double>(d) / static_cast<double>(present));
    }
}

}  // namespace

void prepareBounds(const MatrixView& data, const std::uint8_t* eligible, const double* ownLimit,
                   DistanceBounds& bounds) {
    const std::size_t n = static_cast<std::size_t>(data.rows);
    bounds.limited = ownLimit != nullptr;
    if (ownLimit != nullptr) {
        bounds.ownLimit.assign(ownLimit, ownLimit + n);
    } else {
        std::vector<double>().swap(bounds.ownLimit);  // no limit: no object is ever scattered
    }
    prepareObjects(data, eligible, bounds);
}

void prepareBounds(const MatrixView& data, const std::uint8_t* eligible, double sameOwnLimit, DistanceBounds& bounds) {
    bounds.limited = true;
    bounds.sameOwnLimit = sameOwnLimit;
    // withinOwnLimit prefers a per-object limit, so one left from an earlier call would hide
    // sameOwnLimit.
    std::vector<double>().swap(bounds.ownLimit);
    prepareObjects(data, eligible, bounds);
}

std::size_t boundsChunkSize(std::size_t n, const ThreadPool* pool) {
    if (pool == nullptr || pool->size() <= 1) return kBoundsChunk;
    if (n >= 16 * kBoundsChunk) {
        // The fewest rounds of at most kBoundsChunk objects on every thread, the same
        // number of tasks for each.
        const std::size_t threads = static_cast<std::size_t>(pool->size());
        // Rounds are rounded up, so the size never exceeds kBoundsChunk, which the fixed arrays of
        // each task depend on. For 5000 objects on 4 threads: 5 rounds, 20 tasks, 250 objects
        // each.
        const std::size_t tasks = (n + kBoundsChunk * threads - 1) / (kBoundsChunk * threads) * threads;
        return (n + tasks - 1) / tasks;
    }
    return n >= 16 * (kBoundsChunk / 2) ? kBoundsChunk / 2 : kBoundsChunk / 4;
}

void completeOwnDistances(const MatrixView& data, const Centres& centres, const std::int32_t* assignment,
                          DistanceBounds& bounds, ThreadPool* pool) {
    const std::size_t n = static_cast<std::size_t>(data.rows);
    if (bounds.ownKnown.size() != n) return;
    // Objects lack their own distance only after an iteration whose centres were all
    // complete, which are the centres given here.
    const std::size_t size = boundsChunkSize(n, pool);
    forChunks(n, pool, [&](std::size_t chunk, int) {
        const std::size_t end = std::min(n, chunk * size + size);
        std::int32_t pending[kChunk];
        std::size_t count = 0;
        // Gathering the objects first lets them be computed in fours even when they lie scattered
        // through the chunk; 10 pending ones make two batches and two single calls.
        for (std::size_t i = chunk * size; i < end; ++i) {
            if (bounds.ownKnown[i] == 0) pending[count++] = static_cast<std::int32_t>(i);
        }
        double own[4];
        std::size_t p = 0;
        for (; p + 4 <= count; p += 4) {
            for (std::size_t a = p + 4; a < std::min(count, p + 8); ++a) prefetchRow(data, static_cast<std::size_t>(pending[a]));
            ownDistances4(data, centres, assignment, pending + p, bounds.presentCounts(), own);
            for (std::size_t b = 0; b < 4; ++b) bounds.own[static_cast<std::size_t>(pending[p + b])] = own[b];
        }
        for (; p < count; ++p) {
            const int i = pending[p];
            bounds.own[static_cast<std::size_t>(i)] = ownDistance(data, centres, i, assignment[i]);
        }
        // Flags are set once the distances are stored, and each task writes only its own chunk's
        // entries. fullRow stays 0 for these objects, so distanceToFinalGroup reads own.
        for (std::size_t q = 0; q < count; ++q) bounds.ownKnown[static_cast<std::size_t>(pending[q])] = 1;
    });
}

}  // namespace darvolune
