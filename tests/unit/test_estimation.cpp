// The estimation of K and lambda: the lambda grid, the prediction of a test object's
// group from the training centres, the agreement score, the report's name and text,
// the parameter checks, and results that do not depend on the thread count.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numeric>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/error.hpp"
#include "common/reporter.hpp"
#include "common/thread_pool.hpp"
#include "engines/lambda_scale.hpp"
#include "engines/penalized.hpp"
#include "estimation/estimation.hpp"
#include "metrics/distance.hpp"
#include "random/draws.hpp"
#include "random/generator.hpp"
#include "test_data.hpp"

namespace darvolune {
namespace {

using testdata::NA;
using testdata::sameBits;

EstimationParameters baseParameters() {
    EstimationParameters p;
    p.workingDir = "out/";
    p.oldDataFileName = "genes.txt";
    p.clustMethod = 'p';
    p.min_k = 2;
    p.max_k = 5;
    p.min_lambda = 0.1;
    p.max_lambda = 2.0;
    p.int_lambda = 10;
    p.EMnum = 20;
    p.seed = 1;
    p.CVnum = 10;
    return p;
}

// ---------------------------------------------------------------------------
// The lambda grid

EngineCall penalizedCall(int K, int EMnum, int seed, double lambda, double lambdaScale) {
    EngineCall call;
    call.K = K;
    call.EMnum = EMnum;
    call.seed = seed;
    call.lambda = lambda;
    call.lambdaScale = lambdaScale;
    return call;
}

TEST(LambdaGridValueTest, EvenGridIsExact) {
    EstimationParameters p = baseParameters();
    p.min_lambda = 0.0;
    p.max_lambda = 2.0;
    p.int_lambda = 4;
    const double expected[] = {0.0, 0.5, 1.0, 1.5, 2.0};
    for (int t = 0; t <= 4; ++t) EXPECT_EQ(lambdaGridValue(p, t), expected[t]) << "t = " << t;
}

TEST(LambdaGridValueTest, EvaluatedInTheDocumentedOrder) {
    struct Grid {
        double min, max;
        int intervals;
    };
    // Grids on which other orders of the same expression give other bits.
    const Grid grids[] = {{0.1, 2.0, 10}, {0.1, 0.7, 10}, {0.1, 1.3, 7}, {0.3, 0.7, 10}, {2.5, 0.1, 6}};
    int otherOrdersDiffer = 0;
    for (const Grid& g : grids) {
        EstimationParameters p = baseParameters();
        p.min_lambda = g.min;
        p.max_lambda = g.max;
        p.int_lambda = g.intervals;
        for (int t = 0; t <= g.intervals; ++t) {
            // The difference once, then times t, divided by int_lambda, plus min_lambda.
            volatile double difference = g.max - g.min;
            volatile double product = static_cast<double>(t) * difference;
            volatile double quotient = product / static_cast<double>(g.intervals);
            const double expected = quotient + g.min;
            const double stepFirst = static_cast<double>(t) * (difference / static_cast<double>(g.intervals)) + g.min;
            const double fractionFirst = static_cast<double>(t) / static_cast<double>(g.intervals) * difference + g.min;
            otherOrdersDiffer += !sameBits(stepFirst, expected) || !sameBits(fractionFirst, expected);
            EXPECT_TRUE(sameBits(lambdaGridValue(p, t), expected))
                << "grid " << g.min << ".." << g.max << " / " << g.intervals << ", t = " << t << ": got "
                << lambdaGridValue(p, t) << ", expected " << expected;
        }
    }
    ASSERT_GT(otherOrdersDiffer, 0) << "the grids do not tell the orders apart";
}

// ---------------------------------------------------------------------------
// Predicting a test object's group

// Rows of centre values; NaN marks a dimension that the centre does not have.
Centres makeCentres(const std::vector<std::vector<double>>& rows, int d) {
    Centres c;
    c.resize(static_cast<int>(rows.size()), d);
    for (std::size_t g = 0; g < rows.size(); ++g) {
        for (int j = 0; j < d; ++j) {
            const std::size_t cell = g * static_cast<std::size_t>(d) + static_cast<std::size_t>(j);
            const double v = rows[g][static_cast<std::size_t>(j)];
            c.values[cell] = std::isnan(v) ? 0.0 : v;
            c.mask[cell] = std::isnan(v) ? 0 : 1;
        }
    }
    return c;
}

TEST(PredictGroupTest, NearestCentre) {
    const ValueMatrix test = testdata::matrixFromRows({{0.0, 0.0}, {3.0, 0.1}, {0.2, 1.9}});
    // Squared distances from the origin: 1, 4, 9.
    const Centres centres = makeCentres({{1.0, 0.0}, {0.0, 2.0}, {3.0, 0.0}}, 2);
    EXPECT_EQ(predictGroup(test.view(), centres, 0, 3, 100.0, 1.0), 0);
    EXPECT_EQ(predictGroup(test.view(), centres, 1, 3, 100.0, 1.0), 2);
    EXPECT_EQ(predictGroup(test.view(), centres, 2, 3, 100.0, 1.0), 1);
}

TEST(PredictGroupTest, TiesGoToTheLowestCentre) {
    const ValueMatrix test = testdata::matrixFromRows({{0.0, 0.0}});
    // Centres 1 and 2 are both at squared distance 4, centre 0 farther.
    const Centres centres = makeCentres({{5.0, 5.0}, {2.0, 0.0}, {0.0, -2.0}, {-2.0, 0.0}}, 2);
    EXPECT_EQ(predictGroup(test.view(), centres, 0, 4, 100.0, 1.0), 1);
}

TEST(PredictGroupTest, MissingValuesUseTheSharedDimensions) {
    const ValueMatrix test = testdata::matrixFromRows({{NA, 0.0}, {1.0, 50.0}});
    // Row (NA, 0): to (0, 3) the distance is 9 x 2 / 1 = 18, to (100, 2) 4 x 2 = 8.
    const Centres two = makeCentres({{0.0, 3.0}, {100.0, 2.0}}, 2);
    EXPECT_EQ(predictGroup(test.view(), two, 0, 2, 100.0, 1.0), 1);
    // A centre without dimension 1 shares no dimension with that row: no candidate (its
    // distance over no dimension would read 0, nearer than any other).
    const Centres three = makeCentres({{0.0, 3.0}, {100.0, 2.0}, {5.0, NA}}, 2);
    EXPECT_EQ(predictGroup(test.view(), three, 0, 3, 100.0, 1.0), 1);
    // Row (1, 50): 1 + 2209 = 2210 to centre 0, 9801 + 2304 to centre 1, and only
    // dimension 0 to centre 2: (5 - 1)^2 x 2 = 32.
    EXPECT_EQ(predictGroup(test.view(), two, 1, 2, 1e6, 1.0), 0);
    EXPECT_EQ(predictGroup(test.view(), three, 1, 3, 1e6, 1.0), 2);
    // With a penalty of 31 it is scattered, with 32 it keeps centre 2.
    EXPECT_EQ(predictGroup(test.view(), three, 1, 3, 31.0, 1.0), 3);
    EXPECT_EQ(predictGroup(test.view(), three, 1, 3, 32.0, 1.0), 2);
}

TEST(PredictGroupTest, AnObjectComparableWithNoCentreIsScattered) {
    // A row without values, and a row whose only value lies where no centre has one:
    // scattered even under a penalty above every distance.
    const ValueMatrix test = testdata::matrixFromRows({{NA, NA}, {NA, 4.0}, {1.0, NA}});
    const Centres centres = makeCentres({{0.0, NA}, {2.0, NA}}, 2);
    for (double lambda : {1.0, 1e31}) {
        EXPECT_EQ(predictGroup(test.view(), centres, 0, 2, lambda, 1.0), 2) << lambda;
        EXPECT_EQ(predictGroup(test.view(), centres, 1, 2, lambda, 1.0), 2) << lambda;
    }
    // The third row shares dimension 0 with both: 1 x 2 to centre 0, 1 x 2 to centre 1.
    EXPECT_EQ(predictGroup(test.view(), centres, 2, 2, 1e31, 1.0), 0);
}

TEST(PredictGroupTest, TheTrainingScatteredGroupIsNoCandidate) {
    // Row K of the training centres is the scattered group's: it is never predicted,
    // even when it lies on the object.
    const ValueMatrix test = testdata::matrixFromRows({{0.0}});
    const Centres centres = makeCentres({{3.0}, {-2.0}, {0.0}}, 1);
    EXPECT_EQ(predictGroup(test.view(), centres, 0, 2, 100.0, 1.0), 1);
}

TEST(PredictGroupTest, ScatteredWhenThePenaltyIsStrictlySmaller) {
    const ValueMatrix test = testdata::matrixFromRows({{0.0}});
    const Centres centres = makeCentres({{2.0}, {-3.0}}, 1);  // nearest: 4
    EXPECT_EQ(predictGroup(test.view(), centres, 0, 2, 1.0, 1.0), 2);    // penalty 1
    EXPECT_EQ(predictGroup(test.view(), centres, 0, 2, 0.0, 1.0), 2);    // penalty 0
    EXPECT_EQ(predictGroup(test.view(), centres, 0, 2, 3.99, 1.0), 2);   // penalty 3.99
    EXPECT_EQ(predictGroup(test.view(), centres, 0, 2, 1.0, 2.0), 0);    // penalty 4: kept
    EXPECT_EQ(predictGroup(test.view(), centres, 0, 2, 4.0, 1.0), 0);    // penalty 4: kept
    EXPECT_EQ(predictGroup(test.view(), centres, 0, 2, 4.01, 1.0), 0);   // penalty above
}

TEST(PredictGroupTest, PenaltyIsLambdaTimesScaleTimesScale) {
    // (lambda x s) x s and lambda x (s x s) differ in their last bit here, one of them
    // exactly equal to the nearest distance 4.
    const ValueMatrix test = testdata::matrixFromRows({{0.0}});
    const Centres centres = makeCentres({{2.0}}, 1);

    const double lambdaA = 0x1.049e0719ed2fcp+1, sA = 0x1.66d1381f32394p+0;
    ASSERT_EQ((lambdaA * sA) * sA, 4.0);
    ASSERT_LT(lambdaA * (sA * sA), 4.0);
    EXPECT_EQ(predictGroup(test.view(), centres, 0, 1, lambdaA, sA), 0);  // equal: kept

    const double lambdaB = 0x1.6506340eaa6d7p-2, sB = 0x1.b18d49859fbfdp+1;
    ASSERT_LT((lambdaB * sB) * sB, 4.0);
    ASSERT_EQ(lambdaB * (sB * sB), 4.0);
    EXPECT_EQ(predictGroup(test.view(), centres, 0, 1, lambdaB, sB), 1);  // smaller: scattered
}

TEST(PredictGroupTest, NoCentreWithinTheBoundGivesTheNearestCentre) {
    // Every centre is at least 1e30 away and the penalty is not smaller: the object
    // still gets a real group, the nearest one.
    const ValueMatrix test = testdata::matrixFromRows({{0.0}});
    const Centres centres = makeCentres({{1e16}, {2e15}, {3e15}}, 1);  // 1e32, 4e30, 9e30
    EXPECT_EQ(predictGroup(test.view(), centres, 0, 3, 1e31, 1.0), 1);
    EXPECT_EQ(predictGroup(test.view(), centres, 0, 3, 1e30, 1.0), 1);
    // A penalty below the bound still makes it scattered.
    EXPECT_EQ(predictGroup(test.view(), centres, 0, 3, 1e29, 1.0), 3);
}

// ---------------------------------------------------------------------------
// The agreement score

double score(const std::vector<std::int32_t>& test, const std::vector<std::int32_t>& predicted, int K) {
    return agreementScore(test, predicted, K);
}

TEST(AgreementScoreTest, IdenticalPartitionsScoreOne) {
    const std::vector<std::int32_t> a = {0, 1, 2, 0, 1, 2, 0, 1, 2, 0};
    EXPECT_EQ(score(a, a, 2), 1.0);
}

TEST(AgreementScoreTest, RelabelledClustersScoreOne) {
    const std::vector<std::int32_t> test = {0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 3, 3, 3};
    const std::vector<std::int32_t> predicted = {2, 2, 2, 0, 0, 0, 0, 1, 1, 1, 3, 3, 3};
    EXPECT_EQ(score(test, predicted, 3), 1.0);
}

TEST(AgreementScoreTest, ClustersPredictedScatteredAreNotKeptTogether) {
    // Test cluster 0 is predicted all scattered and the scattered group all in cluster 1:
    // neither counts as kept together.
    const std::vector<std::int32_t> test = {0, 0, 0, 1, 1, 1, 2, 2, 2};
    EXPECT_EQ(score(test, {2, 2, 2, 1, 1, 1, 2, 2, 2}, 2), 0.0);
    EXPECT_EQ(score(test, {0, 0, 0, 1, 1, 1, 1, 1, 1}, 2), 0.0);
    EXPECT_EQ(score(test, {2, 2, 2, 0, 0, 0, 1, 1, 1}, 2), 0.0);
}

TEST(AgreementScoreTest, SmallestShareOverTheGroups) {
    // Cluster 0: 4 members predicted 0, 0, 0, 1: 3 of 6 pairs kept.
    // Cluster 1: 3 members, all kept.
    // Scattered group: 4 members predicted K, K, 0, 0: only 1 of 6 pairs both scattered
    // (the pair predicted 0, 0 does not count for the scattered group).
    const std::vector<std::int32_t> test = {0, 0, 0, 0, 1, 1, 1, 2, 2, 2, 2};
    EXPECT_EQ(score(test, {0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2}, 2), 0.5);
    EXPECT_EQ(score(test, {0, 0, 0, 1, 1, 1, 1, 2, 2, 0, 0}, 2), 1.0 / 6.0);
    // Cluster 0 split 2 + 2 over real clusters: 2 of 6 pairs.
    EXPECT_EQ(score(test, {0, 0, 1, 1, 0, 0, 0, 2, 2, 2, 2}, 2), 2.0 / 6.0);
    // Cluster 1 with one member predicted scattered: 1 of 3 pairs.
    EXPECT_EQ(score(test, {0, 0, 0, 0, 1, 1, 2, 2, 2, 2, 2}, 2), 1.0 / 3.0);
}

TEST(AgreementScoreTest, FewerThanThreePairsScoresZero) {
    // Three members (three pairs) are enough; two (one pair) are not, in any group.
    EXPECT_EQ(score({0, 0, 0, 1, 1, 1}, {0, 0, 0, 1, 1, 1}, 1), 1.0);
    EXPECT_EQ(score({0, 0, 0, 1, 1}, {0, 0, 0, 1, 1}, 1), 0.0);        // scattered group: 1 pair
    EXPECT_EQ(score({0, 0, 1, 1, 1}, {0, 0, 1, 1, 1}, 1), 0.0);        // cluster: 1 pair
    EXPECT_EQ(score({0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}, 1), 0.0);  // no scattered object
    EXPECT_EQ(score({1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1}, 1), 0.0);  // no cluster member
    EXPECT_EQ(score({0, 0, 0, 2, 2, 2}, {0, 0, 0, 2, 2, 2}, 2), 0.0);  // cluster 1 empty
    EXPECT_EQ(score({}, {}, 1), 0.0);
}

// Every pair visited, exactly as documented.
double bruteForceScore(const std::vector<std::int32_t>& test, const std::vector<std::int32_t>& predicted, int K) {
    const int n = static_cast<int>(test.size());
    double result = 1.0;
    for (int j = 0; j <= K; ++j) {
        int pairs = 0;
        int together = 0;
        for (int a = 0; a < n; ++a) {
            for (int b = 0; b < a; ++b) {
                if (test[static_cast<std::size_t>(a)] != j || test[static_cast<std::size_t>(b)] != j) continue;
                ++pairs;
                const int pa = predicted[static_cast<std::size_t>(a)];
                const int pb = predicted[static_cast<std::size_t>(b)];
                if (j < K) {
                    if (pa == pb && pa < K) ++together;
                } else if (pa == K && pb == K) {
                    ++together;
                }
            }
        }
        if (pairs < 3) {
            result = 0.0;
        } else {
            const double ratio = static_cast<double>(together) / static_cast<double>(pairs);
            if (ratio < result) result = ratio;
        }
    }
    return result;
}

TEST(AgreementScoreTest, MatchesEveryPairVisited) {
    std::mt19937_64 gen(7);
    int between = 0;  // scores strictly between 0 and 1: the interesting cases
    int ones = 0;
    for (int trial = 0; trial < 3000; ++trial) {
        const int K = 1 + testdata::below(gen, 5);
        const int n = testdata::below(gen, 90);
        std::vector<std::int32_t> test(static_cast<std::size_t>(n));
        for (auto& a : test) a = testdata::below(gen, K + 1);
        // The prediction: the test group through a relabelling of the real clusters,
        // with a share of the objects moved at random.
        std::vector<std::int32_t> relabel(static_cast<std::size_t>(K));
        std::iota(relabel.begin(), relabel.end(), 0);
        std::shuffle(relabel.begin(), relabel.end(), gen);
        const double noise = testdata::unit(gen) * 0.4;
        std::vector<std::int32_t> predicted(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            const std::int32_t g = test[static_cast<std::size_t>(i)];
            predicted[static_cast<std::size_t>(i)] = testdata::unit(gen) < noise ? testdata::below(gen, K + 1)
                                                     : g == K                   ? K
                                                                                : relabel[static_cast<std::size_t>(g)];
        }
        const double expected = bruteForceScore(test, predicted, K);
        const double got = agreementScore(test, predicted, K);
        ASSERT_TRUE(sameBits(got, expected)) << "trial " << trial << ", n = " << n << ", K = " << K << ": got " << got
                                             << ", expected " << expected;
        between += expected > 0.0 && expected < 1.0;
        ones += expected == 1.0;
    }
    EXPECT_GT(between, 500);
    EXPECT_GT(ones, 50);
}

// ---------------------------------------------------------------------------
// The report's name

TEST(ReportFileNameTest, DocumentedExample) {
    EXPECT_EQ(reportFileName(baseParameters()), "out/parEst_p_k2_5_lambda0.1_2._10._EMnum20_CVnum10_genes.txt");
}

TEST(ReportFileNameTest, ThreeSignificantDigitsAndPlainIntegers) {
    EstimationParameters p = baseParameters();
    p.workingDir = "/data/run7/";
    p.oldDataFileName = "expr.v2.tsv";
    p.min_k = 1;
    p.max_k = 12;
    p.min_lambda = 0.0;
    p.max_lambda = 1.23456;
    p.int_lambda = 1000;
    p.EMnum = 5;
    p.CVnum = 3;
    EXPECT_EQ(reportFileName(p), "/data/run7/parEst_p_k1_12_lambda0._1.23_1.e+003_EMnum5_CVnum3_expr.v2.tsv");

    p.workingDir = "";
    p.min_lambda = 0.05;
    p.max_lambda = 100.0;
    p.int_lambda = 4;
    EXPECT_EQ(reportFileName(p), "parEst_p_k1_12_lambda5.e-002_100_4._EMnum5_CVnum3_expr.v2.tsv");
}

TEST(ReportFileNameTest, FinalGzOfTheDataFileDropped) {
    EstimationParameters p = baseParameters();
    p.oldDataFileName = "genes.txt.gz";
    EXPECT_EQ(reportFileName(p), reportFileName(baseParameters()));
}

TEST(ReportFileNameTest, SeedIsNotPartOfTheName) {
    EstimationParameters a = baseParameters();
    EstimationParameters b = a;
    b.seed = 987654;
    EXPECT_EQ(reportFileName(a), reportFileName(b));
}

// ---------------------------------------------------------------------------
// Parameter checks

struct CheckCase {
    const char* label;
    int int_lambda, CVnum, min_k, max_k;
    const char* named;  // the parameter the message names, or nullptr when accepted
};

void PrintTo(const CheckCase& c, std::ostream* os) {
    *os << "int_lambda " << c.int_lambda << ", CVnum " << c.CVnum << ", min_k " << c.min_k << ", max_k " << c.max_k;
}

class CheckEstimationParametersTest : public ::testing::TestWithParam<CheckCase> {};

TEST_P(CheckEstimationParametersTest, RefusesWhatCannotBeComputed) {
    const CheckCase& c = GetParam();
    EstimationParameters p = baseParameters();
    p.int_lambda = c.int_lambda;
    p.CVnum = c.CVnum;
    p.min_k = c.min_k;
    p.max_k = c.max_k;
    if (c.named == nullptr) {
        EXPECT_NO_THROW(checkEstimationParameters(p));
        return;
    }
    try {
        checkEstimationParameters(p);
        ADD_FAILURE() << "accepted";
    } catch (const Failure& failure) {
        EXPECT_NE(std::string(failure.what()).find(c.named), std::string::npos) << failure.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, CheckEstimationParametersTest,
    ::testing::Values(CheckCase{"ordinary", 10, 10, 2, 5, nullptr},
                      CheckCase{"smallestOfEach", 1, 1, 1, 1, nullptr},
                      // No K to try is not an error: the report holds its header only.
                      CheckCase{"maxBelowMin", 10, 10, 4, 3, nullptr},
                      CheckCase{"maxZero", 10, 10, 1, 0, nullptr},
                      CheckCase{"intLambdaZero", 0, 10, 2, 5, "int_lambda"},
                      CheckCase{"intLambdaNegative", -3, 10, 2, 5, "int_lambda"},
                      CheckCase{"cvnumZero", 10, 0, 2, 5, "CVnum"},
                      CheckCase{"cvnumNegative", 10, -1, 2, 5, "CVnum"},
                      CheckCase{"minKZero", 10, 10, 0, 5, "min_k"},
                      CheckCase{"minKNegative", 10, 10, -2, 5, "min_k"}),
    [](const ::testing::TestParamInfo<CheckCase>& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------
// The report's text

// Scores given as [r][k][t].
EstimationResults handMadeResults(std::vector<double> lambdas, const std::vector<std::vector<std::vector<double>>>& scores,
                                  std::vector<double> eta, std::vector<int> counts) {
    EstimationResults r;
    r.lambdas = std::move(lambdas);
    r.numK = static_cast<int>(eta.size());
    for (const auto& byK : scores) {
        for (const auto& byT : byK) r.scores.insert(r.scores.end(), byT.begin(), byT.end());
    }
    r.eta = std::move(eta);
    r.scatteredCounts = std::move(counts);
    return r;
}

TEST(ReportTextTest, MeansSpreadsAndScatteredCounts) {
    EstimationParameters p = baseParameters();
    p.min_k = 2;
    p.max_k = 3;
    p.int_lambda = 2;
    p.CVnum = 3;
    // Per K and lambda the three repetitions' scores:
    //   K=2: {1, 1, 1}, {0, 0.5, 1}, {0, 0, 1};  K=3: {0.25 x 3}, {0 x 3}, {0.5, 0.25, 0.75}.
    // The spread is the standard error sqrt(S / 2 / 3): sqrt(0.5 / 6) = 0.288675,
    // sqrt((2/3) / 6) = 0.333333, sqrt(0.125 / 6) = 0.144338.
    const EstimationResults results =
        handMadeResults({0.0, 0.5, 1.0},
                        {{{1.0, 0.0, 0.0}, {0.25, 0.0, 0.5}},
                         {{1.0, 0.5, 0.0}, {0.25, 0.0, 0.25}},
                         {{1.0, 1.0, 1.0}, {0.25, 0.0, 0.75}}},
                        {1.5, 2.25e-7}, {3, 0, 12, -1, 5, 7});
    EXPECT_EQ(reportText(p, results),
              "\teta\tlambda=0\tlambda=0.5\tlambda=1\t\n"
              "K=2 (mean)\tNA\t1\t0.5\t0.333333\t\n"
              "K=3 (mean)\tNA\t0.25\t0\t0.5\t\n"
              "K=2 (SD)\tNA\t0\t0.288675\t0.333333\t\n"
              "K=3 (SD)\tNA\t0\t0\t0.144338\t\n"
              "K=2 (# of noises)\t1.5\t3\t0\t12\t\n"
              "K=3 (# of noises)\t2.25e-007\tNA\t5\t7\t\n");
}

TEST(ReportTextTest, OneRepetitionHasNoSpread) {
    EstimationParameters p = baseParameters();
    p.min_k = 1;
    p.max_k = 1;
    p.int_lambda = 2;
    p.CVnum = 1;
    const EstimationResults results =
        handMadeResults({0.1, 0.55, 1.0}, {{{1.0 / 3.0, 1e-5, 1.0}}}, {1234567.0}, {0, 40, -1});
    EXPECT_EQ(reportText(p, results),
              "\teta\tlambda=0.1\tlambda=0.55\tlambda=1\t\n"
              "K=1 (mean)\tNA\t0.333333\t1e-005\t1\t\n"
              "K=1 (SD)\tNA\tNA\tNA\tNA\t\n"
              "K=1 (# of noises)\t1.23457e+006\t0\t40\tNA\t\n");
}

TEST(ReportTextTest, NoKGivesTheHeaderOnly) {
    EstimationParameters p = baseParameters();
    p.min_k = 4;
    p.max_k = 3;
    p.int_lambda = 1;
    p.CVnum = 2;
    const EstimationResults results = handMadeResults({0.0, 2.0}, {}, {}, {});
    EXPECT_EQ(reportText(p, results), "\teta\tlambda=0\tlambda=2\t\n");
}

// ---------------------------------------------------------------------------
// The computation

// n objects around three centres in d = 4, each value within +-spread of its centre's
// and missing with probability 0.08.
DataMatrix clusteredData(int n, std::uint64_t seed, double spread = 1.0) {
    std::mt19937_64 gen(seed);
    const double centres[3][4] = {{0, 0, 0, 0}, {8, 8, -8, 8}, {-8, 6, 8, -6}};
    std::vector<std::vector<double>> rows;
    for (int i = 0; i < n; ++i) {
        std::vector<double> row(4);
        const int c = i % 3;
        for (int j = 0; j < 4; ++j) {
            row[static_cast<std::size_t>(j)] =
                testdata::unit(gen) < 0.08 ? NA : centres[c][j] + (testdata::unit(gen) * 2.0 - 1.0) * spread;
        }
        rows.push_back(row);
    }
    // One far outlier that a penalized clustering can leave scattered.
    if (n > 5) rows[5] = {40.0, -40.0, 40.0, 40.0};
    return testdata::dataMatrixFrom(testdata::matrixFromRows(rows, 4));
}

EstimationParameters smallEstimation() {
    EstimationParameters p = baseParameters();
    p.min_k = 1;
    p.max_k = 4;
    p.min_lambda = 0.2;
    p.max_lambda = 3.0;
    p.int_lambda = 3;
    p.EMnum = 3;
    p.seed = 11;
    p.CVnum = 3;
    return p;
}

void expectSameResults(const EstimationResults& a, const EstimationResults& b, const char* what) {
    EXPECT_EQ(a.numK, b.numK) << what;
    EXPECT_TRUE(sameBits(a.lambdas, b.lambdas)) << what;
    EXPECT_TRUE(sameBits(a.scores, b.scores)) << what;
    EXPECT_TRUE(sameBits(a.eta, b.eta)) << what;
    EXPECT_EQ(a.scatteredCounts, b.scatteredCounts) << what;
}

TEST(ComputeEstimationTest, SameResultsForEveryThreadCount) {
    const DataMatrix data = clusteredData(45, 3);
    const EstimationParameters p = smallEstimation();
    const EstimationResults alone = computeEstimation(data, p, nullptr);
    ThreadPool one(1);
    ThreadPool four(4);
    const EstimationResults withOne = computeEstimation(data, p, &one);
    const EstimationResults withFour = computeEstimation(data, p, &four);
    expectSameResults(alone, withOne, "one-thread pool");
    expectSameResults(alone, withFour, "four-thread pool");
    EXPECT_EQ(reportText(p, alone), reportText(p, withFour));

    // The shapes, and values that are plausible at all.
    const int grid = p.int_lambda + 1;
    ASSERT_EQ(alone.numK, 4);
    ASSERT_EQ(alone.lambdas.size(), static_cast<std::size_t>(grid));
    for (int t = 0; t < grid; ++t) EXPECT_TRUE(sameBits(alone.lambdas[static_cast<std::size_t>(t)], lambdaGridValue(p, t)));
    ASSERT_EQ(alone.scores.size(), static_cast<std::size_t>(p.CVnum * 4 * grid));
    ASSERT_EQ(alone.eta.size(), 4u);
    ASSERT_EQ(alone.scatteredCounts.size(), static_cast<std::size_t>(4 * grid));
    for (double s : alone.scores) {
        EXPECT_GE(s, 0.0);
        EXPECT_LE(s, 1.0);
    }
    for (int c : alone.scatteredCounts) {
        EXPECT_GE(c, 0);
        EXPECT_LE(c, data.numObjects);
    }
    for (double e : alone.eta) EXPECT_GT(e, 0.0);
    EXPECT_TRUE(std::any_of(alone.scores.begin(), alone.scores.end(), [](double s) { return s > 0.0; }))
        << "every score is 0: the comparison above proves little";
}

// The documented steps one after the other on one generator: for every repetition the
// shuffle under seed + r and the two halves; for every K and grid point the scale of
// each half under 1234567, both engines under seed + r + K + t, the prediction with
// the test half's scale and the score; then per K the scale of the whole matrix and
// the scattered counts under the command-line seed.
EstimationResults stepByStep(const DataMatrix& data, const EstimationParameters& p) {
    const MatrixView full = data.view();
    const int n = full.rows;
    const int nTrain = n / 2;
    const int nTest = n - nTrain;
    const int numK = p.max_k - p.min_k + 1;
    const int grid = p.int_lambda + 1;
    EstimationResults out;
    out.numK = numK;
    for (int t = 0; t < grid; ++t) {
        out.lambdas.push_back(static_cast<double>(t) * (p.max_lambda - p.min_lambda) / static_cast<double>(p.int_lambda) +
                              p.min_lambda);
    }
    RandomGenerator rng;
    for (int r = 0; r < p.CVnum; ++r) {
        std::vector<std::int32_t> index(static_cast<std::size_t>(n));
        std::iota(index.begin(), index.end(), 0);
        seedRandom(rng, p.seed + r);
        randomPermutation(rng, index);
        ValueMatrix train;
        ValueMatrix test;
        train.resize(nTrain, full.cols);
        test.resize(nTest, full.cols);
        for (int i = 0; i < nTrain; ++i) train.copyRow(i, full, index[static_cast<std::size_t>(i)]);
        for (int i = 0; i < nTest; ++i) test.copyRow(i, full, index[static_cast<std::size_t>(nTrain + i)]);
        for (int K = p.min_k; K <= p.max_k; ++K) {
            for (int t = 0; t < grid; ++t) {
                const double lambda = out.lambdas[static_cast<std::size_t>(t)];
                const int engineSeed = p.seed + r + K + t;
                seedRandom(rng, 1234567);
                const double sTrain = estimateLambdaScale(train.view(), K, rng);
                ClusteringResult trained;
                penalizedKmeansEngine(train.view(), penalizedCall(K, p.EMnum, engineSeed, lambda, sTrain), rng, trained);
                seedRandom(rng, 1234567);
                const double sTest = estimateLambdaScale(test.view(), K, rng);
                ClusteringResult tested;
                penalizedKmeansEngine(test.view(), penalizedCall(K, p.EMnum, engineSeed, lambda, sTest), rng, tested);
                std::vector<std::int32_t> predicted(static_cast<std::size_t>(nTest));
                for (int i = 0; i < nTest; ++i) {
                    double best = 1e30;
                    int bestGroup = 0;
                    for (int j = 0; j < K; ++j) {
                        const double dist = euclideanDistance(test.view().row(i), test.view().maskRow(i),
                                                              trained.centres.row(j), trained.centres.maskRow(j));
                        if (dist < best) {
                            best = dist;
                            bestGroup = j;
                        }
                    }
                    predicted[static_cast<std::size_t>(i)] = (lambda * sTest) * sTest < best ? K : bestGroup;
                }
                out.scores.push_back(bruteForceScore(tested.assignment, predicted, K));
            }
        }
    }
    for (int K = p.min_k; K <= p.max_k; ++K) {
        seedRandom(rng, 1234567);
        const double eta = estimateLambdaScale(full, K, rng);
        out.eta.push_back(eta);
        for (int t = 0; t < grid; ++t) {
            ClusteringResult whole;
            penalizedKmeansEngine(full, penalizedCall(K, p.EMnum, p.seed, out.lambdas[static_cast<std::size_t>(t)], eta), rng,
                                  whole);
            out.scatteredCounts.push_back(static_cast<int>(std::count(whole.assignment.begin(), whole.assignment.end(), K)));
        }
    }
    return out;
}

TEST(ComputeEstimationTest, FollowsTheDocumentedSteps) {
    // n odd: the test half gets the extra object. Separated clusters, and overlapping
    // ones on which the scores and counts depend on every seed and scale.
    // On the overlapping data one pass per engine call and small penalties, so that
    // every engine seed shows in the scores and the scattered counts.
    EstimationParameters p = smallEstimation();
    ThreadPool four(4);
    for (const double spread : {1.0, 7.0}) {
        p.EMnum = spread == 1.0 ? 3 : 1;
        p.max_lambda = spread == 1.0 ? 3.0 : 0.7;  // small penalties: many scattered
        const DataMatrix data = clusteredData(61, 3, spread);
        const EstimationResults got = computeEstimation(data, p, &four);
        expectSameResults(got, stepByStep(data, p), spread == 1.0 ? "separated" : "overlapping");
        EXPECT_TRUE(std::any_of(got.scores.begin(), got.scores.end(), [](double x) { return x > 0.0 && x < 1.0; }));
    }
}

TEST(ComputeEstimationTest, SeedChangesTheSplitsButNotTheScales) {
    const DataMatrix data = clusteredData(45, 3);
    EstimationParameters p = smallEstimation();
    const EstimationResults a = computeEstimation(data, p, nullptr);
    p.seed = 12;
    const EstimationResults b = computeEstimation(data, p, nullptr);
    EXPECT_TRUE(sameBits(a.eta, b.eta));
    EXPECT_FALSE(sameBits(a.scores, b.scores));
}

TEST(ComputeEstimationTest, HalvesTooSmallForK) {
    // n = 5: halves of 2 (training) and 3 (test). From K = 2 on the training half has
    // fewer than K + 1 objects and the score is 0; K = 5 exceeds the whole matrix too,
    // so its scattered counts are not available (-1).
    const DataMatrix data = clusteredData(5, 8);
    EstimationParameters p = smallEstimation();
    p.min_k = 1;
    p.max_k = 5;
    p.int_lambda = 1;
    p.CVnum = 2;
    ThreadPool pool(3);
    const EstimationResults r = computeEstimation(data, p, &pool);
    ASSERT_EQ(r.numK, 5);
    for (int rep = 0; rep < p.CVnum; ++rep) {
        for (int k = 1; k < 5; ++k) {
            for (int t = 0; t <= p.int_lambda; ++t) EXPECT_EQ(r.score(rep, k, t), 0.0) << rep << " " << k << " " << t;
        }
    }
    for (int k = 0; k < 4; ++k) {
        for (int t = 0; t <= p.int_lambda; ++t) {
            const int c = r.scatteredCounts[static_cast<std::size_t>(k * 2 + t)];
            EXPECT_GE(c, 0);
            EXPECT_LE(c, 5);
        }
    }
    EXPECT_EQ(r.scatteredCounts[8], -1);
    EXPECT_EQ(r.scatteredCounts[9], -1);
    const std::string text = reportText(p, r);
    EXPECT_NE(text.find("K=5 (# of noises)\t"), std::string::npos);
    EXPECT_NE(text.find("\tNA\tNA\t\n", text.find("K=5 (# of noises)")), std::string::npos) << text;
}

TEST(ComputeEstimationTest, NoKStillAnnouncesEveryRepetition) {
    const DataMatrix data = clusteredData(12, 4);
    EstimationParameters p = smallEstimation();
    p.min_k = 3;
    p.max_k = 2;
    p.CVnum = 4;
    std::vector<int> announced;
    EstimationProgress progress;
    progress.repetitionStarted = [&](int r) { announced.push_back(r); };
    ThreadPool pool(4);
    const EstimationResults r = computeEstimation(data, p, &pool, &progress);
    EXPECT_EQ(r.numK, 0);
    EXPECT_TRUE(r.scores.empty());
    EXPECT_EQ(announced, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(reportText(p, r), "\teta\tlambda=0.2\tlambda=1.13333\tlambda=2.06667\tlambda=3\t\n");
}

// Records what an estimation tells it; cancels at its stopAt-th question (0: never).
class RecordingReporter : public Reporter {
public:
    explicit RecordingReporter(int stopAt = 0) : stopAt_(stopAt) {}
    void warning(const std::string& message) override {
        threads.push_back(std::this_thread::get_id());
        warnings.push_back(message);
    }
    void progress(std::size_t done, std::size_t total) override {
        // One call at a time: a second thread inside would find busy set.
        if (busy.exchange(true)) overlapped = true;
        dones.push_back(done);
        totals.push_back(total);
        doneCount.fetch_add(1);
        busy = false;
    }
    bool cancelled() override {
        threads.push_back(std::this_thread::get_id());
        ++asked;
        if (stopWhenDone > 0 && doneCount.load() >= stopWhenDone) return true;
        return stopAt_ > 0 && asked >= stopAt_;
    }
    std::size_t stopWhenDone = 0;  // also stop once this many runs have ended
    std::atomic<std::size_t> doneCount{0};
    std::vector<std::string> warnings;
    std::vector<std::size_t> dones;
    std::vector<std::size_t> totals;
    std::vector<std::thread::id> threads;  // of every warning and question
    std::atomic<bool> busy{false};
    bool overlapped = false;
    int asked = 0;

private:
    int stopAt_;
};

TEST(ComputeEstimationTest, ProgressCountsEveryRunAndAnnouncesInOrder) {
    const DataMatrix data = clusteredData(30, 5);
    const EstimationParameters p = smallEstimation();
    std::vector<int> announced;
    RecordingReporter reporter;
    EstimationProgress progress;
    progress.reporter = &reporter;
    progress.repetitionStarted = [&](int r) { announced.push_back(r); };
    ThreadPool pool(4);
    const EstimationResults r = computeEstimation(data, p, &pool, &progress);
    const std::size_t cells = static_cast<std::size_t>(p.CVnum * 4 * (p.int_lambda + 1));
    const std::size_t whole = static_cast<std::size_t>(4 * (p.int_lambda + 1));
    // Every run once, counted up to the total, one call at a time.
    std::vector<std::size_t> dones = reporter.dones;
    std::sort(dones.begin(), dones.end());
    std::vector<std::size_t> expected(cells + whole);
    std::iota(expected.begin(), expected.end(), std::size_t{1});
    EXPECT_EQ(dones, expected);
    EXPECT_TRUE(std::all_of(reporter.totals.begin(), reporter.totals.end(),
                            [&](std::size_t t) { return t == cells + whole; }));
    EXPECT_FALSE(reporter.overlapped);
    EXPECT_EQ(announced, (std::vector<int>{0, 1, 2}));
    // Asked between iterations, always on the calling thread.
    EXPECT_GT(reporter.asked, 0);
    EXPECT_TRUE(std::all_of(reporter.threads.begin(), reporter.threads.end(),
                            [](std::thread::id id) { return id == std::this_thread::get_id(); }));
    expectSameResults(r, computeEstimation(data, p, nullptr), "with and without progress");
}

TEST(ComputeEstimationTest, ACancellingReporterStopsEveryThread) {
    // Enough work that the runs still to come take far longer than the calling thread
    // takes to see the request, wherever it is (in a run or waiting for the others).
    const DataMatrix data = clusteredData(600, 8);
    EstimationParameters p = smallEstimation();
    p.EMnum = 10;
    for (const int threads : {1, 4}) {
        RecordingReporter reporter;
        reporter.stopWhenDone = 3;
        EstimationProgress progress;
        progress.reporter = &reporter;
        ThreadPool pool(threads);
        EXPECT_THROW(computeEstimation(data, p, &pool, &progress), Cancelled) << threads << " threads";
        const std::size_t all = static_cast<std::size_t>((p.CVnum + 1) * 4 * (p.int_lambda + 1));
        EXPECT_LT(reporter.dones.size(), all) << threads << " threads";
        EXPECT_TRUE(std::all_of(reporter.threads.begin(), reporter.threads.end(),
                                [](std::thread::id id) { return id == std::this_thread::get_id(); }));
    }
}

// A memory budget changes when the work runs, never its results: down to one engine call
// or one half at a time, on many threads, and a stop request still reaches every thread.
TEST(ComputeEstimationTest, SameResultsWithinAnyMemoryBudget) {
    const DataMatrix data = clusteredData(60, 3);
    EstimationParameters p = smallEstimation();
    const EstimationResults alone = computeEstimation(data, p, nullptr);
    ThreadPool four(4);
    // One byte: a call at a time, a half only when nothing else is held; a few calls'
    // workspaces; a half and a call.
    for (const std::size_t bytes : {std::size_t{1}, std::size_t{3000}, std::size_t{2000 + 60 * 112}}) {
        p.workingBytes = bytes;
        expectSameResults(alone, computeEstimation(data, p, &four), ("budget " + std::to_string(bytes)).c_str());
    }
    const DataMatrix large = clusteredData(600, 8);
    p.EMnum = 10;
    p.workingBytes = 1;
    RecordingReporter reporter;
    reporter.stopWhenDone = 3;
    EstimationProgress progress;
    progress.reporter = &reporter;
    EXPECT_THROW(computeEstimation(large, p, &four, &progress), Cancelled);
}

TEST(ComputeEstimationTest, StartsAtTheIterationLimitAreOneWarningOnTheCallingThread) {
    const DataMatrix data = clusteredData(30, 5);
    EstimationParameters p = smallEstimation();
    p.maxIterations = 1;
    RecordingReporter reporter;
    EstimationProgress progress;
    progress.reporter = &reporter;
    ThreadPool pool(4);
    const EstimationResults r = computeEstimation(data, p, &pool, &progress);
    ASSERT_GT(r.startsAtLimit, 0);
    EXPECT_EQ(reporter.warnings, (std::vector<std::string>{iterationLimitMessage(r.startsAtLimit, 1)}));
}

TEST(ComputeEstimationTest, RefusesBadParametersBeforeAnyWork) {
    const DataMatrix data = clusteredData(12, 4);
    EstimationParameters p = smallEstimation();
    p.CVnum = 0;
    EXPECT_THROW(computeEstimation(data, p, nullptr), Failure);
}

}  // namespace
}  // namespace darvolune
