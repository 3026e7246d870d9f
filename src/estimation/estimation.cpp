#include "estimation/estimation.hpp"

#include <algorithm>
#include <atomic>
#include <functional>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <numeric>

#include "common/error.hpp"
#include "common/file_names.hpp"
#include "common/format.hpp"
#include "common/output_file.hpp"
#include "common/thread_pool.hpp"
#include "engines/bounds.hpp"
#include "engines/lambda_scale.hpp"
#include "engines/penalized.hpp"
#include "estimation/halves.hpp"
#include "estimation/memory_budget.hpp"
#include "metrics/distance.hpp"
#include "random/draws.hpp"

namespace darvolune {

double EstimationResults::score(int r, int k, int t) const {
    const std::size_t grid = lambdas.size();
    return scores[(static_cast<std::size_t>(r) * static_cast<std::size_t>(numK) + static_cast<std::size_t>(k)) * grid +
                  static_cast<std::size_t>(t)];
}

CellScore cellScore(const EstimationResults& results, int CVnum, int k, int t) {
    double sum = 0.0;
    for (int r = 0; r < CVnum; ++r) sum += results.score(r, k, t);
    const double mean = sum / static_cast<double>(CVnum);
    double standardError = std::nan("");
    if (CVnum >= 2) {
        double s = 0.0;
        for (int r = 0; r < CVnum; ++r) {
            const double diff = results.score(r, k, t) - mean;
            s += diff * diff;
        }
        standardError = std::sqrt(s / static_cast<double>(CVnum - 1) / static_cast<double>(CVnum));
    }
    return {mean, standardError};
}

Estimation publicEstimation(const EstimationResults& results, int minK, int CVnum) {
    Estimation out;
    for (int k = 0; k < results.numK; ++k) out.Ks.push_back(minK + k);
    out.lambdas = results.lambdas;
    out.CVnum = CVnum;
    out.scores = results.scores;
    out.eta = results.eta;
    out.scatteredCounts = results.scatteredCounts;
    out.startsAtLimit = results.startsAtLimit;
    const int grid = static_cast<int>(results.lambdas.size());
    for (int k = 0; k < results.numK; ++k) {
        for (int t = 0; t < grid; ++t) {
            const CellScore cell = cellScore(results, CVnum, k, t);
            out.meanScores.push_back(cell.mean);
            out.sdScores.push_back(cell.standardError);
        }
    }
    return out;
}

namespace {

// One penalized engine call of the estimation (its scale still to be set).
EngineCall engineCallOf(const EstimationParameters& params, int K, int seed, double lambda) {
    EngineCall call;
    call.K = K;
    call.EMnum = params.EMnum;
    call.seed = seed;
    call.lambda = lambda;
    call.maxIterations = params.maxIterations;
    return call;
}

}  // namespace

int predictGroup(const MatrixView& test, const Centres& training, int i, int K, double lambda, double s) {
    double best = 1e30;
    int bestGroup = -1;
    double nearest = 0.0;
    int nearestGroup = -1;
    for (int j = 0; j < K; ++j) {
        // A centre that shares no present dimension with the object is no candidate.
        const double dist = decidingDistance(test.row(i), test.maskRow(i), training.row(j), training.maskRow(j));
        if (dist == std::numeric_limits<double>::infinity()) continue;
        if (dist < best) {
            best = dist;
            bestGroup = j;
        }
        if (nearestGroup < 0 || dist < nearest) {
            nearest = dist;
            nearestGroup = j;
        }
    }
    const double penalty = (lambda * s) * s;
    if (penalty < best || (bestGroup < 0 && nearestGroup < 0)) return K;
    // No centre nearer than the starting bound: the nearest one found, or centre 0.
    if (bestGroup < 0) return nearestGroup >= 0 && !std::isnan(nearest) ? nearestGroup : 0;
    return bestGroup;
}

double agreementScore(std::span<const std::int32_t> testAssignment, std::span<const std::int32_t> predicted, int K) {
    // Pairs are counted per group from the number of members that share a predicted
    // group: the same integers as visiting every pair, in linear time.
    const std::size_t groups = static_cast<std::size_t>(K) + 1;
    std::vector<std::int64_t> members(groups, 0);
    std::vector<std::int64_t> together(groups * groups, 0);  // [test group][predicted group]
    for (std::size_t a = 0; a < testAssignment.size(); ++a) {
        const std::size_t g = static_cast<std::size_t>(testAssignment[a]);
        const std::size_t p = static_cast<std::size_t>(predicted[a]);
        ++members[g];
        ++together[g * groups + p];
    }
    auto pairsOf = [](std::int64_t m) { return m * (m - 1) / 2; };
    double score = 1.0;
    for (std::size_t j = 0; j < groups; ++j) {
        const std::int64_t pairs = pairsOf(members[j]);
        if (pairs < 3) return 0.0;  // the score can only stay 0 from here on
        std::int64_t kept = 0;
        if (j < static_cast<std::size_t>(K)) {
            for (std::size_t p = 0; p < static_cast<std::size_t>(K); ++p) kept += pairsOf(together[j * groups + p]);
        } else {
            kept = pairsOf(together[j * groups + static_cast<std::size_t>(K)]);
        }
        const double ratio = static_cast<double>(kept) / static_cast<double>(pairs);
        if (ratio < score) score = ratio;
    }
    return score;
}

std::size_t engineCallBytes(int rows, int cols, int K, bool complete) {
    const std::size_t n = static_cast<std::size_t>(std::max(rows, 0));
    const std::size_t d = static_cast<std::size_t>(std::max(cols, 0));
    const std::size_t k = static_cast<std::size_t>(std::max(K, 1));
    // Per object: six bounds and distances (8 bytes each) and two flags; the visiting
    // order, the saved partition, the sweep's targets and the two partitions of the
    // starts (4 each). With missing values, the scale and present values (12) and the
    // runs of present values (at most 68: their offsets and at most 64 bytes of runs).
    std::size_t perObject = 6 * 8 + 2 + 5 * 4;
    if (!complete) perObject += 12 + 68;
    // With few objects and centres, a bound per centre.
    if (keepsCentreBounds(n, k)) perObject += 8 * k;
    // With many centres, a bound per block of centres and the sums of squares of the
    // filter, and the lists of objects with rows in part.
    if (k >= static_cast<std::size_t>(kGroupedFrom)) {
        const std::size_t width = 4 * static_cast<std::size_t>(vectorsPerBlock(k, d));
        perObject += 8 * ((k + width - 1) / width) + 8;
    }
    // The centres, their table and scratch of the K + 1 groups, the rows of distances,
    // the start's draws ahead (a block of at most 4096) and what does not grow with the
    // objects.
    const std::size_t fixed = (std::size_t{16} << 10) + (k + 1) * d * 56 + (k + 1) * std::size_t{64} * 8 * 2 +
                              4 * std::min<std::size_t>(4096, 2 * n + 16);
    return n * perObject + fixed;
}

std::string reportFileName(const EstimationParameters& params) {
    return params.workingDir + "parEst_" + params.clustMethod + "_k" + std::to_string(params.min_k) + "_" +
           std::to_string(params.max_k) + "_lambda" + formatSignificant(params.min_lambda, 3) + "_" +
           formatSignificant(params.max_lambda, 3) + "_" + formatSignificant(static_cast<double>(params.int_lambda), 3) +
           "_EMnum" + std::to_string(params.EMnum) + "_CVnum" + std::to_string(params.CVnum) + "_" +
           resultDataName(params.oldDataFileName);
}

namespace {

std::int32_t wrappedSum(std::int64_t value) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(value)); }

