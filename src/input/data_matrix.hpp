#pragma once
// The loaded data: n objects (rows) of d dimensions (columns) in one contiguous
// row-major buffer, a byte mask beside it (1 = present, 0 = missing) and, per row, a
// flag telling that none of its values is missing. Missing entries hold the marker.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/large_pages.hpp"
#include "input/text_column.hpp"

namespace darvolune {

// 1e30 rounded to single precision, stored as a double.
inline constexpr double kMissingValue = static_cast<double>(1e30f);

// A non-owning view of a matrix of values and its mask, as the engines read it.
struct MatrixView {
    int rows = 0;
    int cols = 0;
    const double* values = nullptr;       // rows x cols, row-major
    const std::uint8_t* mask = nullptr;   // rows x cols, 1 = present
    const std::uint8_t* complete = nullptr;  // rows flags, 1 = no value missing

    std::span<const double> row(int i) const {
        return {values + static_cast<std::size_t>(i) * static_cast<std::size_t>(cols), static_cast<std::size_t>(cols)};
    }
    std::span<const std::uint8_t> maskRow(int i) const {
        return {mask + static_cast<std::size_t>(i) * static_cast<std::size_t>(cols), static_cast<std::size_t>(cols)};
    }
};

// Asks the memory for every cache line of the bytes [p, p + bytes), bytes > 0: one
// address in each line from the first on, and the last byte for the last line. Always
// inlined: GCC drops a prefetch that sits alone in a function of its own.
[[gnu::always_inline]] inline void prefetchBytes(const void* p, std::size_t bytes) {
    const char* b = static_cast<const char*>(p);
    for (std::size_t byte = 0; byte < bytes; byte += 64) __builtin_prefetch(b + byte);
    __builtin_prefetch(b + bytes - 1);
}

// Asks the memory for every cache line of row i's values and mask, ahead of a read of
// the row (a row rarely starts on a line, so a mask of more than 64 bytes may take three).
[[gnu::always_inline]] inline void prefetchRow(const MatrixView& data, std::size_t i) {
    const std::size_t d = static_cast<std::size_t>(data.cols);
    if (d == 0) return;  // no row to ask for
    prefetchBytes(data.values + i * d, d * sizeof(double));
    prefetchBytes(data.mask + i * d, d);
}

// An owning matrix of values and mask (the data, or a half of it in the estimation).
struct ValueMatrix {
    int rows = 0;
    int cols = 0;
    LargeVector<double> values;
    LargeVector<std::uint8_t> mask;
    std::vector<std::uint8_t> complete;

    void resize(int r, int c);
    // Cell `cell` (row-major) holds value, or, when not present, the missing-value marker.
    void setCell(std::size_t cell, double value, bool present) {
        values[cell] = present ? value : kMissingValue;
        mask[cell] = present ? 1 : 0;
    }
    // Copies row `from` of `source` into row `to`.
    void copyRow(int to, const MatrixView& source, int from);
    MatrixView view() const { return {rows, cols, values.data(), mask.data(), complete.data()}; }
};

struct DataMatrix {
    int numObjects = 0;     // n
    int numDimensions = 0;  // d
    ValueMatrix matrix;     // n x d values and mask
    TextColumn geneIDs;                     // n identifiers, as read
    TextColumn annotations;                 // n annotations, as read
    std::vector<std::string> columnLabels;  // d labels from the header line

    MatrixView view() const { return matrix.view(); }
    double value(int i, int j) const {
        return matrix.values[static_cast<std::size_t>(i) * static_cast<std::size_t>(numDimensions) + static_cast<std::size_t>(j)];
    }
    bool present(int i, int j) const {
        return matrix.mask[static_cast<std::size_t>(i) * static_cast<std::size_t>(numDimensions) + static_cast<std::size_t>(j)] != 0;
    }
};

}  // namespace darvolune
