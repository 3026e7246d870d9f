// darvolune cluster [options] DATA: one clustering of the whole matrix through the
// library, written as tsv, classic or cdt, with a JSON summary and a picture on request.
#include "driver/cli_cluster.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <memory>

#include "common/error.hpp"
#include "common/format.hpp"
#include "darvolune/thread_pool.hpp"
#include "driver/cli.hpp"
#include "driver/cli_formats.hpp"
#include "driver/cli_pictures.hpp"
#include "input/data_reader.hpp"
#include "input/prior_information.hpp"
#include "metrics/distance.hpp"
#include "runs/runs.hpp"

namespace darvolune::cli {

namespace {

// One list for the whole process, held in a function so that it exists at first use. It has no
// lock: runSubcommand fills it before the command starts its threads.
std::vector<std::string>& invocationWords() {
    static std::vector<std::string> words;
    return words;
}

}  // namespace

const std::vector<std::string>& invocation() { return invocationWords(); }
void setInvocation(std::vector<std::string> words) { invocationWords() = std::move(words); }

// The word written to the JSON summary and to usage messages; parseMethod accepts the same four
// words, so the two lists have to change together.
const char* methodWord(Method method) {
    switch (method) {
        case Method::KMeans:
            return "kmeans";
        case Method::KMedians:
            return "kmedians";
        case Method::Penalized:
            return "penalized";
        case Method::Weighted:
            return "weighted";
    }
    // Reached only by a value outside the enumeration. Without a default label the compiler can
    // warn when a new method lacks its case here.
    return "?";
}

// The wording for people, used in the closing text on standard error; it is not accepted back as
// an option value, unlike methodWord and methodLetter.
const char* methodTitle(Method method) {
    switch (method) {
        case Method::KMeans:
            return "K-means";
        case Method::KMedians:
            return "K-medians";
        case Method::Penalized:
            return "penalized K-means";
        case Method::Weighted:
            return "penalized and weighted K-means";
    }
    return "?";
}

// The one-letter forms, which parseMethod accepts beside the full words.
char methodLetter(Method method) {
    switch (method) {
        case Method::KMeans:
            return 'k';
        case Method::KMedians:
            return 'm';
        case Method::Penalized:
            return 'p';
        case Method::Weighted:
            return 'w';
    }
    return '?';
}

// Options added after a command's own. A 0 in the second place means no short form, and an empty
// third one means that the option takes no value. The defaults named here are help text; the
// values come from CommonSettings and defaultThreadCount, so a changed default must be changed
// here too.
std::vector<OptionSpec> commonOptionSpecs() {
    return {
        {"threads", 't', "N", "threads to use (default: the CPUs this process may use); results do not depend on it"},
        {"annotation", 0, "", "plain tables: the second column is an annotation, whatever it holds"},
        {"no-annotation", 0, "", "plain tables: the second column is the first sample"},
        {"max-iterations", 0, "N", "end a random start after N iterations (default 100000)"},
        {"quiet", 'q', "", "no summary on standard error (warnings still come)"},
        {"verbose", 'v', "", "also the classic console text, on standard error"},
        {"help", 'h', "", "show this help"},
    };
}

// Turns the shared options into settings and insists on exactly one DATA argument. The command's
// name serves the messages only. An option not given leaves its field at the default of
// CommonSettings.
CommonSettings readCommonSettings(const std::string& command, const ParsedOptions& options) {
    CommonSettings common;
    if (const auto v = options.value("threads")) {
        // The range 1 to 4096 is checked before the cast, so the narrowing to int loses nothing.
        common.threads = static_cast<int>(parseInteger(command + ": -t/--threads", *v, 1, 4096));
    }
    if (options.has("annotation") && options.has("no-annotation")) {
        usageError(command, "--annotation and --no-annotation contradict each other: give one of them");
    }
    // Both options together were refused above, so at most one of these two lines takes effect.
    if (options.has("annotation")) common.annotation = ReadFileOptions::Annotation::Present;
    if (options.has("no-annotation")) common.annotation = ReadFileOptions::Annotation::Absent;
    if (const auto v = options.value("max-iterations")) {
        common.maxIterations = static_cast<long>(parseInteger(command + ": --max-iterations", *v, 1, 1000000000000LL));
    }
    if (options.has("quiet") && options.has("verbose")) {
        usageError(command, options.spelling("quiet") + " and " + options.spelling("verbose") +
                                " contradict each other: give one of them");
    }
    common.quiet = options.has("quiet");
    common.verbose = options.has("verbose");
    const std::vector<std::string>& words = options.arguments();
    // words[0] is read further down without another check, so this test has to stay before it and
    // usageError must not return.
    if (words.empty()) usageError(command, "no DATA file given (- reads standard input); 'darvolune help " + command + "' shows how");
    if (words.size() > 1) {
        usageError(command, "one DATA file only, got also '" + words[1] + "' (options may come anywhere; values need their option)");
    }
    common.data = words[0];
    return common;
}

// Lets callers write the classic text without asking whether it is wanted: when it is not, the
// console writes to /dev/null. Its input is /dev/null in both cases, so that it does not consume
// standard input, which may carry DATA or the prior information. console_ is made from sink_ and
// noInput_ and must therefore be declared after them. If /dev/null cannot be opened, stderr and
// stdin stand in.
VerboseConsole::VerboseConsole(bool verbose)
    : on_(verbose),
      sink_(verbose ? stderr : std::fopen("/dev/null", "w")),
      noInput_(std::fopen("/dev/null", "r")),
      console_(sink_ != nullptr ? sink_ : stderr, noInput_ != nullptr ? noInput_ : stdin) {}

VerboseConsole::~VerboseConsole() {
    // When verbose is on the sink is stderr itself, which the rest of the program still needs, so
    // it is not closed.
    if (!on_ && sink_ != nullptr) std::fclose(sink_);
    if (noInput_ != nullptr) std::fclose(noInput_);
}

// Gives messages and reports a readable name; the file itself is opened by the argument as given,
// as "-" would no longer be recognised after this change.
std::string inputName(const std::string& data) { return data == "-" ? std::string("standard input") : data; }

// Splits the one annotation setting into the reader's two flags, then reads from standard input or
// from a file opened here. Standard input is left open.
DataMatrix readInput(const CommonSettings& common, ThreadPool* pool) {
    ReadOptions options;
    options.annotation = common.annotation == ReadFileOptions::Annotation::Present;
    options.noAnnotation = common.annotation == ReadFileOptions::Annotation::Absent;
    if (common.data == "-") return readDataMatrix(stdin, inputName(common.data), options, pool);
    // The pointer closes the file on return and also when the reader throws; for a null pointer
    // fclose is not called.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(common.data.c_str(), "rb"), &std::fclose);
    if (!file) throw Failure("cannot open the data file " + common.data + ": " + systemReason());
    return readDataMatrix(file.get(), common.data, options, pool);
}

// Names the cluster file that goes with a cdt file: "out.cdt" gives "out.kgg", while "out.txt"
// gives "out.txt.kgg". The comparison heeds case, so "out.CDT" gives "out.CDT.kgg".
std::string kggPath(const std::string& cdtPath) {
    const std::string ext = ".cdt";
    // The name must be longer than the extension itself: a file called just ".cdt" becomes
    // ".cdt.kgg" rather than a bare ".kgg". For "out.cdt", 7 characters, the comparison starts at
    // position 3.
    if (cdtPath.size() > ext.size() && cdtPath.compare(cdtPath.size() - ext.size(), ext.size(), ext) == 0) {
        return cdtPath.substr(0, cdtPath.size() - ext.size()) + ".kgg";
    }
    return cdtPath + ".kgg";
}

// Opens what writeClusterOutputs will later commit. The two functions must agree: the kgg file is
// opened for the Cdt format alone and committed in that case alone, and an open summary is what
// later tells that one was asked for.
void openClusterOutputs(const ClusterDestinations& where, OpenedClusterOutputs& opened, Reporter* reporter) {
    opened.result.open(where.output, "the result", reporter);
    if (where.format == ClusterFormat::Cdt) opened.kgg.open(kggPath(where.output), "the cluster file", reporter);
    if (!where.summary.empty()) opened.summary.open(where.summary, "the summary", reporter);
}

namespace {

// The classic console text of routine 1 after its echo: what the engine printed.
void echoRun(Console& console, const DataMatrix& data, const ClusterSettings& s, const Clustering& c) {
    // The unpenalized methods print two tables before the result line: the centres, all in one run
    // of tab-separated values, then one line per cluster and column that tells whether the centre
    // has a value there.
    if (s.method == Method::KMeans || s.method == Method::KMedians) {
        std::string text;
        for (int g = 0; g < c.K; ++g) {
            for (std::size_t j = 0; j < c.cols; ++j) {
                const double v = c.centre(g, j);
                // A column without a value is NaN in the centre and is printed as 0; the second
                // table tells it from a real 0. For cluster 0 with the centre (2, NaN), the first
                // table holds 2 and 0, and the second the lines "0 0 1" and "0 1 0", with tabs
                // between.
                appendDouble(text, std::isnan(v) ? 0.0 : v);
                text += '\t';
            }
        }
        console.write(text);
        text.clear();
        for (int g = 0; g < c.K; ++g) {
            for (int j = 0; j < data.numDimensions; ++j) {
                text += std::to_string(g) + "\t" + std::to_string(j) + "\t" +
                        (std::isnan(c.centre(g, static_cast<std::size_t>(j))) ? "0" : "1") + "\n";
            }
        }
        console.write(text);
        console.line("ifound: " + formatDouble(c.error) + "\t" + std::to_string(c.ifound));
    } else if (s.method == Method::Penalized) {
        console.line("ifound: " + std::to_string(c.ifound));
    } else {
        console.line("random initial error: " + formatFixed(c.error));
        console.line("error: " + formatDouble(c.error));
        console.line("ifound: " + std::to_string(c.ifound));
    }
}

// Reads the prior groups from standard input or a file, with the data's gene IDs at hand for the
// reader. Standard input is free for this because runCluster refuses "-" for both DATA and
// --prior.
std::vector<std::vector<int>> readPriorGroups(const ClusterSettings& s, const DataMatrix& data, Console& console) {
    PriorInformation prior;
    if (s.prior == "-") {
        console.line("priorInfo: " + inputName(s.prior));
        prior = readPriorInformation(stdin, inputName(s.prior), data.geneIDs, console);
    } else {
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(s.prior.c_str(), "rb"), &std::fclose);
        if (!file) throw Failure("cannot open the prior information file " + s.prior + ": " + systemReason());
        // Written after the file has been opened, so a missing file ends in the Failure without
        // this line.
        console.line("priorInfo: " + s.prior);
        prior = readPriorInformation(file.get(), s.prior, data.geneIDs, console);
    }
    return prior.priorGroupMembers;
}

// The program's reporter, but for the library's warning on rows without values, which
// numbers them from 0: the program names those genes itself (genesWithoutValuesMessage).
class ClusterReporter final : public Reporter {
public:
    // Keeps a reference, so the program's reporter must outlive this object; runClustering makes
    // it as a local for a single run.
    explicit ClusterReporter(ProgramReporter& program) : program_(program) {}
    void warning(const std::string& message) override {
        // Recognises the library's warning by a piece of its text. Should that wording change, the
        // warning would get through and the user would read of the same genes twice.
        if (message.find(" no values at all (row") != std::string::npos) return;
        program_.warning(message);
    }
    void progress(std::size_t done, std::size_t total) override { program_.progress(done, total); }
    bool cancelled() override { return program_.cancelled(); }

private:
    ProgramReporter& program_;
};

}  // namespace

