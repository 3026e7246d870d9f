// The three clustering engines: K-means / K-medoids, penalized K-means and penalized
// and weighted K-means. Besides hand-made cases, every engine is compared with a
// straightforward implementation of the documented algorithm written here, which
// draws the same random numbers in the same order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/console.hpp"
#include "common/reporter.hpp"
#include "common/thread_pool.hpp"
#include "engines/bounds.hpp"
#include "engines/kmeans.hpp"
#include "engines/lambda_scale.hpp"
#include "engines/partition.hpp"
#include "engines/penalized.hpp"
#include "engines/weighted.hpp"
#include "metrics/distance.hpp"
#include "random/draws.hpp"
#include "test_data.hpp"

namespace darvolune {
namespace {

using testdata::NA;
using testdata::sameBits;

// ---------------------------------------------------------------------------
// Reference implementation

struct RefCentres {
    int groups = 0;
    int dims = 0;
    std::vector<double> values;
    std::vector<std::uint8_t> mask;
    std::span<const double> row(int g) const { return {values.data() + static_cast<std::size_t>(g * dims), static_cast<std::size_t>(dims)}; }
    std::span<const std::uint8_t> maskRow(int g) const { return {mask.data() + static_cast<std::size_t>(g * dims), static_cast<std::size_t>(dims)}; }
};

double medianBySorting(std::vector<double> x) {
    std::sort(x.begin(), x.end());
    const std::size_t h = x.size() / 2;
    return x.size() % 2 == 1 ? x[h] : (x[h - 1] + x[h]) * 0.5;
}

void refCentres(const MatrixView& data, const std::vector<std::int32_t>& a, int groups, bool median, RefCentres& c) {
    c.groups = groups;
    c.dims = data.cols;
    c.values.assign(static_cast<std::size_t>(groups * data.cols), 0.0);
    c.mask.assign(static_cast<std::size_t>(groups * data.cols), 0);
    for (int g = 0; g < groups; ++g) {
        for (int j = 0; j < data.cols; ++j) {
            std::vector<double> present;
            for (int i = 0; i < data.rows; ++i) {
                if (a[static_cast<std::size_t>(i)] == g && data.maskRow(i)[static_cast<std::size_t>(j)] != 0) {
                    present.push_back(data.row(i)[static_cast<std::size_t>(j)]);
                }
            }
            if (present.empty()) continue;
            double v = 0.0;
            if (median) {
                v = medianBySorting(present);
            } else {
                for (double p : present) v += p;
                v /= static_cast<double>(present.size());
            }
            c.values[static_cast<std::size_t>(g * data.cols + j)] = v;
            c.mask[static_cast<std::size_t>(g * data.cols + j)] = 1;
        }
    }
}

void refRandomPartition(RandomGenerator& rng, int G, int N, std::vector<std::int32_t>& a) {
    std::vector<std::int32_t> perm(static_cast<std::size_t>(N));
    std::iota(perm.begin(), perm.end(), 0);
    randomPermutation(rng, perm);
    a.assign(static_cast<std::size_t>(N), -1);
    for (int r = 0; r < G; ++r) a[static_cast<std::size_t>(perm[static_cast<std::size_t>(r)])] = r;
    for (int r = G; r < N; ++r) a[static_cast<std::size_t>(perm[static_cast<std::size_t>(r)])] = ignuin(rng, 0, G - 1);
}

struct RefRule {
    bool scattered = false;     // the last group holds the scattered objects
    double penalty = 0.0;       // P
    const std::vector<double>* weights = nullptr;  // w_i, or none (all 1)
    double cost(int i, double d) const { return weights != nullptr ? (*weights)[static_cast<std::size_t>(i)] * d : d; }
};

struct RefPass {
    std::vector<std::int32_t> assignment;
    RefCentres centres;
    double error = 0.0;
    bool atLimit = false;  // ended after maxIterations iterations
};

double refDistance(const MatrixView& data, int i, const RefCentres& c, int g) {
    return euclideanDistance(data.row(i), data.maskRow(i), c.row(g), c.maskRow(g));
}

// Whether object i and centre g share a present dimension: only then does their
// distance tell anything, and only then is the centre a candidate for the object.
bool refComparable(const MatrixView& data, int i, const RefCentres& c, int g) {
    for (int j = 0; j < data.cols; ++j) {
        if (data.maskRow(i)[static_cast<std::size_t>(j)] != 0 && c.maskRow(g)[static_cast<std::size_t>(j)] != 0) return true;
    }
    return false;
}

RefPass refPass(const MatrixView& data, int G, bool median, const RefRule& rule, RandomGenerator& rng,
                long maxIterations) {
    const int N = data.rows;
    const int clusters = rule.scattered ? G - 1 : G;
    const int scatteredGroup = G - 1;
    RefPass pass;
    std::vector<std::int32_t>& a = pass.assignment;
    std::vector<std::int32_t> visit(static_cast<std::size_t>(N));
    std::iota(visit.begin(), visit.end(), 0);
    std::vector<std::int32_t> saved;
    long t = 0;
    long p = 10;
    refRandomPartition(rng, G, N, a);
    std::vector<int> size(static_cast<std::size_t>(G), 0);
    for (std::int32_t g : a) ++size[static_cast<std::size_t>(g)];
    for (;;) {
        if (t % p == 0) {
            saved = a;
            p *= 2;
        }
        ++t;
        refCentres(data, a, G, median, pass.centres);
        randomPermutation(rng, visit);
        bool changed = false;
        auto move = [&](int i, int to) {
            --size[static_cast<std::size_t>(a[static_cast<std::size_t>(i)])];
            a[static_cast<std::size_t>(i)] = to;
            ++size[static_cast<std::size_t>(to)];
            changed = true;
        };
        for (std::int32_t i : visit) {
            const int g = a[static_cast<std::size_t>(i)];
            if (size[static_cast<std::size_t>(g)] <= 1) continue;
            // An own centre beyond comparison costs more than any comparable candidate.
            const bool inScattered = rule.scattered && g == scatteredGroup;
            bool haveBest = inScattered || refComparable(data, i, pass.centres, g);
            double best = inScattered ? rule.penalty : rule.cost(i, refDistance(data, i, pass.centres, g));
            for (int j = 0; j < clusters; ++j) {
                if (j == g || !refComparable(data, i, pass.centres, j)) continue;
                const double c = rule.cost(i, refDistance(data, i, pass.centres, j));
                if (!haveBest || c < best) {
                    move(i, j);
                    best = c;
                    haveBest = true;
                }
            }
            if (rule.scattered && g != scatteredGroup && (!haveBest || rule.penalty < best)) move(i, scatteredGroup);
        }
        if (!changed) break;
        if (a == saved) break;
        if (t == maxIterations) {
            pass.atLimit = true;
            break;
        }
    }
    for (int i = 0; i < N; ++i) {
        const int g = a[static_cast<std::size_t>(i)];
        pass.error += (rule.scattered && g == scatteredGroup) ? rule.penalty : rule.cost(i, refDistance(data, i, pass.centres, g));
    }
    return pass;
}

bool samePartition(const std::vector<std::int32_t>& a, const std::vector<std::int32_t>& b, int G) {
    std::vector<int> map(static_cast<std::size_t>(G), -1);
    for (std::size_t i = 0; i < a.size(); ++i) {
        int& m = map[static_cast<std::size_t>(a[i])];
        if (m == -1) {
            m = b[i];
        } else if (m != b[i]) {
            return false;
        }
    }
    return true;
}

struct RefEngineResult {
    RefPass best;
    int ifound = 0;
    int startsAtLimit = 0;
    std::vector<RefPass> passes;
};

RefEngineResult refEngine(const MatrixView& data, int G, int EMnum, int seed, bool median, const RefRule& rule,
                          RandomGenerator& rng, long maxIterations) {
    RefEngineResult r;
    if (data.rows < G) return r;
    seedRandom(rng, seed);
    r.passes.push_back(refPass(data, G, median, rule, rng, maxIterations));
    r.best = r.passes.back();
    r.ifound = 1;
    r.startsAtLimit = r.best.atLimit ? 1 : 0;
    for (int pass = 2; pass <= EMnum; ++pass) {
        r.passes.push_back(refPass(data, G, median, rule, rng, maxIterations));
        r.startsAtLimit += r.passes.back().atLimit ? 1 : 0;
        const RefPass& candidate = r.passes.back();
        if (samePartition(candidate.assignment, r.best.assignment, G)) {
            ++r.ifound;
        } else if (candidate.error < r.best.error) {
            r.best = candidate;
            r.ifound = 1;
        }
    }
    return r;
}

double refObjectWeight(const MatrixView& data, int i, const PriorInformation& prior, double lambdaScale, double alpha,
                       double tau) {
    double m = 1e30;
    for (int q = 0; q < prior.priorGroupCount; ++q) {
        const int nq = prior.priorGroupSizes[static_cast<std::size_t>(q)];
        double s = 0.0;
        for (int j = 0; j < nq; ++j) {
            const int member = prior.priorGroupMembers[static_cast<std::size_t>(q)][static_cast<std::size_t>(j)];
            s += std::sqrt(euclideanDistance(data.row(i), data.maskRow(i), data.row(member), data.maskRow(member)));
        }
        const double v = s / (static_cast<double>(nq) * lambdaScale);
        if (v < m) m = v;
    }
    const double t = std::exp(-(m * tau));
    return ((1.0 - t) * (1.0 - alpha)) / (t + 1.0) + alpha;
}

// ---------------------------------------------------------------------------
// Helpers

void expectSameAsReference(const ClusteringResult& got, const RefEngineResult& ref, const std::string& where) {
    ASSERT_EQ(got.ifound, ref.ifound) << where;
    ASSERT_EQ(got.startsAtLimit, ref.startsAtLimit) << where;
    ASSERT_EQ(got.assignment, ref.best.assignment) << where;
    ASSERT_TRUE(sameBits(got.error, ref.best.error)) << where << ": error " << got.error << " expected " << ref.best.error;
    ASSERT_TRUE(sameBits(got.centres.values, ref.best.centres.values)) << where;
    ASSERT_EQ(got.centres.mask, ref.best.centres.mask) << where;
}

// The error recomputed from the returned assignment and centres.
double recomputedError(const MatrixView& data, const ClusteringResult& r, bool scattered, double P,
                       const std::vector<double>* weights = nullptr) {
    const int G = r.centres.groups;
    double e = 0.0;
    for (int i = 0; i < data.rows; ++i) {
        const int g = r.assignment[static_cast<std::size_t>(i)];
        if (scattered && g == G - 1) {
            e += P;
        } else {
            const double d = euclideanDistance(data.row(i), data.maskRow(i), r.centres.row(g), r.centres.maskRow(g));
            e += weights != nullptr ? (*weights)[static_cast<std::size_t>(i)] * d : d;
        }
    }
    return e;
}

bool sameResult(const ClusteringResult& a, const ClusteringResult& b) {
    return a.ifound == b.ifound && a.startsAtLimit == b.startsAtLimit && a.assignment == b.assignment &&
           sameBits(a.error, b.error) &&
           sameBits(a.centres.values, b.centres.values) && a.centres.mask == b.centres.mask;
}

std::vector<std::int32_t> nextValues(RandomGenerator& rng, int count) {
    std::vector<std::int32_t> v;
    for (int k = 0; k < count; ++k) v.push_back(rng.nextGeneratorValue());
    return v;
}

// The initial partition of the first pass for a seed.
std::vector<std::int32_t> firstStart(int seed, int G, int N) {
    RandomGenerator rng;
    seedRandom(rng, seed);
    std::vector<std::int32_t> a;
    refRandomPartition(rng, G, N, a);
    return a;
}

PriorInformation priorOf(const std::vector<std::vector<int>>& groups) {
    PriorInformation p;
    p.priorGroupCount = static_cast<int>(groups.size());
    for (const auto& g : groups) {
        p.priorGroupSizes.push_back(static_cast<int>(g.size()));
        p.priorGroupMembers.push_back(g);
    }
    return p;
}

// An engine call as the tests write it, the centre method as its letter.
EngineCall callOf(int K, int EMnum, int seed, char method = 'a', double lambda = 0.0, double lambdaScale = 0.0) {
    EngineCall call;
    call.K = K;
    call.EMnum = EMnum;
    call.seed = seed;
    call.centres = method == 'm' ? CentreMethod::Median : CentreMethod::Mean;
    call.lambda = lambda;
    call.lambdaScale = lambdaScale;
    return call;
}

// The weighted engine with the weights of the prior groups, as the run computes them.
void weightedEngine(const MatrixView& data, EngineCall call, const PriorInformation& prior, double alpha, double tau,
                    RandomGenerator& rng, ClusteringResult& result, ThreadPool* pool = nullptr) {
    const std::vector<double> weights = objectWeights(data, prior, call.lambdaScale, alpha, tau, pool);
    call.weights = weights;
    penalizedWeightedKmeansEngine(data, call, rng, result, pool);
}

enum class Engine { Kmeans, Penalized, Weighted };

// One call of an engine with the arguments the runs use.
struct Call {
    Engine engine = Engine::Kmeans;
    int G = 2;
    int EMnum = 1;
    int seed = 1;
    char centreMethod = 'a';
    double lambda = 1.0;
    double lambdaScale = 1.0;
    PriorInformation prior;
    double alpha = 1.0;
    double tau = 1.0;
    long maxIterations = kDefaultMaxIterations;
};

ClusteringResult run(const MatrixView& data, const Call& c, RandomGenerator& rng, ThreadPool* pool = nullptr,
                     EngineCall::Step step = EngineCall::Step::Accelerated) {
    ClusteringResult r;
    EngineCall call = callOf(c.engine == Engine::Kmeans ? c.G : c.G - 1, c.EMnum, c.seed, c.centreMethod, c.lambda,
                             c.lambdaScale);
    call.maxIterations = c.maxIterations;
    call.step = step;
    switch (c.engine) {
        case Engine::Kmeans:
            kmeansEngine(data, call, rng, r, pool);
            break;
        case Engine::Penalized:
            penalizedKmeansEngine(data, call, rng, r, pool);
            break;
        case Engine::Weighted:
            weightedEngine(data, call, c.prior, c.alpha, c.tau, rng, r, pool);
            break;
    }
    return r;
}

RefEngineResult runReference(const MatrixView& data, const Call& c, std::vector<double>& weights) {
    RefRule rule;
    rule.scattered = c.engine != Engine::Kmeans;
    rule.penalty = (c.lambda * c.lambdaScale) * c.lambdaScale;
    if (c.engine == Engine::Weighted) {
        weights.clear();
        for (int i = 0; i < data.rows; ++i) weights.push_back(refObjectWeight(data, i, c.prior, c.lambdaScale, c.alpha, c.tau));
        rule.weights = &weights;
    }
    RandomGenerator rng;
    return refEngine(data, c.G, c.EMnum, c.seed, c.centreMethod == 'm', rule, rng, c.maxIterations);
}

const char* engineName(Engine e) {
    switch (e) {
        case Engine::Kmeans: return "kmeans";
        case Engine::Penalized: return "penalized";
        case Engine::Weighted: return "weighted";
    }
    return "?";
}

// ---------------------------------------------------------------------------
// Agreement with the reference on small random inputs

// The start drawn ahead with the table's divisions is the documented one: the same
// partition and the generator in the same state after it, for one group, as many
// groups as objects, and a million objects (whose shuffle refuses some hundred draws).
TEST(RandomStart, DrawnAheadIsTheDocumentedPartition) {
    struct Case {
        int n;
        int G;
    };
    const Case cases[] = {{1, 1}, {2, 1}, {2, 2}, {7, 3}, {100, 1}, {100, 100}, {4097, 20}, {20000, 80}, {1 << 20, 10}};
    for (const Case& c : cases) {
        const std::shared_ptr<const ShuffleDivisors> divisors = sharedShuffleDivisors(c.n);
        for (int seed : {1, 4321}) {
            RandomGenerator plain;
            RandomGenerator ahead;
            seedRandom(plain, seed);
            seedRandom(ahead, seed);
            std::vector<std::int32_t> a(static_cast<std::size_t>(c.n), -1);
            std::vector<std::int32_t> b(static_cast<std::size_t>(c.n), -1);
            std::vector<std::int32_t> scratch;
            std::vector<std::int32_t> room;
            for (int round = 0; round < 2; ++round) {
                randomPartition(plain, c.G, a, scratch);
                randomPartition(ahead, c.G, b, scratch, *divisors, room);
                ASSERT_EQ(a, b) << c.n << " objects, " << c.G << " groups, seed " << seed << ", round " << round;
            }
            EXPECT_EQ(plain.nextGeneratorValue(), ahead.nextGeneratorValue()) << c.n << " objects, " << c.G << " groups";
        }
    }
    ShuffleDivisors small;
    small.prepare(3);
    std::vector<std::int32_t> five(5), scratch, room;
    RandomGenerator rng;
    EXPECT_THROW(randomPartition(rng, 2, five, scratch, small, room), std::logic_error);
}

TEST(EngineReference, AllEnginesMatchTheDocumentedAlgorithm) {
    std::mt19937_64 gen(2718281828);
    const double lambdas[] = {-1.0, 0.0, 0.05, 0.3, 1.0, 2.5, 1e9};
    int withSeveralFound = 0;
    int replacedBest = 0;
    int withScattered = 0;
    int endedAtLimit = 0;
    int withIncomparable = 0;
    for (int trial = 0; trial < 2400; ++trial) {
        Call c;
        c.engine = static_cast<Engine>(trial % 3);
        const int N = 1 + testdata::below(gen, 24);
        const int dims = testdata::below(gen, 5);
        const auto kind = testdata::below(gen, 2) == 0 ? testdata::Values::SmallIntegers : testdata::Values::Continuous;
        const double missing = testdata::below(gen, 3) == 0 ? 0.0 : 0.25;
        ValueMatrix m = testdata::randomMatrix(gen, N, dims, missing, kind, missing > 0 ? 0.08 : 0.0);
        const MatrixView view = m.view();
        c.G = 1 + testdata::below(gen, std::min(N, 6) + 1);  // sometimes G = N + 1 when N <= 6
        c.EMnum = testdata::below(gen, 7) - 1;                  // -1 .. 5
        c.seed = 1 + testdata::below(gen, 100000);
        c.centreMethod = testdata::below(gen, 3) == 0 ? 'm' : 'a';
        c.lambda = lambdas[testdata::below(gen, 7)];
        c.lambdaScale = testdata::below(gen, 2) == 0 ? 1.0 : 0.5 + testdata::unit(gen) * 3.0;
        if (c.engine == Engine::Weighted) {
            const int Q = testdata::below(gen, 3);
            std::vector<std::vector<int>> groups(static_cast<std::size_t>(Q));
            for (auto& g : groups) {
                const int size = testdata::below(gen, 4);
                for (int k = 0; k < size; ++k) g.push_back(testdata::below(gen, N));
            }
            c.prior = priorOf(groups);
            c.alpha = testdata::unit(gen);
            c.tau = testdata::below(gen, 4) == 0 ? 0.0 : testdata::unit(gen) * 4.0;
        }
        if (testdata::below(gen, 5) == 0) c.maxIterations = 1 + testdata::below(gen, 3);
        const std::string where = std::string(engineName(c.engine)) + " trial " + std::to_string(trial) + ": N " +
                                  std::to_string(N) + ", d " + std::to_string(dims) + ", G " + std::to_string(c.G) +
                                  ", EMnum " + std::to_string(c.EMnum) + ", seed " + std::to_string(c.seed) + ", method " +
                                  c.centreMethod + ", limit " + std::to_string(c.maxIterations);
        RandomGenerator rng;
        const ClusteringResult got = run(view, c, rng);
        RandomGenerator plainRng;
        const ClusteringResult plain = run(view, c, plainRng, nullptr, EngineCall::Step::Reference);
        ASSERT_TRUE(sameResult(got, plain)) << where << ": the reference step differs";
        std::vector<double> weights;
        const RefEngineResult ref = runReference(view, c, weights);
        if (N < c.G) {
            ASSERT_EQ(got.ifound, 0) << where;
            continue;
        }
        expectSameAsReference(got, ref, where);
        const bool scattered = c.engine != Engine::Kmeans;
        const double P = (c.lambda * c.lambdaScale) * c.lambdaScale;
        ASSERT_TRUE(sameBits(got.error, recomputedError(view, got, scattered, P, c.engine == Engine::Weighted ? &weights : nullptr)))
            << where;
        if (got.ifound > 1) ++withSeveralFound;
        for (std::size_t p = 1; p < ref.passes.size(); ++p) {
            if (!samePartition(ref.passes[p].assignment, ref.passes[0].assignment, c.G) &&
                ref.passes[p].error < ref.passes[0].error) {
                ++replacedBest;
                break;
            }
        }
        if (scattered && std::count(got.assignment.begin(), got.assignment.end(), c.G - 1) > 1) ++withScattered;
        if (ref.startsAtLimit > 0) ++endedAtLimit;
        // Some pass met an object and a centre that share no present dimension.
        bool beyondComparison = false;
        for (const RefPass& pass : ref.passes) {
            for (int i = 0; i < N && !beyondComparison; ++i) {
                for (int g = 0; g < (scattered ? c.G - 1 : c.G) && !beyondComparison; ++g) {
                    beyondComparison = !refComparable(view, i, pass.centres, g);
                }
            }
        }
        if (beyondComparison) ++withIncomparable;
    }
    // The random cases did reach the interesting branches.
    EXPECT_GT(withSeveralFound, 100);
    EXPECT_GT(replacedBest, 50);
    EXPECT_GT(withScattered, 50);
    EXPECT_GT(endedAtLimit, 50);
    EXPECT_GT(withIncomparable, 100);
}

// Clustered data run for many iterations, where most objects settle early: the engines
// then skip distances that cannot change a decision, which must never change a result.
// Bunches of objects around separate centres, with noise, missing values, a few far
// outliers and exact duplicates (ties).
ValueMatrix clusteredMatrix(std::mt19937_64& gen, int rows, int cols, int bunches, double spread, double missing) {
    std::vector<std::vector<double>> centres(static_cast<std::size_t>(bunches));
    for (auto& c : centres) {
        for (int j = 0; j < cols; ++j) c.push_back(testdata::unit(gen) * 40.0 - 20.0);
    }
    ValueMatrix m;
    m.resize(rows, cols);
    for (int i = 0; i < rows; ++i) {
        const auto& c = centres[static_cast<std::size_t>(testdata::below(gen, bunches))];
        const bool outlier = testdata::below(gen, 50) == 0;
        const bool duplicate = i > 0 && testdata::below(gen, 40) == 0;
        for (int j = 0; j < cols; ++j) {
            const std::size_t cell = static_cast<std::size_t>(i) * static_cast<std::size_t>(cols) + static_cast<std::size_t>(j);
            if (duplicate) {
                m.values[cell] = m.values[cell - static_cast<std::size_t>(cols)];
                m.mask[cell] = m.mask[cell - static_cast<std::size_t>(cols)];
                continue;
            }
            const double noise = (testdata::unit(gen) * 2.0 - 1.0) * spread * (outlier ? 30.0 : 1.0);
            const bool gone = missing > 0.0 && testdata::unit(gen) < missing;
            m.setCell(cell, c[static_cast<std::size_t>(j)] + noise, !gone);
        }
    }
    testdata::setCompleteFlags(m);
    return m;
}

TEST(EngineReference, ClusteredDataOverManyIterationsMatchesTheDocumentedAlgorithm) {
    std::mt19937_64 gen(161803398);
    for (int trial = 0; trial < 90; ++trial) {
        Call c;
        c.engine = static_cast<Engine>(trial % 3);
        const int N = 150 + testdata::below(gen, 250);
        const int dims = 2 + testdata::below(gen, 14);
        const int bunches = 2 + testdata::below(gen, 7);
        const double spread = testdata::below(gen, 2) == 0 ? 1.0 : 6.0;
        const double missing = testdata::below(gen, 3) == 0 ? 0.0 : 0.04;
        ValueMatrix m = clusteredMatrix(gen, N, dims, bunches, spread, missing);
        const MatrixView view = m.view();
        c.G = 2 + testdata::below(gen, 9);
        c.EMnum = 1 + testdata::below(gen, 4);
        c.seed = 1 + testdata::below(gen, 100000);
        c.centreMethod = testdata::below(gen, 3) == 0 ? 'm' : 'a';
        RandomGenerator scaleRng;
        c.lambdaScale = seededLambdaScale(view, c.G, scaleRng);
        c.lambda = 0.2 + testdata::unit(gen) * 3.0;
        if (c.engine == Engine::Weighted) {
            std::vector<std::vector<int>> groups(2);
            for (auto& g : groups) {
                for (int k = 0; k < 6; ++k) g.push_back(testdata::below(gen, N));
            }
            c.prior = priorOf(groups);
            c.alpha = testdata::below(gen, 4) == 0 ? -0.5 : testdata::unit(gen);  // negative weights too
            c.tau = testdata::unit(gen) * 4.0;
        }
        if (trial % 5 == 4) c.maxIterations = 2 + testdata::below(gen, 6);
        const std::string where = std::string(engineName(c.engine)) + " trial " + std::to_string(trial) + ": N " +
                                  std::to_string(N) + ", d " + std::to_string(dims) + ", G " + std::to_string(c.G) +
                                  ", seed " + std::to_string(c.seed) + ", method " + c.centreMethod;
        RandomGenerator rng;
        const ClusteringResult got = run(view, c, rng);
        RandomGenerator plainRng;
        const ClusteringResult plain = run(view, c, plainRng, nullptr, EngineCall::Step::Reference);
        ASSERT_TRUE(sameResult(got, plain)) << where << ": the reference step differs";
        std::vector<double> weights;
        const RefEngineResult ref = runReference(view, c, weights);
        expectSameAsReference(got, ref, where);
        if (HasFatalFailure() || HasNonfatalFailure()) return;
    }
}

// The call of an agreement case: EMnum 2, a drawn seed and lambda, and for the weighted
// rule three prior groups of 20 drawn genes.
Call agreementCall(std::mt19937_64& gen, const MatrixView& view, Engine engine, int G, int N) {
    Call c;
    c.engine = engine;
    c.G = G;
    c.EMnum = 2;
    c.seed = 1 + testdata::below(gen, 100000);
    RandomGenerator scaleRng;
    c.lambdaScale = seededLambdaScale(view, G, scaleRng);
    c.lambda = 0.5 + testdata::unit(gen);
    if (engine == Engine::Weighted) {
        std::vector<std::vector<int>> groups(3);
        for (auto& g : groups) {
            for (int q = 0; q < 20; ++q) g.push_back(testdata::below(gen, N));
        }
        c.prior = priorOf(groups);
        c.alpha = 0.3;
        c.tau = 2.0;
    }
    return c;
}

// A job for the agreement of the sweep's bounds with the reference step.
struct BoundsCase {
    Engine engine;
    int G;
    int N;
    int dims;
    bool clustered;
    double missing;
    char method;
};

// Each case's result must be the reference step's bit for bit, on one thread and on a
// pool, and leave the generator where the reference step leaves it.
void expectCasesMatchTheReferenceStep(std::span<const BoundsCase> cases, std::uint64_t seed) {
    std::mt19937_64 gen(seed);
    ThreadPool pool(4);
    for (const BoundsCase& k : cases) {
        const int clusters = k.engine == Engine::Kmeans ? k.G : k.G - 1;
        ValueMatrix m = k.clustered ? clusteredMatrix(gen, k.N, k.dims, clusters + clusters / 3, 1.5, k.missing)
                                    : testdata::randomMatrix(gen, k.N, k.dims, k.missing, testdata::Values::Continuous);
        const MatrixView view = m.view();
        Call c = agreementCall(gen, view, k.engine, k.G, k.N);
        c.centreMethod = k.method;
        const std::string where = std::string(engineName(k.engine)) + ": G " + std::to_string(k.G) + ", N " +
                                  std::to_string(k.N) + ", d " + std::to_string(k.dims) +
                                  (k.clustered ? ", clustered" : ", random") + ", missing " + std::to_string(k.missing) +
                                  ", method " + k.method + ", seed " + std::to_string(c.seed);
        RandomGenerator plainRng;
        const ClusteringResult plain = run(view, c, plainRng, nullptr, EngineCall::Step::Reference);
        RandomGenerator rng;
        const ClusteringResult got = run(view, c, rng);
        EXPECT_TRUE(sameResult(got, plain)) << where << ": one thread";
        RandomGenerator poolRng;
        const ClusteringResult threaded = run(view, c, poolRng, &pool);
        EXPECT_TRUE(sameResult(threaded, plain)) << where << ": four threads";
        EXPECT_EQ(nextValues(rng, 3), nextValues(plainRng, 3)) << where;
        if (k.engine != Engine::Kmeans) {
            const long scattered = std::count(plain.assignment.begin(), plain.assignment.end(), k.G - 1);
            EXPECT_GT(scattered, 0) << where;
        }
    }
}

// Many centres (K up to 200): the engines keep bounds per block of centres and compute
// only the blocks that may hold a centre nearer than an object's own. On random and on
// clustered data, with and without missing values, for every group rule.
TEST(EngineReference, ManyCentresMatchTheReferenceStep) {
    const BoundsCase cases[] = {
        {Engine::Kmeans, 30, 900, 6, true, 0.0, 'a'},      // just above the size with blocks
        {Engine::Kmeans, 80, 1600, 12, true, 0.0, 'a'},
        {Engine::Kmeans, 80, 1600, 12, true, 0.04, 'a'},
        {Engine::Kmeans, 80, 1200, 9, false, 0.0, 'a'},    // random: bounds rarely hold
        {Engine::Kmeans, 200, 2400, 8, true, 0.0, 'a'},
        {Engine::Kmeans, 200, 2000, 17, true, 0.04, 'a'},  // 200 = 16 blocks and a part
        {Engine::Kmeans, 131, 1500, 5, false, 0.1, 'a'},
        {Engine::Kmeans, 60, 1000, 7, true, 0.04, 'm'},
        {Engine::Penalized, 81, 1600, 10, true, 0.0, 'a'},
        {Engine::Penalized, 201, 2200, 6, true, 0.04, 'a'},
        {Engine::Weighted, 81, 1600, 10, true, 0.04, 'a'},
        {Engine::Weighted, 121, 1400, 4, false, 0.0, 'a'},
    };
    expectCasesMatchTheReferenceStep(cases, 57721566);
}

// Fewer centres: a bound per centre while the objects times the centres are at most
// kCentreBoundsMax, else one bound on all other centres. Both sides of that size, over
// passes long enough for a few groups only to change late (medians), for every group rule.
TEST(EngineReference, FewCentresMatchTheReferenceStepWithEitherBound) {
    const int below = static_cast<int>(kCentreBoundsMax) / 10;  // objects with 10 centres: a bound each
    const int above = below + 400;
    const BoundsCase cases[] = {
        {Engine::Kmeans, 10, below, 20, true, 0.0, 'a'},
        {Engine::Kmeans, 10, above, 20, true, 0.0, 'a'},
        {Engine::Kmeans, 10, below, 16, true, 0.05, 'm'},
        {Engine::Kmeans, 10, above, 16, true, 0.05, 'm'},
        {Engine::Kmeans, 3, 900, 8, false, 0.1, 'm'},     // random: bounds rarely hold
        {Engine::Kmeans, 27, 600, 12, true, 0.02, 'a'},   // just below the size with blocks
        {Engine::Penalized, 11, below, 10, true, 0.04, 'a'},
        {Engine::Penalized, 11, above, 10, true, 0.0, 'a'},
        {Engine::Weighted, 9, 1200, 6, true, 0.04, 'a'},
        {Engine::Weighted, 9, static_cast<int>(kCentreBoundsMax) / 8 + 200, 6, false, 0.0, 'a'},  // 8 centres
    };
    expectCasesMatchTheReferenceStep(cases, 16180339);
}

// Many centres and many dimensions (40 or more): the rows in part of complete objects go
// through the distance filter, which computes exact distances only for the vectors of
// centres whose lower bound is not above the own distance. The result must be the
// reference step's bit for bit: on clustered data; on values around 1e6 with small
// spreads (the approximation cancels and only its error bound keeps it right) and with
// bunches closer than the noise (near-ties); on copies of a few rows of small integers
// (objects exactly at their centres, equal centres, exact ties); with missing values
// (objects with missing values keep the other path); near zero with twin bunches a hair
// apart (rivals as near as the error of the single-precision sums); for every group rule.
TEST(EngineReference, DistanceFilterMatchesTheReferenceStep) {
    enum class Kind { Clustered, Offset, NearTies, Copies, Random, Twins };
    struct Case {
        Engine engine;
        int G;
        int N;
        int dims;
        Kind kind;
        double missing;
    };
    const Case cases[] = {
        {Engine::Kmeans, 80, 1600, 48, Kind::Clustered, 0.0},
        {Engine::Kmeans, 200, 2400, 41, Kind::Clustered, 0.03},
        {Engine::Kmeans, 120, 1500, 64, Kind::Offset, 0.0},
        {Engine::Kmeans, 90, 1400, 40, Kind::NearTies, 0.0},
        {Engine::Kmeans, 60, 1200, 40, Kind::Copies, 0.0},
        {Engine::Kmeans, 150, 1500, 40, Kind::Random, 0.0},
        {Engine::Penalized, 81, 1600, 44, Kind::Clustered, 0.03},
        {Engine::Penalized, 64, 1300, 56, Kind::Offset, 0.02},
        {Engine::Weighted, 101, 1500, 50, Kind::NearTies, 0.0},
        {Engine::Weighted, 45, 1100, 40, Kind::Copies, 0.02},
        {Engine::Kmeans, 100, 1600, 48, Kind::Twins, 0.0},
        {Engine::Kmeans, 160, 2000, 120, Kind::Twins, 0.0},
        {Engine::Penalized, 70, 1400, 64, Kind::Twins, 0.0},
        // Tables large enough to be loaded on threads.
        {Engine::Kmeans, 200, 2400, 96, Kind::Clustered, 0.03},
    };
    std::mt19937_64 gen(14142135);
    ThreadPool pool(4);
    for (const Case& k : cases) {
        const int clusters = k.engine == Engine::Kmeans ? k.G : k.G - 1;
        ValueMatrix m;
        switch (k.kind) {
            case Kind::Clustered:
                m = clusteredMatrix(gen, k.N, k.dims, clusters + clusters / 3, 1.5, k.missing);
                break;
            case Kind::Offset:
            case Kind::NearTies: {
                // Bunches 40 apart scaled to 1e-4 (Offset) or to less than their noise
                // (NearTies), around 1e6.
                m = clusteredMatrix(gen, k.N, k.dims, clusters + clusters / 3, 1.5, k.missing);
                const double scale = k.kind == Kind::Offset ? 2.5e-6 : 1e-3;
                for (double& value : m.values) value = 1e6 + value * scale;
                break;
            }
            case Kind::Copies: {
                // Copies of a few rows of small integers.
                const ValueMatrix rows = testdata::randomMatrix(gen, clusters + 7, k.dims, 0.0, testdata::Values::SmallIntegers);
                m.resize(k.N, k.dims);
                for (int i = 0; i < k.N; ++i) {
                    const int from = testdata::below(gen, rows.rows);
                    for (int j = 0; j < k.dims; ++j) {
                        const std::size_t cell = static_cast<std::size_t>(i) * static_cast<std::size_t>(k.dims) + static_cast<std::size_t>(j);
                        const bool gone = k.missing > 0.0 && testdata::unit(gen) < k.missing;
                        m.setCell(cell, rows.values[static_cast<std::size_t>(from) * static_cast<std::size_t>(k.dims) + static_cast<std::size_t>(j)], !gone);
                    }
                }
                testdata::setCompleteFlags(m);
                break;
            }
            case Kind::Random:
                m = testdata::randomMatrix(gen, k.N, k.dims, k.missing, testdata::Values::Continuous);
                break;
            case Kind::Twins: {
                // Near zero, each bunch with a twin a hair away (every value of half the
                // rows moved by a few 1e-5): rival centres whose distances differ by about
                // what single-precision sums get wrong.
                m = clusteredMatrix(gen, k.N, k.dims, clusters / 2, 0.05, k.missing);
                for (int i = 0; i < k.N; ++i) {
                    const double shift = testdata::below(gen, 2) == 0 ? 0.0 : 3e-5 * (1 + testdata::below(gen, 3));
                    for (int j = 0; j < k.dims; ++j) m.values[static_cast<std::size_t>(i) * static_cast<std::size_t>(k.dims) + static_cast<std::size_t>(j)] += shift;
                }
                break;
            }
        }
        const MatrixView view = m.view();
        Call c = agreementCall(gen, view, k.engine, k.G, k.N);
        const std::string where = std::string(engineName(k.engine)) + ": G " + std::to_string(k.G) + ", N " +
                                  std::to_string(k.N) + ", d " + std::to_string(k.dims) + ", kind " +
                                  std::to_string(static_cast<int>(k.kind)) + ", missing " + std::to_string(k.missing) +
                                  ", seed " + std::to_string(c.seed);
        RandomGenerator plainRng;
        const ClusteringResult plain = run(view, c, plainRng, nullptr, EngineCall::Step::Reference);
        RandomGenerator rng;
        const ClusteringResult got = run(view, c, rng);
        EXPECT_TRUE(sameResult(got, plain)) << where << ": one thread";
        RandomGenerator poolRng;
        const ClusteringResult threaded = run(view, c, poolRng, &pool);
        EXPECT_TRUE(sameResult(threaded, plain)) << where << ": four threads";
    }
}

// ---------------------------------------------------------------------------
// K = N and K = 1

TEST(KmeansEngine, EveryObjectAloneWhenKEqualsN) {
    ValueMatrix m = testdata::matrixFromRows({{1, 2, NA}, {4, NA, NA}, {NA, NA, NA}, {0.5, -1, 3}, {2, 2, 2}, {9, NA, 1}});
    const MatrixView view = m.view();
    for (char method : {'a', 'm'}) {
        SCOPED_TRACE(method);
        RandomGenerator rng;
        ClusteringResult r;
        kmeansEngine(view, callOf(6, 4, 11, method), rng, r);
        EXPECT_EQ(r.error, 0.0);
        EXPECT_EQ(r.ifound, 4);
        std::vector<std::int32_t> sorted = r.assignment;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(sorted, (std::vector<std::int32_t>{0, 1, 2, 3, 4, 5}));
        for (int i = 0; i < 6; ++i) {
            const int g = r.assignment[static_cast<std::size_t>(i)];
            for (int j = 0; j < 3; ++j) {
                const bool present = view.maskRow(i)[static_cast<std::size_t>(j)] != 0;
                EXPECT_EQ(r.centres.maskRow(g)[static_cast<std::size_t>(j)], present ? 1 : 0);
                EXPECT_EQ(r.centres.row(g)[static_cast<std::size_t>(j)], present ? view.row(i)[static_cast<std::size_t>(j)] : 0.0);
            }
        }
    }
}

TEST(PenalizedEngine, EveryObjectAloneWhenGEqualsN) {
    ValueMatrix m = testdata::matrixFromRows({{1, 2}, {4, NA}, {0.5, -1}, {2, 2}, {9, 8}});
    RandomGenerator rng;
    ClusteringResult r;
    penalizedKmeansEngine(m.view(), callOf(4, 3, 8, 'a', 1.0, 1.5), rng, r);  // P = 2.25
    EXPECT_EQ(r.ifound, 3);
    EXPECT_EQ(std::count(r.assignment.begin(), r.assignment.end(), 4), 1);
    EXPECT_EQ(r.error, 2.25);  // the one scattered object pays P, the others 0
}

TEST(KmeansEngine, SingleGroupHoldsEveryObject) {
    ValueMatrix m = testdata::matrixFromRows({{1, 5, NA}, {4, NA, NA}, {2, 1, NA}, {NA, 3, NA}, {8, 2, NA}, {3, 7, NA}, {0, 4, NA}});
    const MatrixView view = m.view();
    // Means and medians of the present values of every dimension.
    const double mean[] = {(1.0 + 4 + 2 + 8 + 3 + 0) / 6, (5.0 + 1 + 3 + 2 + 7 + 4) / 6, 0.0};
    const double median[] = {2.5, 3.5, 0.0};
    for (char method : {'a', 'm'}) {
        SCOPED_TRACE(method);
        RandomGenerator rng;
        ClusteringResult r;
        kmeansEngine(view, callOf(1, 3, 99, method), rng, r);
        EXPECT_EQ(r.ifound, 3);
        EXPECT_EQ(r.assignment, std::vector<std::int32_t>(7, 0));
        for (int j = 0; j < 3; ++j) {
            EXPECT_EQ(r.centres.row(0)[static_cast<std::size_t>(j)], method == 'm' ? median[j] : mean[j]) << j;
            EXPECT_EQ(r.centres.maskRow(0)[static_cast<std::size_t>(j)], j < 2 ? 1 : 0);
        }
        EXPECT_TRUE(sameBits(r.error, recomputedError(view, r, false, 0.0)));
    }
}

// ---------------------------------------------------------------------------
// Number of passes, K > N, determinism

TEST(Engines, EMnumBelowTwoRunsExactlyOnePass) {
    std::mt19937_64 gen(3);
    ValueMatrix m = testdata::randomMatrix(gen, 30, 3, 0.1, testdata::Values::Continuous);
    const MatrixView view = m.view();
    for (Engine e : {Engine::Kmeans, Engine::Penalized, Engine::Weighted}) {
        SCOPED_TRACE(engineName(e));
        Call c;
        c.engine = e;
        c.G = 4;
        c.seed = 21;
        c.lambda = 0.8;
        c.prior = priorOf({{0, 1, 2}});
        c.alpha = 0.5;
        c.EMnum = 1;
        RandomGenerator one;
        const ClusteringResult once = run(view, c, one);
        EXPECT_EQ(once.ifound, 1);
        const std::vector<std::int32_t> afterOne = nextValues(one, 5);
        for (int EMnum : {0, -3}) {
            c.EMnum = EMnum;
            RandomGenerator rng;
            const ClusteringResult r = run(view, c, rng);
            EXPECT_TRUE(sameResult(r, once)) << "EMnum " << EMnum;
            EXPECT_EQ(nextValues(rng, 5), afterOne) << "EMnum " << EMnum << " drew a different amount";
        }
        c.EMnum = 2;
        RandomGenerator two;
        run(view, c, two);
        EXPECT_NE(nextValues(two, 5), afterOne) << "a second pass draws more numbers";
    }
}

TEST(Engines, MoreGroupsThanObjectsLeaveEverythingUntouched) {
    ValueMatrix m = testdata::matrixFromRows({{1, 2}, {3, 4}, {5, NA}});
    const MatrixView view = m.view();
    for (Engine e : {Engine::Kmeans, Engine::Penalized, Engine::Weighted}) {
        SCOPED_TRACE(engineName(e));
        ClusteringResult r;
        r.assignment = {7, 7, 7};
        r.centres.resize(2, 2);
        std::fill(r.centres.values.begin(), r.centres.values.end(), 42.0);
        r.error = 123.5;
        r.ifound = 99;
        const ClusteringResult before = r;
        RandomGenerator rng;
        seedRandom(rng, 99);
        rng.nextGeneratorValue();
        RandomGenerator copy = rng;
        const int G = 4;  // K = 4 > 3 objects, or K + 1 = 4 > 3
        switch (e) {
            case Engine::Kmeans:
                kmeansEngine(view, callOf(G, 5, 3, 'a'), rng, r);
                break;
            case Engine::Penalized:
                penalizedKmeansEngine(view, callOf(G - 1, 5, 3, 'a', 1.0, 1.0), rng, r);
                break;
            case Engine::Weighted:
                weightedEngine(view, callOf(G - 1, 5, 3, 'a', 1.0, 1.0), priorOf({{0, 1}}), 0.5, 1.0, rng, r);
                break;
        }
        EXPECT_EQ(r.ifound, 0);
        EXPECT_EQ(r.assignment, before.assignment);
        EXPECT_TRUE(sameBits(r.centres.values, before.centres.values));
        EXPECT_EQ(r.centres.groups, 2);
        EXPECT_EQ(r.error, 123.5);
        EXPECT_EQ(nextValues(rng, 5), nextValues(copy, 5)) << "the generator was reseeded or advanced";
    }
}

TEST(Engines, SameSeedGivesTheSameResult) {
    std::mt19937_64 gen(8);
    ValueMatrix m = testdata::randomMatrix(gen, 60, 4, 0.1, testdata::Values::Continuous);
    for (Engine e : {Engine::Kmeans, Engine::Penalized, Engine::Weighted}) {
        for (char method : {'a', 'm'}) {
            Call c;
            c.engine = e;
            c.G = 5;
            c.EMnum = 6;
            c.seed = 1234;
            c.centreMethod = method;
            c.lambda = 0.4;
            c.lambdaScale = 2.0;
            c.prior = priorOf({{1, 2, 3}, {10, 20}});
            c.alpha = 0.3;
            c.tau = 2.0;
            RandomGenerator a;
            const ClusteringResult first = run(m.view(), c, a);
            RandomGenerator b;
            seedRandom(b, 555);
            nextValues(b, 17);  // whatever happened before, the engine reseeds
            const ClusteringResult second = run(m.view(), c, b);
            EXPECT_TRUE(sameResult(first, second)) << engineName(e) << " " << method;
        }
    }
}

// Runs the call on one thread and on the pool: the same result, and the generator left
// in the same state. Returns the one-thread result.
ClusteringResult expectThreadsGiveTheOneThreadResult(const MatrixView& view, const Call& c, ThreadPool& pool) {
    RandomGenerator r1;
    ClusteringResult single = run(view, c, r1, nullptr);
    RandomGenerator r2;
    const ClusteringResult threaded = run(view, c, r2, &pool);
    EXPECT_TRUE(sameResult(single, threaded));
    EXPECT_EQ(nextValues(r1, 3), nextValues(r2, 3));
    return single;
}

// Above a million distance terms per iteration the engines use the pool; the result
// must be the one-thread result bit for bit.
TEST(Engines, ThreadPoolGivesTheSameResultOnALargeMatrix) {
    std::mt19937_64 gen(1001);
    ValueMatrix m = testdata::randomMatrix(gen, 3000, 40, 0.05, testdata::Values::Continuous, 0.005);
    const MatrixView view = m.view();
    RandomGenerator scaleRng;
    const double scale = seededLambdaScale(view, 10, scaleRng);
    std::vector<int> a, b, c3;
    for (int i = 0; i < 40; ++i) a.push_back(i * 7);
    for (int i = 0; i < 25; ++i) b.push_back(2000 + i * 3);
    c3.push_back(2999);
    ThreadPool pool(4);
    struct Variant {
        Engine engine;
        char method;
        int G;
    };
    for (const Variant& v : {Variant{Engine::Kmeans, 'a', 10}, Variant{Engine::Kmeans, 'm', 10},
                             Variant{Engine::Penalized, 'a', 11}, Variant{Engine::Weighted, 'a', 11}}) {
        SCOPED_TRACE(testing::Message() << engineName(v.engine) << " " << v.method);
        Call c;
        c.engine = v.engine;
        c.G = v.G;
        c.EMnum = 2;
        c.seed = 77;
        c.centreMethod = v.method;
        c.lambda = 1.0;
        c.lambdaScale = scale;
        c.prior = priorOf({a, b, c3});
        c.alpha = 0.4;
        c.tau = 1.5;
        const ClusteringResult single = expectThreadsGiveTheOneThreadResult(view, c, pool);
        if (v.engine != Engine::Kmeans) {
            const long scattered = std::count(single.assignment.begin(), single.assignment.end(), v.G - 1);
            EXPECT_GT(scattered, 0);
            EXPECT_LT(scattered, 3000);
        }
    }
}

// Asked between iterations: a reporter that says stop at its stopAt-th question ends
// every engine with Cancelled, on one thread and on a pool; one that never does
// changes nothing.
TEST(Engines, AReporterIsAskedBetweenIterationsAndCanStopTheCall) {
    struct Asking : Reporter {
        explicit Asking(int stopAt) : stopAt(stopAt) {}
        bool cancelled() override { return stopAt > 0 && ++asked >= stopAt; }
        int stopAt;
        int asked = 0;
    };
    std::mt19937_64 gen(1002);
    ValueMatrix m = testdata::randomMatrix(gen, 3000, 40, 0.05, testdata::Values::Continuous, 0.005);
    const MatrixView view = m.view();
    const PriorInformation prior = priorOf({{1, 2, 3, 40, 41}, {2000, 2001}});
    ThreadPool pool(4);
    for (const Engine engine : {Engine::Kmeans, Engine::Penalized, Engine::Weighted}) {
        for (const char method : {'a', 'm'}) {
            if (engine != Engine::Kmeans && method == 'm') continue;
            SCOPED_TRACE(testing::Message() << engineName(engine) << " " << method);
            EngineCall call = callOf(8, 3, 5, method, 1.0, 2.0);
            auto runWith = [&](Reporter* reporter, ThreadPool* threads) {
                call.reporter = reporter;
                RandomGenerator rng;
                ClusteringResult r;
                if (engine == Engine::Kmeans) kmeansEngine(view, call, rng, r, threads);
                if (engine == Engine::Penalized) penalizedKmeansEngine(view, call, rng, r, threads);
                if (engine == Engine::Weighted) weightedEngine(view, call, prior, 0.5, 1.0, rng, r, threads);
                return r;
            };
            for (ThreadPool* threads : {static_cast<ThreadPool*>(nullptr), &pool}) {
                Asking stop(4);
                EXPECT_THROW(runWith(&stop, threads), Cancelled);
                EXPECT_EQ(stop.asked, 4);
            }
            Asking never(0);
            EXPECT_TRUE(sameResult(runWith(&never, &pool), runWith(nullptr, nullptr)));
        }
    }
}

// With groups of two or three members, iterations where a group would lose its last
// member are common: on threads, the moves already made by the sweep's tasks are then
// taken back and the sweep runs in visiting order, as on one thread.
TEST(Engines, ThreadPoolGivesTheSameResultWhenGroupsWouldEmpty) {
    std::mt19937_64 gen(4242);
    ValueMatrix m = testdata::randomMatrix(gen, 2000, 8, 0.05, testdata::Values::Continuous, 0.0);
    const MatrixView view = m.view();
    ThreadPool pool(4);
    for (const char method : {'a', 'm'}) {
        for (const Engine engine : {Engine::Kmeans, Engine::Penalized}) {
            SCOPED_TRACE(testing::Message() << engineName(engine) << " " << method);
            Call c;
            c.engine = engine;
            c.G = engine == Engine::Kmeans ? 700 : 701;  // 2000 x 700 x 8 terms: on threads
            c.EMnum = 2;
            c.seed = 5;
            c.centreMethod = method;
            c.lambda = 1.0;
            c.lambdaScale = 1.0;
            expectThreadsGiveTheOneThreadResult(view, c, pool);
        }
    }
}

// ---------------------------------------------------------------------------
// Hand-made cases whose sweep can be followed step by step

// Seeds 1, 2, ... whose first random start satisfies the condition.
template <class Pred>
std::vector<int> seedsWhoseStart(int G, int N, Pred pred, int wanted) {
    std::vector<int> seeds;
    for (int seed = 1; seed < 5000 && static_cast<int>(seeds.size()) < wanted; ++seed) {
        if (pred(firstStart(seed, G, N))) seeds.push_back(seed);
    }
    return seeds;
}

TEST(KmeansEngine, ObjectWithoutValuesNeverMoves) {
    std::mt19937_64 gen(12);
    ValueMatrix m = testdata::randomMatrix(gen, 12, 3, 0.0, testdata::Values::Continuous);
    for (int j = 0; j < 3; ++j) {
        m.mask[static_cast<std::size_t>(5 * 3 + j)] = 0;
        m.values[static_cast<std::size_t>(5 * 3 + j)] = kMissingValue;
    }
    testdata::setCompleteFlags(m);
    for (char method : {'a', 'm'}) {
        for (int seed = 1; seed <= 40; ++seed) {
            RandomGenerator rng;
            ClusteringResult r;
            kmeansEngine(m.view(), callOf(3, 1, seed, method), rng, r);
            EXPECT_EQ(r.assignment[5], firstStart(seed, 3, 12)[5]) << "seed " << seed << " " << method;
        }
    }
}

// Values 0, 4 and 2 with K = 2: when 0 and 4 start together their centre is 2, the same
// as the other group's, so both stay (a tie keeps the object in its own group).
// Objects and centres that share no present dimension: such a centre is no candidate,
// and an own centre of that kind counts as farther than any comparable one.

// One random start of K-means (method 'a') or K-medians ('m').
ClusteringResult onePass(const MatrixView& data, int K, int seed, char method) {
    RandomGenerator rng;
    ClusteringResult r;
    kmeansEngine(data, callOf(K, 1, seed, method), rng, r);
    return r;
}

TEST(KmeansEngine, CentreSharingNoDimensionWithAnObjectIsNoCandidate) {
    using testdata::NA;
    // x1, x2 have only dimension 0, y1, y2 only dimension 1, z both. From the start
    // {x1, x2}, {y1, y2, z} the centres are (0.5, -) and (0.5, 5.5): x1 and x2 are at
    // 0.5 from both (a tie keeps them), z at 0 from both, y1 and y2 at 0.5 from their
    // own and not comparable with the other (which, read as distance 0, would draw them
    // over). Nothing moves; the error is 4 x 0.5. Medians give the same centres.
    const ValueMatrix m = testdata::matrixFromRows({{0.0, NA}, {1.0, NA}, {NA, 5.0}, {NA, 6.0}, {0.5, 5.5}});
    const std::vector<int> seeds = seedsWhoseStart(2, 5, [](const std::vector<std::int32_t>& a) {
        return a[0] == a[1] && a[2] == a[3] && a[3] == a[4] && a[0] != a[2];
    }, 3);
    ASSERT_EQ(seeds.size(), 3u);
    for (char method : {'a', 'm'}) {
        for (int seed : seeds) {
            const ClusteringResult r = onePass(m.view(), 2, seed, method);
            EXPECT_EQ(r.assignment, firstStart(seed, 2, 5)) << "seed " << seed << " " << method;
            EXPECT_EQ(r.error, 2.0) << "seed " << seed << " " << method;
        }
    }
}

// Three identical genes, four more far away and one gene without values. (Unequal
// bunches: two groups of the same mix would have equal centres, a tie that holds.)
ValueMatrix withAnObjectWithoutValues() {
    using testdata::NA;
    return testdata::matrixFromRows(
        {{0.0, 0.0}, {0.0, 0.0}, {NA, NA}, {0.0, 0.0}, {10.0, 10.0}, {10.0, 10.0}, {10.0, 10.0}, {10.0, 10.0}});
}

TEST(KmeansEngine, GroupOfAnObjectWithoutValuesTakesNoOtherObject) {
    // Alone in its group at the start, the object without values keeps the group to
    // itself (its centre has no value, so no other object can be compared with it);
    // the other two groups split the near and the far genes: error 0. Read as distance
    // 0, that empty centre would draw every other object over.
    const ValueMatrix m = withAnObjectWithoutValues();
    const std::vector<int> seeds = seedsWhoseStart(3, 8, [](const std::vector<std::int32_t>& a) {
        return std::count(a.begin(), a.end(), a[2]) == 1;
    }, 4);
    ASSERT_EQ(seeds.size(), 4u);
    for (char method : {'a', 'm'}) {
        for (int seed : seeds) {
            const ClusteringResult r = onePass(m.view(), 3, seed, method);
            const std::string where = "seed " + std::to_string(seed) + " " + method;
            EXPECT_EQ(r.assignment[2], firstStart(seed, 3, 8)[2]) << where;
            EXPECT_EQ(std::count(r.assignment.begin(), r.assignment.end(), r.assignment[2]), 1) << where;
            EXPECT_EQ(r.assignment[0], r.assignment[1]) << where;
            EXPECT_EQ(r.assignment[0], r.assignment[3]) << where;
            EXPECT_EQ(r.assignment[4], r.assignment[5]) << where;
            EXPECT_EQ(r.assignment[4], r.assignment[6]) << where;
            EXPECT_EQ(r.assignment[4], r.assignment[7]) << where;
            EXPECT_NE(r.assignment[0], r.assignment[4]) << where;
            EXPECT_EQ(r.error, 0.0) << where;
        }
    }
}

TEST(PenalizedEngine, ObjectComparableWithNoCentreIsScattered) {
    using testdata::NA;
    // Four identical genes and one without values, one cluster, P = 1000. Unless the
    // gene without values starts alone in the cluster (its last member, which stays),
    // it ends scattered and alone there: the others cost 0 in the cluster. Error: P.
    // The weighted engine with the gene without values as the only prior group gives
    // every gene the weight alpha; alpha = 0 makes every cost 0, and 0 times "no
    // distance" must still not hold the gene in a cluster.
    const ValueMatrix m = testdata::matrixFromRows({{1.0, 2.0}, {NA, NA}, {1.0, 2.0}, {1.0, 2.0}, {1.0, 2.0}});
    const std::vector<int> seeds = seedsWhoseStart(2, 5, [](const std::vector<std::int32_t>& a) {
        return !(a[1] == 0 && std::count(a.begin(), a.end(), 0) == 1);
    }, 6);
    ASSERT_EQ(seeds.size(), 6u);
    for (int seed : seeds) {
        for (Engine engine : {Engine::Penalized, Engine::Weighted}) {
            for (double alpha : {0.0, 0.5}) {
                if (engine == Engine::Penalized && alpha > 0.0) continue;
                Call c;
                c.engine = engine;
                c.G = 2;
                c.seed = seed;
                c.lambda = 1000.0;
                c.prior = priorOf({{1}});
                c.alpha = alpha;
                RandomGenerator rng;
                const ClusteringResult r = run(m.view(), c, rng);
                const std::string where = std::string(engineName(engine)) + " seed " + std::to_string(seed) + " alpha " +
                                          std::to_string(alpha);
                EXPECT_EQ(r.assignment, (std::vector<std::int32_t>{0, 1, 0, 0, 0})) << where;
                EXPECT_EQ(r.error, 1000.0) << where;
            }
        }
    }
}

TEST(KmeansEngine, TieWithOwnCentreStays) {
    ValueMatrix m = testdata::matrixFromRows({{0}, {4}, {2}});
    const auto seeds = seedsWhoseStart(2, 3, [](const std::vector<std::int32_t>& a) { return a[0] == a[1]; }, 5);
    ASSERT_EQ(seeds.size(), 5u);
    for (int seed : seeds) {
        RandomGenerator rng;
        ClusteringResult r;
        kmeansEngine(m.view(), callOf(2, 1, seed, 'a'), rng, r);
        EXPECT_EQ(r.assignment, firstStart(seed, 2, 3)) << "seed " << seed;
        EXPECT_EQ(r.error, 8.0);
        EXPECT_EQ(r.centres.values, (std::vector<double>{2.0, 2.0}));
    }
}

// Values 0, 10, 1, -1 with K = 3: when 0 and 10 start together (centre 5), object 0 is
// at distance 1 from both singletons and joins the lower-numbered one; then nothing
// moves.
TEST(KmeansEngine, TieBetweenOtherCentresGoesToTheLowerIndex) {
    ValueMatrix m = testdata::matrixFromRows({{0}, {10}, {1}, {-1}});
    bool sawBothOrders[2] = {false, false};
    const auto seeds = seedsWhoseStart(3, 4, [](const std::vector<std::int32_t>& a) { return a[0] == a[1]; }, 12);
    ASSERT_GE(seeds.size(), 6u);
    for (int seed : seeds) {
        const std::vector<std::int32_t> start = firstStart(seed, 3, 4);
        RandomGenerator rng;
        ClusteringResult r;
        kmeansEngine(m.view(), callOf(3, 1, seed, 'a'), rng, r);
        std::vector<std::int32_t> expected = start;
        expected[0] = std::min(start[2], start[3]);
        EXPECT_EQ(r.assignment, expected) << "seed " << seed;
        EXPECT_EQ(r.error, 0.5);  // 0 and 1 around 0.5, the singletons at 0
        sawBothOrders[start[2] < start[3] ? 0 : 1] = true;
    }
    EXPECT_TRUE(sawBothOrders[0] && sawBothOrders[1]);
}

// Values 0, 1, 2 with K = 2: {0, 1}{2} and {0}{1, 2} both have the error 0.5; a later
// pass with an equal error but the other partition never replaces the best one, and
// only passes with the best partition count in ifound.
TEST(KmeansEngine, EqualErrorWithAnotherPartitionChangesNothing) {
    ValueMatrix m = testdata::matrixFromRows({{0}, {1}, {2}});
    int seedsWithBothOptima = 0;
    for (int seed = 1; seed <= 60; ++seed) {
        Call c;
        c.G = 2;
        c.EMnum = 8;
        c.seed = seed;
        RandomGenerator rng;
        const ClusteringResult r = run(m.view(), c, rng);
        std::vector<double> unused;
        const RefEngineResult ref = runReference(m.view(), c, unused);
        expectSameAsReference(r, ref, "seed " + std::to_string(seed));
        // The first pass that reached the smallest error is the one returned.
        double bestError = 1e300;
        for (const RefPass& p : ref.passes) bestError = std::min(bestError, p.error);
        const RefPass* first = nullptr;
        int same = 0;
        bool other = false;
        for (const RefPass& p : ref.passes) {
            if (first == nullptr && p.error == bestError) first = &p;
        }
        ASSERT_NE(first, nullptr);
        for (const RefPass& p : ref.passes) {
            if (samePartition(p.assignment, first->assignment, 2)) {
                ++same;
            } else if (p.error == bestError) {
                other = true;
            }
        }
        EXPECT_EQ(r.assignment, first->assignment) << "seed " << seed;
        EXPECT_EQ(r.ifound, same) << "seed " << seed;
        if (other) ++seedsWithBothOptima;
    }
    EXPECT_GT(seedsWithBothOptima, 5);
}

// Values 0, 2, 100, -100 with K = 2 and P = 1: when 0 and 2 start in one cluster they
// are both at distance exactly P from its centre 1, and stay clustered; with P just
// below 1, the first of them visited becomes scattered.
TEST(PenalizedEngine, DistanceEqualToPenaltyKeepsTheObjectClustered) {
    ValueMatrix m = testdata::matrixFromRows({{0}, {2}, {100}, {-100}});
    const auto seeds = seedsWhoseStart(3, 4, [](const std::vector<std::int32_t>& a) { return a[0] == a[1] && a[0] != 2; }, 6);
    ASSERT_EQ(seeds.size(), 6u);
    for (int seed : seeds) {
        RandomGenerator rng;
        ClusteringResult r;
        penalizedKmeansEngine(m.view(), callOf(2, 1, seed, 'a', 1.0, 1.0), rng, r);
        EXPECT_EQ(r.assignment, firstStart(seed, 3, 4)) << "seed " << seed;
        EXPECT_EQ(r.error, 3.0);  // 1 + 1 + 0 + P

        ClusteringResult below;
        penalizedKmeansEngine(m.view(), callOf(2, 1, seed, 'a', 0.999, 1.0), rng, below);
        EXPECT_EQ((below.assignment[0] == 2) + (below.assignment[1] == 2), 1) << "seed " << seed;
    }
}

// Values 3, 200, 0, 100 with K = 2 and P = 9: when 3 and 200 start scattered, 3 is at
// distance exactly P from the cluster {0} and stays scattered; with P above 9 it joins.
TEST(PenalizedEngine, ScatteredObjectAtDistanceEqualToPenaltyStaysScattered) {
    ValueMatrix m = testdata::matrixFromRows({{3}, {200}, {0}, {100}});
    const auto seeds = seedsWhoseStart(3, 4, [](const std::vector<std::int32_t>& a) { return a[0] == 2 && a[1] == 2; }, 4);
    ASSERT_EQ(seeds.size(), 4u);
    for (int seed : seeds) {
        RandomGenerator rng;
        ClusteringResult r;
        penalizedKmeansEngine(m.view(), callOf(2, 1, seed, 'a', 9.0, 1.0), rng, r);
        EXPECT_EQ(r.assignment, firstStart(seed, 3, 4)) << "seed " << seed;
        EXPECT_EQ(r.error, 18.0);

        ClusteringResult above;
        penalizedKmeansEngine(m.view(), callOf(2, 1, seed, 'a', 9.001, 1.0), rng, above);
        EXPECT_EQ(above.assignment[0], above.assignment[2]) << "seed " << seed;
        EXPECT_EQ(above.assignment[1], 2);
    }
}

// ---------------------------------------------------------------------------
// Penalized edge cases

TEST(PenalizedEngine, PenaltyAboveEveryDistanceLeavesOneScatteredObject) {
    std::mt19937_64 gen(44);
    ValueMatrix m = testdata::randomMatrix(gen, 25, 3, 0.1, testdata::Values::Continuous);
    for (int seed = 1; seed <= 10; ++seed) {
        for (int EMnum : {1, 3}) {
            RandomGenerator rng;
            ClusteringResult r;
            penalizedKmeansEngine(m.view(), callOf(3, EMnum, seed, 'a', 1e12, 1.0), rng, r);
            EXPECT_EQ(std::count(r.assignment.begin(), r.assignment.end(), 3), 1) << "seed " << seed;
            EXPECT_TRUE(sameBits(r.error, recomputedError(m.view(), r, true, 1e12)));
        }
    }
}

// P = 0 or negative: every clustered object of a group with more than one member becomes
// scattered when visited (all distances are positive for distinct values), the last
// member of each cluster stays, and scattered objects never leave.
TEST(PenalizedEngine, ZeroOrNegativePenaltyLeavesOneObjectPerCluster) {
    std::mt19937_64 gen(45);
    ValueMatrix m = testdata::randomMatrix(gen, 20, 3, 0.0, testdata::Values::Continuous);
    for (double lambda : {0.0, -1.0, -1e-3}) {
        for (int seed = 1; seed <= 8; ++seed) {
            RandomGenerator rng;
            ClusteringResult r;
            penalizedKmeansEngine(m.view(), callOf(4, 2, seed, 'a', lambda, 1.3), rng, r);
            std::vector<int> sizes(5, 0);
            for (std::int32_t g : r.assignment) ++sizes[static_cast<std::size_t>(g)];
            EXPECT_EQ(sizes, (std::vector<int>{1, 1, 1, 1, 16})) << "lambda " << lambda << ", seed " << seed;
            const double P = (lambda * 1.3) * 1.3;
            EXPECT_TRUE(sameBits(r.error, recomputedError(m.view(), r, true, P)));
            if (lambda == 0.0) {
                EXPECT_EQ(r.error, 0.0);
            }
        }
    }
}

TEST(PenalizedEngine, SingleGroupScattersEveryObject) {
    ValueMatrix m = testdata::matrixFromRows({{1, 2}, {3, NA}, {5, 6}, {NA, NA}, {0, -4}, {2, 2}, {8, 1}});
    RandomGenerator rng;
    ClusteringResult r;
    penalizedKmeansEngine(m.view(), callOf(0, 4, 6, 'a', 1.0, 1.5), rng, r);  // P = 2.25
    EXPECT_EQ(r.assignment, std::vector<std::int32_t>(7, 0));
    EXPECT_EQ(r.error, 7 * 2.25);
    EXPECT_EQ(r.ifound, 4);
    // The scattered group still gets its centre.
    EXPECT_EQ(r.centres.row(0)[0], (1.0 + 3 + 5 + 0 + 2 + 8) / 6);
    EXPECT_EQ(r.centres.row(0)[1], (2.0 + 6 - 4 + 2 + 1) / 5);
}

// ---------------------------------------------------------------------------
// Weighted engine

TEST(WeightedEngine, NoPriorGroupsAndTauOneEqualsPenalized) {
    std::mt19937_64 gen(46);
    for (int trial = 0; trial < 40; ++trial) {
        ValueMatrix m = testdata::randomMatrix(gen, 10 + testdata::below(gen, 30), 3, 0.15,
                                               trial % 2 == 0 ? testdata::Values::Continuous : testdata::Values::SmallIntegers);
        const int G = 2 + testdata::below(gen, 4);
        const double lambda = 0.1 + testdata::unit(gen);
        const double scale = 0.5 + testdata::unit(gen) * 2;
        const int seed = 1 + trial;
        RandomGenerator r1;
        ClusteringResult penalized;
        penalizedKmeansEngine(m.view(), callOf(G - 1, 5, seed, 'a', lambda, scale), r1, penalized);
        RandomGenerator r2;
        ClusteringResult weighted;
        weightedEngine(m.view(), callOf(G - 1, 5, seed, 'a', lambda, scale), PriorInformation{}, 0.3, 1.0, r2, weighted);
        EXPECT_TRUE(sameResult(penalized, weighted)) << "trial " << trial;
    }
}

TEST(WeightedEngine, AlphaOneEqualsPenalized) {
    std::mt19937_64 gen(47);
    ValueMatrix m = testdata::randomMatrix(gen, 40, 4, 0.1, testdata::Values::Continuous);
    for (int seed = 1; seed <= 10; ++seed) {
        RandomGenerator r1;
        ClusteringResult penalized;
        penalizedKmeansEngine(m.view(), callOf(3, 4, seed, 'a', 0.5, 1.7), r1, penalized);
        RandomGenerator r2;
        ClusteringResult weighted;
        weightedEngine(m.view(), callOf(3, 4, seed, 'a', 0.5, 1.7), priorOf({{0, 1, 2, 3}, {30, 31}}), 1.0, 2.0, r2, weighted);
        EXPECT_TRUE(sameResult(penalized, weighted)) << "seed " << seed;
    }
}

// With tau = 0 every weight is alpha. For alpha = 0.5 the comparisons 0.5 D < P are
// those of D < 2P, so the partitions are those of penalized K-means with twice lambda,
// and every cost is exactly half.
TEST(WeightedEngine, TauZeroHalvesEveryDistance) {
    std::mt19937_64 gen(48);
    ValueMatrix m = testdata::randomMatrix(gen, 40, 3, 0.1, testdata::Values::Continuous);
    for (int seed = 1; seed <= 10; ++seed) {
        RandomGenerator r1;
        ClusteringResult penalized;
        penalizedKmeansEngine(m.view(), callOf(3, 4, seed, 'a', 0.6, 1.25), r1, penalized);
        RandomGenerator r2;
        ClusteringResult weighted;
        weightedEngine(m.view(), callOf(3, 4, seed, 'a', 0.3, 1.25), priorOf({{5, 6, 7}}), 0.5, 0.0, r2, weighted);
        EXPECT_EQ(weighted.assignment, penalized.assignment) << "seed " << seed;
        EXPECT_EQ(weighted.ifound, penalized.ifound) << "seed " << seed;
        EXPECT_TRUE(sameBits(weighted.centres.values, penalized.centres.values));
        EXPECT_TRUE(sameBits(2.0 * weighted.error, penalized.error)) << weighted.error << " vs " << penalized.error;
    }
}

// Objects (d = 2): x0 = (0, missing), x1 = (3, 1), x2 = (4, 5), x3 = (1, 1), x4 missing
// everywhere. Group A = {1, 2}, group B = {3}, lambdaScale = 2.
struct WeightFixture {
    ValueMatrix m = testdata::matrixFromRows({{0, NA}, {3, 1}, {4, 5}, {1, 1}, {NA, NA}});
};

TEST(ObjectWeight, HandComputedExamples) {
    WeightFixture f;
    const MatrixView v = f.m.view();
    // Object 0: to A (sqrt 18 + sqrt 32) / (2 x 2) = 2.47487...; to B sqrt 2 / (1 x 2) = 0.70710...
    struct Case {
        int object;
        std::vector<std::vector<int>> groups;
        double alpha;
        double tau;
        double expected;
    };
    const Case cases[] = {
        {0, {{1, 2}}, 0.5, 2.0, 0.9929646489148263},
        {0, {{1, 2}, {3}}, 0.5, 2.0, 0.8044296825069569},
        {0, {{3}, {1, 2}}, 0.2, 1.0, 0.47161847892265113},
        {0, {{1, 2}}, 0.5, 0.3, 0.6775340193511106},
        // A member adds 0 to its own group's sum but counts in its size: (0 + sqrt 17) / 4.
        {1, {{1, 2}}, 0.5, 2.0, 0.8871097714602634},
        // An empty group gives 0 / 0, which never replaces the smallest value.
        {0, {{}, {1, 2}, {}}, 0.5, 2.0, 0.9929646489148263},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(objectWeight(v, c.object, priorOf(c.groups), 2.0, c.alpha, c.tau), c.expected)
            << "object " << c.object << ", alpha " << c.alpha << ", tau " << c.tau;
        EXPECT_TRUE(sameBits(objectWeight(v, c.object, priorOf(c.groups), 2.0, c.alpha, c.tau),
                             refObjectWeight(v, c.object, priorOf(c.groups), 2.0, c.alpha, c.tau)));
    }
}

TEST(ObjectWeight, AllObjectsAtOnceEqualTheDocumentedFormula) {
    // The engine's weights come from the distance table over the members: every weight
    // bit for bit the formula's, with missing values in objects and members, repeated
    // and empty groups, on one thread and on several.
    std::mt19937_64 gen(4242);
    ThreadPool pool(3);
    for (int trial = 0; trial < 12; ++trial) {
        const int N = 40 + testdata::below(gen, 200);
        const int dims = 1 + testdata::below(gen, 30);
        ValueMatrix m = testdata::randomMatrix(gen, N, dims, trial % 2 == 0 ? 0.0 : 0.2, testdata::Values::Continuous, 0.02);
        std::vector<std::vector<int>> groups(static_cast<std::size_t>(1 + testdata::below(gen, 5)));
        for (auto& g : groups) {
            const int size = testdata::below(gen, 9);
            for (int k = 0; k < size; ++k) g.push_back(testdata::below(gen, N));
        }
        const PriorInformation prior = priorOf(groups);
        const double scale = 0.5 + testdata::unit(gen) * 3.0;
        const double alpha = testdata::unit(gen);
        const double tau = testdata::unit(gen) * 3.0;
        const MatrixView v = m.view();
        const std::vector<double> one = objectWeights(v, prior, scale, alpha, tau);
        const std::vector<double> many = objectWeights(v, prior, scale, alpha, tau, &pool);
        ASSERT_EQ(one.size(), static_cast<std::size_t>(N));
        for (int i = 0; i < N; ++i) {
            const double expected = refObjectWeight(v, i, prior, scale, alpha, tau);
            ASSERT_TRUE(sameBits(one[static_cast<std::size_t>(i)], expected)) << "trial " << trial << ", object " << i;
            ASSERT_TRUE(sameBits(many[static_cast<std::size_t>(i)], expected)) << "trial " << trial << ", object " << i;
        }
    }
}

TEST(ObjectWeight, TauZeroGivesAlpha) {
    WeightFixture f;
    for (double alpha : {0.0, 0.25, 0.5, 0.7, 1.0}) {
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(objectWeight(f.m.view(), i, priorOf({{1, 2}, {3}}), 2.0, alpha, 0.0), alpha) << "object " << i;
        }
    }
}

TEST(ObjectWeight, NoGroupWithMembersGivesOne) {
    WeightFixture f;
    for (const auto& groups : {std::vector<std::vector<int>>{}, std::vector<std::vector<int>>{{}, {}}}) {
        for (double alpha : {0.0, 0.3, 0.5, 0.9}) {
            for (double tau : {1e-20, 1.0, 10.0}) {
                for (int i = 0; i < 5; ++i) {
                    EXPECT_EQ(objectWeight(f.m.view(), i, priorOf(groups), 2.0, alpha, tau), 1.0)
                        << "Q " << groups.size() << ", alpha " << alpha << ", tau " << tau;
                }
            }
        }
    }
}

TEST(ObjectWeight, ObjectWithoutValuesGetsAlpha) {
    WeightFixture f;
    EXPECT_EQ(objectWeight(f.m.view(), 4, priorOf({{1, 2}, {3}}), 2.0, 0.35, 3.0), 0.35);
}

}  // namespace
}  // namespace darvolune
