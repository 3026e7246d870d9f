#pragma once
// Building data matrices in memory for the unit tests: from literal rows (NaN marks a
// missing value) or at random from a seeded 64-bit generator of the test's own, so
// test data never depends on the program's random generator.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "input/data_matrix.hpp"

namespace darvolune::testdata {

inline constexpr double NA = std::numeric_limits<double>::quiet_NaN();

// Sets every row's complete flag: 1 when none of its values is missing.
inline void setCompleteFlags(ValueMatrix& m) {
    m.complete.assign(static_cast<std::size_t>(m.rows), 1);
    for (int i = 0; i < m.rows; ++i) {
        for (int j = 0; j < m.cols; ++j) {
            if (m.mask[static_cast<std::size_t>(i) * static_cast<std::size_t>(m.cols) + static_cast<std::size_t>(j)] == 0) {
                m.complete[static_cast<std::size_t>(i)] = 0;
            }
        }
    }
}

// Rows of `cols` values each; NaN is a missing value (stored as the missing-value marker).
inline ValueMatrix matrixFromRows(const std::vector<std::vector<double>>& rows, int cols) {
    ValueMatrix m;
    m.resize(static_cast<int>(rows.size()), cols);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        for (int j = 0; j < cols; ++j) {
            const double v = rows[i][static_cast<std::size_t>(j)];
            const std::size_t cell = i * static_cast<std::size_t>(cols) + static_cast<std::size_t>(j);
            m.setCell(cell, v, !std::isnan(v));
        }
    }
    setCompleteFlags(m);
    return m;
}

inline ValueMatrix matrixFromRows(const std::vector<std::vector<double>>& rows) {
    return matrixFromRows(rows, rows.empty() ? 0 : static_cast<int>(rows.front().size()));
}

// A double in [0, 1) from 53 random bits.
inline double unit(std::mt19937_64& gen) { return static_cast<double>(gen() >> 11) * 0x1.0p-53; }
inline int below(std::mt19937_64& gen, int n) { return static_cast<int>(gen() % static_cast<std::uint64_t>(n)); }

enum class Values {
    Continuous,     // uniform in [-10, 10)
    SmallIntegers,  // 0, 1, 2 or 3: many exact ties
    Extreme,        // a mix of ordinary values and +-1e308, +-1e154
};

inline double randomValue(std::mt19937_64& gen, Values kind) {
    switch (kind) {
        case Values::SmallIntegers:
            return static_cast<double>(below(gen, 4));
        case Values::Extreme: {
            static const double table[] = {1e308, -1e308, 1e154, -1e154, 0.5, -3.25, 7.0, 1e-300};
            if (below(gen, 3) == 0) return unit(gen) * 20.0 - 10.0;
            return table[below(gen, 8)];
        }
        case Values::Continuous:
        default:
            return unit(gen) * 20.0 - 10.0;
    }
}

// rows x cols values; each cell is missing with probability missingRate, and each row
// is missing entirely with probability emptyRowRate.
inline ValueMatrix randomMatrix(std::mt19937_64& gen, int rows, int cols, double missingRate, Values kind,
                                double emptyRowRate = 0.0) {
    ValueMatrix m;
    m.resize(rows, cols);
    for (int i = 0; i < rows; ++i) {
        const bool emptyRow = emptyRowRate > 0.0 && unit(gen) < emptyRowRate;
        for (int j = 0; j < cols; ++j) {
            const std::size_t cell = static_cast<std::size_t>(i) * static_cast<std::size_t>(cols) + static_cast<std::size_t>(j);
            const bool missing = emptyRow || (missingRate > 0.0 && unit(gen) < missingRate);
            const double v = randomValue(gen, kind);
            m.setCell(cell, v, !missing);
        }
    }
    setCompleteFlags(m);
    return m;
}

// A DataMatrix around a value matrix, with identifiers g1.., annotations a1.. and
// column labels c1...
inline DataMatrix dataMatrixFrom(ValueMatrix m) {
    DataMatrix data;
    data.numObjects = m.rows;
    data.numDimensions = m.cols;
    for (int i = 0; i < m.rows; ++i) {
        data.geneIDs.push_back(std::string("g").append(std::to_string(i + 1)));
        data.annotations.push_back(std::string("a").append(std::to_string(i + 1)));
    }
    for (int j = 0; j < m.cols; ++j) data.columnLabels.push_back(std::string("c").append(std::to_string(j + 1)));
    data.matrix = std::move(m);
    return data;
}

inline bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Any two vectors of doubles, whatever their allocators (the matrix's storage has its own).
template <class A, class B>
bool sameBits(const std::vector<double, A>& a, const std::vector<double, B>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

// The present values of dimension j of the members of group g, in row order: what the
// documented median selection runs over.
inline std::vector<double> groupColumn(const MatrixView& data, const std::vector<std::int32_t>& assignment, int g,
                                       int j) {
    std::vector<double> column;
    for (int i = 0; i < data.rows; ++i) {
        if (assignment[static_cast<std::size_t>(i)] == g && data.maskRow(i)[static_cast<std::size_t>(j)] != 0) {
            column.push_back(data.row(i)[static_cast<std::size_t>(j)]);
        }
    }
    return column;
}

// Every (group, dimension)'s present values in row order, in one scan: index g * cols + j.
inline std::vector<std::vector<double>> groupColumns(const MatrixView& data, const std::vector<std::int32_t>& assignment,
                                                     int groups) {
    std::vector<std::vector<double>> columns(static_cast<std::size_t>(groups) * static_cast<std::size_t>(data.cols));
    for (int i = 0; i < data.rows; ++i) {
        const std::size_t g = static_cast<std::size_t>(assignment[static_cast<std::size_t>(i)]);
        for (int j = 0; j < data.cols; ++j) {
            if (data.maskRow(i)[static_cast<std::size_t>(j)] != 0) {
                columns[g * static_cast<std::size_t>(data.cols) + static_cast<std::size_t>(j)].push_back(
                    data.row(i)[static_cast<std::size_t>(j)]);
            }
        }
    }
    return columns;
}

// Present values of the matrix made zeros of either sign, about one in oneIn.
inline void plantSignedZeros(std::mt19937_64& gen, ValueMatrix& m, int oneIn) {
    for (std::size_t cell = 0; cell < m.values.size(); ++cell) {
        if (m.mask[cell] != 0 && below(gen, oneIn) == 0) m.values[cell] = below(gen, 2) == 0 ? -0.0 : 0.0;
    }
}

// Every object in a group drawn at random.
inline std::vector<std::int32_t> randomAssignment(std::mt19937_64& gen, int rows, int groups) {
    std::vector<std::int32_t> assignment(static_cast<std::size_t>(rows));
    for (auto& a : assignment) a = below(gen, groups);
    return assignment;
}

// Up to `moves` objects drawn at random sent to a random group (a draw of the group an
// object is in moves nothing); the groups they left and joined are flagged in changed.
inline void moveAtRandom(std::mt19937_64& gen, std::vector<std::int32_t>& assignment, int groups, int moves,
                         std::vector<std::uint8_t>& changed) {
    const int rows = static_cast<int>(assignment.size());
    for (int k = 0; k < moves; ++k) {
        const std::size_t i = static_cast<std::size_t>(below(gen, rows));
        const std::int32_t to = below(gen, groups);
        if (to == assignment[i]) continue;
        changed[static_cast<std::size_t>(assignment[i])] = 1;
        changed[static_cast<std::size_t>(to)] = 1;
        assignment[i] = to;
    }
}

}  // namespace darvolune::testdata