// Checks K against the data, echoes the parameters, runs the clustering, and then measures the
// rows against the final centres. In the returned run, distances has one entry per label, NaN
// where nothing was measured, and withinSS has one sum per cluster.
ClusterRun runClustering(const DataMatrix& data, const ClusterSettings& settings, const CommonSettings& common,
                         ThreadPool* pool, ProgramReporter& reporter, Console& verbose) {
    const bool penalized = settings.method == Method::Penalized || settings.method == Method::Weighted;
    // The penalized methods keep one group for scattered genes, so 100 genes allow 100 clusters
    // with K-means but 99 with a penalized method. This can be checked only now, as the number of
    // genes is unknown while the options are read.
    const int limit = data.numObjects - (penalized ? 1 : 0);
    if (settings.K > limit) {
        throw Failure("cluster: -k/--clusters " + std::to_string(settings.K) + ": more clusters than the data allow (at most " +
                          std::to_string(limit) + " for " + std::to_string(data.numObjects) + " genes" +
                          (penalized ? ", as the scattered genes need a group of their own)" : ")"),
                      2);
    }
    // The echo comes before the run, and its blank lines belong to the classic layout, including
    // the additional one for the weighted method below.
    verbose.line();
    verbose.line("A data matrix of " + std::to_string(data.numObjects) + " objects each with " +
                 std::to_string(data.numDimensions) + " dimensions successfully read in!!");
    verbose.line();
    verbose.line("K: " + std::to_string(settings.K));
    verbose.line("EMnum: " + std::to_string(settings.starts));
    verbose.line("seed: " + std::to_string(settings.seed));
    if (penalized) verbose.line("lambda: " + formatDouble(settings.lambda));
    if (settings.method == Method::Weighted) {
        verbose.line("alpha: " + formatDouble(settings.alpha));
        verbose.line("tau: " + formatDouble(settings.tau));
        verbose.line("priorInfoFileName: " + settings.prior);
    }
    verbose.line();
    verbose.line();
    if (settings.method == Method::Weighted) verbose.line();

    ClusterOptions options;
    options.method = settings.method;
    options.K = settings.K;
    options.EMnum = settings.starts;
    options.seed = settings.seed;
    options.lambda = settings.lambda;
    options.alpha = settings.alpha;
    options.tau = settings.tau;
    options.maxIterations = common.maxIterations;
    // The pool is lent by the caller and must last until cluster() returns.
    options.pool = pool;
    // A named local, because options keeps its address and the clustering further down calls it.
    ClusterReporter clusterReporter(reporter);
    options.reporter = &clusterReporter;
    // Replaces the library's warning that ClusterReporter drops; it goes straight to the program's
    // reporter, past that filter. An empty message means that there is nothing to tell.
    if (const std::string message = genesWithoutValuesMessage(data); !message.empty()) reporter.warning(message);
    // Read after the echo, so that its console lines follow the parameters, and before the
    // clustering, so that a bad file costs no run.
    if (settings.method == Method::Weighted) options.priorGroups = readPriorGroups(settings, data, verbose);

    ClusterRun run;
    // Built from pointers into data, so the matrix has to stay in place and unchanged while
    // cluster() works. The sizes go in as genes first, then samples.
    const MatrixRef matrix = MatrixRef::withMask(data.matrix.values.data(), data.matrix.mask.data(),
                                                 static_cast<std::size_t>(data.numObjects),
                                                 static_cast<std::size_t>(data.numDimensions));
    run.clustering = cluster(matrix, options);
    // Printed once the clustering has returned, as it needs the final centres, the error and
    // ifound.
    echoRun(verbose, data, settings, run.clustering);

    // Each row's squared distance to its centre, as the engines measure it.
    const Clustering& c = run.clustering;
    // Values per centre: the centres lie one after another in a single array, and this is the step
    // from one to the next.
    const std::size_t d = c.cols;
    // The centres mark a column without a value by NaN, while euclideanDistance takes values and a
    // mask apart. A centre (1.5, NaN) becomes the values (1.5, 0.0) with the mask (1, 0), so that
    // no NaN enters the arithmetic.
    std::vector<double> centreValues(c.centres.size());
    std::vector<std::uint8_t> centreMask(c.centres.size());
    for (std::size_t k = 0; k < c.centres.size(); ++k) {
        centreMask[k] = std::isnan(c.centres[k]) ? 0 : 1;
        centreValues[k] = centreMask[k] != 0 ? c.centres[k] : 0.0;
    }
    const MatrixView view = data.view();
    // NaN stands for "no distance" and remains for scattered genes and for rows that share no
    // column with their centre.
    run.distances.assign(c.labels.size(), std::nan(""));
    run.withinSS.assign(static_cast<std::size_t>(c.K), 0.0);
    for (std::size_t i = 0; i < c.labels.size(); ++i) {
        const int label = c.labels[i];
        // Must come before the label is used as an index: a scattered gene has no centre and adds
        // to no cluster's sum.
        if (label == kScatteredLabel) continue;
        const std::span<const double> x = view.row(static_cast<int>(i));
        const std::span<const std::uint8_t> xMask = view.maskRow(static_cast<int>(i));
        // The slice of the gene's own centre: with d = 4, label 2 takes the entries 8 to 11.
        const std::span<const double> y(centreValues.data() + static_cast<std::size_t>(label) * d, d);
        const std::span<const std::uint8_t> yMask(centreMask.data() + static_cast<std::size_t>(label) * d, d);
        bool common = false;
        // Looks for one column in which both the gene and the centre have a value, and stops at
        // the first.
        for (std::size_t j = 0; j < d && !common; ++j) common = xMask[j] != 0 && yMask[j] != 0;
        // Without a shared column there is nothing to compare. The row keeps its NaN and is left
        // out of withinSS, where a single NaN would spoil the whole cluster's sum.
        if (!common) continue;
        run.distances[i] = euclideanDistance(x, xMask, y, yMask);
        // The distances are squared already, so adding them up gives the within-cluster sum of
        // squares directly.
        run.withinSS[static_cast<std::size_t>(label)] += run.distances[i];
    }
    return run;
}

