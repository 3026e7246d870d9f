// The pictures of the public interface (include/darvolune/plots.hpp), drawn by the
// program's own picture code from the public results.
#include "darvolune/plots.hpp"

#include <cmath>

#include "common/error.hpp"
#include "estimation/estimation.hpp"
#include "estimation/report_plot.hpp"
#include "runs/cluster_file.hpp"
#include "runs/heatmap.hpp"
#include "runs/runs.hpp"

namespace darvolune {

namespace {

// Copies the row-major values into the program's own matrix. The size check comes first because
// every later index relies on it, and the matrix counts its rows and columns in int, hence the
// limit of 2147483647 on both.
DataMatrix matrixOf(const Dataset& data) {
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
            // NaN and infinities both count as missing cells. One of them is enough to mark its
            // whole row as not complete.
            const bool present = std::isfinite(data.values[cell]);
            matrix.matrix.setCell(cell, data.values[cell], present);
            complete = complete && present;
        }
        matrix.matrix.complete[i] = complete ? 1 : 0;
    }
    for (std::size_t i = 0; i < data.rows; ++i) {
        // Identifiers and annotations may be shorter than the rows; the rows left over get empty
        // strings, so both lists end with one entry per row.
        matrix.geneIDs.push_back(i < data.identifiers.size() ? data.identifiers[i] : std::string());
        matrix.annotations.push_back(i < data.annotations.size() ? data.annotations[i] : std::string());
    }
    matrix.columnLabels = data.sampleLabels;
    // Pads with empty labels or cuts, so that there is exactly one label per column.
    matrix.columnLabels.resize(data.cols);
    return matrix;
}

// Methods without a case of their own get 'k'.
char methodLetter(Method method) {
    switch (method) {
        case Method::KMedians: return 'm';
        case Method::Penalized: return 'p';
        case Method::Weighted: return 'w';
        default: return 'k';
    }
}

// The grouping of the program's result file: the scattered rows are the last group, K.
RunOutput runOf(const Dataset& data, const Clustering& clustering) {
    if (clustering.labels.size() != data.rows) {
        throw Failure("the clustering labels " + std::to_string(clustering.labels.size()) + " rows, the dataset has " +
                      std::to_string(data.rows));
    }
    // Only these two methods have a scattered group; for the others a scattered label is refused
    // below.
    const bool scattered = clustering.method == Method::Penalized || clustering.method == Method::Weighted;
    std::vector<std::int32_t> assignment(data.rows);
    for (std::size_t i = 0; i < data.rows; ++i) {
        const int label = clustering.labels[i];
        // Labels must lie in 0 to K - 1 or be the scattered label, because they are used as group
        // numbers from here on.
        if (label != kScatteredLabel && (label < 0 || label >= clustering.K)) {
            throw Failure("label " + std::to_string(label) + " of row " + std::to_string(i) + " is not a cluster of K = " +
                          std::to_string(clustering.K));
        }
        if (label == kScatteredLabel && !scattered) {
            throw Failure("row " + std::to_string(i) + " is scattered, but the method has no scattered group");
        }
        // With K = 3, the labels 0, scattered, 2 become 0, 3, 2.
        assignment[i] = label == kScatteredLabel ? clustering.K : label;
    }
    RunOutput run;
    // The extra group is counted even when no row is scattered, so for these methods group K
    // exists and is the last one, as lastGroupScattered tells the drawing code.
    run.grouped = groupObjects(assignment, clustering.K + (scattered ? 1 : 0));
    run.lastGroupScattered = scattered;
    return run;
}

// Gathers what the picture shows besides the data and the groups. K, the seed and the method come
// from the clustering itself; lambda comes from the options, so the caller must pass the one that
// was used.
ClusterPictureInfo infoOf(const Dataset& data, const Clustering& clustering, const ClusterPlotOptions& options) {
    ClusterPictureInfo info;
    info.dataName = options.dataName;
    info.method = methodLetter(clustering.method);
    info.K = clustering.K;
    info.lambda = options.lambda;
    info.seed = clustering.seed;
    // Any scaling other than ZScore is drawn as Center.
    info.scaling = options.scaling == RowScaling::ZScore ? RowScale::ZScore : RowScale::Center;
    info.orderByDistance = options.orderByDistance;
    info.firstClusterNumber = options.firstClusterNumber;
    // An empty list means that no sample groups were given; otherwise there must be one per
    // column.
    if (!options.sampleGroups.empty() && options.sampleGroups.size() != data.cols) {
        throw Failure(std::to_string(options.sampleGroups.size()) + " sample groups for " + std::to_string(data.cols) +
                      " samples");
    }
    info.sampleGroups = options.sampleGroups;
    return info;
}

}  // namespace

