// The masked Euclidean measure and the vectorised object-by-centre distance table,
// which must reproduce the measure bit for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <limits>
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

// Pins the masked measure to hand-worked values, then uses that measure as the yardstick for the
// faster ways of computing it. Each fast way is wrapped in a Kernel whose fill writes one
// objects-by-centres table, so a single parameterised test can drive them all over random data
// with varying sizes and gaps. The later tests cover what such a table cannot show: when runs of
// present values are kept, which rows a range call writes, and whether threads change a result.
// The random inputs come from fixed seeds, so adding or reordering a draw changes the data that
// follow it in that test.
struct DistanceCase {
    const char* name;
    std::vector<double> x;
    std::vector<std::uint8_t> xMask;
    std::vector<double> y;
    std::vector<std::uint8_t> yMask;
    // The sum of squared differences over the dimensions both rows have, divided by their number
    // and multiplied by the full dimension count; no square root is taken. For (0, 0) and (3, 4)
    // this is (9 + 16) / 2 x 2 = 25.
    double expected;
};

const std::vector<DistanceCase>& distanceCases() {
    // Both measure tests share this list. Rows with nothing in common are pinned to 0.0, where a
    // plain 0 / 0 would give NaN. In the overflow case the difference 2e308 is already beyond the
    // largest double, so infinity is expected rather than an error.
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
        // Bits are compared because a tolerance of a few units in the last place would also accept
        // 1.6666666666666667, and the case that fixes the order of division and rescaling would
        // then prove nothing.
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
        // Gives 0 to 11 dimensions, so rows without any dimension are drawn too.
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
        // Drawn once per centre, ahead of its values, so that a centre is emptied as a whole.
        const bool empty = testdata::unit(gen) < emptyRate;
        for (int j = 0; j < dims; ++j) {
            const std::size_t cell = static_cast<std::size_t>(g) * static_cast<std::size_t>(dims) + static_cast<std::size_t>(j);
            // The value is drawn even when the cell ends up missing. The draw against missingRate
            // is skipped for an empty centre, because the condition below stops at empty.
            const double v = testdata::randomValue(gen, kind);
            if (empty || testdata::unit(gen) < missingRate) {
                // A missing cell still holds a number, so only the mask tells it from a real 0.0.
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


// Every masked-distance kernel, as a whole object-by-centre table (out[i x K + g]),
// with its limits: the four-object own distances take complete centres only.
struct Kernel {
    const char* name;
    // When set, the agreement test skips the variants whose centres have gaps.
    bool needsCompleteCentres;
    double noCommon;  // what the kernel gives for a pair with no dimension in common
    // Must leave exactly rows x K values in out, whatever it held before. The Centres may hold
    // more than K rows, and only the first K belong in the table. The generator is there for
    // kernels that need a random order.
    std::function<void(const MatrixView&, const Centres&, int K, std::mt19937_64&, std::vector<double>&)> fill;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Kernel; without it a failing parameter would be printed as raw bytes.
void PrintTo(const Kernel& k, std::ostream* os) { *os << k.name; }

// The rows of the table's objects listed in a shuffled order, written back in row order.
void listedRows(const MatrixView& view, const CentreTable& table, std::mt19937_64& gen, const PresentRuns* runs,
                std::vector<double>& out) {
    const std::size_t k = static_cast<std::size_t>(table.clusters);
    std::vector<std::int32_t> listed(static_cast<std::size_t>(view.rows));
    std::iota(listed.begin(), listed.end(), 0);
    // With the order shuffled, a row's place in the list differs from its number, so a kernel that
    // ignored the list and walked the rows in order would put values in the wrong places.
    std::shuffle(listed.begin(), listed.end(), gen);
    // A sum of squares is never negative, so a cell the kernel leaves unwritten keeps -1 and fails
    // the comparison later.
    std::vector<double> packed(listed.size() * k, -1.0);
    distanceRowListPacked(view, table, listed.data(), listed.size(), packed.data(), runs);
    out.assign(packed.size(), -1.0);
    for (std::size_t r = 0; r < listed.size(); ++r) {
        // Packed row r belongs to object listed[r]. With k = 3 and listed = {2, 0, 1}, packed
        // cells 0 to 2 go to cells 6 to 8 of out.
        std::copy_n(packed.begin() + static_cast<std::ptrdiff_t>(r * k), k,
                    out.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(listed[r]) * k));
    }
}

const Kernel kKernels[] = {
    {"scalar deciding distance", false, std::numeric_limits<double>::infinity(),
     [](const MatrixView& v, const Centres& c, int K, std::mt19937_64&, std::vector<double>& out) {
         out.clear();
         for (int i = 0; i < v.rows; ++i) {
             for (int g = 0; g < K; ++g) out.push_back(decidingDistance(v.row(i), v.maskRow(i), c.row(g), c.maskRow(g)));
         }
     }},
    {"pairs of rows, four at a time", false, 0.0,
     [](const MatrixView& v, const Centres& c, int K, std::mt19937_64&, std::vector<double>& out) {
         // The objects and the centres stacked in one matrix, every (object, centre) pair.
         ValueMatrix both;
         both.resize(v.rows + K, v.cols);
         for (int i = 0; i < v.rows; ++i) both.copyRow(i, v, i);
         const std::size_t d = static_cast<std::size_t>(v.cols);
         for (int g = 0; g < K; ++g) {
             for (std::size_t j = 0; j < d; ++j) {
                 both.setCell(static_cast<std::size_t>(v.rows + g) * d + j, c.row(g)[j], c.maskRow(g)[j] != 0);
             }
         }
         testdata::setCompleteFlags(both);
         std::vector<std::int32_t> a, b;
         for (int i = 0; i < v.rows; ++i) {
             for (int g = 0; g < K; ++g) {
                 a.push_back(i);
                 b.push_back(v.rows + g);
             }
         }
         out.assign(a.size(), -1.0);
         euclideanDistancePairs(both.view(), a.data(), b.data(), a.size(), out.data());
     }},
    {"table", false, 0.0,
     [](const MatrixView& v, const Centres& c, int K, std::mt19937_64&, std::vector<double>& out) {
         CentreTable table;
         table.load(c, K);
         distanceTable(v, table, out, nullptr);
     }},
    {"table, no common dimension as infinity", false, std::numeric_limits<double>::infinity(),
     [](const MatrixView& v, const Centres& c, int K, std::mt19937_64&, std::vector<double>& out) {
         CentreTable table;
         table.noCommon = std::numeric_limits<double>::infinity();
         table.load(c, K);
         distanceTable(v, table, out, nullptr);
     }},
    {"table on threads", false, 0.0,
     [](const MatrixView& v, const Centres& c, int K, std::mt19937_64&, std::vector<double>& out) {
         static ThreadPool pool(3);
         CentreTable table;
         table.load(c, K);
         distanceTable(v, table, out, &pool);
     }},
    {"listed rows", false, 0.0,
     [](const MatrixView& v, const Centres& c, int K, std::mt19937_64& gen, std::vector<double>& out) {
         CentreTable table;
         table.load(c, K);
         listedRows(v, table, gen, nullptr, out);
     }},
    {"listed rows over runs made ahead", false, 0.0,
     [](const MatrixView& v, const Centres& c, int K, std::mt19937_64& gen, std::vector<double>& out) {
         CentreTable table;
         table.load(c, K);
         PresentRuns runs;
         runs.make(v);
         listedRows(v, table, gen, &runs, out);
     }},
    {"listed vectors of centres", true, 0.0,
     [](const MatrixView& v, const Centres& c, int K, std::mt19937_64& gen, std::vector<double>& out) {
         // Each row's vectors of 4 centres in two shuffled lists, one call each, over a
         // row buffer with the other entries left as they were.
         CentreTable table;
         table.load(c, K);
         PresentRuns runs;
         runs.make(v);
         std::vector<std::int32_t> starts;
         for (int g = 0; g < K; g += 4) starts.push_back(g);
         out.assign(static_cast<std::size_t>(v.rows) * static_cast<std::size_t>(K), -1.0);
         for (int i = 0; i < v.rows; ++i) {
             std::shuffle(starts.begin(), starts.end(), gen);
             const int first = testdata::below(gen, static_cast<int>(starts.size()) + 1);
             double* row = out.data() + static_cast<std::size_t>(i) * static_cast<std::size_t>(K);
             distanceRowVectors(v, table, static_cast<std::size_t>(i), starts.data(), first, row,
                                i % 2 == 0 ? &runs : nullptr);
             distanceRowVectors(v, table, static_cast<std::size_t>(i), starts.data() + first,
                                static_cast<int>(starts.size()) - first, row, i % 2 == 0 ? &runs : nullptr);
         }
     }},
    {"own distances of four objects", true, 0.0,
     [](const MatrixView& v, const Centres& c, int K, std::mt19937_64&, std::vector<double>& out) {
         // Every object against every centre as its own: four objects at a time (the
         // last ones repeated to fill four).
         std::vector<std::int32_t> present(static_cast<std::size_t>(v.rows));
         for (int i = 0; i < v.rows; ++i) {
             present[static_cast<std::size_t>(i)] =
                 static_cast<std::int32_t>(std::count(v.maskRow(i).begin(), v.maskRow(i).end(), std::uint8_t{1}));
         }
         out.assign(static_cast<std::size_t>(v.rows) * static_cast<std::size_t>(K), -1.0);
         for (int g = 0; g < K; ++g) {
             const std::vector<std::int32_t> assignment(static_cast<std::size_t>(v.rows), g);
             for (int i = 0; i < v.rows; i += 4) {
                 std::int32_t four[4];
                 for (int k = 0; k < 4; ++k) four[k] = std::min(i + k, v.rows - 1);
                 double got[4];
                 ownDistances4(v, c, assignment.data(), four, present.data(), got);
                 for (int k = 0; k < 4 && i + k < v.rows; ++k) {
                     out[static_cast<std::size_t>(i + k) * static_cast<std::size_t>(K) + static_cast<std::size_t>(g)] = got[k];
                 }
             }
         }
     }},
};

struct TableVariant {
    const char* name;
    double dataMissing;
    double emptyRows;
    double centreMissing;
    double emptyCentres;
    testdata::Values kind;
};

class DistanceKernel : public ::testing::TestWithParam<Kernel> {};

// Every value of every kernel must be the measure's own, bit for bit (or the kernel's
// value for no common dimension where the rows share none), whatever the number of
// centres (the tables pad to multiples of 4 and work on blocks of 4 to 24), the number
// of dimensions, and which of the data and the centres lack values.
TEST_P(DistanceKernel, AgreesBitForBitWithEuclideanDistance) {
    const Kernel& kernel = GetParam();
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
    long noCommon = 0;
    for (const TableVariant& variant : variants) {
        // Testing centreMissing alone is enough because the variants with empty centres also have
        // a centreMissing above zero.
        if (kernel.needsCompleteCentres && variant.centreMissing > 0.0) continue;
        // Every count of centres up to 13, then counts whose padded vectors split into
        // blocks of different sizes (7, 8, 9 and 13 vectors of 4 centres).
        const int clusterCounts[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 20, 25, 29, 32, 36, 52};
        for (int dims = 0; dims <= 40; ++dims) {
            for (const int clusters : clusterCounts) {
                // One to seven objects, so kernels that take four at a time also meet incomplete
                // batches.
                const int rows = 1 + testdata::below(gen, 7);
                ValueMatrix m = testdata::randomMatrix(gen, rows, dims, variant.dataMissing, variant.kind, variant.emptyRows);
                // One row more than is loaded, as the penalized engines keep a centre for
                // the scattered group that no distance uses.
                const Centres centres =
                    randomCentres(gen, clusters + 1, dims, variant.centreMissing, variant.emptyCentres, variant.kind);
                const MatrixView view = m.view();
                std::vector<double> out;
                kernel.fill(view, centres, clusters, gen, out);
                // Checked before the loops below index into out.
                ASSERT_EQ(out.size(), static_cast<std::size_t>(rows) * static_cast<std::size_t>(clusters));
                for (int i = 0; i < rows; ++i) {
                    for (int g = 0; g < clusters; ++g) {
                        // Has to be worked out separately: the measure returns 0.0 both for equal
                        // rows and for rows with nothing in common, while a kernel may give
                        // infinity for the latter.
                        bool shared = false;
                        for (int j = 0; j < dims; ++j) shared |= view.maskRow(i)[j] != 0 && centres.maskRow(g)[j] != 0;
                        const double expected =
                            shared ? euclideanDistance(view.row(i), view.maskRow(i), centres.row(g), centres.maskRow(g))
                                   : kernel.noCommon;
                        const double got = out[static_cast<std::size_t>(i) * static_cast<std::size_t>(clusters) + static_cast<std::size_t>(g)];
                        ASSERT_TRUE(sameBits(got, expected))
                            << variant.name << ": dims " << dims << ", clusters " << clusters << ", object " << i
                            << ", centre " << g << ": " << got << " expected " << expected;
                        ++checked;
                        // Only shared pairs count; otherwise kernels that report infinity for no
                        // common dimension would reach the bound below without a single overflow.
                        if (std::isinf(expected) && shared) ++infinite;
                        if (!shared) ++noCommon;
                    }
                }
            }
        }
    }
    // The centre counts add up to 285, so one variant checks at least 41 x 285 = 11685 pairs even
    // with one object per table.
    EXPECT_GT(checked, 10000);
    EXPECT_GT(infinite, 100);  // the extreme variants did produce infinite distances
    EXPECT_GT(noCommon, 100);  // and pairs without a common dimension
}

INSTANTIATE_TEST_SUITE_P(Every, DistanceKernel, ::testing::ValuesIn(kKernels),
                         [](const ::testing::TestParamInfo<Kernel>& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p != '\0'; ++p) {
                                 // GoogleTest accepts only letters, digits and underscores here,
                                 // and names must be unique, so two kernels may not differ in
                                 // punctuation alone. The cast is needed because isalnum is
                                 // undefined for negative char values.
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             }
                             return name;
                         });

// The distance filter's bounds enclose every exact distance of a complete object and
// complete centres, and stay close to it (else the filter would rule nothing out): on
// ordinary values, on values far from zero with small spreads (where |x|^2 + |c|^2 -
// 2 x.c cancels and the error bound does the work), on objects exactly at a centre and
// on values whose sums overflow (lower bound not a number: nothing ruled out); in double
// precision and in single precision.
TEST(DistanceFilter, BoundsEncloseTheExactDistances) {
    struct Variant {
        const char* name;
        double offset;
        double spread;
        bool atCentres;  // objects that are copies of centres
        testdata::Values kind;
    };
    const Variant variants[] = {
        {"ordinary values", 0.0, 1.0, false, testdata::Values::Continuous},
        {"small integers, ties", 0.0, 1.0, true, testdata::Values::SmallIntegers},
        {"around 1e6, spread 1e-3", 1e6, 1e-4, false, testdata::Values::Continuous},
        {"around 1e6, objects at centres", 1e6, 1e-5, true, testdata::Values::Continuous},
        {"around -3e9, spread 1", -3e9, 0.1, false, testdata::Values::Continuous},
        {"extreme values", 0.0, 1.0, false, testdata::Values::Extreme},
    };
    std::mt19937_64 gen(99991);
    long checked = 0;
    long tight = 0;
    long unknown = 0;
    long singles = 0;
    for (const Variant& variant : variants) {
        for (const int dims : {1, 2, 3, 5, 8, 17, 40, 64, 101, 400}) {
            // 1 to 13 vectors of four centres: every count up to the six computed at once
            // (the vectors in pairs, and the odd one of 3 and 5), and beyond it.
            for (const int clusters : {1, 3, 4, 7, 11, 13, 19, 24, 29, 52}) {
                const int rows = 1 + testdata::below(gen, 5);
                Centres centres = randomCentres(gen, clusters, dims, 0.0, 0.0, variant.kind);
                for (double& value : centres.values) value = variant.offset + value * variant.spread;
                ValueMatrix m = testdata::randomMatrix(gen, rows, dims, 0.0, variant.kind);
                for (int i = 0; i < rows; ++i) {
                    const int copy = testdata::below(gen, clusters);
                    for (int j = 0; j < dims; ++j) {
                        const std::size_t cell = static_cast<std::size_t>(i) * static_cast<std::size_t>(dims) + static_cast<std::size_t>(j);
                        m.values[cell] = variant.atCentres && i % 2 == 0 ? centres.row(copy)[static_cast<std::size_t>(j)]
                                                                          : variant.offset + m.values[cell] * variant.spread;
                    }
                }
                const MatrixView view = m.view();
                CentreTable table;
                table.load(centres, clusters);
                std::vector<std::int32_t> starts;
                for (int g = 0; g < clusters; g += 4) starts.push_back(g);
                std::shuffle(starts.begin(), starts.end(), gen);
                for (int r = 0; r < 2 * rows; ++r) {
                    // Each object twice: in double precision, and in single precision
                    // wherever the values allow it (any error accepted).
                    const int i = r / 2;
                    const bool single = r % 2 == 1;
                    double norm = 0.0;
                    for (const double x : view.row(i)) norm += x * x;
                    std::vector<double> lower(static_cast<std::size_t>(clusters), -7.0);
                    std::vector<double> upper(static_cast<std::size_t>(clusters), -7.0);
                    distanceBoundsRowVectors(view, table, static_cast<std::size_t>(i), norm, starts.data(),
                                             static_cast<int>(starts.size()), lower.data(), upper.data(),
                                             single ? std::numeric_limits<double>::infinity() : 0.0);
                    for (int g = 0; g < clusters; ++g) {
                        const double exact = euclideanDistance(view.row(i), view.maskRow(i), centres.row(g), centres.maskRow(g));
                        const double lo = lower[static_cast<std::size_t>(g)];
                        const double hi = upper[static_cast<std::size_t>(g)];
                        const std::string where = std::string(variant.name) + (single ? ", single" : ", double") +
                                                  ": dims " + std::to_string(dims) +
                                                  ", clusters " + std::to_string(clusters) + ", object " +
                                                  std::to_string(i) + ", centre " + std::to_string(g);
                        ASSERT_NE(lo, -7.0) << where;  // written
                        ASSERT_GE(hi, exact) << where;  // whatever the lower bound
                        ++checked;
                        if (lo != lo) {
                            ++unknown;
                            continue;
                        }
                        ASSERT_LE(lo, exact) << where;
                        ASSERT_GE(hi, exact) << where;
                        // Close: within the error bound's order of magnitude of |x|^2 + |c|^2.
                        const double scale = norm + table.norms[static_cast<std::size_t>(g)];
                        const bool singleUsed = single && !table.singlePanels.empty() && norm <= 1e30;
                        ASSERT_LE(hi - lo, 8.0 * (dims + 8) * (singleUsed ? 0x1p-22 : 0x1p-50) * scale +
                                            (singleUsed ? 4.0 * (dims + 8) * 0x1p-140 : 1e-300))
                            << where;
                        if (!single && hi - lo <= 1e-9 * (exact + 1.0)) ++tight;
                        if (singleUsed) ++singles;
                    }
                }
            }
        }
    }
    EXPECT_GT(checked, 5000);
    EXPECT_GT(tight, 1000);    // ordinary values give bounds that rule out nearly every rival
    EXPECT_GT(unknown, 100);   // overflowing sums rule nothing out
    EXPECT_GT(singles, 2000);  // single precision was used where the values allow it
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
                // The gaps shift by one dimension per row: with period 7, row 0 lacks 0, 7, 14, 21
                // and 28, and row 3 lacks 3, 10, 17 and 24.
                for (int j = (i % c.period); j < c.dims; j += c.period) {
                    m.setCell(static_cast<std::size_t>(i) * static_cast<std::size_t>(c.dims) + static_cast<std::size_t>(j), 0.0, false);
                }
                // The matrix was drawn without gaps, so the flag is cleared by hand to agree with
                // the new mask.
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
        // The runs are passed even when they are empty, so the case with too many runs checks the
        // distances as well.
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
    // The range is half open and out points at row 0 of the whole table: rows 3 to 6 fill cells 15
    // to 34 of 45, and the others must keep -7.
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

// The table holds the first `clusters` centres of c as documented: values and present
// flags, and when they are complete their panels, sums of squares and single panels.
void expectTableHolds(const CentreTable& table, const Centres& c, int clusters) {
    const std::size_t P = static_cast<std::size_t>((clusters + 3) / 4 * 4);
    const std::size_t d = static_cast<std::size_t>(c.dims);
    ASSERT_EQ(table.clusters, clusters);
    ASSERT_EQ(table.padded, static_cast<int>(P));
    ASSERT_EQ(table.values.size(), d * P);
    bool complete = true;
    bool huge = false;
    for (std::size_t g = 0; g < P; ++g) {
        const bool real = g < static_cast<std::size_t>(clusters);
        for (std::size_t j = 0; j < d; ++j) {
            const double value = real ? c.values[g * d + j] : 0.0;
            const bool there = real && c.mask[g * d + j] != 0;
            complete = complete && (there || !real);
            ASSERT_TRUE(sameBits(table.values[j * P + g], value)) << "centre " << g << ", dimension " << j;
            ASSERT_EQ(table.present[j * P + g], there ? 1.0 : 0.0) << "centre " << g << ", dimension " << j;
        }
    }
    ASSERT_EQ(table.complete, complete);
    if (!complete) {
        EXPECT_TRUE(table.norms.empty());
        EXPECT_TRUE(table.panels.empty());
        EXPECT_TRUE(table.singlePanels.empty());
        return;
    }
    ASSERT_EQ(table.norms.size(), P);
    ASSERT_EQ(table.panels.size(), d * P);
    double largest = 0.0;
    for (std::size_t g = 0; g < P; ++g) {
        const bool real = g < static_cast<std::size_t>(clusters);
        double norm = 0.0;
        for (std::size_t j = 0; j < d; ++j) {
            const double value = real ? c.values[g * d + j] : 0.0;
            norm += value * value;
            ASSERT_TRUE(sameBits(table.panels[g / 4 * 4 * d + 4 * j + g % 4], value)) << "centre " << g;
        }
        ASSERT_TRUE(sameBits(table.norms[g], norm)) << "centre " << g;
        if (real) largest = std::max(largest, norm);
        huge = huge || norm > 1e30;
    }
    EXPECT_TRUE(sameBits(table.largestNorm, largest));
    ASSERT_EQ(table.singlePanels.size(), huge ? 0 : d * P);
    for (std::size_t k = 0; k < table.singlePanels.size(); ++k) {
        ASSERT_EQ(table.singlePanels[k], static_cast<float>(table.panels[k]));
    }
}

// A table holds its centres as documented, however it was loaded before and on one
// thread or several: one table loaded in turn with centres of other counts (multiples
// of 8, of 4, neither), widths, missing values and sums of squares beyond single
// precision, against the definition.
TEST(DistanceTable, ALoadHoldsItsCentresWhateverTheTableHeldBefore) {
    struct Load {
        int clusters;
        int dims;
        double missing;
        bool huge;  // one value whose square is beyond 1e30
    };
    // The last four large enough for threads.
    const Load loads[] = {{24, 40, 0.0, false},   {16, 7, 0.0, true},    {5, 3, 0.0, false},
                          {13, 40, 0.2, false},   {29, 17, 0.0, false},  {7, 17, 0.05, false},
                          {200, 25, 0.0, false},  {3, 25, 0.0, false},   {200, 100, 0.0, false},
                          {40, 500, 0.0, true},   {61, 400, 0.0, false}, {61, 400, 0.001, false}};
    std::mt19937_64 gen(2718);
    CentreTable table;
    ThreadPool pool(4);
    for (int round = 0; round < 2 * static_cast<int>(std::size(loads)); ++round) {
        const Load& load = loads[static_cast<std::size_t>(round / 2)];
        ThreadPool* const threads = round % 2 == 1 ? &pool : nullptr;
        SCOPED_TRACE(testing::Message() << load.clusters << " centres of " << load.dims << " dimensions"
                                        << (threads != nullptr ? ", on threads" : ""));
        // One more row than is loaded: the last row is not a centre of the table.
        Centres c = randomCentres(gen, load.clusters + 1, load.dims, load.missing, 0.0, testdata::Values::Continuous);
        if (load.huge) c.values[static_cast<std::size_t>(load.dims) + 1] = 3e15;
        table.load(c, load.clusters, threads);
        expectTableHolds(table, c, load.clusters);
    }
}

// Loads that name the changed centres: the table holds the new centres, whatever changed
// (a centre in a block of unchanged ones, centres in several blocks, a value that goes
// missing and comes back, a sum of squares beyond single precision and back, another
// count of centres), on one thread and on several.
TEST(DistanceTable, ALoadOfTheChangedCentresHoldsTheNewCentres) {
    std::mt19937_64 gen(1618);
    ThreadPool pool(4);
    for (ThreadPool* threads : {static_cast<ThreadPool*>(nullptr), &pool}) {
        for (const int dims : {25, 400}) {
            SCOPED_TRACE(testing::Message() << dims << " dimensions" << (threads != nullptr ? ", on threads" : ""));
            const int k = 61;
            Centres c = randomCentres(gen, k + 1, dims, 0.0, 0.0, testdata::Values::Continuous);
            CentreTable table;
            std::vector<std::uint8_t> changed(static_cast<std::size_t>(k + 1), 1);
            table.load(c, k, threads, changed.data());
            expectTableHolds(table, c, k);
            const std::size_t d = static_cast<std::size_t>(dims);
            // Each step changes the centres it flags, then loads with the flags.
            auto step = [&](std::initializer_list<int> flagged, const std::function<void()>& change, int count) {
                std::fill(changed.begin(), changed.end(), 0);
                for (int g : flagged) changed[static_cast<std::size_t>(g)] = 1;
                change();
                table.load(c, count, threads, changed.data());
                expectTableHolds(table, c, count);
            };
            auto redraw = [&](int g) {
                for (std::size_t j = 0; j < d; ++j) {
                    c.values[static_cast<std::size_t>(g) * d + j] = std::uniform_real_distribution<double>(-3, 3)(gen);
                }
            };
            {
                SCOPED_TRACE("one centre in the middle of a block");
                step({11}, [&] { redraw(11); }, k);
            }
            {
                SCOPED_TRACE("centres of several blocks, the last one among them");
                step({0, 7, 8, 33, 60}, [&] { redraw(0), redraw(7), redraw(8), redraw(33), redraw(60); }, k);
            }
            {
                SCOPED_TRACE("a value goes missing");
                step({20}, [&] { c.mask[20 * d + 3] = 0; }, k);
            }
            {
                SCOPED_TRACE("it comes back, and another centre changes");
                step({20, 45}, [&] { c.mask[20 * d + 3] = 1, redraw(45); }, k);
            }
            {
                SCOPED_TRACE("a sum of squares beyond single precision");
                step({50}, [&] { c.values[50 * d + 1] = 3e15; }, k);
            }
            {
                SCOPED_TRACE("and back, with another centre");
                step({50, 2}, [&] { redraw(50), redraw(2); }, k);
            }
            {
                SCOPED_TRACE("one centre more, in the padding of the last block (none flagged)");
                step({}, [&] { redraw(61); }, k + 1);
            }
            {
                SCOPED_TRACE("nothing changed");
                step({}, [] {}, k + 1);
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
    // Equal tables could still be equally wrong, so every 97th row, 21 in all, is also held
    // against the measure.
    for (int i = 0; i < view.rows; i += 97) {
        for (int g = 0; g < 11; ++g) {
            EXPECT_TRUE(sameBits(threaded[static_cast<std::size_t>(i * 11 + g)],
                                 euclideanDistance(view.row(i), view.maskRow(i), centres.row(g), centres.maskRow(g))));
        }
    }
}

}  // namespace
}  // namespace darvolune
