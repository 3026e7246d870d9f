// The masked Euclidean measure and the vectorised object-by-centre distance table,
// which must reproduce the measure bit for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include <cstring>
#include <random>
#include <vector>

#include "common/thread_pool.hpp"
#include "metrics/centres.hpp"
#include "metrics/distance.hpp"
#include "metrics/distance_table.hpp"
#include "test_data.hpp"

namespace darvolune {
namespace {

using testdata::sameBits;

struct DistanceCase {
    const char* name;
    std::vector<double> x;
    std::vector<std::uint8_t> xMask;
    std::vector<double> y;
    std::vector<std::uint8_t> yMask;
    double expected;
};

const std::vector<DistanceCase>& distanceCases() {
    static const std::vector<DistanceCase> cases = {
        {"no dimensions", {}, {}, {}, {}, 0.0},
        {"nothing jointly present", {1, 5, 9}, {1, 0, 1}, {100, -3, 7}, {0, 1, 0}, 0.0},
        {"nothing present at all", {1, 2}, {0, 0}, {3, 4}, {0, 0}, 0.0},
        {"identical rows", {1.5, -2, 3e10}, {1, 1, 1}, {1.5, -2, 3e10}, {1, 1, 1}, 0.0},
        {"identical where jointly present", {1, 2, 999}, {1, 1, 0}, {1, 2, -5}, {1, 1, 1}, 0.0},
        // ((3 - 1)^2 + 0) / 2 x 3
        {"one value missing", {1, 2, 0}, {1, 1, 0}, {3, 2, 5}, {1, 1, 1}, 6.0},
        // 4 / 1 x 3
        {"single jointly present dimension", {7, 1, 4}, {0, 1, 0}, {0, 3, 0}, {1, 1, 1}, 12.0},
        {"all present", {0, 0}, {1, 1}, {3, 4}, {1, 1}, 25.0},
        {"centre without any value", {1, 2, 3}, {1, 1, 1}, {0, 0, 0}, {0, 0, 0}, 0.0},
        // (1 / 3) x 5 rounds differently from (1 x 5) / 3: the division comes first.
        {"divides before it rescales", {0, 0, 0, 8, 9}, {1, 1, 1, 0, 0}, {0, 0, 1, 0, 0}, {1, 1, 1, 1, 1},
         1.6666666666666665},
        {"overflow to infinity", {1e308, 0}, {1, 1}, {-1e308, 0}, {1, 1}, std::numeric_limits<double>::infinity()},
    };
    return cases;
}

TEST(EuclideanDistance, DocumentedExamples) {
    for (const DistanceCase& c : distanceCases()) {
        SCOPED_TRACE(c.name);
        const double d = euclideanDistance(c.x, c.xMask, c.y, c.yMask);
        EXPECT_TRUE(sameBits(d, c.expected)) << d << " expected " << c.expected;
    }
}

TEST(EuclideanDistance, SwappingTheRowsGivesTheSameValue) {
    for (const DistanceCase& c : distanceCases()) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(sameBits(euclideanDistance(c.y, c.yMask, c.x, c.xMask), euclideanDistance(c.x, c.xMask, c.y, c.yMask)));
    }
    std::mt19937_64 gen(7);
    for (int trial = 0; trial < 500; ++trial) {
        const int d = testdata::below(gen, 12);
        ValueMatrix m = testdata::randomMatrix(gen, 2, d, 0.3, testdata::Values::Continuous);
        const MatrixView v = m.view();
        EXPECT_TRUE(sameBits(euclideanDistance(v.row(0), v.maskRow(0), v.row(1), v.maskRow(1)),
                             euclideanDistance(v.row(1), v.maskRow(1), v.row(0), v.maskRow(0))));
    }
}

// Centres with the given number of rows; a centre value is missing with probability
// missingRate, and a whole centre with probability emptyRate.
Centres randomCentres(std::mt19937_64& gen, int groups, int dims, double missingRate, double emptyRate,
                      testdata::Values kind) {
    Centres c;
    c.resize(groups, dims);
    for (int g = 0; g < groups; ++g) {
        const bool empty = testdata::unit(gen) < emptyRate;
        for (int j = 0; j < dims; ++j) {
            const std::size_t cell = static_cast<std::size_t>(g) * static_cast<std::size_t>(dims) + static_cast<std::size_t>(j);
            const double v = testdata::randomValue(gen, kind);
            if (empty || testdata::unit(gen) < missingRate) {
                c.values[cell] = 0.0;
                c.mask[cell] = 0;
            } else {
                c.values[cell] = v;
                c.mask[cell] = 1;
            }
        }
    }
    return c;
}

struct TableVariant {
    const char* name;
    double dataMissing;
    double emptyRows;
    double centreMissing;
    double emptyCentres;
    testdata::Values kind;
};

// Every entry of the table must be the measure's own value, bit for bit, whatever the
// number of centres (the table pads to multiples of 4 and works on blocks of 4 to 24), the
// number of dimensions, and which of the data and the centres lack values.
TEST(DistanceTable, AgreesBitForBitWithEuclideanDistance) {
    const TableVariant variants[] = {
        {"complete data and centres", 0.0, 0.0, 0.0, 0.0, testdata::Values::Continuous},
        {"missing data values", 0.3, 0.1, 0.0, 0.0, testdata::Values::Continuous},
        {"centre masks with zeros", 0.0, 0.0, 0.3, 0.15, testdata::Values::Continuous},
        {"both incomplete", 0.25, 0.1, 0.25, 0.1, testdata::Values::SmallIntegers},
        {"extreme values, complete", 0.0, 0.0, 0.0, 0.0, testdata::Values::Extreme},
        {"extreme values, incomplete", 0.3, 0.05, 0.3, 0.1, testdata::Values::Extreme},
    };
    std::mt19937_64 gen(20240611);
    long checked = 0;
    long infinite = 0;
    for (const TableVariant& variant : variants) {
        // Every count of centres up to 13, then counts whose padded vectors split into
        // blocks of different sizes (7, 8, 9 and 13 vectors of 4 centres).
        const int clusterCounts[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 20, 25, 29, 32, 36, 52};
        for (int dims = 0; dims <= 40; ++dims) {
            for (const int clusters : clusterCounts) {
                const int rows = 1 + testdata::below(gen, 7);
                ValueMatrix m = testdata::randomMatrix(gen, rows, dims, variant.dataMissing, variant.kind, variant.emptyRows);
                // One row more than is loaded, as the penalized engines keep a centre for
                // the scattered group that no distance uses.
                const Centres centres =
                    randomCentres(gen, clusters + 1, dims, variant.centreMissing, variant.emptyCentres, variant.kind);
                CentreTable table;
                table.load(centres, clusters);
                std::vector<double> out;
                const MatrixView view = m.view();
                distanceTable(view, table, out, nullptr);
                ASSERT_EQ(out.size(), static_cast<std::size_t>(rows) * static_cast<std::size_t>(clusters));
                // The same rows listed in a shuffled order (pairs of any kinds of rows)
                // give the same entries.
                std::vector<std::int32_t> listed(static_cast<std::size_t>(rows));
                std::iota(listed.begin(), listed.end(), 0);
                std::shuffle(listed.begin(), listed.end(), gen);
                std::vector<double> packed(out.size(), -1.0);
                distanceRowListPacked(view, table, listed.data(), listed.size(), packed.data());
                std::vector<double> fromList(out.size(), -1.0);
                const std::size_t k = static_cast<std::size_t>(clusters);
                for (std::size_t r = 0; r < listed.size(); ++r) {
                    std::copy_n(packed.begin() + static_cast<std::ptrdiff_t>(r * k), k,
                                fromList.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(listed[r]) * k));
                }
                ASSERT_TRUE(sameBits(fromList, out)) << variant.name << ": dims " << dims << ", clusters " << clusters;
                // And with the runs of present values made beforehand.
                PresentRuns runs;
                runs.make(view);
                std::vector<double> withRuns(out.size(), -1.0);
                distanceRowListPacked(view, table, listed.data(), listed.size(), withRuns.data(), &runs);
                ASSERT_TRUE(sameBits(withRuns, packed)) << variant.name << " with runs: dims " << dims << ", clusters " << clusters;
                for (int i = 0; i < rows; ++i) {
                    for (int g = 0; g < clusters; ++g) {
                        const double expected = euclideanDistance(view.row(i), view.maskRow(i), centres.row(g), centres.maskRow(g));
                        const double got = out[static_cast<std::size_t>(i) * static_cast<std::size_t>(clusters) + static_cast<std::size_t>(g)];
                        ASSERT_TRUE(sameBits(got, expected))
                            << variant.name << ": dims " << dims << ", clusters " << clusters << ", object " << i
                            << ", centre " << g << ": " << got << " expected " << expected;
                        ++checked;
                        if (std::isinf(expected)) ++infinite;
                    }
                }
            }
        }
    }
    EXPECT_GT(checked, 10000);
    EXPECT_GT(infinite, 100);  // the extreme variants did produce infinite distances
}

