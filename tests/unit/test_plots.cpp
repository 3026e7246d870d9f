// The pictures of --plot: the heatmap of a routine 1 result (colours, binning of tall
// matrices, labels that never overlap, whole-or-nothing PNG files) and the SVG of an
// estimation (series, points, error bars, values as the report computes them).
#include <gtest/gtest.h>
#include <png.h>

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "estimation/report_plot.hpp"
#include "runs/heatmap.hpp"
#include "test_data.hpp"

namespace darvolune {
namespace {

using testdata::NA;
using Rgb = std::array<int, 3>;

// ---------------------------------------------------------------------------
// Helpers

RunOutput runOf(const std::vector<std::int32_t>& assignment, int groups, bool scattered) {
    RunOutput run;
    run.fileName = "result.txt";
    run.grouped = groupObjects(assignment, groups);
    run.lastGroupScattered = scattered;
    return run;
}

Rgb pixel(const RgbImage& image, int x, int y) {
    const std::size_t at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) + static_cast<std::size_t>(x)) * 3;
    return {image.pixels[at], image.pixels[at + 1], image.pixels[at + 2]};
}

// The centre pixel of drawn row `bin` of band `b`, sample j.
Rgb cell(const RgbImage& image, const HeatmapLayout& layout, std::size_t b, int bin, int j) {
    const HeatmapBand& band = layout.bands.at(b);
    return pixel(image, layout.matrixLeft + j * layout.cellWidth + layout.cellWidth / 2,
                 band.top + bin * layout.rowHeight + layout.rowHeight / 2);
}

struct Box {
    int x, y, w, h;
};
bool overlaps(const Box& a, const Box& b) {
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}
Box boxOf(const HeatmapLabel& l) { return {l.x, l.y, l.width, l.height}; }

// Blue (33, 102, 172) and red (178, 24, 43) mixed with white by |t|, rounded.
const Rgb kWhite = {255, 255, 255};
const Rgb kGrey = {160, 160, 160};
const Rgb kFullBlue = {33, 102, 172};
const Rgb kFullRed = {178, 24, 43};
const Rgb kInk = {0, 0, 0};

// ---------------------------------------------------------------------------
// Colours

// Rows (1 2 3), (0 0 6), (5 NA 5), (2 4 NA): centred on their means 2, 2, 5, 3 they are
// (-1 0 1), (-2 -2 4), (0 - 0), (-1 1 -). The ten absolute centred values sorted are
// 0 0 0 1 1 1 1 2 2 4, whose 99th percentile (nearest rank: the 10th) is 4. So -1 is
// blue at a quarter (255 - 0.25 x (255 - c) per channel: 199.5 -> 200, 216.75 -> 217,
// 234.25 -> 234), +1 red at a quarter (235.75 -> 236, 197.25 -> 197, 202), -2 blue at
// half (144, 178.5 -> 179, 213.5 -> 214) and 4 full red. Object 3 is scattered (group
// 1 of K = 1), so the result order is objects 1, 2, 4, then 3.
TEST(HeatmapColours, HandMadeFourByThree) {
    const DataMatrix data =
        testdata::dataMatrixFrom(testdata::matrixFromRows({{1, 2, 3}, {0, 0, 6}, {5, NA, 5}, {2, 4, NA}}, 3));
    const RunOutput run = runOf({0, 0, 1, 0}, 2, true);
    EXPECT_DOUBLE_EQ(heatmapColourRange(data), 4.0);
    const HeatmapLayout layout = heatmapLayout(data, run);
    const RgbImage image = drawHeatmap(data, run);
    ASSERT_EQ(image.width, layout.width);
    ASSERT_EQ(image.height, layout.height);
    ASSERT_EQ(layout.bands.size(), 2u);
    ASSERT_EQ(layout.rowsPerBin, 1);
    EXPECT_EQ(layout.bands[0].bins, 3);
    EXPECT_EQ(layout.bands[1].bins, 1);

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
    // The separator between the groups is a thin line across the matrix.
    const int separator = layout.bands[1].top - 1;
    EXPECT_EQ(separator, layout.bands[0].top + layout.bands[0].height);
    for (int j = 0; j < 3; ++j) EXPECT_EQ(pixel(image, layout.matrixLeft + j * layout.cellWidth + 1, separator), kInk);
    // The key runs from full blue to white (its middle column) to full red.
    const int keyY = layout.legendTop + layout.keyBarHeight / 2;
    EXPECT_EQ(pixel(image, layout.keyBarLeft, keyY), kFullBlue);
    EXPECT_EQ(pixel(image, layout.keyBarLeft + layout.keyBarWidth / 2, keyY), kWhite);
    EXPECT_EQ(pixel(image, layout.keyBarLeft + layout.keyBarWidth - 1, keyY), kFullRed);
    EXPECT_EQ(pixel(image, layout.swatchLeft + 1, layout.legendTop + 1), kGrey);
    ASSERT_EQ(layout.keyLabels.size(), 4u);
    EXPECT_EQ(layout.keyLabels[0].text, "-4");
    EXPECT_EQ(layout.keyLabels[2].text, "+4");
    EXPECT_EQ(layout.keyLabels[3].text, "missing");
}

