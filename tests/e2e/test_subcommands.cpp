// The subcommands (darvolune cluster, estimate, help) against the classic command line
// on the bundled matrix: the classic formats are routine 1's result file and routine 2's
// report byte for byte, the tsv partition is the classic one, R and pandas read the tsv
// tables with exactly the documented columns, pipes work and standard output carries the
// result alone, every bad option or value ends with exit status 2 and a message naming it
// and leaves no file, and --then-cluster is --choose followed by cluster with the printed
// choice.
#include <cstdlib>
#include <map>
#include <regex>
#include <set>

#include "harness.hpp"

namespace e2e {
namespace {

// Fixed paths instead of a PATH lookup. The R half of the table test first asks whether kRscript
// exists, and the pandas half whether the import succeeds; the JSON checks further down run
// kPython without asking, so they need python3 itself but only its standard library.
const char* const kRscript = "/usr/bin/Rscript";
const char* const kPython = "/usr/bin/python3";

fs::path exampleMatrix() { return fs::path(DARVOLUNE_EXAMPLES) / "ALL_300x40.txt"; }

// A workspace with the bundled matrix as w/all.txt and a prior information file whose
// groups hold genes of the matrix (and one name that matches none).
Workspace matrixWorkspace() {
    Workspace ws;
    ws.write("w/all.txt", readFile(exampleMatrix()));
    // The first line's 2 and 5 agree with the two group numbers and the five gene lines below it;
    // keep them in step when adding a gene. Fields are separated by tabs.
    ws.write("w/prior.txt", "2\t5\n1\t1005_at\n1\t1052_s_at\n2\t1065_at\n2\t1007_s_at\n2\tnot_a_gene\n");
    return ws;
}

// Runs a shell command in the workspace: its standard output, or a failure with its log.
::testing::AssertionResult shell(const Workspace& ws, const std::string& command, std::string* out = nullptr) {
    // The parentheses put the whole command, including pipelines and && chains, under one pair of
    // redirections. After the cd, commands can use names relative to the workspace, such as
    // w/all.txt. shell.out and shell.err stay in the workspace root and are overwritten by the
    // next call. The root path is single-quoted, so it must not hold a single quote itself.
    const std::string line = "cd '" + ws.root().string() + "' && ( " + command + " ) >shell.out 2>shell.err";
    const int status = std::system(line.c_str());
    // Filled before the status is looked at, so the caller has the text of a failed command too.
    if (out != nullptr) *out = ws.read("shell.out");
    if (status == 0) return ::testing::AssertionSuccess();
    // The number is the raw value of std::system, which on Linux is a wait status: a command that
    // exits with 1 shows here as 256.
    return ::testing::AssertionFailure() << command << " failed (" << status << "):\n" << ws.read("shell.err");
}

// The program's path in single quotes, ready to be pasted into a command for shell(); without them
// a blank in the build folder's name would split it into two words. Runs through ws.run need no
// quoting because they pass a list of arguments.
std::string binary() {
    std::string quoted = binaryPath().string();
    quoted.insert(quoted.begin(), '\'');
    quoted.push_back('\'');
    return quoted;
}

// The groups of a tsv result in data-file order: cluster - 1, and K for NA (scattered),
// as the classic file numbers them; and checks of every line's shape.
std::vector<int> tsvGroups(const std::string& tsv, int K) {
    // Holds one entry per gene, so groups[i - 1] belongs to line i. With K = 3, cluster "2"
    // becomes 1 and "NA" becomes 3.
    std::vector<int> groups;
    const std::vector<std::string> lines = splitLines(tsv);
    EXPECT_FALSE(lines.empty());
    // GoogleTest's ASSERT macros work only in functions that return void, so here a failed EXPECT
    // is followed by an explicit return. The same goes for the field count below, where the groups
    // read so far are returned and the caller's comparison fails as well.
    if (lines.empty()) return groups;
    EXPECT_EQ(lines[0], "row\tgene_id\tannotation\tcluster\tstatus\tdistance");
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::vector<std::string> f = splitFields(lines[i]);
        EXPECT_EQ(f.size(), 6u) << lines[i];
        if (f.size() != 6) return groups;
        // The row column counts from 1 in the order of the lines, which is what lets the position
        // in the returned vector stand for the gene.
        EXPECT_EQ(f[0], std::to_string(i));
        if (f[3] == "NA") {
            EXPECT_EQ(f[4], "scattered") << lines[i];
            EXPECT_EQ(f[5], "NA") << lines[i];
            groups.push_back(K);
        } else {
            EXPECT_EQ(f[4], "clustered") << lines[i];
            const int c = std::atoi(f[3].c_str());
            // atoi gives 0 for text that is no number, and 0 lies outside 1 to K, so a garbled
            // cluster field fails here too.
            EXPECT_TRUE(c >= 1 && c <= K) << lines[i];
            EXPECT_GE(std::strtod(f[5].c_str(), nullptr), 0.0) << lines[i];
            groups.push_back(c - 1);
        }
    }
    return groups;
}

// ---------------------------------------------------------------------------
// cluster --format classic and tsv against routine 1

struct MethodCase {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores.
    std::string name;
    std::vector<std::string> classic;  // after "1 w/ all.txt"
    // The name routine 1 builds from its parameters: k 4 5 3 on all.txt gives
    // k_k4_EMnum5_seed3_all.txt. A change to the classic arguments of a case has to be repeated
    // here and in the options.
    std::string classicFile;
    std::vector<std::string> options;  // of cluster
    // Also the number under which the classic file lists scattered genes, so tsvGroups needs it to
    // translate NA.
    int K;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it has to stay
// in the namespace of MethodCase. Without it a failure would show the object's raw bytes.
void PrintTo(const MethodCase& c, std::ostream* os) { *os << c.name; }

class ClusterAgainstRoutineOne : public ::testing::TestWithParam<MethodCase> {};

// Three runs on one workspace: routine 1 writes its result file, then cluster repeats the work
// once with --format classic and once as tsv. The first result is the reference for both others,
// so the parameters of the two command lines must mean the same.
TEST_P(ClusterAgainstRoutineOne, ClassicFormatIsTheResultFileAndTsvHasItsPartition) {
    const MethodCase& c = GetParam();
    Workspace ws = matrixWorkspace();
    std::vector<std::string> classic = {"1", "w/", "all.txt"};
    classic.insert(classic.end(), c.classic.begin(), c.classic.end());
    const RunResult routine = ws.run(classic);
    ASSERT_TRUE(exitedWith(routine, 0)) << routine.describe();
    const std::string expected = ws.read("w/" + c.classicFile);

    std::vector<std::string> args = {"cluster"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    // The options stand before the data file here and after it in the tsv run below, so both
    // orders of the command line are exercised.
    args.insert(args.end(), {"--format", "classic", "w/all.txt"});
    const RunResult r = ws.run(args);
    ASSERT_TRUE(exitedWith(r, 0)) << r.describe();
    EXPECT_EQ(r.out, expected);

    // The same run as tsv: the same partition, genes in data-file order.
    args = {"cluster", "-q", "w/all.txt"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const RunResult tsv = ws.run(args);
    ASSERT_TRUE(exitedWith(tsv, 0)) << tsv.describe();
    EXPECT_FALSE(contains(tsv.err, "darvolune cluster:")) << tsv.err;  // -q: no summary
    const std::vector<int> classicGroups = groupsByObject(expected);
    // The vectors are compared by gene and by number, so it isn't enough that the same genes end
    // up together: the clusters must also carry the same numbers, shifted by one in the tsv.
    EXPECT_EQ(tsvGroups(tsv.out, c.K), classicGroups);
    // Identifiers and annotations as in the classic file.
    std::map<int, std::pair<std::string, std::string>> byRow;
    for (const std::string& line : splitLines(expected)) {
        // In the classic file field 0 is the gene's row number in the data, field 1 its identifier
        // and field 2 its annotation. The map is needed because the lines are looked up by that
        // row number, not by their position.
        const std::vector<std::string> f = splitFields(line);
        // A first field that is no number gives key 0 through atoi, and the loop below starts at
        // 1, so such a line is not compared with a gene.
        byRow[std::atoi(f[0].c_str())] = {f[1], f[2]};
    }
    const std::vector<std::string> lines = splitLines(tsv.out);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::vector<std::string> f = splitFields(lines[i]);
        ASSERT_GE(f.size(), 3u);
        // operator[] makes an empty pair for a row the classic file lacks, so a missing gene shows
        // up as a failed comparison and not as an exception.
        EXPECT_EQ(std::make_pair(f[1], f[2]), byRow[static_cast<int>(i)]) << lines[i];
    }
}

// The cases vary the spelling of the options as well as the method: separate short options, long
// ones with =, values joined to the letter as in -k3, and a mixture. In the weighted case routine
// 1 takes prior.txt relative to its folder w/, while --prior takes a path from the working
// directory. In the file names a whole number gets a trailing point, so tau 1 is written tau1.
INSTANTIATE_TEST_SUITE_P(
    Methods, ClusterAgainstRoutineOne,
    ::testing::Values(
        MethodCase{"kmeans", {"k", "4", "5", "3"}, "k_k4_EMnum5_seed3_all.txt", {"-k", "4", "-n", "5", "-s", "3"}, 4},
        MethodCase{"kmedians", {"m", "3", "4", "2"}, "m_k3_EMnum4_seed2_all.txt",
                   {"--method=kmedians", "--clusters=3", "--starts=4", "--seed=2"}, 3},
        MethodCase{"penalized", {"p", "3", "5", "7", "1.3"}, "p_k3_lambda1.3_EMnum5_seed7_all.txt",
                   {"-mp", "-k3", "-n5", "-s7", "--lambda", "1.3"}, 3},
        MethodCase{"weighted",
                   {"w", "3", "5", "2", "1.3", "0.5", "1", "prior.txt"},
                   "w_k3_lambda1.3_alpha0.5_tau1._EMnum5_seed2_all.txt",
                   {"-m", "weighted", "-k", "3", "-n", "5", "-s", "2", "--lambda", "1.3", "--alpha", "0.5", "--tau", "1",
                    "--prior", "w/prior.txt"},
                   3}),
    [](const ::testing::TestParamInfo<MethodCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// estimate --format classic against routine 2

TEST(EstimateAgainstRoutineTwo, ClassicFormatIsTheReportAndTsvHoldsItsCells) {
    Workspace ws = matrixWorkspace();
    // The words after p are K from 2 to 4, the lambda bounds 0.5 and 2 with 3 steps between them,
    // then 4 starts, seed 5 and 3 splits. The report's name repeats them except for the seed.
    const RunResult routine = ws.run(splitWords("2 w/ all.txt p 2 4 0.5 2 3 4 5 3"));
    ASSERT_TRUE(exitedWith(routine, 0)) << routine.describe();
    const std::string report = ws.read("w/parEst_p_k2_4_lambda0.5_2._3._EMnum4_CVnum3_all.txt");

    // The same grid in the subcommand's terms. --lambda-values counts the points and the classic
    // argument the steps between them, so 4 here goes with 3 there.
    const std::vector<std::string> grid = {"-k", "2:4", "--lambda", "0.5:2", "--lambda-values", "4",
                                           "-n", "4",   "-s",       "5",     "--splits",        "3"};
    std::vector<std::string> args = {"estimate", "--format", "classic", "-o", "report.txt", "w/all.txt"};
    args.insert(args.end(), grid.begin(), grid.end());
    const RunResult r = ws.run(args);
    ASSERT_TRUE(exitedWith(r, 0)) << r.describe();
    // With -o naming a file, nothing of the result may appear on standard output.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(ws.read("report.txt"), report);

    args = {"estimate", "w/all.txt"};
    args.insert(args.end(), grid.begin(), grid.end());
    const RunResult tsv = ws.run(args);
    ASSERT_TRUE(exitedWith(tsv, 0)) << tsv.describe();
    // The report's rows by their first field: "K=2 (mean)" -> the cells.
    std::map<std::string, std::vector<std::string>> rows;
    for (const std::string& line : splitLines(report)) {
        std::vector<std::string> f = splitFields(line);
        if (!f.empty() && f.back().empty()) f.pop_back();  // the trailing tab
        // Keyed by the row's label. Field 1 holds a value for the whole row, and the cells for the
        // lambdas start at field 2.
        rows[f[0]] = f;
    }
    const std::vector<std::string> lines = splitLines(tsv.out);
    // A header, then one line for each pair of the 3 values of K and the 4 lambdas.
    ASSERT_EQ(lines.size(), 1u + 3u * 4u);
    EXPECT_EQ(lines[0], "k\tlambda\tscore_mean\tscore_se\tn_scattered\teta");
    // The report prints six significant digits and the tsv may carry more, so the tsv's text is
    // rounded the same way before comparing: 0.123456789 becomes 0.123457, and 2.0 becomes 2.
    auto sixDigits = [](const std::string& text) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%g", std::strtod(text.c_str(), nullptr));
        return std::string(buffer);
    };
    for (std::size_t i = 1; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        const std::vector<std::string> f = splitFields(lines[i]);
        ASSERT_EQ(f.size(), 6u);
        const std::size_t t = (i - 1) % 4;
        const std::string K = "K=" + f[0];
        EXPECT_EQ(f[0], std::to_string(2 + (i - 1) / 4));
        EXPECT_EQ("lambda=" + sixDigits(f[1]), splitFields(splitLines(report)[0])[2 + t]);
        EXPECT_EQ(sixDigits(f[2]), rows[K + " (mean)"][2 + t]);
        // The column called score_se in the tsv holds the numbers of the report's "(SD)" row.
        EXPECT_EQ(sixDigits(f[3]), rows[K + " (SD)"][2 + t]);
        EXPECT_EQ(f[4], rows[K + " (# of noises)"][2 + t]);
        // eta depends on K alone in the report, where it is field 1 of the noise row, so the lines
        // for one K are all compared with the same value.
        EXPECT_EQ(sixDigits(f[5]), rows[K + " (# of noises)"][1]);
    }
}

// ---------------------------------------------------------------------------
// The tsv tables as R and pandas read them

TEST(TsvTables, RAndPandasReadExactlyTheDocumentedColumns) {
    // Both tables are written once and then read by whichever of the two readers is installed. One
    // reader is enough for the test to count as run.
    Workspace ws = matrixWorkspace();
    ASSERT_TRUE(exitedWith(ws.run(splitWords("cluster -m p -k 3 -n 4 -o clusters.tsv w/all.txt")), 0));
    ASSERT_TRUE(exitedWith(ws.run(splitWords("estimate -k 2:3 --lambda 0.5:2 --lambda-values 3 -n 3 --splits 2 "
                                             "-o grid.tsv w/all.txt")),
                           0));
    const std::string clusterColumns = "row,gene_id,annotation,cluster,status,distance";
    const std::string gridColumns = "k,lambda,score_mean,score_se,n_scattered,eta";
    bool ran = false;
    if (fs::exists(kRscript)) {
        ran = true;
        std::string out;
        // Each cat call prints one line of words separated by blanks: the column names joined by
        // commas, the number of rows, and then counts or classes. The names hold no blanks, so
        // splitWords finds five words in the first line. The doubled backslash leaves \n for R
        // itself to interpret.
        ASSERT_TRUE(shell(ws, std::string(kRscript) +
                                  " -e 'd <- read.delim(\"clusters.tsv\"); cat(paste(names(d), collapse=\",\"), nrow(d), "
                                  "sum(is.na(d$cluster)), sum(d$status == \"scattered\"), class(d$distance), \"\\n\"); "
                                  "g <- read.delim(\"grid.tsv\"); cat(paste(names(g), collapse=\",\"), nrow(g), "
                                  "class(g$score_mean), \"\\n\")'",
                          &out));
        const std::vector<std::string> lines = splitLines(out);
        ASSERT_EQ(lines.size(), 2u) << out;
        const std::vector<std::string> c = splitWords(lines[0]);
        ASSERT_EQ(c.size(), 5u) << out;
        EXPECT_EQ(c[0], clusterColumns);
        EXPECT_EQ(c[1], "300");
        EXPECT_EQ(c[2], c[3]);  // NA clusters are exactly the scattered genes
        // R reads NA as a missing value and keeps the column numeric; any other word for a missing
        // distance would turn the whole column into text.
        EXPECT_EQ(c[4], "numeric");
        // 6 rows are 2 values of K times 3 lambdas. The blank at the end is there because cat also
        // puts its separator before the "\n" argument.
        EXPECT_EQ(lines[1], gridColumns + " 6 numeric ");
    }
    // Importing pandas is the check, since python3 is often installed without it. A missing
    // interpreter gives a nonzero status too, so one condition covers both.
    if (std::system((std::string(kPython) + " -c 'import pandas' >/dev/null 2>&1").c_str()) == 0) {
        ran = true;
        std::string out;
        // The \n at the end of each literal is a real line break inside the shell's single quotes
        // and separates the Python statements. The first statement follows the quote directly
        // because Python refuses unexpected indentation. The tab is written \\t so that Python,
        // not C++, interprets it.
        ASSERT_TRUE(shell(ws, std::string(kPython) +
                                  " -c 'import pandas as pd\n"
                                  "d = pd.read_csv(\"clusters.tsv\", sep=\"\\t\")\n"
                                  "print(\",\".join(d.columns), len(d), int(d.cluster.isna().sum()), "
                                  "int((d.status == \"scattered\").sum()), d.distance.dtype)\n"
                                  "g = pd.read_csv(\"grid.tsv\", sep=\"\\t\")\n"
                                  "print(\",\".join(g.columns), len(g), g.score_mean.dtype)'",
                          &out));
        const std::vector<std::string> lines = splitLines(out);
        ASSERT_EQ(lines.size(), 2u) << out;
        const std::vector<std::string> c = splitWords(lines[0]);
        ASSERT_EQ(c.size(), 5u) << out;
        EXPECT_EQ(c[0], clusterColumns);
        EXPECT_EQ(c[1], "300");
        EXPECT_EQ(c[2], c[3]);
        // As with R, this holds only while NA is the mark for a missing distance; other text would
        // make the column's type object.
        EXPECT_EQ(c[4], "float64");
        EXPECT_EQ(lines[1], gridColumns + " 6 float64");
    }
    if (!ran) GTEST_SKIP() << "neither R nor pandas is installed (scripts/install-deps.sh installs both)";
}

// ---------------------------------------------------------------------------
// Pipes and standard output

TEST(Pipes, GzipThroughStandardInputIntoHead) {
    Workspace ws = matrixWorkspace();
    ASSERT_TRUE(shell(ws, "gzip -c w/all.txt > w/all.txt.gz"));
    std::string out;
    // The lone - makes the program read standard input. The status of a pipeline is that of its
    // last command, here head, so it says nothing of the programs before it; the checks on the
    // lines below do that.
    ASSERT_TRUE(shell(ws, "zcat w/all.txt.gz | " + binary() +
                              " cluster -k 3 -n 3 - | head -n 4",
                      &out));
    const std::vector<std::string> lines = splitLines(out);
    // The header and the first three genes.
    ASSERT_EQ(lines.size(), 4u) << out;
    EXPECT_EQ(lines[0], "row\tgene_id\tannotation\tcluster\tstatus\tdistance");
    // The tab at the end of the expected text makes the annotation match in full, not just its
    // beginning.
    EXPECT_TRUE(startsWith(lines[1], "1\t1005_at\tprobe6\t")) << lines[1];

    // The compressed file itself, on standard input and by name, gives the same bytes as
    // the plain file.
    std::string plain;
    std::string piped;
    ASSERT_TRUE(shell(ws, binary() + " cluster -q -k 3 -n 3 w/all.txt", &plain));
    // Standard input has no file name, so the compression can only be recognised from the bytes.
    // The run by name below covers a file that does end in .gz.
    ASSERT_TRUE(shell(ws, binary() + " cluster -q -k 3 -n 3 - < w/all.txt.gz", &piped));
    EXPECT_EQ(piped, plain);
    ASSERT_TRUE(shell(ws, binary() + " cluster -q -k 3 -n 3 w/all.txt.gz", &piped));
    EXPECT_EQ(piped, plain);
}

TEST(Pipes, StandardOutputCarriesTheResultAloneAndFilesAreTheSameBytes) {
    Workspace ws = matrixWorkspace();
    // The loop variable is a std::string and not the literal's const char*, so that "r." + format
    // joins text.
    for (const std::string format : {"tsv", "classic"}) {
        SCOPED_TRACE(format);
        // Only this run has -v. Its standard output must still equal the file written by the run
        // without it, which shows that the console text does not leak into the result.
        const RunResult toStdout =
            ws.run({"cluster", "-v", "-m", "p", "-k", "3", "-n", "3", "-o", "-", "--format", format, "w/all.txt"});
        ASSERT_TRUE(exitedWith(toStdout, 0)) << toStdout.describe();
        const RunResult toFile =
            ws.run({"cluster", "-m", "p", "-k", "3", "-n", "3", "-o", "r." + format, "--format", format, "w/all.txt"});
        ASSERT_TRUE(exitedWith(toFile, 0)) << toFile.describe();
        EXPECT_EQ(toFile.out, "");
        EXPECT_EQ(toStdout.out, ws.read("r." + format));
        // The console text (-v) and the summary went to standard error.
        EXPECT_TRUE(contains(toStdout.err, "ifound: ")) << toStdout.err;
        EXPECT_TRUE(contains(toStdout.err, "result: standard output")) << toStdout.err;
        EXPECT_TRUE(contains(toFile.err, "result: r." + format)) << toFile.err;
    }
    // estimate likewise.
    const RunResult grid = ws.run(splitWords("estimate -k 2:3 --lambda 0.5:2 --lambda-values 3 -n 3 --splits 2 "
                                             "--format json --choose -o - w/all.txt"));
    ASSERT_TRUE(exitedWith(grid, 0)) << grid.describe();
    ASSERT_FALSE(grid.out.empty());
    // Together with the check of the last two characters this shows that no text stands before or
    // after the JSON object.
    EXPECT_EQ(grid.out.front(), '{');
    EXPECT_EQ(grid.out.substr(grid.out.size() - 2), "}\n");
    // The json's choice is the printed one.
    std::smatch m;
    // Group 1 is K and group 2 is lambda, read up to the next blank. Both are compared below with
    // the choice in the JSON.
    ASSERT_TRUE(std::regex_search(grid.err, m, std::regex("chosen K = ([0-9]+), lambda = ([^ ]+) "))) << grid.err;
    ws.write("grid.json", grid.out);
    std::string out;
    // repr prints lambda with enough digits to read the same double back. The last two words count
    // the cells of the grid and the scores in the first cell.
    ASSERT_TRUE(shell(ws, std::string(kPython) +
                              " -c 'import json\n"
                              "d = json.load(open(\"grid.json\"))\n"
                              "c = d[\"choice\"]\n"
                              "print(c[\"k\"], repr(c[\"lambda\"]), len(d[\"cells\"]), len(d[\"cells\"][0][\"scores\"]))'",
                      &out));
    const std::vector<std::string> words = splitWords(out);
    ASSERT_EQ(words.size(), 4u) << out;
    EXPECT_EQ(words[0], m[1].str());
    // Compared as numbers because the two programs may write the same value differently, such as 1
    // and 1.0.
    EXPECT_EQ(std::strtod(words[1].c_str(), nullptr), std::strtod(m[2].str().c_str(), nullptr));
    EXPECT_EQ(words[2], "6");  // 2 K x 3 lambdas
    EXPECT_EQ(words[3], "2");  // one score per split
}

TEST(Pipes, NamesThatAreNotPlainFilesAreWrittenThroughNotReplaced) {
    Workspace ws = matrixWorkspace();
    std::string expected;
    ASSERT_TRUE(shell(ws, binary() + " cluster -q -k 3 -n 3 w/all.txt", &expected));
    // A symbolic link stays a link, and its target gets the result.
    fs::create_symlink("target.tsv", ws / "link.tsv");
    // The old text shows that the target is really overwritten. If the program wrote a new file
    // and renamed it over link.tsv, the link would become a plain file and the target would still
    // hold this line.
    ws.write("target.tsv", "old\n");
    const RunResult linked = ws.run(splitWords("cluster -q -k 3 -n 3 -o link.tsv --summary link.tsv.json w/all.txt"));
    ASSERT_TRUE(exitedWith(linked, 0)) << linked.describe();
    EXPECT_TRUE(fs::is_symlink(ws / "link.tsv"));
    EXPECT_EQ(ws.read("target.tsv"), expected);
    // A named pipe is written into, and stays a pipe.
    std::string piped;
    // Opening a named pipe waits until the other end is opened, so the reader starts first, in the
    // background; the braces keep the & to the cat alone. wait lets the reader finish before got
    // is printed, and test -p fails if the pipe was replaced by a plain file.
    ASSERT_TRUE(shell(ws, "mkfifo fifo && { cat fifo > got & } && " + binary() +
                              " cluster -q -k 3 -n 3 -o fifo w/all.txt && wait && test -p fifo && cat got",
                      &piped));
    EXPECT_EQ(piped, expected);
    // A picture, which the plots library writes as a new file, refuses such a name.
    const RunResult picture = ws.run(splitWords("cluster -q -k 3 -n 3 -o c.tsv --plot link.png w/all.txt"));
    EXPECT_TRUE(exitedWith(picture, 0)) << picture.describe();  // a missing name is a plain new file
    // elsewhere.png does not exist, so a check that follows links would take pic.png for a missing
    // name, which is accepted as in the run above. The refusal has to come from looking at the
    // link itself.
    fs::create_symlink("elsewhere.png", ws / "pic.png");
    const RunResult refused = ws.run(splitWords("cluster -q -k 3 -n 3 -o c2.tsv --plot pic.png w/all.txt"));
    EXPECT_TRUE(exitedWith(refused, 2)) << refused.describe();
    EXPECT_TRUE(contains(refused.err, "--plot pic.png: not a plain file")) << refused.err;
    // The clustering result was asked for as well, so its absence shows that the picture's name is
    // checked before any result is written.
    EXPECT_FALSE(fs::exists(ws / "c2.tsv"));
    EXPECT_TRUE(fs::is_symlink(ws / "pic.png"));
}

// ---------------------------------------------------------------------------
// Bad options and values

struct BadCase {
    // Split at blanks by splitWords, so no single argument of a case can contain one.
    std::string args;      // after the program's name; DATA is w/all.txt where needed
    std::string message;   // a part of the message on standard error
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.args; }

class BadOptions : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadOptions, ExitStatusTwoAMessageNamingItAndNoFile) {
    const BadCase& c = GetParam();
    Workspace ws = matrixWorkspace();
    // Taken after the workspace is filled and compared with the same listing after the run, so any
    // extra file counts, whether it is the named output or a leftover under another name, in any
    // folder.
    const std::vector<std::string> before = listFilesRecursive(ws.root());
    const RunResult r = ws.run(splitWords(c.args));
    EXPECT_TRUE(exitedWith(r, 2)) << r.describe();
    EXPECT_TRUE(contains(r.err, c.message)) << "expected \"" << c.message << "\" in:\n" << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(listFilesRecursive(ws.root()), before);
}

// Most cases name an output file, so that a refusal coming too late would leave something for the
// listing to find. The limits on K come from the matrix's 300 genes: without -m, 301 is too many,
// while for penalized 300 already is. The tests are numbered because the arguments hold characters
// that GoogleTest does not allow in names; a case put in the middle renumbers those after it, and
// PrintTo shows the arguments themselves.
INSTANTIATE_TEST_SUITE_P(
    Table, BadOptions,
    ::testing::Values(
        BadCase{"clsuter -k 3 w/all.txt", "unknown command 'clsuter'; did you mean 'cluster'?"},
        BadCase{"cluster --clusterz 3 -o out.tsv w/all.txt", "unknown option --clusterz; did you mean --clusters?"},
        BadCase{"cluster -k 3 --lamda 1 -m p -o out.tsv w/all.txt", "unknown option --lamda; did you mean --lambda?"},
        BadCase{"cluster -k 3 -o out.tsv --outptu x w/all.txt", "did you mean --output?"},
        BadCase{"cluster -k 3 -x -o out.tsv w/all.txt", "unknown option -x"},
        BadCase{"cluster -k 5x -o out.tsv w/all.txt", "-k/--clusters 5x: not a whole number"},
        BadCase{"cluster --clusters=0 -o out.tsv w/all.txt", "--clusters 0: out of range"},
        BadCase{"cluster -k 301 -o out.tsv w/all.txt", "-k/--clusters 301: more clusters than the data allow"},
        BadCase{"cluster -m p -k 300 -o out.tsv w/all.txt", "-k/--clusters 300: more clusters than the data allow"},
        BadCase{"cluster -o out.tsv w/all.txt", "-k/--clusters K is required"},
        BadCase{"cluster -k 3 -n 2.5 -o out.tsv w/all.txt", "-n/--starts 2.5: not a whole number"},
        BadCase{"cluster -k 3 -s 99999999999 -o out.tsv w/all.txt", "-s/--seed 99999999999: out of range"},
        BadCase{"cluster -k 3 -m kmean -o out.tsv w/all.txt", "--method kmean: not one of"},
        BadCase{"cluster -k 3 -m p --lambda 1e999 -o out.tsv w/all.txt", "--lambda 1e999: not a finite number"},
        BadCase{"cluster -k 3 -m p --lambda nan -o out.tsv w/all.txt", "--lambda nan: not a finite number"},
        BadCase{"cluster -k 3 -m p --lambda 0 -o out.tsv w/all.txt", "--lambda 0: lambda must be above 0"},
        BadCase{"cluster -k 3 --lambda 1 -o out.tsv w/all.txt", "--lambda belongs to method penalized or weighted"},
        BadCase{"cluster -k 3 -m w --lambda 1 -o out.tsv w/all.txt", "method weighted needs --prior FILE"},
        BadCase{"cluster -k 3 -m w --prior w/prior.txt --alpha -1 -o out.tsv w/all.txt", "--alpha -1: alpha must be at least 0"},
        BadCase{"cluster -k 3 -m w --prior - -o out.tsv -", "DATA and --prior cannot both read standard input"},
        BadCase{"cluster -k 3 --format tvs -o out.tsv w/all.txt", "--format tvs: not one of tsv, classic or cdt; did you mean tsv?"},
        BadCase{"cluster -k 3 --format cdt w/all.txt", "--format cdt writes two files"},
        BadCase{"cluster -k 3 --plot out.gif -o out.tsv w/all.txt", "--plot out.gif"},
        BadCase{"cluster -k 3 --plot out.jpg -o out.tsv w/all.txt", "--plot out.jpg"},
        BadCase{"cluster -k 3 --plot-profiles out.gif -o out.tsv w/all.txt", "--plot-profiles out.gif"},
        BadCase{"cluster -k 3 --plot h.png --plot-scale log -o out.tsv w/all.txt", "--plot-scale log: not one of"},
        BadCase{"cluster -k 3 --plot h.png --plot-order random -o out.tsv w/all.txt", "--plot-order random: not one of"},
        BadCase{"cluster -k 3 --plot-order file -o out.tsv w/all.txt", "give --plot FILE too"},
        BadCase{"cluster -k 3 --plot-profiles p.png --sample-groups w/prior.txt -o out.tsv w/all.txt", "--sample-groups"},
        BadCase{"cluster -k 3 --summary - w/all.txt", "--summary - and the result would both go to standard output"},
        BadCase{"cluster -k 3 -t 0 -o out.tsv w/all.txt", "--threads 0: out of range"},
        BadCase{"cluster -k 3 -k 4 -o out.tsv w/all.txt", "-k is given twice"},
        BadCase{"cluster -k 3 -q -v -o out.tsv w/all.txt", "contradict each other"},
        BadCase{"cluster -k 3 --annotation --no-annotation -o out.tsv w/all.txt", "contradict each other"},
        BadCase{"cluster -k 3 --quiet=yes -o out.tsv w/all.txt", "--quiet takes no value"},
        BadCase{"cluster -k 3 -o out.tsv", "no DATA file given"},
        BadCase{"cluster -k 3 -o out.tsv w/all.txt w/prior.txt", "one DATA file only, got also 'w/prior.txt'"},
        BadCase{"cluster -o out.tsv w/all.txt -k", "-k needs a value"},
        BadCase{"cluster -k 3 --max-iterations 0 -o out.tsv w/all.txt", "--max-iterations 0: out of range"},
        BadCase{"estimate -k 4:2 -o out.tsv w/all.txt", "-k/--clusters 4:2: the range runs downwards"},
        BadCase{"estimate -k 2:x -o out.tsv w/all.txt", "-k/--clusters 2:x: x: not a whole number"},
        BadCase{"estimate --lambda 2 -o out.tsv w/all.txt", "--lambda 2: not a range FIRST:LAST"},
        BadCase{"estimate --lambda 2:1 -o out.tsv w/all.txt", "--lambda 2:1: FIRST must be below LAST"},
        BadCase{"estimate --lambda 0:1 -o out.tsv w/all.txt", "--lambda 0:1: the grid must lie above 0"},
        BadCase{"estimate --lambda-values 1 -o out.tsv w/all.txt", "--lambda-values 1: out of range"},
        BadCase{"estimate --splits 0 -o out.tsv w/all.txt", "--splits 0: out of range"},
        BadCase{"estimate --min-score 1.5 -o out.tsv w/all.txt", "--min-score 1.5: a score lies from 0 to 1"},
        BadCase{"estimate --format cdt -o out.tsv w/all.txt", "--format cdt: not one of tsv, classic or json"},
        BadCase{"estimate --plot out.jpg -o out.tsv w/all.txt", "--plot out.jpg"},
        BadCase{"estimate --cluster-output c.tsv -o out.tsv w/all.txt", "--cluster-output belongs to --then-cluster"},
        BadCase{"estimate --then-cluster -o - w/all.txt", "cannot both go to standard output"},
        BadCase{"estimate --then-cluster --cluster-format cdt -o out.tsv w/all.txt", "--cluster-format cdt writes two files"},
        BadCase{"estimate --chose -o out.tsv w/all.txt", "unknown option --chose; did you mean --choose?"},
        BadCase{"help clustr", "unknown command 'clustr'; did you mean 'cluster'?"}),
    [](const ::testing::TestParamInfo<BadCase>& info) { return "case" + std::to_string(info.index); });

// ---------------------------------------------------------------------------
// The pictures of cluster: every format, the profiles, the scaling, the order and the
// sample groups reach the drawing (the SVG carries its texts)

TEST(ClusterPictures, OptionsReachTheDrawingInEveryFormat) {
    Workspace ws = matrixWorkspace();
    // The sample labels stand in the matrix's second line, after two leading fields, so the first
    // sample is labels[2].
    const std::vector<std::string> labels = splitFields(splitLines(readFile(exampleMatrix()))[1]);
    // The first ten samples in group "early", the next ten in "late"; the rest in none.
    std::string groups = "sample\tgroup\n";
    // j from 2 to 11 gives the ten early samples and 12 to 21 the ten late ones, which leaves 20
    // of the 40 samples without a group.
    for (std::size_t j = 2; j < 22; ++j) groups += labels[j] + "\t" + (j < 12 ? "early" : "late") + "\n";
    ws.write("w/groups.txt", groups);
    const RunResult r = ws.run({"cluster", "-q", "-m", "p", "-k", "3", "--plot", "h.svg", "--plot-profiles", "p.pdf",
                                "--plot-scale", "zscore", "--sample-groups", "w/groups.txt", "-o", "r.tsv", "w/all.txt"});
    ASSERT_TRUE(exitedWith(r, 0)) << r.describe();
    const std::string svg = ws.read("h.svg");
    const std::vector<int> groupsOf = tsvGroups(ws.read("r.tsv"), 3);
    // tsvGroups counts from 0, so its group 0 is the cluster that the tsv, and therefore the
    // picture, calls 1.
    const int firstSize = static_cast<int>(std::count(groupsOf.begin(), groupsOf.end(), 0));
    // Numbered as the tsv numbers them, 1 to K.
    EXPECT_TRUE(contains(svg, "cluster 1 (" + std::to_string(firstSize) + " genes)")) << "no label of cluster 1";
    EXPECT_FALSE(contains(svg, "cluster 0 (")) << "numbered from 0 beside a tsv";
    EXPECT_TRUE(contains(svg, "z-score per gene"));
    EXPECT_TRUE(contains(svg, "early"));
    EXPECT_TRUE(contains(svg, "late"));
    // The signature that opens a PDF file. The texts are looked for in the SVG only, where they
    // can be read directly.
    EXPECT_EQ(ws.read("p.pdf").substr(0, 5), "%PDF-");

    // A groups file naming no sample of the data: refused before the clustering, no file.
    ws.write("w/bad-groups.txt", "sample\tgroup\nnot_a_sample\tx\n");
    const RunResult bad = ws.run({"cluster", "-q", "-k", "3", "--plot", "h2.png", "--sample-groups", "w/bad-groups.txt",
                                  "-o", "r2.tsv", "w/all.txt"});
    // Status 1, not the 2 of the BadOptions cases: the options themselves are well formed, and the
    // fault lies in what the file holds.
    EXPECT_TRUE(exitedWith(bad, 1)) << bad.describe();
    EXPECT_TRUE(contains(bad.err, "bad-groups.txt")) << bad.err;
    EXPECT_FALSE(fs::exists(ws.root() / "h2.png"));
    EXPECT_FALSE(fs::exists(ws.root() / "r2.tsv"));
}

// ---------------------------------------------------------------------------
// The choice, and the clustering with it

TEST(ThenCluster, IsChooseFollowedByClusterWithThePrintedChoice) {
    Workspace ws = matrixWorkspace();
    // Shared by the runs so that they search the same grid with the same starts, seed and splits;
    // without that their files could not be compared byte for byte. The blank at the end separates
    // it from the options appended later.
    const std::string grid = "-k 2:4 --lambda 0.5:2 --lambda-values 4 -n 4 -s 3 --splits 3 ";
    for (const std::string format : {"classic", "tsv"}) {
        SCOPED_TRACE(format);
        const RunResult chosen = ws.run(splitWords("estimate " + grid + "--choose -o grid1.tsv w/all.txt"));
        ASSERT_TRUE(exitedWith(chosen, 0)) << chosen.describe();
        std::smatch m;
        // Group 1 is the rest of the line from the word cluster on, a command that can be run as
        // it stands. m refers into chosen.err, so chosen has to live as long as m is used, which
        // is down to the comparison with both.err.
        ASSERT_TRUE(std::regex_search(chosen.err, m, std::regex("the same clustering: darvolune (cluster [^\n]*)")))
            << chosen.err;
        // Only the format and the output name are added. The printed command must therefore name
        // the data file and the chosen parameters itself, and must not carry an -o or --format,
        // since this would give the option twice.
        const RunResult clustered = ws.run(splitWords(m[1].str() + " --format " + format + " -o clusters1.txt"));
        ASSERT_TRUE(exitedWith(clustered, 0)) << clustered.describe();

        const RunResult both = ws.run(splitWords("estimate " + grid + "--then-cluster -o grid2.tsv --cluster-format " +
                                                 format + " --cluster-output clusters2.txt --summary s.json w/all.txt"));
        ASSERT_TRUE(exitedWith(both, 0)) << both.describe();
        EXPECT_EQ(both.out, "");
        // Asking for the clustering as well must not change the grid's table.
        EXPECT_EQ(ws.read("grid2.tsv"), ws.read("grid1.tsv"));
        EXPECT_EQ(ws.read("clusters2.txt"), ws.read("clusters1.txt"));
        // m[0] is the whole matched text, so the combined run must print the same command, with
        // the same choice, as the run with --choose.
        EXPECT_TRUE(contains(both.err, m[0].str())) << both.err;

        // Without --cluster-output the clustering takes standard output.
        const RunResult piped = ws.run(splitWords("estimate " + grid + "--then-cluster -q --cluster-format " + format +
                                                  " w/all.txt"));
        ASSERT_TRUE(exitedWith(piped, 0)) << piped.describe();
        // This run has neither -o nor --cluster-output: standard output must hold the clustering
        // alone, without the grid's table.
        EXPECT_EQ(piped.out, ws.read("clusters1.txt"));
    }
}

// ---------------------------------------------------------------------------
// The summary, the cdt files and the help

TEST(Summary, JsonHoldsTheRunAndAgreesWithTheTsv) {
    Workspace ws = matrixWorkspace();
    const RunResult r = ws.run(splitWords("cluster -m p -k 3 --lambda 0.8 -n 6 -s 4 -t 2 -o c.tsv --summary s.json w/all.txt"));
    ASSERT_TRUE(exitedWith(r, 0)) << r.describe();
    const std::vector<int> groups = tsvGroups(ws.read("c.tsv"), 3);
    // Three clusters and a fourth place for the scattered genes, which tsvGroups numbers 3 because
    // K is 3.
    std::vector<int> sizes(4, 0);
    for (int g : groups) ++sizes[static_cast<std::size_t>(g)];
    std::string out;
    // The slice [1:3] leaves out the program's path, which differs between machines, and keeps
    // "cluster -m". The last condition checks that the clusters' within_ss plus one penalty for
    // each scattered gene add up to the reported error, within a millionth of it.
    ASSERT_TRUE(shell(ws, std::string(kPython) +
                              " -c 'import json\n"
                              "d = json.load(open(\"s.json\"))\n"
                              "p = d[\"parameters\"]\n"
                              "print(d[\"version\"], \" \".join(d[\"command_line\"][1:3]), p[\"method\"], p[\"clusters\"], "
                              "p[\"lambda\"], p[\"starts\"], p[\"seed\"], d[\"data\"][\"n\"], d[\"data\"][\"d\"], "
                              "d[\"data\"][\"missing_share\"], d[\"threads\"], d[\"scattered\"], "
                              "\" \".join(str(c[\"size\"]) for c in d[\"clusters\"]), "
                              "d[\"starts_finding_best\"] >= 1, d[\"elapsed_seconds\"] >= 0, "
                              "abs(sum(c[\"within_ss\"] for c in d[\"clusters\"]) + d[\"scattered\"] * d[\"penalty\"] - "
                              "d[\"error\"]) < 1e-6 * d[\"error\"])'",
                      &out));
    // The method appears by its full name although the command line says p. 300 and 40 are the
    // matrix's genes and samples, 0.0 its share of missing values and 2 the thread count given
    // with -t. The first word is the program's version and has to change along with it.
    EXPECT_EQ(out, "1.0.0 cluster -m penalized 3 0.8 6 4 300 40 0.0 2 " + std::to_string(sizes[3]) + " " +
                       std::to_string(sizes[0]) + " " + std::to_string(sizes[1]) + " " + std::to_string(sizes[2]) +
                       " True True True\n");
    // The short summary on standard error names the sizes and where the result went.
    EXPECT_TRUE(contains(r.err, "cluster sizes: " + std::to_string(sizes[0]) + ", " + std::to_string(sizes[1]) + ", " +
                                    std::to_string(sizes[2]) + "; scattered: " + std::to_string(sizes[3])))
        << r.err;
    EXPECT_TRUE(contains(r.err, "result: c.tsv (tsv); summary: s.json")) << r.err;
}

TEST(CdtFormat, TreeViewTableOrderedByClusterWithItsKggFile) {
    Workspace ws = matrixWorkspace();
    // Both runs have the same options apart from the format, so they hold the same clustering and
    // the classic file can serve as the reference for the cdt and kgg files.
    ASSERT_TRUE(exitedWith(ws.run(splitWords("cluster -q -m p -k 3 -n 4 --format classic -o c.txt w/all.txt")), 0));
    const RunResult r = ws.run(splitWords("cluster -q -m p -k 3 -n 4 --format cdt -o c.cdt w/all.txt"));
    ASSERT_TRUE(exitedWith(r, 0)) << r.describe();
    const std::vector<std::string> classic = splitLines(ws.read("c.txt"));
    const std::vector<std::string> cdt = splitLines(ws.read("c.cdt"));
    // Only c.cdt was named; the second file takes the same name with the ending kgg.
    const std::vector<std::string> kgg = splitLines(ws.read("c.kgg"));
    ASSERT_EQ(cdt.size(), classic.size() + 1);  // the EWEIGHT line
    ASSERT_EQ(kgg.size(), classic.size());
    std::vector<std::string> header = splitFields(cdt[0]);
    ASSERT_EQ(header.size(), 3u + 40u);
    EXPECT_EQ(std::vector<std::string>(header.begin(), header.begin() + 3),
              (std::vector<std::string>{"UNIQID", "NAME", "GWEIGHT"}));
    // A classic line starts with row number, identifier, annotation and group, so the first sample
    // is its field 4, while in the cdt table it is field 3.
    EXPECT_EQ(header[3], splitFields(classic[0])[4]);
    // The line has the same 43 fields as the others: EWEIGHT, two empty ones under NAME and
    // GWEIGHT, and a weight of 1 for each of the 40 samples. The lambda is called on the spot to
    // build the ones.
    EXPECT_EQ(cdt[1], "EWEIGHT\t\t" + [] {
        std::string ones;
        for (int j = 0; j < 40; ++j) ones += "\t1";
        return ones;
    }());
    EXPECT_EQ(kgg[0], "UNIQID\tGROUP");
    // The classic file's order, identifiers, groups and values.
    for (std::size_t i = 1; i < classic.size(); ++i) {
        std::vector<std::string> c = splitFields(classic[i]);
        c.pop_back();  // the trailing tab
        // One line further down than in the classic file, because the EWEIGHT line follows the
        // header.
        const std::vector<std::string> row = splitFields(cdt[i + 1]);
        ASSERT_EQ(row.size(), 43u);
        EXPECT_EQ(row[0], c[1]);
        EXPECT_EQ(row[1], c[2]);
        EXPECT_EQ(row[2], "1");
        // The cdt holds the values read back exactly; the classic file, to six digits.
        for (std::size_t j = 0; j < 40; ++j) {
            char six[64];
            std::snprintf(six, sizeof six, "%g", std::strtod(row[3 + j].c_str(), nullptr));
            // The right side is a std::string, so the characters are compared and not the address
            // of the buffer.
            EXPECT_EQ(six, c[4 + j]);
        }
        // The kgg file repeats the group exactly as the classic file numbers it.
        EXPECT_EQ(kgg[i], c[1] + "\t" + c[3]);
    }
}

TEST(Help, EveryCommandHasItsHelpAndTheOverviewListsThem) {
    // Left without the matrix on purpose of the checks below: help must work with no data file
    // present.
    Workspace ws;
    const RunResult overview = ws.run({"help"});
    ASSERT_TRUE(exitedWith(overview, 0));
    for (const std::string command : {"cluster", "estimate"}) {
        SCOPED_TRACE(command);
        // The blanks around the name tie the match to an indented entry in the list, so the word
        // elsewhere in the text does not count.
        EXPECT_TRUE(contains(overview.out, "  " + command + " ")) << overview.out;
        const RunResult help = ws.run({"help", command});
        ASSERT_TRUE(exitedWith(help, 0));
        EXPECT_TRUE(startsWith(help.out, "usage: darvolune " + command + " [options] DATA\n")) << help.out;
        EXPECT_EQ(help.err, "");
        for (const std::string flag : {"--help", "-h"}) {
            const RunResult same = ws.run({command, flag});
            ASSERT_TRUE(exitedWith(same, 0));
            EXPECT_EQ(same.out, help.out);
        }
    }
    // Every option the cluster help names is accepted (a wrong value for it is refused
    // with exit status 2, never an unknown option).
    const RunResult help = ws.run({"help", "cluster"});
    // Captures an option's name without its dashes. The set below keeps each name once, however
    // often the help mentions it.
    std::regex option("--([a-z-]+)");
    std::set<std::string> names;
    for (auto it = std::sregex_iterator(help.out.begin(), help.out.end(), option); it != std::sregex_iterator(); ++it) {
        names.insert((*it)[1].str());
    }
    // Guards the loop that follows: if the help's layout changed and the pattern found nothing,
    // the loop would pass without having tried an option.
    EXPECT_GE(names.size(), 15u);
    for (const std::string& name : names) {
        // The empty value after = may be refused, as may a second -k or a flag that takes no
        // value; only the words "unknown option" count as a failure. missing.txt does not exist,
        // so even an accepted option cannot lead to a real clustering.
        const RunResult r = ws.run({"cluster", "--" + name + "=", "-k", "1", "missing.txt"});
        EXPECT_FALSE(contains(r.err, "unknown option")) << name << ": " << r.err;
    }
}

}  // namespace
}  // namespace e2e
