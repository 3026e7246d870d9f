// The cluster result file: its name, the arrangement of the objects by group, the text
// of the table and what the writer does when the file cannot be created.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/console.hpp"
#include "common/error.hpp"
#include "common/thread_pool.hpp"
#include "driver/methods.hpp"
#include "runs/cluster_file.hpp"
#include "test_data.hpp"

namespace darvolune {
namespace {

using testdata::NA;

// ---------------------------------------------------------------------------
// File names

struct NameCase {
    // The suite's name generator returns this as the test's suffix, so labels must be unique
    // within the list and hold only letters, digits and underscores, as GoogleTest demands.
    const char* label;
    std::string workingDir;
    char method;
    int K;
    double lambda;
    double alpha;
    double tau;
    int EMnum;
    int seed;
    std::string dataFile;
    std::string expected;
};

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// NameCase. A failing case is then reported by its expected name instead of as a dump of the
// struct's bytes.
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.expected; }

class ClusterFileNameTest : public ::testing::TestWithParam<NameCase> {};

// Chains methodNameParts and clusterFileName, so one case covers both the number formatting and
// the order in which the pieces are joined.
TEST_P(ClusterFileNameTest, ConcatenatesTheRunsParameters) {
    const NameCase& c = GetParam();
    // The parts bring their own leading underscore, or are empty for k and m. With 'p' and 0.5 the
    // name is built from "out/p_k3", "_lambda0.5" and "_EMnum10_seed1_d.tsv", without a doubled or
    // missing underscore at the joints.
    const std::string parts = methodNameParts(c.method, c.lambda, c.alpha, c.tau);
    EXPECT_EQ(clusterFileName(c.workingDir, c.method, c.K, parts, c.EMnum, c.seed, c.dataFile), c.expected);
}

// Numbers are expected with at least three exponent digits and with a point even when no fraction
// follows: 1000 becomes "1.e+003". Fixed notation holds for 0.5 and 0.123456, while 0.05 already
// turns into "5.e-002". The 12345 in weightedScientific is an exact tie at four digits: 1.2345 has
// to round up to 1.235, where rounding half to even would give 1.234.
INSTANTIATE_TEST_SUITE_P(
    Methods, ClusterFileNameTest,
    ::testing::Values(
        // k and m have no parts of their own, whatever lambda, alpha and tau hold.
        NameCase{"kmeans", "out/", 'k', 5, 0.5, 0.25, 2.0, 20, 7, "genes.txt", "out/k_k5_EMnum20_seed7_genes.txt"},
        NameCase{"kmedians", "out/", 'm', 5, 0.5, 0.25, 2.0, 20, 7, "genes.txt", "out/m_k5_EMnum20_seed7_genes.txt"},
        // p: lambda with 3 significant digits, a trailing point kept.
        NameCase{"penalizedOne", "out/", 'p', 3, 1.0, 0.0, 0.0, 10, 1, "d.tsv", "out/p_k3_lambda1._EMnum10_seed1_d.tsv"},
        NameCase{"penalizedHalf", "out/", 'p', 3, 0.5, 0.0, 0.0, 10, 1, "d.tsv", "out/p_k3_lambda0.5_EMnum10_seed1_d.tsv"},
        NameCase{"penalizedThreeDigits", "out/", 'p', 3, 1.23456, 9.0, 9.0, 10, 1, "d.tsv",
                 "out/p_k3_lambda1.23_EMnum10_seed1_d.tsv"},
        NameCase{"penalizedLarge", "out/", 'p', 3, 1000.0, 0.0, 0.0, 10, 1, "d.tsv",
                 "out/p_k3_lambda1.e+003_EMnum10_seed1_d.tsv"},
        NameCase{"penalizedSmall", "out/", 'p', 3, 0.05, 0.0, 0.0, 10, 1, "d.tsv",
                 "out/p_k3_lambda5.e-002_EMnum10_seed1_d.tsv"},
        NameCase{"penalizedZero", "out/", 'p', 3, 0.0, 0.0, 0.0, 10, 1, "d.tsv", "out/p_k3_lambda0._EMnum10_seed1_d.tsv"},
        // w: lambda with 3 digits, alpha and tau with 4 (1.23456 -> 1.23 but 1.235).
        NameCase{"weighted", "out/", 'w', 4, 2.0, 0.5, 2.0, 30, 12, "genes.txt",
                 "out/w_k4_lambda2._alpha0.5_tau2._EMnum30_seed12_genes.txt"},
        NameCase{"weightedFourDigits", "out/", 'w', 4, 1.23456, 1.23456, 0.123456, 30, 12, "genes.txt",
                 "out/w_k4_lambda1.23_alpha1.235_tau0.1235_EMnum30_seed12_genes.txt"},
        NameCase{"weightedScientific", "out/", 'w', 4, 12345.0, 12345.0, 0.00012346, 30, 12, "genes.txt",
                 "out/w_k4_lambda1.23e+004_alpha1.235e+004_tau1.235e-004_EMnum30_seed12_genes.txt"},
        // The working directory is a plain prefix: no separator is inserted.
        NameCase{"emptyWorkingDir", "", 'k', 2, 0.0, 0.0, 0.0, 1, 0, "x.txt", "k_k2_EMnum1_seed0_x.txt"},
        NameCase{"noSeparatorAdded", "/tmp/run", 'k', 2, 0.0, 0.0, 0.0, 1, 0, "x.txt", "/tmp/runk_k2_EMnum1_seed0_x.txt"},
        // A final ".gz" of the data file's name is dropped: the result is plain text.
        NameCase{"gzipped", "out/", 'k', 5, 0.0, 0.0, 0.0, 20, 7, "genes.txt.gz", "out/k_k5_EMnum20_seed7_genes.txt"},
        NameCase{"gzippedWithoutExtension", "out/", 'p', 3, 1.0, 0.0, 0.0, 10, 1, "genes.gz",
                 "out/p_k3_lambda1._EMnum10_seed1_genes"},
        // Only a final one, only in lower case, and never the whole name.
        NameCase{"gzNotLast", "out/", 'k', 5, 0.0, 0.0, 0.0, 20, 7, "genes.gz.txt", "out/k_k5_EMnum20_seed7_genes.gz.txt"},
        NameCase{"gzTwice", "out/", 'k', 5, 0.0, 0.0, 0.0, 20, 7, "genes.txt.gz.gz", "out/k_k5_EMnum20_seed7_genes.txt.gz"},
        NameCase{"gzUpperCase", "out/", 'k', 5, 0.0, 0.0, 0.0, 20, 7, "genes.txt.GZ", "out/k_k5_EMnum20_seed7_genes.txt.GZ"},
        NameCase{"gzWholeName", "out/", 'k', 5, 0.0, 0.0, 0.0, 20, 7, "sub/.gz", "out/k_k5_EMnum20_seed7_sub/.gz"},
        NameCase{"gzInAFolder", "out/", 'k', 5, 0.0, 0.0, 0.0, 20, 7, "sub/g.gz", "out/k_k5_EMnum20_seed7_sub/g"},
        // The data file name is copied whole, extension and folders included.
        NameCase{"dataFileKeepsItsName", "w/", 'm', 2, 0.0, 0.0, 0.0, 1, 0, "sub/my data.v2.tsv",
                 "w/m_k2_EMnum1_seed0_sub/my data.v2.tsv"},
        // Negative integers keep their minus sign.
        NameCase{"negativeIntegers", "o/", 'p', -3, 1.0, 0.0, 0.0, -20, -7, "g.txt",
                 "o/p_k-3_lambda1._EMnum-20_seed-7_g.txt"}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return std::string(info.param.label); });

// The three numbers differ in each call, so swapped arguments would show: for p, neither 7 nor 8
// may appear. The last call also pins the upper end of fixed notation, where 100 fits into tau's
// four digits and stays "100.".
TEST(MethodNamePartsTest, OwnPartsPerMethod) {
    EXPECT_EQ(methodNameParts('k', 1.0, 2.0, 3.0), "");
    EXPECT_EQ(methodNameParts('m', 1.0, 2.0, 3.0), "");
    EXPECT_EQ(methodNameParts('p', 2.5, 7.0, 8.0), "_lambda2.5");
    EXPECT_EQ(methodNameParts('w', 2.5, 0.05, 100.0), "_lambda2.5_alpha5.e-002_tau100.");
}

// ---------------------------------------------------------------------------
// Arrangement by group

TEST(GroupObjectsTest, GroupsInOrderObjectsByIndexWithin) {
    // Group 0 holds objects 1 and 3, group 1 holds 2 and 6, and group 2 holds 0, 4 and 5. The
    // expected order is these three lists joined.
    const std::vector<std::int32_t> assignment = {2, 0, 1, 0, 2, 2, 1};
    const GroupedObjects g = groupObjects(assignment, 3);
    EXPECT_EQ(g.order, (std::vector<int>{1, 3, 2, 6, 0, 4, 5}));
    // The sizes cut the order into groups: the first 2 entries belong to group 0, the next 2 to
    // group 1 and the last 3 to group 2.
    EXPECT_EQ(g.groupSizes, (std::vector<int>{2, 2, 3}));
}

TEST(GroupObjectsTest, ScatteredGroupComesLast) {
    // K = 2 real clusters and the scattered group 2, as the penalized runs pass it.
    const std::vector<std::int32_t> assignment = {2, 1, 0, 2, 1};
    // The second argument counts the scattered group too, so it is K + 1 = 3 and not K. The
    // scattered objects 0 and 3 carry the highest index and therefore end up last.
    const GroupedObjects g = groupObjects(assignment, 3);
    EXPECT_EQ(g.order, (std::vector<int>{2, 1, 4, 0, 3}));
    EXPECT_EQ(g.groupSizes, (std::vector<int>{1, 2, 2}));
}

TEST(GroupObjectsTest, EmptyGroupsKeepTheirPlace) {
    // Groups 1 and 3 (the scattered group of K = 3) have no members.
    const std::vector<std::int32_t> assignment = {0, 2, 0, 2};
    // A group's index is its position in groupSizes, so the zeros for groups 1 and 3 have to stay.
    // Dropping the first one would turn group 2 into group 1.
    const GroupedObjects g = groupObjects(assignment, 4);
    EXPECT_EQ(g.order, (std::vector<int>{0, 2, 1, 3}));
    EXPECT_EQ(g.groupSizes, (std::vector<int>{2, 0, 2, 0}));
}

// Without objects the sizes still get one zero per group, so their length depends on the group
// count and not on the assignment.
TEST(GroupObjectsTest, NoObjects) {
    const GroupedObjects g = groupObjects(std::vector<std::int32_t>{}, 3);
    EXPECT_TRUE(g.order.empty());
    EXPECT_EQ(g.groupSizes, (std::vector<int>{0, 0, 0}));
}

// Compares the arrangement with an independent reference: the indices 0 to n - 1, sorted stably by
// group.
TEST(GroupObjectsTest, MatchesAStableSortByGroup) {
    // The fixed seed makes a failing trial reproducible, and the trial number in the messages
    // tells which one it was.
    std::mt19937_64 gen(20240611);
    for (int trial = 0; trial < 200; ++trial) {
        const int groups = 1 + testdata::below(gen, 8);
        const int n = testdata::below(gen, 60);
        std::vector<std::int32_t> assignment(static_cast<std::size_t>(n));
        // Each value is later used as an index into expectedSizes, so it has to stay below groups.
        for (auto& a : assignment) a = testdata::below(gen, groups);

        std::vector<int> expectedOrder(static_cast<std::size_t>(n));
        std::iota(expectedOrder.begin(), expectedOrder.end(), 0);
        // The sort must be stable: objects of the same group compare equal, and only stability
        // keeps them in ascending index order.
        std::stable_sort(expectedOrder.begin(), expectedOrder.end(), [&](int x, int y) {
            return assignment[static_cast<std::size_t>(x)] < assignment[static_cast<std::size_t>(y)];
        });
        std::vector<int> expectedSizes(static_cast<std::size_t>(groups), 0);
        for (auto a : assignment) ++expectedSizes[static_cast<std::size_t>(a)];

        const GroupedObjects g = groupObjects(assignment, groups);
        ASSERT_EQ(g.order, expectedOrder) << "trial " << trial;
        ASSERT_EQ(g.groupSizes, expectedSizes) << "trial " << trial;
    }
}

// ---------------------------------------------------------------------------
// The text of the file

DataMatrix namedMatrix(const std::vector<std::vector<double>>& rows, int cols, const std::vector<std::string>& ids,
                       const std::vector<std::string>& annotations, std::vector<std::string> labels) {
    // The column count is passed separately because the rows cannot supply it when there are none,
    // as in NoObjectsGivesTheHeaderOnly.
    DataMatrix data = testdata::dataMatrixFrom(testdata::matrixFromRows(rows, cols));
    // The matrix helper fills in names of its own. They are cleared first, otherwise the given
    // ones would be appended behind them and the rows would show the wrong IDs.
    data.geneIDs.clear();
    data.annotations.clear();
    for (const std::string& id : ids) data.geneIDs.push_back(id);
    for (const std::string& annotation : annotations) data.annotations.push_back(annotation);
    data.columnLabels = std::move(labels);
    return data;
}

// Pins the format's basic rules: originalid is the row index plus 1, every field ends with a tab,
// the last one included, and a missing value leaves just its tab. Values have six significant
// digits, so 1234567 becomes 1.23457e+006. The two bytes \xce\xb1 are one UTF-8 character and must
// pass through unchanged.
TEST(ClusterFileTextTest, HeaderAndOneLinePerObjectInArrangedOrder) {
    const DataMatrix data = namedMatrix({{0.1, 1234567.0, 2.0}, {-3.5, NA, 0.0}, {1e-7, 12.5, NA}}, 3,
                                        {"YAL001C", "YBR002W", "YCR003X"}, {"first gene", "", "third, \xce\xb1"},
                                        {"S 1", "S2", "S3"});
    // Group 0 holds row 1 and group 1 holds rows 0 and 2, so the lines start with 2, 1 and 3.
    const GroupedObjects grouped = groupObjects(std::vector<std::int32_t>{1, 0, 1}, 2);
    const std::string expected =
        "originalid\tgeneID\tannotation\tclustID\tS 1\tS2\tS3\t\n"
        "2\tYBR002W\t\t0\t-3.5\t\t0\t\n"
        "1\tYAL001C\tfirst gene\t1\t0.1\t1.23457e+006\t2\t\n"
        "3\tYCR003X\tthird, \xce\xb1\t1\t1e-007\t12.5\t\t\n";
    EXPECT_EQ(clusterFileText(data, grouped), expected);
}

// The comparison with the marker is signed: -1e31 is larger in magnitude than 1e30 but is still
// written, as -1e+031.
TEST(ClusterFileTextTest, ValuesAtOrAboveTheMarkerAreEmptyFields) {
    // Present values of 1e30 and above are written as empty fields like missing ones;
    // everything below 1e30, large negative values included, is written.
    const DataMatrix data = namedMatrix({{1e30, 1.5e30, 5e29, -1e31, kMissingValue}}, 5, {"g"}, {"a"},
                                        {"c1", "c2", "c3", "c4", "c5"});
    const GroupedObjects grouped = groupObjects(std::vector<std::int32_t>{0}, 1);
    EXPECT_EQ(clusterFileText(data, grouped),
              "originalid\tgeneID\tannotation\tclustID\tc1\tc2\tc3\tc4\tc5\t\n"
              "1\tg\ta\t0\t\t\t5e+029\t-1e+031\t\t\n");
}

TEST(ClusterFileTextTest, RowWithEveryValueMissing) {
    const DataMatrix data = namedMatrix({{NA, NA, NA}}, 3, {"g1"}, {"a1"}, {"x", "y", "z"});
    const GroupedObjects grouped = groupObjects(std::vector<std::int32_t>{0}, 1);
    // Of the four tabs after the 0, the first closes clustID and the other three are the empty
    // fields of x, y and z.
    EXPECT_EQ(clusterFileText(data, grouped), "originalid\tgeneID\tannotation\tclustID\tx\ty\tz\t\n1\tg1\ta1\t0\t\t\t\t\n");
}

// With no columns the header and the rows stop after the tab that closes clustID.
TEST(ClusterFileTextTest, NoDimensions) {
    const DataMatrix data = namedMatrix({{}, {}}, 0, {"g1", "g2"}, {"a1", "a2"}, {});
    const GroupedObjects grouped = groupObjects(std::vector<std::int32_t>{1, 0}, 2);
    EXPECT_EQ(clusterFileText(data, grouped), "originalid\tgeneID\tannotation\tclustID\t\n2\tg2\ta2\t0\t\n1\tg1\ta1\t1\t\n");
}

TEST(ClusterFileTextTest, EmptyGroupsLeaveTheirIndexUnused) {
    // K = 3 with the scattered group 3: group 1 has no members, and the lines after it
    // still carry their own group's index.
    const DataMatrix data = namedMatrix({{1.0}, {2.0}, {3.0}, {4.0}}, 1, {"a", "b", "c", "d"}, {"", "", "", ""}, {"v"});
    // Row 1 is in group 0, row 2 in group 2, and rows 0 and 3 in group 3. The clustID column
    // therefore runs 0, 2, 3, 3 and skips 1.
    const GroupedObjects grouped = groupObjects(std::vector<std::int32_t>{3, 0, 2, 3}, 4);
    EXPECT_EQ(clusterFileText(data, grouped),
              "originalid\tgeneID\tannotation\tclustID\tv\t\n"
              "2\tb\t\t0\t2\t\n"
              "3\tc\t\t2\t3\t\n"
              "1\ta\t\t3\t1\t\n"
              "4\td\t\t3\t4\t\n");
}

// On threads the rows are formatted in parts of batches: the text must not change,
// whatever the groups' sizes and wherever a group starts in a part.
TEST(ClusterFileTextTest, ThreadsWriteTheSameText) {
    std::mt19937 gen(11);
    std::uniform_real_distribution<double> value(-1e4, 1e4);
    // 5000 is a multiple of neither batch size, so the last batch is a short one: 136 rows after
    // 19 batches of 256, and 200 rows after 5 batches of 960.
    const int rows = 5000;  // several batches, of 256 rows on 4 threads, of 960 on 15
    std::vector<std::vector<double>> values(rows, std::vector<double>(4));
    std::vector<std::string> ids(rows), notes(rows);
    for (int i = 0; i < rows; ++i) {
        for (double& v : values[static_cast<std::size_t>(i)]) v = gen() % 9 == 0 ? NA : value(gen);
        ids[static_cast<std::size_t>(i)] = std::string("G").append(std::to_string(i));
        // Every third annotation is empty, which makes the line lengths uneven.
        notes[static_cast<std::size_t>(i)] = i % 3 == 0 ? std::string() : std::string("note ").append(std::to_string(i));
    }
    const DataMatrix data = namedMatrix(values, 4, ids, notes, {"a", "b", "c", "d"});
    std::vector<std::int32_t> assignment(rows);
    for (auto& g : assignment) g = static_cast<std::int32_t>(gen() % 7 == 0 ? 5 : gen() % 4);  // group 4 empty
    const GroupedObjects grouped = groupObjects(assignment, 6);
    // The text made without a pool is the reference for both thread counts.
    const std::string alone = clusterFileText(data, grouped);
    for (int threads : {4, 15}) {
        ThreadPool pool(threads);
        EXPECT_EQ(clusterFileText(data, grouped, &pool), alone) << threads << " threads";
    }
    // One line break per row plus the header's. The comparisons above only show that the texts
    // agree; this count would also catch rows missing from all of them.
    EXPECT_EQ(std::count(alone.begin(), alone.end(), '\n'), rows + 1);
}

TEST(ClusterFileTextTest, NoObjectsGivesTheHeaderOnly) {
    const DataMatrix data = namedMatrix({}, 2, {}, {}, {"p", "q"});
    // Three groups without members add no lines, so only the header is left.
    const GroupedObjects grouped = groupObjects(std::vector<std::int32_t>{}, 3);
    EXPECT_EQ(clusterFileText(data, grouped), "originalid\tgeneID\tannotation\tclustID\tp\tq\t\n");
}

// ---------------------------------------------------------------------------
// Writing the file

class WriteClusterFileTest : public ::testing::Test {
protected:
    // Gives each test its own folder and a temporary stream that stands in for the console.
    void SetUp() override {
        std::string pattern = ::testing::TempDir() + "darvolune-cluster-file-XXXXXX";
        // mkdtemp replaces the six X's in place, so the string must be writable and holds the real
        // folder name only after the call.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        consoleFile_ = std::tmpfile();
        ASSERT_NE(consoleFile_, nullptr);
    }
    // GoogleTest runs this even when an assertion in SetUp has failed, so the stream may still be
    // null here.
    void TearDown() override {
        if (consoleFile_ != nullptr) std::fclose(consoleFile_);
        // With the error_code overload a failed clean-up does not throw.
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    // Returns everything printed so far. The stream was last written to, and C requires a flush or
    // a reposition before it may be read.
    std::string consoleText() {
        std::fflush(consoleFile_);
        std::rewind(consoleFile_);
        std::string text;
        char buffer[256];
        std::size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, consoleFile_)) > 0) text.append(buffer, got);
        return text;
    }
    // The order of directory_iterator is unspecified, so the names are sorted to make them
    // comparable.
    std::vector<std::string> filesInDir() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir_)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // Binary mode keeps the bytes as they are. A file that cannot be opened yields an empty
    // string, which then fails the comparison with the expected text.
    static std::string readFile(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::filesystem::path dir_;
    std::FILE* consoleFile_ = nullptr;
};