// The estimation keeps the whole process within three times the values where it can:
// its halves and the workspaces of its engine calls get what is left of that once the
// data (values, mask and row flags) and kProgramBytes for the program, its libraries and
// the rest are counted, and never less than kLeastWorkingBytes, so that a small matrix
// never waits.
constexpr std::size_t kProgramBytes = std::size_t{10} << 20;
constexpr std::size_t kLeastWorkingBytes = std::size_t{8} << 20;

std::size_t workingBudget(const MatrixView& data) {
    const std::size_t cells = static_cast<std::size_t>(data.rows) * static_cast<std::size_t>(data.cols);
    const std::size_t values = cells * sizeof(double);
    const std::size_t held = values + cells + static_cast<std::size_t>(data.rows) + kProgramBytes;
    const std::size_t left = 3 * values > held ? 3 * values - held : 0;
    return std::max(left, kLeastWorkingBytes);
}

}  // namespace

EstimationResults computeEstimation(const DataMatrix& data, const EstimationParameters& params, ThreadPool* pool,
                                    const EstimationProgress* progress, const EstimationShare* share) {
    checkEstimationParameters(params);
    if (share != nullptr && (share->count < 1 || share->index < 0 || share->index >= share->count)) {
        throw Failure("shard " + std::to_string(share->index + 1) + " of " + std::to_string(share->count) +
                      ": no such shard");
    }
    Reporter* const callerReporter = progress != nullptr ? progress->reporter : nullptr;
    ReporterRelay relay(callerReporter);
    Reporter* const reporter = callerReporter != nullptr ? &relay : nullptr;
    const MatrixView full = data.view();
    const int n = full.rows;
    const int nTrain = static_cast<int>(n * 0.5);
    const int nTest = n - nTrain;
    const int numK = params.max_k >= params.min_k ? params.max_k - params.min_k + 1 : 0;
    const int grid = params.int_lambda + 1;
    const int reps = params.CVnum;

    EstimationResults results;
    results.numK = numK;
    for (int t = 0; t < grid; ++t) results.lambdas.push_back(lambdaGridValue(params, t));
    results.scores.assign(static_cast<std::size_t>(reps) * static_cast<std::size_t>(numK) * static_cast<std::size_t>(grid), 0.0);
    results.eta.assign(static_cast<std::size_t>(numK), 0.0);
    results.scatteredCounts.assign(static_cast<std::size_t>(numK) * static_cast<std::size_t>(grid), -1);

    // The shuffle of every repetition: seedRandom(seed + r), one permutation.
    std::vector<std::vector<std::int32_t>> index(static_cast<std::size_t>(reps));
    {
        RandomGenerator rng;
        for (int r = 0; r < reps; ++r) {
            std::vector<std::int32_t>& ix = index[static_cast<std::size_t>(r)];
            ix.resize(static_cast<std::size_t>(n));
            std::iota(ix.begin(), ix.end(), 0);
            seedRandom(rng, wrappedSum(static_cast<std::int64_t>(params.seed) + r));
            randomPermutation(rng, ix);
        }
    }

    ThreadPool single(1);
    ThreadPool& workers = pool != nullptr ? *pool : single;
    // While the calling thread waits for the others' runs, it keeps asking whether to
    // stop, so that a request to stop is seen within milliseconds, not after the
    // longest run.
    const std::function<void()> askWhileWaiting = [&relay] { (void)relay.cancelled(); };
    const std::function<void()>* const whileWaiting = reporter != nullptr ? &askWhileWaiting : nullptr;
    checkCancelled(reporter);

    // The scales of both halves for every repetition and K, and of the whole matrix for
    // every K: each is seeded with 1234567, so one per half and K serves every lambda.
    std::vector<double> trainScale(static_cast<std::size_t>(reps) * static_cast<std::size_t>(numK), 0.0);
    std::vector<double> testScale(trainScale.size(), 0.0);
    const std::size_t scaleTasks = trainScale.size() + static_cast<std::size_t>(numK);
    const std::size_t cells = results.scores.size();
    const std::size_t wholeRuns = results.scatteredCounts.size();
    // The units of this run, in the order they start: all of them, or a shard's share.
    const std::size_t allUnits = cells + wholeRuns;
    const std::size_t stride = share != nullptr ? static_cast<std::size_t>(share->count) : 1;
    const std::size_t offset = share != nullptr ? static_cast<std::size_t>(share->index) : 0;
    const std::size_t total = allUnits > offset ? (allUnits - offset + stride - 1) / stride : 0;
    // The scales the units need: all of them without a share.
    std::vector<char> scaleNeeded(scaleTasks, share == nullptr ? 1 : 0);
    if (share != nullptr) {
        for (std::size_t i = 0; i < total; ++i) {
            const std::size_t task = estimationTaskOfUnit(params, offset + i * stride);
            if (task >= cells) {
                scaleNeeded[trainScale.size() + (task - cells) / static_cast<std::size_t>(grid)] = 1;
            } else {
                scaleNeeded[task / static_cast<std::size_t>(grid)] = 1;
            }
        }
    }
    workers.forEach(scaleTasks, [&](std::size_t task, int) {
        if (scaleNeeded[task] == 0) return;
        RandomGenerator rng;
        if (task >= trainScale.size()) {
            const std::size_t k = task - trainScale.size();
            results.eta[k] = seededLambdaScale(full, params.min_k + static_cast<int>(k), rng);
            return;
        }
        const int r = static_cast<int>(task / static_cast<std::size_t>(numK));
        const int K = params.min_k + static_cast<int>(task % static_cast<std::size_t>(numK));
        if (nTrain < K + 1 || nTest < K + 1) return;  // no engine runs for this cell
        // The halves' rows where they lie in the whole matrix: no copy is made.
        const std::span<const std::int32_t> order(index[static_cast<std::size_t>(r)]);
        trainScale[task] = seededLambdaScaleOfRows(full, order.first(static_cast<std::size_t>(nTrain)), K, rng);
        testScale[task] = seededLambdaScaleOfRows(full, order.subspan(static_cast<std::size_t>(nTrain)), K, rng);
    }, nullptr, ThreadPool::Order::kIncreasing, whileWaiting);

    // The work: repetition by repetition, the training runs of its cells (r, K, t), then
    // their test runs, largest K first in each, then lambda. A cell's two runs are
    // independent (each engine call seeds its own generator); whichever ends second
    // predicts the test objects' groups and scores the cell. So the next repetition's
    // training half is made once this one's training runs have ended, while its test
    // runs go on, and its test half once they have ended. A thread whose next run would
    // wait for a half takes a whole-matrix run (K, t) instead, largest K first; those
    // left are taken before the last repetition's runs, so that none ends the work late.
    // Every cell is written by its own work only, so the order changes nothing in the
    // results.
    std::atomic<int> announced{-1};
    std::atomic<long> startsAtLimit{0};
    std::mutex announceMutex;
    std::atomic<std::size_t> ended{0};
    const bool announce = share == nullptr && progress != nullptr && progress->repetitionStarted;
    // This run's units (all of them, or a shard's share).
    std::vector<std::size_t> units(total);
    for (std::size_t position = 0; position < total; ++position) {
        units[position] = estimationTaskOfUnit(params, offset + position * stride);
    }
    const std::size_t perRepetition = static_cast<std::size_t>(numK) * static_cast<std::size_t>(grid);
    // A piece of work: a whole-matrix run (its task), or a cell's training (task) or test
    // run (cells + wholeRuns + task).
    const std::size_t testBase = cells + wholeRuns;
    std::vector<std::size_t> work;
    work.reserve(2 * total);
    for (std::size_t task : units) {
        work.push_back(task);
        if (task < cells) work.push_back(testBase + task);
    }
    auto orderKey = [&](std::size_t piece) -> std::size_t {
        if (piece >= cells && piece < testBase) return testBase - 1 - piece;  // largest K first
        const bool test = piece >= testBase;
        const std::size_t task = test ? piece - testBase : piece;
        const std::size_t t = task % static_cast<std::size_t>(grid);
        const std::size_t rk = task / static_cast<std::size_t>(grid);
        const std::size_t r = rk / static_cast<std::size_t>(numK);
        const std::size_t k = rk % static_cast<std::size_t>(numK);
        return wholeRuns + (2 * r + (test ? 1 : 0)) * perRepetition +
               (static_cast<std::size_t>(numK) - 1 - k) * static_cast<std::size_t>(grid) + t;
    };
    std::sort(work.begin(), work.end(), [&](std::size_t a, std::size_t b) { return orderKey(a) < orderKey(b); });
    // The whole-matrix runs apart, in their order; the cells' runs in theirs.
    std::vector<std::size_t> spare;
    std::vector<std::size_t> cellWork;
    for (std::size_t piece : work) (piece >= cells && piece < testBase ? spare : cellWork).push_back(piece);
    auto repetitionOf = [&](std::size_t piece) {
        return static_cast<int>((piece >= testBase ? piece - testBase : piece) / perRepetition);
    };
    const int lastRepetition = cellWork.empty() ? 0 : repetitionOf(cellWork.back());
    // The cells that take each repetition's halves: those whose halves can be clustered.
    auto clusterable = [&](std::size_t task) {
        const int K = params.min_k + static_cast<int>((task / static_cast<std::size_t>(grid)) % static_cast<std::size_t>(numK));
        return nTrain >= K + 1 && nTest >= K + 1;
    };
    std::vector<int> users(static_cast<std::size_t>(reps), 0);
    for (std::size_t task : units) {
        if (task < cells && clusterable(task)) ++users[task / perRepetition];
    }
    bool complete = true;
    for (int i = 0; i < n && complete; ++i) complete = full.complete[i] != 0;
    MemoryBudget budget(params.workingBytes != 0 ? params.workingBytes : workingBudget(full));
    RepetitionHalves halves(full, index, nTrain, std::move(users), &budget);
    // What a cell's first run to end leaves for the second: its clustering, and the test
    // half (held by the test run until the cell is scored).
    struct CellState {
        std::atomic<int> runsEnded{0};
        ClusteringResult trained;
        ClusteringResult tested;
        MatrixView test;
    };
    std::vector<CellState> cellStates(cells);
    std::mutex pickMutex;
    std::size_t nextCellWork = 0;
    std::size_t nextSpare = 0;
    // The piece a thread takes next (each call of the task takes one).
    auto pick = [&]() -> std::size_t {
        std::lock_guard<std::mutex> lock(pickMutex);
        if (nextCellWork < cellWork.size()) {
            const std::size_t piece = cellWork[nextCellWork];
            const int r = repetitionOf(piece);
            const RepetitionHalves::Kind kind = piece >= testBase ? RepetitionHalves::kTest : RepetitionHalves::kTrain;
            if (nextSpare == spare.size() || (r < lastRepetition && !halves.wouldWait(kind, r))) {
                ++nextCellWork;
                return piece;
            }
        }
        return spare[nextSpare++];
    };
    workers.forEach(work.size(), [&](std::size_t, int) {
        const std::size_t piece = pick();
        // A whole-matrix run, or a cell once both its runs have ended, is counted.
        auto countEnded = [&] {
            const std::size_t now = ended.fetch_add(1, std::memory_order_relaxed) + 1;
            if (reporter != nullptr) reporter->progress(now, total);
        };
        RandomGenerator rng;
        if (piece >= cells && piece < testBase) {
            struct Done {
                decltype(countEnded)& count;
                ~Done() { count(); }
            } done{countEnded};
            ClusteringResult trained;
            const std::size_t cell = piece - cells;
            const int k = static_cast<int>(cell / static_cast<std::size_t>(grid));
            const int t = static_cast<int>(cell % static_cast<std::size_t>(grid));
            const int K = params.min_k + k;
            if (n < K + 1) return;  // the count stays NA
            EngineCall call = engineCallOf(params, K, params.seed, results.lambdas[static_cast<std::size_t>(t)]);
            call.reporter = reporter;
            call.lambdaScale = results.eta[static_cast<std::size_t>(k)];
            try {
                const EngineMemory memory(budget, engineCallBytes(n, full.cols, K, complete));
                penalizedKmeansEngine(full, call, rng, trained);
            } catch (...) {
                // The cells' runs still to come may never run: no one waits for them.
                halves.abandon(std::current_exception());
                throw;
            }
            startsAtLimit.fetch_add(trained.startsAtLimit, std::memory_order_relaxed);
            int count = 0;
            for (std::int32_t g : trained.assignment) count += g == K;
            results.scatteredCounts[cell] = count;
            return;
        }
        const bool testRun = piece >= testBase;
        const std::size_t task = testRun ? piece - testBase : piece;
        const int t = static_cast<int>(task % static_cast<std::size_t>(grid));
        const std::size_t rk = task / static_cast<std::size_t>(grid);
        const int r = static_cast<int>(rk / static_cast<std::size_t>(numK));
        const int K = params.min_k + static_cast<int>(rk % static_cast<std::size_t>(numK));
        if (announce && announced.load(std::memory_order_relaxed) < r) {
            std::lock_guard<std::mutex> lock(announceMutex);
            while (announced.load() < r) {
                announced.store(announced.load() + 1);
                progress->repetitionStarted(announced.load());
            }
        }
        CellState& state = cellStates[task];
        if (!clusterable(task)) {  // score 0, as for a group with too few pairs
            if (state.runsEnded.fetch_add(1, std::memory_order_acq_rel) == 1) countEnded();
            return;
        }
        const double lambda = results.lambdas[static_cast<std::size_t>(t)];
        const std::int32_t engineSeed = wrappedSum(static_cast<std::int64_t>(params.seed) + r + K + t);
        try {
            EngineCall call = engineCallOf(params, K, engineSeed, lambda);
            call.reporter = reporter;
            if (!testRun) {
                call.lambdaScale = trainScale[rk];
                const MatrixView train = halves.take(RepetitionHalves::kTrain, r);
                {
                    const EngineMemory memory(budget, engineCallBytes(nTrain, full.cols, K, complete));
                    penalizedKmeansEngine(train, call, rng, state.trained);
                }
                halves.letGo(RepetitionHalves::kTrain, r);
                startsAtLimit.fetch_add(state.trained.startsAtLimit, std::memory_order_relaxed);
                // The cell needs the training run's centres alone: a repetition's cells
                // wait for their test runs with no training partition each.
                std::vector<std::int32_t>().swap(state.trained.assignment);
            } else {
                call.lambdaScale = testScale[rk];
                state.test = halves.take(RepetitionHalves::kTest, r);
                {
                    const EngineMemory memory(budget, engineCallBytes(nTest, full.cols, K, complete));
                    penalizedKmeansEngine(state.test, call, rng, state.tested);
                }
                startsAtLimit.fetch_add(state.tested.startsAtLimit, std::memory_order_relaxed);
                state.tested.centres = Centres{};  // the test run's partition alone is scored
            }
            // The first of the two runs to end leaves the cell to the second.
            if (state.runsEnded.fetch_add(1, std::memory_order_acq_rel) == 0) return;
            std::vector<std::int32_t> predicted(static_cast<std::size_t>(nTest));
            for (int i = 0; i < nTest; ++i) {
                predicted[static_cast<std::size_t>(i)] =
                    predictGroup(state.test, state.trained.centres, i, K, lambda, testScale[rk]);
            }
            halves.letGo(RepetitionHalves::kTest, r);
            results.scores[task] = agreementScore(state.tested.assignment, predicted, K);
            state.trained = ClusteringResult{};
            state.tested = ClusteringResult{};
            countEnded();
        } catch (...) {
            // The work of this repetition still to come may never run: no one waits for it.
            halves.abandon(std::current_exception());
            throw;
        }
    }, nullptr, ThreadPool::Order::kIncreasing, whileWaiting);
    if (announce) {
        for (int r = announced.load() + 1; r < reps; ++r) progress->repetitionStarted(r);
    }
    results.startsAtLimit = startsAtLimit.load();
    if (reporter != nullptr && results.startsAtLimit > 0) {
        reporter->warning(iterationLimitMessage(results.startsAtLimit, params.maxIterations));
    }
    return results;
}

