#pragma once
// Cluster centres from an assignment: per group and dimension the mean (meanCentres)
// or the median (medianCentres) of the values present among the group's members.
// Where a group has no present value the centre is 0.0 with mask 0. Sums run over the
// objects in row order; a mean is divided once, at the end.
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "common/per_thread.hpp"
#include "input/data_matrix.hpp"
#include "metrics/median_windows.hpp"
#include "metrics/ranked_columns.hpp"

namespace darvolune {

class ThreadPool;

// G rows of d centre values and their mask (1 = defined), row-major.
struct Centres {
    int groups = 0;
    int dims = 0;
    std::vector<double> values;
    std::vector<std::uint8_t> mask;

    void resize(int g, int d);
    std::span<const double> row(int g) const {
        return {values.data() + static_cast<std::size_t>(g) * static_cast<std::size_t>(dims), static_cast<std::size_t>(dims)};
    }
    std::span<const std::uint8_t> maskRow(int g) const {
        return {mask.data() + static_cast<std::size_t>(g) * static_cast<std::size_t>(dims), static_cast<std::size_t>(dims)};
    }
};

enum class CentreMethod { Mean, Median };

// 'm' selects medians; every other letter means.
CentreMethod selectCentreMethod(char letter);

// Scratch reused between calls so that no iteration allocates.
//
// The member lists: the rows are taken in chunks of listRows, and byGroup holds, from
// row c x listRows on, chunk c's members of the listed groups by group and in row order
// within, so that a group's members read chunk after chunk come in row order. Per chunk,
// lists holds (listStride apart, so that threads listing neighbouring chunks write on
// lines of their own) where in byGroup each group's members start (G + 1 offsets), its
// members without a missing value per group, and room to place them.
struct CentreScratch {
    std::vector<std::int32_t> counts;   // G x d present counts (means)
    std::vector<std::int32_t> byGroup;  // the member lists
    std::vector<std::int32_t> lists;    // per chunk: offsets, complete members, places
    std::size_t listRows = 0;
    std::size_t listChunks = 0;
    std::size_t listStride = 0;
    std::vector<std::int32_t> members;  // per listed group: its members
    std::size_t largest = 0;            // the most members of a listed group
    // The lists were made ahead (prepareMemberLists, listChunkMembers) for the
    // assignment that the next centre computation is given, every group listed.
    bool listsReady = false;
    PerThreadArrays<std::int32_t> gathered;  // per thread: one group's members, in row order
    PerThreadArrays<double> buffers;         // per thread: the values of a block of dimensions
    std::vector<std::int32_t> listed;          // the groups whose centres are computed (means on threads)
    // Doubles that the working threads' buffers may hold together (medians); 0: a
    // thirty-second of the values, at least 256 KiB. Each holds at least one column of
    // the largest group: a group too large for its share is copied a dimension at a time.
    std::size_t medianRoom = 0;
};

// Member lists made ahead for the next centre computation, chunk by chunk, for example
// by the tasks that decide where each object goes: prepare them on the calling thread,
// list every chunk of rowsPerChunk rows (each on any thread) from the assignment the
// computation will be given, then set scratch.listsReady.
void prepareMemberLists(CentreScratch& scratch, std::size_t rows, std::size_t groups, std::size_t rowsPerChunk);
void listChunkMembers(const MatrixView& data, std::span<const std::int32_t> assignment, std::size_t groups,
                      CentreScratch& scratch, std::size_t chunk);

// What one pass's last median computation leaves for the next, so that a group a few
// members moved in or out of is brought up to date from those members alone: each
// group's cuts in the orders of the values (for matrices small enough), else every
// object's group at that computation and a window of values near each median. Used by
// one pass of one engine call, on the same data every time; clear() when a new pass
// starts (a history that does not match the call is started afresh).
struct MedianHistory {
    // The orders of the values (for matrices small enough, RankedColumns::worthKeeping):
    // where they are used, the windows are not. usesRanked false: never, as for larger
    // matrices.
    RankedColumns ranked;
    bool usesRanked = true;
    std::vector<std::int32_t> previous;   // every object's group at the last computation; empty: none
    std::vector<MedianWindow> windows;    // G x d
    std::vector<double> held;             // G x d x kWindowCapacity: each window's values
    std::vector<std::int32_t> moveStart;  // G + 1 offsets into moves
    // Per group read from its windows: the objects that arrived (i) or left (~i), in row order.
    std::vector<std::int32_t> moves;
    std::vector<std::uint8_t> mode;       // per group: how its medians are found this time

    void clear() {
        previous.clear();
        ranked.clear();
    }
};

// recompute (one flag per group, or null for all): only the flagged groups' centres are
// computed; the others keep the values they hold, which are what a computation would
// give again when their members have not changed.
// alongside (optional) is called exactly once, on the calling thread, while the other
// threads compute (or first, on one thread): independent work such as random draws.
void meanCentres(const MatrixView& data, std::span<const std::int32_t> assignment, Centres& centres,
                 CentreScratch& scratch, ThreadPool* pool = nullptr, const std::uint8_t* recompute = nullptr,
                 const std::function<void()>* alongside = nullptr);
// history (optional, medians only) gives the same values as none, sooner when few
// members move between calls.
void medianCentres(const MatrixView& data, std::span<const std::int32_t> assignment, Centres& centres,
                   CentreScratch& scratch, ThreadPool* pool = nullptr, const std::uint8_t* recompute = nullptr,
                   const std::function<void()>* alongside = nullptr, MedianHistory* history = nullptr);
void computeCentres(CentreMethod method, const MatrixView& data, std::span<const std::int32_t> assignment,
                    Centres& centres, CentreScratch& scratch, ThreadPool* pool = nullptr,
                    const std::uint8_t* recompute = nullptr, const std::function<void()>* alongside = nullptr,
                    MedianHistory* history = nullptr);

// The median of the values by partial partitioning (no sort); reorders them. The mean
// of the two middle values, (lower + upper) x 0.5, for an even count; 0.0 for none.
double selectMedian(std::span<double> x);

}  // namespace darvolune
