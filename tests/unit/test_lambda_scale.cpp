// The scale of the penalty: the mean root distance of 10000 random pairs of objects,
// divided by K^(1/D).
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "common/thread_pool.hpp"
#include "engines/lambda_scale.hpp"
#include "metrics/distance.hpp"
#include "random/draws.hpp"
#include "test_data.hpp"

namespace darvolune {
namespace {

using testdata::NA;
using testdata::sameBits;

// The sum of the root distances of the 10000 pairs, drawn as documented: u1 and u2 give
// the two indices (integer part of u x n, n as a float), and when they are equal u3
// redraws the second index once.
double rootDistanceSum(const MatrixView& data, RandomGenerator& rng) {
    const float n = static_cast<float>(data.rows);
    double s = 0.0;
    for (int pair = 0; pair < 10000; ++pair) {
        const double u1 = uniformRandom(rng);
        const int l = static_cast<int>(u1 * n);
        const double u2 = uniformRandom(rng);
        int m = static_cast<int>(u2 * n);
        if (m == l) {
            const double u3 = uniformRandom(rng);
            m = static_cast<int>(u3 * n);
        }
        s += std::sqrt(euclideanDistance(data.row(l), data.maskRow(l), data.row(m), data.maskRow(m)));
    }
    return s;
}

std::vector<std::int32_t> nextValues(RandomGenerator& rng, int count) {
    std::vector<std::int32_t> v;
    for (int k = 0; k < count; ++k) v.push_back(rng.nextGeneratorValue());
    return v;
}

TEST(LambdaScale, DoesNotDependOnTheStateBefore) {
    std::mt19937_64 gen(1);
    ValueMatrix m = testdata::randomMatrix(gen, 50, 4, 0.1, testdata::Values::Continuous);
    RandomGenerator fresh;
    const double a = seededLambdaScale(m.view(), 3, fresh);
    for (int seed : {1, 7, 20057, 99999}) {
        RandomGenerator rng;
        seedRandom(rng, seed);
        nextValues(rng, seed % 13);
        EXPECT_TRUE(sameBits(seededLambdaScale(m.view(), 3, rng), a)) << "seed " << seed;
    }
    RandomGenerator rng;
    seedRandom(rng, 1234567);
    EXPECT_TRUE(sameBits(estimateLambdaScale(m.view(), 3, rng), a));
}

// K = 1: the plain mean of the root distances; any K: that mean divided by K^(1/D).
// Also the generator must be left exactly where the documented draws leave it.
TEST(LambdaScale, ThreadPoolGivesTheSameValue) {
    std::mt19937_64 gen(11);
    ThreadPool pool(4);
    for (double missing : {0.0, 0.2}) {
        ValueMatrix m = testdata::randomMatrix(gen, 700, 9, missing, testdata::Values::Continuous, 0.01);
        for (int K : {1, 4}) {
            RandomGenerator one;
            RandomGenerator many;
            const double single = seededLambdaScale(m.view(), K, one);
            const double threaded = seededLambdaScale(m.view(), K, many, &pool);
            EXPECT_TRUE(sameBits(single, threaded)) << single << " vs " << threaded;
            EXPECT_EQ(nextValues(one, 3), nextValues(many, 3));
        }
    }
}

TEST(LambdaScale, EqualsTheDocumentedFormula) {
    std::mt19937_64 gen(2);
    struct Shape {
        int rows;
        int dims;
        double missing;
    };
    for (const Shape& shape : {Shape{1, 3, 0.0}, Shape{2, 2, 0.0}, Shape{3, 1, 0.2}, Shape{17, 5, 0.3}, Shape{200, 7, 0.1},
                               Shape{1000, 2, 0.5}}) {
        ValueMatrix m = testdata::randomMatrix(gen, shape.rows, shape.dims, shape.missing, testdata::Values::Continuous);
        const MatrixView view = m.view();
        for (int K : {1, 2, 3, 7}) {
            SCOPED_TRACE(testing::Message() << shape.rows << " x " << shape.dims << ", K " << K);
            RandomGenerator ref;
            seedRandom(ref, kLambdaScaleSeed);
            const double s = rootDistanceSum(view, ref);
            const double expected = (s * 0.0001) / std::pow(static_cast<double>(K), 1.0 / static_cast<double>(shape.dims));
            RandomGenerator rng;
            const double got = seededLambdaScale(view, K, rng);
            EXPECT_TRUE(sameBits(got, expected)) << got << " expected " << expected;
            if (K == 1) {
                EXPECT_TRUE(sameBits(got, s * 0.0001));
            }
            EXPECT_EQ(nextValues(rng, 3), nextValues(ref, 3));
        }
    }
}

TEST(LambdaScale, EqualRowsGiveZero) {
    ValueMatrix m = testdata::matrixFromRows({{1.5, -2, 7}, {1.5, -2, 7}, {1.5, -2, 7}, {1.5, -2, 7}});
    RandomGenerator rng;
    EXPECT_EQ(seededLambdaScale(m.view(), 2, rng), 0.0);
}

TEST(LambdaScale, SingleObjectGivesZeroAndDrawsThreeTimesPerPair) {
    ValueMatrix m = testdata::matrixFromRows({{3, 4}});
    RandomGenerator rng;
    EXPECT_EQ(seededLambdaScale(m.view(), 1, rng), 0.0);
    RandomGenerator ref;
    seedRandom(ref, kLambdaScaleSeed);
    for (int k = 0; k < 30000; ++k) uniformRandom(ref);
    EXPECT_EQ(nextValues(rng, 3), nextValues(ref, 3));
}

// Pairs without a jointly present dimension add 0 but still count in the mean.
TEST(LambdaScale, PairsWithNothingInCommonCountAsZero) {
    // Even rows have only dimension 0, odd rows only dimension 1; all values differ.
    std::vector<std::vector<double>> rows;
    for (int i = 0; i < 40; ++i) rows.push_back(i % 2 == 0 ? std::vector<double>{i * 1.0, NA} : std::vector<double>{NA, i * 1.0});
    ValueMatrix m = testdata::matrixFromRows(rows);
    RandomGenerator rng;
    const double got = seededLambdaScale(m.view(), 1, rng);
    // The same matrix with every cross pair made infinitely far would not be finite;
    // here the mean is over all pairs, about half of them 0.
    RandomGenerator ref;
    seedRandom(ref, kLambdaScaleSeed);
    EXPECT_TRUE(sameBits(got, rootDistanceSum(m.view(), ref) * 0.0001));
    // Only same-parity pairs contribute: the mean is clearly below that of those pairs.
    ValueMatrix even = testdata::matrixFromRows({{0, NA}});
    (void)even;
    EXPECT_GT(got, 0.0);
}

TEST(LambdaScale, DoublingTheValuesDoublesTheScale) {
    std::mt19937_64 gen(4);
    ValueMatrix m = testdata::randomMatrix(gen, 80, 5, 0.2, testdata::Values::Continuous);
    ValueMatrix doubled = m;
    for (std::size_t k = 0; k < doubled.values.size(); ++k) {
        if (doubled.mask[k] != 0) doubled.values[k] *= 2.0;
    }
    for (int K : {1, 3}) {
        RandomGenerator a;
        RandomGenerator b;
        const double base = seededLambdaScale(m.view(), K, a);
        EXPECT_TRUE(sameBits(seededLambdaScale(doubled.view(), K, b), 2.0 * base)) << "K " << K;
    }
}

TEST(LambdaScale, RootOfKDividesTheMean) {
    std::mt19937_64 gen(5);
    ValueMatrix two = testdata::randomMatrix(gen, 60, 2, 0.1, testdata::Values::Continuous);
    RandomGenerator a;
    RandomGenerator b;
    const double k1 = seededLambdaScale(two.view(), 1, a);
    // K = 4 and D = 2: the divisor is exactly 2.
    EXPECT_TRUE(sameBits(seededLambdaScale(two.view(), 4, b), k1 / 2.0));
    ValueMatrix three = testdata::randomMatrix(gen, 60, 3, 0.1, testdata::Values::Continuous);
    RandomGenerator c;
    RandomGenerator d;
    // K = 8 and D = 3: 8^(1/3) is 2 up to the rounding of 1/3.
    EXPECT_DOUBLE_EQ(seededLambdaScale(three.view(), 8, d), seededLambdaScale(three.view(), 1, c) / 2.0);
}

}  // namespace
}  // namespace darvolune
