/*
 * Carries one clustering from its parameters to a written result file and hands the grouping back
 * to the caller. The three run functions keep the same order: check K, build the file name, create
 * the output file, run the engine, warn about starts that hit the iteration limit, print to the
 * console, then write the groups through finish(). The penalized runs also compute a lambda scale
 * before the engine starts, and the weighted one turns prior information into object weights
 * first. Each run has its own random generator and result, so nothing carries over from one call
 * to the next.
 */
#include "runs/runs.hpp"

#include <algorithm>

#include "common/error.hpp"
#include "common/format.hpp"
#include "engines/kmeans.hpp"
#include "engines/lambda_scale.hpp"
#include "engines/penalized.hpp"
#include "engines/weighted.hpp"
#include "input/prior_information.hpp"
#include "input/quoted.hpp"

namespace darvolune {

// Throws Failure unless 1 <= K <= numObjects - extraGroups. With 10 objects and extraGroups 1, K =
// 9 passes and K = 10 is refused. With no objects, every K is refused. The second message is
// worded for exactly one extra group, the scattered one.
void checkClusterCount(int K, int numObjects, int extraGroups) {
    if (K >= 1 && K <= numObjects - extraGroups) return;
    if (extraGroups == 0) {
        throw Failure("K = " + std::to_string(K) + ": K must be between 1 and the number of objects, " +
                      std::to_string(numObjects));
    }
    throw Failure("K = " + std::to_string(K) + ": K must be between 1 and the number of objects minus one, " +
                  std::to_string(numObjects - 1) + " (the scattered objects form a group of their own)");
}

// Returns an empty string when every gene has at least one value, so callers can test the result
// for emptiness.
std::string genesWithoutValuesMessage(const DataMatrix& data) {
    const MatrixView view = data.view();
    const std::size_t d = static_cast<std::size_t>(view.cols);
    constexpr int kExamples = 5;
    int count = 0;
    std::string examples;
    for (int i = 0; i < view.rows; ++i) {
        // A row flagged complete needs no mask scan. The d > 0 test matters for a matrix without
        // columns: there the flag is ignored, the scan below finds nothing, and every gene is
        // counted.
        if (view.complete[i] != 0 && d > 0) continue;
        const std::uint8_t* mask = view.mask + static_cast<std::size_t>(i) * d;
        if (std::find(mask, mask + d, std::uint8_t{1}) != mask + d) continue;
        // Only the first five names are listed but counting goes on: 7 such genes give "7 genes
        // have", five quoted names and ", ...".
        if (count < kExamples) {
            examples += count == 0 ? "" : ", ";
            examples += quoted(data.geneIDs[static_cast<std::size_t>(i)]);
        }
        ++count;
    }
    if (count == 0) return {};
    return std::to_string(count) + (count == 1 ? " gene has" : " genes have") + " no values at all (" + examples +
           (count > kExamples ? ", ..." : "") +
           "): no distance to any centre is known for " + (count == 1 ? "it" : "them") +
           ", so methods k and m leave " + (count == 1 ? "it" : "them") +
           " in the group of the random start and methods p and w leave " + (count == 1 ? "it" : "them") + " scattered";
}

namespace {

// Copies only the settings common to all three methods. The caller still has to set the reporter
// and, depending on the method, the kind of centre, the lambda scale or the weights.
EngineCall engineCallOf(const RunParameters& params) {
    EngineCall call;
    call.K = params.K;
    call.EMnum = params.EMnum;
    call.seed = params.seed;
    call.lambda = params.lambda;
    call.maxIterations = params.maxIterations;
    return call;
}

// Does nothing without a reporter or when no start reached the limit.
void warnAtIterationLimit(const ClusteringResult& result, const RunParameters& params, Reporter* reporter) {
    if (reporter != nullptr && result.startsAtLimit > 0) reporter->warning(iterationLimitMessage(result.startsAtLimit, params.maxIterations));
}

// The shared last step of each run. `groups` must count the scattered group too: a penalized run
// with K = 3 passes 4, so groups 0 to 2 are clusters and group 3 is the scattered one, which
// `scattered` records for the caller.
RunOutput finish(const DataMatrix& data, const ClusteringResult& result, int groups, OutputFile& file,
                 bool scattered, Console& console, ThreadPool* pool) {
    RunOutput out;
    out.fileName = file.path();
    out.grouped = groupObjects(result.assignment, groups);
    out.lastGroupScattered = scattered;
    writeClusterFile(file, data, out.grouped, console, pool);
    return out;
}

}  // namespace

// Serves both k and m: the letter goes into the file name and picks the kind of centre. No group
// is set aside for scattered objects, so K may equal the number of objects.
RunOutput runKmeans(const DataMatrix& data, const RunParameters& params, Console& console, ThreadPool* pool,
                    Reporter* reporter) {
    checkClusterCount(params.K, data.numObjects, 0);
    const std::string fileName = clusterFileName(params.workingDir, params.clustMethod, params.K, params.nameParts,
                                                 params.EMnum, params.seed, params.oldDataFileName);
    // Created before the engine runs: a folder that cannot take the result is refused
    // before any work.
    OutputFile file(reporter);
    createClusterFile(file, fileName, console);
    RandomGenerator rng;
    ClusteringResult result;
    EngineCall call = engineCallOf(params);
    call.reporter = reporter;
    // Any letter other than 'm' gives means.
    call.centres = params.clustMethod == 'm' ? CentreMethod::Median : CentreMethod::Mean;
    kmeansEngine(data.view(), call, rng, result, pool);
    warnAtIterationLimit(result, params, reporter);

    // All centres go out as one run of values, each followed by a tab, with no line break between
    // clusters: K = 2 with 3 samples prints six values in a row.
    std::string text;
    for (int g = 0; g < params.K; ++g) {
        for (double c : result.centres.row(g)) {
            appendDouble(text, c);
            text += '\t';
        }
    }
    console.write(text);
    console.pause();
    // Emptied for reuse; otherwise the centres would be printed a second time in front of the
    // mask.
    text.clear();
    // One line per cluster and sample: cluster number, sample number and the mask entry of that
    // centre value, so K = 2 with 3 samples gives six lines.
    for (int g = 0; g < params.K; ++g) {
        const auto mask = result.centres.maskRow(g);
        for (int j = 0; j < data.numDimensions; ++j) {
            text += std::to_string(g) + "\t" + std::to_string(j) + "\t" +
                    std::to_string(static_cast<int>(mask[static_cast<std::size_t>(j)])) + "\n";
        }
    }
    console.write(text);
    console.pause();
    console.line("ifound: " + formatDouble(result.error) + "\t" + std::to_string(result.ifound));
    return finish(data, result, params.K, file, false, console, pool);
}

// Leaves one object's room for the scattered group, so K can be at most the number of objects
// minus one.
RunOutput runPenalizedKmeans(const DataMatrix& data, const RunParameters& params, Console& console, ThreadPool* pool,
                             Reporter* reporter) {
    checkClusterCount(params.K, data.numObjects, 1);
    const std::string fileName =
        clusterFileName(params.workingDir, 'p', params.K, params.nameParts, params.EMnum, params.seed,
                        params.oldDataFileName);
    // Created before the engine runs: a folder that cannot take the result is refused
    // before any work.
    OutputFile file(reporter);
    createClusterFile(file, fileName, console);
    RandomGenerator rng;
    // Must come before the engine, which receives the scale through the call. The same generator
    // object is then passed on to the engine, so keep this order and the single generator if
    // results for a seed are to stay the same.
    const double lambdaScale = seededLambdaScale(data.view(), params.K, rng, pool);
    ClusteringResult result;
    EngineCall call = engineCallOf(params);
    call.reporter = reporter;
    call.lambdaScale = lambdaScale;
    penalizedKmeansEngine(data.view(), call, rng, result, pool);
    warnAtIterationLimit(result, params, reporter);
    console.line("ifound: " + std::to_string(result.ifound));
    return finish(data, result, params.K + 1, file, true, console, pool);
}

// Follows the penalized run, with a weight per object derived from the prior information.
RunOutput runPenalizedWeightedKmeans(const DataMatrix& data, const RunParameters& params, Console& console,
                                     ThreadPool* pool, Reporter* reporter) {
    checkClusterCount(params.K, data.numObjects, 1);
    const std::string fileName =
        clusterFileName(params.workingDir, 'w', params.K, params.nameParts, params.EMnum, params.seed,
                        params.oldDataFileName);
    // Created before the engine runs: a folder that cannot take the result is refused
    // before any work.
    OutputFile file(reporter);
    createClusterFile(file, fileName, console);
    // Needed before the weights can be computed; the data's gene IDs are passed so that the prior
    // information can be matched to them.
    const PriorInformation prior =
        readPriorInformation(params.workingDir, params.priorInfoFileName, data.geneIDs, console, reporter);
    RandomGenerator rng;
    // Used twice below: in the object weights and in the engine call.
    const double lambdaScale = seededLambdaScale(data.view(), params.K, rng, pool);
    ClusteringResult result;
    // The weights depend on nothing that changes during the call: computed once.
    const std::vector<double> weights = objectWeights(data.view(), prior, lambdaScale, params.alpha, params.tau, pool);
    EngineCall call = engineCallOf(params);
    call.reporter = reporter;
    call.lambdaScale = lambdaScale;
    // `weights` is a local that lives to the end of this function, so it outlasts the engine call
    // that uses it.
    call.weights = weights;
    penalizedWeightedKmeansEngine(data.view(), call, rng, result, pool);
    console.line("random initial error: " + formatFixed(result.error));
    warnAtIterationLimit(result, params, reporter);
    console.line("error: " + formatDouble(result.error));
    console.line("ifound: " + std::to_string(result.ifound));
    return finish(data, result, params.K + 1, file, true, console, pool);
}

}  // namespace darvolune
