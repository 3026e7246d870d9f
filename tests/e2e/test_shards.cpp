// The estimation beyond one process, through the built program: shards (--shard I/N)
// merged by "darvolune merge" in any order, each shard on its own thread count, give the
// single run's report, picture and console text byte for byte; the merge refuses parts
// that are missing, given twice, damaged or of another estimation, and writes nothing
// then; a shard that fails leaves no part. The Snakemake example runs as a workflow, and
// on a build with MPI the estimation over 1, 3 and 4 ranks gives the single run's bytes.
#include <cstdlib>

#include "estimation/report_plot.hpp"
#include "harness.hpp"

namespace e2e {
namespace {

// The folder comes from the DARVOLUNE_EXAMPLES macro, so the build has to define it as the path of
// the examples.
fs::path examplesDir() { return fs::path(DARVOLUNE_EXAMPLES); }

// One estimation given through the positional command line. commandLine() turns it into arguments
// and reportName() predicts the file it writes; both read positional by index, so the order of its
// ten entries is fixed. Index 8 is the seed, which the tests of foreign parts change.
struct EstimationCase {
    std::string name;
    std::string dataName;
    std::string data;
    std::vector<std::string> options;     // before the positional arguments
    std::vector<std::string> positional;  // after routine, folder, data file
    // When set, runSingle() and the merge get --plot. The shards are run without it, because
    // --shard together with --plot is refused.
    bool plot = false;
};

std::string bundled() { return readFile(examplesDir() / "ALL_300x40.txt"); }

// Several tests take entry 0 as their base estimation, and the Slurm and Snakemake examples have
// to describe that same estimation, so a change to its arguments must be carried over to them.
const std::vector<EstimationCase>& estimationCases() {
    static const std::vector<EstimationCase> cases = {
        {"bundled_routine2", "ALL_300x40.txt", bundled(), {}, {"2", "p", "2", "5", "0.5", "2", "4", "3", "1", "3"}},
        {"bundled_routine3_plot",
         "ALL_300x40.txt",
         bundled(),
         {},
         {"3", "p", "3", "6", "0.2", "1.5", "3", "4", "11", "2"},
         true},
        // Starts end at the iteration limit: the merge warns about all of them at once.
        {"missing_values_iteration_limit",
         "generated.txt",
         generatedData(150, 6, 3, 0.1, 6.0, 5),
         {"--max-iterations", "2"},
         {"2", "p", "1", "4", "0", "3", "2", "4", "5", "2"}},
        // K up to beyond the number of objects: NA cells, one repetition (no spread).
        {"missing_values_small",
         "tiny.txt",
         generatedData(12, 4, 2, 0.15, 3.0, 9),
         {},
         {"2", "p", "4", "13", "0.5", "1", "1", "2", "3", "1"},
         true},
    };
    return cases;
}

// The extra options go between the case's own options and the routine number. With {"--shard",
// "1/2"} the first case becomes: --shard 1/2 2 w/ ALL_300x40.txt p 2 5 0.5 2 4 3 1 3. An extra
// option that lacks its value therefore swallows the routine number, which
// BadShardOptionsAreRefused relies on.
std::vector<std::string> commandLine(const EstimationCase& c, const std::vector<std::string>& extra) {
    std::vector<std::string> args = c.options;
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(c.positional[0]);
    args.push_back("w/");
    args.push_back(c.dataName);
    args.insert(args.end(), c.positional.begin() + 1, c.positional.end());
    return args;
}

// The report's name as the program gives it, from the positional arguments.
std::string reportName(const EstimationCase& c) {
    // For the first case the result is parEst_p_k2_5_lambda0.5_2._4._EMnum3_CVnum3_ALL_300x40.txt.
    // The seed, p[8], is not part of the name, so runs that differ only in the seed write to the
    // same file.
    const auto& p = c.positional;
    auto real = [](const std::string& s) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%.3g", std::strtod(s.c_str(), nullptr));
        std::string out = buffer;
        // A whole number keeps a trailing point: "2" becomes "2.", while "0.5" stays as it is. A
        // number that %.3g writes with an exponent, such as 1000 as "1e+03", gets no point.
        if (out.find('.') == std::string::npos && out.find('e') == std::string::npos) out += '.';
        return out;
    };
    return "parEst_p_k" + p[2] + "_" + p[3] + "_lambda" + real(p[4]) + "_" + real(p[5]) + "_" + real(p[6]) + "_EMnum" +
           p[7] + "_CVnum" + p[9] + "_" + c.dataName;
}

// The warnings of the estimation itself (those about the arguments come before it, from
// every shard, and are not repeated by the merge).
std::string warningLines(const std::string& err) {
    // Both the prefix and the phrase must match, and the kept lines stay in their order, so
    // comparing two results also compares how many such warnings there were.
    std::string out;
    for (const std::string& line : splitLines(err)) {
        if (startsWith(line, "darvolune: warning: ") && contains(line, "random starts reached the limit")) {
            out += line + "\n";
        }
    }
    return out;
}

// The reference that the sharded, ranked and workflow runs are compared with. The warnings are
// already filtered by warningLines(), and the picture is empty for a case without a plot.
struct SingleRun {
    std::string out;
    std::string warnings;
    std::string report;
    std::string picture;
};

// Runs the estimation once on 3 threads, reads its outputs into memory and deletes them.
// Afterwards w/ holds the data file alone, which the later checks for stray files depend on.
SingleRun runSingle(const Workspace& ws, const EstimationCase& c) {
    std::vector<std::string> extra = {"--threads", "3"};
    if (c.plot) extra.push_back("--plot");
    const RunResult r = ws.run(commandLine(c, extra));
    // EXPECT rather than ASSERT, because the fatal assertions of GoogleTest can only be used in
    // functions that return void.
    EXPECT_TRUE(exitedWith(r, 0));
    SingleRun single{r.out, warningLines(r.err), ws.read("w/" + reportName(c)), ""};
    fs::remove(ws / "w" / reportName(c));
    if (c.plot) {
        // The picture's name is derived by the program's own function from the report's name and
        // the data file's name, so the test doesn't spell out that rule a second time.
        const std::string svg = "w/" + darvolune::estimationSvgFileName(reportName(c), c.dataName);
        single.picture = ws.read(svg);
        fs::remove(ws / svg);
    }
    // Shows that the run wrote nothing besides the report and the picture just removed, and that
    // the data file is still there.
    EXPECT_EQ(ws.names(), std::vector<std::string>{c.dataName});
    return single;
}

// Runs the N shards of an estimation (shard i on 1 + i % 4 threads); their parts in
// parts-N/.
std::vector<std::string> runShards(const Workspace& ws, const EstimationCase& c, int n, const SingleRun& single) {
    // The folder has to exist before the first shard runs: a part in a folder that doesn't exist
    // is an error, as LeavesNoPart shows.
    fs::create_directories(ws / ("parts-" + std::to_string(n)));
    std::vector<std::string> parts;
    for (int i = 1; i <= n; ++i) {
        const std::string part = "parts-" + std::to_string(n) + "/" + std::to_string(i) + ".part";
        // The thread counts for shards 1, 2, 3, 4 are 2, 3, 4, 1, so parts made with different
        // thread counts meet in one merge.
        const RunResult r =
            ws.run(commandLine(c, {"--threads", std::to_string(1 + i % 4), "--shard",
                                   std::to_string(i) + "/" + std::to_string(n), "--shard-output", part}));
        EXPECT_TRUE(exitedWith(r, 0)) << "shard " << i << " of " << n;
        // The console text up to the estimation, and nothing of the estimation's own.
        EXPECT_TRUE(startsWith(single.out, r.out) && startsWith(single.out.substr(r.out.size()), "0\n"))
            << "shard " << i << " of " << n << " printed:\n"
            << r.out;
        parts.push_back(part);
    }
    // The parts lie in parts-N/, outside w/, so a new name in w/ can only be an output that a
    // shard should have left to the merge.
    EXPECT_EQ(ws.names(), std::vector<std::string>{c.dataName}) << "a shard wrote a report";
    return parts;
}

// GoogleTest finds this through the namespace of the type and shows the case by its name when a
// test fails. Without it the parameter would be printed as a dump of its bytes.
void PrintTo(const EstimationCase& c, std::ostream* out) { *out << c.name; }

class ShardsMerged : public ::testing::TestWithParam<EstimationCase> {};

TEST_P(ShardsMerged, AreTheSingleRunByteForByte) {
    const EstimationCase& c = GetParam();
    Workspace ws;
    ws.write("w/" + c.dataName, c.data);
    const SingleRun single = runSingle(ws, c);
    // Makes sure that this case really reaches the iteration limit. If it stopped doing so, the
    // comparison of warnings below would hold between two empty strings and prove nothing.
    if (c.name == "missing_values_iteration_limit") {
        ASSERT_TRUE(contains(single.warnings, "iteration")) << single.warnings;
    }
    for (int n : {1, 2, 3, 4, 7}) {
        SCOPED_TRACE(std::to_string(n) + " shards");
        std::vector<std::string> parts = runShards(ws, c, n, single);
        // Any order: the last first, then the rest rotated.
        std::rotate(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(parts.size() / 2), parts.end());
        // Together with the rotation this gives 1 3 2 for three parts, 2 1 4 3 for four and 3 2 1
        // 7 6 5 4 for seven.
        std::reverse(parts.begin(), parts.end());
        const std::string merged = "merged-" + std::to_string(n) + ".txt";
        std::vector<std::string> args = {"merge", "-o", merged};
        // The picture is asked for here and not from the shards, so it has to be drawn from what
        // the parts carry.
        if (c.plot) args.push_back("--plot");
        args.insert(args.end(), parts.begin(), parts.end());
        const RunResult r = ws.run(args);
        // Fatal, since without a merged report the comparisons that follow would only repeat the
        // same failure.
        ASSERT_TRUE(exitedWith(r, 0));
        // The shards printed only the beginning of this text; the merge has to print the whole of
        // it, beginning included.
        EXPECT_EQ(r.out, single.out);
        EXPECT_EQ(warningLines(r.err), single.warnings);
        EXPECT_EQ(ws.read(merged), single.report);
        if (c.plot) {
            // The merged report has another name than the single run's, so the picture's file name
            // differs too, while its bytes must not.
            EXPECT_EQ(ws.read(darvolune::estimationSvgFileName(merged, c.dataName)), single.picture);
        }
    }
}

// The last argument names each test after its case. GoogleTest wants such names unique and without
// spaces or dashes, hence the underscores in the case names.
INSTANTIATE_TEST_SUITE_P(Estimations, ShardsMerged, ::testing::ValuesIn(estimationCases()),
                         [](const auto& info) { return info.param.name; });

// A workspace with the three parts of an estimation, a part of a 2-shard split, parts
// of other data (one value changed) and of another seed.
class MergeRefusal : public ::testing::Test {
protected:
    // The order of the steps matters: a part reflects the data file as it is when its shard runs.
    // The good parts, the half and the other seed are made from the original data, then the file
    // is changed for otherdata.part alone, and at the end the original is put back.
    void SetUp() override {
        c_ = estimationCases()[0];
        ws_.write("w/" + c_.dataName, c_.data);
        for (int i = 1; i <= 3; ++i) shard(i, 3, c_, std::to_string(i) + ".part");
        shard(2, 2, c_, "half.part");
        EstimationCase otherSeed = c_;
        // Index 8 is the seed, 1 in the original, which is the value the refusal message names.
        otherSeed.positional[8] = "2";
        shard(3, 3, otherSeed, "seed2.part");
        std::string data = c_.data;
        // The two inner searches lead to the start of the third line, the outer one to its first
        // tab, and the character after that tab is overwritten with 9. The file keeps its length
        // and layout and only one value differs, provided that the character was not a 9 already.
        data.replace(data.find('\t', data.find("\n", data.find("\n") + 1) + 1) + 1, 1, "9");
        ws_.write("w/" + c_.dataName, data);
        shard(3, 3, c_, "otherdata.part");
        ws_.write("w/" + c_.dataName, c_.data);
    }
    void shard(int i, int n, const EstimationCase& c, const std::string& part) {
        const RunResult r =
            ws_.run(commandLine(c, {"--shard", std::to_string(i) + "/" + std::to_string(n), "--shard-output", part}));
        // A failure here leaves only this helper, so SetUp goes on with its next step, but
        // GoogleTest then skips the body of the test.
        ASSERT_TRUE(exitedWith(r, 0));
    }
    EstimationCase c_;
    Workspace ws_;
};

TEST_F(MergeRefusal, NamesWhatIsMissingDuplicatedOrForeignAndWritesNothing) {
    const std::string good = ws_.read("3.part");
    // One count changed into another well-formed count.
    std::string damaged = good;
    // Finds the line that begins with "scattered " and takes the last character before its line
    // break, which is the last digit of that line's last number.
    const std::size_t last = damaged.find('\n', damaged.find("\nscattered ") + 1) - 1;
    // A number ending in 12 then ends in 13, and one ending in 19 ends in 18. The length and the
    // form stay valid, so only the digest can tell that the part was changed.
    damaged[last] = damaged[last] == '9' ? '8' : static_cast<char>(damaged[last] + 1);
    ws_.write("damaged.part", damaged);
    // Cutting 40 characters off the end leaves a part whose beginning is intact.
    ws_.write("truncated.part", good.substr(0, good.size() - 40));
    ws_.write("report.txt", "\teta\tlambda=0.5\t\n");
    struct Case {
        std::string name;
        std::vector<std::string> parts;
        std::string message;
    };
    // Each message is searched for as a substring. For the damaged and the truncated part the line
    // number is left open, so the table doesn't depend on how long a part is.
    const std::vector<Case> cases = {
        {"missing", {"3.part", "1.part"}, "darvolune: shard 2 of 3 is missing"},
        {"duplicated",
         {"1.part", "2.part", "3.part", "2.part"},
         "shard 2 of 3 is given more than once: 2.part, 2.part"},
        {"other_split", {"1.part", "half.part", "3.part"}, "one is shard 1 of 3, the other shard 2 of 2"},
        {"other_seed",
         {"1.part", "2.part", "seed2.part"},
         "the parts 1.part and seed2.part are not of the same estimation: seed is 1"},
        {"other_data", {"1.part", "2.part", "otherdata.part"}, "their data files differ in content"},
        {"damaged", {"1.part", "2.part", "damaged.part"}, "part damaged.part, line "},
        {"truncated", {"1.part", "2.part", "truncated.part"}, "part truncated.part, line "},
        {"not_a_part", {"1.part", "report.txt"}, "not a part of a darvolune estimation"},
        {"nonexistent", {"1.part", "2.part", "4.part"}, "cannot open the part 4.part: No such file or directory"},
    };
    // Taken after the damaged files are written, so the list covers them and a later difference
    // comes from a merge alone.
    const std::vector<std::string> before = listNames(ws_.root());
    for (const Case& c : cases) {
        // Both a report and a picture are asked for, so the comparison of names below shows that
        // neither of them was left behind.
        std::vector<std::string> args = {"merge", "--plot", "-o", "merged.txt"};
        args.insert(args.end(), c.parts.begin(), c.parts.end());
        const RunResult r = ws_.run(args);
        // Parts that don't fit together end with status 1; a wrong command line ends with status
        // 2, as the next test checks.
        EXPECT_TRUE(exitedWith(r, 1)) << c.name;
        EXPECT_TRUE(contains(r.err, c.message)) << c.name << ": " << r.err;
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_EQ(listNames(ws_.root()), before) << c.name << ": a file was written";
    }
    // The table only asked for the part's name and a line. This run checks the reason too: the
    // changed digit is noticed through the digest.
    const RunResult damagedAlone = ws_.run({"merge", "-o", "merged.txt", "1.part", "2.part", "damaged.part"});
    EXPECT_TRUE(contains(damagedAlone.err, "does not match its digest")) << damagedAlone.err;
}

TEST_F(MergeRefusal, AMalformedMergeCommandLineIsAUsageError) {
    // In turn: no -o, no parts, -o without its value, and an unknown option. The first is an error
    // for these parts, made by the positional command line; parts of darvolune estimate can be
    // merged without -o, as EstimateShardsMerged does.
    const std::vector<std::vector<std::string>> lines = {{"merge", "1.part", "2.part", "3.part"},
                                                         {"merge", "-o", "merged.txt"},
                                                         {"merge", "-o"},
                                                         {"merge", "--bogus", "-o", "m.txt", "1.part"}};
    for (const auto& args : lines) {
        const RunResult r = ws_.run(args);
        EXPECT_TRUE(exitedWith(r, 2));
        EXPECT_TRUE(contains(r.err, "usage: darvolune merge")) << r.err;
        EXPECT_FALSE(ws_.exists("merged.txt"));
    }
    // Help that was asked for goes to standard output with status 0, whereas the same usage text
    // after a mistake goes to standard error with status 2.
    const RunResult help = ws_.run({"merge", "--help"});
    EXPECT_TRUE(exitedWith(help, 0));
    EXPECT_TRUE(startsWith(help.out, "usage: darvolune merge")) << help.out;
}

TEST(FailingShard, LeavesNoPart) {
    const EstimationCase c = estimationCases()[0];
    Workspace ws;
    ws.write("w/" + c.dataName, c.data);
    fs::create_directories(ws / "parts");
    // A part that cannot be created, and one whose writing fails (a file size limit).
    const RunResult noFolder = ws.run(commandLine(c, {"--shard", "1/2", "--shard-output", "nowhere/1.part"}));
    EXPECT_TRUE(exitedWith(noFolder, 1));
    EXPECT_TRUE(contains(noFolder.err, "cannot create the part nowhere/1.part")) << noFolder.err;
    // The data had already been read when the part was refused, so the part is created only after
    // reading.
    EXPECT_TRUE(contains(noFolder.out, "successfully read in")) << "refused before the data";
    // A complete run first, to learn how large the part is. Its success also shows that the
    // failure further down comes from the size limit and not from the options.
    const RunResult whole = ws.run(commandLine(c, {"--shard", "1/2", "--shard-output", "parts/1.part"}));
    ASSERT_TRUE(exitedWith(whole, 0));
    RunOptions limited;
    // Half of the real size means that writing has to break off partway, however long the part
    // happens to be.
    limited.fileSizeLimit = static_cast<long long>(fs::file_size(ws / "parts/1.part") / 2);
    // The complete part must go first; otherwise it could not be told apart from one that the
    // failing run left behind.
    fs::remove(ws / "parts/1.part");
    const RunResult tooLarge = ws.run(commandLine(c, {"--shard", "1/2", "--shard-output", "parts/1.part"}), limited);
    EXPECT_TRUE(exitedWith(tooLarge, 1));
    EXPECT_TRUE(contains(tooLarge.err, "cannot write the part parts/1.part: File too large")) << tooLarge.err;
    // The file was begun before the limit was hit, so an empty folder shows that the shard removed
    // what it had written.
    EXPECT_EQ(ws.names("parts"), std::vector<std::string>{});
    EXPECT_EQ(ws.names(), std::vector<std::string>{c.dataName});
    // Without --shard-output the part goes beside the report that a single run writes.
    const RunResult byDefault = ws.run(commandLine(c, {"--shard", "2/2"}));
    EXPECT_TRUE(exitedWith(byDefault, 0));
    // The default name is the report's name with the share appended, here .shard-2-of-2, and no
    // report is written beside it.
    EXPECT_EQ(ws.names(), (std::vector<std::string>{c.dataName, reportName(c) + ".shard-2-of-2"}));
}

TEST(FailingShard, BadShardOptionsAreRefused) {
    const EstimationCase c = estimationCases()[0];
    Workspace ws;
    ws.write("w/" + c.dataName, c.data);
    struct Case {
        std::vector<std::string> options;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"--shard", "0/3"}, "--shard 0/3: give the shard as I/N"},
        {{"--shard", "4/3"}, "--shard 4/3: give the shard as I/N"},
        {{"--shard=3"}, "--shard 3: give the shard as I/N"},
        {{"--shard", "a/b"}, "give the shard as I/N"},
        {{"--shard", "-1/3"}, "give the shard as I/N"},
        {{"--shard"}, "--shard 2: give the shard as I/N"},  // the routine number taken for the shard
        {{"--plot", "--shard", "1/2"}, "the picture is drawn by darvolune merge --plot"},
        {{"--shard-output", "x.part"}, "give --shard I/N too"},
    };
    for (const Case& k : cases) {
        const RunResult r = ws.run(commandLine(c, k.options));
        // These are mistakes in the command line, hence status 2, and not the 1 of a shard that
        // fails while it works.
        EXPECT_TRUE(exitedWith(r, 2)) << k.message;
        EXPECT_TRUE(contains(r.err, k.message)) << r.err;
        EXPECT_EQ(ws.names(), std::vector<std::string>{c.dataName});
    }
    // Other routines and methods have nothing to share out.
    const std::vector<std::vector<std::string>> others = {
        {"--shard", "1/2", "1", "w/", c.dataName, "k", "3", "2", "1"},
        {"--shard", "1/2", "2", "w/", c.dataName, "k", "2", "3", "2", "1", "2", "0.5"}};
    // The first line is routine 1, the second is routine 2 with k where the estimation has p. Both
    // shares are well formed, so the refusal is about the routine and the method.
    for (const auto& args : others) {
        const RunResult r = ws.run(args);
        EXPECT_TRUE(exitedWith(r, 2));
        EXPECT_TRUE(contains(r.err, "--shard divides the estimation of K and lambda")) << r.err;
        EXPECT_EQ(ws.names(), std::vector<std::string>{c.dataName});
    }
}

