// The command line: banner, echo lines for every routine and method, conversions of the
// positional arguments, usage errors, options, and a data file that cannot be opened.
#include "harness.hpp"

namespace e2e {
namespace {

// Kept in ascending order, because the usage, help and missing file tests compare this list
// directly with ws.names() without sorting it first. A new fixture has to go in at its sorted
// place and also be added in preparedWorkspace.
const std::vector<std::string> kInputs = {"prior_a.txt", "two_groups.txt"};

// Builds a new workspace for each run, so a result file left by one command line cannot satisfy or
// spoil the file list check of another. The command lines reach both fixtures through the
// directory argument w/.
Workspace preparedWorkspace() {
    Workspace ws;
    ws.addFixture("runs/two_groups.txt");
    ws.addFixture("runs/prior_a.txt");
    return ws;
}

// Lets a table row hold a whole command line as one string. An empty argument cannot be written
// this way, so tests that need one pass a vector of strings to ws.run instead.
std::vector<std::string> words(const std::string& text) { return splitWords(text); }

// ---------------------------------------------------------------------------
// Banner

TEST(Banner, FifteenLinesThenAnEmptyLine) {
    // One expected line, cut into parts so that the blanks at its end are given as a number
    // instead of being invisible in a literal. The full line is lead, then text, then trailing
    // blanks.
    struct BannerLine {
        std::string lead;
        std::string text;
        int trailing;
        // Can be derived from the other fields but is typed separately, so a miscounted blank in
        // the table is caught. For the p line: 2 tabs and 5 blanks make 7, the text has 20
        // characters, and 31 trailing blanks bring it to 58. A tab counts as one character, which
        // is why these rows are shorter than 61.
        int length;
    };
    const std::string seven(7, ' ');
    const std::string ten(10, ' ');
    const std::string item = "\t\t" + std::string(5, ' ');
    const std::vector<BannerLine> table = {
        {"", std::string(61, '*'), 0, 61},
        {seven, "Package for Darvolune clustering", 22, 61},
        {seven, "1. Clustering routine:", 32, 61},
        {item, "p: Penalized K-means", 31, 58},
        {item, "w: Penalized and weighted K-means", 18, 58},
        {item, "k: K-means", 41, 58},
        {item, "m: K-medoids", 39, 58},
        {seven, "2. Estimation of K and lambda in Darvolune", 12, 61},
        {seven, "3. 'penalized K-means' or 'penalized and weighted", 5, 61},
        {ten, "K-means' with the best K and lambda selection", 6, 61},
        {ten, "(1 and 2 combined).", 32, 61},
        {std::string(61, ' '), "", 0, 61},
        {std::string(37, ' '), "by Marten O. Vasko", 6, 61},
        {std::string(46, ' '), "4/17/2006", 6, 61},
        {"", std::string(61, '*'), 0, 61},
    };
    // The banner comes first whatever the routine: take it from a run that does nothing
    // (a routine that selects nothing, exit status 2).
    Workspace ws = preparedWorkspace();
    const RunResult r = ws.run(words("4 w/ two_groups.txt k"));
    ASSERT_TRUE(exitedWith(r, 2));
    const std::vector<std::string> lines = splitLines(r.out);
    // Must stop the test when it fails: the loop reads lines[0] to lines[14] and the check after
    // it reads lines[15], so fewer than 16 lines would be indexed out of range.
    ASSERT_GE(lines.size(), 16u);
    for (std::size_t i = 0; i < table.size(); ++i) {
        SCOPED_TRACE("banner line " + std::to_string(i + 1));
        const BannerLine& b = table[i];
        const std::string expected = b.lead + b.text + std::string(static_cast<std::size_t>(b.trailing), ' ');
        ASSERT_EQ(expected.size(), static_cast<std::size_t>(b.length));  // the table itself is consistent
        // Checked apart from the text because a missing trailing blank is hard to spot in two
        // printed strings, while 60 against 61 is plain.
        EXPECT_EQ(lines[i].size(), static_cast<std::size_t>(b.length));
        EXPECT_EQ(lines[i], expected);
    }
    EXPECT_EQ(lines[15], "");
    // Line ends are line feeds only.
    EXPECT_EQ(r.out.find('\r'), std::string::npos);
}

// ---------------------------------------------------------------------------
// Echo lines

const std::string kSize = "\nA data matrix of 6 objects each with 2 dimensions successfully read in!!\n\n";

// Builds the expected output from the end of the banner through the size line, which is the common
// start of every run whose data file could be read. Pass an empty routineLine for routine numbers
// that print none. Since kSize starts with a line feed, an empty line separates it from the
// clustMethod line.
std::string head(const std::string& routineLine, const std::string& method) {
    return routineLine + "workingDir: w/\noldDataFileName: two_groups.txt\nclustMethod: " + method + "\n" + kSize;
}

// The routine lines carry their own line feed, so replacing one by an empty string removes the
// whole line and leaves no blank one behind.
const std::string kR1 = "routineNum: 1 (perform clustering)\n";
const std::string kR2 = "routineNum: 2 (estimate parameters k and/or lambda)\n";
const std::string kR3 = "routineNum: 3 (estimate parameters k and/or lambda and perform clustering)\n";

// Rows are filled in by position, so the field order matters. The status stands last with a
// default, which lets rows that exit with 0 leave it out.
struct EchoCase {
    // Becomes part of the GoogleTest test name, so it may hold only letters, digits and
    // underscores and must be unique within the table.
    const char* name;
    std::string args;
    std::string expected;  // standard output after the banner
    // False for rows where further output may follow the echo lines; only the start is compared
    // then. True rows also prove that nothing more is printed.
    bool whole;            // the whole of it, or only its beginning
    // Files the run must add to the two inputs. An empty list means that it must leave none.
    std::vector<std::string> newFiles;
    int status = 0;        // 2: the routine and method select nothing
};

class EchoLines : public ::testing::TestWithParam<EchoCase> {};

// Runs one command line and checks the exit status, then the output, then the directory. The
// status is asserted first because the remaining checks mean little after an unexpected exit.
TEST_P(EchoLines, AfterTheBanner) {
    const EchoCase& c = GetParam();
    Workspace ws = preparedWorkspace();
    const RunResult r = ws.run(words(c.args));
    ASSERT_TRUE(exitedWith(r, c.status));
    const std::string rest = afterBanner(r.out);
    if (c.whole) {
        EXPECT_EQ(rest, c.expected);
    } else {
        EXPECT_TRUE(startsWith(rest, c.expected)) << "expected the output to begin with\n"
                                                  << c.expected << "\n--- got ---\n"
                                                  << rest;
    }
    // The expected list is inputs plus new files, compared for equality, so a missing input, a
    // missing result and a stray extra file all fail.
    std::vector<std::string> expectedNames = kInputs;
    expectedNames.insert(expectedNames.end(), c.newFiles.begin(), c.newFiles.end());
    // New names were appended at the end, but a name such as k_k2_... belongs before prior_a.txt,
    // so the list is sorted before it is compared.
    std::sort(expectedNames.begin(), expectedNames.end());
    EXPECT_EQ(ws.names(), expectedNames);
}

INSTANTIATE_TEST_SUITE_P(
    Combinations, EchoLines,
    ::testing::Values(
        EchoCase{"routine1_k", "1 w/ two_groups.txt k 2 5 7",
                 head(kR1, "k") + "K: 2\nEMnum: 5\nseed: 7\n\n\n", false, {"k_k2_EMnum5_seed7_two_groups.txt"}},
        EchoCase{"routine1_m", "1 w/ two_groups.txt m 2 5 7",
                 head(kR1, "m") + "K: 2\nEMnum: 5\nseed: 7\n\n\n", false, {"m_k2_EMnum5_seed7_two_groups.txt"}},
        EchoCase{"routine1_p", "1 w/ two_groups.txt p 2 5 7 0.50",
                 head(kR1, "p") + "K: 2\nEMnum: 5\nseed: 7\nlambda: 0.5\n\n\nifound: ", false,
                 {"p_k2_lambda0.5_EMnum5_seed7_two_groups.txt"}},
        EchoCase{"routine1_w", "1 w/ two_groups.txt w 2 5 7 0.50 0.25 10 prior_a.txt",
                 head(kR1, "w") +
                     "K: 2\nEMnum: 5\nseed: 7\nlambda: 0.5\nalpha: 0.25\ntau: 10\npriorInfoFileName: prior_a.txt\n\n\n\n"
                     "priorInfo: w/prior_a.txt\n0\t0\t0\n0\t1\t2\nrandom initial error: ",
                 false, {"w_k2_lambda0.5_alpha0.25_tau10._EMnum5_seed7_two_groups.txt"}},
        EchoCase{"routine2_p", "2 w/ two_groups.txt p 1 1 0 1 1 2 3 2",
                 head(kR2, "p") +
                     "min_k: 1\nmax_k: 1\nmin_lambda: 0\nmax_lambda: 1\nint_lambda: 1\nEMnum: 2\nseed: 3\nCVnum: 2\n\n\n0\n",
                 false, {"parEst_p_k1_1_lambda0._1._1._EMnum2_CVnum2_two_groups.txt"}},
        EchoCase{"routine3_p", "3 w/ two_groups.txt p 1 1 0 1 1 2 3 2",
                 head(kR3, "p") +
                     "min_k: 1\nmax_k: 1\nmin_lambda: 0\nmax_lambda: 1\nint_lambda: 1\nEMnum: 2\nseed: 3\nCVnum: 2\n\n\n0\n",
                 false, {"parEst_p_k1_1_lambda0._1._1._EMnum2_CVnum2_two_groups.txt"}},
        EchoCase{"routine2_k", "2 w/ two_groups.txt k 1 3 4 5 6 0.50",
                 head(kR2, "k") + "min_k: 1\nmax_k: 3\nEMnum: 4\nseed: 5\nCVnum: 6\nsubPerc: 0.5\n\n\n", true, {}},
        EchoCase{"routine3_k", "3 w/ two_groups.txt k 2 2 1 9 3 1234567",
                 head(kR3, "k") + "min_k: 2\nmax_k: 2\nEMnum: 1\nseed: 9\nCVnum: 3\nsubPerc: 1.23457e+006\n\n\n", true, {}},
        EchoCase{"routine2_m", "2 w/ two_groups.txt m 3 1 4 5 6 1e-7",
                 head(kR2, "m") + "min_k: 3\nmax_k: 1\nEMnum: 4\nseed: 5\nCVnum: 6\nsubPerc: 1e-007\n\n\n", true, {}},
        EchoCase{"routine3_m", "3 w/ two_groups.txt m 3 1 4 5 6 x",
                 head(kR3, "m") + "min_k: 3\nmax_k: 1\nEMnum: 4\nseed: 5\nCVnum: 6\nsubPerc: 0\n\n\n", true, {}},
        // No routine line for other routine numbers; the data file is still read, and
        // the exit status says that nothing was selected.
        EchoCase{"routine4", "4 w/ two_groups.txt k 2 5 7", head("", "k"), true, {}, 2},
        EchoCase{"routine0", "0 w/ two_groups.txt p", head("", "p"), true, {}, 2},
        EchoCase{"routine1_other_letter", "1 w/ two_groups.txt x 2 5 7", head(kR1, "x"), true, {}, 2},
        // Routine 2 with w ends after the size line without reading arguments 5 and beyond.
        EchoCase{"routine2_w", "2 w/ two_groups.txt w", head(kR2, "w"), true, {}, 2},
        EchoCase{"routine3_w", "3 w/ two_groups.txt w 1 2", head(kR3, "w"), true, {}, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Conversions of the positional arguments

struct ConversionCase {
    const char* name;
    std::string args;
    int status;
    // Chosen to show the value after conversion, so a row can tell a wrong conversion from a wrong
    // file name.
    std::string line;      // an echo line that must appear (whole line)
    std::string fileName;  // the result file that must appear in w/, or empty for none
};

class Conversions : public ::testing::TestWithParam<ConversionCase> {};

// Each row looks at one converted argument in two places, the echo line and the result file name,
// because the two do not always format a number alike.
TEST_P(Conversions, EchoAndFileName) {
    const ConversionCase& c = GetParam();
    Workspace ws = preparedWorkspace();
    const RunResult r = ws.run(words(c.args));
    ASSERT_TRUE(exitedWith(r, c.status));
    // The line feeds on both sides force a match of the whole line: "K: 5" accepts neither "K: 50"
    // nor "K: 5x".
    EXPECT_TRUE(contains(r.out, "\n" + c.line + "\n")) << "missing line '" << c.line << "' in\n" << r.out;
    std::vector<std::string> expectedNames = kInputs;
    // Without a file name the directory must still hold just the two inputs, which is how the rows
    // that end early show that no result was written.
    if (!c.fileName.empty()) expectedNames.push_back(c.fileName);
    std::sort(expectedNames.begin(), expectedNames.end());
    EXPECT_EQ(ws.names(), expectedNames);
}

// Conversion takes the longest numeric start of an argument and gives 0 if there is none: 5x gives
// 5, 8.9 gives 8 for the whole number seed, 2.5xyz gives 2.5 and abc gives 0. A K of 0 is echoed
// and then ends with status 1 and no file, whereas a lambda of 0 runs normally. Echo and file name
// differ in format: 1234567 is 1.23457e+006 in the first and 1.23e+006 in the second, and 1
// becomes "1." in the name.
INSTANTIATE_TEST_SUITE_P(
    Arguments, Conversions,
    ::testing::Values(
        ConversionCase{"K_5x", "1 w/ two_groups.txt k 5x 2 1", 0, "K: 5", "k_k5_EMnum2_seed1_two_groups.txt"},
        ConversionCase{"K_x", "1 w/ two_groups.txt k x 2 1", 1, "K: 0", ""},
        ConversionCase{"EMnum_plus", "1 w/ two_groups.txt k 2 +3 1", 0, "EMnum: 3", "k_k2_EMnum3_seed1_two_groups.txt"},
        ConversionCase{"seed_trailing", "1 w/ two_groups.txt m 2 3 8.9", 0, "seed: 8", "m_k2_EMnum3_seed8_two_groups.txt"},
        ConversionCase{"lambda_0_50", "1 w/ two_groups.txt p 1 2 3 0.50", 0, "lambda: 0.5",
                       "p_k1_lambda0.5_EMnum2_seed3_two_groups.txt"},
        ConversionCase{"lambda_1", "1 w/ two_groups.txt p 1 2 3 1", 0, "lambda: 1", "p_k1_lambda1._EMnum2_seed3_two_groups.txt"},
        ConversionCase{"lambda_small", "1 w/ two_groups.txt p 1 2 3 0.000001", 0, "lambda: 1e-006",
                       "p_k1_lambda1.e-006_EMnum2_seed3_two_groups.txt"},
        ConversionCase{"lambda_large", "1 w/ two_groups.txt p 1 2 3 1234567", 0, "lambda: 1.23457e+006",
                       "p_k1_lambda1.23e+006_EMnum2_seed3_two_groups.txt"},
        ConversionCase{"lambda_tiny", "1 w/ two_groups.txt p 1 2 3 1e-7", 0, "lambda: 1e-007",
                       "p_k1_lambda1.e-007_EMnum2_seed3_two_groups.txt"},
        ConversionCase{"lambda_letters", "1 w/ two_groups.txt p 1 2 3 abc", 0, "lambda: 0",
                       "p_k1_lambda0._EMnum2_seed3_two_groups.txt"},
        ConversionCase{"lambda_prefix", "1 w/ two_groups.txt p 1 2 3 2.5xyz", 0, "lambda: 2.5",
                       "p_k1_lambda2.5_EMnum2_seed3_two_groups.txt"},
        ConversionCase{"alpha_tau", "1 w/ two_groups.txt w 1 2 3 1 0.1234 0.001 prior_a.txt", 0, "tau: 0.001",
                       "w_k1_lambda1._alpha0.1234_tau1.e-003_EMnum2_seed3_two_groups.txt"},
        // The method is the first character of its argument; capitals select nothing.
        ConversionCase{"method_kmeans", "1 w/ two_groups.txt kmeans 2 2 1", 0, "clustMethod: k",
                       "k_k2_EMnum2_seed1_two_groups.txt"},
        ConversionCase{"method_penalized", "1 w/ two_groups.txt penalized 1 2 1 1", 0, "clustMethod: p",
                       "p_k1_lambda1._EMnum2_seed1_two_groups.txt"},
        ConversionCase{"method_K", "1 w/ two_groups.txt K 2 2 1", 2, "clustMethod: K", ""},
        ConversionCase{"method_P", "1 w/ two_groups.txt P 2 2 1 1", 2, "clustMethod: P", ""},
        ConversionCase{"method_P_routine2", "2 w/ two_groups.txt P 1 1 0 1 1 2 3 2", 2, "clustMethod: P", ""},
        // Further arguments are ignored.
        ConversionCase{"extra_arguments", "1 w/ two_groups.txt k 2 2 1 extra --threads 3", 0, "seed: 1",
                       "k_k2_EMnum2_seed1_two_groups.txt"}),
    [](const auto& info) { return std::string(info.param.name); });

// A capital method letter ends the program right after the size line, with exit
// status 2 and the list of routines and methods.
TEST(Conversions, CapitalMethodEndsAfterTheSizeLine) {
    Workspace ws = preparedWorkspace();
    const RunResult r = ws.run(words("1 w/ two_groups.txt K 2 2 1"));
    ASSERT_TRUE(exitedWith(r, 2));
    // Compared for equality, so the K, EMnum and seed lines must be absent even though their
    // values were given on the command line.
    EXPECT_EQ(afterBanner(r.out), head(kR1, "K"));
    EXPECT_TRUE(startsWith(r.err, "darvolune: routine 1 with clustMethod 'K' selects nothing")) << r.err;
    // One entry stands for the whole list of valid combinations; the other entries are not checked
    // here.
    EXPECT_TRUE(contains(r.err, "routine 1, method k: K-means\n")) << r.err;
}

// Text arguments are taken whole: a long data file name works and reaches the result name.
TEST(Conversions, LongTextArgumentsAreTakenWhole) {
    // The data name has 184 characters and the directory 121. The result name adds an 18 character
    // prefix, giving 202, which stays below the usual limit of 255 for a single file name; keep
    // that in mind when lengthening it.
    const std::string dataName = std::string(180, 'd') + ".txt";
    const std::string dirName = std::string(120, 'x') + "/";
    Workspace ws;
    // The directory has to exist before the copy, because copy_file does not create parent
    // directories.
    fs::create_directories(ws / dirName);
    fs::copy_file(fixturesDir() / "runs/two_groups.txt", ws / dirName / dataName);
    const RunResult r = ws.run({"1", dirName, dataName, "k", "2", "2", "1"});
    ASSERT_TRUE(exitedWith(r, 0));
    EXPECT_TRUE(contains(r.out, "\nworkingDir: " + dirName + "\noldDataFileName: " + dataName + "\n"));
    // The result is expected beside the data file, with the complete data file name, extension
    // included, after the parameter prefix.
    EXPECT_TRUE(fs::is_regular_file(ws / dirName / ("k_k2_EMnum2_seed1_" + dataName)));
}

// ---------------------------------------------------------------------------
// Usage errors: too few positional arguments, bad options.

TEST(Usage, TooFewArgumentsForEachCombination) {
    // The required count depends on routine and method. Routine 1 with p needs eight arguments and
    // its row gives seven; with w it needs eleven and gets ten; routine 2 with p needs twelve and
    // gets eleven. A routine number that selects nothing still needs the method, so the last row
    // is short as well.
    const std::vector<std::string> cases = {
        "",
        "1",
        "1 w/",
        "1 w/ two_groups.txt",
        "1 w/ two_groups.txt k 2 5",
        "1 w/ two_groups.txt m 2",
        "1 w/ two_groups.txt p 2 5 7",
        "1 w/ two_groups.txt w 2 5 7 1 0.5 1",
        "2 w/ two_groups.txt p 1 2 0 1 2 2 3",
        "3 w/ two_groups.txt p 1 2 0 1 2 2 3",
        "2 w/ two_groups.txt k 1 2 3 4 5",
        "3 w/ two_groups.txt m 1 2 3 4 5",
        "4 w/ two_groups.txt",
    };
    for (const std::string& args : cases) {
        SCOPED_TRACE("arguments '" + args + "'");
        Workspace ws = preparedWorkspace();
        // Input is supplied although none should be read; without it, the check on stdinConsumed
        // below would prove nothing.
        const RunResult r = ws.run(words(args), std::string("5\n"));
        ASSERT_TRUE(exitedWith(r, 2));
        // Not even the banner may appear, so the argument count has to be checked before anything
        // is printed.
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(contains(r.err, "usage")) << r.err;
        EXPECT_EQ(ws.names(), kInputs);
        // A usage error ends at once, without the pause that follows a data file that cannot be
        // opened.
        EXPECT_EQ(r.stdinConsumed, 0);
    }
    // The same count with a data file that does not exist: still a usage error, so the
    // file is not even looked at.
    Workspace ws = preparedWorkspace();
    const RunResult r = ws.run(words("1 w/ missing.txt p 2 5 7"));
    ASSERT_TRUE(exitedWith(r, 2));
    EXPECT_EQ(r.out, "");
    // Only the name followed by a colon and a blank is ruled out, so the usage message remains
    // free to quote the argument itself.
    EXPECT_FALSE(contains(r.err, "missing.txt: ")) << r.err;
}

TEST(Usage, HelpAndVersion) {
    for (const std::string option : {"--help", "-h"}) {
        SCOPED_TRACE(option);
        Workspace ws = preparedWorkspace();
        const RunResult r = ws.run({option});
        ASSERT_TRUE(exitedWith(r, 0));
        EXPECT_TRUE(contains(r.out, "usage")) << r.out;
        // The default thread count as the program takes it: the CPU affinity, not the
        // machine's hardware threads.
        EXPECT_TRUE(contains(r.out, "--threads N      use N threads (default: the CPUs this process may run on, its "
                                    "CPU affinity)\n"))
            << r.out;
        EXPECT_FALSE(contains(r.out, "hardware threads")) << r.out;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(ws.names(), kInputs);
        // Before positional arguments it wins over them: nothing runs.
        const RunResult r2 = ws.run({option, "1", "w/", "two_groups.txt", "k", "2", "5", "7"});
        ASSERT_TRUE(exitedWith(r2, 0));
        // Equality with the plain help run shows that the positional arguments add neither banner
        // nor echo lines.
        EXPECT_EQ(r2.out, r.out);
        EXPECT_EQ(ws.names(), kInputs);
    }
    Workspace ws = preparedWorkspace();
    const RunResult r = ws.run({"--version"});
    ASSERT_TRUE(exitedWith(r, 0));
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> lines = splitLines(r.out);
    ASSERT_EQ(lines.size(), 1u) << r.out;
    // Any digit will do, so the test need not change when the version number does.
    EXPECT_NE(lines[0].find_first_of("0123456789"), std::string::npos) << r.out;
    // The banner starts with a row of asterisks, so their absence shows that it was not printed.
    EXPECT_EQ(r.out.find("****"), std::string::npos);
}

// Apart from the lone --threads, each row ends in a valid command line, so only the option can
// cause the failure. Thread counts are read more strictly than positional numbers: 2x is refused
// here, while a K of 5x is taken as 5. The --thread row shows that a shortened option name is not
// accepted as --threads.
TEST(Usage, BadOptions) {
    const std::vector<std::vector<std::string>> cases = {
        {"--threads", "0", "1", "w/", "two_groups.txt", "k", "2", "5", "7"},
        {"--threads", "abc", "1", "w/", "two_groups.txt", "k", "2", "5", "7"},
        {"--threads", "-2", "1", "w/", "two_groups.txt", "k", "2", "5", "7"},
        {"--threads", "2x", "1", "w/", "two_groups.txt", "k", "2", "5", "7"},
        {"--threads", "", "1", "w/", "two_groups.txt", "k", "2", "5", "7"},
        {"--threads"},
        {"--frobnicate", "1", "w/", "two_groups.txt", "k", "2", "5", "7"},
        {"--thread", "2", "1", "w/", "two_groups.txt", "k", "2", "5", "7"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        Workspace ws = preparedWorkspace();
        const RunResult r = ws.run(args);
        ASSERT_TRUE(exitedWith(r, 2));
        EXPECT_EQ(r.out, "");
        // Asks only for some message, leaving its wording open.
        EXPECT_NE(r.err, "");
        EXPECT_EQ(ws.names(), kInputs);
    }
}

TEST(Usage, OptionsBeforeThePositionalArguments) {
    // Two workspaces are needed because both runs write the same file name; in a shared one the
    // second result would replace the first and the comparison would check a file against itself.
    Workspace plain = preparedWorkspace();
    Workspace withOptions = preparedWorkspace();
    const RunResult a = plain.run(words("1 w/ two_groups.txt k 2 5 7"));
    const RunResult b = withOptions.run(words("--threads 3 1 w/ two_groups.txt k 2 5 7"));
    ASSERT_TRUE(exitedWith(a, 0));
    ASSERT_TRUE(exitedWith(b, 0));
    // Holds only if the thread count is never echoed and does not change the printed results.
    EXPECT_EQ(b.out, a.out);
    EXPECT_EQ(withOptions.read("w/k_k2_EMnum5_seed7_two_groups.txt"), plain.read("w/k_k2_EMnum5_seed7_two_groups.txt"));
}

// ---------------------------------------------------------------------------
// A data file that cannot be opened: the "Failed reading" line, one pause, the reason
// on standard error, exit status 1.

TEST(MissingDataFile, FailedReadingLineAndOnePause) {
    // The path is the directory argument and the file name joined with nothing between them, so
    // the directory part must bring its own slash.
    struct MissingCase {
        std::string args;
        std::string routineLine;
        std::string method;
        std::string path;
    };
    // Every row has its full number of arguments, since a short one would end as a usage error
    // with status 2. In the last row the directory is missing, not the file, and the routine
    // selects nothing; status 1 is still expected, so the failed open is reported before the
    // selection is judged.
    const std::vector<MissingCase> cases = {
        {"1 w/ nope.txt k 2 5 7", kR1, "k", "w/nope.txt"},
        {"1 w/ nope.txt m 2 5 7", kR1, "m", "w/nope.txt"},
        {"1 w/ nope.txt p 2 5 7 1", kR1, "p", "w/nope.txt"},
        {"1 w/ nope.txt w 2 5 7 1 0.5 1 prior_a.txt", kR1, "w", "w/nope.txt"},
        {"2 w/ nope.txt p 1 2 0 1 2 2 3 2", kR2, "p", "w/nope.txt"},
        {"4 nowhere/ two_groups.txt k", "", "k", "nowhere/two_groups.txt"},
    };
    for (const MissingCase& c : cases) {
        // An unset input stands for /dev/null, where the pause meets the end of input at once and
        // the program must still finish with status 1. The second round offers a line to read.
        for (const std::optional<std::string>& input : {std::optional<std::string>(), std::optional<std::string>("5\n")}) {
            SCOPED_TRACE(c.args + (input ? " with stdin 5" : " with /dev/null"));
            Workspace ws = preparedWorkspace();
            RunOptions options;
            options.stdinText = input;
            const RunResult r = ws.run(words(c.args), options);
            ASSERT_TRUE(exitedWith(r, 1));
            // Splits after the first slash and leaves the slash with the directory: "w/nope.txt"
            // gives "w/" and "nope.txt", the two values as they are echoed.
            const std::string dir = c.path.substr(0, c.path.find('/') + 1);
            const std::string file = c.path.substr(c.path.find('/') + 1);
            // The text ends with the failure line, so neither the size line nor any parameter echo
            // may follow a failed open.
            EXPECT_EQ(afterBanner(r.out), c.routineLine + "workingDir: " + dir + "\noldDataFileName: " + file +
                                              "\nclustMethod: " + c.method + "\nFailed reading " + c.path + "\n");
            EXPECT_TRUE(contains(r.err, c.path)) << r.err;
            EXPECT_TRUE(contains(r.err, "No such file or directory")) << r.err;
            if (input) {
                // Requires just more than zero, as a buffered read can take more bytes than the
                // pause itself uses.
                EXPECT_GT(r.stdinConsumed, 0) << "the pause did not read standard input";
            }
            EXPECT_EQ(ws.names(), kInputs);
        }
    }
}

}  // namespace
}  // namespace e2e
