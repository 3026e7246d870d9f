// Windows of values near a median, kept between centre computations: the window ops
// against a plain multiset, and median centres with a history against median centres
// computed by the documented selection, over sequences of moves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "common/thread_pool.hpp"
#include "metrics/centres.hpp"
#include "metrics/median_windows.hpp"
#include "test_data.hpp"

namespace darvolune {
namespace {

using testdata::sameBits;

double sortedMedian(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) * 0.5;
}

// What a window claims about the multiset: it holds exactly the values in [lo, hi], in
// ascending order, and counts the others on each side.
void expectDescribes(const MedianWindow& w, const double* held, const std::vector<double>& values) {
    ASSERT_EQ(w.count(), static_cast<std::int32_t>(values.size()));
    std::vector<double> inside;
    std::int32_t below = 0;
    std::int32_t above = 0;
    for (double v : values) {
        if (v < w.lo) {
            ++below;
        } else if (v > w.hi) {
            ++above;
        } else {
            inside.push_back(v);
        }
    }
    std::sort(inside.begin(), inside.end());
    ASSERT_EQ(w.below, below);
    ASSERT_EQ(w.above, above);
    ASSERT_EQ(std::vector<double>(held, held + w.size), inside);
}

// Random arrivals and departures, from a small alphabet (long runs of ties, which make
// the window shed whole runs) or from a continuous range; the window is remade from the
// values whenever it gives up or cannot answer, as medianCentres does.
TEST(MedianWindows, FollowAMultisetThroughArrivalsAndDepartures) {
    std::mt19937_64 gen(11);
    int answered = 0;
    int remade = 0;
    for (int trial = 0; trial < 200; ++trial) {
        const int letters = trial % 3 == 0 ? 0 : 2 + testdata::below(gen, 40);
        auto draw = [&] {
            return letters == 0 ? testdata::unit(gen) * 20.0 - 10.0 : static_cast<double>(testdata::below(gen, letters));
        };
        std::vector<double> values(static_cast<std::size_t>(testdata::below(gen, 200)));
        for (double& v : values) v = draw();
        MedianWindow w;
        double held[kWindowCapacity];
        auto remake = [&] {
            ++remade;
            double middle = 0.0;
            if (!values.empty()) {
                std::vector<double> sorted = values;
                std::sort(sorted.begin(), sorted.end());
                middle = sorted[(sorted.size() - 1) / 2];
            }
            // As the engine remakes it: within the width of the window it had, when that tells.
            if (!makeWindowWithin(values, middle, w.hi - w.lo, w, held)) makeWindow(values, middle, w, held);
        };
        remake();
        for (int step = 0; step < 300; ++step) {
            const bool arrive = values.empty() || testdata::below(gen, 2) == 0;
            bool kept = true;
            if (arrive) {
                const double v = draw();
                values.push_back(v);
                if (w.valid != 0) kept = windowInsert(w, held, v);
            } else {
                const std::size_t at = static_cast<std::size_t>(testdata::below(gen, static_cast<int>(values.size())));
                const double v = values[at];
                values.erase(values.begin() + static_cast<std::ptrdiff_t>(at));
                if (w.valid != 0) kept = windowRemove(w, held, v);
            }
            if (w.valid != 0) {
                ASSERT_TRUE(kept) << "trial " << trial << ", step " << step;
                ASSERT_NO_FATAL_FAILURE(expectDescribes(w, held, values)) << "trial " << trial << ", step " << step;
                double median = 0.0;
                if (windowMedian(w, held, median)) {
                    ++answered;
                    ASSERT_TRUE(sameBits(median, sortedMedian(values))) << "trial " << trial << ", step " << step;
                    continue;
                }
            }
            remake();
        }
    }
    // Both paths must have been taken often.
    EXPECT_GT(answered, 20000);
    EXPECT_GT(remade, 2000);
}

// A window made of a long column against one worked out from the sorted values: the
// kWindowSide nearest values on each side of the middle, less those equal to the farthest
// kept one when a side has more, and the counts beyond. A window made within a reach is
// that window or nothing.
TEST(MedianWindows, LongColumnsKeepTheNearestValuesOnEachSide) {
    struct Case {
        const char* name;
        int count;
        int letters;      // 0: continuous values
        bool nearSample;  // the sampled places hold values next to the middle
    };
    const Case cases[] = {
        {"continuous, 600 values", 600, 0, false},
        {"continuous, 5000 values", 5000, 0, false},
        {"few distinct values", 3000, 60, false},
        {"the nearest values at regular places", 1024, 0, true},
    };
    std::mt19937_64 gen(31);
    int madeWithin = 0;
    for (const Case& c : cases) {
        for (int trial = 0; trial < 20; ++trial) {
            std::vector<double> values(static_cast<std::size_t>(c.count));
            for (std::size_t i = 0; i < values.size(); ++i) {
                values[i] = c.letters > 0 ? static_cast<double>(testdata::below(gen, c.letters)) : testdata::unit(gen) * 10.0 - 5.0;
                // Every 16th value a hair from 0, the middle below; the others farther.
                if (c.nearSample) values[i] = i % 16 == 0 ? 1e-9 * static_cast<double>(i + 1) * (i % 32 == 0 ? 1 : -1)
                                                          : (values[i] < 0.0 ? values[i] - 1.0 : values[i] + 1.0);
            }
            std::vector<double> sorted = values;
            std::sort(sorted.begin(), sorted.end());
            // The lower middle value, or on some trials a value away from it.
            const std::size_t rank = trial % 4 == 3 ? sorted.size() / 5 : (sorted.size() - 1) / 2;
            const double middle = c.nearSample ? 0.0 : sorted[rank];
            MedianWindow w;
            double held[kWindowCapacity];
            makeWindow(values, middle, w, held);
            const std::string where = std::string(c.name) + ", trial " + std::to_string(trial);
            const auto ties = std::count(values.begin(), values.end(), middle);
            // Within a reach: the same window, or false and the window untouched.
            const double width = w.valid != 0 && std::isfinite(w.hi - w.lo) ? w.hi - w.lo : 1.0;
            int within = 0;
            for (const double reach : {width * 0.3, width * 0.51, width, width * 2.0, width * 40.0, 0.0}) {
                MedianWindow v;
                v.lo = -7.0;
                double kept[kWindowCapacity];
                if (!makeWindowWithin(values, middle, reach, v, kept)) {
                    EXPECT_TRUE(v.lo == -7.0 && v.valid == 0) << where << ", reach " << reach;
                    continue;
                }
                ++within;
                ASSERT_EQ(w.valid, 1) << where << ", reach " << reach;
                EXPECT_TRUE(sameBits(v.lo, w.lo) && sameBits(v.hi, w.hi) && v.below == w.below && v.above == w.above)
                    << where << ", reach " << reach;
                ASSERT_EQ(v.size, w.size) << where << ", reach " << reach;
                EXPECT_EQ(std::vector<double>(kept, kept + v.size), std::vector<double>(held, held + w.size))
                    << where << ", reach " << reach;
            }
            if (ties > kWindowTies) {
                EXPECT_EQ(w.valid, 0) << where;
                EXPECT_EQ(within, 0) << where;
                continue;
            }
            madeWithin += within;
            ASSERT_EQ(w.valid, 1) << where;
            ASSERT_NO_FATAL_FAILURE(expectDescribes(w, held, values)) << where;
            std::vector<double> below;
            std::vector<double> above;
            for (double v : sorted) {
                if (v < middle) below.push_back(v);
                if (v > middle) above.push_back(v);
            }
            std::int32_t expectBelow = 0;
            double expectLo = -HUGE_VAL;
            const std::size_t side = static_cast<std::size_t>(kWindowSide);
            if (below.size() > side) {
                const double farthest = below[below.size() - side];
                const auto kept = std::count_if(below.begin(), below.end(), [&](double v) { return v > farthest; });
                expectBelow = static_cast<std::int32_t>(below.size()) - static_cast<std::int32_t>(kept);
                expectLo = kept > 0 ? below[below.size() - static_cast<std::size_t>(kept)] : middle;
            }
            std::int32_t expectAbove = 0;
            double expectHi = HUGE_VAL;
            if (above.size() > side) {
                const double farthest = above[side - 1];
                const auto kept = std::count_if(above.begin(), above.end(), [&](double v) { return v < farthest; });
                expectAbove = static_cast<std::int32_t>(above.size()) - static_cast<std::int32_t>(kept);
                expectHi = kept > 0 ? above[static_cast<std::size_t>(kept) - 1] : middle;
            }
            EXPECT_EQ(w.below, expectBelow) << where;
            EXPECT_EQ(w.above, expectAbove) << where;
            EXPECT_TRUE(sameBits(w.lo, expectLo)) << where << ": lo " << w.lo << " expected " << expectLo;
            EXPECT_TRUE(sameBits(w.hi, expectHi)) << where << ": hi " << w.hi << " expected " << expectHi;
        }
    }
    EXPECT_GT(madeWithin, 100);  // the reaches near the window's width tell it
}

TEST(MedianWindows, GiveUpOnNegativeZeroAndManyTies) {
    MedianWindow w;
    double held[kWindowCapacity];
    const std::vector<double> values = {1.0, 2.0, 0.0, 3.0};
    makeWindow(values, 1.0, w, held);
    ASSERT_EQ(w.valid, 1);
    EXPECT_FALSE(windowInsert(w, held, -0.0));  // which zero a median is depends on the order
    std::vector<double> ties(static_cast<std::size_t>(kWindowTies) + 1, 5.0);
    ties.push_back(4.0);
    makeWindow(ties, 5.0, w, held);
    EXPECT_EQ(w.valid, 0);
}

// A pass as the engine runs it: a first computation, then many computations after a few
// (or many) objects moved, with only the changed groups flagged; every centre must be the
// bits of the documented selection over the group's values in row order. Values with missing cells, ties, zeros of both signs.
TEST(MedianWindows, MediansWithAHistoryAreTheDocumentedSelection) {
    std::mt19937_64 gen(23);
    ThreadPool pool(3);
    int zeroColumns = 0;
    for (int trial = 0; trial < 24; ++trial) {
        const int groups = 2 + testdata::below(gen, 3);
        const int rows = 128 * groups + testdata::below(gen, 300);  // enough members per group for a history
        const int dims = 1 + testdata::below(gen, 19);
        const auto kind = trial % 3 == 0 ? testdata::Values::SmallIntegers : testdata::Values::Continuous;
        ValueMatrix m = testdata::randomMatrix(gen, rows, dims, trial % 2 == 0 ? 0.1 : 0.0, kind);
        if (trial % 4 == 1) {
            testdata::plantSignedZeros(gen, m, 200);
            ++zeroColumns;
        }
        std::vector<std::int32_t> assignment = testdata::randomAssignment(gen, rows, groups);
        ThreadPool* const threads = trial % 2 == 0 ? nullptr : &pool;
        Centres withHistory;
        withHistory.resize(groups, dims);
        CentreScratch scratch;
        MedianHistory history;
        history.usesRanked = false;  // the windows, as on matrices too large for the orders
        std::vector<std::uint8_t> changed(static_cast<std::size_t>(groups), 1);
        for (int step = 0; step < 40; ++step) {
            medianCentres(m.view(), assignment, withHistory, scratch, threads, changed.data(), nullptr, &history);
            // The documented selection over each (group, dimension) in row order.
            std::vector<double> expected(static_cast<std::size_t>(groups * dims), 0.0);
            std::vector<std::uint8_t> present(static_cast<std::size_t>(groups * dims), 0);
            for (int g = 0; g < groups; ++g) {
                for (int j = 0; j < dims; ++j) {
                    std::vector<double> column = testdata::groupColumn(m.view(), assignment, g, j);
                    present[static_cast<std::size_t>(g * dims + j)] = column.empty() ? 0 : 1;
                    expected[static_cast<std::size_t>(g * dims + j)] = selectMedian(column);
                }
            }
            ASSERT_TRUE(sameBits(withHistory.values, expected)) << "trial " << trial << ", step " << step;
            ASSERT_EQ(withHistory.mask, present) << "trial " << trial << ", step " << step;
            // Mostly a few moves (the windows answer), sometimes many (they are remade).
            std::fill(changed.begin(), changed.end(), 0);
            const int moves = step % 9 == 0 ? rows / 3 : testdata::below(gen, 12);
            testdata::moveAtRandom(gen, assignment, groups, moves, changed);
        }
    }
    EXPECT_GT(zeroColumns, 3);
}

}  // namespace
}  // namespace darvolune
