// The pictures of the public interface (include/darvolune/plots.hpp), drawn by the
// program's own heatmap and SVG code from the public results.
#include "darvolune/plots.hpp"

#include <cmath>

#include "common/error.hpp"
#include "estimation/estimation.hpp"
#include "estimation/report_plot.hpp"
#include "runs/cluster_file.hpp"
#include "runs/heatmap.hpp"
#include "runs/runs.hpp"

namespace darvolune {

void writeHeatmap(const std::string& path, const Dataset& data, const Clustering& clustering) {
    if (clustering.labels.size() != data.rows) {
        throw Failure("the clustering labels " + std::to_string(clustering.labels.size()) + " rows, the dataset has " +
                      std::to_string(data.rows));
    }
    if (data.values.size() != data.rows * data.cols || data.rows > 2147483647u || data.cols > 2147483647u) {
        throw Failure("the dataset holds " + std::to_string(data.values.size()) + " values for " +
                      std::to_string(data.rows) + " x " + std::to_string(data.cols));
    }
    DataMatrix matrix;
    matrix.numObjects = static_cast<int>(data.rows);
    matrix.numDimensions = static_cast<int>(data.cols);
    matrix.matrix.resize(matrix.numObjects, matrix.numDimensions);
    for (std::size_t i = 0; i < data.rows; ++i) {
        bool complete = true;
        for (std::size_t j = 0; j < data.cols; ++j) {
            const std::size_t cell = i * data.cols + j;
            const bool present = std::isfinite(data.values[cell]);
            matrix.matrix.setCell(cell, data.values[cell], present);
            complete = complete && present;
        }
        matrix.matrix.complete[i] = complete ? 1 : 0;
    }
    for (std::size_t i = 0; i < data.rows; ++i) {
        matrix.geneIDs.push_back(i < data.identifiers.size() ? data.identifiers[i] : std::string());
        matrix.annotations.push_back(i < data.annotations.size() ? data.annotations[i] : std::string());
    }
    matrix.columnLabels = data.sampleLabels;
    matrix.columnLabels.resize(data.cols);

    // The scattered rows are the last group, K, as in the program's result file.
    const bool scattered = clustering.method == Method::Penalized || clustering.method == Method::Weighted;
    std::vector<std::int32_t> assignment(data.rows);
    for (std::size_t i = 0; i < data.rows; ++i) {
        const int label = clustering.labels[i];
        if (label != kScatteredLabel && (label < 0 || label >= clustering.K)) {
            throw Failure("label " + std::to_string(label) + " of row " + std::to_string(i) + " is not a cluster of K = " +
                          std::to_string(clustering.K));
        }
        if (label == kScatteredLabel && !scattered) {
            throw Failure("row " + std::to_string(i) + " is scattered, but the method has no scattered group");
        }
        assignment[i] = label == kScatteredLabel ? clustering.K : label;
    }
    RunOutput run;
    run.fileName = path;
    run.grouped = groupObjects(assignment, clustering.K + (scattered ? 1 : 0));
    run.lastGroupScattered = scattered;
    writeHeatmapPng(path, matrix, run);
}

void writeEstimationPlot(const std::string& path, const Estimation& estimation, const EstimateOptions& options,
                         const std::string& dataName) {
    const std::size_t grid = estimation.lambdas.size();
    const std::size_t numK = estimation.Ks.size();
    if (estimation.CVnum < 1 || estimation.scores.size() != static_cast<std::size_t>(estimation.CVnum) * numK * grid ||
        estimation.eta.size() != numK || estimation.scatteredCounts.size() != numK * grid) {
        throw Failure("the estimation's cells do not match its " + std::to_string(numK) + " values of K, " +
                      std::to_string(grid) + " lambdas and CVnum " + std::to_string(estimation.CVnum));
    }
    EstimationParameters params;
    params.oldDataFileName = dataName;
    params.clustMethod = 'p';
    params.min_k = options.minK;
    params.max_k = options.maxK;
    params.min_lambda = options.minLambda;
    params.max_lambda = options.maxLambda;
    params.int_lambda = options.lambdaIntervals;
    params.EMnum = options.EMnum;
    params.seed = options.seed;
    params.CVnum = estimation.CVnum;
    params.maxIterations = options.maxIterations;
    EstimationResults results;
    results.lambdas = estimation.lambdas;
    results.scores = estimation.scores;
    results.eta = estimation.eta;
    results.scatteredCounts = estimation.scatteredCounts;
    results.numK = static_cast<int>(numK);
    results.startsAtLimit = estimation.startsAtLimit;
    writeEstimationSvg(path, params, results);
}

}  // namespace darvolune