namespace {

// The same words that parseClusterFormat accepts, used in the summary and in the closing text.
const char* formatWord(ClusterFormat format) {
    switch (format) {
        case ClusterFormat::Tsv:
            return "tsv";
        case ClusterFormat::Classic:
            return "classic";
        case ClusterFormat::Cdt:
            return "cdt";
    }
    return "?";
}

double missingShare(const DataMatrix& data) {
    // Widened before the multiplication: 50000 genes by 50000 samples make 2.5 billion cells, more
    // than an int holds.
    const std::size_t cells = static_cast<std::size_t>(data.numObjects) * static_cast<std::size_t>(data.numDimensions);
    std::size_t missing = 0;
    // A mask entry of 0 marks a missing cell; the comparison adds 1 for it and 0 otherwise.
    for (std::size_t k = 0; k < cells; ++k) missing += data.matrix.mask[k] == 0;
    // An empty matrix yields 0 instead of the NaN of 0/0, which the JSON library would write as
    // null.
    return cells == 0 ? 0.0 : static_cast<double>(missing) / static_cast<double>(cells);
}

// Builds the JSON text in memory; the caller commits it. The ordered JSON type keeps keys as
// inserted, so the order of the assignments below is the order in the file.
std::string summaryJson(const DataMatrix& data, const ClusterRun& run, const ClusterSettings& s,
                        const CommonSettings& common, const ClusterDestinations& where, int threads,
                        double seconds) {
    using Json = nlohmann::ordered_json;
    const Clustering& c = run.clustering;
    const bool penalized = s.method == Method::Penalized || s.method == Method::Weighted;
    Json j;
    j["program"] = "darvolune";
    j["version"] = version();
    j["command_line"] = invocation();
    Json p;
    p["method"] = methodWord(s.method);
    p["clusters"] = s.K;
    // Parameters that the method does not use are left out here, while lambda_scale and penalty
    // below are written as null. A K-means run thus has no "lambda" among its parameters but does
    // have "penalty": null.
    if (penalized) p["lambda"] = s.lambda;
    if (s.method == Method::Weighted) {
        p["alpha"] = s.alpha;
        p["tau"] = s.tau;
        p["prior"] = inputName(s.prior);
    }
    p["starts"] = s.starts;
    p["seed"] = s.seed;
    p["max_iterations"] = common.maxIterations;
    j["parameters"] = p;
    j["data"] = {{"file", inputName(common.data)}, {"n", data.numObjects}, {"d", data.numDimensions},
                 {"missing_share", missingShare(data)}};
    // Both branches are wrapped in Json because the conditional needs one common type for a number
    // and null.
    j["lambda_scale"] = penalized ? Json(c.lambdaScale) : Json(nullptr);
    j["penalty"] = penalized ? Json(c.penalty) : Json(nullptr);
    j["error"] = c.error;
    j["starts_finding_best"] = c.ifound;
    j["starts_at_iteration_limit"] = c.startsAtLimit;
    Json clusters = Json::array();
    for (int k = 0; k < c.K; ++k) {
        // Clusters are numbered from 1 whatever the format, so label 0 of a classic result file is
        // cluster 1 here.
        clusters.push_back({{"cluster", k + 1},
                            {"size", c.sizes[static_cast<std::size_t>(k)]},
                            {"within_ss", run.withinSS[static_cast<std::size_t>(k)]}});
    }
    j["clusters"] = clusters;
    j["scattered"] = c.scattered;
    // The number of threads the run was given, also when it came from the default and not from an
    // option.
    j["threads"] = threads;
    j["elapsed_seconds"] = seconds;
    j["result"] = {{"file", where.output}, {"format", formatWord(where.format)}};
    return j.dump(2) + "\n";
}

}  // namespace

