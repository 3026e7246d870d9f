// Cluster centres as means or medians of the present values, and the selection of a
// median without sorting.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "common/thread_pool.hpp"
#include "metrics/centres.hpp"
#include "test_data.hpp"

namespace darvolune {
namespace {

using testdata::NA;
using testdata::sameBits;

// Groups (d = 2), objects listed in row order with their group:
//   group 0: dimension 0 holds 1, 2, missing, 4; dimension 1 holds 5, missing, 1, 3
//   group 1: dimension 0 holds 4, 1, 3, 2;       dimension 1 is missing everywhere
//   group 2: no members
//   group 3: one member (6, -2)
//   group 4 (the last, as the scattered group of the penalized engines): (1, -3), (2, missing)
struct CentreFixture {
    ValueMatrix data = testdata::matrixFromRows({
        {1, 5},    // g0
        {4, NA},   // g1
        {2, NA},   // g0
        {1, NA},   // g1
        {NA, 1},   // g0
        {6, -2},   // g3
        {1, -3},   // g4
        {3, NA},   // g1
        {4, 3},    // g0
        {2, NA},   // g4
        {2, NA},   // g1
    });
    std::vector<std::int32_t> assignment = {0, 1, 0, 1, 0, 3, 4, 1, 0, 4, 1};
    static constexpr int kGroups = 5;
};

struct ExpectedCentre {
    int group;
    double mean[2];
    double median[2];
    std::uint8_t mask[2];
};

const ExpectedCentre kExpectedCentres[] = {
    {0, {7.0 / 3.0, 3.0}, {2.0, 3.0}, {1, 1}},  // means (1+2+4)/3 and (5+1+3)/3; medians of (1,2,4) and (5,1,3)
    {1, {2.5, 0.0}, {2.5, 0.0}, {1, 0}},        // (4,1,3,2): mean and median 2.5; no present value
    {2, {0.0, 0.0}, {0.0, 0.0}, {0, 0}},        // no members
    {3, {6.0, -2.0}, {6.0, -2.0}, {1, 1}},      // a single value
    {4, {1.5, -3.0}, {1.5, -3.0}, {1, 1}},      // two values give their mean
};

Centres filledWithGarbage(int groups, int dims) {
    Centres c;
    c.resize(groups, dims);
    std::fill(c.values.begin(), c.values.end(), 99.0);
    std::fill(c.mask.begin(), c.mask.end(), 1);
    return c;
}

TEST(Centres, MeansOfPresentValues) {
    CentreFixture f;
    Centres c = filledWithGarbage(CentreFixture::kGroups, 2);
    CentreScratch scratch;
    meanCentres(f.data.view(), f.assignment, c, scratch);
    for (const ExpectedCentre& e : kExpectedCentres) {
        for (int j = 0; j < 2; ++j) {
            SCOPED_TRACE(testing::Message() << "group " << e.group << ", dimension " << j);
            EXPECT_TRUE(sameBits(c.row(e.group)[static_cast<std::size_t>(j)], e.mean[j])) << c.row(e.group)[static_cast<std::size_t>(j)];
            EXPECT_EQ(c.maskRow(e.group)[static_cast<std::size_t>(j)], e.mask[j]);
        }
    }
}

TEST(Centres, MediansOfPresentValues) {
    CentreFixture f;
    const std::vector<double> before(f.data.values.begin(), f.data.values.end());
    Centres c = filledWithGarbage(CentreFixture::kGroups, 2);
    CentreScratch scratch;
    medianCentres(f.data.view(), f.assignment, c, scratch);
    for (const ExpectedCentre& e : kExpectedCentres) {
        for (int j = 0; j < 2; ++j) {
            SCOPED_TRACE(testing::Message() << "group " << e.group << ", dimension " << j);
            EXPECT_TRUE(sameBits(c.row(e.group)[static_cast<std::size_t>(j)], e.median[j])) << c.row(e.group)[static_cast<std::size_t>(j)];
            EXPECT_EQ(c.maskRow(e.group)[static_cast<std::size_t>(j)], e.mask[j]);
        }
    }
    EXPECT_TRUE(sameBits(f.data.values, before)) << "the data matrix was reordered";
}

TEST(Centres, MethodLetterSelectsMediansOnlyForM) {
    EXPECT_EQ(selectCentreMethod('m'), CentreMethod::Median);
    for (char letter : {'a', 'k', 'p', 'M', '\0'}) EXPECT_EQ(selectCentreMethod(letter), CentreMethod::Mean) << letter;
    CentreFixture f;
    Centres viaMethod = filledWithGarbage(CentreFixture::kGroups, 2);
    Centres direct = filledWithGarbage(CentreFixture::kGroups, 2);
    CentreScratch scratch;
    computeCentres(CentreMethod::Median, f.data.view(), f.assignment, viaMethod, scratch);
    medianCentres(f.data.view(), f.assignment, direct, scratch);
    EXPECT_TRUE(sameBits(viaMethod.values, direct.values));
    computeCentres(CentreMethod::Mean, f.data.view(), f.assignment, viaMethod, scratch);
    meanCentres(f.data.view(), f.assignment, direct, scratch);
    EXPECT_TRUE(sameBits(viaMethod.values, direct.values));
}

double sortedMedian(std::vector<double> x) {
    if (x.empty()) return 0.0;
    std::sort(x.begin(), x.end());
    const std::size_t h = x.size() / 2;
    return x.size() % 2 == 1 ? x[h] : (x[h - 1] + x[h]) * 0.5;
}

TEST(SelectMedian, SmallExamples) {
    struct Case {
        std::vector<double> x;
        double expected;
    };
    const Case cases[] = {
        {{}, 0.0},
        {{4.5}, 4.5},
        {{3, 8}, 5.5},
        {{5, 1, 3}, 3.0},
        {{4, 1, 3, 2}, 2.5},
        {{7, 7, 7, 7, 7}, 7.0},
        {{-1, -5, -3, -2}, -2.5},
        {{2, 2, 1, 1}, 1.5},
    };
    for (const Case& c : cases) {
        std::vector<double> x = c.x;
        EXPECT_TRUE(sameBits(selectMedian(x), c.expected)) << testing::PrintToString(c.x);
    }
}

// The partial partitioning must find the same value as sorting, bit for bit, for odd
// and even counts, with many ties and with negative values, and must only reorder the
// buffer.
TEST(SelectMedian, EqualsTheMedianOfTheSortedValues) {
    std::mt19937_64 gen(31337);
    enum Kind { Continuous, FewValues, TwoValues, Ascending, Descending, AllEqual, Organ };
    long checked = 0;
    for (int kind = Continuous; kind <= Organ; ++kind) {
        for (int count = 0; count <= 60; ++count) {
            for (int trial = 0; trial < 60; ++trial) {
                std::vector<double> x(static_cast<std::size_t>(count));
                for (int k = 0; k < count; ++k) {
                    double v = 0.0;
                    switch (kind) {
                        case Continuous: v = testdata::unit(gen) * 2000.0 - 1000.0; break;
                        case FewValues: v = static_cast<double>(testdata::below(gen, 5)) - 2.0; break;  // -2..2
                        case TwoValues: v = testdata::below(gen, 4) == 0 ? -7.25 : 3.5; break;
                        case Ascending: v = static_cast<double>(k / 3) - 4.0; break;
                        case Descending: v = 100.0 - static_cast<double>(k); break;
                        case AllEqual: v = -0.5; break;
                        case Organ: v = static_cast<double>(k < count / 2 ? k : count - k); break;
                    }
                    if (v == 0.0) v = 0.0;  // never -0.0, which compares equal to +0.0
                    x[static_cast<std::size_t>(k)] = v;
                }
                std::vector<double> buffer = x;
                const double got = selectMedian(buffer);
                const double expected = sortedMedian(x);
                ASSERT_TRUE(sameBits(got, expected))
                    << "kind " << kind << ", count " << count << ": " << got << " expected " << expected << " for "
                    << testing::PrintToString(x);
                std::vector<double> a = buffer;
                std::vector<double> b = x;
                std::sort(a.begin(), a.end());
                std::sort(b.begin(), b.end());
                ASSERT_EQ(a, b) << "the buffer is not a reordering of the values";
                ++checked;
                if (kind >= Ascending) break;  // deterministic arrays: one trial is enough
            }
        }
    }
    EXPECT_GT(checked, 10000);
}

// Independent centres: sums in row order divided once, medians by sorting.
void referenceCentres(const MatrixView& data, const std::vector<std::int32_t>& assignment, int groups, bool median,
                      std::vector<double>& values, std::vector<std::uint8_t>& mask) {
    const std::size_t d = static_cast<std::size_t>(data.cols);
    values.assign(static_cast<std::size_t>(groups) * d, 0.0);
    mask.assign(static_cast<std::size_t>(groups) * d, 0);
    for (int g = 0; g < groups; ++g) {
        for (std::size_t j = 0; j < d; ++j) {
            std::vector<double> present;
            for (int i = 0; i < data.rows; ++i) {
                if (assignment[static_cast<std::size_t>(i)] == g && data.maskRow(i)[j] != 0) present.push_back(data.row(i)[j]);
            }
            if (present.empty()) continue;
            double v = 0.0;
            if (median) {
                v = sortedMedian(present);
            } else {
                for (double p : present) v += p;
                v /= static_cast<double>(present.size());
            }
            values[static_cast<std::size_t>(g) * d + j] = v;
            mask[static_cast<std::size_t>(g) * d + j] = 1;
        }
    }
}

TEST(Centres, AgreeWithAnIndependentComputationOnRandomData) {
    std::mt19937_64 gen(5);
    for (int trial = 0; trial < 300; ++trial) {
        const int rows = 1 + testdata::below(gen, 30);
        const int dims = testdata::below(gen, 6);
        const int groups = 1 + testdata::below(gen, 6);
        const auto kind = trial % 2 == 0 ? testdata::Values::Continuous : testdata::Values::SmallIntegers;
        ValueMatrix m = testdata::randomMatrix(gen, rows, dims, 0.3, kind, 0.1);
        std::vector<std::int32_t> assignment(static_cast<std::size_t>(rows));
        for (auto& a : assignment) a = testdata::below(gen, groups);
        for (bool median : {false, true}) {
            Centres c = filledWithGarbage(groups, dims);
            CentreScratch scratch;
            if (median) {
                medianCentres(m.view(), assignment, c, scratch);
            } else {
                meanCentres(m.view(), assignment, c, scratch);
            }
            std::vector<double> values;
            std::vector<std::uint8_t> mask;
            referenceCentres(m.view(), assignment, groups, median, values, mask);
            ASSERT_TRUE(sameBits(c.values, values)) << "trial " << trial << (median ? " medians" : " means");
            ASSERT_EQ(c.mask, mask) << "trial " << trial;
        }
    }
}

// A median centre starts from the value the centre held before (a guess of the new
// median). Whatever it held, the result must be the bits of the documented selection
// over the present values in row order, signed zeros included: the selection returns
// whichever zero its partitioning leaves in place, so a column holding -0 and +0 tests
// that the order-dependent answer is kept.
TEST(Centres, MediansDoNotDependOnWhatTheCentresHeldBefore) {
    std::mt19937_64 gen(31);
    const double alphabet[] = {0.0, -0.0, 1.0, -1.0, 2.5, 4.9406564584124654e-324, -4.9406564584124654e-324, 1e308};
    int zeroColumns = 0;
    for (int trial = 0; trial < 400; ++trial) {
        const int rows = 1 + testdata::below(gen, 60);
        const int dims = 1 + testdata::below(gen, 11);
        const int groups = 1 + testdata::below(gen, 4);
        ValueMatrix m = testdata::randomMatrix(gen, rows, dims, trial % 3 == 0 ? 0.2 : 0.0, testdata::Values::Continuous);
        // Most trials draw from a small alphabet: long runs of ties, zeros of both signs
        // (or only one sign), subnormals whose mean rounds to a zero.
        const int letters = trial % 4 == 0 ? 0 : 2 + testdata::below(gen, 7);
        const bool withNegativeZero = trial % 2 == 0;
        for (std::size_t cell = 0; cell < m.values.size(); ++cell) {
            if (m.mask[cell] == 0 || letters == 0) continue;
            double v = alphabet[testdata::below(gen, letters)];
            if (!withNegativeZero && v == 0.0) v = 0.0;
            m.values[cell] = v;
        }
        std::vector<std::int32_t> assignment(static_cast<std::size_t>(rows));
        for (auto& a : assignment) a = testdata::below(gen, groups);

        // The documented selection over each (group, dimension) in row order.
        std::vector<double> expected(static_cast<std::size_t>(groups) * static_cast<std::size_t>(dims), 0.0);
        for (int g = 0; g < groups; ++g) {
            for (int j = 0; j < dims; ++j) {
                std::vector<double> present = testdata::groupColumn(m.view(), assignment, g, j);
                for (double v : present) zeroColumns += v == 0.0 && std::signbit(v) ? 1 : 0;
                expected[static_cast<std::size_t>(g * dims + j)] = selectMedian(present);
            }
        }
        // What the centres may hold before: garbage, the answer itself, its neighbours,
        // zeros of either sign, values of the data, NaN and infinities, or no value.
        for (int guess = 0; guess < 8; ++guess) {
            Centres c = filledWithGarbage(groups, dims);
            for (std::size_t k = 0; k < c.values.size(); ++k) {
                const double answer = expected[k];
                switch (guess) {
                    case 0: break;
                    case 1: c.values[k] = answer; break;
                    case 2: c.values[k] = std::nextafter(answer, 1e300); break;
                    case 3: c.values[k] = std::nextafter(answer, -1e300); break;
                    case 4: c.values[k] = testdata::below(gen, 2) == 0 ? 0.0 : -0.0; break;
                    case 5: c.values[k] = m.values[testdata::below(gen, static_cast<int>(m.values.size()))]; break;
                    case 6: c.values[k] = std::array<double, 3>{std::nan(""), HUGE_VAL, -HUGE_VAL}[testdata::below(gen, 3)]; break;
                    case 7: c.mask[k] = 0; break;
                }
            }
            CentreScratch scratch;
            medianCentres(m.view(), assignment, c, scratch);
            ASSERT_TRUE(sameBits(c.values, expected)) << "trial " << trial << ", guess kind " << guess;
        }
    }
    EXPECT_GT(zeroColumns, 100) << "too few negative zeros drawn to test them";
}

// Long columns whose centres held a value far from the median (tens or hundreds of ranks
// away): the ranks are first looked for within a band around where the two guesses put
// them, and otherwise by a selection over one side. Continuous and skewed values, and few
// distinct values (ties at the band's edges), odd and even counts, missing values.
TEST(Centres, MediansFarFromWhatTheCentresHeldAreTheSelection) {
    std::mt19937_64 gen(57);
    for (int trial = 0; trial < 120; ++trial) {
        const int rows = 200 + testdata::below(gen, 2800);
        const int dims = 8;
        const int groups = 1 + testdata::below(gen, 3);
        ValueMatrix m = testdata::randomMatrix(gen, rows, dims, trial % 3 == 0 ? 0.1 : 0.0, testdata::Values::Continuous);
        const int letters = trial % 2 == 1 ? 3 + testdata::below(gen, 200) : 0;
        for (std::size_t cell = 0; cell < m.values.size(); ++cell) {
            const double u = testdata::unit(gen);
            if (letters > 0) {
                m.values[cell] = std::floor(-std::log(1.0 - u) * letters * 0.25) * 0.25;  // skewed, with ties
            } else if (trial % 4 == 2) {
                m.values[cell] = -std::log(1.0 - u) * 3.0;  // skewed: the mean far from the median
            } else {
                m.values[cell] = u * 8.0 - 3.0;
            }
        }
        std::vector<std::int32_t> assignment(static_cast<std::size_t>(rows));
        for (auto& a : assignment) a = testdata::below(gen, groups);
        Centres c = filledWithGarbage(groups, dims);
        std::vector<double> expected(static_cast<std::size_t>(groups * dims));
        for (int g = 0; g < groups; ++g) {
            for (int j = 0; j < dims; ++j) {
                std::vector<double> present = testdata::groupColumn(m.view(), assignment, g, j);
                const std::size_t k = static_cast<std::size_t>(g * dims + j);
                expected[k] = selectMedian(present);
                // The centre held before: a value of the column at a rank far from the middle.
                std::sort(present.begin(), present.end());
                const double at = 0.05 + 0.9 * testdata::unit(gen);
                c.values[k] = present.empty() ? 0.0 : present[static_cast<std::size_t>(at * static_cast<double>(present.size() - 1))];
                c.mask[k] = 1;
            }
        }
        CentreScratch scratch;
        medianCentres(m.view(), assignment, c, scratch);
        ASSERT_TRUE(sameBits(c.values, expected)) << "trial " << trial;
    }
}

// A group whose block of dimensions does not fit its thread's share of the room for
// copies is copied four, two or one dimension at a time, and with no room beside one
// column its selections are made within it: the medians must be the same
// bits whatever the room, on one thread and on several, from the values and from the
// windows of a history.
TEST(Centres, MediansDoNotDependOnTheRoomForCopies) {
    std::mt19937_64 gen(91);
    ThreadPool pool(3);
    for (int trial = 0; trial < 8; ++trial) {
        const int rows = 4000 + testdata::below(gen, 1000);
        const int dims = 25 + testdata::below(gen, 16);  // above the parallel threshold; blocks with a tail
        const int groups = 2 + testdata::below(gen, 3);
        const auto kind = trial % 3 == 0 ? testdata::Values::SmallIntegers : testdata::Values::Continuous;
        ValueMatrix m = testdata::randomMatrix(gen, rows, dims, trial % 2 == 0 ? 0.004 : 0.0, kind);
        std::vector<std::int32_t> first(static_cast<std::size_t>(rows));
        for (auto& a : first) a = testdata::below(gen, groups);
        // Then twice a few objects move: the second call makes windows, the third reads them.
        std::vector<std::vector<std::int32_t>> calls = {first};
        for (int call = 1; call < 3; ++call) {
            calls.push_back(calls.back());
            for (int moves = 0; moves < rows / 40; ++moves) {
                calls.back()[static_cast<std::size_t>(testdata::below(gen, rows))] = testdata::below(gen, groups);
            }
        }
        std::vector<std::vector<double>> expected(calls.size());
        std::vector<std::uint8_t> mask;
        for (std::size_t call = 0; call < calls.size(); ++call) {
            referenceCentres(m.view(), calls[call], groups, true, expected[call], mask);
        }
        std::size_t largest = 0;
        for (int g = 0; g < groups; ++g) {
            const auto members = std::count(first.begin(), first.end(), g);
            largest = std::max(largest, static_cast<std::size_t>(members));
        }
        for (ThreadPool* p : {static_cast<ThreadPool*>(nullptr), &pool}) {
            const std::size_t threads = p != nullptr ? static_cast<std::size_t>(p->size()) : 1;
            // Room for the least (one column of the largest group, its selection made
            // within it), one column and a copy for its selection, 2, 4 or every
            // dimension of a block at a time beside one, and the default.
            for (std::size_t room : {std::size_t{1}, 2 * largest * threads, 3 * largest * threads, 5 * largest * threads,
                                     std::size_t{0}}) {
                SCOPED_TRACE("trial " + std::to_string(trial) + ", room " + std::to_string(room) + ", " +
                             std::to_string(threads) + " thread(s)");
                CentreScratch scratch;
                scratch.medianRoom = room;
                MedianHistory history;
                history.usesRanked = false;  // the selections, their room
                Centres c = filledWithGarbage(groups, dims);
                for (std::size_t call = 0; call < calls.size(); ++call) {
                    medianCentres(m.view(), calls[call], c, scratch, p, nullptr, nullptr, &history);
                    ASSERT_TRUE(sameBits(c.values, expected[call])) << "call " << call;
                }
            }
        }
    }
}

// Above the parallel threshold the centres are split over threads (by group and span of
// blocks of dimensions, as many spans as leave the threads a few tasks each); every
// value must still be the one-thread value, bit for bit, and the groups left out of a
// recomputation keep what they held.
TEST(Centres, ThreadPoolGivesTheSameBytes) {
    struct Shape {
        int dims;
        bool some;  // only the groups of even index are recomputed
    };
    // 47 dimensions: blocks of 16 and a narrower last one; 200: spans of several blocks.
    const Shape shapes[] = {{47, false}, {200, false}, {200, true}};
    const int rows = 2600;  // 2600 x 47 = 122200 cells, above the parallel threshold of 100000
    const int groups = 9;
    ThreadPool pool4(4);
    ThreadPool pool3(3);
    ThreadPool pool15(15);
    for (const Shape& shape : shapes) {
        std::mt19937_64 gen(77);
        ValueMatrix m = testdata::randomMatrix(gen, rows, shape.dims, 0.12, testdata::Values::Continuous, 0.01);
        std::vector<std::int32_t> assignment(static_cast<std::size_t>(rows));
        for (auto& a : assignment) a = testdata::below(gen, groups - 1);  // the last group stays empty
        std::vector<std::uint8_t> recompute(static_cast<std::size_t>(groups));
        for (int g = 0; g < groups; ++g) recompute[static_cast<std::size_t>(g)] = shape.some && g % 2 == 1 ? 0 : 1;
        std::vector<double> values;
        std::vector<std::uint8_t> mask;
        referenceCentres(m.view(), assignment, groups, false, values, mask);
        const std::size_t d = static_cast<std::size_t>(shape.dims);
        for (int g = 0; g < groups; ++g) {
            if (recompute[static_cast<std::size_t>(g)] != 0) continue;
            std::fill_n(values.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(g) * d), d, 99.0);
            std::fill_n(mask.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(g) * d), d, 1);
        }
        for (bool median : {false, true}) {
            if (median) {
                if (shape.some) continue;  // the medians' own tests cover their recomputation
                referenceCentres(m.view(), assignment, groups, true, values, mask);
            }
            for (ThreadPool* pool : {static_cast<ThreadPool*>(nullptr), &pool4, &pool3, &pool15}) {
                SCOPED_TRACE(testing::Message() << (median ? "medians" : "means") << ", " << shape.dims
                                                << " dimensions" << (shape.some ? ", some groups" : "") << ", "
                                                << (pool == nullptr ? 1 : pool->size()) << " threads");
                Centres c = filledWithGarbage(groups, shape.dims);
                CentreScratch scratch;
                if (median) {
                    medianCentres(m.view(), assignment, c, scratch, pool);
                } else {
                    meanCentres(m.view(), assignment, c, scratch, pool, recompute.data());
                }
                EXPECT_TRUE(sameBits(c.values, values));
                EXPECT_EQ(c.mask, mask);
            }
        }
    }
}

