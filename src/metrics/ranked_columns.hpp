#pragma once
// Per dimension, the objects with a present value in ascending order of their values (ties
// in row order), made once for the data; per group and dimension a cut in that order
// where the group's lower middle member stands, with the count of its members before the
// cut. Each median computation moves the cuts by the members that left or arrived since
// the last one and then walks each cut, over the objects of other groups, to the member
// whose rank among the group's members is the lower middle one: the median is read there
// (with the next member, for an even count) instead of being selected from a copy of all
// the members' values. Where most members moved, the cuts are found afresh by one walk
// through each dimension's order for all groups at once.
//
// The median is the value of a rank of the multiset of present values, whatever the order
// in which it is found, with one exception: zeros of both signs compare equal, and which
// one a selection returns depends on the order of the values. A dimension where some
// present value of the data is a negative zero (or a NaN) is therefore not kept
// (kept(j) false): its medians are left to the selection over the values in row order.
// In a kept dimension equal values have equal bits, so the value read at a rank is the
// value any exact selection returns.
//
// A member that moves changes the count of its groups' members before a cut when it
// comes before the cut in the order: on small matrices each value's place in its order is
// kept and compared with the cut's; on larger ones the member's value is compared with
// the value at the cut (ties by row).
//
// Memory: an integer per value of the data (the orders), and a second one on matrices of
// at most kPlacedCellsMax values (the places), of 16 bits for fewer than 65536 rows and of
// 32 bits otherwise, for matrices of at most kRankedCellsMax values (worthKeeping); while
// the orders are made, 10 bytes per row (12 with 32-bit orders) for each thread that sorts
// a dimension.
//
// One computation: prepare() on the calling thread with the new assignment; then
// compute() for disjoint blocks of dimensions, each on any thread; then finish() on the
// calling thread. Used on the same data from one computation to the next (other data is
// noticed and its orders made anew); clear() when a pass starts.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/per_thread.hpp"
#include "input/data_matrix.hpp"

namespace darvolune {

struct Centres;
class ThreadPool;

// Values of the data (rows x columns) up to which the orders are kept.
inline constexpr std::size_t kRankedCellsMax = std::size_t{1} << 23;
// Values of the data up to which every value's place in its order is kept. A move then
// compares two-byte places instead of the member's values with the values at the cuts:
// about 2% of the time of m on 1000 x 128 values, the same time on 20000 x 100. On larger
// matrices the places would take as much memory as the orders.
inline constexpr std::size_t kPlacedCellsMax = std::size_t{1} << 19;

class RankedColumns {
public:
    // Dimensions per computation of moved cuts (the blocks given to compute() start at
    // multiples of it). Each group's row of the counts and cuts is padded to whole blocks
    // and starts on a cache line, so that a block's counts of a group fill one line of
    // their own: tasks of neighbouring blocks, each moving every mover's counts, then
    // never write to one line. With blocks of 8 dimensions, half a line, m on the
    // 12625 x 128 matrix with 5% missing values took 0.64 to 0.67 s on 15 threads (its
    // cuts moved in 150 microseconds an iteration, against 175 on one thread); 0.33 s
    // with these.
    static constexpr std::size_t kBlock = 16;

    // placedCellsMax: values of the data up to which the places are kept.
    explicit RankedColumns(std::size_t placedCellsMax = kPlacedCellsMax) : placedCellsMax_(placedCellsMax) {}

    static bool worthKeeping(const MatrixView& data) {
        return static_cast<std::size_t>(data.rows) * static_cast<std::size_t>(data.cols) <= kRankedCellsMax;
    }

    // The next computation finds every cut afresh.
    void clear() { previous_.clear(); }

