// The opt-in pieces through the built program: --plot pictures (a well-formed SVG beside
// an estimation report, a PNG heatmap beside a routine 1 result), plain tables read as
// the same data as files with a size line, and the promise that without the new options
// (and with them, apart from the picture) every output stays byte for byte the same.
#include <array>
#include <cstdio>
#include <map>
#include <regex>
#include <set>

#include "../support/pictures.hpp"
#include "darvolune/darvolune.hpp"
#include "darvolune/plots.hpp"
#include "harness.hpp"
#include "input/data_reader.hpp"
#include "runs/heatmap.hpp"

namespace e2e {
namespace {

// ---------------------------------------------------------------------------
// Helpers of this file

std::optional<std::string> xmlProblems(const fs::path& file) { return pictures::xmlProblems(file.string()); }

// The search for the tool is left to the shared picture helpers; the tests that need it ask
// through the macro below.
bool haveXmllint() { return pictures::haveTool("xmllint"); }

// A macro and not a function, because ASSERT_TRUE only returns from the function it stands in:
// inside a helper it would end the helper while the test went on without its tool. Expanded here
// it ends the test itself, and as a failure, not a skip.
#define REQUIRE_XMLLINT()                                                                                  \
    ASSERT_TRUE(haveXmllint()) << "xmllint is needed (Debian package libxml2-utils; scripts/install-deps.sh " \
                                  "installs it)"

// Decodes a PNG file with cairo's reader; an empty picture when it does not decode.
pictures::Decoded decodePng(const fs::path& path) { return pictures::decodePng(readFile(path)); }

// The grouping of a result file, as the run that wrote it arranged the objects.
darvolune::RunOutput groupingOf(const std::string& resultText, int groups, bool scattered) {
    // Reads only two columns of the result: field 0, the object's number, and field 3, its group.
    // The order of the lines is the arranged order, so it must be kept as read.
    darvolune::RunOutput run;
    // The count must include the scattered group where there is one: the callers pass 2 for K = 1
    // and 4 for K = 3. Too small a count makes the at() below throw, which fails the test.
    run.grouped.groupSizes.assign(static_cast<std::size_t>(groups), 0);
    const std::vector<std::string> lines = splitLines(resultText);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::vector<std::string> fields = splitFields(lines[i]);
        // The result numbers objects from 1, while order holds indices from 0: a line that starts
        // with "4" becomes 3.
        run.grouped.order.push_back(std::atoi(fields.at(0).c_str()) - 1);
        ++run.grouped.groupSizes.at(static_cast<std::size_t>(std::atoi(fields.at(3).c_str())));
    }
    run.lastGroupScattered = scattered;
    return run;
}

// Reads the matrix through the program's own reader, so that the expected layout is computed from
// the same values the program saw. A file that does not open throws, and googletest reports that
// as a failure of the calling test.
darvolune::DataMatrix readData(const fs::path& file) {
    std::FILE* f = std::fopen(file.c_str(), "rb");
    if (f == nullptr) throw std::runtime_error("cannot open " + file.string());
    darvolune::DataMatrix data = darvolune::readDataMatrix(f, file.string());
    std::fclose(f);
    return data;
}

// Matches do not overlap, since each search resumes behind the previous match: "aa" is found once
// in "aaa". The part must not be empty, because an empty one matches without moving forward and
// the loop would not end.
int countOf(const std::string& text, const std::string& part) {
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// The text of the panel group with the given id.
std::string panelOf(const std::string& svg, const std::string& id) {
    // The search text stops after the id's closing quote, so further attributes may follow it in
    // the tag. Without such a group the result is empty, which the callers assert against.
    const std::size_t start = svg.find("<g class=\"panel\" id=\"" + id + "\"");
    if (start == std::string::npos) return {};
    int depth = 0;
    for (std::size_t at = start; at + 4 <= svg.size(); ++at) {
        // The scan starts on the panel's own tag, so depth is 1 after the first step, and a series
        // group inside raises it to 2. The blank in "<g " keeps other tags that begin with g out,
        // but a group without attributes would not be counted and the panel would seem to end
        // early.
        if (svg.compare(at, 3, "<g ") == 0) ++depth;
        // The depth drops only on a closing tag, because the comparison is evaluated first. The
        // tag that brings it back to 0 is the panel's own, and the 4 adds its length to the
        // returned text.
        if (svg.compare(at, 4, "</g>") == 0 && --depth == 0) return svg.substr(start, at + 4 - start);
    }
    // Reached when the groups do not balance; the caller sees the same empty text as for a missing
    // panel.
    return {};
}

// A data file with its size line turned into a plain table (the header becomes line 1).
std::string asPlainTable(const std::string& sized) { return sized.substr(sized.find('\n') + 1); }

// A plain table without its annotation column.
std::string withoutAnnotation(const std::string& plain) {
    // Takes the second field out of each line, the header included, so that the column names stay
    // above their values. Each line needs at least two fields, or the erase would be out of range.
    std::string out;
    for (const std::string& line : splitLines(plain)) {
        std::vector<std::string> fields = splitFields(line);
        fields.erase(fields.begin() + 1);
        for (std::size_t i = 0; i < fields.size(); ++i) out += (i > 0 ? "\t" : "") + fields[i];
        out += '\n';
    }
    return out;
}

// The data sets: the hand-made 4 x 3 matrix, a small gene table with missing values
// and three far-off genes, and its prior groups.
const char* const kFourByThree = "four_by_three.txt";
// 45 genes with 5 samples each, the numbers the PlainTable test expects in the program's message.
const char* const kGenes = "genes.txt";
// Passed only to the weighted runs, as their last argument.
const char* const kPrior = "prior.txt";

// Each call builds a workspace of its own, so a baseline run and a run with options start from the
// same inputs and cannot see each other's files. The tests find the fixtures under w/.
Workspace plotWorkspace() {
    Workspace ws;
    ws.addFixture(std::string("plots/") + kFourByThree);
    ws.addFixture(std::string("plots/") + kGenes);
    ws.addFixture(std::string("plots/") + kPrior);
    return ws;
}

// Takes the first list by value and extends that copy, so neither of the caller's lists changes.
// The tests put the options first and the positional arguments behind them.
std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// ---------------------------------------------------------------------------
// Without the new options nothing changes, and with them only the picture is added

struct OutputCase {
    // Becomes part of the test's name through the generator at the end of the instantiation, so it
    // may hold only letters, digits and underscores and must be unique within the list.
    const char* name;
    std::vector<std::string> args;  // positional arguments
    // Empty for a call that must not draw anything even with --plot.
    std::vector<std::string> pictures;  // the files --plot adds in w/
    int status = 0;
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type. Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.name; }

// Holds no state; it only ties the parameter type to the suite. The workspaces are made in the
// test body, because one test needs several.
class NewOptions : public ::testing::TestWithParam<OutputCase> {};

// Runs the case once without options as the baseline, then once per option set in a fresh
// workspace, and compares exit status, both output streams, the list of files and the bytes of
// each baseline file. The last set also shows that three threads give the same result.
TEST_P(NewOptions, LeaveEveryDefaultOutputUnchanged) {
    const OutputCase& c = GetParam();
    Workspace plain = plotWorkspace();
    const RunResult base = plain.run(c.args);
    ASSERT_TRUE(exitedWith(base, c.status));
    // Taken after the run, so the list holds the inputs as well as the outputs; the byte
    // comparison below therefore also notices a changed input file.
    const std::vector<std::string> baseNames = plain.names();
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"--plot"}, std::vector<std::string>{"--no-annotation"},
          std::vector<std::string>{"--threads", "3", "--plot", "--no-annotation"}}) {
        // Names the option set in a failure message, since the three share one test: the last one
        // shows as "--threads ...".
        SCOPED_TRACE(options.front() + (options.size() > 1 ? " ..." : ""));
        Workspace ws = plotWorkspace();
        const RunResult r = ws.run(concat(options, c.args));
        ASSERT_TRUE(exitedWith(r, c.status));
        EXPECT_EQ(r.out, base.out);
        EXPECT_EQ(r.err, base.err);
        // Searched for in the whole set, because --plot is not the front option in the last one.
        const bool plot = std::find(options.begin(), options.end(), "--plot") != options.end();
        std::vector<std::string> expectedNames = baseNames;
        if (plot) {
            expectedNames.insert(expectedNames.end(), c.pictures.begin(), c.pictures.end());
            // The lists are compared position by position, so the added pictures have to be sorted
            // in among the baseline names.
            std::sort(expectedNames.begin(), expectedNames.end());
        }
        EXPECT_EQ(ws.names(), expectedNames);
        for (const std::string& name : baseNames) EXPECT_EQ(ws.read("w/" + name), plain.read("w/" + name)) << name;
        // Without --plot the loop runs over an empty temporary, which the range-for keeps alive
        // until it ends.
        for (const std::string& picture : plot ? c.pictures : std::vector<std::string>{}) {
            // Only a floor that rules out an empty or stub file; the pictures' contents are
            // checked by the tests further down.
            EXPECT_GT(fs::file_size(ws / "w" / picture), 100u) << picture;
        }
    }
}