// The labels, the sample groups and the matrix size are all checked before the drawing starts,
// since each conversion throws on a mismatch. The inner call has other argument types and so
// reaches the program's own writeHeatmap, not this one.
void writeHeatmap(const std::string& path, const Dataset& data, const Clustering& clustering,
                  const ClusterPlotOptions& options) {
    const RunOutput run = runOf(data, clustering);
    const ClusterPictureInfo info = infoOf(data, clustering, options);
    writeHeatmap(path, matrixOf(data), run, info);
}

// Takes the same path as writeHeatmap, with the same checks, and ends in the profile drawing.
void writeClusterProfiles(const std::string& path, const Dataset& data, const Clustering& clustering,
                          const ClusterPlotOptions& options) {
    const RunOutput run = runOf(data, clustering);
    const ClusterPictureInfo info = infoOf(data, clustering, options);
    writeProfiles(path, matrixOf(data), run, info);
}

// The labels are brought to one per column before the file is read, so samples without a label are
// passed on as empty strings.
std::vector<std::string> readSampleGroups(const std::string& path, const Dataset& data) {
    std::vector<std::string> labels = data.sampleLabels;
    labels.resize(data.cols);
    return readSampleGroupFile(path, labels);
}

// Turns the public estimation and its options back into the parameters and results that the
// program's own plot code takes. The estimation must come with the options it was made with,
// because the lambda range, EMnum and the seed are read from the options.
void writeEstimationPlot(const std::string& path, const Estimation& estimation, const EstimateOptions& options,
                         const EstimationPlotOptions& plotOptions) {
    const std::size_t grid = estimation.lambdas.size();
    const std::size_t numK = estimation.Ks.size();
    // CVnum is tested before the cast, which would turn a negative value into a huge one. With
    // CVnum 5, 3 values of K and 4 lambdas there must be 60 scores, 3 eta values and 12 scattered
    // counts.
    if (estimation.CVnum < 1 || estimation.scores.size() != static_cast<std::size_t>(estimation.CVnum) * numK * grid ||
        estimation.eta.size() != numK || estimation.scatteredCounts.size() != numK * grid) {
        throw Failure("the estimation's cells do not match its " + std::to_string(numK) + " values of K, " +
                      std::to_string(grid) + " lambdas and CVnum " + std::to_string(estimation.CVnum));
    }
    EstimationParameters params;
    params.oldDataFileName = plotOptions.dataName;
    params.clustMethod = 'p';
    // The first and last K serve as the range, which relies on Ks being in ascending order. The
    // options' limits are used only when there is no K at all.
    params.min_k = numK > 0 ? estimation.Ks.front() : options.minK;
    params.max_k = numK > 0 ? estimation.Ks.back() : options.maxK;
    params.min_lambda = options.minLambda;
    params.max_lambda = options.maxLambda;
    params.int_lambda = options.lambdaIntervals;
    params.EMnum = options.EMnum;
    params.seed = options.seed;
    // Taken from the estimation, not from the options, because this is the value the size of
    // scores was checked against.
    params.CVnum = estimation.CVnum;
    params.maxIterations = options.maxIterations;
    EstimationResults results;
    results.lambdas = estimation.lambdas;
    results.scores = estimation.scores;
    results.eta = estimation.eta;
    results.scatteredCounts = estimation.scatteredCounts;
    results.numK = static_cast<int>(numK);
    results.startsAtLimit = estimation.startsAtLimit;
    // Stays empty when the caller names no choice, so no cell is passed as chosen.
    std::optional<ChosenCell> chosen;
    if (plotOptions.choice) chosen = ChosenCell{plotOptions.choice->K, plotOptions.choice->lambda};
    writeEstimationPlot(path, params, results, chosen);
}

// Shorthand for a plot with a data name and otherwise default plot options.
void writeEstimationPlot(const std::string& path, const Estimation& estimation, const EstimateOptions& options,
                         const std::string& dataName) {
    EstimationPlotOptions plotOptions;
    plotOptions.dataName = dataName;
    writeEstimationPlot(path, estimation, options, plotOptions);
}

}  // namespace darvolune