    // Makes the orders when the data is new (each dimension's on the pool, when given),
    // lists the members that moved since the last computation and chooses whether the
    // cuts are moved or found afresh; the pool's threads may compute.
    void prepare(const MatrixView& data, std::span<const std::int32_t> assignment, std::size_t groups, ThreadPool* pool);
    // The medians of dimensions j0 .. j0 + width - 1 (kept ones only) of every group:
    // written into centres for the groups flagged in recompute (null: all).
    void compute(const MatrixView& data, std::span<const std::int32_t> assignment, std::size_t j0, std::size_t width,
                 Centres& centres, const std::uint8_t* recompute, int worker);
    // The assignment the cuts now describe.
    void finish(std::span<const std::int32_t> assignment);

    // About how many places this computation visits: worth splitting over threads or not.
    std::size_t work() const { return fresh_ ? 2 * rows_ * dims_ : 4 * movers_.size() * dims_; }

    // This computation finds every cut afresh.
    bool fresh() const { return fresh_; }
    bool kept(std::size_t j) const { return kept_[j] != 0; }
    bool allKept() const { return allKept_; }
    // The orders come with every value's place (the moves compare places).
    bool placesKept() const { return placesKept_; }

private:
    // Per dimension the objects present in ascending order of their values (d x rows),
    // and on small matrices every present value's place in its order (rows x d), as Index.
    template <class Index>
    struct Orders {
        std::vector<Index> order;
        std::vector<Index> place;
    };

    void makeOrders(const MatrixView& data, ThreadPool* pool);
    template <class Index>
    void sortColumns(const MatrixView& data, ThreadPool* pool, Orders<Index>& orders);
    template <class Index>
    void computeWith(const Orders<Index>& orders, const MatrixView& data, const std::int32_t* assignment,
                     std::size_t j0, std::size_t width, int worker);
    // Every group's present values per dimension, in one pass over the rows (for cuts
    // found afresh on one thread: a walk through each order fewer).
    void countMembers(const MatrixView& data, std::span<const std::int32_t> assignment);
    template <class Index>
    void afresh(const MatrixView& data, const std::int32_t* assignment, std::size_t j, int worker, const Index* order);
    // The members that moved, out of the counts before the cuts and into them, by their
    // places or by their values.
    template <class Index>
    void movePlaced(const Orders<Index>& orders, const MatrixView& data, const std::int32_t* assignment,
                    std::size_t j0, std::size_t width);
    template <class Index>
    void moveByValue(const Orders<Index>& orders, const MatrixView& data, const std::int32_t* assignment,
                     std::size_t j0, std::size_t width);
    template <class Index>
    void walk(const MatrixView& data, const std::int32_t* assignment, std::size_t g, std::size_t j, const Index* order);

    const double* values_ = nullptr;  // the data the orders were made for
    std::size_t rows_ = 0;
    std::size_t dims_ = 0;
    std::size_t groups_ = 0;
    std::vector<std::uint8_t> kept_;      // per dimension: no negative zero, no NaN
    std::size_t placedCellsMax_;
    bool placesKept_ = false;             // the orders come with every value's place
    bool allKept_ = false;
    Orders<std::uint16_t> narrow_;        // the orders of fewer than 65536 rows
    Orders<std::int32_t> wide_;           // ... of more
    std::vector<std::int32_t> length_;    // per dimension: objects present
    std::vector<std::int32_t> previous_;  // every object's group at the last computation; empty: none
    std::vector<std::int32_t> movers_;    // objects whose group changed since then
    std::vector<std::uint8_t> touched_;   // per group: members changed since then
    bool fresh_ = true;                   // this time every cut is found afresh
    bool countsMade_ = false;             // ... and count_ already holds the members present
    // G rows of stride_ cells (d padded to whole blocks), on cache lines of their own:
    std::size_t stride_ = 0;
    LineVector<std::int32_t> cut_;       // place of the lower middle member
    LineVector<double> cutValue_;        // the value at the cut (moves by value)
    LineVector<std::int32_t> cutRow_;    // the object at the cut (moves by value)
    LineVector<std::int32_t> before_;    // members placed before the cut
    LineVector<std::int32_t> count_;     // members present
    LineVector<double> median_;          // the median at the cut (0.0 with no member)
    PerThreadArrays<std::int32_t> scratch_;  // per worker: 3 x G counts
};

}  // namespace darvolune
