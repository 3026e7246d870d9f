// Plain tables as the real writers leave them: the bundled matrix written by R
// (write.table's default, col.names = NA, quote = FALSE, write.csv) and by pandas
// (to_csv with commas and with tabs), and as a GEO series matrix, clusters to the same
// groups with the same values and sample labels as the file with the size line, the
// annotation column empty where the file has none. The files are made by the writers
// themselves when they are installed (scripts/install-deps.sh installs both); a test
// whose writer is missing is skipped with a message saying so.
#include <cstdlib>
#include <regex>

#include "harness.hpp"

namespace e2e {
namespace {

const char* const kRscript = "/usr/bin/Rscript";
const char* const kPython = "/usr/bin/python3";
const std::vector<std::string> kPenalized = {"p", "3", "5", "1", "1"};

fs::path exampleMatrix() { return fixturesDir().parent_path().parent_path() / "examples" / "ALL_300x40.txt"; }

std::string resultName(const std::string& dataFile) { return "p_k3_lambda1._EMnum5_seed1_" + dataFile; }

std::vector<std::string> command(const std::string& dataFile, const std::vector<std::string>& options = {}) {
    std::vector<std::string> args = options;
    for (const char* a : {"1", "w/"}) args.emplace_back(a);
    args.push_back(dataFile);
    args.insert(args.end(), kPenalized.begin(), kPenalized.end());
    return args;
}

// A result file with the annotation of every gene left empty.
std::string withoutAnnotations(const std::string& result) {
    std::string out;
    bool header = true;
    for (const std::string& line : splitLines(result)) {
        std::vector<std::string> fields = splitFields(line);
        if (!header && fields.size() > 2) fields[2].clear();
        header = false;
        for (std::size_t k = 0; k < fields.size(); ++k) out += (k == 0 ? "" : "\t") + fields[k];
        out += '\n';
    }
    return out;
}

// Runs a shell command in the workspace; its output goes to a log whose text is returned
// on failure.
::testing::AssertionResult runTool(const Workspace& ws, const std::string& shellCommand) {
    const std::string line = "cd '" + ws.root().string() + "' && " + shellCommand + " >tool.log 2>&1";
    if (std::system(line.c_str()) == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << shellCommand << " failed:\n" << ws.read("tool.log");
}

bool pandasInstalled() {
    return fs::exists(kPython) && std::system((std::string(kPython) + " -c 'import pandas' >/dev/null 2>&1").c_str()) == 0;
}

class WrittenLayouts : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::is_regular_file(exampleMatrix())) << exampleMatrix();
        ws_.write("w/sized.txt", readFile(exampleMatrix()));
        reference_ = ws_.run(command("sized.txt"));
        ASSERT_TRUE(exitedWith(reference_, 0)) << reference_.describe();
        EXPECT_EQ(reference_.err, "");  // a file with sizes: no line on how it was read
        result_ = ws_.read("w/" + resultName("sized.txt"));
    }

    // The file written as `dataFile` clusters as the file with sizes: the same console
    // text (but the file's name) and the same result file, its annotations kept or empty.
    void expectSameAsSized(const std::string& dataFile, bool annotations, const std::string& how,
                           const std::vector<std::string>& options = {}) {
        SCOPED_TRACE(dataFile);
        const RunResult r = ws_.run(command(dataFile, options));
        ASSERT_TRUE(exitedWith(r, 0)) << r.describe();
        EXPECT_EQ(r.out, std::regex_replace(reference_.out, std::regex("oldDataFileName: sized\\.txt"),
                                            "oldDataFileName: " + dataFile));
        EXPECT_EQ(r.err, "darvolune: w/" + dataFile + ": " + how + "\n");
        const std::string result = ws_.read("w/" + resultName(dataFile));
        EXPECT_EQ(result, annotations ? result_ : withoutAnnotations(result_));
    }

    Workspace ws_;
    RunResult reference_;
    std::string result_;
};

const std::string kNoAnnotation =
    "300 rows, 40 samples, identifiers in column 1, no annotation column";