// The expected names show the order of the arguments. For the weighted run, "3 4 2 1.5 0.5 1" is K
// 3, EMnum 4, seed 2, lambda 1.5, alpha 0.5 and tau 1, and a whole number is written with a
// trailing point, hence "tau1.". For the estimation, "2 3 0.5 2 3 2 1 2" gives K from 2 to 3,
// lambda from 0.5 to 2 in 3 intervals, EMnum 2, seed 1 and CVnum 2; the seed does not appear in
// that name.
INSTANTIATE_TEST_SUITE_P(
    Cases, NewOptions,
    ::testing::Values(
        OutputCase{"KMeans",
                   {"1", "w/", kGenes, "k", "3", "4", "2"},
                   {"k_k3_EMnum4_seed2_genes.png", "k_k3_EMnum4_seed2_genes_profiles.png"}},
        OutputCase{"KMedoids",
                   {"1", "w/", kGenes, "m", "3", "4", "2"},
                   {"m_k3_EMnum4_seed2_genes.png", "m_k3_EMnum4_seed2_genes_profiles.png"}},
        OutputCase{"Penalized",
                   {"1", "w/", kGenes, "p", "3", "4", "2", "1.5"},
                   {"p_k3_lambda1.5_EMnum4_seed2_genes.png", "p_k3_lambda1.5_EMnum4_seed2_genes_profiles.png"}},
        OutputCase{"Weighted",
                   {"1", "w/", kGenes, "w", "3", "4", "2", "1.5", "0.5", "1", kPrior},
                   {"w_k3_lambda1.5_alpha0.5_tau1._EMnum4_seed2_genes.png",
                    "w_k3_lambda1.5_alpha0.5_tau1._EMnum4_seed2_genes_profiles.png"}},
        OutputCase{"Estimation",
                   {"2", "w/", kGenes, "p", "2", "3", "0.5", "2", "3", "2", "1", "2"},
                   {"parEst_p_k2_3_lambda0.5_2._3._EMnum2_CVnum2_genes.svg"}},
        OutputCase{"RoutineThree",
                   {"3", "w/", kGenes, "p", "2", "2", "1", "1", "1", "2", "1", "1"},
                   {"parEst_p_k2_2_lambda1._1._1._EMnum2_CVnum1_genes.svg"}},
        OutputCase{"EchoOnlyEstimationWritesNoPicture", {"2", "w/", kGenes, "k", "2", "3", "2", "1", "2", "0.5"}, {}},
        // Exit status 2: a routine that selects nothing.
        OutputCase{"UnknownRoutineWritesNoPicture", {"4", "w/", kGenes, "p"}, {}, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The estimation's SVG

struct ReportRows {
    // The values stay texts and are not turned into numbers, so that the picture can be held to
    // the report's exact characters.
    std::vector<std::string> lambdas;                          // header texts after "lambda="
    std::map<int, std::vector<std::string>> mean, spread, counts;  // by K, one text per lambda
};

// Splits the report into three tables by K. The position of a text in a row is the position of its
// lambda in the header, which is what lets the test pair them by index.
ReportRows parseReport(const std::string& text) {
    ReportRows rows;
    const std::vector<std::string> lines = splitLines(text);
    std::vector<std::string> header = splitFields(lines.at(0));
    // Skips the two leading columns and the last one: a header of 7 fields gives the indices 2 to
    // 5, four lambdas. The 7 in substr is the length of "lambda=".
    for (std::size_t i = 2; i + 1 < header.size(); ++i) rows.lambdas.push_back(header[i].substr(7));
    for (std::size_t l = 1; l < lines.size(); ++l) {
        std::vector<std::string> fields = splitFields(lines[l]);
        // Steps over the two characters before the number; atoi then stops at the first character
        // that is not a digit, so the rest of the label does no harm.
        const int K = std::atoi(fields[0].c_str() + 2);
        // The same columns are cut off as in the header, which keeps the values aligned with the
        // lambdas. A row needs at least three fields for this range to be valid.
        std::vector<std::string> values(fields.begin() + 2, fields.end() - 1);
        // The label tells which table the row belongs to, so the order of the rows in the report
        // does not matter.
        if (contains(fields[0], "(mean)")) rows.mean[K] = values;
        if (contains(fields[0], "(SD)")) rows.spread[K] = values;
        if (contains(fields[0], "(# of noises)")) rows.counts[K] = values;
    }
    return rows;
}

// One estimation run. The lambda limits are texts because they go to the command line as they
// stand, without a detour through a number that could be formatted differently.
struct SvgCase {
    const char* name;
    const char* routine;
    int minK, maxK;
    const char* minLambda;
    const char* maxLambda;
    // Counts the steps and not the values: 3 steps from 0.5 to 2 give 4 lambdas.
    int intLambda;
    int CVnum;
};

void PrintTo(const SvgCase& c, std::ostream* os) { *os << c.name; }

class EstimationPicture : public ::testing::TestWithParam<SvgCase> {};

// Uses the report of the same run as the reference for the picture: first the structure (panels,
// series, points, markers, legend), then the text of each point against the report's fields.
TEST_P(EstimationPicture, WellFormedWithOneSeriesPerKAndTheReportsValues) {
    REQUIRE_XMLLINT();
    const SvgCase& c = GetParam();
    Workspace ws;
    ws.write("w/blobs.txt", generatedData(120, 4, 3, 0.05, 1.5, 17));
    const RunResult r = ws.run({"--plot", c.routine, "w/", "blobs.txt", "p", std::to_string(c.minK), std::to_string(c.maxK),
                                c.minLambda, c.maxLambda, std::to_string(c.intLambda), "3", "5", std::to_string(c.CVnum)});
    ASSERT_TRUE(exitedWith(r, 0));
    std::string reportName, svgName;
    for (const std::string& name : ws.names()) {
        // The names are looked up by prefix and extension instead of being spelled out for each
        // case. The workspace is fresh, so one run leaves at most one of each.
        if (startsWith(name, "parEst_") && name.size() > 4 && name.substr(name.size() - 4) == ".txt") reportName = name;
        if (startsWith(name, "parEst_") && name.size() > 4 && name.substr(name.size() - 4) == ".svg") svgName = name;
    }
    ASSERT_FALSE(svgName.empty()) << "no SVG beside the report";
    // Picture and report must share their name up to the extension. A missing report fails here
    // too, because its empty name gives an empty stem.
    EXPECT_EQ(svgName.substr(0, svgName.size() - 4), reportName.substr(0, reportName.size() - 4));
    EXPECT_EQ(xmlProblems(ws / "w" / svgName), std::nullopt);

    const std::string svg = ws.read("w/" + svgName);
    const ReportRows report = parseReport(ws.read("w/" + reportName));
    // For the case with K from 2 to 4 and 3 steps: 3 series and 4 lambdas, so 12 points in each
    // panel.
    const int nK = c.maxK - c.minK + 1;
    const int grid = c.intLambda + 1;
    // An ASSERT, because the loops below index the lambdas up to grid and must not run past a
    // shorter header.
    ASSERT_EQ(static_cast<int>(report.lambdas.size()), grid);
    const std::string scores = panelOf(svg, "scores");
    const std::string scattered = panelOf(svg, "scattered");
    ASSERT_FALSE(scores.empty());
    ASSERT_FALSE(scattered.empty());
    EXPECT_EQ(countOf(scores, "<g class=\"series\""), nK);
    EXPECT_EQ(countOf(scattered, "<g class=\"series\""), nK);
    EXPECT_EQ(countOf(scores, "class=\"point\""), nK * grid);
    EXPECT_EQ(countOf(scattered, "class=\"point\""), nK * grid);
    // One marker shape per K.
    std::set<std::string> markers;
    // Has to be a named object: the iterator below keeps a reference to the expression and
    // positions in the panel's text, so both must outlive the loop.
    const std::regex marker("<g class=\"series\" data-k=\"\\d+\" data-marker=\"([a-z-]+)\"");
    for (auto it = std::sregex_iterator(scores.begin(), scores.end(), marker); it != std::sregex_iterator(); ++it) {
        // The set drops repeats, so its size equals the number of K only if no two series share a
        // shape.
        markers.insert((*it)[1]);
    }
    EXPECT_EQ(static_cast<int>(markers.size()), nK);
    EXPECT_EQ(countOf(svg, "class=\"legend-entry\""), nK);
    // The closing tag is part of each search text, so a word inside a longer sentence or a point's
    // tip does not count as the label.
    for (const char* label : {">lambda</text>", ">agreement score</text>", ">scattered genes</text>"}) {
        EXPECT_TRUE(contains(svg, label)) << label;
    }
    EXPECT_TRUE(contains(svg, "blobs.txt"));
    EXPECT_TRUE(contains(svg, "CVnum " + std::to_string(c.CVnum)));
    // Every point carries the report's own numbers.
    for (int K = c.minK; K <= c.maxK; ++K) {
        // The legend text for this K, written with blanks around the equals sign, unlike the "K=2"
        // in the tips of the points.
        EXPECT_TRUE(contains(svg, ">K = " + std::to_string(K) + "</text>")) << K;
        for (int t = 0; t < grid; ++t) {
            const std::string at = "K=" + std::to_string(K) + ", lambda=" + report.lambdas[static_cast<std::size_t>(t)] + ": ";
            // Gives texts such as "K=2, lambda=0.5: mean M, spread S<" with the report's fields
            // for M and S. The "<" at the end pins the last number: without it a report value 0.1
            // would also match 0.15 in the picture.
            const std::string meanTip = at + "mean " + report.mean.at(K).at(static_cast<std::size_t>(t)) + ", spread " +
                                        report.spread.at(K).at(static_cast<std::size_t>(t)) + "<";
            EXPECT_TRUE(contains(scores, meanTip)) << meanTip;
            // The same pinning for the other panel: the number of scattered genes stands between
            // the colon and the word, so 1 does not match 12.
            const std::string countTip = at + report.counts.at(K).at(static_cast<std::size_t>(t)) + " scattered<";
            EXPECT_TRUE(contains(scattered, countTip)) << countTip;
        }
    }
}

// The cases cover several K with several lambdas, routine 3 with a single repetition, and the
// smallest grid: one K and one step, which is 1 series with 2 points per panel.
INSTANTIATE_TEST_SUITE_P(Cases, EstimationPicture,
                         ::testing::Values(SvgCase{"ThreeKFourLambdas", "2", 2, 4, "0.5", "2", 3, 3},
                                           SvgCase{"RoutineThreeOneRepetitionNoBars", "3", 2, 3, "0.25", "1", 2, 1},
                                           SvgCase{"OneKOneStep", "2", 3, 3, "1", "3", 1, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EstimationPicture, MarkupInTheDataFileNameStaysWellFormed) {
    REQUIRE_XMLLINT();
    Workspace ws = plotWorkspace();
    // The name holds the characters that XML reserves (&, <, > and the double quote), all of them
    // legal in a Linux file name. They reach the picture's text through the data file's name.
    fs::copy_file(ws / "w" / kGenes, ws / "w" / "R&D <batch \"2\">.txt");
    const RunResult r = ws.run({"--plot", "2", "w/", "R&D <batch \"2\">.txt", "p", "2", "2", "1", "2", "1", "2", "1", "1"});
    ASSERT_TRUE(exitedWith(r, 0));
    const fs::path svg = ws / "w" / "parEst_p_k2_2_lambda1._2._1._EMnum2_CVnum1_R&D <batch \"2\">.svg";
    ASSERT_TRUE(fs::exists(svg));
    EXPECT_EQ(xmlProblems(svg), std::nullopt);
    // Being well-formed is not enough, since a picture that dropped the characters would pass that
    // check as well. This asks for the name itself in its escaped form.
    EXPECT_TRUE(contains(readFile(svg), "R&amp;D &lt;batch &quot;2&quot;&gt;.txt"));
}

// ---------------------------------------------------------------------------
// The heatmap

using Rgb = std::array<int, 3>;

// four_by_three.txt: o1 (1 2 3), o2 (0 0 6), o3 (5 NA 5), o4 (2 4 -) centred on their
// means: (-1 0 1), (-2 -2 4), (0 - 0), (-1 1 -). The 99th percentile of the ten
// absolute centred values (0 0 0 1 1 1 1 2 2 4) is 4, so -1 is blue (33 102 172) at a
// quarter: 255 - (255 - c) / 4 per channel, rounded: (200 217 234); +1 red (178 24 43)
// at a quarter: (236 197 202); -2 blue at half: (144 179 214); +4 full red.
const std::map<int, std::vector<Rgb>> kFourByThreeColours = {
    {0, {{200, 217, 234}, {255, 255, 255}, {236, 197, 202}}},
    {1, {{144, 179, 214}, {144, 179, 214}, {178, 24, 43}}},
    {2, {{255, 255, 255}, {160, 160, 160}, {255, 255, 255}}},
    {3, {{200, 217, 234}, {236, 197, 202}, {160, 160, 160}}},
};

// Repeats the arguments of a run in the form the library's layout takes. They must agree with the
// command line of the test, because the title is built from them and the title's length can change
// the picture's width.
darvolune::ClusterPictureInfo classicInfo(const std::string& dataName, char method, int K, double lambda, int seed) {
    darvolune::ClusterPictureInfo info;
    info.dataName = dataName;
    info.method = method;
    info.K = K;
    info.lambda = lambda;
    info.seed = seed;
    return info;
}

// Compares the program's picture with the library's layout for the same data and grouping: the
// layout says where each cell lies, the table above which colour it must have.
TEST(Heatmap, HandMadeMatrixDecodesWithTheExpectedColours) {
    Workspace ws = plotWorkspace();
    const RunResult r = ws.run({"--plot", "1", "w/", kFourByThree, "p", "1", "5", "3", "1"});
    ASSERT_TRUE(exitedWith(r, 0));
    const std::string resultName = "p_k1_lambda1._EMnum5_seed3_four_by_three.txt";
    const std::string pictureName = "p_k1_lambda1._EMnum5_seed3_four_by_three.png";
    const std::string profilesName = "p_k1_lambda1._EMnum5_seed3_four_by_three_profiles.png";
    // In sorted order: a point comes before an underscore, so the result's ".txt" stands ahead of
    // "_profiles.png", and "p_" comes before "pr".
    EXPECT_EQ(ws.names(), (std::vector<std::string>{kFourByThree, kGenes, pictureName, resultName, profilesName, kPrior}));
    const pictures::Decoded picture = decodePng(ws / "w" / pictureName);
    ASSERT_GT(picture.width, 0) << "the PNG does not decode";
    EXPECT_GT(decodePng(ws / "w" / profilesName).width, 0) << "the profiles' PNG does not decode";

    const std::string result = ws.read("w/" + resultName);
    // Two groups for K = 1: cluster 0 and the scattered objects as group 1.
    const darvolune::RunOutput run = groupingOf(result, 2, true);
    // The check of the scattered label further down needs such an object, so a run without one
    // stops here with its result shown.
    ASSERT_GE(run.grouped.groupSizes[1], 1) << "this run is expected to leave an object scattered\n" << result;
    const darvolune::DataMatrix data = readData(ws / "w" / kFourByThree);
    const darvolune::ClusterPictureInfo info = classicInfo(kFourByThree, 'p', 1, 1.0, 3);
    const darvolune::HeatmapLayout layout = darvolune::heatmapLayout(data, run, info);
    // The layout measures in points and the picture in pixels, kPngScale of them to a point; the
    // cast drops a fraction.
    EXPECT_EQ(picture.width, static_cast<int>(layout.width * darvolune::kPngScale));
    EXPECT_EQ(picture.height, static_cast<int>(layout.height * darvolune::kPngScale));
    // The table gives one colour row per object, so it can only be compared while no drawn row
    // stands for several objects.
    ASSERT_EQ(layout.rowsPerBin, 1);
    EXPECT_EQ(layout.title, "four_by_three.txt: penalized K-means, K = 1, lambda = 1, seed 3");

    // Each object's row, found from its place in the drawn order.
    int position = 0;
    // The position runs on across the bands and is not reset, because rowOrder is one list for all
    // of them, while k starts again at each band's top.
    for (const darvolune::HeatmapBand& band : layout.bands) {
        for (int k = 0; k < band.objects; ++k, ++position) {
            const int object = layout.rowOrder[static_cast<std::size_t>(position)];
            // The 0.5 aims at the middle of the row, as it does for the column below, so the
            // sampled pixel stays clear of the cell's edges.
            const double y = band.top + (k + 0.5) * layout.rowHeight;
            for (int j = 0; j < 3; ++j) {
                const double x = layout.matrixLeft + (j + 0.5) * layout.cellWidth;
                EXPECT_EQ(picture.atPoint(x, y, darvolune::kPngScale),
                          kFourByThreeColours.at(object)[static_cast<std::size_t>(j)])
                    << "object " << object + 1 << " sample " << j + 1;
            }
        }
    }
    // The scattered group's label is there with its size, in black.
    const darvolune::HeatmapLabel* label = nullptr;
    // Bound by reference on purpose: the pointer has to lead into the layout, which outlives the
    // loop, and not to a copy that ends with each step.
    for (const auto& l : layout.groupLabels) {
        if (l.text == "scattered (" + std::to_string(run.grouped.groupSizes[1]) + ")") label = &l;
    }
    ASSERT_NE(label, nullptr);
    int ink = 0;
    for (int y = static_cast<int>(label->box.y * 2); y < static_cast<int>((label->box.y + label->box.height) * 2); ++y) {
        for (int x = static_cast<int>(label->box.x * 2); x < static_cast<int>((label->box.x + label->box.width) * 2); ++x) {
            // Adds 1 for an exactly black pixel. The grey ones at the smoothed edges of the
            // letters do not count, so the bound below is kept low.
            ink += picture.at(x, y) == Rgb{0, 0, 0};
        }
    }
    EXPECT_GT(ink, 20);
    // And the file holds exactly the picture the library draws.
    EXPECT_TRUE(ws.read("w/" + pictureName) == darvolune::heatmapBytes(darvolune::PictureFormat::Png, data, run, info));
}

// The counterpart of the small matrix: with 4600 genes several have to share a drawn row, so this
// test checks the size of the picture and not single cells.
TEST(Heatmap, TallResultIsDrawnAtAReadableHeight) {
    Workspace ws;
    ws.write("w/tall.txt", generatedData(4600, 3, 3, 0.02, 1.0, 5));
    const RunResult r = ws.run({"--plot", "1", "w/", "tall.txt", "p", "3", "2", "1", "2"});
    ASSERT_TRUE(exitedWith(r, 0));
    const pictures::Decoded picture = decodePng(ws / "w" / "p_k3_lambda2._EMnum2_seed1_tall.png");
    ASSERT_GT(picture.width, 0) << "the PNG does not decode";
    // Four groups: the three clusters and the scattered genes.
    const darvolune::RunOutput run = groupingOf(ws.read("w/p_k3_lambda2._EMnum2_seed1_tall.txt"), 4, true);
    const darvolune::DataMatrix data = readData(ws / "w" / "tall.txt");
    const darvolune::HeatmapLayout layout = darvolune::heatmapLayout(data, run, classicInfo("tall.txt", 'p', 3, 2.0, 1));
    EXPECT_EQ(picture.width, static_cast<int>(layout.width * darvolune::kPngScale));
    EXPECT_EQ(picture.height, static_cast<int>(layout.height * darvolune::kPngScale));
    // 4600 genes in at most kHeatmapMaxRows drawn rows of one pixel, and not far fewer.
    int drawn = 0;
    // Each band is divided into drawn rows of its own, so the limit applies to their sum and not
    // to a single band.
    for (const darvolune::HeatmapBand& band : layout.bands) drawn += band.bins;
    EXPECT_LE(drawn, darvolune::kHeatmapMaxRows);
    // The lower bound catches a layout that respects the limit by merging far more genes than it
    // has to.
    EXPECT_GE(drawn, darvolune::kHeatmapMaxRows * 3 / 4);
    // At two pixels to a point, a row of one pixel takes half a point. The 200 points on top leave
    // room for what is drawn around the matrix.
    EXPECT_LE(picture.height, (darvolune::kHeatmapMaxRows / 2 + 200) * 2);
}

// The result takes over the data file's name, here with its ".png". A picture that merely swapped
// the extension would land on the result, so it has to get a second ".png".
TEST(Heatmap, DataFileNamedLikeAPictureKeepsItsResultFile) {
    Workspace ws = plotWorkspace();
    fs::copy_file(ws / "w" / kFourByThree, ws / "w" / "scan.png");
    const RunResult plain = ws.run({"1", "w/", "scan.png", "k", "2", "3", "1"});
    ASSERT_TRUE(exitedWith(plain, 0));
    // Read before the second run, which writes a result under the same name in this workspace.
    const std::string result = ws.read("w/k_k2_EMnum3_seed1_scan.png");
    const RunResult r = ws.run({"--plot", "1", "w/", "scan.png", "k", "2", "3", "1"});
    ASSERT_TRUE(exitedWith(r, 0));
    EXPECT_EQ(ws.read("w/k_k2_EMnum3_seed1_scan.png"), result);
    EXPECT_GT(decodePng(ws / "w" / "k_k2_EMnum3_seed1_scan.png.png").width, 0);
}

// ---------------------------------------------------------------------------
// A picture that cannot be written: a message and exit status 1, the result file or
// report complete, no picture and no partial file

struct FailureCase {
    // One way to make the picture fail while the result still succeeds.
    const char* name;
    std::vector<std::string> args;
    const char* output;   // the result file or report
    const char* picture;
    bool folderInTheWay;  // else: a file size limit that the picture exceeds
    // Also checked against the baseline's sizes when a folder is in the way, so those cases carry
    // a value far above them, 1 << 20.
    long long limit;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class PictureFailure : public ::testing::TestWithParam<FailureCase> {};

// The baseline without --plot shows what must survive: the run whose picture fails has to give the
// same console text and the same result file, and differ only in the exit status and the message.
TEST_P(PictureFailure, KeepsTheCompleteResultAndLeavesNoPicture) {
    const FailureCase& c = GetParam();
    Workspace plain = plotWorkspace();
    const RunResult base = plain.run(c.args);
    ASSERT_TRUE(exitedWith(base, 0));
    // The limit leaves room for the result (or report) and the console text.
    ASSERT_LT(static_cast<long long>(fs::file_size(plain / "w" / c.output)), c.limit);
    // The console text is held to the limit as well, so that the picture is the one output that
    // exceeds it.
    ASSERT_LT(static_cast<long long>(base.out.size()), c.limit);

    Workspace ws = plotWorkspace();
    RunOptions options;
    if (c.folderInTheWay) {
        // A folder can be neither opened for writing nor replaced by a file through a rename, and
        // that holds for root too, whom missing write permission would not stop.
        fs::create_directory(ws / "w" / c.picture);
    } else {
        options.fileSizeLimit = c.limit;
    }
    const RunResult r = ws.run(concat({"--plot"}, c.args), options);
    ASSERT_TRUE(exitedWith(r, 1));
    EXPECT_EQ(r.out, base.out);
    // The message has to name the picture that failed and, in the next check, say that the result
    // can still be used.
    EXPECT_TRUE(contains(r.err, std::string("w/") + c.picture)) << r.err;
    EXPECT_TRUE(contains(r.err, std::string("w/") + c.output + " is complete")) << r.err;
    EXPECT_EQ(ws.read(std::string("w/") + c.output), plain.read(std::string("w/") + c.output));
    std::vector<std::string> expected = plain.names();
    if (c.folderInTheWay) {
        // The folder was made by this test, so it belongs to the expected names here but not to
        // the baseline's.
        expected.push_back(c.picture);
        std::sort(expected.begin(), expected.end());
        // A temporary file could also have been left inside the folder, where the list of names
        // would not show it.
        EXPECT_TRUE(fs::is_empty(ws / "w" / c.picture));
    }
    EXPECT_EQ(ws.names(), expected);  // no picture, no temporary file
}

// The limits 3500 and 4000 have to lie between the size of the result or report and that of its
// picture. If the fixture or the drawing changes, they may need to move: too low stops at the size
// check, too high lets the picture be written and the expected exit status 1 fails.
INSTANTIATE_TEST_SUITE_P(
    Cases, PictureFailure,
    ::testing::Values(
        FailureCase{"HeatmapNameTakenByAFolder", {"1", "w/", kFourByThree, "p", "1", "5", "3", "1"},
                    "p_k1_lambda1._EMnum5_seed3_four_by_three.txt", "p_k1_lambda1._EMnum5_seed3_four_by_three.png", true,
                    1 << 20},
        FailureCase{"HeatmapLargerThanTheFileSizeLimit", {"1", "w/", kGenes, "p", "3", "4", "2", "1.5"},
                    "p_k3_lambda1.5_EMnum4_seed2_genes.txt", "p_k3_lambda1.5_EMnum4_seed2_genes.png", false, 3500},
        FailureCase{"SvgNameTakenByAFolder", {"2", "w/", kGenes, "p", "2", "2", "1", "2", "1", "2", "1", "1"},
                    "parEst_p_k2_2_lambda1._2._1._EMnum2_CVnum1_genes.txt",
                    "parEst_p_k2_2_lambda1._2._1._EMnum2_CVnum1_genes.svg", true, 1 << 20},
        FailureCase{"SvgLargerThanTheFileSizeLimit", {"2", "w/", kGenes, "p", "2", "2", "1", "2", "1", "2", "1", "1"},
                    "parEst_p_k2_2_lambda1._2._1._EMnum2_CVnum1_genes.txt",
                    "parEst_p_k2_2_lambda1._2._1._EMnum2_CVnum1_genes.svg", false, 4000}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Plain tables

struct PlainCase {
    const char* name;
    std::vector<std::string> args;  // with "DATA" for the data file
    std::string output;             // the result's name with "DATA" for the data file's stem
};

void PrintTo(const PlainCase& c, std::ostream* os) { *os << c.name; }

// Replaces only an argument that is exactly "DATA", so the same case can be run on the three forms
// of the table.
std::vector<std::string> withData(std::vector<std::string> args, const std::string& data) {
    for (std::string& a : args) {
        if (a == "DATA") a = data;
    }
    return args;
}

// The pattern must contain "DATA", or replace throws for the position npos. With the stem "plain",
// "k_k3_EMnum4_seed2_DATA" becomes "k_k3_EMnum4_seed2_plain".
std::string outputName(std::string pattern, const std::string& stem) {
    return pattern.replace(pattern.find("DATA"), 4, stem);
}

// The annotation column of a result file emptied.
std::string withoutAnnotations(const std::string& result) {
    std::string out;
    const std::vector<std::string> lines = splitLines(result);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::vector<std::string> fields = splitFields(lines[i]);
        // The field is emptied and not removed, since a result keeps the column even when the data
        // had none. The header line stays as it is.
        if (i > 0) fields[2].clear();
        for (std::size_t f = 0; f < fields.size(); ++f) out += (f > 0 ? "\t" : "") + fields[f];
        out += '\n';
    }
    return out;
}

class PlainTable : public ::testing::TestWithParam<PlainCase> {};

// Writes the same genes in three forms, with a size line, as a plain table, and without
// annotations, and runs the case on each. The three share one workspace, which works because the
// data file's name is part of each output's name.
TEST_P(PlainTable, GivesTheSameResultAsTheSizeLine) {
    const PlainCase& c = GetParam();
    Workspace ws = plotWorkspace();
    const std::string sized = ws.read(std::string("w/") + kGenes);
    ws.write("w/plain.txt", asPlainTable(sized));
    ws.write("w/bare.txt", withoutAnnotation(asPlainTable(sized)));

    const RunResult a = ws.run(concat({"--plot"}, withData(c.args, kGenes)));
    ASSERT_TRUE(exitedWith(a, 0));
    const RunResult b = ws.run(concat({"--plot"}, withData(c.args, "plain.txt")));
    ASSERT_TRUE(exitedWith(b, 0));
    // The bare table has its values right behind the identifier, and --no-annotation tells the
    // program so.
    const RunResult bare = ws.run(concat({"--plot", "--no-annotation"}, withData(c.args, "bare.txt")));
    ASSERT_TRUE(exitedWith(bare, 0));
    EXPECT_TRUE(contains(b.out, "A data matrix of 45 objects each with 5 dimensions successfully read in!!"));
    EXPECT_TRUE(contains(bare.out, "A data matrix of 45 objects each with 5 dimensions successfully read in!!"));

    const std::string sizedResult = ws.read("w/" + outputName(c.output, "genes") + ".txt");
    // The bytes can be equal although the data files are named differently, because neither a
    // result nor a report mentions the data file inside.
    EXPECT_EQ(ws.read("w/" + outputName(c.output, "plain") + ".txt"), sizedResult);
    // Decides two things below: a report has no annotation column to empty, and its picture is an
    // SVG and not a PNG.
    const bool isReport = startsWith(c.output, "parEst_");
    // Without an annotation column the annotations are empty, and nothing else changes.
    EXPECT_EQ(ws.read("w/" + outputName(c.output, "bare") + ".txt"),
              isReport ? sizedResult : withoutAnnotations(sizedResult));
    // The pictures show the same data.
    const std::string extension = isReport ? ".svg" : ".png";
    const std::string sizedPicture = ws.read("w/" + outputName(c.output, "genes") + extension);
    const std::string plainPicture = ws.read("w/" + outputName(c.output, "plain") + extension);
    if (isReport) {
        // Only the data file's name in the title differs: the texts and the points'
        // values are the same.
        const std::string layer = "<g class=\"text\"";
        // The comparison starts at the text layer. An ASSERT, because substr would throw if the
        // layer were not found.
        ASSERT_NE(sizedPicture.find(layer), std::string::npos);
        // The textLength of the title follows the width of the file's name, so these attributes
        // are taken out of both pictures before the names are made equal.
        const std::regex length(" textLength=\"[0-9.]+\"");
        EXPECT_EQ(std::regex_replace(std::regex_replace(plainPicture.substr(plainPicture.find(layer)), length, ""),
                                     std::regex("plain\\.txt"), "genes.txt"),
                  std::regex_replace(sizedPicture.substr(sizedPicture.find(layer)), length, ""));
    } else {
        // Below the title (the top 30 points), the same pixels.
        const pictures::Decoded sizedPixels = pictures::decodePng(sizedPicture);
        const pictures::Decoded plainPixels = pictures::decodePng(plainPicture);
        ASSERT_GT(sizedPixels.width, 0);
        // The loop below runs over the height of one picture and reads both, so the heights must
        // agree before it starts.
        ASSERT_EQ(plainPixels.height, sizedPixels.height);
        // (A longer title widens the picture: its right margin.)
        const int width = std::min(plainPixels.width, sizedPixels.width);
        // Keeps the comparison from passing on a sliver of the picture.
        ASSERT_GT(width, 200);
        int differ = 0;
        // Row 60 is 30 points down at two pixels to a point, just below the title with its
        // differing name.
        for (int y = 60; y < sizedPixels.height; ++y) {
            // Counts the differing pixels instead of checking each one, so that a mismatch gives
            // one failure with its extent and not thousands.
            for (int x = 0; x < width; ++x) differ += plainPixels.at(x, y) != sizedPixels.at(x, y);
        }
        EXPECT_EQ(differ, 0);
    }
}

// The clustering cases compare PNG pixels and the estimation compares SVG text, so both branches
// of the test are used.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlainTable,
    ::testing::Values(PlainCase{"KMeans", {"1", "w/", "DATA", "k", "3", "4", "2"}, "k_k3_EMnum4_seed2_DATA"},
                      PlainCase{"Penalized", {"1", "w/", "DATA", "p", "3", "4", "2", "1.5"},
                                "p_k3_lambda1.5_EMnum4_seed2_DATA"},
                      PlainCase{"Weighted", {"1", "w/", "DATA", "w", "3", "4", "2", "1.5", "0.5", "1", kPrior},
                                "w_k3_lambda1.5_alpha0.5_tau1._EMnum4_seed2_DATA"},
                      PlainCase{"Estimation", {"2", "w/", "DATA", "p", "2", "3", "0.5", "2", "3", "2", "1", "2"},
                                "parEst_p_k2_3_lambda0.5_2._3._EMnum2_CVnum2_DATA"}),
    [](const auto& info) { return std::string(info.param.name); });

struct BadTableCase {
    const char* name;
    std::string content;
    // Puts --no-annotation in front of the arguments; the values then start at the second column.
    bool noAnnotation;
    std::string message;  // part of the message on standard error
};

void PrintTo(const BadTableCase& c, std::ostream* os) { *os << c.name; }

class BadPlainTable : public ::testing::TestWithParam<BadTableCase> {};

// The run asks for a picture too, so the check of the names at the end covers the result and the
// pictures alike: only the input may be left.
TEST_P(BadPlainTable, IsRefusedWithItsLineAndNothingWritten) {
    const BadTableCase& c = GetParam();
    Workspace ws;
    ws.write("w/table.txt", c.content);
    std::vector<std::string> args = {"--plot", "1", "w/", "table.txt", "k", "2", "3", "1"};
    if (c.noAnnotation) args.insert(args.begin(), "--no-annotation");
    const RunResult r = ws.run(args);
    ASSERT_TRUE(exitedWith(r, 1));
    EXPECT_TRUE(contains(r.err, c.message)) << r.err;
    EXPECT_TRUE(contains(r.err, "table.txt")) << r.err;
    EXPECT_EQ(ws.names(), std::vector<std::string>{"table.txt"});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadPlainTable,
    ::testing::Values(
        BadTableCase{"RowWithFewerValuesThanTheHeader", "id\tann\ta\tb\tc\ng1\tx\t1\t2\t3\ng2\ty\t4\t5\ng3\tz\t7\t8\t9\n",
                     false, "line 3"},
        BadTableCase{"RowWithOnlyItsIdentifier", "id\tann\ta\tb\ng1\tx\t1\t2\ng2\n", false, "line 3"},
        BadTableCase{"NoAnnotationRowTooShort", "id\ta\tb\tc\ng1\t1\t2\t3\ng2\t4\t5\t6\ng3\t7\n", true, "line 4"},
        BadTableCase{"HeaderWithoutRows", "id\tann\ta\tb\n", false, "no data rows"}),
    [](const auto& info) { return std::string(info.param.name); });

// A plain TEST may share the name PlainTable with the parametrised suite, because the latter is
// registered as Cases/PlainTable.
TEST(PlainTable, MissingValueRulesAreThoseOfSizedFiles) {
    // Empty, NA and NA-prefixed fields are missing in a plain table as in a sized file.
    const std::string rows = "g1\tx\t1\t\t3\ng2\ty\tNA\t5\t6\ng3\tz\t7\t8\tNAN\ng4\tw\t0\t1\t2\n";
    Workspace ws;
    // The size line, 4 objects and 3 values, is the only difference between the two files.
    ws.write("w/sized.txt", "4\t3\nid\tann\ta\tb\tc\n" + rows);
    ws.write("w/plain.txt", "id\tann\ta\tb\tc\n" + rows);
    ASSERT_TRUE(exitedWith(ws.run({"1", "w/", "sized.txt", "k", "2", "3", "1"}), 0));
    ASSERT_TRUE(exitedWith(ws.run({"1", "w/", "plain.txt", "k", "2", "3", "1"}), 0));
    const std::string result = ws.read("w/k_k2_EMnum3_seed1_sized.txt");
    EXPECT_EQ(ws.read("w/k_k2_EMnum3_seed1_plain.txt"), result);
    EXPECT_TRUE(contains(result, "\tx\t")) << result;
    // A missing value comes out as an empty field, also where the input said NA or NAN, and so
    // shows as two tabs in a row. Two missing values side by side would be counted once, but no
    // row here has them.
    EXPECT_EQ(countOf(result, "\t\t"), 3) << result;  // one missing value each in g1, g2, g3
}

}  // namespace
}  // namespace e2e

// ---------------------------------------------------------------------------
// The library's entry points draw the program's pictures

namespace e2e {
namespace {

// Runs the program for a clustering and an estimation, repeats both through the library with the
// same settings, and compares the files byte for byte. Any option that differs from the command
// line would show up as a difference.
TEST(LibraryPictures, SameBytesAsTheProgramsPictures) {
    Workspace ws = plotWorkspace();
    ASSERT_TRUE(exitedWith(ws.run({"--plot", "1", "w/", kGenes, "p", "3", "4", "2", "1.5"}), 0));
    ASSERT_TRUE(exitedWith(ws.run({"--plot", "2", "w/", kGenes, "p", "2", "3", "0.5", "2", "3", "2", "1", "2"}), 0));
    const auto in = [&](const char* name) { return (ws / "w" / name).string(); };
    const darvolune::Dataset data = darvolune::readDataMatrix(in(kGenes));
    darvolune::ClusterOptions options;
    // These five settings repeat the program's "p 3 4 2 1.5": method, K, EMnum, seed and lambda.
    options.method = darvolune::Method::Penalized;
    options.K = 3;
    options.EMnum = 4;
    options.seed = 2;
    options.lambda = 1.5;
    const darvolune::Clustering clustering = darvolune::cluster(data.matrix(), options);
    darvolune::ClusterPlotOptions plot;
    // The name and lambda have to be given again, because the drawing calls receive the clustering
    // but not the options it was made with.
    plot.dataName = kGenes;
    plot.lambda = 1.5;
    darvolune::writeHeatmap(in("api.png"), data, clustering, plot);
    darvolune::writeClusterProfiles(in("api_profiles.png"), data, clustering, plot);
    darvolune::EstimateOptions estimateOptions;
    // The same grid as "2 3 0.5 2 3 2 1 2" above: K from 2 to 3, lambda from 0.5 to 2 in 3
    // intervals, then EMnum, seed and CVnum.
    estimateOptions.minK = 2;
    estimateOptions.maxK = 3;
    estimateOptions.minLambda = 0.5;
    estimateOptions.maxLambda = 2;
    estimateOptions.lambdaIntervals = 3;
    estimateOptions.EMnum = 2;
    estimateOptions.seed = 1;
    estimateOptions.CVnum = 2;
    const darvolune::Estimation estimation = darvolune::estimate(data.matrix(), estimateOptions);
    darvolune::writeEstimationPlot(in("api.svg"), estimation, estimateOptions, kGenes);
    // With a choice, and as PDF.
    darvolune::EstimationPlotOptions chosen;
    chosen.dataName = kGenes;
    // K = 3 and lambda = 1, a point of the grid: 3 intervals from 0.5 to 2 are 0.5 wide, so 1 is
    // the second lambda.
    chosen.choice = darvolune::EstimationPlotOptions::Choice{3, 1.0};
    darvolune::writeEstimationPlot(in("chosen.svg"), estimation, estimateOptions, chosen);
    // The same call as for the SVG; only the extension asks for another format.
    darvolune::writeEstimationPlot(in("chosen.pdf"), estimation, estimateOptions, chosen);

    // Compared inside EXPECT_TRUE, so that a mismatch does not print whole binary files as
    // EXPECT_EQ would.
    EXPECT_TRUE(ws.read("w/api.png") == ws.read("w/p_k3_lambda1.5_EMnum4_seed2_genes.png"));
    EXPECT_TRUE(ws.read("w/api_profiles.png") == ws.read("w/p_k3_lambda1.5_EMnum4_seed2_genes_profiles.png"));
    EXPECT_TRUE(ws.read("w/api.svg") == ws.read("w/parEst_p_k2_3_lambda0.5_2._3._EMnum2_CVnum2_genes.svg"));
    const std::vector<std::string> texts = pictures::svgTexts(ws.read("w/chosen.svg"));
    EXPECT_TRUE(pictures::hasText(texts, "chosen: K = 3, lambda = 1"));
    // Looks only at the signature that opens a PDF file, not at what the page shows.
    EXPECT_EQ(ws.read("w/chosen.pdf").substr(0, 5), "%PDF-");
    // A choice outside the grid, a bad extension: refused, nothing written.
    chosen.choice = darvolune::EstimationPlotOptions::Choice{5, 1.0};
    EXPECT_THROW(darvolune::writeEstimationPlot((ws / "w" / "bad.svg").string(), estimation, estimateOptions, chosen),
                 darvolune::Failure);
    EXPECT_THROW(darvolune::writeHeatmap((ws / "w" / "bad.jpg").string(), data, clustering, plot), darvolune::Failure);
    // A refused call must not leave an empty or partial file under the requested name.
    EXPECT_FALSE(fs::exists(ws / "w" / "bad.svg"));
    EXPECT_FALSE(fs::exists(ws / "w" / "bad.jpg"));
}

// Covers the heatmap options that the program runs above do not use: groups of samples read from a
// file, and z-scores as the colour scale.
TEST(LibraryPictures, SampleGroupsFromAFileAndZScores) {
    Workspace ws = plotWorkspace();
    const darvolune::Dataset data = darvolune::readDataMatrix((ws / "w" / kGenes).string());
    ASSERT_GE(data.cols, 2u);
    // Only the first two samples are listed, below a header line; the others stay without a group.
    std::string groups = "sample\tgroup\n";
    groups += data.sampleLabels[0] + "\ttumour\n" + data.sampleLabels[1] + "\tnormal\n";
    ws.write("w/groups.tsv", groups);
    darvolune::ClusterOptions options;
    options.K = 2;
    const darvolune::Clustering clustering = darvolune::cluster(data.matrix(), options);
    darvolune::ClusterPlotOptions plot;
    plot.dataName = kGenes;
    plot.scaling = darvolune::RowScaling::ZScore;
    plot.sampleGroups = darvolune::readSampleGroups((ws / "w" / "groups.tsv").string(), data);
    // There is one entry per column of the data and not one per line of the file, so the entries
    // can be looked up by column.
    ASSERT_EQ(plot.sampleGroups.size(), data.cols);
    EXPECT_EQ(plot.sampleGroups[0], "tumour");
    EXPECT_EQ(plot.sampleGroups[1], "normal");
    // Drawn as SVG, because its labels can be read back as text, which a PNG does not allow.
    darvolune::writeHeatmap((ws / "w" / "z.svg").string(), data, clustering, plot);
    const std::vector<std::string> texts = pictures::svgTexts(ws.read("w/z.svg"));
    for (const char* text : {"z-score per gene", "tumour", "normal", "sample groups:"}) {
        EXPECT_TRUE(pictures::hasText(texts, text)) << text;
    }
    ws.write("w/typo.tsv", data.sampleLabels[0] + "\ttumour\nno-such-sample\tnormal\n");
    // A try block instead of EXPECT_THROW, because the message is checked as well. An exception of
    // another type passes the handler and googletest reports it as a failure.
    try {
        darvolune::readSampleGroups((ws / "w" / "typo.tsv").string(), data);
        ADD_FAILURE() << "no Failure";
    } catch (const darvolune::Failure& f) {
        EXPECT_TRUE(contains(f.what(), "typo.tsv, line 2")) << f.what();
    }
}

}  // namespace
}  // namespace e2e