// Writes in a fixed order: the result, the pictures, the summary, then the closing text. A picture
// that fails therefore leaves the result in place, and the function ends before the summary is
// committed.
void writeClusterOutputs(const DataMatrix& data, const ClusterRun& run, const ClusterSettings& settings,
                         const CommonSettings& common, const ClusterDestinations& where,
                         OpenedClusterOutputs& opened, int threads, std::chrono::steady_clock::time_point started,
                         ThreadPool* pool) {
    const Clustering& c = run.clustering;
    switch (where.format) {
        case ClusterFormat::Tsv:
            // The whole text is made before commit is called, so an error while formatting leaves
            // nothing half written.
            opened.result.commit(clusterTsv(data, c, run.distances));
            break;
        case ClusterFormat::Classic:
            opened.result.commit(clusterClassic(data, c, pool));
            break;
        case ClusterFormat::Cdt:
            opened.result.commit(clusterCdt(data, c));
            // Goes to the file that openClusterOutputs opened for this format; another format has
            // no kgg file to commit.
            opened.kgg.commit(clusterKgg(data, c));
            break;
    }
    // Both pictures share one set of options, so a heatmap and the profiles of one run agree in
    // scaling, order and cluster numbers.
    if (!where.plot.empty() || !where.profiles.empty()) {
        try {
            ClusterPlotOptions drawn;
            drawn.dataName = inputName(common.data);
            // Set for the penalized methods alone; otherwise the field keeps its default, as the
            // lambda in the settings played no part in the run.
            if (settings.method == Method::Penalized || settings.method == Method::Weighted) drawn.lambda = settings.lambda;
            // Numbered as the result: 1 to K in tsv and cdt, from 0 in the classic file.
            drawn.firstClusterNumber = where.format == ClusterFormat::Classic ? 0 : 1;
            drawn.scaling = where.scaling;
            // The setting has the opposite sense: fileOrder true, from --plot-order file, turns
            // the ordering by distance off.
            drawn.orderByDistance = !where.fileOrder;
            drawn.sampleGroups = where.sampleGroups;
            if (!where.plot.empty()) drawClusterPicture(where.plot, data, c, drawn);
            if (!where.profiles.empty()) drawClusterProfiles(where.profiles, data, c, drawn);
        } catch (const Failure& failure) {
            // The result has been committed by now, so the message says so; otherwise the user
            // might repeat a long run for the sake of a picture.
            throw Failure(std::string(failure.what()) + " (the result, " + opened.result.describe() + ", is complete)");
        }
    }
    // Counted from the start of the command, so it includes reading and drawing but not the
    // writing of the summary that reports it. The steady clock is not moved by changes of the
    // system time.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (opened.summary.isOpen()) opened.summary.commit(summaryJson(data, run, settings, common, where, threads, seconds));
    // Comes after the last commit: quiet drops the closing text, not an output.
    if (common.quiet) return;
    const bool penalized = settings.method == Method::Penalized || settings.method == Method::Weighted;
    std::string text = "darvolune cluster: " + std::to_string(data.numObjects) + " genes x " +
                       std::to_string(data.numDimensions) + " samples, " + methodTitle(settings.method) +
                       ", K = " + std::to_string(settings.K);
    if (penalized) text += ", lambda = " + shortest(settings.lambda);
    text += "\n  cluster sizes:";
    // In label order from 0, so the first size belongs to cluster 1 of a tsv result and to cluster
    // 0 of a classic one.
    for (std::size_t k = 0; k < c.sizes.size(); ++k) text += (k == 0 ? " " : ", ") + std::to_string(c.sizes[k]);
    if (penalized) text += "; scattered: " + std::to_string(c.scattered);
    text += "\n  error: " + formatDouble(c.error) + " (the best of " + std::to_string(settings.starts) +
            " starts, found by " + std::to_string(c.ifound) + ")\n";
    text += "  result: " + opened.result.describe() + " (" + formatWord(where.format) + ")";
    if (where.format == ClusterFormat::Cdt) text += " and " + opened.kgg.describe();
    if (opened.summary.isOpen()) text += "; summary: " + opened.summary.describe();
    if (!where.plot.empty()) text += "; picture: " + where.plot;
    text += "\n";
    // Goes to standard error because standard output may be carrying the result to another
    // program.
    std::fputs(text.c_str(), stderr);
}