TEST_F(WriteClusterFileTest, WritesTheTextAndReplacesAnExistingFile) {
    // Large enough (several hundred kilobytes) to be written in many pieces; small
    // integers keep the expected text independent of the number formatting.
    std::mt19937_64 gen(99);
    const int n = 6000;
    const int d = 12;
    DataMatrix data = testdata::dataMatrixFrom(testdata::randomMatrix(gen, n, d, 0.1, testdata::Values::SmallIntegers));
    const int groups = 4;
    std::vector<std::int32_t> assignment(static_cast<std::size_t>(n));
    for (auto& a : assignment) a = testdata::below(gen, groups);
    const GroupedObjects grouped = groupObjects(assignment, groups);

    // The expected text is put together from the assignment and the matrix, without using grouped,
    // so a wrong arrangement shows up as well.
    std::string expected = "originalid\tgeneID\tannotation\tclustID\t";
    for (int j = 0; j < d; ++j) expected += "c" + std::to_string(j + 1) + "\t";
    expected += "\n";
    for (int g = 0; g < groups; ++g) {
        // Scanning all rows once per group gives ascending indices within each group, the order
        // groupObjects has to produce.
        for (int i = 0; i < n; ++i) {
            if (assignment[static_cast<std::size_t>(i)] != g) continue;
            expected += std::to_string(i + 1) + "\tg" + std::to_string(i + 1) + "\ta" + std::to_string(i + 1) + "\t" +
                        std::to_string(g) + "\t";
            for (int j = 0; j < d; ++j) {
                // The cast loses nothing because the values are whole numbers. A missing value
                // adds only the tab below.
                if (data.present(i, j)) expected += std::to_string(static_cast<int>(data.value(i, j)));
                expected += "\t";
            }
            expected += "\n";
        }
    }
    // Guards the premise of the test: if the matrix were made smaller, the text might no longer
    // need many pieces and the test would pass without covering that.
    ASSERT_GT(expected.size(), std::size_t{200000});

    const std::filesystem::path path = dir_ / "p_k3_lambda1._EMnum5_seed1_genes.txt";
    {
        // The inner block closes this stream, so the old content is on disk before the writer
        // runs. If the writer appended, the old line would remain in front of the table.
        std::ofstream old(path);
        old << "an older result that is longer than nothing\n";
    }
    Console console(consoleFile_, nullptr);
    writeClusterFile(path.string(), data, grouped, console);
    EXPECT_EQ(readFile(path), expected);
    EXPECT_EQ(consoleText(), "");
    // The result has to be the only entry, so a leftover helper file would fail here.
    EXPECT_EQ(filesInDir(), std::vector<std::string>{path.filename().string()});
}

