// The routine-1 engines in-process on generated matrices, with one thread and with all
// threads, plus the lambda scale estimate.
//
// What is timed: one whole engine call (EMnum passes and the choice of the best one);
// the lambda scale of methods p and w is computed before and timed on its own.
//
// How iterations are counted: the engine reports none, so after the timed calls the
// same passes are replayed by a plain reference pass (replayPasses below: the same
// seeding and order of draws, every distance computed in every iteration) that counts
// its iterations. The engine must give bit for bit the same passes however it saves
// work, so the replay must reproduce its best error bit for bit; the program says so.
//
// A plain iteration computes the whole object-by-centre table, n x K x d distance
// terms (K clusters, the scattered group has no centre), so
//   ns per term = engine seconds / (iterations x n x K x d) x 1e9,
// the cost of a whole iteration (centres, distances and sweep) per nominal term. An
// engine that skips distances it can prove useless does fewer terms than that count.
//
//   bench_engines [--threads N] [--repeat R] [--lambda X] [--only LIST] [--find-lambda]
//                 [--data FILE] [--data-missing FILE] [--machine] [--no-replay]
//     --threads N    the "all threads" count (default: hardware threads)
//     --repeat R     time every call R times and keep the fastest (default 1), after
//                    one untimed warm-up call of the same job
//     --lambda X     lambda of methods p and w (default: the value found below)
//     --only LIST    comma-separated subset of: k,k5,m5000,m,p,w,k80,k200,k80m,p80,scale
//     --find-lambda  search lambda for about 5% scattered objects on the 20000 x 100
//                    matrix and exit
//     --data FILE    read the complete matrix from a data file instead of generating it
//                    (cases k, m, p, w; bench/compare-peers passes the file it clusters)
//     --data-missing FILE   the same for the matrix with missing values (case k5)
//     --machine      also print one line per case for scripts:
//                    RESULT case=.. seconds1=.. threads=.. secondsN=.. iterations=.. ...
//     --no-replay    time only: no iteration count, no replay check
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <numeric>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/thread_pool.hpp"
#include "engines/kmeans.hpp"
#include "engines/lambda_scale.hpp"
#include "engines/partition.hpp"
#include "engines/penalized.hpp"
#include "engines/weighted.hpp"
#include "common/error.hpp"
#include "input/data_matrix.hpp"
#include "input/data_reader.hpp"
#include "input/prior_information.hpp"
#include "random/draws.hpp"
#include "random/generator.hpp"

#include "bench_random.hpp"

