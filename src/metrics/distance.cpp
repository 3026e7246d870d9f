/*
 * Computes masked squared distances between rows, one pair at a time or four pairs side by side.
 * The single-pair loop sets the arithmetic, and the batch repeats its order of additions, division
 * and multiplication so that both round alike.
 */
#include "metrics/distance.hpp"

#include <limits>

namespace darvolune {

// With x = (1, 2, 5), y = (3, 2, 7) and the third value missing in either, sum is 4, present 2 and
// total 3, giving (4 / 2) x 3 = 6.
double euclideanDistance(std::span<const double> x, std::span<const std::uint8_t> xMask,
                         std::span<const double> y, std::span<const std::uint8_t> yMask) {
    const std::size_t n = x.size();
    if (n == 0) return 0.0;
    double sum = 0.0;
    double present = 0.0;
    double total = 0.0;
    for (std::size_t j = 0; j < n; ++j) {
        if (xMask[j] != 0 && yMask[j] != 0) {
            const double t = x[j] - y[j];
            sum += t * t;
            present += 1.0;
        }
        total += 1.0;
    }
    if (present == 0.0) return 0.0;
    return (sum / present) * total;
}

// The scan stops at the first shared dimension. It is needed because a 0.0 from euclideanDistance
// can mean equal rows or no overlap.
double decidingDistance(std::span<const double> x, std::span<const std::uint8_t> xMask,
                        std::span<const double> y, std::span<const std::uint8_t> yMask) {
    for (std::size_t j = 0; j < x.size(); ++j) {
        if (xMask[j] != 0 && yMask[j] != 0) return euclideanDistance(x, xMask, y, yMask);
    }
    return std::numeric_limits<double>::infinity();
}

void euclideanDistancePairs(const MatrixView& data, const std::int32_t* a, const std::int32_t* b, std::size_t count,
                            double* out) {
    const std::size_t d = static_cast<std::size_t>(data.cols);
    std::size_t p = 0;
    // The rows are spread over the matrix: fetch the next group's rows while this one
    // is computed.
    for (; p + 4 <= count; p += 4) {
        // Only a full further group is fetched, which keeps the indices p + 4 to p + 7 below
        // count.
        if (p + 8 <= count) {
            for (std::size_t k = 4; k < 8; ++k) {
                prefetchRow(data, static_cast<std::size_t>(a[p + k]));
                prefetchRow(data, static_cast<std::size_t>(b[p + k]));
            }
        }
        const double* x[4];
        const double* y[4];
        const std::uint8_t* mx[4];
        const std::uint8_t* my[4];
        for (int k = 0; k < 4; ++k) {
            x[k] = data.values + static_cast<std::size_t>(a[p + k]) * d;
            y[k] = data.values + static_cast<std::size_t>(b[p + k]) * d;
            mx[k] = data.mask + static_cast<std::size_t>(a[p + k]) * d;
            my[k] = data.mask + static_cast<std::size_t>(b[p + k]) * d;
        }
        // Each sum runs over the dimensions in order; a term of a value missing in
        // either row adds +0.0, which leaves a sum of squares unchanged, and the present
        // counts step by 1.0 as in euclideanDistance.
        double sum[4] = {0.0, 0.0, 0.0, 0.0};
        double present[4] = {0.0, 0.0, 0.0, 0.0};
        for (std::size_t j = 0; j < d; ++j) {
            for (int k = 0; k < 4; ++k) {
                // The bitwise test matches euclideanDistance's two separate tests only while
                // present mask bytes share a set bit: 1 & 1 keeps the term, 1 & 2 would drop it.
                const bool keep = (mx[k][j] & my[k][j]) != 0;
                const double t = x[k][j] - y[k][j];
                const double sq = t * t;
                sum[k] += keep ? sq : 0.0;
                present[k] += keep ? 1.0 : 0.0;
            }
        }
        const double total = static_cast<double>(d);
        // Testing present first avoids 0 / 0, which would give NaN; d = 0 ends here too.
        for (int k = 0; k < 4; ++k) out[p + static_cast<std::size_t>(k)] = present[k] == 0.0 ? 0.0 : (sum[k] / present[k]) * total;
    }
    // Takes the last one to three pairs: for count = 10, pairs 8 and 9.
    for (; p < count; ++p) {
        out[p] = euclideanDistance(data.row(a[p]), data.maskRow(a[p]), data.row(b[p]), data.maskRow(b[p]));
    }
}

}  // namespace darvolune