// ---------------------------------------------------------------------------
// darvolune estimate --shard I/N: the parts carry the format, the picture and the choice,
// and the merge writes what the single run writes, on standard error too.

struct SubcommandCase {
    std::string name;
    std::string dataName;
    std::string data;
    std::vector<std::string> options;  // the estimation's options, -o and DATA aside
    std::string output;                // -o ("-": standard output)
    std::string plot;                  // --plot FILE.svg, or empty
};

const std::vector<SubcommandCase>& subcommandCases() {
    // Twelve entries, the last of them, index 11, being the value of -s. The refusal test
    // overwrites that index to change the seed, so an option added here has to respect it.
    static const std::vector<std::string> grid = {"-k",     "2:4", "--lambda", "0.5:2", "--lambda-values", "4",
                                                  "-n",     "3",   "--splits", "3",     "-s",              "5"};
    // Appends to the shared options and leaves their indices as they are.
    auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> out = grid;
        out.insert(out.end(), more.begin(), more.end());
        return out;
    };
    // The refusal test takes entry 1 and drops its last two options to get back to the default
    // format, so that entry has to stay second and to end in --format classic.
    static const std::vector<SubcommandCase> cases = {
        {"tsv_choose_verbose_plot", "ALL_300x40.txt", bundled(), with({"--choose", "-v"}), "est.tsv", "scores.svg"},
        {"classic", "ALL_300x40.txt", bundled(), with({"--format", "classic"}), "est.txt", ""},
        // On standard output; a choice that reaches no score (a warning), json's choice.
        {"json_stdout_min_score", "ALL_300x40.txt", bundled(),
         with({"--format", "json", "--choose", "--min-score", "0.99"}), "-", ""},
        // Missing values, starts at the iteration limit: one warning for all shards.
        {"json_missing_values_iteration_limit", "generated.txt", generatedData(150, 6, 3, 0.1, 6.0, 5),
         with({"--format=json", "--max-iterations", "2", "-v", "--choose"}), "est.json", ""},
    };
    return cases;
}

