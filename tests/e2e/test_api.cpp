// The public C++ interface (darvolune/darvolune.hpp) against the program's own outputs:
// for every method, on the bundled example data and on a copy with missing values, the
// same labels (the result file's clustID), error and ifound as `darvolune 1 ...` with the
// same seed, and the estimation's cells as routine 2's report; matrix views with other
// strides and a mask give the contiguous view's result; bad options throw Failure naming
// the option; a reporter that asks to stop ends cluster and estimate with Cancelled.
#include <darvolune/darvolune.hpp>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "common/format.hpp"
#include "harness.hpp"

#ifndef DARVOLUNE_EXAMPLES
#error "DARVOLUNE_EXAMPLES must name the folder of the example data"
#endif

namespace e2e {
namespace {

namespace dv = darvolune;

// Hands back the example file's bytes unchanged; readFile throws when it cannot be opened, so a
// wrong DARVOLUNE_EXAMPLES ends the test with the path in the message.
std::string exampleText() { return readFile(fs::path(DARVOLUNE_EXAMPLES) / "ALL_300x40.txt"); }

// The example data with about one value in ten missing ("NA") and one row (the sixth)
// without any value.
std::string withMissingValues(const std::string& text) {
    const std::vector<std::string> lines = splitLines(text);
    std::string out = lines.at(0) + "\n" + lines.at(1) + "\n";
    for (std::size_t i = 2; i < lines.size(); ++i) {
        std::vector<std::string> fields = splitFields(lines[i]);
        // Fields 0 and 1 are the identifier and the annotation, so marking starts at field 2. They
        // have to stay intact because the prior names are matched against the identifiers.
        for (std::size_t j = 2; j < fields.size(); ++j) {
            // An empty field, such as the one splitFields returns after a trailing tab, stays
            // empty. Turning it into NA would add a column to the row.
            if (fields[j].empty()) continue;
            if (i == 7 || (i * 7 + j * 3) % 10 == 0) fields[j] = "NA";
        }
        for (std::size_t j = 0; j < fields.size(); ++j) out += (j == 0 ? "" : "\t") + fields[j];
        out += "\n";
    }
    return out;
}

// The prior groups of the weighted cases: a name in another letter case, which the
// program matches too, and a name that matches no row.
const char* const kPriorFile = "2\t6\n1\t1005_at\n1\t1052_s_at\n2\t1065_AT\n2\t1077_at\n1\t1096_g_at\n2\tno_such_gene\n";
// The same six names as in kPriorFile, gathered by that file's first column and kept in its order.
// The two must change together, or the program and the library would cluster with different prior
// groups.
const std::vector<std::vector<std::string>> kPriorNames = {{"1005_at", "1052_s_at", "1096_g_at"},
                                                           {"1065_AT", "1077_at", "no_such_gene"}};

// Two NaNs count as equal whatever their bits, since NaN marks an undefined value here. Other
// values must agree bit for bit, so a difference in the last place fails, and 0.0 and -0.0 are
// different.
bool sameDouble(double a, double b) { return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0; }

::testing::AssertionResult sameDoubles(const std::vector<double>& a, const std::vector<double>& b) {
    // The sizes are compared first so that the loop can index b with a's positions. The failure
    // names the first differing position.
    if (a.size() != b.size()) return ::testing::AssertionFailure() << a.size() << " values against " << b.size();
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!sameDouble(a[i], b[i])) {
            return ::testing::AssertionFailure() << "value " << i << ": " << dv::formatFixed(a[i]) << " against "
                                                 << dv::formatFixed(b[i]);
        }
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult sameClustering(const dv::Clustering& a, const dv::Clustering& b) {
    // Goes from coarse to fine: labels, then the counts, then the error, the penalty and the
    // centres. The first message therefore points at the earliest kind of difference. lambdaScale
    // and startsAtLimit take no part in the comparison.
    if (a.labels != b.labels) return ::testing::AssertionFailure() << "the labels differ";
    if (a.sizes != b.sizes || a.scattered != b.scattered) return ::testing::AssertionFailure() << "the sizes differ";
    if (!sameDouble(a.error, b.error) || a.ifound != b.ifound) {
        return ::testing::AssertionFailure() << "error " << dv::formatFixed(a.error) << " ifound " << a.ifound << " against "
                                             << dv::formatFixed(b.error) << " ifound " << b.ifound;
    }
    if (!sameDouble(a.penalty, b.penalty)) return ::testing::AssertionFailure() << "the penalties differ";
    return sameDoubles(a.centres, b.centres);
}

// Translates the program's method letter for the library call. The default branch takes every
// letter other than k, m and p as Weighted, so a new letter in the case table needs a branch of
// its own.
dv::Method methodOf(char letter) {
    switch (letter) {
        case 'k':
            return dv::Method::KMeans;
        case 'm':
            return dv::Method::KMedians;
        case 'p':
            return dv::Method::Penalized;
        default:
            return dv::Method::Weighted;
    }
}

// ---------------------------------------------------------------------------
// Routine 1 against cluster()

struct ClusterCase {
    // Becomes the last part of the test's name, so it must be unique in the list and hold only
    // letters, digits and underscores, as GoogleTest requires.
    const char* name;
    bool missing;  // the copy with missing values
    char method;
    int K;
    int EMnum;
    int seed;
    // The three defaults serve the cases that leave them out. The command line gets lambda for p
    // and w and the other two for w alone, while ClusterOptions gets all three for each method.
    double lambda = 1.0;
    double alpha = 0.5;
    double tau = 1.0;
};

class LibraryAsProgram : public ::testing::TestWithParam<ClusterCase> {};

// Both sides start from the same data file: the program run in the workspace leaves a result file
// and console text, and the library reads the file through readDataMatrix and clusters it. Labels
// and group sizes are checked against the result file, the error, ifound and the centres against
// the console text.
TEST_P(LibraryAsProgram, SameLabelsErrorAndIfound) {
    const ClusterCase& c = GetParam();
    Workspace ws;
    ws.write("w/data.txt", c.missing ? withMissingValues(exampleText()) : exampleText());
    std::vector<std::string> args = {"--threads", "2", "1", "w/", "data.txt", std::string(1, c.method),
                                     std::to_string(c.K), std::to_string(c.EMnum), std::to_string(c.seed)};
    // The trailing arguments are positional: lambda first, then alpha, tau and the prior file's
    // name. They are written with formatDouble, so the value the program parses has to lead to the
    // same result as the double given to the library.
    if (c.method == 'p' || c.method == 'w') args.push_back(dv::formatDouble(c.lambda));
    if (c.method == 'w') {
        ws.write("w/prior.txt", kPriorFile);
        for (const std::string& a : {dv::formatDouble(c.alpha), dv::formatDouble(c.tau), std::string("prior.txt")}) {
            args.push_back(a);
        }
    }
    const RunResult r = ws.run(args);
    ASSERT_TRUE(exitedWith(r, 0));
    std::vector<std::string> results;
    // The result file is recognised as the one name in w/ that is not an input, so the test does
    // not depend on how its name is built. The count check after the loop also fails if the
    // program leaves a second file behind.
    for (const std::string& name : ws.names()) {
        if (name != "data.txt" && name != "prior.txt") results.push_back(name);
    }
    ASSERT_EQ(results.size(), 1u);
    // The result file lists objects group by group. groupsByObject puts them back in order of
    // originalid, so position i here is row i of the matrix and can be compared with
    // result.labels[i].
    const std::vector<int> clustID = groupsByObject(ws.read("w/" + results[0]));

    const dv::Dataset data = dv::readDataMatrix((ws / "w/data.txt").string());
    ASSERT_EQ(data.rows, 300u);
    ASSERT_EQ(data.cols, 40u);
    dv::ClusterOptions options;
    options.method = methodOf(c.method);
    options.K = c.K;
    options.EMnum = c.EMnum;
    options.seed = c.seed;
    options.lambda = c.lambda;
    options.alpha = c.alpha;
    options.tau = c.tau;
    // One thread more than the program was given, so equal results also show that the thread count
    // does not influence them.
    options.threads = 3;
    if (c.method == 'w') {
        std::vector<std::string> unmatched;
        // Turns names into row numbers counted from 0. The expected groups show that 1065_AT finds
        // row 2 despite its letter case, and that the name without a row is left out of its group
        // and reported in unmatched.
        options.priorGroups = dv::priorGroupRows(kPriorNames, data.identifiers, &unmatched);
        EXPECT_EQ(unmatched, std::vector<std::string>{"no_such_gene"});
        EXPECT_EQ(options.priorGroups, (std::vector<std::vector<int>>{{0, 1, 4}, {2, 3}}));
    }
    const dv::Clustering result = dv::cluster(data.matrix(), options);

    // The program numbers the scattered group K.
    const bool penalized = c.method == 'p' || c.method == 'w';
    // A copy of the program's labels, rewritten in place to the library's numbering while the
    // group sizes are counted. With K = 4, labels 0 to 3 are counted in sizes and 4 becomes
    // kScatteredLabel.
    std::vector<int> expected = clustID;
    std::vector<std::size_t> sizes(static_cast<std::size_t>(c.K), 0);
    std::size_t scattered = 0;
    for (int& label : expected) {
        if (penalized && label == c.K) {
            label = dv::kScatteredLabel;
            ++scattered;
        } else {
            // at() throws for a label outside 0 to K - 1. That includes the -1 groupsByObject
            // leaves for an object without a line, and a label K from methods k and m, which have
            // no scattered group.
            ++sizes.at(static_cast<std::size_t>(label));
        }
    }
    EXPECT_EQ(result.labels, expected);
    EXPECT_EQ(result.sizes, sizes);
    EXPECT_EQ(result.scattered, scattered);
    if (penalized) {
        EXPECT_GT(scattered, 0u);  // the cases reach the scattered group
    }

    // The console text is compared by whole lines, so a longer number that merely begins with the
    // expected digits does not pass.
    const std::vector<std::string> lines = splitLines(afterBanner(r.out));
    const auto has = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
    switch (c.method) {
        case 'k':
        case 'm': {
            EXPECT_TRUE(has("ifound: " + dv::formatDouble(result.error) + "\t" + std::to_string(result.ifound))) << r.out;
            // The centres, all on one line without a line end, then one line
            // "cluster\tcolumn\tpresent" per centre value.
            const std::size_t values = static_cast<std::size_t>(c.K) * data.cols;
            // The flag lines stand directly before the "ifound: " line, one per centre value, and
            // the first shares its line with the centres. With K = 4 and 40 columns there are 160
            // values, so the centres line lies 160 lines above this one.
            const auto ifound = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return startsWith(l, "ifound: "); });
            ASSERT_NE(ifound, lines.end());
            const std::size_t at = static_cast<std::size_t>(ifound - lines.begin());
            // at and values are unsigned, so the subtraction below would wrap round to a huge
            // index if the output had too few lines.
            ASSERT_GE(at, values);
            const std::vector<std::string> centres = splitFields(lines[at - values]);
            // The centres line carries its values and then the three fields of the first flag
            // line: 160 + 3 = 163 fields for K = 4.
            ASSERT_EQ(centres.size(), values + 3);
            std::size_t undefined = 0;
            for (std::size_t v = 0; v < values; ++v) {
                // For value 0 the flag fields are taken from the end of the centres line; for the
                // others, line v after it is the flag line itself.
                const std::string flags = v == 0 ? centres[values] + "\t" + centres[values + 1] + "\t" + centres[values + 2]
                                                 : lines[at - values + v];
                const std::vector<std::string> f = splitFields(flags);
                ASSERT_EQ(f.size(), 3u) << flags;
                // Centres are stored cluster by cluster. With 40 columns, value 45 belongs to
                // cluster 1, column 5, and its flag line must begin with those two numbers.
                ASSERT_EQ(f[0] + "\t" + f[1], std::to_string(v / data.cols) + "\t" + std::to_string(v % data.cols));
                if (f[2] == "1") {
                    // Compared as text in the program's own number format, because the printed
                    // centre need not hold all the digits of the double. A value flagged as absent
                    // must be NaN in the library's result.
                    EXPECT_EQ(dv::formatDouble(result.centres[v]), centres[v]) << "centre value " << v;
                } else {
                    EXPECT_TRUE(std::isnan(result.centres[v])) << "centre value " << v;
                    ++undefined;
                }
            }
            EXPECT_EQ(undefined, 0u);  // every cluster has a value in every column
            break;
        }
        case 'p':
            // Method p prints ifound without the error, so here the error gets no comparison with
            // the output, just the check below that it is finite.
            EXPECT_TRUE(has("ifound: " + std::to_string(result.ifound))) << r.out;
            break;
        case 'w':
            // The final error has to appear twice in different formats: as the error of a random
            // start in formatFixed, and as the result's error in formatDouble.
            EXPECT_TRUE(has("random initial error: " + dv::formatFixed(result.error))) << r.out;
            EXPECT_TRUE(has("error: " + dv::formatDouble(result.error))) << r.out;
            EXPECT_TRUE(has("ifound: " + std::to_string(result.ifound))) << r.out;
            break;
    }
    EXPECT_GE(result.ifound, 1);
    EXPECT_TRUE(std::isfinite(result.error));
    if (penalized) {
        EXPECT_GT(result.lambdaScale, 0.0);
        // An exact comparison of doubles, so the grouping matters: lambda * (scale * scale) can
        // round differently in the last place.
        EXPECT_EQ(result.penalty, (c.lambda * result.lambdaScale) * result.lambdaScale);
    }
}