// ---------------------------------------------------------------------------------------
// The command

namespace {

// One list serves both parseOptions and the help text, so an option added here is known to both;
// its value still has to be read in readClusterSettings or runCluster. Defaults are repeated here
// as words and must follow those in the settings.
std::vector<OptionSpec> clusterOptionSpecs() {
    std::vector<OptionSpec> specs = {
        {"method", 'm', "METHOD", "kmeans, kmedians, penalized or weighted (or k, m, p, w); default kmeans"},
        {"clusters", 'k', "K", "the number of clusters (required)"},
        {"lambda", 0, "LAMBDA", "penalized, weighted: the penalty of a scattered gene, above 0 (default 1)"},
        {"alpha", 0, "ALPHA", "weighted: the weight of a gene close to a prior group, at least 0 (default 0.5)"},
        {"tau", 0, "TAU", "weighted: how fast the weight returns to 1, at least 0 (default 1)"},
        {"prior", 0, "FILE", "weighted: the prior information file (required; - reads standard input)"},
        {"starts", 'n', "N", "random starts; the best is kept (default 20)"},
        {"seed", 's', "N", "the seed of the random generator (default 1)"},
        {"output", 'o', "FILE", "where the result goes (default and -: standard output)"},
        {"format", 0, "FORMAT", "tsv (default), classic (routine 1's result file) or cdt (with a .kgg beside it)"},
        {"summary", 0, "FILE.json", "also a JSON summary of the run"},
        {"plot", 0, "FILE.png", "also a heatmap of the clusters (.png, .svg or .pdf)"},
        {"plot-profiles", 0, "FILE.png", "also the clusters' profiles, a panel per cluster (.png, .svg or .pdf)"},
        {"plot-scale", 0, "SCALE", "the pictures' rows: center (default, centred per gene) or zscore"},
        {"plot-order", 0, "ORDER", "genes within a cluster: distance (default, nearest the centre first) or file"},
        {"sample-groups", 0, "FILE", "a bar of sample groups above the heatmap (two columns: sample label, group)"},
    };
    // Appended last, so the shared options follow the command's own in the list.
    for (const OptionSpec& s : commonOptionSpecs()) specs.push_back(s);
    return specs;
}

}  // namespace