void PrintTo(const SubcommandCase& c, std::ostream* out) { *out << c.name; }

// The estimate command line: the case's options, the threads, -o, --plot, extra, DATA.
std::vector<std::string> estimateLine(const SubcommandCase& c, const std::string& threads,
                                      const std::vector<std::string>& extra) {
    // DATA comes last and the extra options directly before it, so a shard's line equals the
    // single run's line with the shard options put in.
    std::vector<std::string> args = {"estimate"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {"--threads", threads, "-o", c.output});
    if (!c.plot.empty()) args.insert(args.end(), {"--plot", c.plot});
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(c.dataName);
    return args;
}

class EstimateShardsMerged : public ::testing::TestWithParam<SubcommandCase> {};

TEST_P(EstimateShardsMerged, AreTheSingleRunByteForByte) {
    const SubcommandCase& c = GetParam();
    Workspace ws;
    ws.write(c.dataName, c.data);
    const std::vector<std::string> initial = listNames(ws.root());
    // The json holds the command line: the single run's is shard 1's without its shard
    // options (shard 1 runs on 2 threads).
    const RunResult single = ws.run(estimateLine(c, "2", {}));
    ASSERT_TRUE(exitedWith(single, 0)) << single.err;
    // The result is taken from wherever the case sends it, so the same comparisons serve files and
    // standard output.
    const std::string result = c.output == "-" ? single.out : ws.read(c.output);
    // An empty result would let the comparisons below succeed without showing anything.
    ASSERT_FALSE(result.empty());
    const std::string picture = c.plot.empty() ? "" : ws.read(c.plot);
    // Removed so that the files found after a merge are the merge's own, and so that the shards
    // can be checked for writing none.
    if (c.output != "-") fs::remove(ws / c.output);
    if (!c.plot.empty()) fs::remove(ws / c.plot);
    ASSERT_EQ(listNames(ws.root()), initial);
    if (c.name == "json_missing_values_iteration_limit") {
        ASSERT_TRUE(contains(single.err, "random starts reached the limit")) << single.err;
    }
    for (int n : {1, 3, 4}) {
        SCOPED_TRACE(std::to_string(n) + " shards");
        const std::string folder = "parts-" + std::to_string(n);
        fs::create_directories(ws / folder);
        std::vector<std::string> parts;
        for (int i = 1; i <= n; ++i) {
            const std::string part = folder + "/" + std::to_string(i) + ".part";
            const RunResult r = ws.run(estimateLine(c, std::to_string(1 + i % 4),
                                                    {"--shard", std::to_string(i) + "/" + std::to_string(n),
                                                     "--shard-output=" + part}));
            ASSERT_TRUE(exitedWith(r, 0)) << "shard " << i << ": " << r.err;
            // Nothing may be printed even when the case's output is standard output; the
            // estimation itself is left to the merge.
            EXPECT_EQ(r.out, "");
            parts.push_back(part);
        }
        // The folders of earlier rounds stay, so the root gains one name for n = 1, two for n = 3
        // and three for n = 4. Another count in the loop above needs another term here.
        EXPECT_EQ(listNames(ws.root()).size(), initial.size() + (n == 1 ? 1 : n == 3 ? 2 : 3))
            << "a shard wrote an output";
        EXPECT_FALSE(c.output != "-" && ws.exists(c.output)) << "a shard wrote the estimation";
        std::reverse(parts.begin(), parts.end());
        // Without -o the estimation goes where the shards' -o said.
        std::vector<std::string> args = {"merge"};
        args.insert(args.end(), parts.begin(), parts.end());
        const RunResult r = ws.run(args);
        ASSERT_TRUE(exitedWith(r, 0)) << r.err;
        // All of standard error is compared, not only the filtered warnings as in ShardsMerged.
        // With -v this includes the verbose text, which must appear as one run would give it.
        EXPECT_EQ(r.err, single.err);
        EXPECT_EQ(c.output == "-" ? r.out : ws.read(c.output), result);
        if (c.output != "-") {
            EXPECT_EQ(r.out, "");
        }
        if (!c.plot.empty()) {
            EXPECT_EQ(ws.read(c.plot), picture);
        }
        // Without this the next round would find an output before its merge, and both the count of
        // names and the check that no shard wrote the estimation would fail.
        if (c.output != "-") fs::remove(ws / c.output);
        if (!c.plot.empty()) fs::remove(ws / c.plot);
    }
    // -o of the merge: elsewhere, and the summary names it.
    const std::string elsewhere = "merged.out";
    // Uses the parts that the round with n = 3 left behind, in the order 2, 3, 1, so 3 has to stay
    // among the counts above. For a case that writes to standard output, -o sends the result to a
    // file instead.
    std::vector<std::string> args = {"merge", "-o", elsewhere, "parts-3/2.part", "parts-3/3.part", "parts-3/1.part"};
    const RunResult r = ws.run(args);
    ASSERT_TRUE(exitedWith(r, 0)) << r.err;
    EXPECT_EQ(ws.read(elsewhere), result);
}

