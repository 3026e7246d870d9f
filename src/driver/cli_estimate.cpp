// darvolune estimate [options] DATA: the cross-validated estimation of K and lambda for
// penalized K-means, written as tsv, classic (the estimation report) or json; the choice
// of K and lambda (--choose), and a clustering with it (--then-cluster).
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

#include "common/error.hpp"
#include "common/format.hpp"
#include "darvolune/thread_pool.hpp"
#include "driver/cli.hpp"
#include "darvolune/darvolune.hpp"
#include "driver/cli_cluster.hpp"
#include "driver/cli_formats.hpp"
#include "driver/cli_pictures.hpp"
#include "driver/distributed.hpp"
#include "driver/program_reporter.hpp"
#include "common/output_file.hpp"
#include "estimation/estimation.hpp"
#include "estimation/shards.hpp"
#include "engines/result.hpp"

namespace darvolune::cli {

namespace {

// Turns an estimate command line into a grid search over K and lambda and reports the scores as
// tsv, a classic report or json, with a picture and a recommended cell when asked. Options become
// settings and parameters, the matrix is read and scored, and one reporting function writes the
// outputs, whether the scores come from this process, from the ranks of a parallel job or from
// merged shard parts. A shard stops earlier: it writes its part together with the settings that a
// later merge turns back into output choices. Option conflicts are refused and outputs are opened
// before the matrix is read, so a long run does not end on an unusable name. With --then-cluster
// the chosen cell feeds a clustering of the same matrix already in memory.
enum class EstimateFormat { Tsv, Classic, Json };

// These defaults give 7 values of K times 6 lambdas, a grid of 42 cells, each scored over 10
// splits. The help texts in the option table quote the same numbers, so a changed default must be
// changed there too.
struct EstimateSettings {
    IntegerRange clusters{2, 8};
    RealRange lambda{0.5, 3.0};
    int lambdaValues = 6;
    int starts = 20;
    int seed = 1;
    int splits = 10;
    double minScore = 0.8;
};

// One table serves the parser, the option names in error messages and the help text, so a new
// option is added here and then read in readEstimateSettings or runEstimate.
std::vector<OptionSpec> estimateOptionSpecs() {
    std::vector<OptionSpec> specs = {
        {"clusters", 'k', "FIRST:LAST", "the values of K tried (default 2:8; one number for one K)"},
        {"lambda", 0, "FIRST:LAST", "the range of the lambda grid, above 0 (default 0.5:3)"},
        {"lambda-values", 0, "N", "the number of lambda values in the grid, at least 2 (default 6)"},
        {"starts", 'n', "N", "random starts of every clustering (default 20)"},
        {"seed", 's', "N", "the seed of the random generator (default 1)"},
        {"splits", 0, "N", "random splits into two halves (default 10)"},
        {"min-score", 0, "SCORE", "the mean agreement score a choice must reach, 0 to 1 (default 0.8)"},
        {"output", 'o', "FILE", "where the estimation goes (default and -: standard output)"},
        {"format", 0, "FORMAT", "tsv (default), classic (the estimation report) or json (the grid and the choice)"},
        {"plot", 0, "FILE.svg", "also a picture of the scores (.png, .svg or .pdf), the chosen cell ringed"},
        {"choose", 0, "", "say the chosen K and lambda on standard error"},
        {"then-cluster", 0, "", "then cluster the whole matrix with the chosen K and lambda"},
        {"cluster-output", 0, "FILE", "--then-cluster: where the clustering goes (default and -: standard output)"},
        {"cluster-format", 0, "FORMAT", "--then-cluster: tsv (default), classic or cdt"},
        {"summary", 0, "FILE.json", "--then-cluster: also a JSON summary of the clustering"},
        {"cluster-plot", 0, "FILE.png", "--then-cluster: also a heatmap of the clusters (.png, .svg or .pdf)"},
        {"shard", 0, "I/N", "compute shard I of N of the estimation and write its part (see darvolune merge)"},
        {"shard-output", 0, "PART", "--shard: the part's file (default: the -o file's name + .shard-I-of-N)"},
    };
    // The options shared with the other commands come last; readCommonSettings reads these, not
    // readEstimateSettings.
    for (const OptionSpec& s : commonOptionSpecs()) specs.push_back(s);
    return specs;
}

// An option that was not given leaves the default of EstimateSettings in place. Each number is
// checked against its range while still wide, so the casts to int cannot lose digits.
EstimateSettings readEstimateSettings(const std::string& command, const ParsedOptions& options) {
    EstimateSettings s;
    const std::vector<OptionSpec> specs = estimateOptionSpecs();
    auto what = [&](const std::string& name) { return command + ": " + optionLabel(specs, name); };
    if (const auto v = options.value("clusters")) s.clusters = parseIntegerRange(what("clusters"), *v, 1, 100000);
    if (const auto v = options.value("lambda")) {
        s.lambda = parseRealRange(what("lambda"), *v);
        // Written as a negated comparison so that a NaN lower end is refused as well; a plain test
        // for <= 0 would let it through.
        if (!(s.lambda.first > 0.0)) usageError(command, "--lambda " + *v + ": the grid must lie above 0");
    }
    if (const auto v = options.value("lambda-values")) {
        // Two is the least because the parameters store the number of values less one: 2 values
        // become int_lambda 1, while a single value would make it 0.
        s.lambdaValues = static_cast<int>(parseInteger(what("lambda-values"), *v, 2, 100000));
    }
    if (const auto v = options.value("starts")) s.starts = static_cast<int>(parseInteger(what("starts"), *v, 1, 2147483647));
    if (const auto v = options.value("seed")) {
        // The lowest int is written as a subtraction because 2147483648 alone does not fit an int;
        // the LL suffix makes the arithmetic wide enough not to overflow.
        s.seed = static_cast<int>(parseInteger(what("seed"), *v, -2147483647LL - 1, 2147483647));
    }
    if (const auto v = options.value("splits")) s.splits = static_cast<int>(parseInteger(what("splits"), *v, 1, 1000000));
    if (const auto v = options.value("min-score")) {
        s.minScore = parseReal(what("min-score"), *v);
        if (s.minScore < 0.0 || s.minScore > 1.0) usageError(command, "--min-score " + *v + ": a score lies from 0 to 1");
    }
    return s;
}

// Writes one row per cell, K in the outer loop and lambda in the inner, so the default grid gives
// a header and 42 rows. Eta belongs to K alone and is repeated on each of its lambda rows.
std::string estimateTsv(const Estimation& e) {
    std::string out = "k\tlambda\tscore_mean\tscore_se\tn_scattered\teta\n";
    for (std::size_t k = 0; k < e.Ks.size(); ++k) {
        for (std::size_t t = 0; t < e.lambdas.size(); ++t) {
            // A negative count means the number of scattered genes is unknown; it becomes NA here
            // and null in the json, so that it cannot be taken for a true 0.
            const int count = e.scatteredCount(k, t);
            out += std::to_string(e.Ks[k]) + "\t" + shortest(e.lambdas[t]) + "\t" + shortest(e.mean(k, t)) + "\t" +
                   shortest(e.sd(k, t)) + "\t" + (count < 0 ? std::string("NA") : std::to_string(count)) + "\t" +
                   shortest(e.eta[k]) + "\n";
        }
    }
    return out;
}

// JSON has no notation for NaN or infinity, so a mean, deviation or eta that could not be computed
// becomes null and the document stays readable by any parser.
nlohmann::ordered_json numberOrNull(double v) {
    return std::isfinite(v) ? nlohmann::ordered_json(v) : nlohmann::ordered_json(nullptr);
}

std::string estimateJson(const Estimation& e, const EstimationChoice& choice, const EstimateSettings& s, long maxIterations,
                         const std::string& dataName, int objects, int dimensions,
                         const std::vector<std::string>& commandLine) {
    using Json = nlohmann::ordered_json;
    // The ordered variant keeps keys in the order of insertion, so the order of the assignments
    // below is the order in the written file.
    Json j;
    j["program"] = "darvolune";
    j["version"] = version();
    j["command_line"] = commandLine;
    // The library reads a braced list as an object when each element is a pair starting with a
    // string, and as an array otherwise. So the outer list becomes an object, while {2, 8} inside
    // it becomes the array [2, 8].
    j["parameters"] = {{"clusters", {s.clusters.first, s.clusters.last}},
                       {"lambda", {s.lambda.first, s.lambda.last}},
                       {"lambda_values", s.lambdaValues},
                       {"starts", s.starts},
                       {"seed", s.seed},
                       {"splits", s.splits},
                       {"min_score", s.minScore},
                       {"max_iterations", maxIterations}};
    j["data"] = {{"file", dataName}, {"n", objects}, {"d", dimensions}};
    j["k"] = e.Ks;
    j["lambda"] = e.lambdas;
    Json eta = Json::array();
    for (double v : e.eta) eta.push_back(numberOrNull(v));
    j["eta"] = eta;
    // The grid is flattened into one array in the row order of the tsv, and each cell adds its
    // separate scores, one per repetition, from which a reader can judge the spread behind the
    // mean.
    Json cells = Json::array();
    for (std::size_t k = 0; k < e.Ks.size(); ++k) {
        for (std::size_t t = 0; t < e.lambdas.size(); ++t) {
            Json scores = Json::array();
            for (std::size_t r = 0; r < static_cast<std::size_t>(e.CVnum); ++r) scores.push_back(e.score(r, k, t));
            const int count = e.scatteredCount(k, t);
            cells.push_back({{"k", e.Ks[k]},
                             {"lambda", e.lambdas[t]},
                             {"score_mean", numberOrNull(e.mean(k, t))},
                             {"score_se", numberOrNull(e.sd(k, t))},
                             {"n_scattered", count < 0 ? Json(nullptr) : Json(count)},
                             {"scores", scores}});
        }
    }
    j["cells"] = cells;
    // The choice holds positions in e.Ks and e.lambdas, not values, and they may be used only when
    // found is set. With K running from 2, choice.k of 3 means K = 5.
    if (choice.found) {
        j["choice"] = {{"k", e.Ks[choice.k]},
                       {"lambda", e.lambdas[choice.t]},
                       {"score_mean", e.mean(choice.k, choice.t)},
                       {"reached_min_score", choice.reached},
                       {"skipped_cells", choice.skipped}};
    } else {
        j["choice"] = nullptr;
    }
    return j.dump(2) + "\n";
}

EstimateFormat parseEstimateFormat(const std::string& what, const std::string& text) {
    const std::string word = parseChoice(what, text, {"tsv", "classic", "json"});
    // The last branch takes whatever is neither of the first two words, so it relies on
    // parseChoice letting through just the listed ones. A new format needs a branch here, in
    // formatName and in outputsOfPart.
    return word == "tsv" ? EstimateFormat::Tsv : word == "classic" ? EstimateFormat::Classic : EstimateFormat::Json;
}

// These words are also stored in shard parts and compared again in outputsOfPart, so changing one
// makes existing parts unreadable.
const char* formatName(EstimateFormat format) {
    return format == EstimateFormat::Tsv ? "tsv" : format == EstimateFormat::Classic ? "classic" : "json";
}

// What shapes the outputs of a run once its estimation is computed: the parts of a run
// in shards carry it for the merge.
struct EstimateOutputs {
    EstimateSettings settings;
    EstimateFormat format = EstimateFormat::Tsv;
    std::string plot;   // empty: no picture
    bool choose = false;
    bool quiet = false;
    bool verbose = false;
    std::string data;   // DATA as given
    std::vector<std::string> commandLine;
};

std::string exactReal(double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%a", value);
    return buffer;
}

std::string annotationSetting(ReadFileOptions::Annotation annotation) {
    return annotation == ReadFileOptions::Annotation::Present ? "yes"
           : annotation == ReadFileOptions::Annotation::Absent ? "no"
                                                                 : "by the first rows";
}

// The settings a part carries beside the estimation's parameters; every part of one
// estimation has the same.
std::vector<std::pair<std::string, std::string>> partSettings(const EstimateOutputs& o, const CommonSettings& common,
                                                              const std::string& output) {
    // outputsOfPart looks most of these up by name, so a new output setting must be added on both
    // sides. An empty output, which means that the estimation is not written, is stored as "-",
    // since the reader refuses an empty name.
    return {{"command", "estimate"},
            {"annotation", annotationSetting(common.annotation)},
            {"format", formatName(o.format)},
            {"output", output.empty() ? "-" : output},
            {"plot", o.plot},
            {"choose", o.choose ? "yes" : "no"},
            {"min-score", exactReal(o.settings.minScore)},
            {"quiet", o.quiet ? "yes" : "no"},
            {"verbose", o.verbose ? "yes" : "no"}};
}

// The outputs back from a part's parameters and settings (Failure for a part whose
// settings are not those of darvolune estimate).
EstimateOutputs outputsOfPart(const EstimationPart& part, std::string& output) {
    // The pairs become a map for lookup by name; should a name occur twice, the first one counts.
    // A missing name ends in a Failure rather than a default, because a merge with guessed
    // settings would give other output than the single run.
    std::map<std::string, std::string> s(part.settings.begin(), part.settings.end());
    auto get = [&](const std::string& name) {
        const auto it = s.find(name);
        if (it == s.end()) throw Failure("the parts lack the setting " + name + " of darvolune estimate");
        return it->second;
    };
    // Accepts just the two words partSettings writes, so a damaged value is reported instead of
    // being read as no.
    auto yesNo = [&](const std::string& name) {
        const std::string v = get(name);
        if (v != "yes" && v != "no") throw Failure("the parts' setting " + name + " is neither yes nor no: " + v);
        return v == "yes";
    };
    // The grid, starts, seed and splits come from the estimation's own parameters and are not
    // stored a second time among the settings, so the two cannot disagree.
    const EstimationParameters& p = part.params;
    EstimateOutputs o;
    o.settings.clusters = IntegerRange{p.min_k, p.max_k};
    o.settings.lambda = RealRange{p.min_lambda, p.max_lambda};
    // Undoes the subtraction made in runEstimate: 6 values are stored as int_lambda 5 and become 6
    // again here.
    o.settings.lambdaValues = p.int_lambda + 1;
    o.settings.starts = p.EMnum;
    o.settings.seed = p.seed;
    o.settings.splits = p.CVnum;
    const std::string score = get("min-score");
    o.settings.minScore = std::strtod(score.c_str(), nullptr);
    // Writing the parsed number again must give the stored text exactly. This catches trailing
    // characters, text that is no number (strtod gives 0) and a decimal such as 0.8, which would
    // be rewritten in hexadecimal. A stored nan could pass that comparison, but the range test,
    // being negated, refuses it.
    if (exactReal(o.settings.minScore) != score || !(o.settings.minScore >= 0.0 && o.settings.minScore <= 1.0)) {
        throw Failure("the parts' min-score " + score + " is not a score written exactly");
    }
    const std::string format = get("format");
    if (format == "tsv") {
        o.format = EstimateFormat::Tsv;
    } else if (format == "classic") {
        o.format = EstimateFormat::Classic;
    } else if (format == "json") {
        o.format = EstimateFormat::Json;
    } else {
        throw Failure("the parts' format " + format + " is not one of darvolune estimate");
    }
    o.plot = get("plot");
    o.choose = yesNo("choose");
    o.quiet = yesNo("quiet");
    o.verbose = yesNo("verbose");
    // Parts keep the data name of the parameters and not the DATA argument itself, so this name is
    // what the suggested cluster command prints after a merge.
    o.data = p.oldDataFileName;
    o.commandLine = part.commandLine;
    // The destination goes back through the reference parameter because EstimateOutputs has no
    // field for it; the merge may replace it with a name of its own.
    output = get("output");
    if (output.empty()) throw Failure("the parts' output is empty");
    return o;
}

// The verbose console text of a run once its data is read.
void announceData(VerboseConsole& verbose, int objects, int dimensions) {
    // A merge passes the counts stored in the first part, since it does not read the matrix, and
    // so prints the same lines as a direct run.
    verbose.console().line();
    verbose.console().line("A data matrix of " + std::to_string(objects) + " objects each with " +
                           std::to_string(dimensions) + " dimensions successfully read in!!");
    verbose.console().line();
}

// Everything a run does once its estimation is computed, but the clustering: the "K="
// lines, the estimation in its format, the picture, the summary and the choice on
// standard error. With fromShares (a merge, or rank 0 of a parallel job) also what a
// single run prints while it computes: the repetition numbers and the warning about the
// starts at the iteration limit. Returns the public estimation and its choice.
std::pair<Estimation, EstimationChoice> reportEstimation(const EstimationParameters& params, const EstimationResults& results,
                                               int objects, int dimensions, const EstimateOutputs& o,
                                               Destination& estimation, VerboseConsole& verbose, Reporter& reporter,
                                               bool fromShares, bool thenCluster) {
    // A direct run prints these numbers through a callback as repetitions start, so only runs that
    // computed elsewhere need them here. Printing them in both cases would show each number twice.
    if (fromShares) {
        for (int r = 0; r < params.CVnum; ++r) verbose.console().line(std::to_string(r));
        if (results.startsAtLimit > 0) {
            reporter.warning(iterationLimitMessage(results.startsAtLimit, params.maxIterations));
        }
    }
    // The results are indexed from 0, so min_k is added to name the real K: with min_k 2, index 3
    // is K=5.
    for (int k = 0; k < results.numK; ++k) {
        verbose.console().line("K=" + std::to_string(params.min_k + k) + "\teta" +
                               formatDouble(results.eta[static_cast<std::size_t>(k)]));
    }
    // The choice is made on the public form of the results, and its positions are valid only for
    // this e; that is why the two are returned together.
    const Estimation e = publicEstimation(results, params.min_k, params.CVnum);
    const EstimationChoice choice = chooseKAndLambda(e, o.settings.minScore);
    const EstimateSettings& settings = o.settings;

    // The destination is closed when --then-cluster runs without -o and the clustering has
    // standard output. The estimation is then not written, but the choice below is still made and
    // reported.
    if (estimation.isOpen()) {
        switch (o.format) {
            case EstimateFormat::Tsv:
                estimation.commit(estimateTsv(e));
                break;
            case EstimateFormat::Classic:
                estimation.commit(reportText(params, results));
                break;
            case EstimateFormat::Json:
                estimation.commit(estimateJson(e, choice, settings, params.maxIterations, params.oldDataFileName,
                                               objects, dimensions, o.commandLine));
                break;
        }
    }
    if (!o.plot.empty()) {
        // The picture is drawn after the estimation has been committed, so a drawing failure does
        // not cost the computed scores. The error is thrown again with a note that the estimation
        // is complete, which tells the user that only the picture is missing.
        try {
            // The recommended cell, ringed in both panels.
            std::optional<ChosenCell> chosen;
            if (choice.found) chosen = ChosenCell{e.Ks[choice.k], e.lambdas[choice.t]};
            drawEstimationPicture(o.plot, params, results, chosen);
        } catch (const Failure& failure) {
            throw Failure(std::string(failure.what()) +
                          (estimation.isOpen() ? " (the estimation, " + estimation.describe() + ", is complete)" : ""));
        }
    }
    if (!o.quiet) {
        // The text is collected first and written with one call, so that other messages on
        // standard error are less likely to land in the middle of it.
        std::string text = "darvolune estimate: " + std::to_string(objects) + " genes x " +
                           std::to_string(dimensions) + " samples; K " + std::to_string(params.min_k) + " to " +
                           std::to_string(params.max_k) + ", " + std::to_string(settings.lambdaValues) +
                           " lambdas from " + shortest(params.min_lambda) + " to " + shortest(params.max_lambda) +
                           ", " + std::to_string(params.CVnum) + " splits, " + std::to_string(params.EMnum) +
                           " starts, seed " + std::to_string(params.seed) + "\n";
        if (estimation.isOpen()) {
            text += "  result: " + estimation.describe() + " (" + formatName(o.format) + ")";
            if (!o.plot.empty()) text += "; picture: " + o.plot;
            text += "\n";
        }
        std::fputs(text.c_str(), stderr);
    }
    // Without --choose or --then-cluster a grid with no usable cell is no error: the tables are
    // written and the choice goes back with found unset. Past this line a choice is required, so a
    // caller that asked for a clustering can index with it unchecked.
    if (!o.choose && !thenCluster) return {e, choice};

    if (!choice.found) throw Failure("no K and lambda can be chosen: no cell of the grid could be clustered");
    const int K = e.Ks[choice.k];
    const double lambda = e.lambdas[choice.t];
    if (choice.skipped > 0) {
        note("the choice leaves aside " + std::to_string(choice.skipped) + (choice.skipped == 1 ? " cell" : " cells") +
             " whose whole matrix leaves 1 or 2 genes scattered (a group of at most two genes scores 0)");
    }
    // With --min-score 0.8 and a best mean of 0.74, say, the run still goes on with the 0.74 cell,
    // and the warning tells the user that the threshold was missed.
    if (!choice.reached) {
        warn("no K reaches a mean score of " + shortest(settings.minScore) +
             " (--min-score): the highest-scoring cell is chosen");
    }
    // This is printed even with --quiet, because it is the answer that was asked for. It repeats
    // starts and seed so that the clustering can be run again; data from standard input has no
    // name to repeat, hence the placeholder DATA.
    std::fputs(("darvolune estimate: chosen K = " + std::to_string(K) + ", lambda = " + shortest(lambda) +
                " (mean score " + shortest(e.mean(choice.k, choice.t)) +
                ")\n  the same clustering: darvolune cluster -m penalized -k " + std::to_string(K) + " --lambda " +
                shortest(lambda) + " -n " + std::to_string(settings.starts) + " -s " + std::to_string(settings.seed) +
                " " + (o.data == "-" ? std::string("DATA") : o.data) + "\n")
                   .c_str(),
               stderr);
    return {e, choice};
}

// The command line without the options of a shard (--shard I/N, --shard-output PART),
// as the single run of the same estimation is written.
std::vector<std::string> withoutShardOptions(const std::vector<std::string>& words) {
    // For example, "darvolune estimate --shard 2/4 -o g.tsv x.txt" becomes "darvolune estimate -o
    // g.tsv x.txt".
    std::vector<std::string> out;
    bool ended = false;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        // After a bare -- the words are operands, so a data file that happens to be called --shard
        // is kept. The -- itself is kept too.
        if (!ended && w == "--") ended = true;
        if (!ended && (w == "--shard" || w == "--shard-output")) {
            // In this spelling the value is the next word, so it is skipped along with the option;
            // the form with an equals sign below is a single word.
            ++i;
            continue;
        }
        if (!ended && (w.rfind("--shard=", 0) == 0 || w.rfind("--shard-output=", 0) == 0)) continue;
        out.push_back(w);
    }
    return out;
}

}  // namespace