// The first four cases use the complete example data and the last four the copy with missing
// values. The p and w cases on the copy also move lambda, and for w alpha and tau, away from the
// defaults, so a parameter dropped on either side can show.
INSTANTIATE_TEST_SUITE_P(
    Methods, LibraryAsProgram,
    ::testing::Values(ClusterCase{"kmeans", false, 'k', 4, 5, 3}, ClusterCase{"kmedians", false, 'm', 3, 4, 11},
                      ClusterCase{"penalized", false, 'p', 4, 5, 3, 1.0},
                      ClusterCase{"weighted", false, 'w', 4, 5, 3, 1.0, 0.5, 1.0},
                      ClusterCase{"kmeans_missing", true, 'k', 3, 4, 2},
                      ClusterCase{"kmedians_missing", true, 'm', 4, 3, 7},
                      ClusterCase{"penalized_missing", true, 'p', 3, 4, 5, 0.7},
                      ClusterCase{"weighted_missing", true, 'w', 3, 4, 6, 0.8, 2.0, 0.5}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Routine 2 against estimate()

struct EstimationCase {
    const char* name;
    bool missing;
    // Both ends belong to the range: 2 to 4 gives three values of K.
    int minK, maxK;
    double minLambda, maxLambda;
    // intervals counts the steps between the lambdas, which gives intervals + 1 of them. CVnum is
    // the number of repetitions, so the first case below has 3 * 3 * 3 = 27 scores.
    int intervals, EMnum, seed, CVnum;
};

class EstimationAsProgram : public ::testing::TestWithParam<EstimationCase> {};

// Rebuilds the report's complete text from the numbers estimate() returns and compares it with the
// file the program wrote, so the layout is checked together with the values.
TEST_P(EstimationAsProgram, SameReport) {
    const EstimationCase& c = GetParam();
    Workspace ws;
    ws.write("w/data.txt", c.missing ? withMissingValues(exampleText()) : exampleText());
    const RunResult r = ws.run({"--threads", "2", "2", "w/", "data.txt", "p", std::to_string(c.minK), std::to_string(c.maxK),
                                dv::formatDouble(c.minLambda), dv::formatDouble(c.maxLambda), std::to_string(c.intervals),
                                std::to_string(c.EMnum), std::to_string(c.seed), std::to_string(c.CVnum)});
    ASSERT_TRUE(exitedWith(r, 0));
    std::string report;
    // The report is found by the start of its name. If there is none the string stays empty, and
    // the check after the loop stops the test before an empty text is compared.
    for (const std::string& name : ws.names()) {
        if (startsWith(name, "parEst_")) report = ws.read("w/" + name);
    }
    ASSERT_FALSE(report.empty());

    const dv::Dataset data = dv::readDataMatrix((ws / "w/data.txt").string());
    dv::EstimateOptions options;
    options.minK = c.minK;
    options.maxK = c.maxK;
    options.minLambda = c.minLambda;
    options.maxLambda = c.maxLambda;
    options.lambdaIntervals = c.intervals;
    options.EMnum = c.EMnum;
    options.seed = c.seed;
    options.CVnum = c.CVnum;
    options.threads = 3;
    const dv::Estimation e = dv::estimate(data.matrix(), options);
    // These sizes are asserted because the loops below index Ks, lambdas and scores on the
    // strength of them.
    ASSERT_EQ(e.Ks.size(), static_cast<std::size_t>(c.maxK - c.minK + 1));
    ASSERT_EQ(e.lambdas.size(), static_cast<std::size_t>(c.intervals + 1));
    ASSERT_EQ(e.scores.size(), static_cast<std::size_t>(c.CVnum) * e.Ks.size() * e.lambdas.size());

    // The report as the estimation's values write it.
    const auto number = [](double v) { return std::isnan(v) ? std::string("NA") : dv::formatDouble(v); };
    // The header starts with an empty field above the row names. Each field, the last one
    // included, is followed by a tab, as the cells below are.
    std::string expected = "\teta\t";
    for (double lambda : e.lambdas) expected += "lambda=" + dv::formatDouble(lambda) + "\t";
    expected += "\n";
    // Three blocks follow one another, each with a row per K. The eta column carries a number only
    // in the last block and NA in the first two.
    for (const char* row : {"mean", "SD", "# of noises"}) {
        for (std::size_t k = 0; k < e.Ks.size(); ++k) {
            // The copy into a string is needed for the comparisons below: == between row and a
            // literal would compare addresses, not text.
            const std::string what = row;
            expected += "K=" + std::to_string(e.Ks[k]) + " (" + what + ")\t" + (what == "# of noises" ? number(e.eta[k]) : "NA") + "\t";
            for (std::size_t t = 0; t < e.lambdas.size(); ++t) {
                if (what == "mean") expected += number(e.mean(k, t));
                if (what == "SD") expected += number(e.sd(k, t));
                // A negative scattered count means there is no count for the cell, which the
                // report writes as NA.
                if (what == "# of noises") expected += e.scatteredCount(k, t) < 0 ? "NA" : std::to_string(e.scatteredCount(k, t));
                expected += "\t";
            }
            expected += "\n";
        }
    }
    EXPECT_EQ(report, expected);
    // The means are those of the repetitions' scores.
    for (std::size_t k = 0; k < e.Ks.size(); ++k) {
        for (std::size_t t = 0; t < e.lambdas.size(); ++t) {
            double sum = 0.0;
            for (int rep = 0; rep < c.CVnum; ++rep) sum += e.score(static_cast<std::size_t>(rep), k, t);
            // Exact equality holds only if the mean is summed in the order of the repetitions and
            // then divided, since another order can round differently. A NaN score would fail here
            // too, because NaN is not equal to itself, so the cases must give a score in each
            // cell.
            EXPECT_EQ(e.mean(k, t), sum / c.CVnum);
            // A single repetition has no spread to measure, so sd must be NaN, and the report
            // shows NA. The case one_repetition exists for this.
            EXPECT_EQ(std::isnan(e.sd(k, t)), c.CVnum == 1);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, EstimationAsProgram,
                         ::testing::Values(EstimationCase{"example", false, 2, 4, 0.5, 1.5, 2, 3, 5, 3},
                                           EstimationCase{"missing", true, 1, 3, 0.25, 2, 3, 2, 9, 2},
                                           EstimationCase{"one_repetition", true, 2, 2, 0.5, 1, 1, 2, 4, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Matrix views

class ExampleData : public ::testing::Test {
protected:
    // Runs once for each suite that uses this fixture, so the suites named by the aliases below
    // each load a data set and release it. The folder disappears when this function returns, which
    // does no harm because the values have been read by then.
    static void SetUpTestSuite() {
        TempDir dir;
        writeFile(dir / "data.txt", withMissingValues(exampleText()));
        data_ = new dv::Dataset(dv::readDataMatrix((dir / "data.txt").string()));
    }
    static void TearDownTestSuite() {
        delete data_;
        // Cleared so that the next suite's set-up starts from null rather than from a freed
        // pointer.
        data_ = nullptr;
    }
    // Handed out as const because the tests of a suite share one object. It may be called only
    // between the suite's set-up and tear-down.
    static const dv::Dataset& data() { return *data_; }

private:
    static dv::Dataset* data_;
};

dv::Dataset* ExampleData::data_ = nullptr;

using MatrixViews = ExampleData;

TEST_F(MatrixViews, StridesAndMaskGiveTheContiguousResult) {
    const dv::Dataset& d = data();
    const std::size_t n = d.rows;
    const std::size_t p = d.cols;
    // Makes sure missing cells really take part. With 40 filled values per row the marking gives 4
    // in each of 299 rows and 40 in the remaining one, 1236 in all.
    ASSERT_GT(std::count_if(d.values.begin(), d.values.end(), [](double v) { return std::isnan(v); }), 1000);
    const auto at = [&](std::size_t i, std::size_t j) { return d.values[i * p + j]; };
    // Values a view must never read (padding) or must ignore (masked cells).
    const double kPadding = 1e300;
    // A finite value on purpose: a NaN would count as missing even if the mask were ignored,
    // whereas this one would shift the centres.
    const double kMasked = -123456.0;

    std::vector<double> columnMajor(n * p);
    std::vector<double> padded(n * (p + 5), kPadding);
    std::vector<double> masked(n * p);                 // finite everywhere
    // Its rows are 43 entries apart while the masked values' rows are 40 apart, so using one
    // stride for both would read the wrong flags. The 2 shows that a flag other than 1 also means
    // present.
    std::vector<std::uint8_t> mask(n * (p + 3), 0);    // padded rows, present = 2
    std::vector<double> maskedColumnMajor(n * p);
    std::vector<std::uint8_t> maskColumnMajor(n * p);
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < p; ++j) {
            const double v = at(i, j);
            const bool present = !std::isnan(v);
            // Rows are neighbours and columns lie n apart: with n = 300, row 2 of column 1 is at
            // 302.
            columnMajor[j * n + i] = v;
            padded[i * (p + 5) + j] = v;
            masked[i * p + j] = present ? v : kMasked;
            mask[i * (p + 3) + j] = present ? 2 : 0;
            maskedColumnMajor[j * n + i] = present ? v : kMasked;
            maskColumnMajor[j * n + i] = present ? 1 : 0;
        }
    }
    // A present value hidden by the mask counts as missing, whatever it is.
    std::vector<double> hidden = d.values;
    std::vector<std::uint8_t> hiddenMask(n * p, 1);
    // Swaps each NaN for an ordinary 0.0, so the mask alone can tell that the cell is missing.
    for (std::size_t c = 0; c < hidden.size(); ++c) {
        if (std::isnan(hidden[c])) {
            hidden[c] = 0.0;
            hiddenMask[c] = 0;
        }
    }

    struct View {
        const char* name;
        dv::MatrixRef ref;
    };
    // The row stride is 1 and the column stride, set on the next line, is n, so cell (i, j) is
    // read at i + j * 300. The rows and cols arguments keep their meaning; only the steps change.
    dv::MatrixRef columns = dv::MatrixRef::withNaN(columnMajor.data(), n, p, 1);
    columns.colStride = static_cast<std::ptrdiff_t>(n);
    dv::MatrixRef maskedColumns = dv::MatrixRef::withMask(maskedColumnMajor.data(), maskColumnMajor.data(), n, p, 1, 1);
    maskedColumns.colStride = static_cast<std::ptrdiff_t>(n);
    // The mask has strides of its own and needs its column stride set as well, or its flags would
    // be read from other cells than the values.
    maskedColumns.presentColStride = static_cast<std::ptrdiff_t>(n);
    // Each view describes the same 300 x 40 matrix with the same missing cells, so one reference
    // result serves them all. The 0 among the strides is for values stored in packed rows.
    const std::vector<View> views = {
        {"column-major", columns},
        {"padded rows", dv::MatrixRef::withNaN(padded.data(), n, p, static_cast<std::ptrdiff_t>(p + 5))},
        {"mask with padded rows", dv::MatrixRef::withMask(masked.data(), mask.data(), n, p, 0, static_cast<std::ptrdiff_t>(p + 3))},
        {"column-major with a column-major mask", maskedColumns},
        {"mask over values that are there", dv::MatrixRef::withMask(hidden.data(), hiddenMask.data(), n, p)},
    };

    // One method without and one with a scattered group, so both kinds of result are compared
    // across the layouts.
    for (const dv::Method method : {dv::Method::KMedians, dv::Method::Penalized}) {
        dv::ClusterOptions options;
        options.method = method;
        options.K = 3;
        options.EMnum = 3;
        options.seed = 17;
        options.threads = 2;
        const dv::Clustering reference = dv::cluster(d.matrix(), options);
        const std::vector<int> predicted = dv::predict(d.matrix(), reference);
        for (const View& view : views) {
            SCOPED_TRACE(std::string(view.name) + (method == dv::Method::KMedians ? ", KMedians" : ", Penalized"));
            EXPECT_TRUE(sameClustering(dv::cluster(view.ref, options), reference));
            EXPECT_EQ(dv::predict(view.ref, reference), predicted);
        }
    }
}

TEST_F(MatrixViews, PredictGivesTheLabelsOfTheClusteredRows) {
    // A converged K-means leaves every row (with values) at its nearest centre.
    dv::ClusterOptions options;
    options.K = 4;
    options.EMnum = 2;
    const dv::Clustering model = dv::cluster(data().matrix(), options);
    const std::vector<int> predicted = dv::predict(data().matrix(), model);
    std::size_t differ = 0;
    // The comparison yields 0 or 1, so the sum counts the rows on which the two calls disagree.
    for (std::size_t i = 0; i < predicted.size(); ++i) differ += predicted[i] != model.labels[i];
    EXPECT_EQ(differ, 1u);  // the row without values: scattered by predict, in a cluster by cluster
    EXPECT_EQ(predicted[5], dv::kScatteredLabel);
}

// ---------------------------------------------------------------------------
// Bad options

struct BadCall {
    const char* name;
    std::function<void(const dv::Dataset&)> call;
    // Fragments rather than the whole message, so the wording between them can change while the
    // option, its value and its limit must still be named.
    std::vector<const char*> message;  // parts of the message
};

// Turns the outcome of a call into text that can be compared. A Failure gives its bare message; a
// cancellation, another exception and a normal return each get a prefix that the bad-option test
// rejects. Cancelled is caught ahead of Failure so that it keeps its own prefix.
std::string failureOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const dv::Cancelled& c) {
        return std::string("Cancelled: ") + c.what();
    } catch (const dv::Failure& f) {
        return f.what();
    } catch (const std::exception& e) {
        return std::string("not a Failure: ") + e.what();
    }
    return "<no exception>";
}

dv::ClusterOptions clusterOptions(dv::Method method, int K) {
    dv::ClusterOptions o;
    o.method = method;
    o.K = K;
    o.EMnum = 2;
    return o;
}

// Starts from valid options with K = 3 and lets the caller spoil one of them, so the failure can
// be put down to that change.
dv::Clustering clusterWith(const dv::Dataset& d, const std::function<void(dv::ClusterOptions&)>& change,
                           dv::Method method = dv::Method::Penalized) {
    dv::ClusterOptions o = clusterOptions(method, 3);
    change(o);
    return dv::cluster(d.matrix(), o);
}

// A small estimation with one repetition and one random start, so that a call which is wrongly
// accepted ends soon.
dv::Estimation estimateWith(const dv::Dataset& d, const std::function<void(dv::EstimateOptions&)>& change) {
    dv::EstimateOptions o;
    o.maxK = 2;
    o.lambdaIntervals = 1;
    o.CVnum = 1;
    o.EMnum = 1;
    change(o);
    return dv::estimate(d.matrix(), o);
}

using BadOptions = ExampleData;

TEST_F(BadOptions, ThrowFailureNamingTheOption) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The limits follow the 300 rows of the data: 301 is the first K refused for k and m, and 300
    // the first for the penalized methods, whose scattered group needs a row of its own.
    const std::vector<BadCall> cases = {
        {"K 0", [](const dv::Dataset& d) { clusterWith(d, [](auto& o) { o.K = 0; }, dv::Method::KMeans); },
         {"K = 0", "between 1 and the number of objects, 300"}},
        {"K above the rows", [](const dv::Dataset& d) { clusterWith(d, [](auto& o) { o.K = 301; }, dv::Method::KMedians); },
         {"K = 301"}},
        {"K of every row, penalized", [](const dv::Dataset& d) { clusterWith(d, [](auto& o) { o.K = 300; }); },
         {"K = 300", "minus one, 299"}},
        {"lambda NaN", [nan](const dv::Dataset& d) { clusterWith(d, [nan](auto& o) { o.lambda = nan; }); },
         {"lambda = ", "not a finite number"}},
        {"alpha below 0",
         [](const dv::Dataset& d) { clusterWith(d, [](auto& o) { o.alpha = -1.0; }, dv::Method::Weighted); },
         {"alpha = -1", "at least 0"}},
        {"tau infinite",
         [inf](const dv::Dataset& d) { clusterWith(d, [inf](auto& o) { o.tau = inf; }, dv::Method::Weighted); },
         {"tau = ", "not a finite number"}},
        {"prior row outside",
         [](const dv::Dataset& d) {
             // Row numbers count from 0, so 300 is the first one outside. The empty group before
             // it is accepted, and the message must still give the position in the full list,
             // [1][1].
             clusterWith(d, [](auto& o) { o.priorGroups = {{}, {0, 300}}; }, dv::Method::Weighted);
         },
         {"priorGroups[1][1] = 300", "0 to 299"}},
        {"maxIterations 0", [](const dv::Dataset& d) { clusterWith(d, [](auto& o) { o.maxIterations = 0; }); },
         {"maxIterations = 0"}},
        {"threads below 0", [](const dv::Dataset& d) { clusterWith(d, [](auto& o) { o.threads = -2; }); },
         {"threads = -2"}},
        {"no Method",
         [](const dv::Dataset& d) { clusterWith(d, [](auto& o) { o.method = static_cast<dv::Method>(9); }); },
         {"method 9", "not a Method"}},
        {"no rows",
         [](const dv::Dataset& d) {
             // The pointer is a valid one, so the row count is the only thing wrong here; the null
             // pointer has its own case below.
             dv::cluster(dv::MatrixRef::withNaN(d.values.data(), 0, d.cols), clusterOptions(dv::Method::KMeans, 1));
         },
         {"no rows"}},
        {"no columns",
         [](const dv::Dataset& d) {
             dv::cluster(dv::MatrixRef::withNaN(d.values.data(), d.rows, 0), clusterOptions(dv::Method::KMeans, 1));
         },
         {"no columns"}},
        {"no values", [](const dv::Dataset&) { dv::cluster(dv::MatrixRef::withNaN(nullptr, 4, 2), clusterOptions(dv::Method::KMeans, 1)); },
         {"null pointer"}},
        {"predict with other columns",
         [](const dv::Dataset& d) {
             // The model is made from all 40 columns and must succeed. The view then claims 39,
             // which stays inside the same buffer.
             const dv::Clustering model = clusterWith(d, [](auto&) {}, dv::Method::KMeans);
             dv::predict(dv::MatrixRef::withNaN(d.values.data(), d.rows, d.cols - 1), model);
         },
         {"39 columns", "centres 40"}},
        {"predict with no model",
         [](const dv::Dataset& d) { dv::predict(d.matrix(), dv::Clustering{}); }, {"not a result of cluster()"}},
        {"minK 0", [](const dv::Dataset& d) { estimateWith(d, [](auto& o) { o.minK = 0; }); }, {"minK = 0"}},
        {"lambdaIntervals 0", [](const dv::Dataset& d) { estimateWith(d, [](auto& o) { o.lambdaIntervals = 0; }); },
         {"lambdaIntervals = 0"}},
        {"CVnum 0", [](const dv::Dataset& d) { estimateWith(d, [](auto& o) { o.CVnum = 0; }); }, {"CVnum = 0"}},
        {"maxLambda infinite", [inf](const dv::Dataset& d) { estimateWith(d, [inf](auto& o) { o.maxLambda = inf; }); },
         {"maxLambda = ", "not a finite number"}},
        {"estimate threads", [](const dv::Dataset& d) { estimateWith(d, [](auto& o) { o.threads = 100000; }); },
         {"threads = 100000"}},
        {"estimate maxIterations", [](const dv::Dataset& d) { estimateWith(d, [](auto& o) { o.maxIterations = -1; }); },
         {"maxIterations = -1"}},
    };
    for (const BadCall& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string message = failureOf([&] { c.call(data()); });
        for (const char* part : c.message) EXPECT_TRUE(contains(message, part)) << message;
        // The fragments could also occur in the text of another exception, so the prefixes from
        // failureOf are excluded as well.
        EXPECT_FALSE(startsWith(message, "Cancelled") || startsWith(message, "not a Failure") ||
                     startsWith(message, "<no exception>"))
            << message;
    }
}

TEST(ReadDataMatrix, FailuresNameTheFileAndLine) {
    TempDir dir;
    const std::string missing = (dir / "absent.txt").string();
    EXPECT_TRUE(contains(failureOf([&] { dv::readDataMatrix(missing); }), missing));
    const std::string bad = (dir / "bad.txt").string();
    writeFile(bad, "2\t2\nID\tNAME\ta\tb\ng1\tx\t1\t2\ng2\ty\t3\n");
    const std::string message = failureOf([&] { dv::readDataMatrix(bad); });
    EXPECT_TRUE(contains(message, bad)) << message;
    EXPECT_TRUE(contains(message, "line 4")) << message;
    // A good file: identifiers, annotations, labels and the missing value.
    writeFile(bad, "2\t2\nID\tNAME\ta\tb\ng1\tx\t1\tNA\ng2\ty\t3\t4\n");
    const dv::Dataset d = dv::readDataMatrix(bad);
    EXPECT_EQ(d.identifiers, (std::vector<std::string>{"g1", "g2"}));
    EXPECT_EQ(d.annotations, (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(d.sampleLabels, (std::vector<std::string>{"a", "b"}));
    ASSERT_EQ(d.values.size(), 4u);
    // Values are stored row by row: index 1 is row 0, column 1, the NA, and index 3 is row 1,
    // column 1.
    EXPECT_TRUE(std::isnan(d.values[1]));
    EXPECT_EQ(d.values[3], 4.0);
}

// ---------------------------------------------------------------------------
// Reporters: cancellation, progress, warnings

// Answers "stop" from its stopAt-th question on (0: never), and records who asked.
class RecordingReporter : public dv::Reporter {
public:
    explicit RecordingReporter(int stopAt = 0) : stopAt_(stopAt) {}
    // Calls may come from several threads, so each override takes the mutex before it touches the
    // records. The tests read the public fields without it, after the library call has returned.
    void warning(const std::string& message) override {
        std::lock_guard<std::mutex> lock(mutex_);
        warnings.push_back(message);
        if (std::this_thread::get_id() != caller) foreignWarnings = true;
    }
    void progress(std::size_t done, std::size_t total) override {
        std::lock_guard<std::mutex> lock(mutex_);
        ++progressCalls;
        // Workers can report out of order, so the largest value is kept rather than the last.
        // Collecting the totals in a set shows at once whether the total changed during a call.
        maxDone = std::max(maxDone, done);
        totals.insert(total);
    }
    bool cancelled() override {
        std::lock_guard<std::mutex> lock(mutex_);
        ++questions;
        if (std::this_thread::get_id() != caller) foreignQuestions = true;
        // The question is counted before the answer, so with stopAt 3 the replies are no, no, yes.
        // Later questions are answered yes too, and they would push the counter past stopAt.
        return stopAt_ > 0 && questions >= stopAt_;
    }

    // Taken when the object is built, so a test must construct the reporter on the thread that
    // makes the library call.
    std::thread::id caller = std::this_thread::get_id();
    std::vector<std::string> warnings;
    bool foreignWarnings = false;
    int questions = 0;
    bool foreignQuestions = false;
    std::size_t progressCalls = 0;
    std::size_t maxDone = 0;
    std::set<std::size_t> totals;

private:
    int stopAt_;
    std::mutex mutex_;
};

using Reporters = ExampleData;

TEST_F(Reporters, AReporterThatAsksToStopCancelsTheCall) {
    dv::ClusterOptions clusterOpts = clusterOptions(dv::Method::Penalized, 4);
    clusterOpts.EMnum = 6;
    clusterOpts.threads = 4;
    dv::EstimateOptions estimateOpts;
    estimateOpts.minK = 2;
    estimateOpts.maxK = 4;
    estimateOpts.lambdaIntervals = 4;
    estimateOpts.CVnum = 3;
    estimateOpts.EMnum = 3;
    estimateOpts.threads = 4;

    // How many questions a whole call asks: the stops below come in its middle.
    RecordingReporter counting;
    clusterOpts.reporter = &counting;
    const dv::Clustering clustered = dv::cluster(data().matrix(), clusterOpts);
    const int clusterQuestions = counting.questions;
    RecordingReporter countingEstimate;
    estimateOpts.reporter = &countingEstimate;
    const dv::Estimation estimated = dv::estimate(data().matrix(), estimateOpts);
    // Guards the stops below: with more than 10 questions in a whole call, stopping at 1, 3 or 10
    // falls before its end.
    ASSERT_GT(clusterQuestions, 10);
    ASSERT_GT(countingEstimate.questions, 10);
    EXPECT_FALSE(counting.foreignQuestions);
    EXPECT_FALSE(countingEstimate.foreignQuestions);

    // The last stop is at the final question of a whole call. It works because cluster asks the
    // same number of times in each run, and it shows that even so late a request gives Cancelled
    // and not a result.
    for (const int stopAt : {1, 3, clusterQuestions / 2, clusterQuestions}) {
        SCOPED_TRACE("cluster, stop at question " + std::to_string(stopAt));
        RecordingReporter stopping(stopAt);
        clusterOpts.reporter = &stopping;
        EXPECT_THROW(dv::cluster(data().matrix(), clusterOpts), dv::Cancelled);
        EXPECT_EQ(stopping.questions, stopAt);  // asks no more once told to stop
        EXPECT_FALSE(stopping.foreignQuestions);
    }
    // Which thread runs which cell varies, and with it how often the calling thread asks.
    for (const int stopAt : {1, 2, 10}) {
        SCOPED_TRACE("estimate, stop at question " + std::to_string(stopAt));
        RecordingReporter stopping(stopAt);
        estimateOpts.reporter = &stopping;
        try {
            dv::estimate(data().matrix(), estimateOpts);
            // Reached only when the call returns normally. The try block replaces EXPECT_THROW
            // because the status and the text of the exception are checked too.
            ADD_FAILURE() << "not cancelled";
        } catch (const dv::Cancelled& cancelled) {
            EXPECT_EQ(cancelled.status(), 130);
            EXPECT_STREQ(cancelled.what(), "interrupted");
        }
        EXPECT_EQ(stopping.questions, stopAt);
        EXPECT_FALSE(stopping.foreignQuestions);
    }

    // Nothing of a cancelled call stays behind, and a reporter changes no result.
    clusterOpts.reporter = nullptr;
    EXPECT_TRUE(sameClustering(dv::cluster(data().matrix(), clusterOpts), clustered));
    // The option still points at the last loop's reporter, which no longer exists, so it must be
    // cleared before the next call.
    estimateOpts.reporter = nullptr;
    const dv::Estimation again = dv::estimate(data().matrix(), estimateOpts);
    EXPECT_TRUE(sameDoubles(again.scores, estimated.scores));
    EXPECT_EQ(again.scatteredCounts, estimated.scatteredCounts);
}

TEST_F(Reporters, EstimationProgressCountsEveryCellAndRun) {
    dv::EstimateOptions options;
    options.minK = 1;
    options.maxK = 3;
    options.lambdaIntervals = 2;
    options.CVnum = 2;
    options.EMnum = 2;
    options.threads = 4;
    RecordingReporter reporter;
    options.reporter = &reporter;
    dv::estimate(data().matrix(), options);
    // Two repetitions by three values of K by three lambdas give 18 cells, and one further run for
    // each pair of K and lambda gives 9. progress must therefore be called 27 times, with 27 as
    // the total each time.
    const std::size_t cells = 2 * 3 * 3;
    const std::size_t runs = 3 * 3;
    EXPECT_EQ(reporter.progressCalls, cells + runs);
    EXPECT_EQ(reporter.maxDone, cells + runs);
    EXPECT_EQ(reporter.totals, std::set<std::size_t>{cells + runs});
}

TEST_F(Reporters, WarningsNameTheOptionsOnTheCallingThread) {
    RecordingReporter reporter;
    dv::EstimateOptions estimateOpts;
    estimateOpts.maxK = 3;
    estimateOpts.lambdaIntervals = 2;
    estimateOpts.CVnum = 2;
    estimateOpts.EMnum = 2;
    // A limit of one iteration makes random starts stop at the limit, which is what triggers the
    // warning.
    estimateOpts.maxIterations = 1;
    estimateOpts.threads = 4;
    estimateOpts.reporter = &reporter;
    const dv::Estimation e = dv::estimate(data().matrix(), estimateOpts);
    EXPECT_GT(e.startsAtLimit, 0);
    ASSERT_EQ(reporter.warnings.size(), 1u);  // one warning for the whole call
    EXPECT_TRUE(contains(reporter.warnings[0], "maxIterations")) << reporter.warnings[0];
    // A caller of the library sets a field, so the warning has to use the field's name and not the
    // program's command line switch.
    EXPECT_FALSE(contains(reporter.warnings[0], "--max-iterations")) << reporter.warnings[0];
    EXPECT_TRUE(contains(reporter.warnings[0], std::to_string(e.startsAtLimit))) << reporter.warnings[0];

    // Only the messages are cleared. foreignWarnings keeps its value, so the last check of the
    // test covers both calls.
    reporter.warnings.clear();
    dv::ClusterOptions clusterOpts = clusterOptions(dv::Method::KMeans, 3);
    clusterOpts.maxIterations = 1;
    clusterOpts.threads = 4;
    // Prior groups have no effect on K-means, so setting them must bring a warning rather than a
    // failure.
    clusterOpts.priorGroups = {{1, 2}};
    clusterOpts.reporter = &reporter;
    const dv::Clustering c = dv::cluster(data().matrix(), clusterOpts);
    // clusterOptions asks for two random starts, and both stop at the limit of one iteration.
    EXPECT_EQ(c.startsAtLimit, 2);
    // The order is fixed: the unused option, the row without values, and then the iteration limit,
    // which can be known only once the starts have run. The row is given counted from 0.
    ASSERT_EQ(reporter.warnings.size(), 3u);
    EXPECT_TRUE(contains(reporter.warnings[0], "priorGroups")) << reporter.warnings[0];
    EXPECT_TRUE(contains(reporter.warnings[1], "no values at all (row 5)")) << reporter.warnings[1];
    EXPECT_TRUE(contains(reporter.warnings[2], "maxIterations")) << reporter.warnings[2];
    EXPECT_FALSE(reporter.foreignWarnings);
}

}  // namespace
}  // namespace e2e