INSTANTIATE_TEST_SUITE_P(Formats, EstimateShardsMerged, ::testing::ValuesIn(subcommandCases()),
                         [](const auto& info) { return info.param.name; });

// Parts of another format, score threshold, picture, seed or of the classic line, a
// missing shard, --plot for parts that carry their own: refused, nothing written.
TEST(EstimateShardsRefused, MismatchedPartsAndBadShardOptions) {
    // A copy of the classic case. The variants below each change one thing in it, so that a
    // refusal can be traced to that one difference.
    SubcommandCase c = subcommandCases()[1];
    Workspace ws;
    ws.write(c.dataName, c.data);
    // Being a lambda that returns nothing, it may use the fatal assertion, but a failure ends only
    // this call and not the test.
    auto shard = [&](const SubcommandCase& k, const std::string& share, const std::string& part) {
        const RunResult r = ws.run(estimateLine(k, "2", {"--shard", share, "--shard-output", part}));
        ASSERT_TRUE(exitedWith(r, 0)) << r.err;
    };
    for (int i = 1; i <= 3; ++i) shard(c, std::to_string(i) + "/3", std::to_string(i) + ".part");
    SubcommandCase tsv = c;
    // Drops --format classic. The refusal message then calls the part's format tsv, which is what
    // darvolune estimate uses when none is given.
    tsv.options.resize(tsv.options.size() - 2);  // the default format
    shard(tsv, "3/3", "tsv.part");
    SubcommandCase score = c;
    score.options.insert(score.options.end(), {"--min-score", "0.5"});
    shard(score, "3/3", "score.part");
    SubcommandCase picture = c;
    picture.plot = "p.svg";
    shard(picture, "3/3", "plot.part");
    SubcommandCase seed = c;
    // Index 11 is the value after -s, 5 in the shared options.
    seed.options[11] = "6";
    shard(seed, "3/3", "seed.part");
    // This part comes from the positional command line and not from darvolune estimate. The table
    // below gives it once last and once first, since the refusal must not depend on which kind of
    // part is read first.
    ASSERT_TRUE(exitedWith(ws.run({"--shard", "3/3", "--shard-output", "classic.part", "2", "./", c.dataName, "p",
                                   "2", "4", "0.5", "2", "3", "3", "5", "3"}),
                           0));
    const std::vector<std::string> before = listNames(ws.root());
    struct Case {
        std::vector<std::string> parts;
        std::string message;
    };
    // An option that was not given shows as an empty value, which is why the message about the
    // picture has two spaces after "plot is".
    const std::vector<Case> cases = {
        {{"1.part", "2.part", "tsv.part"}, "format is classic in one and tsv in the other"},
        {{"1.part", "2.part", "score.part"}, "min-score is "},
        {{"1.part", "2.part", "plot.part"}, "plot is  in one and p.svg in the other"},
        {{"1.part", "2.part", "seed.part"}, "seed is 5 in one and 6 in the other"},
        {{"1.part", "2.part", "classic.part"}, "the parts 1.part and classic.part are not of the same estimation"},
        {{"classic.part", "1.part", "2.part"}, "the parts classic.part and 1.part are not of the same estimation"},
        {{"1.part", "3.part"}, "shard 2 of 3 is missing"},
        {{"1.part", "2.part", "3.part", "3.part"}, "shard 3 of 3 is given more than once"},
    };
    for (const Case& k : cases) {
        std::vector<std::string> args = {"merge", "-o", "merged.txt"};
        args.insert(args.end(), k.parts.begin(), k.parts.end());
        const RunResult r = ws.run(args);
        EXPECT_TRUE(exitedWith(r, 1)) << k.message << ": " << r.describe();
        EXPECT_TRUE(contains(r.err, k.message)) << k.message << ": " << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(listNames(ws.root()), before) << k.message << ": a file was written";
    }
    // These parts fit together, so the option alone is refused, and as a usage error: parts of
    // darvolune estimate settle the picture by the --plot of their own command line.
    const RunResult plot = ws.run({"merge", "--plot", "-o", "merged.txt", "1.part", "2.part", "3.part"});
    EXPECT_TRUE(exitedWith(plot, 2)) << plot.describe();
    EXPECT_TRUE(contains(plot.err, "draw the picture that their --plot names")) << plot.err;

    // A shard's command line: refused with status 2 before any file is made.
    const std::vector<std::pair<std::vector<std::string>, std::string>> bad = {
        {{"--shard", "0/3", "--shard-output", "x.part"}, "--shard 0/3: give the shard as I/N"},
        {{"--shard", "2/1", "--shard-output", "x.part"}, "give the shard as I/N"},
        {{"--shard-output", "x.part"}, "give --shard I/N too"},
        {{"--shard", "1/2", "--then-cluster", "--shard-output", "x.part"}, "--then-cluster with --shard"},
        {{"--shard", "1/2", "--shard-output", "folder/"}, "--shard-output needs a file name"},
    };
    for (const auto& [extra, message] : bad) {
        const RunResult r = ws.run(estimateLine(c, "2", extra));
        EXPECT_TRUE(exitedWith(r, 2)) << message << ": " << r.describe();
        EXPECT_TRUE(contains(r.err, message)) << r.err;
        EXPECT_EQ(listNames(ws.root()), before) << message;
    }
    // The part's default name is built from the -o file. With standard output there is no such
    // name, so --shard-output becomes necessary.
    SubcommandCase toStdout = c;
    toStdout.output = "-";
    const RunResult noName = ws.run(estimateLine(toStdout, "2", {"--shard", "1/2"}));
    EXPECT_TRUE(exitedWith(noName, 2));
    EXPECT_TRUE(contains(noName.err, "name the part with --shard-output PART")) << noName.err;
    // The output is a file again here, so a default name for the part exists and the refusal is
    // about DATA coming from standard input.
    SubcommandCase fromStdin = c;
    fromStdin.dataName = "-";
    RunOptions input;
    input.stdinText = c.data;
    const RunResult piped = ws.run(estimateLine(fromStdin, "2", {"--shard", "1/2"}), input);
    EXPECT_TRUE(exitedWith(piped, 2));
    EXPECT_TRUE(contains(piped.err, "--shard reads DATA from a file")) << piped.err;
    EXPECT_EQ(listNames(ws.root()), before);
    // Without --shard-output the part lies beside the -o file.
    const RunResult byDefault = ws.run(estimateLine(c, "2", {"--shard", "2/3"}));
    EXPECT_TRUE(exitedWith(byDefault, 0)) << byDefault.err;
    // For the classic case this is est.txt.shard-2-of-3. The run stands last because it adds a
    // file, after which the comparisons with the earlier list of names would no longer hold.
    EXPECT_TRUE(ws.exists(c.output + ".shard-2-of-3"));
    EXPECT_FALSE(ws.exists(c.output));
}

