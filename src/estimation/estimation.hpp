#pragma once
// Estimation of K and lambda (routines 2 and 3, method p): for every K in
// [min_k, max_k] and every lambda on the grid, CVnum random splits into a training and
// a test half, both clustered by penalized K-means; the agreement score says how well
// the training centres keep the test clustering's groups together. Then, for every K
// and grid point, the number of objects scattered on the whole matrix. Results go to
// the estimation report.
//
// Every cell is independent and draws from its own generator, seeded exactly as a
// one-thread run would seed it, so the report is the same for every thread count.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "common/console.hpp"
#include "common/reporter.hpp"
#include "darvolune/darvolune.hpp"
#include "engines/result.hpp"
#include "input/data_matrix.hpp"
#include "metrics/centres.hpp"

namespace darvolune {

class ThreadPool;

struct EstimationParameters {
    std::string workingDir;
    std::string oldDataFileName;
    char clustMethod = 'p';
    int min_k = 0;
    int max_k = 0;
    double min_lambda = 0.0;
    double max_lambda = 0.0;
    int int_lambda = 0;
    int EMnum = 0;
    int seed = 0;
    int CVnum = 0;
    long maxIterations = kDefaultMaxIterations;  // per random start of every engine call
    // The bytes the halves and the engine calls' workspaces may hold at once (only when
    // the work runs depends on it); 0: what is left of three times the values (at least
    // 8 MiB), see computeEstimation.
    std::size_t workingBytes = 0;
};

// Everything the report holds. Cells that no engine could compute hold NaN (scores
// are 0 instead, as a group with too few pairs scores 0) and -1 (scattered counts).
struct EstimationResults {
    std::vector<double> lambdas;       // grid, int_lambda + 1 points
    std::vector<double> scores;        // CVnum x nK x grid, [r][k][t]
    std::vector<double> eta;           // nK, scale of the whole matrix per K
    std::vector<int> scatteredCounts;  // nK x grid; -1: fewer than K + 1 objects
    int numK = 0;
    long startsAtLimit = 0;  // random starts, over all engine calls, that ended at the iteration limit
    double score(int r, int k, int t) const;
};

// The mean score of cell (k, t) over the CVnum repetitions and its standard error, in the
// report's order of operations: the scores summed from 0.0 in increasing repetition and
// divided by CVnum; the error sqrt(sum of squared deviations from that mean / (CVnum - 1)
// / CVnum), NaN (the report's NA) below two repetitions. The report, its picture and the
// public Estimation all take them from here.
struct CellScore {
    double mean;
    double standardError;
};
CellScore cellScore(const EstimationResults& results, int CVnum, int k, int t);

// The results as the public interface holds them (darvolune::Estimation), K from minK.
Estimation publicEstimation(const EstimationResults& results, int minK, int CVnum);

// lambda_t = t x (max_lambda - min_lambda) / int_lambda + min_lambda, in this order.
double lambdaGridValue(const EstimationParameters& params, int t);

// The nearest of the K training centres to test object i (the lowest index on a tie),
// or K (scattered) when the penalty (lambda x s) x s is strictly smaller. A centre that
// shares no present dimension with the object is no candidate; with no candidate at
// all the object is scattered.
int predictGroup(const MatrixView& test, const Centres& training, int i, int K, double lambda, double s);

// The smallest, over the K + 1 groups of the test clustering, of the share of its
// object pairs that the predicted groups keep together; 0 when any group has fewer
// than 3 pairs.
double agreementScore(std::span<const std::int32_t> testAssignment, std::span<const std::int32_t> predicted, int K);

// "parEst_" method "_k" min_k "_" max_k "_lambda" min "_" max "_" int_lambda
// "_EMnum" EMnum "_CVnum" CVnum "_" data file name (without a final ".gz"), behind
// workingDir.
std::string reportFileName(const EstimationParameters& params);

// The bytes a penalized engine call of K clusters holds while it runs on rows objects of
// cols dimensions, beside its data and the shuffle table shared by the calls (an upper
// bound; complete: no value missing). The estimation starts a call only when these fit.
std::size_t engineCallBytes(int rows, int cols, int K, bool complete);

// Throws Failure for int_lambda < 1, CVnum < 1 or min_k < 1.
void checkEstimationParameters(const EstimationParameters& params);

// What a running estimation tells its caller besides its results. The reporter hears
// the progress in cells and whole-matrix runs ended (of all of them), the warnings (after
// the computation) and is asked between the engines' iterations whether to stop, which
// throws Cancelled; repetitionStarted is called once per repetition, in order, from
// whichever thread starts its first cell, one call at a time.
struct EstimationProgress {
    Reporter* reporter = nullptr;
    std::function<void(int)> repetitionStarted;
};

// The estimation's units of work: the whole-matrix runs (K, t), largest K first, then
// the cross-validation cells (r, K, t), largest K first, then by repetition and lambda.
// This order is the one they are dealt to shards in: unit u belongs to shard u mod
// count, so that every shard gets a like mix of K values. A run takes its cells
// repetition by repetition (each cell's training run and test run apart) and its
// whole-matrix runs where a cell's run would wait for a half.
// A unit's task is its cell's place in EstimationResults: scores for task < cells
// ([r][k][t]), scatteredCounts[task - cells] ([k][t]) for the whole-matrix runs.
struct EstimationShare {
    int index = 0;  // from 0 to count - 1
    int count = 1;
};
std::size_t estimationUnitCount(const EstimationParameters& params);
std::size_t estimationCellCount(const EstimationParameters& params);  // cross-validation cells
std::size_t estimationTaskOfUnit(const EstimationParameters& params, std::size_t unit);

// The computation alone (no console, no file): used by estimateKAndLambda and tests.
// With a share, only the share's units are computed, and eta only for the K values of
// its whole-matrix runs; every other value stays as it was set before the work (scores
// 0, eta 0, counts -1), and no repetition is announced.
EstimationResults computeEstimation(const DataMatrix& data, const EstimationParameters& params, ThreadPool* pool,
                                    const EstimationProgress* progress = nullptr,
                                    const EstimationShare* share = nullptr);

// The console lines that follow the computation: "K=" K "\teta" eta, for every K.
std::vector<std::string> etaLines(const EstimationParameters& params, const EstimationResults& results);

// The report's text: its header line (the grid's lambdas), then its rows.
std::string reportText(const EstimationParameters& params, const EstimationResults& results);
// The header line from the parameters alone, the same bytes as reportText's first line
// once the grid has been computed.
std::string reportHeader(const EstimationParameters& params);
// Everything after the header line.
std::string reportRows(const EstimationParameters& params, const EstimationResults& results);

// The whole job: creates the report and writes its header line (refusing before any
// work when either fails, as on a full disk), prints the repetition numbers and the
// "K=" lines, writes the rest of the report. Returns its name; when resultsOut is
// given, the results are also moved there once the report is written.
// The reporter hears what computeEstimation tells it.
std::string estimateKAndLambda(const DataMatrix& data, const EstimationParameters& params, Console& console,
                               ThreadPool* pool, EstimationResults* resultsOut = nullptr, Reporter* reporter = nullptr);

}  // namespace darvolune