// Works in a fixed order: settle and check the options, open the outputs, read the matrix,
// compute, report, then cluster if asked. A shard returns after its part is written, and a rank
// with nothing to report returns after the computation.
int runEstimate(const std::vector<std::string>& args) {
    const auto started = std::chrono::steady_clock::now();
    const std::string command = "estimate";
    const ParsedOptions options = parseOptions(command, estimateOptionSpecs(), args);
    if (options.has("help")) {
        std::fputs(estimateHelp().c_str(), stdout);
        return 0;
    }
    const EstimateSettings settings = readEstimateSettings(command, options);
    const CommonSettings common = readCommonSettings(command, options);
    EstimateFormat format = EstimateFormat::Tsv;
    if (const auto v = options.value("format")) format = parseEstimateFormat(command + ": --format", *v);
    std::string plot;
    if (const auto v = options.value("plot")) {
        plot = *v;
        // The picture's name is checked now although it is drawn last, so that an ending that
        // cannot be drawn is refused before the computation.
        const std::string problem = estimationPictureProblem(plot);
        if (!problem.empty()) usageError(command, "--plot " + plot + ": " + problem);
    }
    const bool thenCluster = options.has("then-cluster");
    ClusterDestinations where;
    // The clustering options are refused rather than ignored without --then-cluster, so a user
    // does not wait for a file that will not come.
    if (!thenCluster) {
        for (const char* name : {"cluster-output", "cluster-format", "summary", "cluster-plot"}) {
            if (options.has(name)) usageError(command, "--" + std::string(name) + " belongs to --then-cluster");
        }
    } else {
        if (const auto v = options.value("cluster-output")) where.output = *v;
        if (const auto v = options.value("cluster-format")) {
            where.format = parseClusterFormat(command + ": --cluster-format", *v);
        }
        if (const auto v = options.value("summary")) {
            if (v->empty()) usageError(command, "--summary needs a file name");
            where.summary = *v;
        }
        if (const auto v = options.value("cluster-plot")) where.plot = *v;
        checkClusterDestinations(command, where, "--cluster-output", "--cluster-format", "--cluster-plot", "--summary");
    }
    // Without --then-cluster the estimation goes to -o (standard output by default); with
    // it, the clustering takes standard output unless --cluster-output names a file, and
    // the estimation is written when -o is given.
    std::string output = options.value("output").value_or(thenCluster && where.output == "-" ? "" : "-");
    // An empty name means inside this function that the estimation is not written, so an empty -o
    // given by the user must be caught here or it would silently drop the result.
    if (options.has("output") && output.empty()) usageError(command, options.spelling("output") + " needs a file name (or -)");
    // This can only come from an explicit "-o -": when both outputs are left at their defaults,
    // output is already empty and the clustering alone has standard output.
    if (thenCluster && output == "-" && where.output == "-") {
        usageError(command, "the estimation (" + options.spelling("output") +
                                " -) and the clustering (--cluster-output) cannot both go to standard output");
    }
    if (thenCluster && where.summary == "-" && output == "-") {
        usageError(command, "--summary - and the estimation cannot both go to standard output");
    }

    EstimateOutputs outputs;
    outputs.settings = settings;
    outputs.format = format;
    outputs.plot = plot;
    outputs.choose = options.has("choose");
    outputs.quiet = common.quiet;
    outputs.verbose = common.verbose;
    outputs.data = common.data;
    outputs.commandLine = invocation();

    // A shard computes its share and writes its part, no estimation; a parallel job's
    // ranks share the work out, rank 0 writing alone.
    const bool sharded = options.has("shard");
    EstimationShare share;
    std::string partName;
    if (sharded) {
        share = parseShare(*options.value("shard"));
        if (thenCluster) usageError(command, "--then-cluster with --shard: cluster once the parts are merged");
        if (parallelJob()) usageError(command, "--shard divides an estimation over separate runs: not under mpirun");
        if (common.data == "-") {
            usageError(command, "--shard reads DATA from a file (the part holds the digest of its bytes), not -");
        }
        // The index counts from 0 while the user counts from 1: shard 2/4 has index 1, and with -o
        // grid.tsv its part is named grid.tsv.shard-2-of-4.
        const std::string suffix =
            ".shard-" + std::to_string(share.index + 1) + "-of-" + std::to_string(share.count);
        if (const auto v = options.value("shard-output")) {
            // The test for empty must come first, because back() on an empty string is undefined.
            // A name ending in a slash is a directory and cannot hold the part.
            if (v->empty() || v->back() == '/') usageError(command, "--shard-output needs a file name");
            partName = *v;
        } else if (output != "-" && !output.empty()) {
            partName = output + suffix;
        } else {
            usageError(command,
                       "--shard with the estimation on standard output: name the part with --shard-output PART");
        }
        // Without the shard words the command line no longer differs from shard to shard on their
        // account, and the merged json shows the command of the single run.
        outputs.commandLine = withoutShardOptions(outputs.commandLine);
    } else if (options.has("shard-output")) {
        usageError(command, "--shard-output names the part of a shard: give --shard I/N too");
    }
    if (parallelJob() && common.data == "-") {
        usageError(command, "under mpirun every rank reads DATA: give a file, not -");
    }
    const bool writer = sharded || parallelRank() == 0;

    // Declared before the destinations, the part and the console, which all hold its address.
    // Locals are destroyed in reverse order, so the reporter outlives them, also when an exception
    // leaves the function.
    ProgramReporter reporter;
    Destination estimation;
    OutputFile part(&reporter);
    OpenedClusterOutputs opened;
    if (sharded) {
        // Created before the work, so that an unusable name is found at once.
        if (!part.open(partName)) throw Failure("cannot create the part " + partName + ": " + systemReason());
    } else if (writer) {
        // An empty output leaves the destination closed, and reportEstimation reads that state as
        // the request not to write the estimation.
        if (!output.empty()) estimation.open(output, "the estimation", &reporter);
        if (thenCluster) openClusterOutputs(where, opened, &reporter);
    }
    VerboseConsole verbose(common.verbose);
    // Its lines clear the progress line first (the console goes before the reporter).
    verbose.console().setNeighbour(&reporter);
    const int threads = common.threads > 0 ? common.threads : defaultThreadCount();
    ThreadPool pool(threads);
    const DataMatrix data = readInput(common, &pool);

    EstimationParameters params;
    params.oldDataFileName = inputName(common.data);
    params.clustMethod = 'p';
    params.min_k = static_cast<int>(settings.clusters.first);
    params.max_k = static_cast<int>(settings.clusters.last);
    params.min_lambda = settings.lambda.first;
    params.max_lambda = settings.lambda.last;
    // Stores the number of values less one, so the default 6 becomes 5; outputsOfPart adds the one
    // back.
    params.int_lambda = settings.lambdaValues - 1;
    params.EMnum = settings.starts;
    params.seed = settings.seed;
    params.CVnum = settings.splits;
    params.maxIterations = common.maxIterations;
    checkEstimationParameters(params);

    announceData(verbose, data.numObjects, data.numDimensions);
    // Bundles the parameters with what a reader of a part needs. A shard writes it out and a
    // parallel job passes it to the ranks; a run in one process goes on without using it.
    EstimationPart shares;
    shares.params = params;
    shares.objects = data.numObjects;
    shares.dimensions = data.numDimensions;
    shares.settings = partSettings(outputs, common, output);
    shares.commandLine = outputs.commandLine;
    if (sharded) {
        shares.share = share;
        writeShardPart(shares, part, partName, data, common.data, &pool, reporter, !common.quiet, common.quiet);
        return 0;
    }
    EstimationResults results;
    if (parallelJob()) {
        // A false result means this rank has nothing to report, so it ends successfully; going on
        // would report results it does not hold.
        if (!estimateOverRanks(shares, data, common.data, &pool, reporter, !common.quiet, nullptr, results)) return 0;
    } else {
        // Repetitions can start on several pool threads at once, so the lock keeps their console
        // lines apart. The callback refers to locals of this block, which stay alive until
        // computeEstimation has returned.
        std::mutex verboseMutex;
        EstimationProgress progress;
        progress.reporter = &reporter;
        if (verbose.on()) {
            progress.repetitionStarted = [&](int r) {
                std::lock_guard<std::mutex> lock(verboseMutex);
                verbose.console().line(std::to_string(r));
            };
        }
        if (!common.quiet) reporter.startProgressLine("estimating K and lambda");
        results = computeEstimation(data, params, &pool, &progress);
        // Stopped before the report so that the moving progress line does not mix with the text
        // that follows on standard error.
        reporter.stopProgressLine();
    }
    const auto [e, choice] = reportEstimation(params, results, data.numObjects, data.numDimensions, outputs,
                                              estimation, verbose, reporter, parallelJob(), thenCluster);
    if (!thenCluster) return 0;

    // Reached only with a found choice, since reportEstimation throws otherwise when a clustering
    // was asked for. The same starts and seed are used as in the cluster command it printed.
    ClusterSettings cluster;
    cluster.method = Method::Penalized;
    cluster.K = e.Ks[choice.k];
    cluster.lambda = e.lambdas[choice.t];
    cluster.starts = settings.starts;
    cluster.seed = settings.seed;
    const ClusterRun run = runClustering(data, cluster, common, &pool, reporter, verbose.console());
    writeClusterOutputs(data, run, cluster, common, where, opened, threads, started, &pool);
    return 0;
}