// The runs of present values are made only where they are worth keeping, and every row
// of the table is the measure's own value either way.
TEST(DistanceTable, PresentRunsAreMadeWhereTheyPay) {
    struct Case {
        const char* name;
        int dims;
        int period;  // every period-th value missing; 0: none
        bool made;
    };
    const Case cases[] = {
        {"no missing value", 30, 0, false},
        {"a few missing values", 30, 7, true},
        {"every other value missing", 200, 2, false},  // 100 runs per object: too many
    };
    std::mt19937_64 gen(777);
    for (const Case& c : cases) {
        ValueMatrix m = testdata::randomMatrix(gen, 11, c.dims, 0.0, testdata::Values::Continuous);
        if (c.period > 0) {
            for (int i = 0; i < 11; ++i) {
                for (int j = (i % c.period); j < c.dims; j += c.period) {
                    m.setCell(static_cast<std::size_t>(i) * static_cast<std::size_t>(c.dims) + static_cast<std::size_t>(j), 0.0, false);
                }
                m.complete[static_cast<std::size_t>(i)] = 0;
            }
        }
        const MatrixView view = m.view();
        PresentRuns runs;
        runs.make(view);
        EXPECT_EQ(!runs.empty(), c.made) << c.name;
        const Centres centres = randomCentres(gen, 14, c.dims, 0.0, 0.0, testdata::Values::Continuous);
        CentreTable table;
        table.load(centres, 14);
        std::vector<std::int32_t> listed(11);
        std::iota(listed.begin(), listed.end(), 0);
        std::vector<double> out(11 * 14);
        distanceRowListPacked(view, table, listed.data(), listed.size(), out.data(), &runs);
        for (int i = 0; i < 11; ++i) {
            for (int g = 0; g < 14; ++g) {
                ASSERT_TRUE(sameBits(out[static_cast<std::size_t>(i * 14 + g)],
                                     euclideanDistance(view.row(i), view.maskRow(i), centres.row(g), centres.maskRow(g))))
                    << c.name << ": object " << i << ", centre " << g;
            }
        }
    }
}