namespace {

std::string headerOf(std::span<const double> lambdas) {
    std::string out = "\teta\t";
    for (double lambda : lambdas) {
        out += "lambda=";
        appendDouble(out, lambda);
        out += '\t';
    }
    out += '\n';
    return out;
}

}  // namespace

std::string reportHeader(const EstimationParameters& params) {
    std::vector<double> lambdas;
    for (int t = 0; t <= params.int_lambda; ++t) lambdas.push_back(lambdaGridValue(params, t));
    return headerOf(lambdas);
}

std::string reportText(const EstimationParameters& params, const EstimationResults& results) {
    return headerOf(results.lambdas) + reportRows(params, results);
}

std::string reportRows(const EstimationParameters& params, const EstimationResults& results) {
    const int grid = static_cast<int>(results.lambdas.size());
    const int reps = params.CVnum;
    std::string out;
    for (int k = 0; k < results.numK; ++k) {
        out += "K=" + std::to_string(params.min_k + k) + " (mean)\tNA\t";
        for (int t = 0; t < grid; ++t) {
            appendDouble(out, cellScore(results, reps, k, t).mean);
            out += '\t';
        }
        out += '\n';
    }
    for (int k = 0; k < results.numK; ++k) {
        out += "K=" + std::to_string(params.min_k + k) + " (SD)\tNA\t";
        for (int t = 0; t < grid; ++t) {
            if (reps >= 2) {
                appendDouble(out, cellScore(results, reps, k, t).standardError);
            } else {
                out += "NA";
            }
            out += '\t';
        }
        out += '\n';
    }
    for (int k = 0; k < results.numK; ++k) {
        out += "K=" + std::to_string(params.min_k + k) + " (# of noises)\t";
        appendDouble(out, results.eta[static_cast<std::size_t>(k)]);
        out += '\t';
        for (int t = 0; t < grid; ++t) {
            const int count = results.scatteredCounts[static_cast<std::size_t>(k) * static_cast<std::size_t>(grid) + static_cast<std::size_t>(t)];
            out += count < 0 ? std::string("NA") : std::to_string(count);
            out += '\t';
        }
        out += '\n';
    }
    return out;
}