namespace {

using namespace darvolune;

// lambda for about 5% scattered objects on the 20000 x 100 matrix with K = 20, found
// with --find-lambda (bisection on the share of scattered objects of the whole engine):
// 5.00% from about 0.6 to 0.75, 4.96% at 1, as the matrix holds 5% background objects.
constexpr double kDefaultLambda = 0.75;

// ---------------------------------------------------------------- generated data

// n objects of d dimensions: 95% drawn around one of `groups` centres (object i
// belongs to group i % groups; centres uniform in [-1, 1] per dimension, noise of
// standard deviation 1), 5% background objects around 0 with standard deviation 2. A
// share `missing` of the entries is missing, chosen at random.
ValueMatrix makeMatrix(int n, int d, int groups, double missing, std::uint64_t seed) {
    SplitMix rng{seed};
    std::vector<double> centre(static_cast<std::size_t>(groups) * static_cast<std::size_t>(d));
    for (double& c : centre) c = 2.0 * rng.uniform() - 1.0;
    ValueMatrix m;
    m.resize(n, d);
    for (int i = 0; i < n; ++i) {
        const bool background = rng.uniform() < 0.05;
        const double* c = centre.data() + static_cast<std::size_t>(i % groups) * static_cast<std::size_t>(d);
        bool complete = true;
        for (int j = 0; j < d; ++j) {
            const std::size_t cell = static_cast<std::size_t>(i) * static_cast<std::size_t>(d) + static_cast<std::size_t>(j);
            const double x = background ? 2.0 * rng.normal() : c[j] + rng.normal();
            const bool present = !(missing > 0.0 && rng.uniform() < missing);
            m.setCell(cell, x, present);
            complete = complete && present;
        }
        m.complete[static_cast<std::size_t>(i)] = complete ? 1 : 0;
    }
    return m;
}

// Q prior groups of `size` objects: group q holds the first `size` objects generated
// around centre q (objects q, q + groups, q + 2 x groups, ...).
PriorInformation makePrior(int Q, int size, int groups) {
    PriorInformation prior;
    prior.priorGroupCount = Q;
    prior.priorGroupSizes.assign(static_cast<std::size_t>(Q), size);
    prior.priorGroupMembers.resize(static_cast<std::size_t>(Q));
    for (int q = 0; q < Q; ++q) {
        for (int j = 0; j < size; ++j) prior.priorGroupMembers[static_cast<std::size_t>(q)].push_back(q + j * groups);
    }
    return prior;
}

// ---------------------------------------------------------------- counting replay

struct Replay {
    long iterations = 0;        // over all passes
    long minPass = 0, maxPass = 0;
    std::vector<long> perPass;  // iterations of every pass, in order
    double bestError = 0.0;     // the smallest pass error, the earliest on a tie
};

// The plain pass of the engines, step by step from the public pieces (random start,
// centres, the whole distance table, shuffled sweep, the repeated-state test), with
// every distance computed in every iteration and the iterations counted. The engines
// may skip work (distances that bounds prove useless, centres of unchanged groups) but
// must give bit for bit the same passes, so the replay counts their iterations; it
// checks itself by reproducing the engine's best error bit for bit.
Replay replayPasses(const MatrixView& data, int groups, int EMnum, int seed, CentreMethod method, bool scattered,
                    double penalty, const double* weights, ThreadPool* pool) {
    const std::size_t n = static_cast<std::size_t>(data.rows);
    const int clusters = scattered ? groups - 1 : groups;
    const std::int32_t scatteredGroup = groups - 1;
    auto cost = [&](std::size_t i, double d) { return weights != nullptr ? weights[i] * d : d; };
    RandomGenerator rng;
    seedRandom(rng, seed);
    std::vector<std::int32_t> assignment(n), saved(n), order(n), scratch, size;
    std::vector<double> distances;
    Centres centres;
    centres.resize(groups, data.cols);
    CentreScratch centreScratch;
    CentreTable table;
    ThreadPool* work = poolForWork(pool, data, clusters);
    Replay r;
    for (int pass = 1; pass <= std::max(1, EMnum); ++pass) {
        std::iota(order.begin(), order.end(), 0);
        size.assign(static_cast<std::size_t>(groups), 0);
        randomPartition(rng, groups, assignment, scratch);
        for (std::int32_t g : assignment) ++size[static_cast<std::size_t>(g)];
        long t = 0, period = 10;
        for (;;) {
            if (t % period == 0) {
                saved = assignment;
                period *= 2;
            }
            ++t;
            computeCentres(method, data, assignment, centres, centreScratch, work);
            table.load(centres, clusters);
            distanceTable(data, table, distances, work);
            randomPermutation(rng, order);
            bool changed = false;
            for (const std::int32_t o : order) {
                const std::size_t i = static_cast<std::size_t>(o);
                const std::int32_t g = assignment[i];
                if (size[static_cast<std::size_t>(g)] <= 1) continue;
                const double* d = distances.data() + i * static_cast<std::size_t>(clusters);
                double best = (scattered && g == scatteredGroup) ? penalty : cost(i, d[g]);
                std::int32_t target = g;
                for (std::int32_t j = 0; j < clusters; ++j) {
                    if (j == g) continue;
                    const double c = cost(i, d[j]);
                    if (c < best) {
                        best = c;
                        target = j;
                    }
                }
                if (scattered && g != scatteredGroup && penalty < best) target = scatteredGroup;
                if (target != g) {
                    --size[static_cast<std::size_t>(g)];
                    ++size[static_cast<std::size_t>(target)];
                    assignment[i] = target;
                    changed = true;
                }
            }
            if (!changed || assignment == saved) break;
        }
        double error = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            const std::int32_t g = assignment[i];
            error += (scattered && g == scatteredGroup)
                         ? penalty
                         : cost(i, distances[i * static_cast<std::size_t>(clusters) + static_cast<std::size_t>(g)]);
        }
        r.iterations += t;
        r.perPass.push_back(t);
        r.minPass = pass == 1 ? t : std::min(r.minPass, t);
        r.maxPass = std::max(r.maxPass, t);
        if (pass == 1 || error < r.bestError) r.bestError = error;
    }
    return r;
}