// Works from the stored parts alone, without the matrix. The first part supplies the settings for
// all, so the caller must have made sure that the parts agree. The final false means no clustering
// follows, in line with runEstimate, which refuses --then-cluster for shards.
int mergeEstimateParts(const EstimationPart& first, const EstimationResults& results, const std::string& output) {
    std::string partOutput;
    const EstimateOutputs outputs = outputsOfPart(first, partOutput);
    // A name given to the merge wins over the one stored by the shards.
    const std::string where = output.empty() ? partOutput : output;
    ProgramReporter reporter;
    Destination estimation;
    estimation.open(where, "the estimation", &reporter);
    VerboseConsole verbose(outputs.verbose);
    announceData(verbose, first.objects, first.dimensions);
    reportEstimation(first.params, results, first.objects, first.dimensions, outputs, estimation, verbose, reporter,
                     true, false);
    return 0;
}

// The options are printed from the table, but the rule of the choice is prose and must be kept in
// step with chooseKAndLambda. By that rule, best means of 0.93 for K=4, 0.84 for K=5 and 0.71 for
// K=6 give K=5 at a minimum of 0.8, though K=4 scores higher.
std::string estimateHelp() {
    return "usage: darvolune estimate [options] DATA\n"
           "\n"
           "Estimates K and lambda of penalized K-means on DATA (- reads standard input; gzip-\n"
           "compressed or not): for every K and every lambda of the grid, random splits into two\n"
           "halves are clustered and scored by how well one half's centres keep the other's groups\n"
           "together (1: perfectly). The estimation goes to standard output unless -o names a file.\n"
           "\n"
           "options:\n" +
           optionsHelp(estimateOptionSpecs()) +
           "\n"
           "The choice (--choose, --then-cluster): the largest K for which some lambda reaches a mean\n"
           "score of at least --min-score; for it the lambda of the highest mean score (ties to the\n"
           "larger lambda). Cells whose whole matrix leaves 1 or 2 genes scattered are left aside.\n"
           "When no K reaches the score, the highest-scoring cell is chosen, with a warning.\n"
           "\n"
           "tsv columns: k, lambda, score_mean, score_se, n_scattered, eta.\n"
           "\n"
           "examples:\n"
           "  darvolune estimate -k 2:6 --lambda 0.5:3 --choose genes.txt > grid.tsv\n"
           "  darvolune estimate --then-cluster -o grid.tsv --cluster-output clusters.tsv genes.txt\n";
}

}  // namespace darvolune::cli