// The Snakemake example as a workflow: three shards and the merge, four cores.
TEST(Workflows, SnakemakeExampleGivesTheSingleRunReport) {
    // The shell's own lookup decides: its status is not 0 when snakemake is not found, and the
    // test is then skipped, not failed.
    if (std::system("command -v snakemake >/dev/null 2>&1") != 0) GTEST_SKIP() << "snakemake is not installed";
    Workspace ws;
    fs::copy_file(examplesDir() / "snakemake" / "Snakefile", ws / "Snakefile");
    EstimationCase c = estimationCases()[0];
    ws.write("w/" + c.dataName, c.data);
    const SingleRun single = runSingle(ws, c);
    // The paths are put in single quotes for the shell, so they may contain spaces but no single
    // quote. The output goes to a log, which is shown if the workflow fails. Only the program, the
    // number of shards and the folder are set here; the rest of the estimation comes from the
    // Snakefile and has to agree with the first case.
    const std::string command = "cd '" + ws.root().string() + "' && snakemake --cores 4 --config darvolune='" +
                                binaryPath().string() + "' shards=3 folder=w/ > snakemake.log 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << readFile(ws / "snakemake.log");
    EXPECT_EQ(ws.read("estimation/report.txt"), single.report);
    EXPECT_EQ(ws.read("estimation/console.txt"), single.out);
}