TEST_F(WriteClusterFileTest, FolderThatDoesNotExist) {
    const DataMatrix data = namedMatrix({{1.0, 2.0}}, 2, {"g1"}, {"a1"}, {"c1", "c2"});
    const GroupedObjects grouped = groupObjects(std::vector<std::int32_t>{0}, 1);
    const std::filesystem::path path = dir_ / "missing-folder" / "k_k1_EMnum1_seed1_genes.txt";
    Console console(consoleFile_, nullptr);
    // A failure is reported twice: as an exception for the caller and as one line on the console.
    // The missing folder must not be created either, which the empty listing at the end confirms.
    EXPECT_THROW(writeClusterFile(path.string(), data, grouped, console), Failure);
    EXPECT_EQ(consoleText(), "Failed " + path.string() + "\n");
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(filesInDir().empty());
}

TEST_F(WriteClusterFileTest, PathThatIsAFolderIsRefused) {
    const DataMatrix data = namedMatrix({{1.0}}, 1, {"g1"}, {"a1"}, {"c1"});
    const GroupedObjects grouped = groupObjects(std::vector<std::int32_t>{0}, 1);
    const std::filesystem::path path = dir_ / "k_k1_EMnum1_seed1_genes.txt";
    // An empty folder is the demanding case, since a plain remove would delete it and clear the
    // way for the file. The checks at the end show that it is still a folder and still empty.
    std::filesystem::create_directory(path);
    Console console(consoleFile_, nullptr);
    // EXPECT_THROW would check only the type; the catch block also needs the message, which has to
    // name the path.
    try {
        writeClusterFile(path.string(), data, grouped, console);
        // ADD_FAILURE does not end the test, so the checks on the console and the folder still run
        // if nothing was thrown.
        ADD_FAILURE() << "writing over a folder did not fail";
    } catch (const Failure& failure) {
        EXPECT_NE(std::string(failure.what()).find(path.string()), std::string::npos) << failure.what();
    }
    EXPECT_EQ(consoleText(), "Failed " + path.string() + "\n");
    EXPECT_TRUE(std::filesystem::is_directory(path));
    EXPECT_TRUE(std::filesystem::is_empty(path));
    // Nothing beside it either: no temporary file is left behind.
    EXPECT_EQ(filesInDir(), std::vector<std::string>{path.filename().string()});
}

}  // namespace
}  // namespace darvolune