TEST_F(WrittenLayouts, ByR) {
    if (!fs::exists(kRscript)) GTEST_SKIP() << "R is not installed (scripts/install-deps.sh installs r-base-core)";
    ws_.write("write.R",
              "d <- read.delim('w/sized.txt', skip = 1, row.names = 1, check.names = FALSE,\n"
              "                colClasses = c('character', 'character', rep('numeric', 40)))\n"
              "m <- as.matrix(d[, -1])\n"
              "write.table(m, 'w/r_default.txt', sep = '\\t')\n"
              "write.table(m, 'w/r_colna.txt', sep = '\\t', col.names = NA)\n"
              "write.table(m, 'w/r_noquote.txt', sep = '\\t', quote = FALSE)\n"
              "write.table(m, 'w/r_colna_noquote.txt', sep = '\\t', quote = FALSE, col.names = NA)\n"
              "write.csv(m, 'w/r.csv')\n"
              "write.table(d, 'w/r_annotation.txt', sep = '\\t')\n");
    ASSERT_TRUE(runTool(ws_, std::string(kRscript) + " --vanilla write.R"));
    const std::string hint = " (column 2 holds numbers; --annotation reads it as annotations)";
    const std::string noHeading = ", no heading for the identifiers in the header";
    expectSameAsSized("r_default.txt", false, "tab-separated table, " + kNoAnnotation + noHeading + hint);
    expectSameAsSized("r_colna.txt", false, "tab-separated table, " + kNoAnnotation + hint);
    expectSameAsSized("r_noquote.txt", false, "tab-separated table, " + kNoAnnotation + noHeading + hint);
    expectSameAsSized("r_colna_noquote.txt", false, "tab-separated table, " + kNoAnnotation + hint);
    expectSameAsSized("r.csv", false, "comma-separated table, " + kNoAnnotation + hint);
    // With the annotation column (row names as the identifiers, or the identifiers as a column).
    const std::string annotated =
        "300 rows, 40 samples, identifiers in column 1, annotations in column 2";
    const std::string textHint = " (column 2 holds text; --no-annotation reads it as a sample)";
    expectSameAsSized("r_annotation.txt", true, "tab-separated table, " + annotated + noHeading + textHint);
    // Forced, the same without the hint.
    expectSameAsSized("r_colna.txt", false, "tab-separated table, " + kNoAnnotation, {"--no-annotation"});
}

TEST_F(WrittenLayouts, ByPandas) {
    if (!pandasInstalled()) GTEST_SKIP() << "pandas is not installed (scripts/install-deps.sh installs python3-pandas)";
    ws_.write("write.py",
              "import pandas as pd\n"
              "d = pd.read_csv('w/sized.txt', sep='\\t', skiprows=1, index_col=0, dtype={'geneID': str, 'annotation': str})\n"
              "m = d.drop(columns='annotation')\n"
              "m.to_csv('w/pandas.csv')\n"
              "m.to_csv('w/pandas.tsv', sep='\\t')\n"
              "m.rename_axis(None).to_csv('w/pandas_unnamed.csv')\n"
              "d.to_csv('w/pandas_annotation.csv')\n");
    ASSERT_TRUE(runTool(ws_, std::string(kPython) + " write.py"));
    const std::string hint = " (column 2 holds numbers; --annotation reads it as annotations)";
    expectSameAsSized("pandas.csv", false, "comma-separated table, " + kNoAnnotation + hint);
    expectSameAsSized("pandas.tsv", false, "tab-separated table, " + kNoAnnotation + hint);
    expectSameAsSized("pandas_unnamed.csv", false, "comma-separated table, " + kNoAnnotation + hint);
    expectSameAsSized("pandas_annotation.csv", true,
                      "comma-separated table, 300 rows, 40 samples, identifiers in column 1, annotations in column 2 "
                      "(column 2 holds text; --no-annotation reads it as a sample)");
}

