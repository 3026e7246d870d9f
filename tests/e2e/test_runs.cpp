// Routine 1 runs and the estimation on small data sets whose results follow by hand,
// the K checks, the estimation's argument checks, and identical results on every
// thread count.
#include <cmath>
#include <map>
#include <regex>
#include <set>

#include "harness.hpp"

namespace e2e {
namespace {

// two_groups.txt: six objects in two far-apart groups, in the file order
// a1 (0,0), b1 (10,10), a2 (2,0), b2 (12,10), a3 (1,3), b3 (11,13).
// Group A = objects 1, 3, 5 (mean (1,1), medians (1,0));
// group B = objects 2, 4, 6 (mean (11,11), medians (11,10)).
const char* const kTwoGroupsHeader = "originalid\tgeneID\tannotation\tclustID\tx\ty\t\n";

// Builds the expected result file for the run with K = 2. groupA is the label the run gave a1's
// group and must be 0 or 1, since the other label is computed as 1 - groupA. Both labellings are
// correct results, so the tests read the label from the output and pass it in.
std::string twoGroupsFile(int groupA) {
    const int a = groupA;
    const int b = 1 - groupA;
    std::string rowsA = "1\ta1\tgene a1\t" + std::to_string(a) + "\t0\t0\t\n" + "3\ta2\tgene a2\t" + std::to_string(a) +
                        "\t2\t0\t\n" + "5\ta3\tgene a3\t" + std::to_string(a) + "\t1\t3\t\n";
    std::string rowsB = "2\tb1\tgene b1\t" + std::to_string(b) + "\t10\t10\t\n" + "4\tb2\tgene b2\t" + std::to_string(b) +
                        "\t12\t10\t\n" + "6\tb3\tgene b3\t" + std::to_string(b) + "\t11\t13\t\n";
    // Rows are ordered by group label first and by object number within a group. With groupA = 1
    // the file therefore starts with objects 2, 4, 6 (label 0), followed by 1, 3, 5 (label 1).
    return kTwoGroupsHeader + (groupA == 0 ? rowsA + rowsB : rowsB + rowsA);
}

// Assembles the console text expected directly after the banner: the routine line, the echoed
// arguments, the matrix size message and the parameter lines. The caller supplies the blank lines
// that close the parameters, because their number differs between methods: three newlines end the
// block for k, m and p, four for w.
std::string echoBlock(const std::string& routineLine, const std::string& data, char method, int n, int d,
                      const std::string& parameters) {
    return routineLine + "\nworkingDir: w/\noldDataFileName: " + data + "\nclustMethod: " + std::string(1, method) +
           "\n\nA data matrix of " + std::to_string(n) + " objects each with " + std::to_string(d) +
           " dimensions successfully read in!!\n\n" + parameters;
}

// The routine lines are compared character for character. RoutineThreeEqualsRoutineTwo also swaps
// the second for the third inside a captured output, so they must match the console text exactly
// and carry no newline of their own.
const std::string kRoutine1 = "routineNum: 1 (perform clustering)";
const std::string kRoutine2 = "routineNum: 2 (estimate parameters k and/or lambda)";
const std::string kRoutine3 = "routineNum: 3 (estimate parameters k and/or lambda and perform clustering)";

// ---------------------------------------------------------------------------
// K-means and K-medoids

struct CentreCase {
    // Becomes the suffix of the generated test name, so it must be unique within the suite and
    // made of letters, digits or underscores, as GoogleTest requires.
    const char* name;
    // The method letter is both the command line argument and the first character of the result
    // file name.
    char method;
    // Kept as text in the form the console prints it, so that the two strings can be joined in
    // either group order without any number formatting in the test.
    const char* centresA;  // the two centre values of group A, each followed by a tab
    const char* centresB;
    // For k each group gives 2 + 2 + 4 = 8 around its mean, 16 in total. For m the distances to
    // (1,0) are 1 + 1 + 9 = 11, and the same for B around (11,10), so 22.
    const char* error;     // sum of squared distances to the own centre
};

// Holds no state of its own. The test body creates a new Workspace for every input, so no result
// file of an earlier run can satisfy a later check.
class TwoGroupsRun : public ::testing::TestWithParam<CentreCase> {};

// Runs the same arguments with five kinds of standard input and checks the result file, the
// console text and the directory contents after each. The expected console text is derived from
// the label found in the file, so the two outputs are also checked against each other.
TEST_P(TwoGroupsRun, CentresPausesErrorAndFile) {
    const CentreCase& c = GetParam();
    const std::string resultName = std::string(1, c.method) + "_k2_EMnum5_seed7_two_groups.txt";
    // The pauses read standard input; what is typed there is never echoed or used, so
    // every input gives the same standard output.
    const std::vector<std::optional<std::string>> inputs = {std::nullopt, std::string("1\n2\n"), std::string(""),
                                                            std::string("x\n"), std::string("  7\n\n 8 \n9\n")};
    // Empty until the first run has finished; later runs are compared with it.
    std::optional<std::string> firstOut;
    for (const auto& input : inputs) {
        SCOPED_TRACE(input ? "stdin '" + *input + "'" : std::string("stdin /dev/null"));
        Workspace ws;
        ws.addFixture("runs/two_groups.txt");
        RunOptions options;
        options.stdinText = input;
        // Argument order for routine 1: routine, directory, data file, method, K, EMnum, seed.
        // Methods p and w append further arguments after the seed.
        const RunResult r = ws.run({"1", "w/", "two_groups.txt", std::string(1, c.method), "2", "5", "7"}, options);
        ASSERT_TRUE(exitedWith(r, 0));
        EXPECT_EQ(r.err, "");
        ASSERT_TRUE(ws.exists("w/" + resultName));
        const std::string file = ws.read("w/" + resultName);
        // Object 1 is a1, so its label tells which of the two numberings this run chose. The check
        // on the next line must come before twoGroupsFile, which is only meaningful for labels 0
        // and 1.
        const int groupA = groupsByObject(file).at(0);
        ASSERT_TRUE(groupA == 0 || groupA == 1) << file;
        EXPECT_EQ(file, twoGroupsFile(groupA));

        // Centres are printed in label order, so the strings swap when A has label 1.
        const std::string centres = groupA == 0 ? std::string(c.centresA) + c.centresB : std::string(c.centresB) + c.centresA;
        // No newline separates the centres from the lines that follow. For k with groupA = 0 the
        // text runs "1, 1, 11, 11, 0, 0, 1" with tabs between, and only then the first newline.
        // Next come the remaining group and dimension lines, 2 x 2 = 4 in all. The last number
        // equals EMnum, here 5.
        const std::string expected =
            echoBlock(kRoutine1, "two_groups.txt", c.method, 6, 2, "K: 2\nEMnum: 5\nseed: 7\n\n\n") + centres +
            "0\t0\t1\n0\t1\t1\n1\t0\t1\n1\t1\t1\n" + "ifound: " + c.error + "\t5\n";
        EXPECT_EQ(afterBanner(r.out), expected);
        // A pause that meets text other than a number leaves it unread.
        if (input && input->find_first_of("0123456789") != std::string::npos) {
            EXPECT_GT(r.stdinConsumed, 0) << "the pauses did not read standard input";
        }
        // Compares the whole output, banner included, whereas the check against the expected text
        // starts after the banner.
        if (firstOut) {
            EXPECT_EQ(r.out, *firstOut);
        }
        firstOut = r.out;
        // The exact list shows that the run leaves one result file and nothing else. Expected
        // lists must be in character order, as here with k or m before t.
        EXPECT_EQ(ws.names(), (std::vector<std::string>{resultName, "two_groups.txt"}));
    }
}

// The lambda turns the name field into the test suffix, giving names that end in kmeans and
// kmedoids instead of a bare index.
INSTANTIATE_TEST_SUITE_P(Methods, TwoGroupsRun,
                         ::testing::Values(CentreCase{"kmeans", 'k', "1\t1\t", "11\t11\t", "16"},
                                           CentreCase{"kmedoids", 'm', "1\t0\t", "11\t10\t", "22"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Both runs share one directory and all arguments except the method letter. Three names at the end
// mean that the second run neither replaced the first result nor removed it.
TEST(KmeansRun, KAndMWriteDifferentFilesSideBySide) {
    Workspace ws;
    ws.addFixture("runs/two_groups.txt");
    ASSERT_TRUE(exitedWith(ws.run({"1", "w/", "two_groups.txt", "k", "2", "3", "1"}), 0));
    ASSERT_TRUE(exitedWith(ws.run({"1", "w/", "two_groups.txt", "m", "2", "3", "1"}), 0));
    EXPECT_EQ(ws.names(), (std::vector<std::string>{"k_k2_EMnum3_seed1_two_groups.txt", "m_k2_EMnum3_seed1_two_groups.txt",
                                                    "two_groups.txt"}));
}

// K = n: every object is alone in its group, so every centre is one object, the error
// is 0 and every pass finds the same partition.
TEST(KmeansRun, KEqualToTheNumberOfObjects) {
    Workspace ws;
    ws.addFixture("runs/two_groups.txt");
    const RunResult r = ws.run({"1", "w/", "two_groups.txt", "k", "6", "3", "9"});
    ASSERT_TRUE(exitedWith(r, 0));
    const std::string file = ws.read("w/k_k6_EMnum3_seed9_two_groups.txt");
    ASSERT_TRUE(wellFormedResult(file, 6, 2, 6));
    // Indexed by object number minus one, with the group label as value. Which object gets which
    // label is left open, so the expected console text has to be built from this mapping.
    const std::vector<int> groups = groupsByObject(file);
    EXPECT_EQ(std::set<int>(groups.begin(), groups.end()).size(), 6u);

    // Coordinates in object order, a1, b1, a2, b2, a3, b3, written as text because they are pasted
    // into the expected output.
    const std::vector<std::pair<const char*, const char*>> values = {{"0", "0"},  {"10", "10"}, {"2", "0"},
                                                                     {"12", "10"}, {"1", "3"},   {"11", "13"}};
    // Reorders the objects by label. If a2, at index 2, has label 4, then centre[4] becomes its
    // coordinates 2 and 0, each followed by a tab. Six distinct labels in the range 0 to 5 fill
    // every slot exactly once.
    std::vector<std::string> centre(6);
    for (int object = 0; object < 6; ++object) {
        const int g = groups[static_cast<std::size_t>(object)];
        // Must precede the write below, which uses the label as an index into a vector of six.
        ASSERT_TRUE(g >= 0 && g < 6);
        centre[static_cast<std::size_t>(g)] = std::string(values[static_cast<std::size_t>(object)].first) + "\t" +
                                              values[static_cast<std::size_t>(object)].second + "\t";
    }
    std::string expected = echoBlock(kRoutine1, "two_groups.txt", 'k', 6, 2, "K: 6\nEMnum: 3\nseed: 9\n\n\n");
    for (const std::string& c : centre) expected += c;
    // One line per dimension for every group, 6 x 2 = 12 lines, with groups in label order. The
    // last line then shows error 0 and the EMnum of 3.
    for (int g = 0; g < 6; ++g) expected += std::to_string(g) + "\t0\t1\n" + std::to_string(g) + "\t1\t1\n";
    expected += "ifound: 0\t3\n";
    EXPECT_EQ(afterBanner(r.out), expected);
}

// Seeds whose private draws include a 0 work like any other; negative seeds appear in
// the file name with their sign.
TEST(KmeansRun, AwkwardSeeds) {
    for (const std::string seed : {"20057", "34205", "35772", "-3", "0"}) {
        SCOPED_TRACE("seed " + seed);
        Workspace ws;
        ws.addFixture("runs/two_groups.txt");
        const RunResult r = ws.run({"1", "w/", "two_groups.txt", "k", "2", "4", seed});
        ASSERT_TRUE(exitedWith(r, 0));
        // The surrounding newlines pin the complete line, so an error such as 160 or a count such
        // as 40 would not match. 16 is the k-means error of the two groups and 4 is EMnum.
        EXPECT_TRUE(contains(r.out, "\nifound: 16\t4\n")) << r.out;
        const std::string name = "w/k_k2_EMnum4_seed" + seed + "_two_groups.txt";
        ASSERT_TRUE(ws.exists(name));
        const std::string file = ws.read(name);
        // The seed may change which group is labelled 0, but not the partition. The expected file
        // is therefore built from the label that was found.
        EXPECT_EQ(file, twoGroupsFile(groupsByObject(file).at(0)));
    }
}

// ---------------------------------------------------------------------------
// Penalized and weighted runs on penalized.txt: groups A (objects 1, 2, 6, 7 near (0.5, 0.5))
// and B (4, 5, 9, 10 near (100.5, 0.4)), and two objects 3 and 8 some 400 away from both.
// With lambda 0.25 the penalty is a few thousand: far below the distance of 3 and 8 to
// either centre (about 160000) and below the cost of merging A and B (about 20000), far
// above any distance within A or B (at most 0.5).

std::string penalizedFile(int groupA) {
    const std::string a = std::to_string(groupA);
    const std::string b = std::to_string(1 - groupA);
    const std::string rowsA = "1\ta1\tgene a1\t" + a + "\t0\t0\t\n" + "2\ta2\tgene a2\t" + a + "\t1\t0\t\n" +
                              "6\ta3\tgene a3\t" + a + "\t0\t1\t\n" + "7\ta4\tgene a4\t" + a + "\t1\t1\t\n";
    // The last field of b4 is empty, and the result file is expected to show it empty too. Filling
    // in a number here would make the comparison fail.
    const std::string rowsB = "4\tb1\tgene b1\t" + b + "\t100\t0\t\n" + "5\tb2\tgene b2\t" + b + "\t101\t0\t\n" +
                              "9\tb3\tgene b3\t" + b + "\t100\t1\t\n" + "10\tb4\tgene b4\t" + b + "\t101\t\t\n";
    const std::string scattered = "3\to1\tfar away 1\t2\t50\t400\t\n8\to2\tfar away 2\t2\t50\t-400\t\n";
    // Only the rows of A and B change places. The scattered rows carry the highest label, so they
    // stay last in both numberings.
    return kTwoGroupsHeader + (groupA == 0 ? rowsA + rowsB : rowsB + rowsA) + scattered;
}

TEST(PenalizedRun, FarObjectsEndScatteredInTheLastGroup) {
    Workspace ws;
    ws.addFixture("runs/penalized.txt");
    const RunResult r = ws.run({"1", "w/", "penalized.txt", "p", "2", "20", "3", "0.25"});
    ASSERT_TRUE(exitedWith(r, 0));
    EXPECT_EQ(r.err, "");
    const std::string name = "p_k2_lambda0.25_EMnum20_seed3_penalized.txt";
    EXPECT_EQ(ws.names(), (std::vector<std::string>{name, "penalized.txt"}));
    const std::string file = ws.read("w/" + name);
    const int groupA = groupsByObject(file).at(0);
    // Also stops the test if a1 was scattered, because its label would then be 2.
    ASSERT_TRUE(groupA == 0 || groupA == 1) << file;
    EXPECT_EQ(file, penalizedFile(groupA));

    const std::string prefix =
        echoBlock(kRoutine1, "penalized.txt", 'p', 10, 2, "K: 2\nEMnum: 20\nseed: 3\nlambda: 0.25\n\n\n");
    // The output is split into an exact prefix and a tail matched by pattern. Only the number
    // after ifound cannot be worked out by hand, so it is merely held to the range 1 to EMnum.
    // Unlike for k and m, that line has no error value.
    const std::string rest = afterBanner(r.out);
    ASSERT_TRUE(startsWith(rest, prefix)) << rest;
    const std::string tail = rest.substr(prefix.size());
    std::smatch m;
    ASSERT_TRUE(std::regex_match(tail, m, std::regex("ifound: ([0-9]+)\n"))) << tail;
    const int ifound = std::stoi(m[1].str());
    EXPECT_GE(ifound, 1);
    EXPECT_LE(ifound, 20);
    // The run reads nothing from standard input.
    EXPECT_EQ(ws.run({"1", "w/", "penalized.txt", "p", "2", "20", "3", "0.25"}, std::string("1\n2\n")).stdinConsumed, 0);
}

// The arguments after lambda are alpha, tau and the prior file. The test checks the echoed prior
// lines exactly, the partition against the penalized expectation, and the two error lines against
// each other, since their value is not derived by hand.
TEST(WeightedRun, PriorGroupConsoleLinesAndPartition) {
    Workspace ws;
    ws.addFixture("runs/penalized.txt");
    ws.addFixture("runs/prior_a.txt");
    const RunResult r = ws.run({"1", "w/", "penalized.txt", "w", "2", "20", "3", "0.25", "0.5", "1", "prior_a.txt"});
    ASSERT_TRUE(exitedWith(r, 0));
    EXPECT_EQ(r.err, "");
    // Alpha and tau enter the name, but the prior file does not. Tau 1 is written with a trailing
    // point.
    const std::string name = "w_k2_lambda0.25_alpha0.5_tau1._EMnum20_seed3_penalized.txt";
    EXPECT_EQ(ws.names(), (std::vector<std::string>{"penalized.txt", "prior_a.txt", name}));
    // Objects near the prior group weigh less, but nothing is close to the edge: the
    // partition is that of the penalized run.
    const std::string file = ws.read("w/" + name);
    const int groupA = groupsByObject(file).at(0);
    ASSERT_TRUE(groupA == 0 || groupA == 1) << file;
    EXPECT_EQ(file, penalizedFile(groupA));

    const std::string prefix = echoBlock(
        kRoutine1, "penalized.txt", 'w', 10, 2,
        "K: 2\nEMnum: 20\nseed: 3\nlambda: 0.25\nalpha: 0.5\ntau: 1\npriorInfoFileName: prior_a.txt\n\n\n\n"
        // a1 is object 0; the name A2 matches a2 (object 1) whatever the letter case.
        "priorInfo: w/prior_a.txt\n0\t0\t0\n0\t1\t1\n");
    const std::string rest = afterBanner(r.out);
    ASSERT_TRUE(startsWith(rest, prefix)) << rest;
    const std::string tail = rest.substr(prefix.size());
    std::smatch m;
    // The first error must have exactly six decimals, while the second may also be in exponent
    // form. Both are therefore converted to numbers before they are compared.
    ASSERT_TRUE(std::regex_match(tail, m,
                                 std::regex("random initial error: ([0-9]+\\.[0-9]{6})\nerror: ([-+.e0-9]+)\nifound: ([0-9]+)\n")))
        << tail;
    const double fixed = std::stod(m[1].str());
    const double general = std::stod(m[2].str());
    EXPECT_GT(fixed, 0.0);
    // The tolerance is relative because the two lines are printed in different formats. For a
    // value of 20000 they may differ by at most 0.2.
    EXPECT_NEAR(general, fixed, std::fabs(fixed) * 1e-5) << "the two error lines disagree";
    EXPECT_GE(std::stoi(m[3].str()), 1);
    EXPECT_LE(std::stoi(m[3].str()), 20);
}

// With no prior group and tau = 1 every weight is 1: the same partition as the
// penalized run with the same K, lambda, EMnum and seed, on data where the partition
// is not obvious.
TEST(WeightedRun, NoPriorGroupsGivesThePenalizedPartition) {
    // Generated once and written to each workspace, so all settings work on the same 150 objects
    // with 4 dimensions.
    const std::string data = generatedData(150, 4, 3, 0.05, 6.0, 77);
    struct Setting {
        std::string K, EMnum, seed, lambda;
    };
    // Both runs get the same K, EMnum, seed and lambda. Alpha is set to 0.3 rather than a neutral
    // value, to show that it has no effect on the result here.
    for (const Setting& s : {Setting{"3", "6", "11", "0.5"}, Setting{"2", "4", "5", "1.5"}, Setting{"5", "3", "8", "0.2"}}) {
        SCOPED_TRACE("K " + s.K + " lambda " + s.lambda);
        Workspace ws;
        ws.write("w/gen.txt", data);
        ws.addFixture("runs/prior_none.txt");
        const RunResult p = ws.run({"1", "w/", "gen.txt", "p", s.K, s.EMnum, s.seed, s.lambda});
        const RunResult w = ws.run({"1", "w/", "gen.txt", "w", s.K, s.EMnum, s.seed, s.lambda, "0.3", "1", "prior_none.txt"});
        ASSERT_TRUE(exitedWith(p, 0));
        ASSERT_TRUE(exitedWith(w, 0));
        std::vector<std::string> names = ws.names();
        std::string pName, wName;
        // The names are found by prefix, so this test does not depend on how lambda is written in
        // them. The input prior_none.txt does not start with "p_" and cannot be mistaken for the
        // penalized result.
        for (const std::string& n : names) {
            if (startsWith(n, "p_")) pName = n;
            if (startsWith(n, "w_")) wName = n;
        }
        ASSERT_FALSE(pName.empty());
        ASSERT_FALSE(wName.empty());
        const std::string pFile = ws.read("w/" + pName);
        // K + 1 groups, because the scattered group is counted as well. Checking one file is
        // enough, as the next line requires the other to be identical.
        ASSERT_TRUE(wellFormedResult(pFile, 150, 4, std::stoi(s.K) + 1));
        EXPECT_EQ(ws.read("w/" + wName), pFile);
        // Same engine result: the same ifound.
        const auto ifoundOf = [](const std::string& out) {
            const std::size_t at = out.rfind("ifound: ");
            return at == std::string::npos ? std::string("?") : out.substr(at);
        };
        EXPECT_EQ(ifoundOf(w.out), ifoundOf(p.out));
        // The error line must follow the file name directly: with no prior groups there are no
        // lines for matched objects in between, unlike in the run with prior_a.txt.
        EXPECT_TRUE(contains(w.out, "priorInfo: w/prior_none.txt\nrandom initial error: ")) << w.out;
    }
}

// The numbers in result file names: lambda with 3 significant digits, alpha and tau
// with 4, a point kept after an integral mantissa.
TEST(ResultFileNames, NumbersInTheName) {
    struct NameCase {
        std::vector<std::string> args;
        std::string name;
    };
    // Lambda 1 becomes "1." and 100 stays "100", since it already uses all three digits. 1000 does
    // not fit and becomes "1.e+003", with a three-digit exponent, and 123.456 is cut to "123". Tau
    // 10 has four digits available and so keeps its point as "10.". The last case shows that a
    // negative EMnum is accepted and still yields a result file.
    const std::vector<NameCase> cases = {
        {{"1", "w/", "two_groups.txt", "p", "1", "2", "3", "1"}, "p_k1_lambda1._EMnum2_seed3_two_groups.txt"},
        {{"1", "w/", "two_groups.txt", "p", "1", "2", "3", "2.5"}, "p_k1_lambda2.5_EMnum2_seed3_two_groups.txt"},
        {{"1", "w/", "two_groups.txt", "p", "1", "2", "3", "100"}, "p_k1_lambda100_EMnum2_seed3_two_groups.txt"},
        {{"1", "w/", "two_groups.txt", "p", "1", "2", "3", "1000"}, "p_k1_lambda1.e+003_EMnum2_seed3_two_groups.txt"},
        {{"1", "w/", "two_groups.txt", "p", "1", "2", "3", "0"}, "p_k1_lambda0._EMnum2_seed3_two_groups.txt"},
        {{"1", "w/", "two_groups.txt", "p", "1", "2", "3", "0.05"}, "p_k1_lambda5.e-002_EMnum2_seed3_two_groups.txt"},
        {{"1", "w/", "two_groups.txt", "p", "1", "2", "3", "123.456"}, "p_k1_lambda123_EMnum2_seed3_two_groups.txt"},
        {{"1", "w/", "two_groups.txt", "p", "1", "2", "3", "0.0123"}, "p_k1_lambda1.23e-002_EMnum2_seed3_two_groups.txt"},
        {{"1", "w/", "two_groups.txt", "w", "1", "2", "3", "2", "0.25", "10", "none.txt"},
         "w_k1_lambda2._alpha0.25_tau10._EMnum2_seed3_two_groups.txt"},
        {{"1", "w/", "two_groups.txt", "w", "1", "2", "3", "2", "0.1234", "0.001", "none.txt"},
         "w_k1_lambda2._alpha0.1234_tau1.e-003_EMnum2_seed3_two_groups.txt"},
        {{"1", "w/", "two_groups.txt", "k", "2", "-1", "-5"}, "k_k2_EMnum-1_seed-5_two_groups.txt"},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.name);
        Workspace ws;
        ws.addFixture("runs/two_groups.txt");
        // Stored under a second name, none.txt, which is the name the weighted cases pass as their
        // prior file. The other cases ignore it.
        ws.addFixture("runs/prior_none.txt", "none.txt");
        const RunResult r = ws.run(c.args);
        ASSERT_TRUE(exitedWith(r, 0));
        // An ASSERT, because the file is read next; on failure the message lists the names that
        // were really written.
        ASSERT_TRUE(ws.exists("w/" + c.name)) << "files: " << ::testing::PrintToString(ws.names());
        // Two groups each time: K = 1 and the scattered group, or K = 2 for method k.
        EXPECT_TRUE(wellFormedResult(ws.read("w/" + c.name), 6, 2, 2));
    }
}

// ---------------------------------------------------------------------------
// K out of range: exit 1, a message on standard error, no result file.

TEST(ClusterCount, OutOfRangeIsRefused) {
    struct KCase {
        std::vector<std::string> args;
        std::string message;
    };
    // The data have 6 objects. Methods k and m accept K up to 6, whereas p and w stop at 5, so K =
    // 6 is valid for the first two and refused for the others. For p and w only the start of the
    // message is checked.
    const std::vector<KCase> cases = {
        {{"1", "w/", "two_groups.txt", "k", "0", "3", "1"}, "K = 0: K must be between 1 and the number of objects, 6"},
        {{"1", "w/", "two_groups.txt", "k", "7", "3", "1"}, "K = 7: K must be between 1 and the number of objects, 6"},
        {{"1", "w/", "two_groups.txt", "k", "-2", "3", "1"}, "K = -2: K must be between 1 and the number of objects, 6"},
        {{"1", "w/", "two_groups.txt", "m", "7", "3", "1"}, "K = 7: K must be between 1 and the number of objects, 6"},
        {{"1", "w/", "two_groups.txt", "m", "0", "3", "1"}, "K = 0: K must be between 1 and the number of objects, 6"},
        {{"1", "w/", "two_groups.txt", "p", "6", "3", "1", "1"}, "K = 6"},
        {{"1", "w/", "two_groups.txt", "p", "0", "3", "1", "1"}, "K = 0"},
        {{"1", "w/", "two_groups.txt", "w", "6", "3", "1", "1", "0.5", "1", "prior_a.txt"}, "K = 6"},
        {{"1", "w/", "two_groups.txt", "w", "0", "3", "1", "1", "0.5", "1", "prior_a.txt"}, "K = 0"},
    };
    for (const KCase& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        Workspace ws;
        ws.addFixture("runs/two_groups.txt");
        ws.addFixture("runs/prior_a.txt");
        const RunResult r = ws.run(c.args, std::string("1\n2\n"));
        ASSERT_TRUE(exitedWith(r, 1));
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
        EXPECT_FALSE(contains(r.out, "ifound")) << r.out;
        // Only the two inputs may remain, so a refused K must not leave even an empty result file
        // behind.
        EXPECT_EQ(ws.names(), (std::vector<std::string>{"prior_a.txt", "two_groups.txt"}));
    }
    // The limits themselves are accepted: K = n for k and m, K = n - 1 for p and w.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"1", "w/", "two_groups.txt", "m", "6", "2", "1"},
          std::vector<std::string>{"1", "w/", "two_groups.txt", "p", "5", "2", "1", "1"},
          std::vector<std::string>{"1", "w/", "two_groups.txt", "w", "5", "2", "1", "1", "0.5", "1", "prior_a.txt"}}) {
        SCOPED_TRACE(::testing::PrintToString(args));
        Workspace ws;
        ws.addFixture("runs/two_groups.txt");
        ws.addFixture("runs/prior_a.txt");
        EXPECT_TRUE(exitedWith(ws.run(args), 0));
        // The two inputs and one result file.
        EXPECT_EQ(ws.names().size(), 3u);
    }
}

// ---------------------------------------------------------------------------
// Estimation of K and lambda

const std::vector<std::string> kEstimationArgs = {"w/", "penalized.txt", "p", "1", "2", "0", "1", "2", "2", "3", "2"};
// Built from kEstimationArgs: method, smallest and largest K, then smallest lambda, largest lambda
// and int_lambda, then EMnum and CVnum. int_lambda is written like a lambda, hence "2.". The seed,
// 3, does not appear, so runs that differ only in the seed share this name.
const std::string kReportName = "parEst_p_k1_2_lambda0._1._2._EMnum2_CVnum2_penalized.txt";

// Puts the routine number in front, so that routines 2 and 3 can be run with otherwise identical
// arguments.
std::vector<std::string> withRoutine(const std::string& routine, const std::vector<std::string>& rest) {
    std::vector<std::string> args{routine};
    args.insert(args.end(), rest.begin(), rest.end());
    return args;
}

// The estimated values cannot be worked out by hand, so the test fixes the layout exactly and
// checks the numbers by range and by the relations between them.
TEST(Estimation, ReportLayoutAndConsole) {
    Workspace ws;
    ws.addFixture("runs/penalized.txt");
    const RunResult r = ws.run(withRoutine("2", kEstimationArgs));
    ASSERT_TRUE(exitedWith(r, 0));
    EXPECT_EQ(ws.names(), (std::vector<std::string>{kReportName, "penalized.txt"}));

    const std::string prefix = echoBlock(kRoutine2, "penalized.txt", 'p', 10, 2,
                                         "min_k: 1\nmax_k: 2\nmin_lambda: 0\nmax_lambda: 1\nint_lambda: 2\nEMnum: 2\n"
                                         "seed: 3\nCVnum: 2\n\n\n");
    const std::string rest = afterBanner(r.out);
    ASSERT_TRUE(startsWith(rest, prefix)) << rest;
    std::smatch m;
    const std::string tail = rest.substr(prefix.size());
    // First one line per repetition, 0 and 1 for CVnum = 2, then one eta line for each K from 1 to
    // 2. The captured text is used again below for the report.
    ASSERT_TRUE(std::regex_match(tail, m, std::regex("0\n1\nK=1\teta([-+.e0-9]+)\nK=2\teta([-+.e0-9]+)\n"))) << tail;
    const double eta1 = std::stod(m[1].str());
    const double eta2 = std::stod(m[2].str());
    // The scale for K is the one for K = 1 divided by K^(1/d), d = 2, from the same pairs.
    EXPECT_GT(eta1, 0.0);
    // K = 2 with d = 2 divides the scale by sqrt(2): an eta of 10 for K = 1 gives about 7.07107.
    // The relative tolerance leaves room for the rounding of both printed values.
    EXPECT_NEAR(eta2, eta1 / std::sqrt(2.0), eta1 * 2e-5);

    const std::vector<std::string> lines = splitLines(ws.read("w/" + kReportName));
    // One header and three blocks (mean, SD, number of noises) with a row for each of the two K
    // values: 1 + 3 x 2 = 7. This must hold before the loop reads lines[i + 1].
    ASSERT_EQ(lines.size(), 7u);
    // int_lambda counts intervals, not values: from 0 to 1 in 2 steps of 0.5 gives three columns.
    EXPECT_EQ(lines[0], "\teta\tlambda=0\tlambda=0.5\tlambda=1\t");
    const std::vector<std::string> labels = {"K=1 (mean)", "K=2 (mean)", "K=1 (SD)", "K=2 (SD)", "K=1 (# of noises)",
                                             "K=2 (# of noises)"};
    for (std::size_t i = 0; i < labels.size(); ++i) {
        SCOPED_TRACE(lines[i + 1]);
        const std::vector<std::string> f = splitFields(lines[i + 1]);
        // Label, eta and three lambda columns make five fields; the tab at the end of the line
        // adds an empty sixth.
        ASSERT_EQ(f.size(), 6u);
        EXPECT_EQ(f[0], labels[i]);
        EXPECT_EQ(f[5], "");
        // Rows 0 to 3 are the means and SDs, which have no eta and whose values lie between 0 and
        // 1. Rows 4 and 5 are the noise counts.
        if (i < 4) {
            EXPECT_EQ(f[1], "NA");
            for (int t = 2; t < 5; ++t) {
                const double v = std::stod(f[static_cast<std::size_t>(t)]);
                EXPECT_GE(v, 0.0);
                EXPECT_LE(v, 1.0);
            }
        } else {
            // Compared as text, so the report must print eta with the same digits as the console.
            // Row 4 belongs to K = 1 and row 5 to K = 2.
            EXPECT_EQ(f[1], i == 4 ? m[1].str() : m[2].str());
            for (int t = 2; t < 5; ++t) {
                const std::string& count = f[static_cast<std::size_t>(t)];
                ASSERT_TRUE(std::regex_match(count, std::regex("[0-9]+"))) << count;
                EXPECT_GE(std::stoi(count), 1);  // the scattered group is never empty
                // The data set has ten objects, so no count can exceed that.
                EXPECT_LE(std::stoi(count), 10);
            }
        }
    }
}

// Each routine gets its own workspace because both write the same report name; in a shared
// directory the second run would overwrite the first and the files could not be compared.
TEST(Estimation, RoutineThreeEqualsRoutineTwo) {
    Workspace two, three;
    two.addFixture("runs/penalized.txt");
    three.addFixture("runs/penalized.txt");
    const RunResult r2 = two.run(withRoutine("2", kEstimationArgs));
    const RunResult r3 = three.run(withRoutine("3", kEstimationArgs));
    ASSERT_TRUE(exitedWith(r2, 0));
    ASSERT_TRUE(exitedWith(r3, 0));
    std::string expected = r2.out;
    // Searching with the newline makes sure that the whole line was found. The replacement covers
    // the text without it, so the line break stays in place, and every other character of the two
    // outputs must agree.
    const std::size_t at = expected.find(kRoutine2 + "\n");
    ASSERT_NE(at, std::string::npos);
    expected.replace(at, kRoutine2.size(), kRoutine3);
    EXPECT_EQ(r3.out, expected);
    EXPECT_EQ(three.names(), two.names());
    EXPECT_EQ(three.read("w/" + kReportName), two.read("w/" + kReportName));
}

// Each case spoils a single argument of an otherwise valid call, and the message must name that
// argument. Both routines are tried.
TEST(Estimation, ArgumentsCheckedBeforeAnyWork) {
    struct BadCase {
        std::vector<std::string> args;  // after the routine number
        std::string message;
    };
    const std::vector<BadCase> cases = {
        {{"w/", "penalized.txt", "p", "1", "2", "0", "1", "0", "2", "3", "2"}, "int_lambda"},
        {{"w/", "penalized.txt", "p", "1", "2", "0", "1", "-1", "2", "3", "2"}, "int_lambda"},
        {{"w/", "penalized.txt", "p", "1", "2", "0", "1", "2", "2", "3", "0"}, "CVnum"},
        {{"w/", "penalized.txt", "p", "1", "2", "0", "1", "2", "2", "3", "-4"}, "CVnum"},
        {{"w/", "penalized.txt", "p", "0", "2", "0", "1", "2", "2", "3", "2"}, "min_k"},
        {{"w/", "penalized.txt", "p", "-1", "2", "0", "1", "2", "2", "3", "2"}, "min_k"},
    };
    for (const BadCase& c : cases) {
        for (const std::string routine : {"2", "3"}) {
            SCOPED_TRACE(routine + " " + ::testing::PrintToString(c.args));
            Workspace ws;
            ws.addFixture("runs/penalized.txt");
            const RunResult r = ws.run(withRoutine(routine, c.args));
            ASSERT_TRUE(exitedWith(r, 1));
            EXPECT_TRUE(contains(r.err, c.message)) << r.err;
            // Nothing after the echo lines: no repetition numbers, no eta lines, no report.
            const std::string rest = afterBanner(r.out);
            // The echoed parameters end with CVnum and three newlines. Output that ends there,
            // with CVnum present, shows that the echo was complete and that the run stopped before
            // printing anything more.
            EXPECT_TRUE(rest.size() >= 3 && rest.compare(rest.size() - 3, 3, "\n\n\n") == 0) << rest;
            EXPECT_TRUE(contains(rest, "CVnum: ")) << rest;
            EXPECT_EQ(ws.names(), (std::vector<std::string>{"penalized.txt"}));
        }
    }
}

// With min_k 3 and max_k 2 the range of K is empty, which is not an error. The repetition numbers
// 0 and 1 are still printed, but there are no eta lines, and the report has its header without any
// rows.
TEST(Estimation, NoKToTryWritesTheHeaderOnly) {
    Workspace ws;
    ws.addFixture("runs/penalized.txt");
    const RunResult r = ws.run({"2", "w/", "penalized.txt", "p", "3", "2", "0", "1", "2", "2", "3", "2"});
    ASSERT_TRUE(exitedWith(r, 0));
    const std::string name = "parEst_p_k3_2_lambda0._1._2._EMnum2_CVnum2_penalized.txt";
    ASSERT_TRUE(ws.exists("w/" + name)) << ::testing::PrintToString(ws.names());
    EXPECT_EQ(ws.read("w/" + name), "\teta\tlambda=0\tlambda=0.5\tlambda=1\t\n");
    EXPECT_EQ(afterBanner(r.out),
              echoBlock(kRoutine2, "penalized.txt", 'p', 10, 2,
                        "min_k: 3\nmax_k: 2\nmin_lambda: 0\nmax_lambda: 1\nint_lambda: 2\nEMnum: 2\nseed: 3\nCVnum: 2\n\n\n"
                        "0\n1\n"));
}

// ---------------------------------------------------------------------------
// The same outputs on every thread count. The data are large enough (4000 x 50, K = 6)
// for the engines to split their work.

struct ThreadCase {
    const char* name;
    // Complete command line without the thread option, which the test puts in front. Index 0 is
    // the routine, 3 the method and, for routine 1, 4 is K.
    std::vector<std::string> args;
};

class ThreadIdentity : public ::testing::TestWithParam<ThreadCase> {};

// The run with one thread sets the reference, and the runs with 2, 4 and the default number of
// threads must reproduce its console text and files exactly, not just within a tolerance.
TEST_P(ThreadIdentity, SameOutputsOnEveryThreadCount) {
    // Static, so that the large data set is generated once per process and shared by the cases
    // that run in it.
    static const std::string data = generatedData(4000, 50, 6, 0.05, 9.0, 2024);
    static const std::string prior = "2\t5\n1\tg0\n1\tg6\n1\tg12\n2\tg1\n2\tg7\n";
    const ThreadCase& c = GetParam();
    std::optional<std::string> firstOut;
    std::map<std::string, std::string> firstFiles;
    for (const std::string threads : {"1", "2", "4", ""}) {
        SCOPED_TRACE(threads.empty() ? std::string("default threads") : "--threads " + threads);
        Workspace ws;
        ws.write("w/big.txt", data);
        ws.write("w/prior.txt", prior);
        std::vector<std::string> args;
        // The option and its value come before the routine number. For the empty entry neither is
        // passed, which leaves the choice to the program.
        if (!threads.empty()) args = {"--threads", threads};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = ws.run(args, std::string("1\n2\n"));
        ASSERT_TRUE(exitedWith(r, 0));
        std::map<std::string, std::string> files;
        for (const std::string& name : ws.names()) files[name] = ws.read("w/" + name);
        // big.txt, prior.txt and one output. The prior file is written for every case, although
        // only the weighted one uses it, so the count is the same throughout.
        ASSERT_EQ(files.size(), 3u) << ::testing::PrintToString(ws.names());
        if (!firstOut) {
            firstOut = r.out;
            firstFiles = files;
            for (const auto& [name, text] : files) {
                // Only clustering results have the layout checked here; the report of the
                // estimation case is just compared between thread counts. The layout check is
                // needed on the first run only, because later files must equal it.
                if (startsWith(name, c.args[3] + "_k") && c.args[0] == "1") {
                    const int K = std::stoi(c.args[4]);
                    // Methods p and w have the scattered group in addition to the K groups, so K =
                    // 6 gives 7 there and 6 for k and m.
                    EXPECT_TRUE(wellFormedResult(text, 4000, 50, c.args[3] == "k" || c.args[3] == "m" ? K : K + 1));
                }
            }
            continue;
        }
        EXPECT_EQ(r.out, *firstOut);
        for (const auto& [name, text] : files) {
            // Guards the lookup below, since operator[] would insert an empty entry for an unknown
            // name. As both maps hold three files, finding each name also means that the two sets
            // of names are equal.
            ASSERT_EQ(firstFiles.count(name), 1u) << name;
            // Compared inside EXPECT_TRUE so that a failure reports the file name instead of
            // printing two texts of 4000 rows.
            EXPECT_TRUE(text == firstFiles[name]) << name << " differs";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Routines, ThreadIdentity,
    ::testing::Values(ThreadCase{"kmeans", {"1", "w/", "big.txt", "k", "6", "4", "5"}},
                      ThreadCase{"kmedoids", {"1", "w/", "big.txt", "m", "6", "3", "5"}},
                      ThreadCase{"penalized", {"1", "w/", "big.txt", "p", "6", "3", "5", "1"}},
                      ThreadCase{"weighted", {"1", "w/", "big.txt", "w", "6", "3", "5", "1", "0.5", "1", "prior.txt"}},
                      ThreadCase{"estimation", {"2", "w/", "big.txt", "p", "2", "4", "0.5", "1.5", "2", "2", "5", "3"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
