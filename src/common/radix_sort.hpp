#pragma once
// Sorting rows by their values, equal values in the order given: the doubles as unsigned
// keys in the same order, then a stable counting pass per byte of the keys from the least
// significant one. A pass costs a read of each row and its key and a write of the row,
// where a comparison sort costs about log2(count) comparisons per key, each a branch that
// cannot be predicted; a byte that every key shares (the sign and the exponent's high byte
// of values of one order of magnitude) costs no pass at all.
#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace darvolune {

// The key of a value that is not a NaN: ascending values give ascending keys, and equal
// values equal keys, except that -0.0 comes just below +0.0.
inline std::uint64_t radixKey(double value) {
    const auto bits = std::bit_cast<std::uint64_t>(value);
    return (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t{1} << 63);
}

// Sorts rows[0 .. count) (of any integer type) ascending by their keys keyOf[row], equal
// keys in their order before the sort; count below 2^32. Only the rows move: besides the
// keys, spareRows of count entries (overwritten) is all the room it takes, at the price
// of reading each key from wherever its row points.
template <class Row>
void radixSortRows(const std::uint64_t* keyOf, Row* rows, std::size_t count, Row* spareRows) {
    if (count < 2) return;
    // Every byte's counts in one pass over the rows.
    std::array<std::array<std::uint32_t, 256>, 8> counts{};
    for (std::size_t p = 0; p < count; ++p) {
        const std::uint64_t key = keyOf[rows[p]];
        for (std::size_t b = 0; b < 8; ++b) ++counts[b][(key >> (8 * b)) & 0xff];
    }
    Row* from = rows;
    Row* to = spareRows;
    const std::uint64_t firstKey = keyOf[rows[0]];
    for (std::size_t b = 0; b < 8; ++b) {
        std::array<std::uint32_t, 256>& start = counts[b];
        const unsigned shift = static_cast<unsigned>(8 * b);
        if (start[(firstKey >> shift) & 0xff] == count) continue;  // one byte for all
        std::uint32_t sum = 0;
        for (std::uint32_t& c : start) sum += std::exchange(c, sum);
        for (std::size_t p = 0; p < count; ++p) {
            const Row row = from[p];
            to[start[(keyOf[row] >> shift) & 0xff]++] = row;
        }
        std::swap(from, to);
    }
    if (from != rows) std::copy_n(from, count, rows);
}

}  // namespace darvolune