// Maps the long and the short words to a method. Any word added to the list needs its own test, or
// it would fall through to Weighted.
Method parseMethod(const std::string& what, const std::string& text) {
    const std::string word = parseChoice(what, text, {"kmeans", "kmedians", "penalized", "weighted", "k", "m", "p", "w"});
    if (word == "kmeans" || word == "k") return Method::KMeans;
    if (word == "kmedians" || word == "m") return Method::KMedians;
    if (word == "penalized" || word == "p") return Method::Penalized;
    // What remains of the accepted words is "weighted" and "w".
    return Method::Weighted;
}

ClusterFormat parseClusterFormat(const std::string& what, const std::string& text) {
    const std::string word = parseChoice(what, text, {"tsv", "classic", "cdt"});
    // The last branch stands for "cdt", the one accepted word not tested by name.
    return word == "tsv" ? ClusterFormat::Tsv : word == "classic" ? ClusterFormat::Classic : ClusterFormat::Cdt;
}

// Checks the destinations against each other before anything is opened. The option names are
// parameters so that the messages use the spelling of the command that calls it.
void checkClusterDestinations(const std::string& command, const ClusterDestinations& where,
                              const std::string& outputOption, const std::string& formatOption,
                              const std::string& plotOption, const std::string& summaryOption) {
    if (where.output.empty()) usageError(command, outputOption + " needs a file name (or - for standard output)");
    // Standard output is a single stream and gives no name from which to derive the second file's,
    // so this format needs a real path.
    if (where.format == ClusterFormat::Cdt && where.output == "-") {
        usageError(command, formatOption + " cdt writes two files (FILE.cdt and FILE.kgg): give " + outputOption +
                                " FILE.cdt");
    }
    // Two texts in one stream could not be told apart by a reader. A summary on standard output is
    // accepted when the result goes to a file.
    if (where.summary == "-" && where.output == "-") {
        usageError(command, summaryOption + " - and the result would both go to standard output: give one a file");
    }
    if (!where.plot.empty()) {
        // An empty answer means that the path can be used; otherwise it is the reason, which is
        // shown to the user now and not after the run.
        const std::string problem = clusterPictureProblem(where.plot);
        if (!problem.empty()) usageError(command, plotOption + " " + where.plot + ": " + problem);
    }
}

