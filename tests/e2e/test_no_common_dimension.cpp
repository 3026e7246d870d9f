// Genes and centres that share no present dimension, and the limit on the iterations of
// a random start: a real matrix with a gene without values and a few identical genes far
// from the rest, on every method and the estimation. Such a gene is compared with no
// centre, so it never draws other genes into its group, and every run ends.
#include "harness.hpp"

namespace e2e {
namespace {

const char* const kFixture = "no-common/leukaemia_84x10.txt";
// Rows 1..84 of the fixture: the gene without values is row 41, the far genes 82..84.
constexpr int kEmptyRow = 41;
constexpr int kFarRows[] = {82, 83, 84};

struct MethodCase {
    const char* name;
    std::vector<std::string> args;
    bool scatteredGroup;  // the last group of the result holds the scattered genes
};

void PrintTo(const MethodCase& c, std::ostream* os) { *os << c.name; }

class GeneWithoutValues : public ::testing::TestWithParam<MethodCase> {};

TEST_P(GeneWithoutValues, EndsWithTheGeneOutOfEveryCentre) {
    const MethodCase& c = GetParam();
    Workspace ws;
    ws.addFixture(kFixture, "data.txt");
    ws.write("w/prior.txt", "1\t3\n1\tFAR1\n1\tEMPTY\n1\t1005_at\n");
    RunOptions options;
    options.timeoutSeconds = 60.0;
    const RunResult r = ws.run(c.args, options);
    ASSERT_TRUE(exitedWith(r, 0)) << r.describe();
    EXPECT_TRUE(contains(r.err, "1 gene has no values at all ('EMPTY')")) << r.err;
    EXPECT_FALSE(contains(r.err, "reached the limit")) << r.err;
    std::string result;
    for (const std::string& name : ws.names()) {
        if (name != "data.txt" && name != "prior.txt") result = ws.read("w/" + name);
    }
    ASSERT_FALSE(result.empty());
    const int K = 3;
    ASSERT_TRUE(wellFormedResult(result, 84, 10, c.scatteredGroup ? K + 1 : K));
    const std::vector<int> groups = groupsByObject(result);
    // The far genes are identical: one group holds them all.
    for (int row : kFarRows) EXPECT_EQ(groups[static_cast<std::size_t>(row - 1)], groups[kFarRows[0] - 1]) << row;
    const int emptyGroup = groups[kEmptyRow - 1];
    if (c.scatteredGroup) {
        // Compared with no centre, the penalty is its better cost.
        EXPECT_EQ(emptyGroup, K);
    } else {
        // It shares its group only with genes that went there for their own values:
        // never with all the others, as an empty centre read as distance 0 would have it.
        EXPECT_LT(std::count(groups.begin(), groups.end(), emptyGroup), 80);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Methods, GeneWithoutValues,
    ::testing::Values(MethodCase{"kmeans", {"1", "w/", "data.txt", "k", "3", "20", "1"}, false},
                      MethodCase{"kmedians", {"1", "w/", "data.txt", "m", "3", "20", "2"}, false},
                      MethodCase{"penalized", {"1", "w/", "data.txt", "p", "3", "20", "3", "1"}, true},
                      MethodCase{"weighted", {"1", "w/", "data.txt", "w", "3", "20", "4", "1", "0.5", "1", "prior.txt"},
                                 true}),
    [](const ::testing::TestParamInfo<MethodCase>& info) { return std::string(info.param.name); });

TEST(GeneWithoutValuesInTheEstimation, EndsWithAReport) {
    Workspace ws;
    ws.addFixture(kFixture, "data.txt");
    RunOptions options;
    options.timeoutSeconds = 120.0;
    const RunResult r = ws.run({"2", "w/", "data.txt", "p", "2", "5", "0.5", "3", "5", "10", "1", "5"}, options);
    ASSERT_TRUE(exitedWith(r, 0)) << r.describe();
    EXPECT_TRUE(contains(r.err, "1 gene has no values at all")) << r.err;
    EXPECT_FALSE(contains(r.err, "reached the limit")) << r.err;
    EXPECT_TRUE(ws.exists("w/parEst_p_k2_5_lambda0.5_3._5._EMnum10_CVnum5_data.txt"));
}

// ---------------------------------------------------------------------------
// The iteration limit

TEST(IterationLimit, StartsEndingAtTheLimitAreCountedInOneWarning) {
    const std::string data = generatedData(300, 6, 5, 0.05, 4.0, 17);
    struct Case {
        std::vector<std::string> args;
        std::string warning;  // empty: none
    };
    const std::vector<Case> cases = {
        // Every start of this data takes more than one iteration.
        {{"--max-iterations", "1", "1", "w/", "data.txt", "p", "5", "7", "1", "1"}, "7 random starts reached the limit of 1 iteration"},
        {{"--max-iterations=1", "1", "w/", "data.txt", "k", "5", "1", "1"}, "1 random start reached the limit of 1 iteration"},
        {{"--max-iterations", "1", "2", "w/", "data.txt", "p", "2", "3", "1", "1", "1", "2", "1", "2"},
         // 2 values of K x 2 of lambda x 2 splits x 2 halves, and 2 x 2 whole-matrix runs, of 2 starts each.
         "40 random starts reached the limit of 1 iteration; each ended"},
        {{"1", "w/", "data.txt", "p", "5", "7", "1", "1"}, ""},
    };
    for (const Case& c : cases) {
        Workspace ws;
        ws.write("w/data.txt", data);
        const RunResult r = ws.run(c.args);
        ASSERT_TRUE(exitedWith(r, 0)) << r.describe();
        if (c.warning.empty()) {
            EXPECT_FALSE(contains(r.err, "reached the limit")) << r.err;
        } else {
            EXPECT_TRUE(contains(r.err, "warning: " + c.warning)) << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        }
    }
}

TEST(IterationLimit, AStartAtTheLimitKeepsItsPartitionAndTheOutputsStayWellFormed) {
    // A limit above every start's iterations changes no byte; a limit of 1 ends each
    // start after its first sweep, with a result as well formed as any.
    const std::string data = generatedData(200, 4, 4, 0.05, 3.0, 5);
    auto runWith = [&](const std::vector<std::string>& options) {
        Workspace ws;
        ws.write("w/data.txt", data);
        std::vector<std::string> args = options;
        for (const char* a : {"1", "w/", "data.txt", "k", "4", "5", "3"}) args.push_back(a);
        const RunResult r = ws.run(args);
        EXPECT_TRUE(exitedWith(r, 0)) << r.describe();
        return std::make_pair(r.out, ws.read("w/k_k4_EMnum5_seed3_data.txt"));
    };
    const auto plain = runWith({});
    EXPECT_EQ(runWith({"--max-iterations", "1000"}), plain);
    const auto one = runWith({"--max-iterations", "1"});
    EXPECT_TRUE(wellFormedResult(one.second, 200, 4, 4));
    EXPECT_NE(one.second, plain.second);
}

TEST(IterationLimit, BadLimitsAreRefusedBeforeAnyWork) {
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"--max-iterations", "0"}, {"--max-iterations", "-5"}, {"--max-iterations", "5x"},
          {"--max-iterations="}, {"--max-iterations"}}) {
        Workspace ws;
        ws.write("w/data.txt", generatedData(20, 2, 2, 0.0, 1.0, 1));
        std::vector<std::string> args = options;
        if (options.size() != 1) {
            for (const char* a : {"1", "w/", "data.txt", "k", "2", "1", "1"}) args.push_back(a);
        }
        const RunResult r = ws.run(args);
        EXPECT_TRUE(exitedWith(r, 2)) << r.describe();
        EXPECT_TRUE(contains(r.err, "--max-iterations")) << r.err;
        EXPECT_EQ(ws.names(), std::vector<std::string>{"data.txt"});
        EXPECT_FALSE(contains(r.out, "successfully read")) << r.out;
    }
}

}  // namespace
}  // namespace e2e
