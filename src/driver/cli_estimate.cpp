// darvolune estimate [options] DATA: the cross-validated estimation of K and lambda for
// penalized K-means, written as tsv, classic (the estimation report) or json; the choice
// of K and lambda (--choose), and a clustering with it (--then-cluster).
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <mutex>

#include "common/error.hpp"
#include "common/format.hpp"
#include "darvolune/thread_pool.hpp"
#include "driver/cli.hpp"
#include "driver/cli_choice.hpp"
#include "driver/cli_cluster.hpp"
#include "driver/cli_formats.hpp"
#include "driver/cli_pictures.hpp"
#include "estimation/estimation.hpp"

namespace darvolune::cli {

namespace {

enum class EstimateFormat { Tsv, Classic, Json };

struct EstimateSettings {
    IntegerRange clusters{2, 8};
    RealRange lambda{0.5, 3.0};
    int lambdaValues = 6;
    int starts = 20;
    int seed = 1;
    int splits = 10;
    double minScore = 0.8;
};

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
    };
    for (const OptionSpec& s : commonOptionSpecs()) specs.push_back(s);
    return specs;
}

EstimateSettings readEstimateSettings(const std::string& command, const ParsedOptions& options) {
    EstimateSettings s;
    const std::vector<OptionSpec> specs = estimateOptionSpecs();
    auto what = [&](const std::string& name) { return command + ": " + optionLabel(specs, name); };
    if (const auto v = options.value("clusters")) s.clusters = parseIntegerRange(what("clusters"), *v, 1, 100000);
    if (const auto v = options.value("lambda")) {
        s.lambda = parseRealRange(what("lambda"), *v);
        if (!(s.lambda.first > 0.0)) usageError(command, "--lambda " + *v + ": the grid must lie above 0");
    }
    if (const auto v = options.value("lambda-values")) {
        s.lambdaValues = static_cast<int>(parseInteger(what("lambda-values"), *v, 2, 100000));
    }
    if (const auto v = options.value("starts")) s.starts = static_cast<int>(parseInteger(what("starts"), *v, 1, 2147483647));
    if (const auto v = options.value("seed")) {
        s.seed = static_cast<int>(parseInteger(what("seed"), *v, -2147483647LL - 1, 2147483647));
    }
    if (const auto v = options.value("splits")) s.splits = static_cast<int>(parseInteger(what("splits"), *v, 1, 1000000));
    if (const auto v = options.value("min-score")) {
        s.minScore = parseReal(what("min-score"), *v);
        if (s.minScore < 0.0 || s.minScore > 1.0) usageError(command, "--min-score " + *v + ": a score lies from 0 to 1");
    }
    return s;
}

// The results as the public interface holds them: the means and their standard errors in
// the report's order of operations.
Estimation publicEstimation(const EstimationResults& results, const EstimationParameters& params) {
    Estimation out;
    for (int k = 0; k < results.numK; ++k) out.Ks.push_back(params.min_k + k);
    out.lambdas = results.lambdas;
    out.CVnum = params.CVnum;
    out.scores = results.scores;
    out.eta = results.eta;
    out.scatteredCounts = results.scatteredCounts;
    out.startsAtLimit = results.startsAtLimit;
    const int grid = static_cast<int>(results.lambdas.size());
    const int reps = params.CVnum;
    for (int k = 0; k < results.numK; ++k) {
        for (int t = 0; t < grid; ++t) {
            double sum = 0.0;
            for (int r = 0; r < reps; ++r) sum += results.score(r, k, t);
            const double mean = sum / static_cast<double>(reps);
            double sd = std::nan("");
            if (reps >= 2) {
                double s = 0.0;
                for (int r = 0; r < reps; ++r) {
                    const double diff = results.score(r, k, t) - mean;
                    s += diff * diff;
                }
                sd = std::sqrt(s / static_cast<double>(reps - 1) / static_cast<double>(reps));
            }
            out.meanScores.push_back(mean);
            out.sdScores.push_back(sd);
        }
    }
    return out;
}

