#pragma once
// The runs of routine 1: one engine call on the whole matrix, a console report and one
// cluster result file. K is checked first: 1 <= K <= n for k and m, and
// 1 <= K <= n - 1 for p and w, whose scattered group needs an object of its own; then
// the result file's temporary file is created, before any work, so that a folder that
// cannot take the result is refused before the engine runs.
#include <string>

#include "common/console.hpp"
#include "common/reporter.hpp"
#include "engines/result.hpp"
#include "input/data_matrix.hpp"
#include "runs/cluster_file.hpp"

namespace darvolune {

class ThreadPool;

struct RunParameters {
    std::string workingDir;
    std::string oldDataFileName;
    char clustMethod = 'k';
    int K = 0;
    int EMnum = 0;
    int seed = 0;
    double lambda = 0.0;
    double alpha = 0.0;
    double tau = 0.0;
    std::string priorInfoFileName;
    // The method's own parts of the result file's name, between K and EMnum (see
    // clusterFileName): "_lambda0.5" for example, empty for k and m.
    std::string nameParts;
    long maxIterations = kDefaultMaxIterations;  // per random start
};

// What a run wrote, for pictures drawn after it.
struct RunOutput {
    std::string fileName;
    GroupedObjects grouped;
    bool lastGroupScattered = false;
};

// Methods k (means) and m (medians): the centres, two pauses, the centre mask,
// "ifound: " with the error and ifound, then the result file.
// In every run the reporter (if any) hears the warnings (random starts at the
// iteration limit, a folder that could not be synchronised) and is asked between
// iterations whether to stop.
RunOutput runKmeans(const DataMatrix& data, const RunParameters& params, Console& console, ThreadPool* pool,
                    Reporter* reporter = nullptr);

// Method p: the scale under seed 1234567, the engine, "ifound: ", the result file with
// the scattered group last.
RunOutput runPenalizedKmeans(const DataMatrix& data, const RunParameters& params, Console& console, ThreadPool* pool,
                             Reporter* reporter = nullptr);

// Method w: the prior information, the scale, the engine, "error: " and "ifound: ",
// the result file.
RunOutput runPenalizedWeightedKmeans(const DataMatrix& data, const RunParameters& params, Console& console,
                                     ThreadPool* pool, Reporter* reporter = nullptr);

// The warning for genes with no present value, naming the first few; empty when there
// are none.
std::string genesWithoutValuesMessage(const DataMatrix& data);

// Throws Failure unless 1 <= K <= n - extraGroups.
void checkClusterCount(int K, int numObjects, int extraGroups);

}  // namespace darvolune
