#pragma once
// The masked Euclidean measure: a squared distance over the dimensions present in
// both rows, rescaled to all d dimensions as (sum of squares / present) x d, dividing
// first. 0 when no dimension is present in both rows. Weights are all 1 and rows are
// objects, so the present and total weights are counts.
#include <cstdint>
#include <span>

#include "input/data_matrix.hpp"

namespace darvolune {

double euclideanDistance(std::span<const double> x, std::span<const std::uint8_t> xMask,
                         std::span<const double> y, std::span<const std::uint8_t> yMask);

// The measure as the engines' decisions use it: +infinity when no dimension is present
// in both rows (such a pair is no candidate for anything), euclideanDistance otherwise.
double decidingDistance(std::span<const double> x, std::span<const std::uint8_t> xMask,
                        std::span<const double> y, std::span<const std::uint8_t> yMask);

// euclideanDistance(row a[p], row b[p]) of the data for p < count into out[p], bit for
// bit, with four distances computed side by side.
void euclideanDistancePairs(const MatrixView& data, const std::int32_t* a, const std::int32_t* b, std::size_t count,
                            double* out);

}  // namespace darvolune
