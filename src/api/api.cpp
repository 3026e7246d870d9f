// The public interface (include/darvolune/darvolune.hpp) on top of the engines: the
// caller's matrix is copied into the contiguous layout the engines read, and every call
// is made in the order routine 1 and the estimation make it, so that the results are
// the program's.
#include "darvolune/darvolune.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "common/error.hpp"
#include "common/format.hpp"
#include "common/reporter.hpp"
#include "common/thread_pool.hpp"
#include "engines/kmeans.hpp"
#include "engines/lambda_scale.hpp"
#include "engines/penalized.hpp"
#include "engines/weighted.hpp"
#include "estimation/estimation.hpp"
#include "input/data_matrix.hpp"
#include "input/data_reader.hpp"
#include "input/prior_information.hpp"
#include "random/generator.hpp"
#include "runs/runs.hpp"

namespace darvolune {

// Checks a caller's options, translates them into the engines' structures, runs the engine or
// estimation, and translates the result back. cluster and estimate follow the same path: refuse or
// warn about fields, give the caller a chance to cancel, copy the matrix, obtain a pool, compute.
// Outside, a missing value or undefined centre is NaN; inside, it is a mask of 0. Likewise a
// scattered row is kScatteredLabel outside and a group number of K or more inside. predict applies
// the centres and penalty that cluster returned, so the two must agree on these conventions.
const char* version() { return DARVOLUNE_VERSION; }

namespace {

// Stands for a value that does not exist: a missing cell, a centre undefined in a column, or the
// lambda scale of a method that has none.
constexpr double kNotANumber = std::numeric_limits<double>::quiet_NaN();
// The penalty of the methods without one. No finite distance exceeds it, so predict has no reason
// to scatter a row.
constexpr double kInfinity = std::numeric_limits<double>::infinity();
// Bounds only the pools made here; a pool supplied by the caller is taken at whatever size it has.
constexpr int kMaxThreads = 4096;

// The caller's view, checked, in the engines' layout: the marker and mask 0 where a value
// is missing, and the per-row flags of rows without a missing value.
DataMatrix copyMatrix(const MatrixRef& m, const char* what) {
    // The name opens each message, so the same checks can speak of "the matrix" for cluster and
    // "the rows" for predict.
    const std::string name(what);
    if (m.cols == 0) throw Failure(name + " has no columns: every row needs at least one value");
    if (m.rows == 0) throw Failure(name + " has no rows");
    if (m.values == nullptr) throw Failure(name + " has no values (a null pointer)");
    // The engines count rows and columns in int. After this test the casts below lose nothing.
    if (m.rows > static_cast<std::size_t>(INT_MAX) || m.cols > static_cast<std::size_t>(INT_MAX)) {
        throw Failure(name + " of " + std::to_string(m.rows) + " x " + std::to_string(m.cols) +
                      " is too large: at most " + std::to_string(INT_MAX) + " rows and columns");
    }
    // A stride of 0 means packed row-major. Strides count elements, not bytes: a packed 3 x 2
    // matrix gets 2 and 1, so row 1, column 1 is read at 2 + 1 = 3.
    const std::ptrdiff_t rowStride = m.rowStride != 0 ? m.rowStride : static_cast<std::ptrdiff_t>(m.cols);
    const std::ptrdiff_t colStride = m.colStride != 0 ? m.colStride : 1;
    // The mask has strides of its own and does not inherit those of the values, so a row-major
    // mask can go with column-major values.
    const std::ptrdiff_t maskRowStride =
        m.presentRowStride != 0 ? m.presentRowStride : static_cast<std::ptrdiff_t>(m.cols);
    const std::ptrdiff_t maskColStride = m.presentColStride != 0 ? m.presentColStride : 1;

    DataMatrix data;
    data.numObjects = static_cast<int>(m.rows);
    data.numDimensions = static_cast<int>(m.cols);
    ValueMatrix& out = data.matrix;
    out.resize(data.numObjects, data.numDimensions);
    // Runs on across the rows without being reset, because the copy is contiguous and row-major
    // whatever the strides of the source were.
    std::size_t cell = 0;
    for (std::size_t i = 0; i < m.rows; ++i) {
        const double* row = m.values + static_cast<std::ptrdiff_t>(i) * rowStride;
        const std::uint8_t* flags =
            m.present != nullptr ? m.present + static_cast<std::ptrdiff_t>(i) * maskRowStride : nullptr;
        bool complete = true;
        for (std::size_t j = 0; j < m.cols; ++j, ++cell) {
            const double value = row[static_cast<std::ptrdiff_t>(j) * colStride];
            // The mask can only take values away: a flag of 1 over a NaN or an infinity still
            // gives a missing cell. Without a mask, being finite decides alone.
            const bool present = std::isfinite(value) &&
                                 (flags == nullptr || flags[static_cast<std::ptrdiff_t>(j) * maskColStride] != 0);
            out.setCell(cell, value, present);
            complete = complete && present;
        }
        // One missing cell clears the flag for the row. rowsWithoutValuesMessage relies on it to
        // pass over full rows.
        out.complete[i] = complete ? 1 : 0;
    }
    return data;
}

// The pool of a call: the caller's, or one made for the call.
class CallPool {
public:
    // A given pool wins, and threads is then not even checked. That pool stays the caller's
    // property and must outlive the call.
    CallPool(ThreadPool* given, int threads) {
        if (given != nullptr) {
            pool_ = given;
            return;
        }
        if (threads < 0 || threads > kMaxThreads) {
            throw Failure("threads = " + std::to_string(threads) + ": the number of threads must be from 1 to " +
                          std::to_string(kMaxThreads) + ", or 0 for the threads of the process's CPU affinity");
        }
        // 0 asks for the default count. The pool is built in place inside the optional, and its
        // lifetime ends with this object.
        own_.emplace(threads > 0 ? threads : defaultThreadCount());
        // Points into this object's own storage, so a CallPool must not be copied or moved. The
        // callers keep it as a local for the length of the call.
        pool_ = &*own_;
    }
    ThreadPool* get() const { return pool_; }

private:
    // Empty when the caller supplied the pool.
    std::optional<ThreadPool> own_;
    ThreadPool* pool_ = nullptr;
};

// Having no reporter is allowed; the message is then dropped and the call goes on.
void warnOf(Reporter* reporter, const std::string& message) {
    if (reporter != nullptr) reporter->warning(message);
}

// The engines' messages name the program's option; the library's caller sets the field.
std::string namingTheField(std::string message) {
    // Only the first occurrence is replaced, and a message without the flag comes back unchanged.
    // The text must match the engines' spelling exactly, or callers would read the name of an
    // option they do not have.
    const std::string_view flag = "--max-iterations";
    if (const std::size_t at = message.find(flag); at != std::string::npos) message.replace(at, flag.size(), "maxIterations");
    return message;
}

// The engines' message for starts that ended at the limit, naming the option that sets it.
std::string limitMessage(long starts, long maxIterations) {
    return namingTheField(iterationLimitMessage(starts, maxIterations));
}

// The caller's reporter as the estimation's: its warnings name the options' fields.
class FieldNamingReporter final : public Reporter {
public:
    // Keeps a reference, so the caller's reporter must outlive this wrapper.
    explicit FieldNamingReporter(Reporter& caller) : caller_(caller) {}
    // Only warnings are reworded. Notes, progress and the question whether to stop are passed
    // straight through.
    void warning(const std::string& message) override { caller_.warning(namingTheField(message)); }
    void note(const std::string& message) override { caller_.note(message); }
    void progress(std::size_t done, std::size_t total) override { caller_.progress(done, total); }
    bool cancelled() override { return caller_.cancelled(); }

private:
    Reporter& caller_;
};

// Refuses NaN as well as the infinities. It has to come before tests such as lambda <= 0, which
// are false for NaN and would let it pass in silence.
void checkFinite(const char* name, double value) {
    if (!std::isfinite(value)) throw Failure(std::string(name) + " = " + formatDouble(value) + " is not a finite number");
}

void checkMaxIterations(long maxIterations) {
    if (maxIterations < 1) {
        throw Failure("maxIterations = " + std::to_string(maxIterations) + ": the limit must be at least 1");
    }
}

// The second half of a sentence: cluster and estimate each put their own beginning in front of it.
const char* const kScatteredAll =
    "a penalty at or below 0 is never more than a distance, so every row is scattered except the last one of each "
    "cluster";

// The random generator's range checks stop the program with a fixed text; here they are
// a Failure like every other error.
[[noreturn]] void rethrowAbort(const Abort& abort) {
    // The text was laid out for a console, so the surrounding blanks and line ends are cut. For
    // "\n bad seed \n", first is 2 and last is 9, which keeps the 8 characters "bad seed".
    std::string text = abort.text();
    const std::size_t first = text.find_first_not_of(" \n");
    const std::size_t last = text.find_last_not_of(" \n");
    // When nothing but blanks is found, both positions are npos and cannot be used for substr, so
    // a fixed text takes over.
    text = first == std::string::npos ? std::string("the random generator stopped") : text.substr(first, last - first + 1);
    // A status of 0 would read as success, so it is replaced by 1.
    throw Failure(text, abort.status() != 0 ? abort.status() : 1);
}

// The warning for rows with no present value, naming the first few (0-based); empty
// when there are none.
std::string rowsWithoutValuesMessage(const MatrixView& view) {
    constexpr int kExamples = 5;
    int count = 0;
    std::string examples;
    for (int i = 0; i < view.rows; ++i) {
        // A complete row has a value in every column, so its mask need not be searched.
        if (view.complete[i] != 0) continue;
        const auto mask = view.maskRow(i);
        // A single present value is enough for the row to have a known distance.
        if (std::find(mask.begin(), mask.end(), std::uint8_t{1}) != mask.end()) continue;
        // Counting goes on after the fifth example. With rows 0 to 6 empty, the message says 7
        // rows and lists "0, 1, 2, 3, 4, ...".
        if (count < kExamples) examples += (count == 0 ? "" : ", ") + std::to_string(i);
        ++count;
    }
    if (count == 0) return {};
    const char* them = count == 1 ? "it" : "them";
    return std::to_string(count) + (count == 1 ? " row has" : " rows have") + " no values at all (" +
           (count == 1 ? "row " : "rows ") + examples + (count > kExamples ? ", ..." : "") +
           "): no distance to any centre is known for " + them + ", so KMeans and KMedians leave " + them +
           " in the cluster of the random start and Penalized and Weighted leave " + them + " scattered";
}

// Marks the methods that can leave a row scattered. The check of lambda, the argument to
// checkClusterCount and the threshold in predict depend on it, so a new method with a penalty must
// be added here.
bool isPenalized(Method method) { return method == Method::Penalized || method == Method::Weighted; }

const char* methodName(Method method) {
    // There is no default case, so compilers that check enum switches can point out a Method added
    // later. The final return serves values outside the enum.
    switch (method) {
        case Method::KMeans:
            return "KMeans";
        case Method::KMedians:
            return "KMedians";
        case Method::Penalized:
            return "Penalized";
        case Method::Weighted:
            return "Weighted";
    }
    return "?";
}

// Turns the caller's groups into the engines' structure, refusing row numbers outside the matrix.
// Empty groups are kept with size 0, so group numbers still match the caller's. A row named twice,
// or in two groups, is kept as given.
PriorInformation priorOf(const std::vector<std::vector<int>>& groups, std::size_t rows) {
    if (groups.size() > static_cast<std::size_t>(INT_MAX)) throw Failure("too many prior groups");
    PriorInformation prior;
    prior.priorGroupCount = static_cast<int>(groups.size());
    for (std::size_t q = 0; q < groups.size(); ++q) {
        for (std::size_t j = 0; j < groups[q].size(); ++j) {
            const int row = groups[q][j];
            if (row < 0 || static_cast<std::size_t>(row) >= rows) {
                // Names the exact element, so that the caller can find it in a long list.
                throw Failure("priorGroups[" + std::to_string(q) + "][" + std::to_string(j) + "] = " +
                              std::to_string(row) + " is not a row of the matrix (0 to " + std::to_string(rows - 1) +
                              ")");
            }
        }
        prior.priorGroupSizes.push_back(static_cast<int>(groups[q].size()));
        prior.priorGroupMembers.push_back(groups[q]);
    }
    return prior;
}

}  // namespace

Clustering cluster(const MatrixRef& matrix, const ClusterOptions& options) {
    try {
        // An enum can hold a number without an enumerator after a cast. Such a value would match
        // no case in the switch below, and an unfilled result would be read.
        if (options.method != Method::KMeans && options.method != Method::KMedians &&
            options.method != Method::Penalized && options.method != Method::Weighted) {
            throw Failure("method " + std::to_string(static_cast<int>(options.method)) + " is not a Method");
        }
        Reporter* reporter = options.reporter;
        const bool penalized = isPenalized(options.method);
        if (matrix.cols == 0) throw Failure("the matrix has no columns: every row needs at least one value");
        if (matrix.rows == 0) throw Failure("the matrix has no rows");
        // Must come before checkClusterCount, which receives the row count as an int.
        if (matrix.rows > static_cast<std::size_t>(INT_MAX)) {
            throw Failure("the matrix has " + std::to_string(matrix.rows) + " rows: at most " + std::to_string(INT_MAX));
        }
        checkClusterCount(options.K, static_cast<int>(matrix.rows), penalized ? 1 : 0);
        checkMaxIterations(options.maxIterations);
        PriorInformation prior;
        if (penalized) {
            checkFinite("lambda", options.lambda);
            // A warning and not an error: the clustering is still defined, though hardly useful.
            if (options.lambda <= 0.0) warnOf(reporter, "lambda = " + formatDouble(options.lambda) + ": " + kScatteredAll);
        }
        // alpha, tau and priorGroups are examined for Weighted only, so senseless values there do
        // not stop the other methods.
        if (options.method == Method::Weighted) {
            checkFinite("alpha", options.alpha);
            checkFinite("tau", options.tau);
            if (options.alpha < 0.0) {
                throw Failure("alpha = " + formatDouble(options.alpha) +
                              ": alpha must be at least 0 (a negative alpha gives the rows near a prior group a "
                              "negative weight)");
            }
            prior = priorOf(options.priorGroups, matrix.rows);
        } else if (!options.priorGroups.empty()) {
            warnOf(reporter, std::string("priorGroups are used by method Weighted only; method ") +
                                 methodName(options.method) + " leaves them aside");
        }
        // Just a warning; the value is passed to the engine as it stands.
        if (options.EMnum < 1) {
            warnOf(reporter, "EMnum = " + std::to_string(options.EMnum) + ": below 1, one random start is made");
        }
        // The last exit before the matrix is copied and threads are started.
        checkCancelled(reporter);

        const DataMatrix data = copyMatrix(matrix, "the matrix");
        const MatrixView view = data.view();
        if (reporter != nullptr) {
            if (const std::string message = rowsWithoutValuesMessage(view); !message.empty()) reporter->warning(message);
        }
        // Made after the checks, so a refused call has started no threads.
        const CallPool pool(options.pool, options.threads);

        EngineCall call;
        call.K = options.K;
        call.EMnum = options.EMnum;
        call.seed = options.seed;
        call.maxIterations = options.maxIterations;
        call.reporter = reporter;
        // One generator serves the lambda scale first and the engine second. Its state carries
        // over, so changing the order of these calls can change the results.
        RandomGenerator rng;
        ClusteringResult result;
        // These two initial values are also the final ones for KMeans and KMedians, whose branch
        // does not set them.
        double lambdaScale = kNotANumber;
        double penalty = kInfinity;
        std::vector<double> weights;
        switch (options.method) {
            case Method::KMeans:
            case Method::KMedians:
                call.centres = options.method == Method::KMedians ? CentreMethod::Median : CentreMethod::Mean;
                kmeansEngine(view, call, rng, result, pool.get());
                break;
            case Method::Penalized:
            case Method::Weighted:
                // The scale comes first because the penalty and, for Weighted, the row weights are
                // computed from it.
                lambdaScale = seededLambdaScale(view, options.K, rng, pool.get());
                penalty = penaltyOf(options.lambda, lambdaScale);
                call.lambda = options.lambda;
                call.lambdaScale = lambdaScale;
                if (options.method == Method::Penalized) {
                    penalizedKmeansEngine(view, call, rng, result, pool.get());
                } else {
                    // The weights depend on nothing that changes during the call: computed once.
                    weights = objectWeights(view, prior, lambdaScale, options.alpha, options.tau, pool.get());
                    call.weights = weights;
                    // objectWeights is not given the reporter, so this is the first chance to stop
                    // after that pass.
                    checkCancelled(reporter);
                    penalizedWeightedKmeansEngine(view, call, rng, result, pool.get());
                }
                break;
        }
        if (result.startsAtLimit > 0) warnOf(reporter, limitMessage(result.startsAtLimit, options.maxIterations));

        Clustering out;
        out.method = options.method;
        out.K = options.K;
        out.cols = matrix.cols;
        out.labels.resize(matrix.rows);
        out.sizes.assign(static_cast<std::size_t>(options.K), 0);
        for (std::size_t i = 0; i < matrix.rows; ++i) {
            const int group = result.assignment[i];
            // With K = 3, group 2 adds to sizes[2] while group 3 means scattered. The test also
            // protects sizes from an index past its end, and the sizes plus scattered add up to
            // the number of rows.
            if (group >= options.K) {
                out.labels[i] = kScatteredLabel;
                ++out.scattered;
            } else {
                out.labels[i] = group;
                ++out.sizes[static_cast<std::size_t>(group)];
            }
        }
        out.centres.resize(static_cast<std::size_t>(options.K) * matrix.cols);
        for (int k = 0; k < options.K; ++k) {
            const auto values = result.centres.row(k);
            const auto mask = result.centres.maskRow(k);
            for (std::size_t j = 0; j < matrix.cols; ++j) {
                // Stored centre after centre, so centre k starts at k * cols. The value behind a
                // mask of 0 has no meaning and is replaced by NaN.
                out.centres[static_cast<std::size_t>(k) * matrix.cols + j] = mask[j] != 0 ? values[j] : kNotANumber;
            }
        }
        out.error = result.error;
        out.ifound = result.ifound;
        out.startsAtLimit = result.startsAtLimit;
        out.lambdaScale = lambdaScale;
        // Kept in the result so that predict can apply the same threshold to new rows.
        out.penalty = penalty;
        out.seed = options.seed;
        return out;
    } catch (const Abort& abort) {
        // rethrowAbort does not return, so no return statement is needed after it. Other
        // exceptions, a Failure from the checks among them, pass through unchanged.
        rethrowAbort(abort);
    }
}

std::vector<int> predict(const MatrixRef& rows, const Clustering& model) {
    // A Clustering is a plain struct that a caller may fill by hand, as the R package does. K is
    // tested first, so the cast and the product are made from a positive number.
    if (model.K < 1 || model.centres.size() != static_cast<std::size_t>(model.K) * model.cols) {
        throw Failure("the model holds " + std::to_string(model.centres.size()) + " centre values for K = " +
                      std::to_string(model.K) + " and " + std::to_string(model.cols) +
                      " columns: it is not a result of cluster()");
    }
    // Stands before the return for zero rows, so a wrong column count is reported even when there
    // is nothing to label.
    if (rows.cols != model.cols) {
        throw Failure("the rows have " + std::to_string(rows.cols) + " columns, the model's centres " +
                      std::to_string(model.cols));
    }
    // An empty set of rows is a valid question here, whereas copyMatrix would refuse it.
    if (rows.rows == 0) return {};
    const DataMatrix data = copyMatrix(rows, "the rows");
    Centres centres;
    centres.resize(model.K, static_cast<int>(model.cols));
    for (std::size_t c = 0; c < model.centres.size(); ++c) {
        const bool defined = std::isfinite(model.centres[c]);
        // The 0.0 only fills the slot; the mask of 0 is what marks the column as undefined for
        // this centre.
        centres.values[c] = defined ? model.centres[c] : 0.0;
        centres.mask[c] = defined ? 1 : 0;
    }
    // predictGroup compares the distance with (lambda x s) x s: lambda = P and s = 1 give
    // P itself.
    const double penalty = isPenalized(model.method) ? model.penalty : kInfinity;
    const MatrixView view = data.view();
    std::vector<int> labels(rows.rows);
    for (int i = 0; i < view.rows; ++i) {
        // With P = 7.5 and a scale of 1, the threshold is (7.5 x 1) x 1 = 7.5. Rows are labelled
        // one after another on the calling thread, and no pool is involved.
        const int group = predictGroup(view, centres, i, model.K, penalty, 1.0);
        labels[static_cast<std::size_t>(i)] = group >= model.K ? kScatteredLabel : group;
    }
    return labels;
}

std::vector<std::vector<int>> priorGroupRows(const std::vector<std::vector<std::string>>& groups,
                                             const std::vector<std::string>& identifiers,
                                             std::vector<std::string>* unmatched) {
    if (identifiers.size() > static_cast<std::size_t>(INT_MAX)) throw Failure("too many identifiers");
    // Changes the ASCII letters a to z and nothing else, so matching does not depend on the
    // locale, and accented letters must agree exactly.
    auto upperCase = [](std::string_view text) {
        std::string u(text);
        for (char& c : u) {
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        }
        return u;
    };
    // The last row bearing each name.
    std::unordered_map<std::string, int> rowOf;
    rowOf.reserve(identifiers.size());
    // Assignment overwrites, so the identifiers "a", "B", "A" leave A at row 2 and B at row 1.
    for (std::size_t i = 0; i < identifiers.size(); ++i) rowOf[upperCase(identifiers[i])] = static_cast<int>(i);
    // One entry per group from the start, so a group without any match still returns as an empty
    // vector in its place.
    std::vector<std::vector<int>> rows(groups.size());
    for (std::size_t q = 0; q < groups.size(); ++q) {
        for (const std::string& name : groups[q]) {
            const auto found = rowOf.find(upperCase(name));
            if (found != rowOf.end()) {
                // A name repeated within a group gives its row twice, since duplicates are not
                // removed.
                rows[q].push_back(found->second);
            } else if (unmatched != nullptr) {
                // Reported in the caller's own spelling, once for each time it fails to match. A
                // null pointer means the caller does not want to know.
                unmatched->push_back(name);
            }
        }
    }
    return rows;
}

Estimation estimate(const MatrixRef& matrix, const EstimateOptions& options) {
    try {
        Reporter* reporter = options.reporter;
        if (options.minK < 1) throw Failure("minK = " + std::to_string(options.minK) + ": the smallest K must be at least 1");
        if (options.lambdaIntervals < 1) {
            throw Failure("lambdaIntervals = " + std::to_string(options.lambdaIntervals) +
                          ": the number of lambda intervals must be at least 1");
        }
        if (options.CVnum < 1) {
            throw Failure("CVnum = " + std::to_string(options.CVnum) + ": the number of repetitions must be at least 1");
        }
        checkFinite("minLambda", options.minLambda);
        checkFinite("maxLambda", options.maxLambda);
        checkMaxIterations(options.maxIterations);
        if (options.EMnum < 1) {
            warnOf(reporter, "EMnum = " + std::to_string(options.EMnum) + ": below 1, one random start is made");
        }
        // An empty range of K is allowed and only warned about, unlike a minK below 1.
        if (options.maxK < options.minK) {
            warnOf(reporter, "maxK = " + std::to_string(options.maxK) + " is below minK = " +
                                 std::to_string(options.minK) + ": no K is tried");
        }
        // Either end is enough, because the warning concerns just the part of the grid at or below
        // 0.
        if (options.minLambda <= 0.0 || options.maxLambda <= 0.0) {
            warnOf(reporter, "the lambda grid reaches 0 or below; there " + std::string(kScatteredAll));
        }
        checkCancelled(reporter);

        const DataMatrix data = copyMatrix(matrix, "the matrix");
        const CallPool pool(options.pool, options.threads);
        EstimationParameters params;
        params.clustMethod = 'p';
        params.min_k = options.minK;
        params.max_k = options.maxK;
        params.min_lambda = options.minLambda;
        params.max_lambda = options.maxLambda;
        params.int_lambda = options.lambdaIntervals;
        params.EMnum = options.EMnum;
        params.seed = options.seed;
        params.CVnum = options.CVnum;
        params.maxIterations = options.maxIterations;
        // The estimation reports its progress in cells, asks the reporter between the
        // engines' iterations whether to stop, and warns of starts that ended at the limit.
        std::optional<FieldNamingReporter> naming;
        // The wrapper needs a real reporter to refer to, so it is created only when there is one.
        // It is declared ahead of progress, which points at it, and lives until the estimation has
        // returned.
        if (reporter != nullptr) naming.emplace(*reporter);
        EstimationProgress progress;
        progress.reporter = naming ? &*naming : nullptr;
        EstimationResults results = computeEstimation(data, params, pool.get(), &progress);

        return publicEstimation(results, options.minK, options.CVnum);
    } catch (const Abort& abort) {
        rethrowAbort(abort);
    }
}

Dataset readDataMatrix(const std::string& path, const ReadFileOptions& options) {
    // Refused here because a number outside the enum would set neither flag below and pass for
    // Detect.
    if (options.annotation != ReadFileOptions::Annotation::Detect &&
        options.annotation != ReadFileOptions::Annotation::Present &&
        options.annotation != ReadFileOptions::Annotation::Absent) {
        throw Failure("annotation " + std::to_string(static_cast<int>(options.annotation)) +
                      " is not a ReadFileOptions::Annotation");
    }
    // The unique_ptr closes the file even if the reader throws. Binary mode keeps line ends as
    // they are in the file on every platform.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) throw Failure("cannot open the data file " + path + ": " + systemReason());
    ReadOptions readOptions;
    // One enum becomes two flags. Detect leaves both false, and they are never both true.
    readOptions.annotation = options.annotation == ReadFileOptions::Annotation::Present;
    readOptions.noAnnotation = options.annotation == ReadFileOptions::Annotation::Absent;
    readOptions.reporter = options.reporter;
    const CallPool pool(options.pool, options.threads);
    // Calls the reader's overload that takes an open FILE, not this function again.
    const DataMatrix data = readDataMatrix(file.get(), path, readOptions, pool.get());
    // The file is no longer needed, so it is closed before the table is copied.
    file.reset();

    Dataset out;
    out.rows = static_cast<std::size_t>(data.numObjects);
    out.cols = static_cast<std::size_t>(data.numDimensions);
    out.values.resize(out.rows * out.cols);
    // Both sides have the same row-major layout, so one running index serves for values and mask.
    for (std::size_t c = 0; c < out.values.size(); ++c) {
        out.values[c] = data.matrix.mask[c] != 0 ? data.matrix.values[c] : kNotANumber;
    }
    out.identifiers.reserve(out.rows);
    out.annotations.reserve(out.rows);
    // Runs over the identifiers' own count, so the loop does not assume one for each row.
    for (std::size_t i = 0; i < data.geneIDs.size(); ++i) out.identifiers.emplace_back(data.geneIDs[i]);
    for (std::size_t i = 0; i < data.annotations.size(); ++i) out.annotations.emplace_back(data.annotations[i]);
    out.sampleLabels = data.columnLabels;
    return out;
}

}  // namespace darvolune