// Groups of a few dozen rows (no windows): medians with a history, read in the orders of
// the values or selected, on one thread and on several, some groups not recomputed,
// negative zeros in some dimensions, against the documented selection.
TEST(Centres, MediansWithAHistoryOnSmallGroupsAreTheDocumentedSelection) {
    std::mt19937_64 gen(37);
    ThreadPool pool(3);
    for (int trial = 0; trial < 60; ++trial) {
        // On threads, enough values for the centres to be split over them (and still
        // fewer than kHistoryRows rows per group).
        const bool onThreads = trial % 2 == 1;
        const int groups = onThreads ? 20 + testdata::below(gen, 10) : 2 + testdata::below(gen, 20);
        const int rows = onThreads ? groups * 100 : groups * (2 + testdata::below(gen, 60));
        const int dims = onThreads ? 100000 / rows + 1 + testdata::below(gen, 8) : 1 + testdata::below(gen, 40);
        const auto kind = trial % 3 == 0 ? testdata::Values::SmallIntegers : testdata::Values::Continuous;
        ValueMatrix m = testdata::randomMatrix(gen, rows, dims, trial % 4 < 2 ? 0.1 : 0.0, kind);
        if (trial % 4 == 1 || trial % 4 == 2) testdata::plantSignedZeros(gen, m, 100);
        std::vector<std::int32_t> assignment = testdata::randomAssignment(gen, rows, groups);
        ThreadPool* const threads = onThreads ? &pool : nullptr;
        const MatrixView view = m.view();
        Centres centres;
        centres.resize(groups, dims);
        CentreScratch scratch;
        MedianHistory history;
        history.usesRanked = trial % 5 < 3;  // else the selections, as on matrices too large for the orders
        std::vector<std::uint8_t> changed(static_cast<std::size_t>(groups), 1);
        for (int step = 0; step < (onThreads ? 12 : 40); ++step) {
            medianCentres(view, assignment, centres, scratch, threads, changed.data(), nullptr, &history);
            std::vector<std::vector<double>> columns = testdata::groupColumns(view, assignment, groups);
            for (std::size_t k = 0; k < columns.size(); ++k) {
                std::vector<double>& column = columns[k];
                ASSERT_EQ(centres.mask[k], column.empty() ? 0 : 1) << "trial " << trial << ", step " << step;
                ASSERT_TRUE(sameBits(centres.values[k], column.empty() ? 0.0 : selectMedian(column)))
                    << "trial " << trial << ", step " << step << ", cell " << k;
            }
            std::fill(changed.begin(), changed.end(), 0);
            const int moves = step % 9 == 0 ? rows / 2 : testdata::below(gen, 4);
            testdata::moveAtRandom(gen, assignment, groups, moves, changed);
        }
    }
}

}  // namespace
}  // namespace darvolune