std::string estimateTsv(const Estimation& e) {
    std::string out = "k\tlambda\tscore_mean\tscore_se\tn_scattered\teta\n";
    for (std::size_t k = 0; k < e.Ks.size(); ++k) {
        for (std::size_t t = 0; t < e.lambdas.size(); ++t) {
            const int count = e.scatteredCount(k, t);
            out += std::to_string(e.Ks[k]) + "\t" + shortest(e.lambdas[t]) + "\t" + shortest(e.mean(k, t)) + "\t" +
                   shortest(e.sd(k, t)) + "\t" + (count < 0 ? std::string("NA") : std::to_string(count)) + "\t" +
                   shortest(e.eta[k]) + "\n";
        }
    }
    return out;
}

nlohmann::ordered_json numberOrNull(double v) {
    return std::isfinite(v) ? nlohmann::ordered_json(v) : nlohmann::ordered_json(nullptr);
}

std::string estimateJson(const Estimation& e, const Choice& choice, const EstimateSettings& s,
                         const CommonSettings& common, const DataMatrix& data) {
    using Json = nlohmann::ordered_json;
    Json j;
    j["program"] = "darvolune";
    j["version"] = version();
    j["command_line"] = invocation();
    j["parameters"] = {{"clusters", {s.clusters.first, s.clusters.last}},
                       {"lambda", {s.lambda.first, s.lambda.last}},
                       {"lambda_values", s.lambdaValues},
                       {"starts", s.starts},
                       {"seed", s.seed},
                       {"splits", s.splits},
                       {"min_score", s.minScore},
                       {"max_iterations", common.maxIterations}};
    j["data"] = {{"file", inputName(common.data)}, {"n", data.numObjects}, {"d", data.numDimensions}};
    j["k"] = e.Ks;
    j["lambda"] = e.lambdas;
    Json eta = Json::array();
    for (double v : e.eta) eta.push_back(numberOrNull(v));
    j["eta"] = eta;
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
    return word == "tsv" ? EstimateFormat::Tsv : word == "classic" ? EstimateFormat::Classic : EstimateFormat::Json;
}

}  // namespace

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
        const std::string problem = estimationPictureProblem(plot);
        if (!problem.empty()) usageError(command, "--plot " + plot + ": " + problem);
    }
    const bool thenCluster = options.has("then-cluster");
    ClusterDestinations where;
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
    if (options.has("output") && output.empty()) usageError(command, options.spelling("output") + " needs a file name (or -)");
    if (thenCluster && output == "-" && where.output == "-") {
        usageError(command, "the estimation (" + options.spelling("output") +
                                " -) and the clustering (--cluster-output) cannot both go to standard output");
    }
    if (thenCluster && where.summary == "-" && output == "-") {
        usageError(command, "--summary - and the estimation cannot both go to standard output");
    }

    ProgramReporter reporter;
    Destination estimation;
    if (!output.empty()) estimation.open(output, "the estimation", &reporter);
    OpenedClusterOutputs opened;
    if (thenCluster) openClusterOutputs(where, opened, &reporter);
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
    params.int_lambda = settings.lambdaValues - 1;
    params.EMnum = settings.starts;
    params.seed = settings.seed;
    params.CVnum = settings.splits;
    params.maxIterations = common.maxIterations;
    checkEstimationParameters(params);

    verbose.console().line();
    verbose.console().line("A data matrix of " + std::to_string(data.numObjects) + " objects each with " +
                           std::to_string(data.numDimensions) + " dimensions successfully read in!!");
    verbose.console().line();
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
    const EstimationResults results = computeEstimation(data, params, &pool, &progress);
    reporter.stopProgressLine();
    for (int k = 0; k < results.numK; ++k) {
        verbose.console().line("K=" + std::to_string(params.min_k + k) + "\teta" +
                               formatDouble(results.eta[static_cast<std::size_t>(k)]));
    }
    const Estimation e = publicEstimation(results, params);
    const Choice choice = chooseKAndLambda(e, settings.minScore);

    if (estimation.isOpen()) {
        switch (format) {
            case EstimateFormat::Tsv:
                estimation.commit(estimateTsv(e));
                break;
            case EstimateFormat::Classic:
                estimation.commit(reportText(params, results));
                break;
            case EstimateFormat::Json:
                estimation.commit(estimateJson(e, choice, settings, common, data));
                break;
        }
    }
    if (!plot.empty()) {
        EstimateOptions plotOptions;
        plotOptions.minK = params.min_k;
        plotOptions.maxK = params.max_k;
        plotOptions.minLambda = params.min_lambda;
        plotOptions.maxLambda = params.max_lambda;
        plotOptions.lambdaIntervals = params.int_lambda;
        plotOptions.EMnum = params.EMnum;
        plotOptions.seed = params.seed;
        plotOptions.CVnum = params.CVnum;
        plotOptions.maxIterations = params.maxIterations;
        try {
            EstimationPlotOptions drawn;
            drawn.dataName = params.oldDataFileName;
            // The recommended cell, ringed in both panels.
            if (choice.found) drawn.choice = EstimationPlotOptions::Choice{e.Ks[choice.k], e.lambdas[choice.t]};
            drawEstimationPicture(plot, e, plotOptions, drawn);
        } catch (const Failure& failure) {
            throw Failure(std::string(failure.what()) +
                          (estimation.isOpen() ? " (the estimation, " + estimation.describe() + ", is complete)" : ""));
        }
    }
    if (!common.quiet) {
        std::string text = "darvolune estimate: " + std::to_string(data.numObjects) + " genes x " +
                           std::to_string(data.numDimensions) + " samples; K " + std::to_string(params.min_k) +
                           " to " + std::to_string(params.max_k) + ", " + std::to_string(settings.lambdaValues) +
                           " lambdas from " + shortest(params.min_lambda) + " to " + shortest(params.max_lambda) +
                           ", " + std::to_string(params.CVnum) + " splits, " + std::to_string(params.EMnum) +
                           " starts, seed " + std::to_string(params.seed) + "\n";
        if (estimation.isOpen()) {
            text += "  result: " + estimation.describe() + " (" +
                    (format == EstimateFormat::Tsv ? "tsv" : format == EstimateFormat::Classic ? "classic" : "json") +
                    ")";
            if (!plot.empty()) text += "; picture: " + plot;
            text += "\n";
        }
        std::fputs(text.c_str(), stderr);
    }
    if (!options.has("choose") && !thenCluster) return 0;

    if (!choice.found) throw Failure("no K and lambda can be chosen: no cell of the grid could be clustered");
    const int K = e.Ks[choice.k];
    const double lambda = e.lambdas[choice.t];
    if (choice.skipped > 0) {
        note("the choice leaves aside " + std::to_string(choice.skipped) + (choice.skipped == 1 ? " cell" : " cells") +
             " whose whole matrix leaves 1 or 2 genes scattered (a group of at most two genes scores 0)");
    }
    if (!choice.reached) {
        warn("no K reaches a mean score of " + shortest(settings.minScore) +
             " (--min-score): the highest-scoring cell is chosen");
    }
    std::fputs(("darvolune estimate: chosen K = " + std::to_string(K) + ", lambda = " + shortest(lambda) +
                " (mean score " + shortest(e.mean(choice.k, choice.t)) + ")\n  the same clustering: darvolune cluster -m penalized -k " +
                std::to_string(K) + " --lambda " + shortest(lambda) + " -n " + std::to_string(settings.starts) +
                " -s " + std::to_string(settings.seed) + " " + (common.data == "-" ? std::string("DATA") : common.data) + "\n")
                   .c_str(),
               stderr);
    if (!thenCluster) return 0;

    ClusterSettings cluster;
    cluster.method = Method::Penalized;
    cluster.K = K;
    cluster.lambda = lambda;
    cluster.starts = settings.starts;
    cluster.seed = settings.seed;
    const ClusterRun run = runClustering(data, cluster, common, &pool, reporter, verbose.console());
    writeClusterOutputs(data, run, cluster, common, where, opened, threads, started, &pool);
    return 0;
}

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
