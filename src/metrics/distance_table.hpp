#pragma once
// The distances of objects to all cluster centres at once, for the sweep of the
// engines. Centres are copied dimension-major (for each dimension the values of all
// centres side by side, padded to a multiple of 4), so that one object's distances to
// up to 24 centres are computed together while each centre's sum still runs over the
// dimensions in increasing order: every value is bit for bit euclideanDistance. The
// terms of an object's missing values add +0.0 to a sum and are left out.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "input/data_matrix.hpp"
#include "metrics/centres.hpp"

namespace darvolune {

class ThreadPool;

struct CentreTable {
    int clusters = 0;
    int padded = 0;
    int dims = 0;
    bool complete = true;         // no centre lacks a value in any dimension
    // The value given for an object and a centre with no dimension present in both:
    // 0.0 as the measure defines it, or +infinity where a distance decides where an
    // object goes (such a pair says nothing of how near they are).
    double noCommon = 0.0;
    std::vector<double> values;   // dims x padded
    std::vector<double> present;  // dims x padded: 1.0 where the centre has a value
    // Per centre (padded): the sum of the squares of its values, for the distance filter
    // only; made when the table is complete, empty otherwise.
    std::vector<double> norms;
    // The values again, centre-major by vectors of 4 centres: for each vector its values
    // dimension by dimension, 4 side by side (padded x dims), so that one vector's values
    // lie in one stream. Made when the table is complete, empty otherwise.
    std::vector<double> panels;
    // The panels in single precision, for the distance filter only: made when the table
    // is complete and no centre's sum of squares exceeds 1e30, empty otherwise.
    std::vector<float> singlePanels;
    double largestNorm = 0.0;     // the largest of norms (not a number if one is)
    std::vector<std::uint8_t> completeBlocks;  // per block of 8 centres: whether complete

    // Copies the first `clusters` rows of the centres, on the pool's threads when given
    // and the table is large. With changed (a flag per centre), the table holds the same
    // centres as at its last load except those flagged: only the blocks of centres with a
    // flagged one are copied again, when the last load was of as many centres and made
    // every part of the table; otherwise, and with changed null, the whole table.
    void load(const Centres& centres, int clusters, ThreadPool* pool = nullptr, const std::uint8_t* changed = nullptr);

private:
    std::vector<std::int32_t> copiedBlocks_;  // scratch of load: the blocks it copies
};

// The runs of present values of the objects with missing values, found once for many
// tables: object i's runs are the pairs (runs[2r], runs[2r + 1]), first <= j < end,
// for start[i] <= r < start[i + 1]. Empty when not made (the kernels then find them).
struct PresentRuns {
    std::vector<std::uint32_t> start;  // rows + 1 offsets, in runs
    std::vector<std::uint16_t> runs;

    // Made for matrices with missing values, of fewer than 65536 columns, whose runs
    // take at most 64 bytes per object on average; otherwise left empty.
    void make(const MatrixView& data);
    bool empty() const { return start.empty(); }
};

// out[i x clusters + g] = euclideanDistance(object i, centre g) for the objects
// begin <= i < end (table.noCommon where they share no present dimension).
void distanceRows(const MatrixView& data, const CentreTable& table, std::size_t begin, std::size_t end, double* out);

// The same for the listed objects only (in any order), the row of the r-th listed
// object written to out + r x clusters.
void distanceRowListPacked(const MatrixView& data, const CentreTable& table, const std::int32_t* rows,
                           std::size_t count, double* out, const PresentRuns* runs = nullptr);

// The distances of object i to the centres starts[v] .. starts[v] + 3 (those below
// table.clusters) for v < count, each start a multiple of 4, into out[g]; the other
// entries of out are left as they are. The table must be complete. Every value is bit
// for bit the one distanceRows gives.
void distanceRowVectors(const MatrixView& data, const CentreTable& table, std::size_t i, const std::int32_t* starts,
                        int count, double* out, const PresentRuns* runs = nullptr);

// The distance filter, a speed-up component of the sweep: bounds that enclose exact
// distances, from far cheaper sums, so that only the centres that may be the nearest
// have their exact distances computed.
//
// For the complete object i (its values finite or not), the complete table and the
// vectors of 4 centres starts[v] .. starts[v] + 3 (v < count, each start a multiple of 4,
// lanes below table.clusters), with rowNorm the object's sum of squares (any order):
//   lower[g] <= distanceRows' value for (i, g) <= upper[g].
// Each bound is the approximation |x|^2 + |c|^2 - 2 x.c (a dot product over the
// dimensions, one vector of centres per sum, plain products and sums) widened by its
// error, at most gamma_d (|x| + |c|)^2 + 4u (|x|^2 + |c|^2) <= (2d + 4) u (|x|^2 + |c|^2)
// (u = 2^-53, gamma_n = n u / (1 - n u), Cauchy-Schwarz for the dot product), taken four
// times over as (d + 8) 2^-50 (|x|^2 + |c|^2); then the bound is widened once more by
// the relative (d + 8) 2^-51, more than the exact value's own rounding (gamma_{d+4}: the
// differences, squares and sum, then the division by the present count and the product
// with d) with the rounding of the bound's own arithmetic. Where the sums are too large
// (a lower bound would be infinite or is not a number) the lower bound is not a number,
// which rules nothing out where it is used as "lower[g] > t"; an upper bound that is not
// a number (or below zero) is +infinity. The values are for deciding what to compute only: none of
// them is ever a distance that is used.
//
// With tolerance > 0 the sums may be taken in single precision (values and products
// rounded to float, half the bytes to read), when every value is below 1e15 in
// magnitude (sums of squares at most 1e30: no overflow) and the error bound, then
// (d + 8) 2^-22 (|x|^2 + |c|^2) for four times (d + 4) 2^-24 (|x|^2 + |c|^2), the
// rounding of the values, the products and the sums in single precision (Cauchy-Schwarz
// again), plus (d + 8) 2^-140 for values and products below its normal numbers, is at
// most tolerance for the centre of largest norm.
void distanceBoundsRowVectors(const MatrixView& data, const CentreTable& table, std::size_t i, double rowNorm,
                              const std::int32_t* starts, int count, double* lower, double* upper,
                              double tolerance = 0.0);

// The exact distances of the four objects objects[0..3] to the centres of their groups
// (assignment), which must be complete, bit for bit euclideanDistance, into out[0..3];
// presentCount[i] is object i's number of present values (null: every object is complete).
void ownDistances4(const MatrixView& data, const Centres& centres, const std::int32_t* assignment,
                   const std::int32_t* objects, const std::int32_t* presentCount, double* out);

// The whole object-by-centre table, split over the pool's threads by ranges of objects.
void distanceTable(const MatrixView& data, const CentreTable& table, std::vector<double>& out, ThreadPool* pool);

}  // namespace darvolune
