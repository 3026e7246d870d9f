// The subcommands' option reading (forms of options, strict numbers, ranges, the nearest
// name) and the choice of K and lambda from an estimation.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "darvolune/failure.hpp"
#include "darvolune/darvolune.hpp"
#include "driver/cli_formats.hpp"
#include "driver/cli_options.hpp"

namespace darvolune::cli {
namespace {

// Exercises the command-line option layer with tables of cases: argument lists are parsed against
// the small option table here, then numbers, ranges, name suggestions and number printing are
// tested on their own. The last part builds grids of scores in memory and checks which K and
// lambda are picked from them. Rejected input is expected to arrive as a thrown Failure, and the
// tests that inspect it want exit status 2. No state is changed across tests, so they can run in
// any order. In the option table, lambda has no short letter and so stays out of the short options
// an error lists.
const std::vector<OptionSpec> kSpecs = {
    {"clusters", 'k', "K", ""}, {"lambda", 0, "L", ""}, {"quiet", 'q', "", ""},
    {"verbose", 'v', "", ""},   {"output", 'o', "FILE", ""},
};

TEST(ParseOptions, EveryFormOfAnOptionAnywhere) {
    struct Case {
        std::vector<std::string> args;
        std::string clusters;
        std::vector<std::string> arguments;
    };
    const std::vector<Case> cases = {
        {{"-k", "5", "data"}, "5", {"data"}},
        {{"data", "-k5"}, "5", {"data"}},
        {{"--clusters", "5", "data"}, "5", {"data"}},
        {{"data", "--clusters=5"}, "5", {"data"}},
        {{"--clusters=", "data"}, "", {"data"}},
        {{"-qk", "5", "-"}, "5", {"-"}},  // flags together, the last one takes a value
        {{"-k", "-3", "data"}, "-3", {"data"}},  // a value may start with a dash
        {{"-k", "5", "--", "-q"}, "5", {"-q"}},  // -- ends the options
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const ParsedOptions parsed = parseOptions("cluster", kSpecs, c.args);
        // This must be fatal, because dereferencing an empty optional below is undefined. For
        // --clusters= the optional is present and holds an empty text, which differs from an
        // option that was not given.
        ASSERT_TRUE(parsed.value("clusters").has_value());
        EXPECT_EQ(*parsed.value("clusters"), c.clusters);
        EXPECT_EQ(parsed.arguments(), c.arguments);
    }
    const ParsedOptions flags = parseOptions("cluster", kSpecs, {"-qv"});
    EXPECT_TRUE(flags.has("quiet"));
    EXPECT_TRUE(flags.has("verbose"));
    EXPECT_FALSE(flags.has("clusters"));
}

TEST(ParseOptions, MistakesAreExitStatusTwoNamingTheOptionAndTheNearestName) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"--clusterz", "5"}, "cluster: unknown option --clusterz; did you mean --clusters?"},
        {{"--lamdba", "1"}, "unknown option --lamdba; did you mean --lambda?"},  // a swap of neighbours
        {{"--clust", "1"}, "unknown option --clust; did you mean --clusters?"},    // the start of a name
        {{"-clusters", "1"}, "unknown option -clusters; did you mean --clusters?"},
        {{"--zzzzzz"}, "unknown option --zzzzzz ("},
        {{"-x"}, "unknown option -x (the short options are -k, -q, -v, -o)"},
        {{"-k"}, "-k needs a value (K)"},
        {{"--output"}, "--output needs a value (FILE)"},
        {{"--quiet=1"}, "--quiet takes no value"},
        {{"-k", "1", "--clusters", "2"}, "--clusters is given twice (-k came first)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        try {
            parseOptions("cluster", kSpecs, c.args);
            // Reached when nothing was thrown. The failure is recorded without leaving the test,
            // so the remaining cases still run.
            ADD_FAILURE() << "accepted";
        } catch (const Failure& failure) {
            EXPECT_EQ(failure.status(), 2);
            // The message is searched for as a fragment, so most cases leave out the leading
            // subcommand name that the first case includes. The --zzzzzz case ends in an opening
            // bracket to show that no suggestion follows the name.
            EXPECT_NE(std::string(failure.what()).find(c.message), std::string::npos) << failure.what();
        }
    }
}

