// Microbenchmarks (Google Benchmark) of the innermost kernels of an iteration on a
// generated 20000 x 100 matrix with K = 20 centres: the object-by-centre distance
// table, the rows in part (listed vectors of centres, exact and the distance filter's
// bounds), the scalar measure of one pair, and the mean and median centres; and what the
// machine's CPUs give threads (BM_MachineArithmetic).
//
//   bench_kernels [--benchmark_filter=REGEX] [--benchmark_repetitions=N] ...
//
// Counters:
//   per_term     seconds per distance term (one object, one centre, one dimension),
//                printed with an SI prefix: 231p is 0.231 ns. The table has
//                rows x K x d terms per call.
//   per_value    seconds per matrix value read by one centre computation (rows x d).
// The argument of the *_Missing benchmarks is the matrix with 5% of its values missing.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <thread>
#include <vector>

#include "common/thread_pool.hpp"
#include "input/data_matrix.hpp"
#include "metrics/centres.hpp"
#include "metrics/distance.hpp"
#include "metrics/distance_table.hpp"

#include "bench_random.hpp"

namespace {

using namespace darvolune;

constexpr int kRows = 20000;
constexpr int kCols = 100;
constexpr int kGroups = 20;

// Objects around kGroups centres (object i near centre i % kGroups), a share `missing`
// of the values missing; the assignment is the generating group.
struct Fixture {
    ValueMatrix matrix;
    std::vector<std::int32_t> assignment;
    Centres centres;
    CentreTable table;

