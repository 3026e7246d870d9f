// Sorted columns of each group's present values, brought up to date from the members
// that moved: their values against a sort of each group's column, their medians against
// the documented selection, and median centres with a history on groups too small for
// windows (where the sorted columns are used) against the documented selection.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "common/thread_pool.hpp"
#include "metrics/centres.hpp"
#include "metrics/sorted_columns.hpp"
#include "test_data.hpp"

namespace darvolune {
namespace {

using testdata::sameBits;

// Looks at the whole column whatever the grouping, so one present negative zero anywhere rules the
// dimension out for every group. A missing cell does not count, even if its stored value is -0.0.
bool holdsNegativeZero(const MatrixView& data, int j) {
    for (int i = 0; i < data.rows; ++i) {
        const double v = data.row(i)[static_cast<std::size_t>(j)];
        // v == 0.0 holds for both zeros, so only the sign bit tells -0.0 from 0.0.
        if (data.maskRow(i)[static_cast<std::size_t>(j)] != 0 && v == 0.0 && std::signbit(v)) return true;
    }
    return false;
}

// One computation as medianCentres makes it: every group and block of dimensions refreshed.
void refreshAll(SortedColumns& s, const MatrixView& data, const std::vector<std::int32_t>& assignment, int groups,
                std::size_t block) {
    // The order matters: prepare with the new assignment, then every group and block, then finish
    // with that same assignment before the caller changes it.
    s.prepare(data, assignment, static_cast<std::size_t>(groups), 1);
    const std::size_t d = static_cast<std::size_t>(data.cols);
    for (int g = 0; g < groups; ++g) {
        for (std::size_t j0 = 0; j0 < d; j0 += block) {
            // The last block is cut to what is left: 10 dimensions in blocks of 4 are refreshed as
            // 4, 4 and 2.
            s.refresh(data, static_cast<std::size_t>(g), j0, std::min(block, d - j0), 0);
        }
    }
    s.finish(assignment);
}

// How the assignment changes between two computations; the switch at the end of each step carries
// it out.
enum class Moves { Few, AllOfThem, EmptyAndRefill, OneGroupTakesAll };

struct Case {
    const char* name;
    testdata::Values kind;
    double missing;
    bool negativeZeros;
    Moves moves;
};

// Sequences of moves; after each computation every sorted group's kept dimensions hold
// exactly its members' present values, ascending, and give the selection's median bits.
TEST(SortedColumns, FollowTheMembersThroughMoves) {
    // Small integers give many equal values, and zeros that can be turned negative.
    const Case cases[] = {
        {"ties", testdata::Values::SmallIntegers, 0.0, false, Moves::Few},
        {"ties, missing", testdata::Values::SmallIntegers, 0.2, false, Moves::Few},
        {"continuous, missing", testdata::Values::Continuous, 0.1, false, Moves::Few},
        {"negative zeros", testdata::Values::SmallIntegers, 0.1, true, Moves::Few},
        {"every member moves", testdata::Values::Continuous, 0.1, false, Moves::AllOfThem},
        {"a group emptied and refilled", testdata::Values::SmallIntegers, 0.1, false, Moves::EmptyAndRefill},
        {"one group takes every member", testdata::Values::Continuous, 0.0, false, Moves::OneGroupTakesAll},
    };
    // One generator with a fixed seed serves all cases in turn, so adding or reordering a case
    // changes the data of those after it.
    std::mt19937_64 gen(31);
    for (const Case& c : cases) {
        int updated = 0;  // sorted groups checked after a computation with movers
        for (int trial = 0; trial < 6; ++trial) {
            const int groups = 2 + testdata::below(gen, 5);
            const int rows = 20 + testdata::below(gen, 300);
            const int dims = 1 + testdata::below(gen, 19);
            ValueMatrix m = testdata::randomMatrix(gen, rows, dims, c.missing, c.kind);
            if (c.negativeZeros) {
                for (std::size_t cell = 0; cell < m.values.size(); ++cell) {
                    // About a third of the present zeros turn negative, which leaves 0.0 and -0.0
                    // mixed in a column; the next line also overwrites about one present cell in
                    // 60, whatever its value.
                    if (m.mask[cell] != 0 && m.values[cell] == 0.0 && testdata::below(gen, 3) == 0) m.values[cell] = -0.0;
                    if (m.mask[cell] != 0 && testdata::below(gen, 60) == 0) m.values[cell] = -0.0;
                }
            }
            const MatrixView view = m.view();
            std::vector<std::int32_t> assignment(static_cast<std::size_t>(rows));
            for (auto& a : assignment) a = testdata::below(gen, groups);
            // Lives through all 30 steps of a trial, so later computations start from the columns
            // the earlier ones left; each trial begins with a new one.
            SortedColumns sorted;
            const std::size_t block = 1 + static_cast<std::size_t>(testdata::below(gen, 8));
            // False only for the first computation, which has no earlier assignment to be brought
            // up to date from and so is not counted in updated.
            bool moved = false;
            for (int step = 0; step < 30; ++step) {
                refreshAll(sorted, view, assignment, groups, block);
                const std::string where = std::string(c.name) + ", trial " + std::to_string(trial) + ", step " + std::to_string(step);
                // The matrix stays fixed within a trial, so the kept dimensions must be the same
                // at every step, however the members move.
                for (int j = 0; j < dims; ++j) ASSERT_EQ(sorted.kept(static_cast<std::size_t>(j)), !holdsNegativeZero(view, j)) << where;
                for (int g = 0; g < groups; ++g) {
                    // Groups that are not held sorted are passed over without a check; the count
                    // after the trials makes sure that enough were checked.
                    if (!sorted.sorted(static_cast<std::size_t>(g))) continue;
                    if (moved) ++updated;
                    for (int j = 0; j < dims; ++j) {
                        if (!sorted.kept(static_cast<std::size_t>(j))) continue;
                        std::vector<double> column = testdata::groupColumn(view, assignment, g, j);
                        std::vector<double> ascending = column;
                        std::sort(ascending.begin(), ascending.end());
                        const std::span<const double> held = sorted.values(static_cast<std::size_t>(g), static_cast<std::size_t>(j));
                        // Bits can be compared because a kept dimension has no -0.0. With both
                        // zeros present they would compare equal, and std::sort could leave them
                        // in either order.
                        ASSERT_TRUE(sameBits(std::vector<double>(held.begin(), held.end()), ascending)) << where << ", g " << g << ", j " << j;
                        double median = 0.0;
                        const bool some = sorted.median(static_cast<std::size_t>(g), static_cast<std::size_t>(j), median);
                        // A group may have no present value in a dimension, through missing cells
                        // or for want of members; median must then return false.
                        ASSERT_EQ(some, !column.empty()) << where;
                        if (some) {
                            ASSERT_TRUE(sameBits(median, selectMedian(column))) << where << ", g " << g << ", j " << j;
                        }
                    }
                }
                // The next assignment.
                moved = true;
                const int n = rows;
                switch (c.moves) {
                    case Moves::Few: {
                        // Steps 6, 13, 20 and 27 draw half as many moves as there are rows, the
                        // others 0 to 3. A draw may hit the same row twice or give it the group it
                        // already has, so this is an upper bound.
                        const int count = step % 7 == 6 ? n / 2 : testdata::below(gen, 4);
                        for (int k = 0; k < count; ++k) assignment[static_cast<std::size_t>(testdata::below(gen, n))] = testdata::below(gen, groups);
                        break;
                    }
                    case Moves::AllOfThem:
                        // Every member to the next group, now and then; few moves between.
                        if (step % 5 == 4) {
                            // With 3 groups, 0 becomes 1, 1 becomes 2 and 2 becomes 0. There are
                            // at least two groups, so no member stays and each group's column is
                            // replaced whole.
                            for (auto& a : assignment) a = (a + 1) % groups;
                        } else {
                            assignment[static_cast<std::size_t>(testdata::below(gen, n))] = testdata::below(gen, groups);
                        }
                        break;
                    case Moves::EmptyAndRefill:
                        // Group 0 loses every member, stays empty, then takes a few back.
                        if (step % 10 == 3) {
                            // There are at least two groups, so group 1 exists. Emptied after step
                            // 3, group 0 is computed empty at steps 4, 5 and 6; the moves after
                            // steps 6 to 9 then bring one row each, which may already be there.
                            for (auto& a : assignment) a = a == 0 ? 1 : a;
                        } else if (step % 10 >= 6) {
                            assignment[static_cast<std::size_t>(testdata::below(gen, n))] = 0;
                        }
                        break;
                    case Moves::OneGroupTakesAll:
                        // The single move below still follows, so at step 5 at most one row is
                        // outside group 0, and at step 8 at most four, before all are dealt out
                        // again.
                        if (step % 10 == 4) std::fill(assignment.begin(), assignment.end(), 0);
                        if (step % 10 == 8) {
                            for (auto& a : assignment) a = testdata::below(gen, groups);
                        }
                        assignment[static_cast<std::size_t>(testdata::below(gen, n))] = testdata::below(gen, groups);
                        break;
                }
            }
        }
        // Without this a case could pass with every group skipped. Even with two groups in each
        // trial, 6 trials of 29 later steps offer 348 chances.
        EXPECT_GT(updated, 20) << c.name;
    }
}

// Groups of a few dozen rows (no windows): medians with a history, on one thread and on
// several, some groups not recomputed, against the documented selection.
TEST(SortedColumns, MediansWithAHistoryOnSmallGroupsAreTheDocumentedSelection) {
    std::mt19937_64 gen(37);
    ThreadPool pool(3);
    for (int trial = 0; trial < 30; ++trial) {
        // On threads, enough values for the centres to be split over them (and still
        // fewer than kHistoryRows rows per group).
        const bool onThreads = trial % 2 == 1;
        const int groups = onThreads ? 20 + testdata::below(gen, 10) : 2 + testdata::below(gen, 20);
        const int rows = onThreads ? groups * 100 : groups * (2 + testdata::below(gen, 60));
        // The 1 added makes up for the integer division: 29 groups give 2900 rows and at least 34
        // + 1 dimensions, so 101500 cells, above 100000.
        const int dims = onThreads ? 100000 / rows + 1 + testdata::below(gen, 8) : 1 + testdata::below(gen, 40);
        const auto kind = trial % 3 == 0 ? testdata::Values::SmallIntegers : testdata::Values::Continuous;
        // Together with the condition below, trial % 4 gives missing cells only (0), missing cells
        // and signed zeros (1), signed zeros only (2) or neither (3).
        ValueMatrix m = testdata::randomMatrix(gen, rows, dims, trial % 4 < 2 ? 0.1 : 0.0, kind);
        if (trial % 4 == 1 || trial % 4 == 2) {
            for (std::size_t cell = 0; cell < m.values.size(); ++cell) {
                // Both signs are sown, so where a median is zero its sign must match the
                // selection's too.
                if (m.mask[cell] != 0 && testdata::below(gen, 100) == 0) m.values[cell] = testdata::below(gen, 2) == 0 ? -0.0 : 0.0;
            }
        }
        std::vector<std::int32_t> assignment(static_cast<std::size_t>(rows));
        for (auto& a : assignment) a = testdata::below(gen, groups);
        ThreadPool* const threads = onThreads ? &pool : nullptr;
        const MatrixView view = m.view();
        Centres centres;
        centres.resize(groups, dims);
        CentreScratch scratch;
        MedianHistory history;
        history.usesRanked = false;  // the sorted columns, not the orders of the values
        // Every group is flagged for the first call, as no centre has been computed yet.
        std::vector<std::uint8_t> changed(static_cast<std::size_t>(groups), 1);
        for (int step = 0; step < (onThreads ? 12 : 40); ++step) {
            // Only flagged groups need new medians, but the check below covers every cell, so the
            // centres of the others must still be right from earlier steps.
            medianCentres(view, assignment, centres, scratch, threads, changed.data(), nullptr, &history);
            // Every (group, dimension)'s present values in row order, in one scan.
            std::vector<std::vector<double>> columns(static_cast<std::size_t>(groups * dims));
            for (int i = 0; i < rows; ++i) {
                const int g = assignment[static_cast<std::size_t>(i)];
                for (int j = 0; j < dims; ++j) {
                    if (view.maskRow(i)[static_cast<std::size_t>(j)] != 0) {
                        // Same layout as centres.values and centres.mask, which are compared by
                        // the same k: with 5 dimensions, group 2 and dimension 3 are cell 13.
                        columns[static_cast<std::size_t>(g * dims + j)].push_back(view.row(i)[static_cast<std::size_t>(j)]);
                    }
                }
            }
            for (std::size_t k = 0; k < columns.size(); ++k) {
                std::vector<double>& column = columns[k];
                // A cell without present values must have mask 0 and the value 0.0, with a
                // positive sign since bits are compared.
                ASSERT_EQ(centres.mask[k], column.empty() ? 0 : 1) << "trial " << trial << ", step " << step;
                ASSERT_TRUE(sameBits(centres.values[k], column.empty() ? 0.0 : selectMedian(column)))
                    << "trial " << trial << ", step " << step << ", cell " << k;
            }
            // Cleared only after the call has used the flags, so that they describe just the moves
            // made for the next one.
            std::fill(changed.begin(), changed.end(), 0);
            const int moves = step % 9 == 0 ? rows / 2 : testdata::below(gen, 4);
            for (int k = 0; k < moves; ++k) {
                const std::size_t i = static_cast<std::size_t>(testdata::below(gen, rows));
                const std::int32_t to = testdata::below(gen, groups);
                // A row drawn for its own group changes nothing, and flagging that group would
                // hide whether untouched groups keep their medians.
                if (to == assignment[i]) continue;
                // Both the group left and the group joined have changed. The old one must be read
                // here, before the assignment is overwritten.
                changed[static_cast<std::size_t>(assignment[i])] = 1;
                changed[static_cast<std::size_t>(to)] = 1;
                assignment[i] = to;
            }
        }
    }
}

}  // namespace
}  // namespace darvolune