struct RangeCase {
    const char* name;
    std::vector<std::vector<double>> rows;
    double range;
};

void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.name; }

class HeatmapRange : public ::testing::TestWithParam<RangeCase> {};

TEST_P(HeatmapRange, NinetyNinthPercentileOfAbsoluteCentredValues) {
    const RangeCase& c = GetParam();
    const DataMatrix data = testdata::dataMatrixFrom(testdata::matrixFromRows(c.rows));
    EXPECT_DOUBLE_EQ(heatmapColourRange(data), c.range);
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
    ::testing::Values(RangeCase{"OneOutlierInAHundredIsCut", hundredRows(), 99.0},
                      RangeCase{"ConstantRowsFallBackToOne", {{3, 3, 3}, {7, 7, 7}}, 1.0},
                      RangeCase{"NothingPresentFallsBackToOne", {{NA, NA}, {NA, NA}}, 1.0},
                      // The second row's sum overflows: its values take no part.
                      RangeCase{"OverflowingRowsTakeNoPart", {{1, 3}, {1.5e308, 1.5e308}}, 1.0},
                      RangeCase{"MissingValuesTakeNoPart", {{1, NA, 5}, {NA, 10, NA}}, 2.0}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Tall matrices: consecutive objects of one group are averaged, never of two groups

TEST(HeatmapBinning, TallMatrixAveragesWithinGroupsOnly) {
    // The data file holds first 5000 objects of the scattered group (group 2 of K = 2;
    // group 1 stays empty), each (4 6), centred (-1 +1); then 7001 objects of group 0,
    // alternately (11 9) and (9 11), centred (+1 -1) and (-1 +1). Every absolute
    // centred value is 1, so the range is 1. The result order puts group 0 first.
    // Objects per drawn row: 6 would give 1167 + 834 rows and a separator, 2002 > 2000;
    // 7 gives 1001 + 715 + 1 = 1717. A drawn row of group 0 of an even index then
    // averages four (+1 -1) and three (-1 +1): (+1/7 -1/7), red and blue at a seventh (255 - 77/7 = 244,
    // 255 - 231/7 = 222, 255 - 212/7 = 224.71 -> 225; 255 - 222/7 = 223.29 -> 223,
    // 255 - 153/7 = 233.14 -> 233, 255 - 83/7 = 243.14 -> 243). Its last drawn row holds
    // the 7001st object alone, (+1 -1): full red and full blue, not blended with the
    // scattered group's (-1 +1) that follows it.
    const int n0 = 7001;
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
    const HeatmapLayout layout = heatmapLayout(data, run);
    ASSERT_EQ(layout.bands.size(), 2u);  // the empty group has no band
    EXPECT_EQ(layout.bands[0].group, 0);
    EXPECT_EQ(layout.bands[1].group, 2);
    EXPECT_EQ(layout.rowHeight, 1);
    ASSERT_EQ(layout.rowsPerBin, 7);
    EXPECT_EQ(layout.bands[0].bins, 1001);
    EXPECT_EQ(layout.bands[1].bins, 715);
    EXPECT_EQ(layout.bands[0].height, 1001);
    EXPECT_EQ(layout.bands[1].top, layout.bands[0].top + 1001 + 1);
    EXPECT_EQ(layout.matrixHeight, 1001 + 1 + 715);

    const RgbImage image = drawHeatmap(data, run);
    const Rgb seventhRed = {244, 222, 225};
    const Rgb seventhBlue = {223, 233, 243};
    for (int bin = 0; bin < 1000; ++bin) {
        // A drawn row of an odd index starts at an odd object: three (+1 -1), four (-1 +1).
        ASSERT_EQ(cell(image, layout, 0, bin, 0), bin % 2 == 0 ? seventhRed : seventhBlue) << "drawn row " << bin;
        ASSERT_EQ(cell(image, layout, 0, bin, 1), bin % 2 == 0 ? seventhBlue : seventhRed) << "drawn row " << bin;
    }
    EXPECT_EQ(cell(image, layout, 0, 1000, 0), kFullRed);
    EXPECT_EQ(cell(image, layout, 0, 1000, 1), kFullBlue);
    for (int bin = 0; bin < 715; ++bin) {
        ASSERT_EQ(cell(image, layout, 1, bin, 0), kFullBlue) << "drawn row " << bin;
        ASSERT_EQ(cell(image, layout, 1, bin, 1), kFullRed) << "drawn row " << bin;
    }
}

TEST(HeatmapBinning, ShortMatricesDrawEveryObject) {
    std::vector<std::vector<double>> rows(1990, std::vector<double>{1, 2});
    std::vector<std::int32_t> assignment(1990, 0);
    for (int i = 0; i < 10; ++i) assignment[static_cast<std::size_t>(i)] = 1;
    const DataMatrix data = testdata::dataMatrixFrom(testdata::matrixFromRows(rows, 2));
    const HeatmapLayout layout = heatmapLayout(data, runOf(assignment, 2, false));
    EXPECT_EQ(layout.rowsPerBin, 1);
    EXPECT_EQ(layout.bands[0].bins + layout.bands[1].bins, 1990);
}

// ---------------------------------------------------------------------------
// Labels: the scattered group is always labelled; no two texts overlap; all fit.

struct LabelCase {
    const char* name;
    int n;
    int d;
    int groups;      // group of object i: i * groups / n, except where scatteredFew applies
    bool scattered;  // the last group is the scattered group
    int scatteredFew;  // when > 0: only the last this many objects are scattered
    double scale;    // values are scale x small integers
    std::string labelPrefix;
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
    const HeatmapLayout layout = heatmapLayout(data, run);

    std::vector<HeatmapLabel> all = layout.groupLabels;
    all.insert(all.end(), layout.columnLabels.begin(), layout.columnLabels.end());
    all.insert(all.end(), layout.keyLabels.begin(), layout.keyLabels.end());
    const Box matrix{layout.matrixLeft - 1, layout.matrixTop - 1, c.d * layout.cellWidth + 2, layout.matrixHeight + 2};
    const Box bar{layout.keyBarLeft, layout.legendTop, layout.keyBarWidth, layout.keyBarHeight};
    const Box swatch{layout.swatchLeft, layout.legendTop, layout.swatchSize, layout.swatchSize};
    for (std::size_t a = 0; a < all.size(); ++a) {
        const Box box = boxOf(all[a]);
        EXPECT_GE(box.x, 0) << all[a].text;
        EXPECT_GE(box.y, 0) << all[a].text;
        EXPECT_LE(box.x + box.w, layout.width) << all[a].text;
        EXPECT_LE(box.y + box.h, layout.height) << all[a].text;
        EXPECT_FALSE(overlaps(box, matrix)) << all[a].text;
        EXPECT_FALSE(overlaps(box, bar)) << all[a].text;
        EXPECT_FALSE(overlaps(box, swatch)) << all[a].text;
        for (std::size_t b = a + 1; b < all.size(); ++b) {
            EXPECT_FALSE(overlaps(box, boxOf(all[b]))) << "'" << all[a].text << "' and '" << all[b].text << "'";
        }
    }
    EXPECT_FALSE(overlaps(bar, matrix));
    EXPECT_FALSE(overlaps(swatch, bar));
    int scatteredLabels = 0;
    for (const HeatmapLabel& l : layout.groupLabels) scatteredLabels += l.text == "scattered";
    EXPECT_EQ(scatteredLabels, c.scattered ? 1 : 0);
    ASSERT_FALSE(layout.groupLabels.empty());
    ASSERT_FALSE(layout.columnLabels.empty());

    // And every label drawn has ink inside its box.
    const RgbImage image = drawHeatmap(data, run);
    for (const HeatmapLabel& l : all) {
        int ink = 0;
        for (int y = l.y; y < l.y + l.height; ++y) {
            for (int x = l.x; x < l.x + l.width; ++x) ink += pixel(image, x, y) == kInk;
        }
        EXPECT_GT(ink, 0) << l.text;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HeatmapLabels,
    ::testing::Values(
        LabelCase{"SmallScaleValues", 12, 3, 3, true, 0, 1e-7, "s"},
        LabelCase{"LargeScaleValues", 12, 3, 3, true, 0, 1234567.0, "s"},
        LabelCase{"HugeValuesOneSample", 5, 1, 2, true, 0, 1e200, "s"},
        // Many small groups: most labels give way, the scattered one never does.
        LabelCase{"ManyGroupsOneScatteredObjectAtTheBottom", 300, 4, 60, true, 1, 1.0, "s"},
        LabelCase{"KMeansHasNoScatteredLabel", 50, 6, 4, false, 0, 1.0, "sample "},
        LabelCase{"LongColumnLabelsAreShortened", 20, 40, 3, true, 0, 1.0,
                  "a column label much longer than twenty-four characters "},
        LabelCase{"ManySamplesNarrowCells", 30, 600, 3, true, 0, 1.0, "c"},
        LabelCase{"TallWithAFewScattered", 6000, 3, 4, true, 3, 1.0, "c"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HeatmapLabels, UnprintableBytesBecomeQuestionMarks) {
    DataMatrix data = testdata::dataMatrixFrom(testdata::matrixFromRows({{1, 2}, {3, 5}}, 2));
    data.columnLabels = {"caf\xC3\xA9", "t\tab"};
    const HeatmapLayout layout = heatmapLayout(data, runOf({0, 0}, 1, false));
    ASSERT_EQ(layout.columnLabels.size(), 2u);
    EXPECT_EQ(layout.columnLabels[0].text, "caf?");
    EXPECT_EQ(layout.columnLabels[1].text, "t?ab");
}

// ---------------------------------------------------------------------------
// PNG files: decoded size and pixels, and nothing left behind on failure

RgbImage decodePng(const std::string& path) {
    RgbImage image;
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str())) return image;
    png.format = PNG_FORMAT_RGB;
    image.width = static_cast<int>(png.width);
    image.height = static_cast<int>(png.height);
    image.pixels.resize(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, image.pixels.data(), 0, nullptr)) image = RgbImage{};
    return image;
}

class PngFiles : public ::testing::Test {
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
        return out;
    }
    std::filesystem::path dir_;
};

TEST_F(PngFiles, DecodesToTheDrawnPicture) {
    const DataMatrix data =
        testdata::dataMatrixFrom(testdata::matrixFromRows({{1, 2, 3}, {0, 0, 6}, {5, NA, 5}, {2, 4, NA}}, 3));
    const RunOutput run = runOf({0, 1, 1, 0}, 2, false);
    const std::string path = (dir_ / "picture.png").string();
    writeHeatmapPng(path, data, run);
    const RgbImage drawn = drawHeatmap(data, run);
    const RgbImage decoded = decodePng(path);
    EXPECT_EQ(decoded.width, drawn.width);
    EXPECT_EQ(decoded.height, drawn.height);
    EXPECT_TRUE(decoded.pixels == drawn.pixels);
    EXPECT_EQ(names(), std::vector<std::string>{"picture.png"});
}

TEST_F(PngFiles, FailuresLeaveNothingBehind) {
    const DataMatrix data = testdata::dataMatrixFrom(testdata::matrixFromRows({{1, 2}, {3, 5}}, 2));
    const RunOutput run = runOf({0, 0}, 1, false);
    // The name is taken by a folder.
    std::filesystem::create_directory(dir_ / "taken.png");
    EXPECT_THROW(writeHeatmapPng((dir_ / "taken.png").string(), data, run), Failure);
    // The folder does not exist.
    EXPECT_THROW(writeHeatmapPng((dir_ / "absent" / "x.png").string(), data, run), Failure);
    // Too many samples for one pixel column each.
    std::vector<std::vector<double>> wide(2, std::vector<double>(kHeatmapMaxSamples + 1, 1.0));
    const DataMatrix wideData = testdata::dataMatrixFrom(testdata::matrixFromRows(wide));
    try {
        writeHeatmapPng((dir_ / "wide.png").string(), wideData, run);
        ADD_FAILURE() << "no Failure";
    } catch (const Failure& f) {
        EXPECT_NE(std::string(f.what()).find("10001 samples"), std::string::npos) << f.what();
    }
    EXPECT_EQ(names(), std::vector<std::string>{"taken.png"});
    if (geteuid() != 0) {
        // A folder without write permission (root writes anyway).
        std::filesystem::create_directory(dir_ / "locked");
        chmod((dir_ / "locked").c_str(), 0500);
        EXPECT_THROW(writeHeatmapPng((dir_ / "locked" / "x.png").string(), data, run), Failure);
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
// The estimation's SVG

// Two K (2 and 3), three grid points, CVnum repetitions of given scores.
struct SvgInput {
    EstimationParameters params;
    EstimationResults results;
};

SvgInput svgInput(int CVnum, std::vector<double> scores, std::vector<int> counts) {
    SvgInput in;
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

int countOf(const std::string& text, const std::string& part) {
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// The text of one panel's group.
std::string panel(const std::string& svg, const std::string& id) {
    const std::size_t start = svg.find("<g class=\"panel\" id=\"" + id + "\">");
    if (start == std::string::npos) return {};
    std::size_t depth = 0;
    for (std::size_t at = start; at < svg.size(); ++at) {
        if (svg.compare(at, 2, "<g") == 0 && (svg[at + 2] == ' ' || svg[at + 2] == '>')) ++depth;
        if (svg.compare(at, 4, "</g>") == 0 && --depth == 0) return svg.substr(start, at + 4 - start);
    }
    return {};
}

TEST(EstimationSvg, SeriesPointsAndBarsFromTheScores) {
    // scores [r][k][t]: r = 0: K=2 (0.5 1 0), K=3 (0.2 0.4 0.6); r = 1: K=2 (1 1 0), K=3 (0.4 0.4 0.2)
    // K=2 means 0.75 1 0, spreads sqrt((0.25^2 + 0.25^2) / 1 / 2) = 0.25, 0, 0;
    // K=3 at t = 0: mean 0.3, spread 0.1.
    const SvgInput in = svgInput(2, {0.5, 1, 0, 0.2, 0.4, 0.6, 1, 1, 0, 0.4, 0.4, 0.2}, {9, 4, 1, 7, 3, -1});
    const std::string svg = estimationSvgText(in.params, in.results);
    const std::string scores = panel(svg, "scores");
    const std::string scattered = panel(svg, "scattered");
    ASSERT_FALSE(scores.empty());
    ASSERT_FALSE(scattered.empty());
    for (const std::string* p : {&scores, &scattered}) {
        EXPECT_EQ(countOf(*p, "<g class=\"series\""), 2);
        EXPECT_EQ(countOf(*p, "data-k=\"2\""), 1);
        EXPECT_EQ(countOf(*p, "data-k=\"3\""), 1);
        EXPECT_NE(p->find(">lambda</text>"), std::string::npos);
    }
    EXPECT_EQ(countOf(scores, "class=\"point\""), 6);
    EXPECT_EQ(countOf(scores, "class=\"errorbar\""), 6);
    EXPECT_NE(scores.find(">agreement score</text>"), std::string::npos);
    EXPECT_NE(scores.find("K=2, lambda=0.5: mean 0.75, spread 0.25"), std::string::npos);
    EXPECT_NE(scores.find("K=2, lambda=1: mean 1, spread 0"), std::string::npos);
    EXPECT_NE(scores.find("K=3, lambda=0.5: mean 0.3, spread 0.1"), std::string::npos);
    // The NA count (fewer than K + 1 objects) has no point, and its line stops before it.
    EXPECT_EQ(countOf(scattered, "class=\"point\""), 5);
    EXPECT_EQ(countOf(scattered, "class=\"errorbar\""), 0);
    EXPECT_NE(scattered.find(">scattered objects</text>"), std::string::npos);
    EXPECT_NE(scattered.find("K=3, lambda=1: 3 scattered"), std::string::npos);
    EXPECT_EQ(scattered.find("K=3, lambda=1.5"), std::string::npos);
    // The legend names each K, the title the data file and the parameters.
    EXPECT_EQ(countOf(svg, "class=\"legend-entry\""), 2);
    EXPECT_NE(svg.find(">K = 2</text>"), std::string::npos);
    EXPECT_NE(svg.find(">K = 3</text>"), std::string::npos);
    EXPECT_NE(svg.find("Estimation of K and lambda: genes.txt"), std::string::npos);
    EXPECT_NE(svg.find("K from 2 to 3, lambda from 0.5 to 1.5 in 2 steps, EMnum 4, CVnum 2, seed 9"), std::string::npos);
    // Colours differ between the series.
    EXPECT_NE(svg.find("stroke=\"#E69F00\""), std::string::npos);
    EXPECT_NE(svg.find("stroke=\"#56B4E9\""), std::string::npos);
}

TEST(EstimationSvg, OneRepetitionHasNoBars) {
    const SvgInput in = svgInput(1, {0.5, 1, 0, 0.2, 0.4, 0.6}, {9, 4, 1, 7, 3, 2});
    const std::string svg = estimationSvgText(in.params, in.results);
    EXPECT_EQ(countOf(svg, "class=\"errorbar\""), 0);
    EXPECT_EQ(countOf(panel(svg, "scores"), "class=\"point\""), 6);
    EXPECT_NE(svg.find("K=2, lambda=0.5: mean 0.5, spread NA"), std::string::npos);
}

TEST(EstimationSvg, ManyKAreToldApartByMarkerAndDash) {
    SvgInput in = svgInput(1, {}, {});
    in.params.max_k = 13;
    in.results.numK = 12;
    in.results.scores.assign(12 * 3, 0.5);
    in.results.eta.assign(12, 1.0);
    in.results.scatteredCounts.assign(12 * 3, 1);
    const std::string svg = estimationSvgText(in.params, in.results);
    EXPECT_EQ(countOf(panel(svg, "scores"), "<g class=\"series\""), 12);
    EXPECT_EQ(countOf(svg, "class=\"legend-entry\""), 12);
    // Series 9 to 12 repeat the first colours, with square markers and dashed lines.
    EXPECT_NE(svg.find("<rect class=\"point\""), std::string::npos);
    EXPECT_NE(svg.find("stroke-dasharray=\"6 3\""), std::string::npos);
}

TEST(EstimationSvg, MarkupInTheFileNameIsEscaped) {
    SvgInput in = svgInput(1, {0.5, 1, 0, 0.2, 0.4, 0.6}, {9, 4, 1, 7, 3, 2});
    in.params.oldDataFileName = "a&b<c>\"d\xFF\x01.txt";
    const std::string svg = estimationSvgText(in.params, in.results);
    EXPECT_NE(svg.find("a&amp;b&lt;c&gt;&quot;d\xEF\xBF\xBD\xEF\xBF\xBD.txt"), std::string::npos);
    EXPECT_EQ(svg.find("a&b"), std::string::npos);
    EXPECT_EQ(svg.find('\x01'), std::string::npos);
}

TEST(EstimationSvg, DegenerateGridsStillGiveFiniteCoordinates) {
    // One lambda value repeated, and all scores equal: the axes widen instead of
    // dividing by a zero range.
    SvgInput in = svgInput(2, std::vector<double>(12, 0.0), {0, 0, 0, 0, 0, 0});
    in.results.lambdas = {2.0, 2.0, 2.0};
    const std::string svg = estimationSvgText(in.params, in.results);
    EXPECT_EQ(svg.find("nan"), std::string::npos);
    EXPECT_EQ(svg.find("inf"), std::string::npos);
    EXPECT_EQ(countOf(panel(svg, "scores"), "class=\"point\""), 6);
}

}  // namespace
}  // namespace darvolune