    explicit Fixture(double missing) {
        SplitMix rng{missing > 0.0 ? 7u : 5u};
        std::vector<double> centre(static_cast<std::size_t>(kGroups) * kCols);
        for (double& c : centre) c = 2.0 * rng.uniform() - 1.0;
        matrix.resize(kRows, kCols);
        assignment.resize(kRows);
        for (int i = 0; i < kRows; ++i) {
            bool complete = true;
            for (int j = 0; j < kCols; ++j) {
                const std::size_t cell = static_cast<std::size_t>(i) * kCols + static_cast<std::size_t>(j);
                const double x = centre[static_cast<std::size_t>(i % kGroups) * kCols + static_cast<std::size_t>(j)] +
                                 rng.normal();
                const bool present = !(missing > 0.0 && rng.uniform() < missing);
                matrix.setCell(cell, x, present);
                complete = complete && present;
            }
            matrix.complete[static_cast<std::size_t>(i)] = complete ? 1 : 0;
            assignment[static_cast<std::size_t>(i)] = i % kGroups;
        }
        centres.resize(kGroups, kCols);
        CentreScratch scratch;
        meanCentres(matrix.view(), assignment, centres, scratch);
        table.load(centres, kGroups);
    }
};

const Fixture& complete() {
    static const Fixture f(0.0);
    return f;
}
const Fixture& holey() {
    static const Fixture f(0.05);
    return f;
}
const Fixture& fixture(const benchmark::State& state) { return state.range(0) != 0 ? holey() : complete(); }

void perTerm(benchmark::State& state, double termsPerCall) {
    state.counters["per_term"] =
        benchmark::Counter(termsPerCall, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void perValue(benchmark::State& state) {
    state.counters["per_value"] = benchmark::Counter(static_cast<double>(kRows) * kCols,
                                                     benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}

// The whole table on one thread: what every iteration of methods k and m computes.
void BM_DistanceRows(benchmark::State& state) {
    const Fixture& f = fixture(state);
    const MatrixView v = f.matrix.view();
    std::vector<double> out(static_cast<std::size_t>(kRows) * kGroups);
    for (auto _ : state) {
        distanceRows(v, f.table, 0, static_cast<std::size_t>(kRows), out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    perTerm(state, static_cast<double>(kRows) * kGroups * kCols);
}
BENCHMARK(BM_DistanceRows)->ArgName("missing")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The same table split over all hardware threads, as the engines do on a large matrix.
void BM_DistanceTableAllThreads(benchmark::State& state) {
    const Fixture& f = fixture(state);
    const MatrixView v = f.matrix.view();
    static ThreadPool pool(static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
    std::vector<double> out;
    for (auto _ : state) {
        distanceTable(v, f.table, out, &pool);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.counters["threads"] = pool.size();
    perTerm(state, static_cast<double>(kRows) * kGroups * kCols);
}
BENCHMARK(BM_DistanceTableAllThreads)->ArgName("missing")->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// One object at a time against listed vectors of 4 centres (all of them here), as the
// sweep computes its rows in part: the exact distances, and the distance filter's
// bounds, which replace the exact distances of the vectors they rule out.
void BM_RowVectors(benchmark::State& state) {
    const Fixture& f = complete();
    const MatrixView v = f.matrix.view();
    std::vector<std::int32_t> starts;
    for (int g = 0; g < kGroups; g += 4) starts.push_back(g);
    std::vector<double> row(kGroups);
    for (auto _ : state) {
        for (std::size_t i = 0; i < static_cast<std::size_t>(kRows); ++i) {
            distanceRowVectors(v, f.table, i, starts.data(), static_cast<int>(starts.size()), row.data());
            benchmark::DoNotOptimize(row.data());
        }
        benchmark::ClobberMemory();
    }
    perTerm(state, static_cast<double>(kRows) * kGroups * kCols);
}
BENCHMARK(BM_RowVectors)->Unit(benchmark::kMillisecond);

void BM_DistanceFilter(benchmark::State& state) {
    const Fixture& f = complete();
    const MatrixView v = f.matrix.view();
    std::vector<std::int32_t> starts;
    for (int g = 0; g < kGroups; g += 4) starts.push_back(g);
    std::vector<double> norms(static_cast<std::size_t>(kRows));
    for (std::size_t i = 0; i < norms.size(); ++i) {
        for (const double x : v.row(static_cast<int>(i))) norms[i] += x * x;
    }
    std::vector<double> lower(kGroups);
    std::vector<double> upper(kGroups);
    // single:1 takes the single-precision sums (any error accepted).
    const double tolerance = state.range(0) != 0 ? std::numeric_limits<double>::infinity() : 0.0;
    for (auto _ : state) {
        for (std::size_t i = 0; i < static_cast<std::size_t>(kRows); ++i) {
            distanceBoundsRowVectors(v, f.table, i, norms[i], starts.data(), static_cast<int>(starts.size()),
                                     lower.data(), upper.data(), tolerance);
            benchmark::DoNotOptimize(lower.data());
            benchmark::DoNotOptimize(upper.data());
        }
        benchmark::ClobberMemory();
    }
    perTerm(state, static_cast<double>(kRows) * kGroups * kCols);
}
BENCHMARK(BM_DistanceFilter)->ArgName("single")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The scalar measure, one object against every centre in turn: the reference that the
// table reproduces bit for bit.
void BM_EuclideanDistance(benchmark::State& state) {
    const Fixture& f = fixture(state);
    const MatrixView v = f.matrix.view();
    const int objects = 1000;
    double sink = 0.0;
    for (auto _ : state) {
        for (int i = 0; i < objects; ++i) {
            for (int g = 0; g < kGroups; ++g) {
                sink += euclideanDistance(v.row(i), v.maskRow(i), f.centres.row(g), f.centres.maskRow(g));
            }
        }
        benchmark::DoNotOptimize(sink);
    }
    perTerm(state, static_cast<double>(objects) * kGroups * kCols);
}
BENCHMARK(BM_EuclideanDistance)->ArgName("missing")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The centres of method k (means) and method m (medians) on one thread.
void BM_MeanCentres(benchmark::State& state) {
    const Fixture& f = fixture(state);
    Centres c;
    c.resize(kGroups, kCols);
    CentreScratch scratch;
    for (auto _ : state) {
        meanCentres(f.matrix.view(), f.assignment, c, scratch);
        benchmark::DoNotOptimize(c.values.data());
        benchmark::ClobberMemory();
    }
    perValue(state);
}
BENCHMARK(BM_MeanCentres)->ArgName("missing")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_MedianCentres(benchmark::State& state) {
    const Fixture& f = fixture(state);
    Centres c;
    c.resize(kGroups, kCols);
    CentreScratch scratch;
    for (auto _ : state) {
        medianCentres(f.matrix.view(), f.assignment, c, scratch);
        benchmark::DoNotOptimize(c.values.data());
        benchmark::ClobberMemory();
    }
    perValue(state);
}
BENCHMARK(BM_MedianCentres)->ArgName("missing")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Both centre computations split over all hardware threads, as the engines run them on
// a large matrix: tasks of one group and a block of dimensions.
void BM_CentresAllThreads(benchmark::State& state) {
    const Fixture& f = fixture(state);
    static ThreadPool pool(static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
    const CentreMethod method = state.range(1) != 0 ? CentreMethod::Median : CentreMethod::Mean;
    Centres c;
    c.resize(kGroups, kCols);
    CentreScratch scratch;
    for (auto _ : state) {
        computeCentres(method, f.matrix.view(), f.assignment, c, scratch, &pool);
        benchmark::DoNotOptimize(c.values.data());
        benchmark::ClobberMemory();
    }
    state.counters["threads"] = pool.size();
    perValue(state);
}
BENCHMARK(BM_CentresAllThreads)->ArgNames({"missing", "median"})->ArgsProduct({{0, 1}, {0, 1}})->UseRealTime()->Unit(benchmark::kMicrosecond);

// Loading the centres into the dimension-major table, once per iteration.
void BM_CentreTableLoad(benchmark::State& state) {
    const Fixture& f = fixture(state);
    CentreTable t;
    for (auto _ : state) {
        t.load(f.centres, kGroups);
        benchmark::DoNotOptimize(t.values.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_CentreTableLoad)->ArgName("missing")->Arg(0)->Unit(benchmark::kMicrosecond);

// What the machine gives threads: twelve independent chains of vector additions per
// thread, the kind of arithmetic the distance kernel does, on 1 thread, 8 threads and
// one thread per CPU. Items per second is the total over all threads; on a machine with
// a core of its own for every thread it grows with the thread count.
void BM_MachineArithmetic(benchmark::State& state) {
    typedef double v4d __attribute__((vector_size(32)));
    v4d a[12];
    for (int i = 0; i < 12; ++i) a[i] = v4d{1.0 * i, 2.0, 3.0, 4.0};
    const v4d x = {1e-9, 1e-9, 1e-9, 1e-9};
    constexpr long kSteps = 1 << 20;
    for (auto _ : state) {
        for (long k = 0; k < kSteps; ++k) {
            for (int i = 0; i < 12; ++i) a[i] += x;
            asm volatile("" : "+m"(a));
        }
    }
    benchmark::DoNotOptimize(a);
    state.SetItemsProcessed(state.iterations() * kSteps * 12);
}
BENCHMARK(BM_MachineArithmetic)->Threads(1)->Threads(8)->ThreadPerCpu()->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
