#pragma once
// Per group and dimension, the present values of the group's members in ascending order,
// kept from one median computation to the next: each computation brings them up to date
// from the members that left or arrived since the last one, so that a median is read at
// its rank instead of being selected from a copy of all the members' values.
//
// The median is the value of a rank of the multiset of present values, whatever the order
// in which it is found, with one exception: zeros of both signs compare equal, and which
// one a selection returns depends on the order of the values. A dimension where some
// present value of the data is a negative zero (or a NaN) is therefore not kept
// (kept(j) false): its medians are left to the selection over the values in row order.
// In a kept dimension equal values have equal bits, so the value read at a rank is the
// value any exact selection returns.
//
// Layout: each sorted group has a block of its own, its dimensions capacity(g) values
// apart, dimension j holding count(g, j) values. In prepare() a block is made anew, with
// room for half as many values again as its members have, when they outgrow it or fill
// less than half of it; the block of a group not sorted is let go when it is that much
// too large. Memory: at most twice the values (2 x n x d doubles) and 64 rows per group
// (1.7 times the values at most on ALL_1000 with K 10); used only for matrices of at most
// kSortedCellsMax values (worthKeeping).
//
// One computation: prepare() on the calling thread with the new assignment; then, for
// every group and every block of dimensions (disjoint blocks, each on any thread),
// refresh(); then median() of the kept dimensions; then finish() on the calling thread.
// prepare() chooses per group from the members that moved since the last computation
// (each counted once in the group it left and once in the one it joined): a group not
// sorted is sorted afresh (its members' values copied and sorted) once at most a
// sixteenth of its members moved, a sorted one is brought up to date from its movers
// while at most a quarter moved, else it is not sorted (sorted(g) false: its medians
// are left to the caller). The first computation, and the first after clear() or on
// other data, sorts no group. Used on the same data from one computation to the next;
// clear() when the data or the pass changes.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "input/data_matrix.hpp"

namespace darvolune {

// Values of the data (rows x columns) up to which the sorted columns are kept.
inline constexpr std::size_t kSortedCellsMax = std::size_t{1} << 22;

class SortedColumns {
public:
    static bool worthKeeping(const MatrixView& data) {
        return static_cast<std::size_t>(data.rows) * static_cast<std::size_t>(data.cols) <= kSortedCellsMax;
    }

    void clear() { previous_.clear(); }

    // Lists, per group, the members that left and arrived since the last computation
    // (every member, when its values are sorted afresh) and makes room for the groups that
    // grew; `workers` threads may refresh.
    void prepare(const MatrixView& data, std::span<const std::int32_t> assignment, std::size_t groups, int workers);
    // Brings dimensions j0 .. j0 + width - 1 of group g up to date (kept ones only).
    void refresh(const MatrixView& data, std::size_t g, std::size_t j0, std::size_t width, int worker);
    // The assignment the values now describe.
    void finish(std::span<const std::int32_t> assignment);

    bool kept(std::size_t j) const { return kept_[j] != 0; }
    // Whether group g's values are sorted this time (else its medians are left to the
    // selection, and its values are sorted again once few of its members move).
    bool sorted(std::size_t g) const { return mode_[g] != kUnsorted; }
    // The median of group g's present values of dimension j (the mean of the two middle
    // ones, (lower + upper) x 0.5, for an even count); false when there is none.
    bool median(std::size_t g, std::size_t j, double& value) const {
        const std::size_t c = static_cast<std::size_t>(count_[g * dims_ + j]);
        if (c == 0) return false;
        const double* s = column(g, j);
        const std::size_t h = c / 2;
        value = c % 2 == 1 ? s[h] : (s[h - 1] + s[h]) * 0.5;
        return true;
    }
    // Group g's present values of dimension j, ascending.
    std::span<const double> values(std::size_t g, std::size_t j) const {
        return {column(g, j), static_cast<std::size_t>(count_[g * dims_ + j])};
    }
    // Doubles held for the values (their memory).
    std::size_t held() const;

private:
    const double* column(std::size_t g, std::size_t j) const { return blocks_[g].data() + j * capacity_[g]; }

    std::size_t groups_ = 0;
    std::size_t dims_ = 0;
    std::vector<std::int32_t> previous_;     // every object's group at the last computation; empty: none
    std::vector<std::uint8_t> kept_;         // per dimension: no negative zero, no NaN
    enum Mode : std::uint8_t { kUnsorted, kAfresh, kUpdated };
    std::vector<std::uint8_t> mode_;         // per group, this time
    std::vector<std::vector<double>> blocks_;
    std::vector<std::size_t> capacity_;      // per group: values per dimension its block has room for
    std::vector<std::int32_t> count_;        // G x d
    std::vector<std::int32_t> members_;      // per group, this time
    std::vector<std::int32_t> listStart_;    // G + 1 offsets into list_
    // Per group in row order: the objects that left (~i) and arrived (i), or, sorted
    // afresh, its members.
    std::vector<std::int32_t> list_;
    std::vector<std::vector<double>> scratch_;  // per worker: the movers' values of a dimension
    std::vector<std::vector<std::uint32_t>> places_;  // per worker: where they are or go
};

}  // namespace darvolune