// ---------------------------------------------------------------- cases

struct Case {
    std::string key;
    std::string title;
    const ValueMatrix* matrix;
    char method;  // k, m, p, w
    int K;
    int EMnum;
};

struct Context {
    double lambda = kDefaultLambda;
    double alpha = 0.5;
    double tau = 1.0;
    int seed = 1;
    int repeat = 1;
    bool machine = false;
    bool replay = true;
    const PriorInformation* prior = nullptr;
};

// The fastest of `repeat` timed calls, after one untimed call of the same job: the
// pool's threads and the machine's cores are awake and the memory is mapped, as in a
// program that is already at work (bench/compare-peers times the peer's fit the same
// way). Without it the first call on all threads after a long stretch on one paid
// about 40 ms more on this machine's virtual cores.
double seconds(const std::function<void()>& f, int repeat) {
    f();
    double best = 1e300;
    for (int r = 0; r < repeat; ++r) {
        const auto start = std::chrono::steady_clock::now();
        f();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

// One timed engine call; the scale (methods p, w) comes from the caller.
void runCase(const Case& c, const Context& ctx, double scale, ThreadPool* pool, ClusteringResult& result) {
    RandomGenerator rng;
    const MatrixView v = c.matrix->view();
    EngineCall call;
    call.K = c.K;
    call.EMnum = c.EMnum;
    call.seed = ctx.seed;
    call.centres = c.method == 'm' ? CentreMethod::Median : CentreMethod::Mean;
    call.lambda = ctx.lambda;
    call.lambdaScale = scale;
    switch (c.method) {
        case 'k':
        case 'm':
            kmeansEngine(v, call, rng, result, pool);
            break;
        case 'p':
            penalizedKmeansEngine(v, call, rng, result, pool);
            break;
        case 'w': {
            // The weights are part of the weighted run's work.
            const std::vector<double> weights = objectWeights(v, *ctx.prior, scale, ctx.alpha, ctx.tau, pool);
            call.weights = weights;
            penalizedWeightedKmeansEngine(v, call, rng, result, pool);
            break;
        }
        default:
            break;
    }
}

double scaleFor(const Case& c) {
    RandomGenerator rng;
    return seededLambdaScale(c.matrix->view(), c.K, rng);
}

int scatteredCount(const ClusteringResult& r, int K) {
    return static_cast<int>(std::count(r.assignment.begin(), r.assignment.end(), K));
}

void benchCase(const Case& c, const Context& ctx, ThreadPool& all) {
    const MatrixView v = c.matrix->view();
    const bool scattered = c.method == 'p' || c.method == 'w';
    const double scale = scattered ? scaleFor(c) : 0.0;

    ClusteringResult one, many;
    const double t1 = seconds([&] { runCase(c, ctx, scale, nullptr, one); }, ctx.repeat);
    const double tn = seconds([&] { runCase(c, ctx, scale, &all, many); }, ctx.repeat);
    const bool same = one.assignment == many.assignment && std::memcmp(&one.error, &many.error, sizeof(double)) == 0;

    // The replay, on all threads (the passes do not depend on the thread count).
    std::vector<double> weights;
    if (c.method == 'w') {
        weights.resize(static_cast<std::size_t>(v.rows));
        all.forRanges(weights.size(), [&](std::size_t b, std::size_t e, int) {
            for (std::size_t i = b; i < e; ++i)
                weights[i] = objectWeight(v, static_cast<int>(i), *ctx.prior, scale, ctx.alpha, ctx.tau);
        });
    }
    const CentreMethod centres = selectCentreMethod(c.method == 'm' ? 'm' : 'a');
    const Replay r = !ctx.replay ? Replay{}
                     : scattered ? replayPasses(v, c.K + 1, c.EMnum, ctx.seed, centres, true, penaltyOf(ctx.lambda, scale),
                                                weights.empty() ? nullptr : weights.data(), &all)
                                 : replayPasses(v, c.K, c.EMnum, ctx.seed, centres, false, 0.0, nullptr, &all);
    const bool replayed = ctx.replay && std::memcmp(&r.bestError, &one.error, sizeof(double)) == 0;

    // Without the replay the iterations are unknown: the figures per term print as nan.
    const double terms = ctx.replay ? static_cast<double>(r.iterations) * v.rows * static_cast<double>(c.K) * v.cols
                                    : std::nan("");
    std::printf("\n%s\n", c.title.c_str());
    if (ctx.replay) {
        std::printf("  iterations: %ld over %d passes (%ld to %ld per pass); distance terms: %.4g\n", r.iterations,
                    c.EMnum, r.minPass, r.maxPass, terms);
    } else {
        std::printf("  iterations: not counted (--no-replay)\n");
    }
    std::printf("  ifound: %d, error: %.10g", one.ifound, one.error);
    if (scattered) {
        const int s = scatteredCount(one, c.K);
        std::printf(", lambda %g, scale %.6g, scattered: %d (%.2f%%)", ctx.lambda, scale, s, 100.0 * s / v.rows);
    }
    std::printf("\n  replay reproduces the best error: %s; 1 thread and %d threads agree: %s\n",
                !ctx.replay ? "not run" : replayed ? "yes" : "NO", all.size(), same ? "yes" : "NO");
    std::printf("  %-10s %10s %14s %10s\n", "threads", "seconds", "ns per term", "speed-up");
    std::printf("  %-10d %10.3f %14.3f %10s\n", 1, t1, t1 / terms * 1e9, "1.00");
    std::printf("  %-10d %10.3f %14.3f %10.2f\n", all.size(), tn, tn / terms * 1e9, t1 / tn);
    if (ctx.machine) {
        std::string passes;
        for (long p : r.perPass) {
            if (!passes.empty()) passes.push_back(',');
            passes.append(std::to_string(p));
        }
        std::printf("RESULT case=%s rows=%d cols=%d K=%d EMnum=%d seconds1=%.6f threads=%d secondsN=%.6f iterations=%ld "
                    "passMin=%ld passMax=%ld terms=%.6e replayed=%d agree=%d error=%.17g ifound=%d passes=%s\n",
                    c.key.c_str(), v.rows, v.cols, c.K, c.EMnum, t1, all.size(), tn, r.iterations, r.minPass,
                    r.maxPass, terms, replayed ? 1 : 0, same ? 1 : 0, one.error, one.ifound, passes.c_str());
    }
    std::fflush(stdout);
}

void benchScale(const ValueMatrix& m, const char* title, ThreadPool* pool = nullptr) {
    const MatrixView v = m.view();
    constexpr int kCalls = 200;
    std::vector<double> us;
    double sink = 0.0;
    RandomGenerator rng;
    for (int r = 0; r < kCalls; ++r) {
        seedRandom(rng, kLambdaScaleSeed);
        const auto start = std::chrono::steady_clock::now();
        sink += estimateLambdaScale(v, 20, rng, pool);
        us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(us.begin(), us.end());
    std::printf("  %-32s min %8.1f us, median %8.1f us, max %8.1f us (%d calls, scale %.6g)\n", title, us.front(),
                us[us.size() / 2], us.back(), kCalls, sink / kCalls);
}

// Bisection on lambda for a 5% share of scattered objects (engine with EMnum passes).
void findLambda(const Case& c, Context ctx, ThreadPool& all) {
    const double scale = scaleFor(c);
    const int n = c.matrix->rows;
    double lo = 0.1, hi = 10.0;
    for (int step = 0; step < 14; ++step) {
        ctx.lambda = std::sqrt(lo * hi);
        ClusteringResult r;
        runCase(c, ctx, scale, &all, r);
        const double share = static_cast<double>(scatteredCount(r, c.K)) / n;
        std::printf("lambda %.6g: %.2f%% scattered\n", ctx.lambda, 100.0 * share);
        std::fflush(stdout);
        if (share > 0.05) {
            lo = ctx.lambda;
        } else {
            hi = ctx.lambda;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    Context ctx;
    int threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    bool find = false;
    std::string dataFile, missingFile;
    std::set<std::string> only;
    for (int a = 1; a < argc; ++a) {
        const std::string arg = argv[a];
        auto value = [&]() -> std::string {
            if (a + 1 >= argc) {
                std::fprintf(stderr, "%s needs a value\n", arg.c_str());
                std::exit(2);
            }
            return argv[++a];
        };
        if (arg == "--threads") {
            threads = std::max(1, std::atoi(value().c_str()));
        } else if (arg == "--repeat") {
            ctx.repeat = std::max(1, std::atoi(value().c_str()));
        } else if (arg == "--lambda") {
            ctx.lambda = std::atof(value().c_str());
        } else if (arg == "--only") {
            std::stringstream list(value());
            for (std::string item; std::getline(list, item, ',');) only.insert(item);
        } else if (arg == "--find-lambda") {
            find = true;
        } else if (arg == "--data") {
            dataFile = value();
        } else if (arg == "--data-missing") {
            missingFile = value();
        } else if (arg == "--machine") {
            ctx.machine = true;
        } else if (arg == "--no-replay") {
            ctx.replay = false;
        } else {
            std::fprintf(stderr,
                         "usage: bench_engines [--threads N] [--repeat R] [--lambda X] [--only k,k5,m5000,m,p,w,k80,k200,k80m,p80,scale] "
                         "[--find-lambda] [--data FILE] [--data-missing FILE] [--machine] [--no-replay]\n");
            return 2;
        }
    }
    auto wanted = [&](const char* key) { return only.empty() || only.count(key) != 0; };

    ThreadPool all(threads);
    std::printf("hardware threads: %u; all threads here: %d\n", std::thread::hardware_concurrency(), all.size());
    std::printf("generating matrices ...\n");
    std::fflush(stdout);
    ValueMatrix big, bigMissing;
    std::string bigName = "20000 x 100", missingName = "20000 x 100 with 5% missing";
    try {
        if (dataFile.empty()) {
            big = makeMatrix(20000, 100, 20, 0.0, 1);
        } else {
            big = readDataMatrix("", dataFile).matrix;
            bigName = dataFile + " (" + std::to_string(big.rows) + " x " + std::to_string(big.cols) + ")";
        }
        if (missingFile.empty()) {
            bigMissing = makeMatrix(20000, 100, 20, 0.05, 1);
        } else {
            bigMissing = readDataMatrix("", missingFile).matrix;
            missingName = missingFile + " (" + std::to_string(bigMissing.rows) + " x " +
                          std::to_string(bigMissing.cols) + ")";
        }
    } catch (const Failure& e) {
        std::fprintf(stderr, "bench_engines: %s\n", e.what());
        return 1;
    }
    const ValueMatrix small = makeMatrix(5000, 50, 10, 0.0, 2);
    const PriorInformation prior = makePrior(10, 50, 20);
    ctx.prior = &prior;

    const std::vector<Case> cases = {
        {"k", "method k, " + bigName + ", K = 20, EMnum = 10", &big, 'k', 20, 10},
        {"k5", "method k, " + missingName + ", K = 20, EMnum = 10", &bigMissing, 'k', 20, 10},
        {"m5000", "method m, 5000 x 50, K = 10, EMnum = 10", &small, 'm', 10, 10},
        {"m", "method m, " + bigName + ", K = 20, EMnum = 10", &big, 'm', 20, 10},
        {"p", "method p, " + bigName + ", K = 20, EMnum = 10", &big, 'p', 20, 10},
        {"w", "method w, " + bigName + ", K = 20, EMnum = 10, prior of 10 groups of 50 genes, alpha 0.5, tau 1", &big,
         'w', 20, 10},
        // Many centres: the bounds per block of centres.
        {"k80", "method k, " + bigName + ", K = 80, EMnum = 5", &big, 'k', 80, 5},
        {"k200", "method k, " + bigName + ", K = 200, EMnum = 5", &big, 'k', 200, 5},
        {"k80m", "method k, " + missingName + ", K = 80, EMnum = 5", &bigMissing, 'k', 80, 5},
        {"p80", "method p, " + bigName + ", K = 80, EMnum = 5", &big, 'p', 80, 5},
    };
    if (find) {
        findLambda(cases[4], ctx, all);
        return 0;
    }
    for (const Case& c : cases) {
        if (wanted(c.key.c_str())) benchCase(c, ctx, all);
    }
    if (wanted("scale")) {
        std::printf("\nestimateLambdaScale (10000 pairs, 100 dimensions, one thread):\n");
        benchScale(big, "20000 x 100:");
        benchScale(bigMissing, "20000 x 100 with 5% missing:");
        std::printf("estimateLambdaScale, distances on %d threads:\n", all.size());
        benchScale(big, "20000 x 100:", &all);
        benchScale(bigMissing, "20000 x 100 with 5% missing:", &all);
    }
    return 0;
}
