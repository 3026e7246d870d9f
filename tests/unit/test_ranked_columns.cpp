// The orders of the values and each group's cuts in them, moved by the members that left
// or arrived (by their places in the orders or by their values): the medians read at the
// cuts against the documented selection over each group's values in row order, through
// sequences of moves (few, many, every member, a group emptied, one-member groups), with
// missing values, ties, even and odd counts and zeros of both signs; and median centres
// with a history that uses them, on one thread and on several, some groups not
// recomputed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "common/thread_pool.hpp"
#include "metrics/centres.hpp"
#include "metrics/ranked_columns.hpp"
#include "test_data.hpp"

namespace darvolune {
namespace {

using testdata::sameBits;

constexpr double kUntouched = 99.5;  // what a centre holds before a computation

bool holdsNegativeZero(const MatrixView& data, int j) {
    for (int i = 0; i < data.rows; ++i) {
        const double v = data.row(i)[static_cast<std::size_t>(j)];
        if (data.maskRow(i)[static_cast<std::size_t>(j)] != 0 && v == 0.0 && std::signbit(v)) return true;
    }
    return false;
}

// One computation as medianCentres makes it: every block of dimensions, in an order of
// its own, some groups flagged. With the pool, the orders are sorted on two threads and
// the blocks computed by two workers; without, as on one thread (where the cuts found
// afresh start from the members counted row by row).
void computeAll(RankedColumns& r, const MatrixView& data, const std::vector<std::int32_t>& assignment, int groups,
                std::size_t block, Centres& centres, const std::uint8_t* recompute, bool threaded = true) {
    static ThreadPool pool(2);
    r.prepare(data, assignment, static_cast<std::size_t>(groups), threaded ? &pool : nullptr);
    const std::size_t d = static_cast<std::size_t>(data.cols);
    std::vector<std::size_t> starts;
    for (std::size_t j0 = 0; j0 < d; j0 += block) starts.push_back(j0);
    std::reverse(starts.begin(), starts.end());
    int worker = 0;
    for (std::size_t j0 : starts) {
        r.compute(data, assignment, j0, std::min(block, d - j0), centres, recompute, worker);
        if (threaded) worker = 1 - worker;
    }
    r.finish(assignment);
}

enum class Moves { Few, AllOfThem, EmptyAndRefill, OneGroupTakesAll, OneMemberGroups };

struct Case {
    const char* name;
    testdata::Values kind;
    double missing;
    bool negativeZeros;
    Moves moves;
};

TEST(RankedColumns, MediansFollowTheMembersThroughMoves) {
    const Case cases[] = {
        {"ties", testdata::Values::SmallIntegers, 0.0, false, Moves::Few},
        {"ties, missing", testdata::Values::SmallIntegers, 0.2, false, Moves::Few},
        {"continuous, missing", testdata::Values::Continuous, 0.1, false, Moves::Few},
        {"negative zeros", testdata::Values::SmallIntegers, 0.1, true, Moves::Few},
        {"every member moves", testdata::Values::Continuous, 0.1, false, Moves::AllOfThem},
        {"a group emptied and refilled", testdata::Values::SmallIntegers, 0.1, false, Moves::EmptyAndRefill},
        {"one group takes every member", testdata::Values::Continuous, 0.0, false, Moves::OneGroupTakesAll},
        {"one-member groups", testdata::Values::SmallIntegers, 0.3, false, Moves::OneMemberGroups},
    };
    std::mt19937_64 gen(41);
    for (const Case& c : cases) {
        int moved = 0;  // cells checked after a computation that moved the cuts
        int even = 0;   // ... of them with an even count
        for (int trial = 0; trial < 6; ++trial) {
            const int groups = c.moves == Moves::OneMemberGroups ? 6 + testdata::below(gen, 6) : 2 + testdata::below(gen, 5);
            const int rows = c.moves == Moves::OneMemberGroups ? groups + 2 + testdata::below(gen, 4)
                                                               : 20 + testdata::below(gen, 300);
            const int dims = 1 + testdata::below(gen, 19);
            ValueMatrix m = testdata::randomMatrix(gen, rows, dims, c.missing, c.kind);
            if (c.negativeZeros) {
                // In about half of the dimensions.
                for (int j = 0; j < dims; ++j) {
                    if (testdata::below(gen, 2) == 0) continue;
                    for (int i = 0; i < rows; ++i) {
                        const std::size_t cell = static_cast<std::size_t>(i * dims + j);
                        if (m.mask[cell] != 0 && m.values[cell] == 0.0 && testdata::below(gen, 3) == 0) m.values[cell] = -0.0;
                        if (m.mask[cell] != 0 && testdata::below(gen, 60) == 0) m.values[cell] = -0.0;
                    }
                }
            }
            const MatrixView view = m.view();
            std::vector<std::int32_t> assignment(static_cast<std::size_t>(rows));
            for (std::size_t i = 0; i < assignment.size(); ++i) {
                assignment[i] = i < static_cast<std::size_t>(groups) ? static_cast<std::int32_t>(i) : testdata::below(gen, groups);
            }
            // The members moved by their places, or by their values (ties by row).
            RankedColumns ranked(trial % 2 == 0 ? kPlacedCellsMax : 0);
            // Blocks of any width up to the one the moves go a vector at a time for.
            const std::size_t block = 1 + static_cast<std::size_t>(testdata::below(gen, static_cast<int>(RankedColumns::kBlock)));
            std::vector<std::uint8_t> flags(static_cast<std::size_t>(groups), 1);
            bool fewMoved = false;
            for (int step = 0; step < 30; ++step) {
                Centres centres;
                centres.resize(groups, dims);
                std::fill(centres.values.begin(), centres.values.end(), kUntouched);
                std::fill(centres.mask.begin(), centres.mask.end(), 7);
                // Now and then only some groups are asked for (the others are left as they are).
                const bool some = step % 4 == 3;
                for (auto& f : flags) f = some ? static_cast<std::uint8_t>(testdata::below(gen, 2)) : 1;
                computeAll(ranked, view, assignment, groups, block, centres, some ? flags.data() : nullptr,
                           (trial + step) % 3 != 0);
                const std::string where = std::string(c.name) + ", trial " + std::to_string(trial) + ", step " + std::to_string(step);
                for (int j = 0; j < dims; ++j) {
                    ASSERT_EQ(ranked.kept(static_cast<std::size_t>(j)), !holdsNegativeZero(view, j)) << where;
                }
                for (int g = 0; g < groups; ++g) {
                    for (int j = 0; j < dims; ++j) {
                        const std::size_t k = static_cast<std::size_t>(g * dims + j);
                        if (!ranked.kept(static_cast<std::size_t>(j)) || flags[static_cast<std::size_t>(g)] == 0) {
                            ASSERT_TRUE(sameBits(centres.values[k], kUntouched)) << where << ", g " << g << ", j " << j;
                            ASSERT_EQ(centres.mask[k], 7) << where;
                            continue;
                        }
                        std::vector<double> column = testdata::groupColumn(view, assignment, g, j);
                        ASSERT_EQ(centres.mask[k], column.empty() ? 0 : 1) << where << ", g " << g << ", j " << j;
                        ASSERT_TRUE(sameBits(centres.values[k], column.empty() ? 0.0 : selectMedian(column)))
                            << where << ", g " << g << ", j " << j << ", " << column.size() << " values";
                        if (fewMoved) {
                            ++moved;
                            even += !column.empty() && column.size() % 2 == 0 ? 1 : 0;
                        }
                    }
                }
                // The next assignment.
                const int n = rows;
                int count = 0;
                switch (c.moves) {
                    case Moves::Few:
                        count = step % 7 == 6 ? n / 2 : 1 + testdata::below(gen, 4);
                        for (int k = 0; k < count; ++k) assignment[static_cast<std::size_t>(testdata::below(gen, n))] = testdata::below(gen, groups);
                        break;
                    case Moves::AllOfThem:
                        // Every member to the next group, now and then; few moves between.
                        if (step % 5 == 4) {
                            for (auto& a : assignment) a = (a + 1) % groups;
                            count = n;
                        } else {
                            assignment[static_cast<std::size_t>(testdata::below(gen, n))] = testdata::below(gen, groups);
                        }
                        break;
                    case Moves::EmptyAndRefill:
                        // Group 0 loses every member, stays empty, then takes a few back.
                        if (step % 10 == 3) {
                            for (auto& a : assignment) a = a == 0 ? 1 : a;
                            count = n;
                        } else if (step % 10 >= 6) {
                            assignment[static_cast<std::size_t>(testdata::below(gen, n))] = 0;
                        }
                        break;
                    case Moves::OneGroupTakesAll:
                        if (step % 10 == 4) {
                            std::fill(assignment.begin(), assignment.end(), 0);
                            count = n;
                        }
                        if (step % 10 == 8) {
                            for (auto& a : assignment) a = testdata::below(gen, groups);
                            count = n;
                        }
                        assignment[static_cast<std::size_t>(testdata::below(gen, n))] = testdata::below(gen, groups);
                        break;
                    case Moves::OneMemberGroups:
                        // Members trade places between groups of one or two.
                        std::swap(assignment[static_cast<std::size_t>(testdata::below(gen, n))],
                                  assignment[static_cast<std::size_t>(testdata::below(gen, n))]);
                        break;
                }
                fewMoved = count * 3 < n;
            }
        }
        EXPECT_GT(moved, 200) << c.name;
        EXPECT_GT(even, 50) << c.name;
    }
}

// The orders take 16-bit integers up to 65535 rows and 32-bit ones beyond, and the
// places are kept up to kPlacedCellsMax values (8 x 65536): at both sides of both
// changes, the medians through a fresh start, a few moves and many, against the
// documented selection (ties and missing values included), the same columns given
// matrices of every kind in turn.
TEST(RankedColumns, MediansAtEitherWidthOfTheOrders) {
    static_assert(kPlacedCellsMax == 8 * 65536, "the matrices below sit at both sides of the places' limit");
    std::mt19937_64 gen(53);
    RankedColumns ranked;
    struct Shape {
        int rows, dims;
        bool placed;
    };
    const Shape shapes[] = {
        {65536, 8, true},   // 32-bit orders, with places
        {65535, 8, true},   // 16-bit
        {70001, 8, false},  // 32-bit, moves by value
        {65535, 9, false},  // 16-bit, moves by value
        {1000, 8, true},
    };
    for (const auto& [rows, dims, placed] : shapes) {
        const int groups = 4;
        ValueMatrix m = testdata::randomMatrix(gen, rows, dims, 0.05,
                                               rows % 2 == 0 ? testdata::Values::SmallIntegers : testdata::Values::Continuous);
        std::vector<std::int32_t> assignment = testdata::randomAssignment(gen, rows, groups);
        for (int step = 0; step < 4; ++step) {
            // The last rows are the ones whose places need the wider integers.
            const MatrixView view = m.view();
            Centres centres;
            centres.resize(groups, dims);
            computeAll(ranked, view, assignment, groups, 2, centres, nullptr, step % 2 == 0);
            ASSERT_EQ(ranked.placesKept(), placed) << rows << " x " << dims;
            for (int g = 0; g < groups; ++g) {
                for (int j = 0; j < dims; ++j) {
                    std::vector<double> column = testdata::groupColumn(view, assignment, g, j);
                    ASSERT_TRUE(sameBits(centres.values[static_cast<std::size_t>(g * dims + j)], selectMedian(column)))
                        << rows << " rows, step " << step << ", g " << g << ", j " << j;
                }
            }
            // Few moves, then many (the cuts found afresh), then few, among the last rows too.
            const int moves = step == 1 ? rows / 2 : 50;
            for (int k = 0; k < moves; ++k) {
                const int i = k % 2 == 0 ? rows - 1 - testdata::below(gen, 100) : testdata::below(gen, rows);
                assignment[static_cast<std::size_t>(i)] = testdata::below(gen, groups);
            }
        }
    }
}

// Another matrix given to the same columns: its own orders are made.
TEST(RankedColumns, OtherDataIsOrderedAnew) {
    std::mt19937_64 gen(43);
    ValueMatrix a = testdata::randomMatrix(gen, 120, 5, 0.1, testdata::Values::Continuous);
    ValueMatrix b = testdata::randomMatrix(gen, 120, 5, 0.1, testdata::Values::SmallIntegers);
    std::vector<std::int32_t> assignment(120);
    for (auto& x : assignment) x = testdata::below(gen, 3);
    RankedColumns ranked;
    for (int step = 0; step < 6; ++step) {
        const MatrixView view = (step % 2 == 0 ? a : b).view();
        Centres centres;
        centres.resize(3, 5);
        computeAll(ranked, view, assignment, 3, 2, centres, nullptr);
        for (int g = 0; g < 3; ++g) {
            for (int j = 0; j < 5; ++j) {
                const std::vector<double> column = testdata::groupColumn(view, assignment, g, j);
                std::vector<double> copy = column;
                ASSERT_TRUE(sameBits(centres.values[static_cast<std::size_t>(g * 5 + j)], selectMedian(copy))) << step;
            }
        }
        assignment[static_cast<std::size_t>(testdata::below(gen, 120))] = testdata::below(gen, 3);
    }
}

// Median centres with a history as the engine computes them, the orders of the values in
// use: on one thread and on several (cuts found afresh and moved by many members above
// the threshold for threads, moved by a few below it), dimensions with
// zeros of both signs left to the selection, only the changed groups flagged.
TEST(RankedColumns, MediansWithAHistoryAreTheDocumentedSelection) {
    std::mt19937_64 gen(47);
    ThreadPool pool(3);
    for (int trial = 0; trial < 16; ++trial) {
        const bool onThreads = trial % 2 == 1;
        const int groups = 2 + testdata::below(gen, 12);
        const int rows = onThreads ? 2000 + testdata::below(gen, 1000) : groups * (1 + testdata::below(gen, 200));
        // On threads, enough values for the computations that move the cuts by a few
        // hundred members to be split over them too.
        const int dims = onThreads ? 60 + testdata::below(gen, 20) : 1 + testdata::below(gen, 30);
        const auto kind = trial % 3 == 0 ? testdata::Values::SmallIntegers : testdata::Values::Continuous;
        ValueMatrix m = testdata::randomMatrix(gen, rows, dims, trial % 4 < 2 ? 0.1 : 0.0, kind);
        if (trial % 4 == 1 || trial % 4 == 2) testdata::plantSignedZeros(gen, m, 300);
        std::vector<std::int32_t> assignment = testdata::randomAssignment(gen, rows, groups);
        ThreadPool* const threads = onThreads ? &pool : nullptr;
        const MatrixView view = m.view();
        Centres centres;
        centres.resize(groups, dims);
        CentreScratch scratch;
        MedianHistory history;
        // The members moved by their places, or by their values.
        if (trial % 4 >= 2) history.ranked = RankedColumns(0);
        std::vector<std::uint8_t> changed(static_cast<std::size_t>(groups), 1);
        int calls = 0;
        const std::function<void()> alongside = [&calls] { ++calls; };
        for (int step = 0; step < 14; ++step) {
            if (step == 5) history.clear();  // a new pass
            medianCentres(view, assignment, centres, scratch, threads, changed.data(), &alongside, &history);
            ASSERT_EQ(calls, step + 1) << "trial " << trial;
            std::vector<std::vector<double>> columns = testdata::groupColumns(view, assignment, groups);
            for (std::size_t k = 0; k < columns.size(); ++k) {
                std::vector<double>& column = columns[k];
                ASSERT_EQ(centres.mask[k], column.empty() ? 0 : 1) << "trial " << trial << ", step " << step;
                ASSERT_TRUE(sameBits(centres.values[k], column.empty() ? 0.0 : selectMedian(column)))
                    << "trial " << trial << ", step " << step << ", cell " << k;
            }
            std::fill(changed.begin(), changed.end(), 0);
            const int moves = step % 6 == 0 ? rows / 2 : step % 6 == 3 ? rows * 3 / 10 : testdata::below(gen, 20);
            testdata::moveAtRandom(gen, assignment, groups, moves, changed);
        }
    }
}

}  // namespace
}  // namespace darvolune