std::vector<std::string> etaLines(const EstimationParameters& params, const EstimationResults& results) {
    std::vector<std::string> lines;
    for (int k = 0; k < results.numK; ++k) {
        lines.push_back("K=" + std::to_string(params.min_k + k) + "\teta" + formatDouble(results.eta[static_cast<std::size_t>(k)]));
    }
    return lines;
}

std::string estimateKAndLambda(const DataMatrix& data, const EstimationParameters& params, Console& console,
                               ThreadPool* pool, EstimationResults* resultsOut, Reporter* reporter) {
    checkEstimationParameters(params);
    const std::string fileName = reportFileName(params);
    OutputFile report(reporter);
    if (!report.open(fileName)) {
        throw Failure("cannot create the estimation report " + fileName + ": " + systemReason());
    }
    // The header depends on the parameters alone: written at once, so that a disk
    // without room is found before the computation.
    report.write(reportHeader(params));
    if (!report.flush()) {
        throw Failure("cannot write the estimation report " + fileName + ": " + systemReason());
    }

    // Repetition numbers are printed as their first cell starts, in order.
    std::mutex outputMutex;
    EstimationProgress progress;
    progress.reporter = reporter;
    progress.repetitionStarted = [&](int r) {
        std::lock_guard<std::mutex> lock(outputMutex);
        console.line(std::to_string(r));
    };
    EstimationResults results = computeEstimation(data, params, pool, &progress);

    for (const std::string& line : etaLines(params, results)) console.line(line);
    report.write(reportRows(params, results));
    if (!report.commit()) {
        throw Failure("cannot write the estimation report " + fileName + ": " + systemReason());
    }
    if (resultsOut != nullptr) *resultsOut = std::move(results);
    return fileName;
}

}  // namespace darvolune