TEST(DistanceTable, RowRangeWritesOnlyItsRows) {
    std::mt19937_64 gen(99);
    ValueMatrix m = testdata::randomMatrix(gen, 9, 6, 0.2, testdata::Values::Continuous);
    const Centres centres = randomCentres(gen, 5, 6, 0.2, 0.0, testdata::Values::Continuous);
    CentreTable table;
    table.load(centres, 5);
    const MatrixView view = m.view();
    std::vector<double> out(9 * 5, -7.0);
    distanceRows(view, table, 3, 7, out.data());
    for (int i = 0; i < 9; ++i) {
        for (int g = 0; g < 5; ++g) {
            const double got = out[static_cast<std::size_t>(i * 5 + g)];
            if (i >= 3 && i < 7) {
                EXPECT_TRUE(sameBits(got, euclideanDistance(view.row(i), view.maskRow(i), centres.row(g), centres.maskRow(g))));
            } else {
                EXPECT_EQ(got, -7.0) << "row " << i << " outside the range was written";
            }
        }
    }
}

TEST(DistanceTable, ThreadPoolGivesTheSameTable) {
    std::mt19937_64 gen(4242);
    ValueMatrix m = testdata::randomMatrix(gen, 2000, 23, 0.15, testdata::Values::Continuous, 0.02);
    const Centres centres = randomCentres(gen, 11, 23, 0.1, 0.1, testdata::Values::Continuous);
    CentreTable table;
    table.load(centres, 11);
    std::vector<double> single;
    std::vector<double> threaded;
    distanceTable(m.view(), table, single, nullptr);
    ThreadPool pool(4);
    distanceTable(m.view(), table, threaded, &pool);
    EXPECT_TRUE(sameBits(single, threaded));
    const MatrixView view = m.view();
    for (int i = 0; i < view.rows; i += 97) {
        for (int g = 0; g < 11; ++g) {
            EXPECT_TRUE(sameBits(threaded[static_cast<std::size_t>(i * 11 + g)],
                                 euclideanDistance(view.row(i), view.maskRow(i), centres.row(g), centres.maskRow(g))));
        }
    }
}

}  // namespace
}  // namespace darvolune