TEST(StrictNumbers, TheWholeTextIsTheNumber) {
    struct IntegerCase {
        const char* text;
        bool ok;
        long long value;
    };
    // The limits passed below are -10 and 10, so "11" is a well-formed number refused for its
    // range, while the twenty nines would not fit a 64-bit integer at all.
    for (const IntegerCase& c : std::vector<IntegerCase>{{"5", true, 5},
                                                        {"+5", true, 5},
                                                        {"-7", true, -7},
                                                        {"5x", false, 0},
                                                        {" 5", false, 0},
                                                        {"5 ", false, 0},
                                                        {"", false, 0},
                                                        {"0x10", false, 0},
                                                        {"1e3", false, 0},
                                                        {"2.0", false, 0},
                                                        {"99999999999999999999", false, 0},
                                                        {"11", false, 0}}) {
        SCOPED_TRACE(c.text);
        if (c.ok) {
            EXPECT_EQ(parseInteger("-k", c.text, -10, 10), c.value);
        } else {
            EXPECT_THROW(parseInteger("-k", c.text, -10, 10), Failure);
        }
    }
    struct RealCase {
        const char* text;
        bool ok;
        double value;
    };
    // Plain strtod would take "inf", "nan" and "0x1p3", so the reader has to be stricter than
    // that. "1e999" has a valid form but lies beyond the largest double, about 1.8e308.
    for (const RealCase& c : std::vector<RealCase>{{"1.5", true, 1.5},
                                                  {"+0.25", true, 0.25},
                                                  {"1e-3", true, 1e-3},
                                                  {"-2", true, -2.0},
                                                  {".5", true, 0.5},
                                                  {"1.5x", false, 0},
                                                  {"inf", false, 0},
                                                  {"nan", false, 0},
                                                  {"1e999", false, 0},
                                                  {"0x1p3", false, 0},
                                                  {"1,5", false, 0},
                                                  {"", false, 0}}) {
        SCOPED_TRACE(c.text);
        if (c.ok) {
            EXPECT_EQ(parseReal("--lambda", c.text), c.value);
        } else {
            try {
                parseReal("--lambda", c.text);
                ADD_FAILURE() << "accepted";
            } catch (const Failure& failure) {
                EXPECT_EQ(failure.status(), 2);
                if (*c.text != '\0') {
                    // Searching backwards from position 0 can match only at the start, so this
                    // asks whether the message begins with the option and the offending text, as
                    // in "--lambda 1.5x: ".
                    EXPECT_EQ(std::string(failure.what()).rfind(std::string("--lambda ") + c.text + ": ", 0), 0u)
                        << failure.what();
                }
            }
        }
    }
}

TEST(StrictNumbers, Ranges) {
    // A single integer is a range whose two ends are equal, here 3 to 3. A real range has no such
    // short form: "1" is refused further down.
    const IntegerRange one = parseIntegerRange("-k", "3", 1, 100);
    EXPECT_EQ(one.first, 3);
    EXPECT_EQ(one.last, 3);
    const IntegerRange two = parseIntegerRange("-k", "2:8", 1, 100);
    EXPECT_EQ(two.first, 2);
    EXPECT_EQ(two.last, 8);
    const RealRange lambda = parseRealRange("--lambda", "0.5:3");
    EXPECT_EQ(lambda.first, 0.5);
    EXPECT_EQ(lambda.last, 3.0);
    // "0:3" is in order but starts below the lower limit of 1; "8:2" is within the limits but runs
    // backwards.
    for (const char* bad : {"8:2", "2:", ":8", "2:3:4", "0:3", "2:x"}) {
        EXPECT_THROW(parseIntegerRange("-k", bad, 1, 100), Failure) << bad;
    }
    // "1:1" fails too, so the first real must be strictly below the last.
    for (const char* bad : {"1", "2:1", "1:1", "0.5:inf", "a:b"}) EXPECT_THROW(parseRealRange("--lambda", bad), Failure) << bad;
}

TEST(Nearest, LikelySlipsOnly) {
    const std::vector<std::string> names = {"clusters", "lambda", "lambda-values", "starts", "seed", "splits"};
    EXPECT_EQ(nearest("clusterz", names), "clusters");
    EXPECT_EQ(nearest("lamda", names), "lambda");
    // The text is one letter from "lambda-values" but six from "lambda", so the closer name has to
    // win over the shared beginning.
    EXPECT_EQ(nearest("lambda-value", names), "lambda-values");
    EXPECT_EQ(nearest("sed", names), "seed");
    EXPECT_EQ(nearest("output", names), "");
    EXPECT_EQ(editDistance("kitten", "sitting"), 3u);
    // Swapping two neighbours counts as one step; with single-letter edits alone this pair would
    // be 2 apart.
    EXPECT_EQ(editDistance("ab", "ba"), 1u);
}