// Reads the options that define the clustering. K is the one required by every method, and the
// weighted method also needs a prior file; the others keep the defaults of ClusterSettings when
// absent. An option foreign to the method is refused, not ignored, so that nobody believes it had
// an effect.
ClusterSettings readClusterSettings(const std::string& command, const ParsedOptions& options) {
    ClusterSettings s;
    // Builds the start of a parser's message: "cluster: -k/--clusters" with a short form,
    // "cluster: --lambda" without one.
    auto name = [&](const char* shortForm, const std::string& longName) {
        return command + ": " + (shortForm != nullptr ? std::string(shortForm) + "/" : std::string()) + "--" + longName;
    };
    // The method is read first, as the checks below depend on it.
    if (const auto v = options.value("method")) s.method = parseMethod(name("-m", "method"), *v);
    const auto k = options.value("clusters");
    if (!k) usageError(command, "-k/--clusters K is required: the number of clusters");
    // The upper bound is the largest int, which makes the cast exact; the tighter limit set by the
    // number of genes is applied in runClustering.
    s.K = static_cast<int>(parseInteger(name("-k", "clusters"), *k, 1, 2147483647));
    const bool penalized = s.method == Method::Penalized || s.method == Method::Weighted;
    for (const char* option : {"lambda", "alpha", "tau", "prior"}) {
        const bool weightedOnly = std::string(option) != "lambda";
        // Lambda fits two methods, the other three options just one. With penalized, --lambda
        // passes and --alpha is refused; with kmeans or kmedians, all four are refused.
        if (options.has(option) && (weightedOnly ? s.method != Method::Weighted : !penalized)) {
            usageError(command, "--" + std::string(option) + " belongs to method " +
                                    (weightedOnly ? "weighted" : "penalized or weighted") + "; the method is " +
                                    methodWord(s.method) + " (-m/--method)");
        }
    }
    if (const auto v = options.value("lambda")) {
        s.lambda = parseReal(name(nullptr, "lambda"), *v);
        // Lambda must be strictly positive, so 0 is refused, while alpha and tau below may be 0.
        // The negated form also refuses a NaN, for which the comparison is false.
        if (!(s.lambda > 0.0)) usageError(command, "--lambda " + *v + ": lambda must be above 0");
    }
    if (const auto v = options.value("alpha")) {
        s.alpha = parseReal(name(nullptr, "alpha"), *v);
        if (s.alpha < 0.0) usageError(command, "--alpha " + *v + ": alpha must be at least 0");
    }
    if (const auto v = options.value("tau")) {
        s.tau = parseReal(name(nullptr, "tau"), *v);
        if (s.tau < 0.0) usageError(command, "--tau " + *v + ": tau must be at least 0");
    }
    if (s.method == Method::Weighted) {
        const auto v = options.value("prior");
        // An empty name, as from --prior "", is treated like a missing option.
        if (!v || v->empty()) usageError(command, "method weighted needs --prior FILE, the prior information file");
        s.prior = *v;
    }
    if (const auto v = options.value("starts")) s.starts = static_cast<int>(parseInteger(name("-n", "starts"), *v, 1, 2147483647));
    if (const auto v = options.value("seed")) {
        // Any int will do as a seed, negative ones included; the first bound is the lowest int,
        // written as a difference.
        s.seed = static_cast<int>(parseInteger(name("-s", "seed"), *v, -2147483647LL - 1, 2147483647));
    }
    return s;
}

