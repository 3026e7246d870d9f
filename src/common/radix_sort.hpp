#pragma once
// Sorting doubles with a row each by their value, equal values in the order given: the
// doubles as unsigned keys in the same order, then a stable counting pass per byte of the
// keys from the least significant one. A pass costs two reads and a write of each key,
// where a comparison sort costs about log2(count) comparisons per key, each a branch that
// cannot be predicted; a byte that every key shares (the sign and the exponent's high byte of
// values of one order of magnitude) costs no pass at all.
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

// Sorts keys[0 .. count) ascending, rows[] (of any integer type) along with them, equal
// keys in their order before the sort; count below 2^32. spareKeys and spareRows hold
// count entries each and are overwritten.
template <class Row>
void radixSort(std::uint64_t* keys, Row* rows, std::size_t count, std::uint64_t* spareKeys, Row* spareRows) {
    if (count < 2) return;
    // Every byte's counts in one pass over the keys.
    std::array<std::array<std::uint32_t, 256>, 8> counts{};
    for (std::size_t p = 0; p < count; ++p) {
        const std::uint64_t key = keys[p];
        for (std::size_t b = 0; b < 8; ++b) ++counts[b][(key >> (8 * b)) & 0xff];
    }
    std::uint64_t* fromKeys = keys;
    Row* fromRows = rows;
    std::uint64_t* toKeys = spareKeys;
    Row* toRows = spareRows;
    for (std::size_t b = 0; b < 8; ++b) {
        std::array<std::uint32_t, 256>& start = counts[b];
        const unsigned shift = static_cast<unsigned>(8 * b);
        if (start[(fromKeys[0] >> shift) & 0xff] == count) continue;  // one byte for all
        std::uint32_t sum = 0;
        for (std::uint32_t& c : start) sum += std::exchange(c, sum);
        for (std::size_t p = 0; p < count; ++p) {
            const std::uint64_t key = fromKeys[p];
            const std::uint32_t slot = start[(key >> shift) & 0xff]++;
            toKeys[slot] = key;
            toRows[slot] = fromRows[p];
        }
        std::swap(fromKeys, toKeys);
        std::swap(fromRows, toRows);
    }
    if (fromKeys != keys) {
        std::copy_n(fromKeys, count, keys);
        std::copy_n(fromRows, count, rows);
    }
}

}  // namespace darvolune