// The Slurm example's scripts as Slurm would run them: the three tasks of the array, then
// the merge.
TEST(Workflows, SlurmExampleGivesTheSingleRunReport) {
    Workspace ws;
    EstimationCase c = estimationCases()[0];
    // The first case draws no picture of its own; this copy asks for one so that the merge
    // script's picture can be compared too.
    c.plot = true;
    ws.write("w/" + c.dataName, c.data);
    const SingleRun single = runSingle(ws, c);
    const fs::path slurm = examplesDir() / "slurm";
    // Variable assignments placed before the command, so they apply to that one bash run. ARGS
    // repeats the first case's positional arguments after the routine number and must be kept in
    // step with them. The trailing space lets the loop add more assignments.
    const std::string settings = "cd '" + ws.root().string() + "' && DARVOLUNE='" + binaryPath().string() +
                                 "' FOLDER=w/ DATA=" + c.dataName + " ARGS='p 2 5 0.5 2 4 3 1 3' ";
    // The variables that Slurm would set for an array of three tasks are given by hand, and the
    // tasks run one after another. The log is overwritten by each task, so it holds the output of
    // the one that failed.
    for (int i = 1; i <= 3; ++i) {
        const std::string command = settings + "SLURM_ARRAY_TASK_ID=" + std::to_string(i) +
                                    " SLURM_ARRAY_TASK_COUNT=3 SLURM_CPUS_PER_TASK=2 bash '" +
                                    (slurm / "estimate.sbatch").string() + "' > shard.log 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << readFile(ws / "shard.log");
    }
    // Standard output and standard error go to separate files, because console.txt is compared
    // byte for byte and a warning in it would spoil that.
    const std::string merge = settings + "bash '" + (slurm / "merge.sbatch").string() + "' > console.txt 2> merge.log";
    ASSERT_EQ(std::system(merge.c_str()), 0) << readFile(ws / "merge.log");
    EXPECT_EQ(ws.read("report.txt"), single.report);
    EXPECT_EQ(ws.read("console.txt"), single.out);
    EXPECT_EQ(ws.read(darvolune::estimationSvgFileName("report.txt", c.dataName)), single.picture);
}

