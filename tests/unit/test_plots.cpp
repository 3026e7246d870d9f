// The pictures: the heatmap of a clustering (colours of known cells as decoded from the
// PNG, binning of tall matrices, labels with sizes that never overlap, genes ordered by
// their distance to the centre, the key and the notes), the cluster profiles, the
// estimation plot (one marker and dash per K, the chosen cell, the log scale, values as
// the report computes them), and the files: PNG, SVG and PDF after the extension, the
// same bytes on every call, whole or nothing.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "../support/pictures.hpp"
#include "common/error.hpp"
#include "estimation/report_plot.hpp"
#include "runs/heatmap.hpp"
#include "test_data.hpp"

namespace darvolune {
namespace {

using pictures::Decoded;
using pictures::Rgb;
using testdata::NA;

// ---------------------------------------------------------------------------
// Helpers

RunOutput runOf(const std::vector<std::int32_t>& assignment, int groups, bool scattered) {
    RunOutput run;
    run.fileName = "result.txt";
    run.grouped = groupObjects(assignment, groups);
    run.lastGroupScattered = scattered;
    return run;
}

ClusterPictureInfo infoOf(char method, int K, bool byDistance = true) {
    ClusterPictureInfo info;
    info.dataName = "genes.txt";
    info.method = method;
    info.K = K;
    info.lambda = 1.5;
    info.seed = 7;
    info.orderByDistance = byDistance;
    return info;
}

Decoded heatmapPng(const DataMatrix& data, const RunOutput& run, const ClusterPictureInfo& info) {
    return pictures::decodePng(heatmapBytes(PictureFormat::Png, data, run, info));
}

// The colour at the centre of drawn row `bin` of band `b`, sample j.
Rgb cell(const Decoded& image, const HeatmapLayout& layout, std::size_t b, int bin, int j) {
    const HeatmapBand& band = layout.bands.at(b);
    return image.atPoint(layout.matrixLeft + (j + 0.5) * layout.cellWidth, band.top + (bin + 0.5) * layout.rowHeight,
                         kPngScale);
}

bool overlaps(const TextBox& a, const TextBox& b) {
    const double e = 1e-6;
    return a.x + e < b.x + b.width && b.x + e < a.x + a.width && a.y + e < b.y + b.height && b.y + e < a.y + a.height;
}

bool near(const Rgb& a, const Rgb& b, int tolerance) {
    for (std::size_t k = 0; k < 3; ++k) {
        if (std::abs(a[k] - b[k]) > tolerance) return false;
    }
    return true;
}

std::vector<std::string> textsOf(const std::vector<HeatmapLabel>& labels) {
    std::vector<std::string> out;
    for (const HeatmapLabel& l : labels) out.push_back(l.text);
    return out;
}

bool contains(const std::vector<std::string>& all, const std::string& text) {
    return std::find(all.begin(), all.end(), text) != all.end();
}

bool anyStartsWith(const std::vector<std::string>& all, const std::string& start) {
    for (const std::string& s : all) {
        if (s.rfind(start, 0) == 0) return true;
    }
    return false;
}

const Rgb kWhite = {255, 255, 255};
const Rgb kGrey = {160, 160, 160};
const Rgb kFullBlue = {33, 102, 172};
const Rgb kFullRed = {178, 24, 43};
const Rgb kInk = {0, 0, 0};

class TempFolder : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/darvolune-plots-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::permissions(dir_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(dir_, ec);
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(dir_)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    std::string read(const std::string& name) const {
        std::ifstream in(dir_ / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::filesystem::path dir_;
};

// ---------------------------------------------------------------------------
// Colours

// Rows (1 2 3), (0 0 6), (5 NA 5), (2 4 NA): centred on their means 2, 2, 5, 3 they are
// (-1 0 1), (-2 -2 4), (0 - 0), (-1 1 -). The ten absolute centred values sorted are
// 0 0 0 1 1 1 1 2 2 4, whose 99th percentile (nearest rank: the 10th) is 4. So -1 is
// blue at a quarter (255 - 0.25 x (255 - c) per channel: 199.5 -> 200, 216.75 -> 217,
// 234.25 -> 234), +1 red at a quarter (235.75 -> 236, 197.25 -> 197, 202), -2 blue at
// half (144, 178.5 -> 179, 213.5 -> 214) and 4 full red. Object 3 is scattered (group
// 1 of K = 1). Cluster 0 holds objects 1, 2, 4 with the centre (1 2 4.5); their
// distances (over the present samples, rescaled to three) are 2.25, 7.25 and
// (1 + 4) / 2 x 3 = 7.5, so they are drawn in this order.
TEST(HeatmapColours, HandMadeFourByThreeDecodedFromThePng) {
    const DataMatrix data =
        testdata::dataMatrixFrom(testdata::matrixFromRows({{1, 2, 3}, {0, 0, 6}, {5, NA, 5}, {2, 4, NA}}, 3));
    const RunOutput run = runOf({0, 0, 1, 0}, 2, true);
    const ClusterPictureInfo info = infoOf('p', 1);
    EXPECT_DOUBLE_EQ(heatmapColourRange(data), 4.0);
    const HeatmapLayout layout = heatmapLayout(data, run, info);
    const Decoded image = heatmapPng(data, run, info);
    ASSERT_EQ(image.width, static_cast<int>(layout.width * kPngScale));
    ASSERT_EQ(image.height, static_cast<int>(layout.height * kPngScale));
    ASSERT_EQ(layout.bands.size(), 2u);
    ASSERT_EQ(layout.rowsPerBin, 1);
    EXPECT_EQ(layout.bands[0].bins, 3);
    EXPECT_EQ(layout.bands[1].bins, 1);
    EXPECT_EQ(layout.rowOrder, (std::vector<int>{0, 1, 3, 2}));

    const Rgb quarterBlue = {200, 217, 234};
    const Rgb quarterRed = {236, 197, 202};
    const Rgb halfBlue = {144, 179, 214};
    const std::vector<std::vector<Rgb>> expected = {
        {quarterBlue, kWhite, quarterRed},   // object 1
        {halfBlue, halfBlue, kFullRed},      // object 2
        {quarterBlue, quarterRed, kGrey},    // object 4
    };
    for (int bin = 0; bin < 3; ++bin) {
        for (int j = 0; j < 3; ++j) {
            EXPECT_EQ(cell(image, layout, 0, bin, j), expected[static_cast<std::size_t>(bin)][static_cast<std::size_t>(j)])
                << "row " << bin << " sample " << j;
        }
    }
    EXPECT_EQ(cell(image, layout, 1, 0, 0), kWhite);
    EXPECT_EQ(cell(image, layout, 1, 0, 1), kGrey);
    EXPECT_EQ(cell(image, layout, 1, 0, 2), kWhite);
    // The line between the groups runs across the matrix.
    const double gap = layout.bands[1].top - layout.bandGap / 2;
    EXPECT_DOUBLE_EQ(layout.bands[1].top, layout.bands[0].top + layout.bands[0].height + layout.bandGap);
    for (int j = 0; j < 3; ++j) {
        EXPECT_EQ(image.atPoint(layout.matrixLeft + (j + 0.5) * layout.cellWidth, gap, kPngScale), kInk);
    }
    // The key runs from blue through white (its middle) to red; ticks are round.
    const double keyY = layout.keyBarTop + layout.keyBarHeight / 2;
    EXPECT_TRUE(near(image.atPoint(layout.keyBarLeft + 1, keyY, kPngScale), kFullBlue, 4));
    EXPECT_TRUE(near(image.atPoint(layout.keyBarLeft + layout.keyBarWidth / 2, keyY, kPngScale), kWhite, 3));
    EXPECT_TRUE(near(image.atPoint(layout.keyBarLeft + layout.keyBarWidth - 1, keyY, kPngScale), kFullRed, 4));
    EXPECT_EQ(image.atPoint(layout.swatchLeft + 1, layout.keyBarTop + 1, kPngScale), kGrey);
    EXPECT_EQ(layout.keyTicks, (std::vector<double>{-4, -2, 0, 2, 4}));
    const std::vector<std::string> keys = textsOf(layout.keyLabels);
    for (const char* text : {"\xE2\x88\x92" "4", "\xE2\x88\x92" "2", "0", "2", "4", "missing",
                             "log2 expression, centred per gene"}) {
        EXPECT_TRUE(contains(keys, text)) << text;
    }
    // Labels with sizes, the title with the run's parameters.
    EXPECT_EQ(textsOf(layout.groupLabels), (std::vector<std::string>{"cluster 0 (3 genes)", "scattered (1)"}));
    EXPECT_EQ(layout.title, "genes.txt: penalized K-means, K = 1, lambda = 1.5, seed 7");
    // Numbered from 1, as outputs that number the clusters 1 to K.
    ClusterPictureInfo fromOne = info;
    fromOne.firstClusterNumber = 1;
    EXPECT_EQ(textsOf(heatmapLayout(data, run, fromOne).groupLabels),
              (std::vector<std::string>{"cluster 1 (3 genes)", "scattered (1)"}));
    EXPECT_EQ(textsOf(layout.columnLabels), (std::vector<std::string>{"c1", "c2", "c3"}));
}

TEST(HeatmapColours, KeyTicksAreRoundNumbers) {
    // Range 3.08978 (one value): ticks at whole numbers within it, never the range itself.
    const DataMatrix data = testdata::dataMatrixFrom(testdata::matrixFromRows({{0, 6.17956}}, 2));
    const HeatmapLayout layout = heatmapLayout(data, runOf({0}, 1, false), infoOf('k', 1));
    EXPECT_DOUBLE_EQ(layout.range, 3.08978);
    EXPECT_EQ(layout.keyTicks, (std::vector<double>{-3, -2, -1, 0, 1, 2, 3}));
    for (const HeatmapLabel& l : layout.keyLabels) EXPECT_EQ(l.text.find("3.08"), std::string::npos) << l.text;
}

struct RangeCase {
    const char* name;
    std::vector<std::vector<double>> rows;
    RowScale scaling;
    double range;
};

void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.name; }

class HeatmapRange : public ::testing::TestWithParam<RangeCase> {};

TEST_P(HeatmapRange, NinetyNinthPercentileOfAbsoluteScaledValues) {
    const RangeCase& c = GetParam();
    const DataMatrix data = testdata::dataMatrixFrom(testdata::matrixFromRows(c.rows));
    EXPECT_DOUBLE_EQ(heatmapColourRange(data, c.scaling), c.range);
}

std::vector<std::vector<double>> hundredRows() {
    // 100 rows (0, 2k): centred (-k, k) for k = 1..100, 200 absolute values with each k
    // twice; the 198th smallest is 99.
    std::vector<std::vector<double>> rows;
    for (int k = 1; k <= 100; ++k) rows.push_back({0.0, 2.0 * k});
    return rows;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HeatmapRange,
    ::testing::Values(RangeCase{"OneOutlierInAHundredIsCut", hundredRows(), RowScale::Center, 99.0},
                      RangeCase{"ConstantRowsFallBackToOne", {{3, 3, 3}, {7, 7, 7}}, RowScale::Center, 1.0},
                      RangeCase{"NothingPresentFallsBackToOne", {{NA, NA}, {NA, NA}}, RowScale::Center, 1.0},
                      // The second row's sum overflows: its values take no part.
                      RangeCase{"OverflowingRowsTakeNoPart", {{1, 3}, {1.5e308, 1.5e308}}, RowScale::Center, 1.0},
                      RangeCase{"MissingValuesTakeNoPart", {{1, NA, 5}, {NA, 10, NA}}, RowScale::Center, 2.0},
                      // z-scores: (0 2k) has mean k and SD k sqrt 2, so every value is
                      // -+ 1/sqrt 2 whatever k.
                      RangeCase{"ZScoresForgetTheScale", hundredRows(), RowScale::ZScore, 1.0 / std::sqrt(2.0)},
                      RangeCase{"ZScoreOfAConstantRowIsZero", {{3, 3, 3}, {1, 2, 3}}, RowScale::ZScore, 1.0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HeatmapScaling, ZScoresAreCentredValuesOverTheirSD) {
    // (1 2 6): mean 3, SD sqrt((4 + 1 + 9) / 2) = sqrt 7.
    const DataMatrix data = testdata::dataMatrixFrom(testdata::matrixFromRows({{1, 2, 6}, {4, NA, 4}}, 3));
    const std::vector<double> z = scaledValues(data, RowScale::ZScore);
    EXPECT_DOUBLE_EQ(z[0], -2 / std::sqrt(7.0));
    EXPECT_DOUBLE_EQ(z[1], -1 / std::sqrt(7.0));
    EXPECT_DOUBLE_EQ(z[2], 3 / std::sqrt(7.0));
    EXPECT_EQ(z[3], 0.0);
    EXPECT_TRUE(std::isnan(z[4]));
    EXPECT_FALSE(std::signbit(z[5]));
    ClusterPictureInfo info = infoOf('k', 1);
    info.scaling = RowScale::ZScore;
    const HeatmapLayout layout = heatmapLayout(data, runOf({0, 0}, 1, false), info);
    EXPECT_TRUE(contains(textsOf(layout.keyLabels), "z-score per gene"));
}

// ---------------------------------------------------------------------------
// The order of the genes within a cluster

struct OrderCase {
    const char* name;
    std::vector<std::vector<double>> rows;
    std::vector<std::int32_t> assignment;
    int groups;
    bool scattered;
    char method;
    std::vector<int> byDistance;
};

void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

class HeatmapOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(HeatmapOrder, NearestTheCentreFirstOrFileOrder) {
    const OrderCase& c = GetParam();
    const DataMatrix data = testdata::dataMatrixFrom(testdata::matrixFromRows(c.rows));
    const RunOutput run = runOf(c.assignment, c.groups, c.scattered);
    EXPECT_EQ(drawnOrder(data, run, infoOf(c.method, c.groups - (c.scattered ? 1 : 0))), c.byDistance);
    EXPECT_EQ(heatmapLayout(data, run, infoOf(c.method, c.groups - (c.scattered ? 1 : 0))).rowOrder, c.byDistance);
    // The option keeps the file order within every group.
    std::vector<int> fileOrder = run.grouped.order;
    EXPECT_EQ(drawnOrder(data, run, infoOf(c.method, c.groups, false)), fileOrder);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HeatmapOrder,
    ::testing::Values(
        // Mean 3.6: distances 3.6, 1.4, 2.6, 6.4, 1.6.
        OrderCase{"MeansOneCluster", {{0}, {5}, {1}, {10}, {2}}, {0, 0, 0, 0, 0}, 1, false, 'k', {1, 4, 2, 0, 3}},
        // Median 1.5: distances 1.5, 0.5, 0.5, 98.5; the tie keeps the file order.
        // (The mean, 25.75, would put 2 before 1.)
        OrderCase{"MediansOfKMedians", {{0}, {1}, {2}, {100}}, {0, 0, 0, 0}, 1, false, 'm', {1, 2, 0, 3}},
        // Two clusters, each ordered on its own; the scattered genes keep the file order
        // however far they are.
        OrderCase{"ScatteredKeepTheFileOrder",
                  {{9, 9}, {0, 0}, {50, 50}, {1, 1}, {-40, 40}, {10, 10}, {2, 2}, {11, 12}},
                  {2, 0, 1, 0, 2, 1, 0, 1},
                  3,
                  true,
                  'p',
                  // cluster 0: 1 (0 0), 3 (1 1), 6 (2 2), mean (1 1): 3 first, then 1, 6 (a tie)
                  // cluster 1: 2 (50 50), 5 (10 10), 7 (11 12), mean (23.67 24): 7, 5, 2
                  {3, 1, 6, 7, 5, 2, 0, 4}},
        // A gene with no sample in common with its centre goes last.
        // A gene without values has no distance: it goes last. Mean (3 5): 4, 1, 9.
        OrderCase{"NoValuesLast", {{NA, NA}, {1, 5}, {2, 5}, {6, 5}}, {0, 0, 0, 0}, 1, false, 'k', {2, 1, 3, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Tall matrices: consecutive genes of one group are averaged, never of two groups

TEST(HeatmapBinning, TallMatrixAveragesWithinGroupsOnly) {
    // The data file holds first 5000 genes of the scattered group (group 2 of K = 2; group
    // 1 stays empty), each (4 6), centred (-1 +1); then 7003 genes of group 0,
    // alternately (11 9) and (9 11), centred (+1 -1) and (-1 +1). Every absolute centred
    // value is 1, so the range is 1. In data-file order within the groups, genes per
    // drawn row: 8 would give 876 + 625 = 1501 rows > 1500; 9 gives 779 + 556 = 1335. A
    // drawn row of group 0 of an even index then averages five (+1 -1) and four (-1 +1):
    // (+1/9 -1/9), red and blue at a ninth (255 - 77/9 = 246.4 -> 246, 255 - 231/9 =
    // 229.3 -> 229, 255 - 212/9 = 231.4 -> 231; 255 - 222/9 = 230.3 -> 230, 255 - 153/9 =
    // 238, 255 - 83/9 = 245.8 -> 246). Its last drawn row holds the 7003rd gene alone,
    // (+1 -1): full red and full blue, not blended with the scattered group's (-1 +1).
    const int n0 = 7003;
    const int n1 = 5000;
    std::vector<std::vector<double>> rows;
    std::vector<std::int32_t> assignment;
    for (int i = 0; i < n1; ++i) {
        rows.push_back({4, 6});
        assignment.push_back(2);
    }
    for (int k = 0; k < n0; ++k) {
        rows.push_back(k % 2 == 0 ? std::vector<double>{11, 9} : std::vector<double>{9, 11});
        assignment.push_back(0);
    }
    const DataMatrix data = testdata::dataMatrixFrom(testdata::matrixFromRows(rows, 2));
    const RunOutput run = runOf(assignment, 3, true);
    const ClusterPictureInfo info = infoOf('p', 2, false);
    const HeatmapLayout layout = heatmapLayout(data, run, info);
    ASSERT_EQ(layout.bands.size(), 2u);  // the empty group has no band
    EXPECT_EQ(layout.bands[0].group, 0);
    EXPECT_EQ(layout.bands[1].group, 2);
    EXPECT_DOUBLE_EQ(layout.rowHeight, 0.5);  // one PNG pixel
    ASSERT_EQ(layout.rowsPerBin, 9);
    EXPECT_EQ(layout.bands[0].bins, 779);
    EXPECT_EQ(layout.bands[1].bins, 556);
    EXPECT_DOUBLE_EQ(layout.matrixHeight, (779 + 556) * 0.5 + layout.bandGap);
    EXPECT_TRUE(anyStartsWith(layout.subtitle, "each drawn row averages 9 consecutive genes of one group"));

    const Decoded image = heatmapPng(data, run, info);
    const Rgb ninthRed = {246, 229, 231};
    const Rgb ninthBlue = {230, 238, 246};
    for (int bin = 0; bin < 778; ++bin) {
        // A drawn row of an odd index starts at an odd gene: four (+1 -1), five (-1 +1).
        ASSERT_EQ(cell(image, layout, 0, bin, 0), bin % 2 == 0 ? ninthRed : ninthBlue) << "drawn row " << bin;
        ASSERT_EQ(cell(image, layout, 0, bin, 1), bin % 2 == 0 ? ninthBlue : ninthRed) << "drawn row " << bin;
    }
    EXPECT_EQ(cell(image, layout, 0, 778, 0), kFullRed);
    EXPECT_EQ(cell(image, layout, 0, 778, 1), kFullBlue);
    for (int bin = 0; bin < 556; ++bin) {
        ASSERT_EQ(cell(image, layout, 1, bin, 0), kFullBlue) << "drawn row " << bin;
        ASSERT_EQ(cell(image, layout, 1, bin, 1), kFullRed) << "drawn row " << bin;
    }
}

TEST(HeatmapBinning, ShortMatricesDrawEveryGene) {
    std::vector<std::vector<double>> rows(1490, std::vector<double>{1, 2});
    std::vector<std::int32_t> assignment(1490, 0);
    for (int i = 0; i < 10; ++i) assignment[static_cast<std::size_t>(i)] = 1;
    const DataMatrix data = testdata::dataMatrixFrom(testdata::matrixFromRows(rows, 2));
    const HeatmapLayout layout = heatmapLayout(data, runOf(assignment, 2, false), infoOf('k', 2));
    EXPECT_EQ(layout.rowsPerBin, 1);
    EXPECT_EQ(layout.bands[0].bins + layout.bands[1].bins, 1490);
    for (const std::string& line : layout.subtitle) EXPECT_EQ(line.find("averages"), std::string::npos) << line;
}

// ---------------------------------------------------------------------------
// Labels: with their sizes; the scattered group always labelled; no two texts overlap;
// every sample labelled or a thinning stated; all fit and all show ink.

struct LabelCase {
    const char* name;
    int n;
    int d;
    int groups;      // group of gene i: i * groups / n, except where scatteredFew applies
    bool scattered;  // the last group is the scattered group
    int scatteredFew;  // when > 0: only the last this many genes are scattered
    double scale;    // values are scale x small integers
    std::string labelPrefix;
    int labelStep;       // every n-th sample labelled
    bool everyGroupLabel;  // room for every group's label
};

void PrintTo(const LabelCase& c, std::ostream* os) { *os << c.name; }

class HeatmapLabels : public ::testing::TestWithParam<LabelCase> {};

TEST_P(HeatmapLabels, NothingOverlapsAndEverythingFits) {
    const LabelCase& c = GetParam();
    std::mt19937_64 gen(7);
    std::vector<std::vector<double>> rows;
    std::vector<std::int32_t> assignment;
    for (int i = 0; i < c.n; ++i) {
        std::vector<double> row;
        for (int j = 0; j < c.d; ++j) row.push_back(c.scale * static_cast<double>(testdata::below(gen, 7)));
        rows.push_back(row);
        int g = c.scatteredFew > 0 ? (i >= c.n - c.scatteredFew ? c.groups - 1 : i % (c.groups - 1))
                                   : static_cast<int>(static_cast<long>(i) * c.groups / c.n);
        assignment.push_back(g);
    }
    DataMatrix data = testdata::dataMatrixFrom(testdata::matrixFromRows(rows, c.d));
    for (int j = 0; j < c.d; ++j) data.columnLabels[static_cast<std::size_t>(j)] = c.labelPrefix + std::to_string(j);
    const RunOutput run = runOf(assignment, c.groups, c.scattered);
    const ClusterPictureInfo info = infoOf(c.scattered ? 'p' : 'k', c.groups - (c.scattered ? 1 : 0));
    const HeatmapLayout layout = heatmapLayout(data, run, info);

    std::vector<HeatmapLabel> all = layout.groupLabels;
    all.insert(all.end(), layout.columnLabels.begin(), layout.columnLabels.end());
    all.insert(all.end(), layout.keyLabels.begin(), layout.keyLabels.end());
    const TextBox matrix{layout.matrixLeft - 0.5, layout.matrixTop - 0.5, layout.matrixWidth + 1, layout.matrixHeight + 1};
    const TextBox bar{layout.keyBarLeft, layout.keyBarTop, layout.keyBarWidth, layout.keyBarHeight};
    const TextBox swatch{layout.swatchLeft, layout.keyBarTop, layout.swatchSize, layout.swatchSize};
    for (std::size_t a = 0; a < all.size(); ++a) {
        const TextBox& box = all[a].box;
        EXPECT_GE(box.x, 0) << all[a].text;
        EXPECT_GE(box.y, 0) << all[a].text;
        EXPECT_LE(box.x + box.width, layout.width) << all[a].text;
        EXPECT_LE(box.y + box.height, layout.height) << all[a].text;
        EXPECT_FALSE(overlaps(box, matrix)) << all[a].text;
        EXPECT_FALSE(overlaps(box, bar)) << all[a].text;
        EXPECT_FALSE(overlaps(box, swatch)) << all[a].text;
        for (std::size_t b = a + 1; b < all.size(); ++b) {
            EXPECT_FALSE(overlaps(box, all[b].box)) << "'" << all[a].text << "' and '" << all[b].text << "'";
        }
    }
    EXPECT_FALSE(overlaps(bar, matrix));
    EXPECT_FALSE(overlaps(swatch, bar));

    // The group labels name their sizes; the scattered group's always shows.
    std::vector<int> sizes(static_cast<std::size_t>(c.groups));
    for (std::int32_t g : assignment) ++sizes[static_cast<std::size_t>(g)];
    std::vector<std::string> expected;
    for (int g = 0; g < c.groups; ++g) {
        const int size = sizes[static_cast<std::size_t>(g)];
        if (size == 0) continue;
        if (c.scattered && g == c.groups - 1) {
            expected.push_back("scattered (" + std::to_string(size) + ")");
        } else {
            expected.push_back("cluster " + std::to_string(g) + " (" + std::to_string(size) + (size == 1 ? " gene)" : " genes)"));
        }
    }
    const std::vector<std::string> groupTexts = textsOf(layout.groupLabels);
    if (c.everyGroupLabel) {
        EXPECT_EQ(groupTexts, expected);
    } else {
        EXPECT_LT(groupTexts.size(), expected.size());
        for (const std::string& t : groupTexts) EXPECT_TRUE(contains(expected, t)) << t;
        const std::size_t out = expected.size() - groupTexts.size();
        EXPECT_TRUE(anyStartsWith(layout.subtitle, "labels of " + std::to_string(out) +
                                                       (out == 1 ? " small cluster" : " small clusters") + " left out"))
            << ::testing::PrintToString(layout.subtitle);
    }
    if (c.scattered) {
        EXPECT_EQ(groupTexts.back(), expected.back());
    }

    // Every sample labelled, or every n-th with the note.
    EXPECT_EQ(layout.columnLabelStep, c.labelStep);
    EXPECT_EQ(static_cast<int>(layout.columnLabels.size()), (c.d + c.labelStep - 1) / c.labelStep);
    EXPECT_GE(layout.columnLabelSize, 5.9);
    const std::string thinning = "sample labelled";
    bool noted = false;
    for (const std::string& line : layout.subtitle) noted = noted || line.find(thinning) != std::string::npos;
    EXPECT_EQ(noted, c.labelStep > 1);

    // And every label drawn has ink inside its box.
    const Decoded image = heatmapPng(data, run, info);
    for (const HeatmapLabel& l : all) {
        int ink = 0;
        for (int y = static_cast<int>(l.box.y * kPngScale); y < static_cast<int>((l.box.y + l.box.height) * kPngScale); ++y) {
            for (int x = static_cast<int>(l.box.x * kPngScale); x < static_cast<int>((l.box.x + l.box.width) * kPngScale); ++x) {
                const Rgb p = image.at(x, y);
                ink += p[0] < 110 && p[1] < 110 && p[2] < 110;
            }
        }
        EXPECT_GT(ink, 0) << l.text;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HeatmapLabels,
    ::testing::Values(
        LabelCase{"SmallScaleValues", 12, 3, 3, true, 0, 1e-7, "s", 1, true},
        LabelCase{"LargeScaleValues", 12, 3, 3, true, 0, 1234567.0, "s", 1, true},
        LabelCase{"HugeValuesOneSample", 5, 1, 2, true, 0, 1e200, "s", 1, true},
        // Many small groups: most labels give way, the scattered one never does.
        LabelCase{"ManyGroupsOneScatteredGeneAtTheBottom", 300, 4, 60, true, 1, 1.0, "s", 1, false},
        LabelCase{"KMeansHasNoScatteredLabel", 50, 6, 4, false, 0, 1.0, "sample ", 1, true},
        LabelCase{"LongColumnLabelsAreShortened", 20, 40, 3, true, 0, 1.0,
                  "a column label much longer than twenty-four characters ", 1, true},
        // 128 samples: the cells widen so that every label fits.
        LabelCase{"AHundredAndTwentyEightSamplesAllLabelled", 30, 128, 3, true, 0, 1.0, "GSM10", 1, true},
        // 600 samples of one point each: every 7th label (6.5 points apart).
        LabelCase{"ManySamplesEverySeventhLabelled", 30, 600, 3, true, 0, 1.0, "c", 7, true},
        LabelCase{"TallWithAFewScattered", 6000, 3, 4, true, 3, 1.0, "c", 1, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HeatmapLabels, TextIsUnicodeControlsReplacedLongLabelsEllipsed) {
    DataMatrix data = testdata::dataMatrixFrom(testdata::matrixFromRows({{1, 2, 3}, {3, 5, 9}}, 3));
    data.columnLabels = {"caf\xC3\xA9", "t\tab", "abcdefghijklmnopqrstuvwxyz0123"};
    const HeatmapLayout layout = heatmapLayout(data, runOf({0, 0}, 1, false), infoOf('k', 1));
    ASSERT_EQ(layout.columnLabels.size(), 3u);
    EXPECT_EQ(layout.columnLabels[0].text, "caf\xC3\xA9");
    EXPECT_EQ(layout.columnLabels[1].text, "t\xEF\xBF\xBD" "ab");
    EXPECT_EQ(layout.columnLabels[2].text, "abcdefghijklmnopqrstuvw\xE2\x80\xA6");
}

TEST(HeatmapNotes, UnloggedValuesAreNamedInTheSubtitle) {
    // Maximum above 100 and nothing negative: a warning, and the key no longer says log2.
    const DataMatrix unlogged = testdata::dataMatrixFrom(testdata::matrixFromRows({{5, 150, 40}, {0, 12, 7}}, 3));
    const HeatmapLayout a = heatmapLayout(unlogged, runOf({0, 0}, 1, false), infoOf('k', 1));
    EXPECT_TRUE(anyStartsWith(a.subtitle, "Warning: the values look unlogged (maximum 150, none negative)"));
    EXPECT_TRUE(contains(textsOf(a.keyLabels), "value, centred per gene"));
    // One negative value, or a maximum of 100: logged.
    for (const std::vector<std::vector<double>>& rows :
         {std::vector<std::vector<double>>{{5, 150, 40}, {-1, 12, 7}}, std::vector<std::vector<double>>{{5, 100, 40}}}) {
        const DataMatrix logged = testdata::dataMatrixFrom(testdata::matrixFromRows(rows, 3));
        const HeatmapLayout b =
            heatmapLayout(logged, runOf(std::vector<std::int32_t>(rows.size(), 0), 1, false), infoOf('k', 1));
        EXPECT_FALSE(anyStartsWith(b.subtitle, "Warning"));
        EXPECT_TRUE(contains(textsOf(b.keyLabels), "log2 expression, centred per gene"));
    }
}

TEST(HeatmapTitle, NamesTheMethodKLambdaAndSeed) {
    const DataMatrix data = testdata::dataMatrixFrom(testdata::matrixFromRows({{1, 2}, {3, 5}}, 2));
    struct Case {
        char method;
        const char* title;
    } cases[] = {{'k', "genes.txt: K-means, K = 1, seed 7"},
                 {'m', "genes.txt: K-medians, K = 1, seed 7"},
                 {'p', "genes.txt: penalized K-means, K = 1, lambda = 1.5, seed 7"},
                 {'w', "genes.txt: penalized and weighted K-means, K = 1, lambda = 1.5, seed 7"}};
    for (const Case& c : cases) {
        EXPECT_EQ(heatmapLayout(data, runOf({0, 0}, 1, false), infoOf(c.method, 1)).title, c.title);
    }
    ClusterPictureInfo gz = infoOf('k', 1);
    gz.dataName = "in/genes.txt.gz";
    EXPECT_EQ(heatmapLayout(data, runOf({0, 0}, 1, false), gz).title, "in/genes.txt: K-means, K = 1, seed 7");
}

// ---------------------------------------------------------------------------
// Sample groups: the file, the bar above the columns and its legend

class SampleGroups : public TempFolder {
protected:
    std::string file(const std::string& name, const std::string& text) {
        std::ofstream((dir_ / name).string(), std::ios::binary) << text;
        return (dir_ / name).string();
    }
};

TEST_F(SampleGroups, FileReadWithHeaderAndRefusedWithItsLine) {
    const std::vector<std::string> labels = {"s1", "s2", "s3", "s4"};
    EXPECT_EQ(readSampleGroupFile(file("a.tsv", "sample\tgroup\ns1\ttumour\r\ns3\tnormal\ns2\ttumour\n\n"), labels),
              (std::vector<std::string>{"tumour", "tumour", "normal", ""}));
    try {
        readSampleGroupFile(file("b.tsv", "s1\ttumour\ns9\tnormal\n"), labels);
        ADD_FAILURE() << "no Failure";
    } catch (const Failure& f) {
        EXPECT_NE(std::string(f.what()).find("b.tsv, line 2: \"s9\" is no sample of the data"), std::string::npos)
            << f.what();
    }
    try {
        readSampleGroupFile(file("c.tsv", "s1\ttumour\ns2 normal\n"), labels);
        ADD_FAILURE() << "no Failure";
    } catch (const Failure& f) {
        EXPECT_NE(std::string(f.what()).find("c.tsv, line 2: expected a sample label and a group"), std::string::npos)
            << f.what();
    }
    EXPECT_THROW(readSampleGroupFile((dir_ / "absent.tsv").string(), labels), Failure);
}

TEST_F(SampleGroups, DrawnAsAColouredBarWithItsLegend) {
    const DataMatrix data =
        testdata::dataMatrixFrom(testdata::matrixFromRows({{1, 2, 3, 4}, {4, 3, 2, 1}, {1, 1, 2, 2}}, 4));
    ClusterPictureInfo info = infoOf('k', 2);
    info.sampleGroups = {"tumour", "normal", "tumour", ""};
    const RunOutput run = runOf({0, 1, 0}, 2, false);
    const HeatmapLayout layout = heatmapLayout(data, run, info);
    EXPECT_EQ(layout.groupNames, (std::vector<std::string>{"tumour", "normal"}));
    const std::vector<std::string> keys = textsOf(layout.keyLabels);
    for (const char* text : {"sample groups:", "tumour", "normal", "not in the sample file"}) {
        EXPECT_TRUE(contains(keys, text)) << text;
    }
    const Decoded image = heatmapPng(data, run, info);
    auto barColour = [&](int j) {
        return image.atPoint(layout.matrixLeft + (j + 0.5) * layout.cellWidth,
                             layout.groupBarTop + layout.groupBarHeight / 2, kPngScale);
    };
    EXPECT_EQ(barColour(0), (Rgb{230, 159, 0}));
    EXPECT_EQ(barColour(1), (Rgb{86, 180, 233}));
    EXPECT_EQ(barColour(2), barColour(0));
    EXPECT_EQ(barColour(3), (Rgb{225, 225, 225}));
    // The bar stands between the labels and the matrix.
    EXPECT_LT(layout.groupBarTop + layout.groupBarHeight, layout.matrixTop);
    for (const HeatmapLabel& l : layout.columnLabels) EXPECT_LE(l.box.y + l.box.height, layout.groupBarTop) << l.text;
    // Wrong length: refused before anything is written.
    info.sampleGroups.pop_back();
    EXPECT_THROW(writeHeatmap((dir_ / "x.png").string(), data, run, info), Failure);
    EXPECT_TRUE(names().empty());
}

// ---------------------------------------------------------------------------
// Files: the format from the extension, the same bytes every time, whole or nothing

class PictureFiles : public TempFolder {};

TEST_F(PictureFiles, FormatFollowsTheExtension) {
    const DataMatrix data =
        testdata::dataMatrixFrom(testdata::matrixFromRows({{1, 2, 3}, {0, 0, 6}, {5, NA, 5}, {2, 4, NA}}, 3));
    const RunOutput run = runOf({0, 0, 1, 0}, 2, true);
    const ClusterPictureInfo info = infoOf('p', 1);
    for (const char* name : {"a.png", "b.PNG", "c.svg", "d.pdf", "e.profiles.Svg", "f.pdf"}) {
        if (std::string(name).find("profiles") != std::string::npos) {
            writeProfiles((dir_ / name).string(), data, run, info);
        } else {
            writeHeatmap((dir_ / name).string(), data, run, info);
        }
    }
    EXPECT_EQ(read("a.png").substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(read("a.png"), read("b.PNG"));
    EXPECT_EQ(read("c.svg").rfind("<?xml", 0), 0u);
    EXPECT_EQ(read("d.pdf").substr(0, 5), "%PDF-");
    EXPECT_EQ(read("d.pdf"), read("f.pdf"));  // no date of its own
    EXPECT_EQ(read("e.profiles.Svg").rfind("<?xml", 0), 0u);
    // Anything else is refused, naming the file; nothing is written.
    for (const char* name : {"x.jpg", "x", "x.png.txt", ".png"}) {
        try {
            writeHeatmap((dir_ / name).string(), data, run, info);
            ADD_FAILURE() << name;
        } catch (const Failure& f) {
            EXPECT_NE(std::string(f.what()).find(".png, .svg or .pdf"), std::string::npos) << f.what();
        }
    }
    EXPECT_EQ(names(), (std::vector<std::string>{"a.png", "b.PNG", "c.svg", "d.pdf", "e.profiles.Svg", "f.pdf"}));
}

TEST_F(PictureFiles, SvgIsWellFormedWithEveryTextAndPdfReadsWithItsText) {
    ASSERT_TRUE(pictures::haveTool("xmllint")) << "xmllint is needed (Debian package libxml2-utils)";
    DataMatrix data =
        testdata::dataMatrixFrom(testdata::matrixFromRows({{1, 2, 3}, {0, 0, 6}, {5, NA, 5}, {2, 4, NA}}, 3));
    data.columnLabels = {"R&D <1>", "caf\xC3\xA9", "c3"};
    const RunOutput run = runOf({0, 0, 1, 0}, 2, true);
    ClusterPictureInfo info = infoOf('p', 1);
    info.dataName = "a&b.txt";
    const std::string svgPath = (dir_ / "h.svg").string();
    writeHeatmap(svgPath, data, run, info);
    EXPECT_EQ(pictures::xmlProblems(svgPath), std::nullopt);
    const std::vector<std::string> texts = pictures::svgTexts(read("h.svg"));
    for (const char* text : {"a&amp;b.txt: penalized K-means, K = 1, lambda = 1.5, seed 7", "cluster 0 (3 genes)",
                             "scattered (1)", "R&amp;D &lt;1&gt;", "caf\xC3\xA9", "c3", "log2 expression, centred per gene",
                             "missing"}) {
        EXPECT_TRUE(pictures::hasText(texts, text)) << text;
    }
    writeProfiles((dir_ / "p.svg").string(), data, run, info);
    EXPECT_EQ(pictures::xmlProblems((dir_ / "p.svg").string()), std::nullopt);
    const std::vector<std::string> profileTexts = pictures::svgTexts(read("p.svg"));
    EXPECT_TRUE(pictures::hasText(profileTexts, "cluster 0 (3 genes)"));
    EXPECT_TRUE(pictures::hasText(profileTexts, "scattered (1)"));

    if (!pictures::haveTool("pdfinfo") || !pictures::haveTool("pdftotext")) {
        GTEST_SKIP() << "pdfinfo and pdftotext (Debian package poppler-utils) are not installed";
    }
    const std::string pdfPath = (dir_ / "h.pdf").string();
    writeHeatmap(pdfPath, data, run, info);
    int status = 0;
    const std::string pdfinfo = pictures::commandOutput("pdfinfo " + pictures::quoted(pdfPath) + " 2>&1", &status);
    EXPECT_EQ(status, 0) << pdfinfo;
    EXPECT_NE(pdfinfo.find("Pages:           1"), std::string::npos) << pdfinfo;
    const std::string text = pictures::commandOutput("pdftotext " + pictures::quoted(pdfPath) + " - 2>&1");
    for (const char* t : {"a&b.txt: penalized K-means, K = 1, lambda = 1.5, seed 7", "cluster 0 (3 genes)", "scattered (1)"}) {
        EXPECT_NE(text.find(t), std::string::npos) << t << "\n" << text;
    }
}

TEST_F(PictureFiles, SameBytesOnEveryCall) {
    // cairo numbers its SVG images from a counter of the process: the ids are renumbered.
    std::mt19937_64 gen(3);
    const DataMatrix data = testdata::dataMatrixFrom(
        testdata::randomMatrix(gen, 60, 5, 0.1, testdata::Values::Continuous));
    std::vector<std::int32_t> assignment;
    for (int i = 0; i < 60; ++i) assignment.push_back(i % 4);
    const RunOutput run = runOf(assignment, 4, true);
    const ClusterPictureInfo info = infoOf('p', 3);
    for (PictureFormat format : {PictureFormat::Png, PictureFormat::Svg, PictureFormat::Pdf}) {
        EXPECT_EQ(heatmapBytes(format, data, run, info), heatmapBytes(format, data, run, info));
        EXPECT_EQ(profilesBytes(format, data, run, info), profilesBytes(format, data, run, info));
    }
    const std::string svg = heatmapBytes(PictureFormat::Svg, data, run, info);
    EXPECT_NE(svg.find("id=\"image1\""), std::string::npos);
    EXPECT_NE(svg.find("id=\"surface1\""), std::string::npos);
}

TEST_F(PictureFiles, FailuresLeaveNothingBehind) {
    const DataMatrix data = testdata::dataMatrixFrom(testdata::matrixFromRows({{1, 2}, {3, 5}}, 2));
    const RunOutput run = runOf({0, 0}, 1, false);
    const ClusterPictureInfo info = infoOf('k', 1);
    // The name is taken by a folder.
    std::filesystem::create_directory(dir_ / "taken.png");
    EXPECT_THROW(writeHeatmap((dir_ / "taken.png").string(), data, run, info), Failure);
    EXPECT_THROW(writeProfiles((dir_ / "taken.png").string(), data, run, info), Failure);
    // The folder does not exist.
    EXPECT_THROW(writeHeatmap((dir_ / "absent" / "x.svg").string(), data, run, info), Failure);
    // Too many samples for one pixel column each.
    std::vector<std::vector<double>> wide(2, std::vector<double>(kHeatmapMaxSamples + 1, 1.0));
    const DataMatrix wideData = testdata::dataMatrixFrom(testdata::matrixFromRows(wide));
    try {
        writeHeatmap((dir_ / "wide.png").string(), wideData, run, info);
        ADD_FAILURE() << "no Failure";
    } catch (const Failure& f) {
        EXPECT_NE(std::string(f.what()).find("10001 samples"), std::string::npos) << f.what();
    }
    EXPECT_EQ(names(), std::vector<std::string>{"taken.png"});
    if (geteuid() != 0) {
        // A folder without write permission (root writes anyway).
        std::filesystem::create_directory(dir_ / "locked");
        chmod((dir_ / "locked").c_str(), 0500);
        EXPECT_THROW(writeHeatmap((dir_ / "locked" / "x.png").string(), data, run, info), Failure);
        EXPECT_TRUE(std::filesystem::is_empty(dir_ / "locked"));
    }
}

TEST(PictureFileName, ExtensionOfTheDataFileReplaced) {
    struct Case {
        const char* output;
        const char* data;
        const char* extension;
        const char* expected;
    };
    const Case cases[] = {
        {"out/p_k3_lambda1._EMnum5_seed1_genes.txt", "genes.txt", ".png", "out/p_k3_lambda1._EMnum5_seed1_genes.png"},
        {"out/p_k3_lambda1._EMnum5_seed1_genes.txt", "genes.txt", "_profiles.png",
         "out/p_k3_lambda1._EMnum5_seed1_genes_profiles.png"},
        {"out/parEst_p_k2_5_lambda0.1_2._10._EMnum20_CVnum10_genes.txt", "genes.txt", ".svg",
         "out/parEst_p_k2_5_lambda0.1_2._10._EMnum20_CVnum10_genes.svg"},
        // Only the last extension goes; a name without one gets the extension added.
        {"k_k2_EMnum1_seed1_a.b.tsv", "a.b.tsv", ".png", "k_k2_EMnum1_seed1_a.b.png"},
        {"k_k2_EMnum1_seed1_genes", "genes", ".png", "k_k2_EMnum1_seed1_genes.png"},
        // A dot in a folder of the data file's name is no extension.
        {"k_k2_EMnum1_seed1_sub.d/genes", "sub.d/genes", ".png", "k_k2_EMnum1_seed1_sub.d/genes.png"},
        // A hidden file's leading dot is no extension either.
        {"k_k2_EMnum1_seed1_.genes", ".genes", ".png", "k_k2_EMnum1_seed1_.genes.png"},
        // A data file already named *.png: the picture never replaces the result file.
        {"k_k2_EMnum1_seed1_x.png", "x.png", ".png", "k_k2_EMnum1_seed1_x.png.png"},
        {"parEst_p_k2_2_lambda1._2._1._EMnum1_CVnum1_x.svg", "x.svg", ".svg",
         "parEst_p_k2_2_lambda1._2._1._EMnum1_CVnum1_x.svg.svg"},
        // A gzipped data file's outputs are named as for the file without ".gz", and so
        // are their pictures.
        {"out/k_k5_EMnum7_seed7_genes.txt", "genes.txt.gz", ".png", "out/k_k5_EMnum7_seed7_genes.png"},
        {"out/parEst_p_k2_5_lambda0.1_2._10._EMnum20_CVnum10_genes", "genes.gz", ".svg",
         "out/parEst_p_k2_5_lambda0.1_2._10._EMnum20_CVnum10_genes.svg"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pictureFileName(c.output, c.data, c.extension), c.expected) << c.output;
    }
    EXPECT_EQ(estimationSvgFileName("parEst_x_genes.txt", "genes.txt"), "parEst_x_genes.svg");
}

// ---------------------------------------------------------------------------
// Cluster profiles

TEST(Profiles, OnePanelPerClusterGreyGenesAndACentreInColour) {
    // Cluster 0: 400 genes (0 1 2 3) + noise, drawn 200; cluster 1: (3 2 1 0); 2 scattered.
    std::vector<std::vector<double>> rows;
    std::vector<std::int32_t> assignment;
    for (int i = 0; i < 400; ++i) {
        rows.push_back({0.0 + 0.001 * i, 1, 2, 3});
        assignment.push_back(0);
    }
    for (int i = 0; i < 5; ++i) {
        rows.push_back({3, 2, 1, 0});
        assignment.push_back(1);
    }
    rows.push_back({9, -9, 9, -9});
    rows.push_back({-9, 9, -9, 9});
    assignment.push_back(2);
    assignment.push_back(2);
    const DataMatrix data = testdata::dataMatrixFrom(testdata::matrixFromRows(rows, 4));
    const RunOutput run = runOf(assignment, 3, true);
    const std::string svg = profilesBytes(PictureFormat::Svg, data, run, infoOf('p', 2));
    const std::vector<std::string> texts = pictures::svgTexts(svg);
    EXPECT_TRUE(pictures::hasText(texts, "cluster 0 (400 genes, 200 drawn)"));
    EXPECT_TRUE(pictures::hasText(texts, "cluster 1 (5 genes)"));
    EXPECT_TRUE(pictures::hasText(texts, "scattered (2)"));
    EXPECT_TRUE(pictures::hasText(texts, "Cluster profiles: genes.txt: penalized K-means, K = 2, lambda = 1.5, seed 7"));
    // The PNG holds the centres' colours (the first two of the palette) and grey.
    const Decoded png = pictures::decodePng(profilesBytes(PictureFormat::Png, data, run, infoOf('p', 2)));
    ASSERT_GT(png.width, 0);
    std::set<std::uint32_t> colours(png.pixels.begin(), png.pixels.end());
    EXPECT_TRUE(colours.count(0xE69F00u)) << "centre of cluster 0";
    EXPECT_TRUE(colours.count(0x56B4E9u)) << "centre of cluster 1";
    EXPECT_TRUE(colours.count(0xC8C8C8u)) << "grey genes";
    EXPECT_FALSE(colours.count(0x009E73u)) << "the scattered genes have no centre";
}

// ---------------------------------------------------------------------------
// The estimation plot

// Two K (2 and 3), three grid points, CVnum repetitions of given scores.
struct PlotInput {
    EstimationParameters params;
    EstimationResults results;
};

PlotInput plotInput(int CVnum, std::vector<double> scores, std::vector<int> counts) {
    PlotInput in;
    in.params.oldDataFileName = "genes.txt";
    in.params.min_k = 2;
    in.params.max_k = 3;
    in.params.min_lambda = 0.5;
    in.params.max_lambda = 1.5;
    in.params.int_lambda = 2;
    in.params.EMnum = 4;
    in.params.seed = 9;
    in.params.CVnum = CVnum;
    in.results.numK = 2;
    in.results.lambdas = {0.5, 1.0, 1.5};
    in.results.scores = std::move(scores);
    in.results.eta = {1.0, 1.0};
    in.results.scatteredCounts = std::move(counts);
    return in;
}

std::string svgOf(const PlotInput& in, const std::optional<ChosenCell>& chosen = {}) {
    return estimationPlotBytes(PictureFormat::Svg, in.params, in.results, chosen);
}

// The text of one panel's group.
std::string panel(const std::string& svg, const std::string& id) {
    const std::size_t start = svg.find("<g class=\"panel\" id=\"" + id + "\"");
    if (start == std::string::npos) return {};
    std::size_t depth = 0;
    for (std::size_t at = start; at < svg.size(); ++at) {
        if (svg.compare(at, 2, "<g") == 0 && (svg[at + 2] == ' ' || svg[at + 2] == '>')) ++depth;
        if (svg.compare(at, 4, "</g>") == 0 && --depth == 0) return svg.substr(start, at + 4 - start);
    }
    return {};
}

using pictures::countOf;

TEST(EstimationPlot, SeriesPointsAndTooltipsFromTheScores) {
    // scores [r][k][t]: r = 0: K=2 (0.5 1 0), K=3 (0.2 0.4 0.6); r = 1: K=2 (1 1 0), K=3 (0.4 0.4 0.2)
    // K=2 means 0.75 1 0, spreads sqrt((0.25^2 + 0.25^2) / 1 / 2) = 0.25, 0, 0;
    // K=3 at t = 0: mean 0.3, spread 0.1.
    const PlotInput in = plotInput(2, {0.5, 1, 0, 0.2, 0.4, 0.6, 1, 1, 0, 0.4, 0.4, 0.2}, {9, 4, 1, 7, 3, -1});
    const std::string svg = svgOf(in);
    const std::string scores = panel(svg, "scores");
    const std::string scattered = panel(svg, "scattered");
    ASSERT_FALSE(scores.empty());
    ASSERT_FALSE(scattered.empty());
    for (const std::string* p : {&scores, &scattered}) {
        EXPECT_EQ(countOf(*p, "<g class=\"series\""), 2);
        EXPECT_EQ(countOf(*p, "data-k=\"2\""), 1);
        EXPECT_EQ(countOf(*p, "data-k=\"3\""), 1);
    }
    EXPECT_EQ(countOf(scores, "class=\"point\""), 6);
    EXPECT_NE(scores.find("K=2, lambda=0.5: mean 0.75, spread 0.25"), std::string::npos);
    EXPECT_NE(scores.find("K=2, lambda=1: mean 1, spread 0"), std::string::npos);
    EXPECT_NE(scores.find("K=3, lambda=0.5: mean 0.3, spread 0.1"), std::string::npos);
    // The NA count (fewer than K + 1 genes) has no point.
    EXPECT_EQ(countOf(scattered, "class=\"point\""), 5);
    EXPECT_NE(scattered.find("K=3, lambda=1: 3 scattered"), std::string::npos);
    EXPECT_EQ(scattered.find("K=3, lambda=1.5"), std::string::npos);
    // The texts: title, parameters, panel titles in words, axes, legend.
    const std::vector<std::string> texts = pictures::svgTexts(svg);
    for (const char* text : {"Estimation of K and lambda: genes.txt",
                             "K from 2 to 3, lambda from 0.5 to 1.5 in 2 steps, EMnum 4, CVnum 2, seed 9",
                             "mean agreement score over the splits, bars: plus and minus one standard error",
                             "genes left scattered when the whole matrix is clustered", "lambda", "agreement score",
                             "scattered genes", "K = 2", "K = 3"}) {
        EXPECT_TRUE(pictures::hasText(texts, text)) << text;
    }
    EXPECT_EQ(countOf(svg, "class=\"legend-entry\""), 2);
    EXPECT_EQ(svg.find("chosen"), std::string::npos);
}

TEST(EstimationPlot, OneRepetitionSaysSoAndHasNoSpread) {
    const PlotInput in = plotInput(1, {0.5, 1, 0, 0.2, 0.4, 0.6}, {9, 4, 1, 7, 3, 2});
    const std::string svg = svgOf(in);
    EXPECT_EQ(countOf(panel(svg, "scores"), "class=\"point\""), 6);
    EXPECT_NE(svg.find("K=2, lambda=0.5: mean 0.5, spread NA"), std::string::npos);
    EXPECT_TRUE(pictures::hasText(pictures::svgTexts(svg), "agreement score of the one split (no bars)"));
}

TEST(EstimationPlot, EveryKHasItsOwnMarkerAndDashDrawnInItsColour) {
    // Eight K with distinct, well separated scores: eight marker shapes, five dashes,
    // and in the PNG each point's centre has its series' colour.
    PlotInput in = plotInput(1, {}, {});
    in.params.max_k = 9;
    in.results.numK = 8;
    for (int k = 0; k < 8; ++k) {
        for (int t = 0; t < 3; ++t) in.results.scores.push_back(0.1 * k + 0.02 * t);
    }
    in.results.eta.assign(8, 1.0);
    for (int k = 0; k < 8; ++k) {
        for (int t = 0; t < 3; ++t) in.results.scatteredCounts.push_back(10 * k + t);
    }
    const std::string svg = svgOf(in);
    const std::regex series("<g class=\"series\" data-k=\"(\\d+)\" data-marker=\"([a-z-]+)\" data-dash=\"([a-z-]+)\" "
                            "data-colour=\"#([0-9A-F]{6})\">");
    const std::string scores = panel(svg, "scores");
    std::set<std::string> markers, dashes;
    int seen = 0;
    const Decoded png = pictures::decodePng(estimationPlotBytes(PictureFormat::Png, in.params, in.results));
    ASSERT_GT(png.width, 0);
    for (auto it = std::sregex_iterator(scores.begin(), scores.end(), series); it != std::sregex_iterator(); ++it) {
        ++seen;
        markers.insert((*it)[2]);
        dashes.insert((*it)[3]);
        const std::uint32_t colour = static_cast<std::uint32_t>(std::stoul((*it)[4], nullptr, 16));
        const Rgb rgb = {static_cast<int>(colour >> 16), static_cast<int>((colour >> 8) & 0xFF), static_cast<int>(colour & 0xFF)};
        // This series' points: from the match to the next "</g>".
        const std::size_t from = static_cast<std::size_t>(it->position()) + static_cast<std::size_t>(it->length());
        const std::string points = scores.substr(from, scores.find("</g>", from) - from);
        const std::regex point("cx=\"([0-9.]+)\" cy=\"([0-9.]+)\"");
        int checked = 0;
        for (auto p = std::sregex_iterator(points.begin(), points.end(), point); p != std::sregex_iterator(); ++p) {
            const Rgb at = png.atPoint(std::stod((*p)[1]), std::stod((*p)[2]), kPngScale);
            EXPECT_TRUE(near(at, rgb, 40)) << "K=" << (*it)[1] << " at " << (*p)[1] << "," << (*p)[2];
            ++checked;
        }
        EXPECT_EQ(checked, 3);
    }
    EXPECT_EQ(seen, 8);
    EXPECT_EQ(markers.size(), 8u);
    EXPECT_EQ(dashes.size(), 5u);
    std::set<MarkerShape> shapes;
    for (int k = 0; k < kMarkerShapes; ++k) shapes.insert(seriesMarker(k));
    EXPECT_EQ(shapes.size(), static_cast<std::size_t>(kMarkerShapes));
}

TEST(EstimationPlot, EqualScoresStandSideBySide) {
    // Both K score the same everywhere: their points must not hide each other.
    const PlotInput in = plotInput(1, {0.5, 0.5, 0.5, 0.5, 0.5, 0.5}, {3, 3, 3, 3, 3, 3});
    const std::string scores = panel(svgOf(in), "scores");
    const std::regex point("<circle class=\"point\" cx=\"([0-9.]+)\" cy=\"([0-9.]+)\"");
    std::set<std::pair<std::string, std::string>> at;
    for (auto p = std::sregex_iterator(scores.begin(), scores.end(), point); p != std::sregex_iterator(); ++p) {
        at.insert({(*p)[1], (*p)[2]});
    }
    EXPECT_EQ(at.size(), 6u);
}

TEST(EstimationPlot, TheChosenCellIsRingedInBothPanels) {
    const PlotInput in = plotInput(2, {0.5, 1, 0, 0.2, 0.4, 0.6, 1, 1, 0, 0.4, 0.4, 0.2}, {9, 4, 1, 7, 3, 2});
    const std::string svg = svgOf(in, ChosenCell{3, 1.0});
    EXPECT_TRUE(pictures::hasText(pictures::svgTexts(svg), "chosen: K = 3, lambda = 1"));
    for (const char* id : {"scores", "scattered"}) {
        const std::string p = panel(svg, id);
        const std::regex chosen("<circle class=\"chosen\" cx=\"([0-9.]+)\" cy=\"([0-9.]+)\"");
        std::smatch m;
        ASSERT_TRUE(std::regex_search(p, m, chosen)) << id;
        // At the point of K = 3, lambda = 1.
        const std::string k3 = p.substr(p.find("data-k=\"3\""));
        const std::string tip = std::string(id) == std::string("scores") ? "K=3, lambda=1: mean" : "K=3, lambda=1: 3 scattered";
        const std::size_t tipAt = k3.find(tip);
        ASSERT_NE(tipAt, std::string::npos);
        const std::size_t circle = k3.rfind("<circle class=\"point\"", tipAt);
        const std::string point = k3.substr(circle, tipAt - circle);
        EXPECT_NE(point.find("cx=\"" + m[1].str() + "\" cy=\"" + m[2].str() + "\""), std::string::npos) << point;
    }
    // A choice that is no cell of the grid is refused.
    EXPECT_THROW(svgOf(in, ChosenCell{4, 1.0}), Failure);
    EXPECT_THROW(svgOf(in, ChosenCell{3, 1.25}), Failure);
}

TEST(EstimationPlot, CountsOverTwoDecadesOnALogScale) {
    const PlotInput wide = plotInput(1, {0.5, 1, 0, 0.2, 0.4, 0.6}, {2000, 150, 3, 900, 40, 0});
    const std::vector<std::string> a = pictures::svgTexts(svgOf(wide));
    EXPECT_TRUE(pictures::hasText(a, "scattered genes (log scale)"));
    for (const char* tick : {"0", "1", "10", "100", "1000"}) EXPECT_TRUE(pictures::hasText(a, tick)) << tick;
    // 1 to 100 is two decades: linear.
    const PlotInput narrow = plotInput(1, {0.5, 1, 0, 0.2, 0.4, 0.6}, {100, 50, 1, 90, 40, 2});
    EXPECT_TRUE(pictures::hasText(pictures::svgTexts(svgOf(narrow)), "scattered genes"));
    EXPECT_FALSE(pictures::hasText(pictures::svgTexts(svgOf(narrow)), "scattered genes (log scale)"));
}

TEST(EstimationPlot, MarkupInTheFileNameIsEscaped) {
    PlotInput in = plotInput(1, {0.5, 1, 0, 0.2, 0.4, 0.6}, {9, 4, 1, 7, 3, 2});
    in.params.oldDataFileName = "a&b<c>\"d\xFF\x01.txt";
    const std::string svg = svgOf(in);
    EXPECT_NE(svg.find("a&amp;b&lt;c&gt;&quot;d\xEF\xBF\xBD\xEF\xBF\xBD.txt"), std::string::npos);
    EXPECT_EQ(svg.find("a&b"), std::string::npos);
    EXPECT_EQ(svg.find('\x01'), std::string::npos);
}

TEST(EstimationPlot, DegenerateGridsStillGiveFiniteCoordinates) {
    // One lambda value repeated, and all scores equal: the axes widen instead of
    // dividing by a zero range.
    PlotInput in = plotInput(2, std::vector<double>(12, 0.0), {0, 0, 0, 0, 0, 0});
    in.results.lambdas = {2.0, 2.0, 2.0};
    const std::string svg = svgOf(in);
    EXPECT_EQ(svg.find("nan"), std::string::npos);
    EXPECT_EQ(svg.find("inf"), std::string::npos);
    EXPECT_EQ(countOf(panel(svg, "scores"), "class=\"point\""), 6);
}

TEST(EstimationPlot, SameBytesInEveryFormat) {
    const PlotInput in = plotInput(2, {0.5, 1, 0, 0.2, 0.4, 0.6, 1, 1, 0, 0.4, 0.4, 0.2}, {9, 4, 1, 7, 3, 2});
    for (PictureFormat format : {PictureFormat::Png, PictureFormat::Svg, PictureFormat::Pdf}) {
        EXPECT_EQ(estimationPlotBytes(format, in.params, in.results, ChosenCell{2, 0.5}),
                  estimationPlotBytes(format, in.params, in.results, ChosenCell{2, 0.5}));
    }
}

}  // namespace
}  // namespace darvolune
