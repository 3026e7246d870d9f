// The byte-wise sort of the medians' orders against a comparison sort of (value, row)
// pairs: the same rows in the same order on values of every kind (signs, magnitudes from
// subnormal to infinite, ties, one order of magnitude, sorted and reversed input), and
// the keys themselves ordered as the values are.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "common/radix_sort.hpp"

namespace darvolune {
namespace {

// Rows of values sorted both ways, the rows compared: all of them, or every third one
// (rows that are not consecutive, as where values are missing).
void expectSortedAsPairs(const std::vector<double>& values, const std::string& name) {
    const std::size_t n = values.size();
    std::vector<std::uint64_t> keyOf(n);
    for (std::size_t i = 0; i < n; ++i) keyOf[i] = radixKey(values[i]);
    for (const std::size_t step : {std::size_t{1}, std::size_t{3}}) {
        std::vector<std::int32_t> rows, spareRows;
        std::vector<std::pair<double, std::int32_t>> pairs;
        for (std::size_t i = 0; i < n; i += step) {
            rows.push_back(static_cast<std::int32_t>(i));
            pairs.emplace_back(values[i], static_cast<std::int32_t>(i));
        }
        spareRows.resize(rows.size());
        radixSortRows(keyOf.data(), rows.data(), rows.size(), spareRows.data());
        std::sort(pairs.begin(), pairs.end());
        for (std::size_t p = 0; p < rows.size(); ++p) {
            ASSERT_EQ(rows[p], pairs[p].second) << name << ", every " << step << ", place " << p << " of " << rows.size();
        }
    }
}

TEST(RadixSort, OrdersRowsAsAComparisonSortOfValueAndRow) {
    std::mt19937_64 gen(71);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    const double inf = std::numeric_limits<double>::infinity();
    const double tiny = std::numeric_limits<double>::denorm_min();
    struct Case {
        const char* name;
        std::size_t count;
        std::function<double(std::size_t)> value;
    };
    const Case cases[] = {
        {"none", 0, [](std::size_t) { return 0.0; }},
        {"one", 1, [](std::size_t) { return -3.5; }},
        {"two, descending", 2, [](std::size_t i) { return i == 0 ? 2.0 : 1.0; }},
        {"all equal", 300, [](std::size_t) { return 7.25; }},
        {"ties among small integers", 5000,
         [&](std::size_t) { return static_cast<double>(static_cast<int>(gen() % 9) - 4); }},
        {"both signs, every magnitude", 4000,
         [&](std::size_t) { return unit(gen) * std::ldexp(1.0, static_cast<int>(gen() % 2000) - 1000); }},
        {"one order of magnitude (high bytes shared)", 4000, [&](std::size_t) { return 8.0 + unit(gen); }},
        {"subnormals, zeros, infinities, extremes", 3000,
         [&](std::size_t i) {
             const double special[] = {0.0, tiny, -tiny, 3 * tiny, inf, -inf, std::numeric_limits<double>::max(),
                                       -std::numeric_limits<double>::max(), std::numeric_limits<double>::min()};
             return i % 3 == 0 ? special[gen() % 9] : unit(gen);
         }},
        {"ascending", 2000, [](std::size_t i) { return static_cast<double>(i) * 0.5 - 300.0; }},
        {"descending", 2000, [](std::size_t i) { return 300.0 - static_cast<double>(i) * 0.5; }},
        {"negative only", 2500, [&](std::size_t) { return -std::fabs(unit(gen)) * 1e6; }},
    };
    for (const Case& c : cases) {
        std::vector<double> values(c.count);
        for (std::size_t i = 0; i < c.count; ++i) values[i] = c.value(i);
        expectSortedAsPairs(values, c.name);
    }
}

// Ascending values give ascending keys; equal values equal keys; -0.0 falls just below
// +0.0 (the orders keep no dimension that holds a negative zero).
TEST(RadixSort, KeysFollowTheValues) {
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<double> ascending = {-inf, -1e308, -2.0, -1.0, -std::numeric_limits<double>::denorm_min(), -0.0,
                                           0.0, std::numeric_limits<double>::denorm_min(), 1e-300, 1.0, 1.5, 1e308, inf};
    for (std::size_t i = 1; i < ascending.size(); ++i) {
        EXPECT_LT(radixKey(ascending[i - 1]), radixKey(ascending[i])) << ascending[i - 1] << " and " << ascending[i];
    }
    EXPECT_EQ(radixKey(2.5), radixKey(5.0 / 2.0));
}

}  // namespace
}  // namespace darvolune