#ifdef DARVOLUNE_MPIEXEC

// Open MPI refuses to start as root, which is common in containers, unless both variables are set.
struct RankEnvironment {
    RankEnvironment() {
        setenv("OMPI_ALLOW_RUN_AS_ROOT", "1", 1);
        setenv("OMPI_ALLOW_RUN_AS_ROOT_CONFIRM", "1", 1);
    }
};

std::vector<std::string> mpirun(int ranks) {
    // Static, so the variables are set once, before the first command line is handed out.
    static const RankEnvironment environment;
    // Oversubscribing lets 4 ranks start on a machine with fewer slots, where Open MPI would
    // otherwise refuse.
    return {DARVOLUNE_MPIEXEC, "--oversubscribe", "-np", std::to_string(ranks)};
}

class OverRanks : public ::testing::TestWithParam<EstimationCase> {};

TEST_P(OverRanks, IsTheSingleRunByteForByte) {
    const EstimationCase& c = GetParam();
    Workspace ws;
    ws.write("w/" + c.dataName, c.data);
    const SingleRun single = runSingle(ws, c);
    for (int ranks : {1, 3, 4}) {
        SCOPED_TRACE(std::to_string(ranks) + " ranks");
        RunOptions options;
        options.launcher = mpirun(ranks);
        std::vector<std::string> extra = {"--threads", "2"};
        if (c.plot) extra.push_back("--plot");
        const RunResult r = ws.run(commandLine(c, extra), options);
        ASSERT_TRUE(exitedWith(r, 0));
        // The text must appear exactly once, although several processes run the same command line.
        EXPECT_EQ(r.out, single.out);
        EXPECT_EQ(warningLines(r.err), single.warnings);
        EXPECT_EQ(ws.read("w/" + reportName(c)), single.report);
        if (c.plot) {
            EXPECT_EQ(ws.read("w/" + darvolune::estimationSvgFileName(reportName(c), c.dataName)), single.picture);
        }
        // Clears the outputs of this round, so the next number of ranks has to write its own for
        // the comparison to succeed.
        for (const std::string& name : ws.names()) {
            if (name != c.dataName) fs::remove(ws / "w" / name);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Estimations, OverRanks, ::testing::ValuesIn(estimationCases()),
                         [](const auto& info) { return info.param.name; });

// A rank of another estimation (another seed) or one that fails (no data file): the job
// fails, and no report nor temporary file is left.
TEST(OverRanks, AFailingRankLeavesNoReport) {
    const EstimationCase c = estimationCases()[0];
    EstimationCase otherSeed = c;
    otherSeed.positional[8] = "2";
    EstimationCase noData = c;
    noData.dataName = "absent.txt";
    struct Case {
        const char* name;
        EstimationCase odd;
        std::string message;
    };
    for (const Case& k : {Case{"other_seed", otherSeed, "seed is 1 in one and 2 in the other"},
                          Case{"no_data", noData, "darvolune: rank 2: cannot open the data file w/absent.txt"}}) {
        Workspace ws;
        ws.write("w/" + c.dataName, c.data);
        RunOptions options;
        options.launcher = mpirun(2);
        options.launcher.push_back(binaryPath().string());
        const std::vector<std::string> rest = commandLine(c, {});
        options.launcher.insert(options.launcher.end(), rest.begin(), rest.end());
        // Builds a job of two programs: two ranks run the good command line, then the colon starts
        // a second group of one rank, whose command line ws.run() appends. That makes the odd one
        // rank 2, the number expected in the message about the absent file.
        options.launcher.insert(options.launcher.end(), {":", "-np", "1"});
        const RunResult r = ws.run(commandLine(k.odd, {}), options);
        // Both a status other than 0 and an end by a signal count as failure.
        EXPECT_FALSE(r.exited && r.status == 0) << k.name << ": " << r.describe();
        // (mpirun itself may crash while it reports an aborted job under a heavy load)
        if (r.exited) {
            EXPECT_TRUE(contains(r.err, k.message)) << k.name << ": " << r.err;
        }
        // The good ranks take part in the same job, so this also shows that they left no output of
        // their own in w/.
        EXPECT_EQ(ws.names(), std::vector<std::string>{c.dataName}) << k.name;
    }
}

class EstimateOverRanks : public ::testing::TestWithParam<SubcommandCase> {};

TEST_P(EstimateOverRanks, IsTheSingleRunByteForByte) {
    const SubcommandCase& c = GetParam();
    Workspace ws;
    ws.write(c.dataName, c.data);
    // The same 2 threads as in the runs over ranks, because the json holds the command line and
    // would differ otherwise.
    const RunResult single = ws.run(estimateLine(c, "2", {}));
    ASSERT_TRUE(exitedWith(single, 0)) << single.err;
    const std::string result = c.output == "-" ? single.out : ws.read(c.output);
    const std::string picture = c.plot.empty() ? "" : ws.read(c.plot);
    for (int ranks : {1, 3, 4}) {
        SCOPED_TRACE(std::to_string(ranks) + " ranks");
        // The first time this removes the single run's output, later that of the previous number
        // of ranks, so the file read below was written by this run.
        if (c.output != "-") fs::remove(ws / c.output);
        RunOptions options;
        options.launcher = mpirun(ranks);
        const RunResult r = ws.run(estimateLine(c, "2", {}), options);
        ASSERT_TRUE(exitedWith(r, 0)) << r.err;
        EXPECT_EQ(c.output == "-" ? r.out : ws.read(c.output), result);
        EXPECT_EQ(r.err, single.err);
        if (!c.plot.empty()) {
            EXPECT_EQ(ws.read(c.plot), picture);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, EstimateOverRanks, ::testing::ValuesIn(subcommandCases()),
                         [](const auto& info) { return info.param.name; });

#endif


}  // namespace
}  // namespace e2e