TEST(Shortest, ReadsBackAsTheSameDouble) {
    // 0.30000000000000004 is the double next to 0.3 and needs 17 significant digits, so a printer
    // that stops earlier would read back as another number.
    for (double v : {0.1, 1.0 / 3.0, 1e-300, 123456789.125, 2.5, 0.30000000000000004}) {
        const std::string text = shortest(v);
        EXPECT_EQ(std::strtod(text.c_str(), nullptr), v) << text;
    }
    EXPECT_EQ(shortest(0.5), "0.5");
    EXPECT_EQ(shortest(2.0), "2");
    EXPECT_EQ(shortest(std::nan("")), "NA");
}

// An estimation of the given means (Ks x lambdas) and whole-matrix scattered counts,
// with one repetition holding the means.
Estimation grid(std::vector<int> Ks, std::vector<double> lambdas, std::vector<double> means, std::vector<int> counts) {
    Estimation e;
    e.Ks = std::move(Ks);
    e.lambdas = std::move(lambdas);
    e.CVnum = 1;
    // The means are copied twice and not moved, since their size is still needed for the
    // deviations. Cells lie K by K: with three lambdas, the second K starts at index 3.
    e.scores = means;
    e.meanScores = means;
    e.sdScores.assign(means.size(), std::nan(""));
    // Sized from the member because the parameter Ks has already been moved from.
    e.eta.assign(e.Ks.size(), 1.0);
    e.scatteredCounts = std::move(counts);
    return e;
}

TEST(ChooseKAndLambda, LargestKReachingTheScoreThenItsBestLambda) {
    struct Case {
        const char* what;
        Estimation e;
        int K;
        double lambda;
        bool reached;
        int skipped;
    };
    const std::vector<double> L = {0.5, 1.0, 1.5};
    // In the first case K = 4 peaks at 0.7, below the threshold of 0.8, while K = 3 reaches 0.85
    // at lambda 0.5. K = 3 is therefore chosen although K = 2 scores 0.99. In the tie where no K
    // reaches the threshold, the larger K wins even with the smaller lambda, so K is compared
    // before lambda.
    const std::vector<Case> cases = {
        {"the largest K above the threshold, not the best score",
         grid({2, 3, 4}, L, {0.95, 0.99, 0.9, 0.85, 0.81, 0.7, 0.5, 0.6, 0.7}, {9, 9, 9, 9, 9, 9, 9, 9, 9}), 3, 0.5,
         true, 0},
        {"ties go to the larger lambda",
         grid({2, 3}, L, {0.9, 0.9, 0.7, 0.85, 0.7, 0.85}, {9, 9, 9, 9, 9, 9}), 3, 1.5, true, 0},
        {"exactly the threshold reaches it",
         grid({2, 3}, L, {0.9, 0.9, 0.9, 0.8, 0.1, 0.1}, {9, 9, 9, 9, 9, 9}), 3, 0.5, true, 0},
        {"cells with 1 or 2 genes scattered are left aside",
         grid({2, 3}, L, {0.9, 0.95, 0.99, 0.1, 0.85, 0.9}, {9, 9, 2, 9, 9, 1}), 3, 1.0, true, 2},
        {"no K reaches it: the highest-scoring cell",
         grid({2, 3}, L, {0.5, 0.7, 0.3, 0.6, 0.4, 0.1}, {9, 9, 9, 9, 9, 9}), 2, 1.0, false, 0},
        {"no K reaches it, a tie: the larger K",
         grid({2, 3}, L, {0.5, 0.7, 0.3, 0.7, 0.4, 0.1}, {9, 9, 9, 9, 9, 9}), 3, 0.5, false, 0},
        {"cells that could not be run (NA) are never chosen",
         grid({2, 3}, L, {0.5, 0.2, 0.3, 0.0, 0.0, 0.0}, {9, 9, 9, -1, -1, -1}), 2, 0.5, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const EstimationChoice choice = chooseKAndLambda(c.e, 0.8);
        ASSERT_TRUE(choice.found);
        // The choice holds positions in the two lists, not values, so it may be read only once
        // found has been asserted.
        EXPECT_EQ(c.e.Ks[choice.k], c.K);
        EXPECT_EQ(c.e.lambdas[choice.t], c.lambda);
        EXPECT_EQ(choice.reached, c.reached);
        EXPECT_EQ(choice.skipped, c.skipped);
    }
    // Both scores pass the threshold, but scattered counts of 1 and 2 rule out both cells, which
    // leaves nothing to choose.
    EXPECT_FALSE(chooseKAndLambda(grid({2}, {0.5, 1.0}, {0.9, 0.9}, {1, 2}), 0.8).found);
    EXPECT_FALSE(chooseKAndLambda(grid({}, {0.5}, {}, {}), 0.8).found);
}

}  // namespace
}  // namespace darvolune::cli
