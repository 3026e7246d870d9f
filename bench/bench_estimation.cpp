// The estimation of K and lambda (routine 2, method p) in-process: computeEstimation on
// a generated 2000 x 50 matrix with min_k 2, max_k 6, lambda 0.5 to 3 in 5 steps,
// EMnum 5, CVnum 10 and seed 1, once on one thread and once on all threads. Prints the
// two times, the speed-up, the core count and whether both runs gave the same results.
//
//   bench_estimation [--threads N] [--repeat R]
//     --threads N  the "all threads" count (default: hardware threads)
//     --repeat R   time every run R times and keep the fastest (default 1), after one
//                  untimed run
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/thread_pool.hpp"
#include "estimation/estimation.hpp"
#include "input/data_matrix.hpp"

#include "bench_random.hpp"

namespace {

using namespace darvolune;

// 95% of the objects around one of 4 centres (uniform in [-1, 1] per dimension, noise
// of standard deviation 1), 5% background objects around 0 with standard deviation 2.
DataMatrix makeData(int n, int d, std::uint64_t seed) {
    constexpr int kGroups = 4;
    SplitMix rng{seed};
    std::vector<double> centre(static_cast<std::size_t>(kGroups) * static_cast<std::size_t>(d));
    for (double& c : centre) c = 2.0 * rng.uniform() - 1.0;
    DataMatrix data;
    data.numObjects = n;
    data.numDimensions = d;
    data.matrix.resize(n, d);
    for (int i = 0; i < n; ++i) {
        const bool background = rng.uniform() < 0.05;
        const double* c = centre.data() + static_cast<std::size_t>(i % kGroups) * static_cast<std::size_t>(d);
        for (int j = 0; j < d; ++j) {
            const std::size_t cell = static_cast<std::size_t>(i) * static_cast<std::size_t>(d) + static_cast<std::size_t>(j);
            data.matrix.values[cell] = background ? 2.0 * rng.normal() : c[j] + rng.normal();
            data.matrix.mask[cell] = 1;
        }
        data.matrix.complete[static_cast<std::size_t>(i)] = 1;
        char id[32];
        std::snprintf(id, sizeof id, "G%d", i + 1);
        data.geneIDs.push_back(id);
        data.annotations.push_back("generated");
    }
    for (int j = 0; j < d; ++j) {
        char label[32];
        std::snprintf(label, sizeof label, "S%d", j + 1);
        data.columnLabels.emplace_back(label);
    }
    return data;
}

bool sameResults(const EstimationResults& a, const EstimationResults& b) {
    auto bits = [](const std::vector<double>& x, const std::vector<double>& y) {
        return x.size() == y.size() && (x.empty() || std::memcmp(x.data(), y.data(), x.size() * sizeof(double)) == 0);
    };
    return bits(a.scores, b.scores) && bits(a.eta, b.eta) && a.scatteredCounts == b.scatteredCounts;
}

}  // namespace

int main(int argc, char** argv) {
    int threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    int repeat = 1;
    for (int a = 1; a < argc; ++a) {
        const std::string arg = argv[a];
        if (arg == "--threads" && a + 1 < argc) {
            threads = std::max(1, std::atoi(argv[++a]));
        } else if (arg == "--repeat" && a + 1 < argc) {
            repeat = std::max(1, std::atoi(argv[++a]));
        } else {
            std::fprintf(stderr, "usage: bench_estimation [--threads N] [--repeat R]\n");
            return 2;
        }
    }

    const DataMatrix data = makeData(2000, 50, 3);
    EstimationParameters params;
    params.workingDir = "./";
    params.oldDataFileName = "generated_2000x50.txt";
    params.clustMethod = 'p';
    params.min_k = 2;
    params.max_k = 6;
    params.min_lambda = 0.5;
    params.max_lambda = 3.0;
    params.int_lambda = 5;
    params.EMnum = 5;
    params.seed = 1;
    params.CVnum = 10;
    const int cells = params.CVnum * (params.max_k - params.min_k + 1) * (params.int_lambda + 1);
    const int whole = (params.max_k - params.min_k + 1) * (params.int_lambda + 1);

    // One untimed call first (threads and cores awake, memory mapped), then the
    // fastest of `repeat` timed ones.
    auto timed = [&](ThreadPool* pool, EstimationResults& out) {
        out = computeEstimation(data, params, pool);
        double best = 1e300;
        for (int r = 0; r < repeat; ++r) {
            const auto start = std::chrono::steady_clock::now();
            out = computeEstimation(data, params, pool);
            best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        return best;
    };

    std::printf("computeEstimation: 2000 x 50, K 2..6, lambda 0.5..3 in 5 steps, EMnum 5, CVnum 10, seed 1\n");
    std::printf("  %d cross-validation cells (2 engine calls each) and %d whole-matrix runs\n", cells, whole);
    std::fflush(stdout);
    EstimationResults one, many;
    const double t1 = timed(nullptr, one);
    std::printf("  1 thread:   %8.3f s\n", t1);
    std::fflush(stdout);
    ThreadPool pool(threads);
    const double tn = timed(&pool, many);
    std::printf("  %d threads: %8.3f s\n", pool.size(), tn);
    std::printf("  speed-up: %.2f on %d threads (hardware threads: %u)\n", t1 / tn, pool.size(),
                std::thread::hardware_concurrency());
    std::printf("  results identical: %s\n", sameResults(one, many) ? "yes" : "NO");
    return sameResults(one, many) ? 0 : 1;
}