// A GEO series matrix: metadata lines, then the table between its markers, identifiers
// and accessions in quotes.
TEST_F(WrittenLayouts, AsSeriesMatrix) {
    const std::vector<std::string> lines = splitLines(readFile(exampleMatrix()));
    std::string text =
        "!Series_title\t\"Acute lymphoblastic leukaemia\"\n!Series_geo_accession\t\"GSE0\"\n\n"
        "!Sample_title\t\"a\"\t\"b\"\n!series_matrix_table_begin\n";
    const std::vector<std::string> header = splitFields(lines.at(1));
    text += "\"ID_REF\"";
    for (std::size_t k = 2; k < header.size(); ++k) text += "\t\"" + header[k] + "\"";
    text += "\n";
    for (std::size_t i = 2; i < lines.size(); ++i) {
        const std::vector<std::string> fields = splitFields(lines[i]);
        text += "\"" + fields.at(0) + "\"";
        for (std::size_t k = 2; k < fields.size(); ++k) text += "\t" + fields[k];
        text += "\n";
    }
    text += "!series_matrix_table_end\n";
    ws_.write("w/GSE0_series_matrix.txt", text);
    expectSameAsSized("GSE0_series_matrix.txt", false,
                      "GEO series matrix, tab-separated table from line 6, " + kNoAnnotation);
}

// Cells in every spelling of a missing value give the result of empty cells, in a file
// with sizes and in a comma-separated table.
TEST_F(WrittenLayouts, MissingWordsAsEmptyCells) {
    const std::vector<std::string> words = {"#N/A", "N/A", "n/a", "na", "NaN", "nan", "null", "NULL", "None", "NA"};
    const std::vector<std::string> lines = splitLines(readFile(exampleMatrix()));
    std::string empty, spelled, csv;
    std::size_t cell = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::vector<std::string> a = splitFields(lines[i]), b = a;
        for (std::size_t k = 2; i >= 2 && k < a.size(); ++k, ++cell) {
            if (cell % 17 == 3) {
                a[k].clear();
                b[k] = words[cell % words.size()];
            }
        }
        for (std::size_t k = 0; k < a.size(); ++k) {
            empty += (k == 0 ? "" : "\t") + a[k];
            spelled += (k == 0 ? "" : "\t") + b[k];
            if (i >= 1) csv += (k == 0 ? "" : ",") + b[k];
        }
        empty += '\n';
        spelled += '\n';
        if (i >= 1) csv += '\n';
    }
    ws_.write("w/empty.txt", empty);
    ws_.write("w/spelled.txt", spelled);
    ws_.write("w/spelled.csv", csv);
    const RunResult a = ws_.run(command("empty.txt"));
    const RunResult b = ws_.run(command("spelled.txt"));
    const RunResult c = ws_.run(command("spelled.csv"));
    ASSERT_TRUE(exitedWith(a, 0)) << a.describe();
    ASSERT_TRUE(exitedWith(b, 0)) << b.describe();
    ASSERT_TRUE(exitedWith(c, 0)) << c.describe();
    EXPECT_EQ(b.err, "");
    const std::string result = ws_.read("w/" + resultName("empty.txt"));
    EXPECT_NE(result, result_);  // the missing cells count
    EXPECT_EQ(ws_.read("w/" + resultName("spelled.txt")), result);
    EXPECT_EQ(ws_.read("w/" + resultName("spelled.csv")), result);
}

TEST(AnnotationOptions, ContradictingEachOtherIsACommandLineError) {
    Workspace ws;
    ws.write("w/data.txt", "ID\tA\ng1\t1\ng2\t2\n");
    const RunResult r = ws.run({"--annotation", "--no-annotation", "1", "w/", "data.txt", "k", "1", "1", "1"});
    EXPECT_TRUE(exitedWith(r, 2)) << r.describe();
    EXPECT_TRUE(contains(r.err, "--annotation and --no-annotation")) << r.err;
    EXPECT_EQ(ws.names(), std::vector<std::string>{"data.txt"});
}

}  // namespace
}  // namespace e2e