// Runs the command in an order that lets cheap errors come first: the options are parsed and
// checked, the outputs opened, the data and sample groups read, and only then is the clustering
// run and written. Errors leave as exceptions; a normal return is 0.
int runCluster(const std::vector<std::string>& args) {
    const auto started = std::chrono::steady_clock::now();
    const std::string command = "cluster";
    const std::vector<OptionSpec> specs = clusterOptionSpecs();
    const ParsedOptions options = parseOptions(command, specs, args);
    // Tested before the settings are read, since these would demand -k and DATA from someone who
    // asks for help.
    if (options.has("help")) {
        std::fputs(clusterHelp().c_str(), stdout);
        return 0;
    }
    const ClusterSettings settings = readClusterSettings(command, options);
    const CommonSettings common = readCommonSettings(command, options);
    ClusterDestinations where;
    if (const auto v = options.value("output")) where.output = *v;
    if (const auto v = options.value("format")) where.format = parseClusterFormat(command + ": --format", *v);
    if (const auto v = options.value("summary")) {
        if (v->empty()) usageError(command, "--summary needs a file name");
        where.summary = *v;
    }
    if (const auto v = options.value("plot")) where.plot = *v;
    if (const auto v = options.value("plot-profiles")) {
        where.profiles = *v;
        // checkClusterDestinations looks at the heatmap's path only, so the path of the profiles
        // is checked here by the same function.
        const std::string problem = clusterPictureProblem(where.profiles);
        if (!problem.empty()) usageError(command, "--plot-profiles " + where.profiles + ": " + problem);
    }
    if (const auto v = options.value("plot-scale")) {
        where.scaling = parseChoice(command + ": --plot-scale", *v, {"center", "zscore"}) == "zscore" ? RowScaling::ZScore
                                                                                                 : RowScaling::Center;
    }
    if (const auto v = options.value("plot-order")) {
        where.fileOrder = parseChoice(command + ": --plot-order", *v, {"distance", "file"}) == "file";
    }
    if (const auto v = options.value("sample-groups")) {
        if (v->empty()) usageError(command, "--sample-groups needs a file name");
        where.sampleGroupsFile = *v;
    }
    // Without a heatmap these options need something else to act on. --plot-scale and --plot-order
    // are accepted when --plot-profiles is given, because the profiles use them too;
    // --sample-groups draws a bar above the heatmap and is refused without --plot.
    if (where.plot.empty() && (options.has("plot-scale") || options.has("plot-order") || options.has("sample-groups"))) {
        if (where.profiles.empty() || options.has("sample-groups")) {
            usageError(command, std::string(options.has("sample-groups") ? "--sample-groups" : "--plot-scale and --plot-order") +
                                    " change the heatmap: give --plot FILE too");
        }
    }
    checkClusterDestinations(command, where, options.spelling("output"), "--format", "--plot", "--summary");
    // One stream cannot supply two files: whichever was read first would leave nothing for the
    // other.
    if (settings.method == Method::Weighted && settings.prior == "-" && common.data == "-") {
        usageError(command, "DATA and --prior cannot both read standard input");
    }

    // Declared before the outputs, which receive its address: locals are destroyed in reverse
    // order, so the reporter outlives them.
    ProgramReporter reporter;
    OpenedClusterOutputs opened;
    // Done before the data are read, so that a destination that cannot be opened is reported at
    // once and not after a long run.
    openClusterOutputs(where, opened, &reporter);
    VerboseConsole verbose(common.verbose);
    // Its lines clear the progress line first (the console goes before the reporter).
    verbose.console().setNeighbour(&reporter);
    // A count of 0 means that -t was not given, as the option itself accepts nothing below 1.
    const int threads = common.threads > 0 ? common.threads : defaultThreadCount();
    // The calling thread counts as one of them: for 4 threads the pool starts 3 workers and the
    // caller takes tasks as the fourth. The same pool serves the reading, the clustering and the
    // classic output.
    ThreadPool pool(threads);
    const DataMatrix data = readInput(common, &pool);
    // The sample groups are read before the clustering, so that a bad file costs no run.
    if (!where.sampleGroupsFile.empty()) where.sampleGroups = readSampleGroupsOf(where.sampleGroupsFile, data);
    const ClusterRun run = runClustering(data, settings, common, &pool, reporter, verbose.console());
    writeClusterOutputs(data, run, settings, common, where, opened, threads, started, &pool);
    return 0;
}

// The list of options is generated from the specs, but the tsv columns and the examples are fixed
// text, to be kept in step with clusterTsv and the options by hand.
std::string clusterHelp() {
    return "usage: darvolune cluster [options] DATA\n"
           "\n"
           "Clusters the genes (rows) of DATA, a data file in any layout darvolune reads (- reads\n"
           "standard input; gzip-compressed or not). The result goes to standard output unless\n"
           "-o names a file; messages go to standard error.\n"
           "\n"
           "options:\n" +
           optionsHelp(clusterOptionSpecs()) +
           "\n"
           "tsv columns: row, gene_id, annotation, cluster (1..K, NA when scattered), status\n"
           "(clustered or scattered), distance (squared distance to the gene's centre, NA when scattered).\n"
           "\n"
           "examples:\n"
           "  darvolune cluster -k 5 genes.txt > clusters.tsv\n"
           "  darvolune cluster -m penalized -k 3 --lambda 1.2 -o clusters.tsv --summary run.json genes.txt\n"
           "  zcat genes.txt.gz | darvolune cluster -k 3 - | head\n";
}

}  // namespace darvolune::cli
