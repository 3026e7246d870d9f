#include "driver/driver.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "common/error.hpp"
#include "common/format.hpp"
#include "common/thread_pool.hpp"
#include "driver/parameter_checks.hpp"
#include "driver/program_reporter.hpp"
#include "estimation/estimation.hpp"
#include "estimation/report_plot.hpp"
#include "input/data_reader.hpp"
#include "runs/heatmap.hpp"
#include "runs/runs.hpp"

#ifndef DARVOLUNE_VERSION
#define DARVOLUNE_VERSION "unknown"
#endif

namespace darvolune {

int convertInteger(const std::string& text) {
    // glibc's atoi is strtol truncated to int.
    return static_cast<int>(std::strtol(text.c_str(), nullptr, 10));
}

double convertReal(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

std::string bannerText() {
    auto line = [](const std::string& lead, const std::string& text, int length) {
        std::string s = lead + text;
        // A tab counts as one character of the line's length.
        s.append(static_cast<std::size_t>(length) - s.size(), ' ');
        return s + "\n";
    };
    const std::string stars(61, '*');
    const std::string seven(7, ' ');
    const std::string ten(10, ' ');
    const std::string item = "\t\t     ";
    return stars + "\n" + line(seven, "Package for Darvolune clustering", 61) + line(seven, "1. Clustering routine:", 61) +
           line(item, "p: Penalized K-means", 58) + line(item, "w: Penalized and weighted K-means", 58) +
           line(item, "k: K-means", 58) + line(item, "m: K-medoids", 58) +
           line(seven, "2. Estimation of K and lambda in Darvolune", 61) +
           line(seven, "3. 'penalized K-means' or 'penalized and weighted", 61) +
           line(ten, "K-means' with the best K and lambda selection", 61) + line(ten, "(1 and 2 combined).", 61) +
           line("", "", 61) + line(std::string(37, ' '), "by Marten O. Vasko", 61) +
           line(std::string(46, ' '), "4/17/2006", 61) + stars + "\n\n";
}

std::string usageText() {
    return "usage: darvolune [options] routineNum workingDir oldDataFileName clustMethod arguments...\n"
           "\n"
           "  routine 1 (clustering):\n"
           "    1 workingDir dataFile k K EMnum seed                       K-means\n"
           "    1 workingDir dataFile m K EMnum seed                       K-medoids (medians)\n"
           "    1 workingDir dataFile p K EMnum seed lambda                penalized K-means\n"
           "    1 workingDir dataFile w K EMnum seed lambda alpha tau priorInfoFile\n"
           "                                                               penalized and weighted K-means\n"
           "  routines 2 and 3 (estimation of K and lambda):\n"
           "    2 workingDir dataFile p min_k max_k min_lambda max_lambda int_lambda EMnum seed CVnum\n"
           "    2 workingDir dataFile k|m min_k max_k EMnum seed CVnum subPerc   (echo only)\n"
           "\n"
           "  workingDir is a prefix of every file name and ends with its separator (for example out/).\n"
           "\n"
           "options:\n"
           "  --threads N      use N threads (default: all hardware threads)\n"
           "  --plot           also draw a picture of the result (routine 1: PNG heatmap; routines 2, 3: SVG)\n"
           "  --annotation     plain tables only: the second column is an annotation\n"
           "  --no-annotation  plain tables only: the second column is the first value column\n"
           "  --max-iterations N\n"
           "                   end a random start after N iterations (default 100000)\n"
           "  --help, -h       show this text\n"
           "  --version        show the version\n";
}

int requiredArguments(int routineNum, char method) {
    if (routineNum == 1) {
        if (method == 'k' || method == 'm') return 7;
        if (method == 'p') return 8;
        if (method == 'w') return 11;
    } else if (routineNum == 2 || routineNum == 3) {
        if (method == 'k' || method == 'm') return 10;
        if (method == 'p') return 12;
    }
    return 4;
}

namespace {

struct Options {
    int threads = 0;
    bool plot = false;
    bool noAnnotation = false;
    long maxIterations = kDefaultMaxIterations;
    bool annotation = false;
};

class Echo {
public:
    Echo(const std::vector<std::string>& positional, Console& console) : args_(positional), console_(console) {}
    int integer(const char* label, std::size_t position) {
        const int v = convertInteger(args_[position - 1]);
        console_.line(std::string(label) + std::to_string(v));
        return v;
    }
    double real(const char* label, std::size_t position) {
        const double v = convertReal(args_[position - 1]);
        console_.line(std::string(label) + formatDouble(v));
        return v;
    }

private:
    const std::vector<std::string>& args_;
    Console& console_;
};

}  // namespace

int runProgram(const std::vector<std::string>& args, Console& console) {
    Options options;
    std::size_t first = 0;
    while (first < args.size()) {
        const std::string& a = args[first];
        if (a == "--help" || a == "-h") {
            console.write(usageText());
            return 0;
        }
        if (a == "--version") {
            console.line(std::string("darvolune ") + DARVOLUNE_VERSION);
            return 0;
        }
        if (a == "--") {
            ++first;
            break;
        }
        if (a.rfind("--threads", 0) == 0) {
            std::string value;
            if (a.size() > 9 && a[9] == '=') {
                value = a.substr(10);
            } else if (a.size() == 9 && first + 1 < args.size()) {
                value = args[++first];
            } else {
                throw Failure("--threads needs a number of threads\n" + usageText(), 2);
            }
            char* end = nullptr;
            const long n = std::strtol(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0' || n < 1 || n > 4096) {
                throw Failure("--threads " + value + ": the number of threads must be a whole number from 1 to 4096", 2);
            }
            options.threads = static_cast<int>(n);
            ++first;
            continue;
        }
        if (a.rfind("--max-iterations", 0) == 0 && (a.size() == 16 || a[16] == '=')) {
            std::string value;
            if (a.size() > 16) {
                value = a.substr(17);
            } else if (first + 1 < args.size()) {
                value = args[++first];
            } else {
                throw Failure("--max-iterations needs a number of iterations\n" + usageText(), 2);
            }
            char* end = nullptr;
            errno = 0;
            const long long n = std::strtoll(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0' || errno != 0 || n < 1) {
                throw Failure("--max-iterations " + value + ": the limit must be a whole number of at least 1", 2);
            }
            options.maxIterations = static_cast<long>(n);
            ++first;
            continue;
        }
        if (a == "--plot") {
            options.plot = true;
            ++first;
            continue;
        }
        if (a == "--no-annotation" || a == "--annotation") {
            (a == "--annotation" ? options.annotation : options.noAnnotation) = true;
            if (options.annotation && options.noAnnotation) {
                throw Failure("--annotation and --no-annotation contradict each other: give one of them\n" + usageText(), 2);
            }
            ++first;
            continue;
        }
        if (a.size() > 1 && a[0] == '-' && a[1] == '-') throw Failure("unknown option " + a + "\n" + usageText(), 2);
        break;
    }
    const std::vector<std::string> positional(args.begin() + static_cast<std::ptrdiff_t>(first), args.end());
    const int routineNum = positional.empty() ? 0 : convertInteger(positional[0]);
    const char method = positional.size() >= 4 && !positional[3].empty() ? positional[3][0] : '\0';
    const int needed = requiredArguments(routineNum, method);
    if (static_cast<int>(positional.size()) < needed) {
        throw Failure("expected " + std::to_string(needed) + " arguments for this routine and method, got " +
                          std::to_string(positional.size()) + "\n" + usageText(),
                      2);
    }

    console.write(bannerText());
    switch (routineNum) {
        case 1:
            console.line("routineNum: 1 (perform clustering)");
            break;
        case 2:
            console.line("routineNum: 2 (estimate parameters k and/or lambda)");
            break;
        case 3:
            console.line("routineNum: 3 (estimate parameters k and/or lambda and perform clustering)");
            break;
        default:
            break;
    }
    const std::string& workingDir = positional[1];
    const std::string& oldDataFileName = positional[2];
    console.line("workingDir: " + workingDir);
    console.line("oldDataFileName: " + oldDataFileName);
    console.line(std::string("clustMethod: ") + std::string(1, method));

    // Arguments that would give nonsense are refused before the data file is read.
    checkArguments(routineNum, method, positional);

    const std::string path = workingDir + oldDataFileName;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) {
        const std::string reason = systemReason();
        console.line("Failed reading " + path);
        console.pause();
        throw Failure("cannot open the data file " + path + ": " + reason + workingDirHint(workingDir, oldDataFileName));
    }
    ReadOptions readOptions;
    readOptions.noAnnotation = options.noAnnotation;
    readOptions.annotation = options.annotation;
    ThreadPool threads(options.threads > 0 ? options.threads : defaultThreadCount());
    ThreadPool* pool = &threads;
    ProgramReporter reporter;
    // Console lines clear the progress line first; unset before the reporter goes.
    struct Neighbour {
        Console& console;
        ~Neighbour() { console.setNeighbour(nullptr); }
    } neighbour{console};
    console.setNeighbour(&reporter);
    const DataMatrix data = readDataMatrix(file.get(), path, readOptions, pool);
    file.reset();
    if (const std::string message = genesWithoutValuesMessage(data); !message.empty()) warn(message);
    console.line();
    console.line("A data matrix of " + std::to_string(data.numObjects) + " objects each with " +
                 std::to_string(data.numDimensions) + " dimensions successfully read in!!");
    console.line();

    Echo echo(positional, console);
    if (routineNum == 1 && (method == 'k' || method == 'm' || method == 'p' || method == 'w')) {
        RunParameters params;
        params.workingDir = workingDir;
        params.oldDataFileName = oldDataFileName;
        params.clustMethod = method;
        params.maxIterations = options.maxIterations;
        params.K = echo.integer("K: ", 5);
        params.EMnum = echo.integer("EMnum: ", 6);
        params.seed = echo.integer("seed: ", 7);
        RunOutput output;
        if (method == 'k' || method == 'm') {
            console.line();
            console.line();
            output = runKmeans(data, params, console, pool, &reporter);
        } else if (method == 'p') {
            params.lambda = echo.real("lambda: ", 8);
            console.line();
            console.line();
            output = runPenalizedKmeans(data, params, console, pool, &reporter);
        } else {
            params.lambda = echo.real("lambda: ", 8);
            params.alpha = echo.real("alpha: ", 9);
            params.tau = echo.real("tau: ", 10);
            params.priorInfoFileName = positional[10];
            console.line("priorInfoFileName: " + params.priorInfoFileName);
            console.line();
            console.line();
            console.line();
            output = runPenalizedWeightedKmeans(data, params, console, pool, &reporter);
        }
        if (options.plot) {
            // The result file is complete before the picture is drawn, and stays when it fails.
            try {
                ClusterPictureInfo info;
                info.dataName = oldDataFileName;
                info.method = method;
                info.K = params.K;
                info.lambda = params.lambda;
                info.seed = params.seed;
                writeHeatmap(pictureFileName(output.fileName, oldDataFileName, ".png"), data, output, info);
                writeProfiles(pictureFileName(output.fileName, oldDataFileName, "_profiles.png"), data, output, info);
            } catch (const Failure& failure) {
                throw Failure(std::string(failure.what()) + " (the result file " + output.fileName + " is complete)");
            }
        }
    } else if ((routineNum == 2 || routineNum == 3) && (method == 'k' || method == 'm')) {
        echo.integer("min_k: ", 5);
        echo.integer("max_k: ", 6);
        echo.integer("EMnum: ", 7);
        echo.integer("seed: ", 8);
        echo.integer("CVnum: ", 9);
        echo.real("subPerc: ", 10);
        console.line();
        console.line();
        warn(echoOnlyNote(routineNum, method));
    } else if ((routineNum == 2 || routineNum == 3) && method == 'p') {
        EstimationParameters params;
        params.workingDir = workingDir;
        params.oldDataFileName = oldDataFileName;
        params.clustMethod = method;
        params.maxIterations = options.maxIterations;
        params.min_k = echo.integer("min_k: ", 5);
        params.max_k = echo.integer("max_k: ", 6);
        params.min_lambda = echo.real("min_lambda: ", 7);
        params.max_lambda = echo.real("max_lambda: ", 8);
        params.int_lambda = echo.integer("int_lambda: ", 9);
        params.EMnum = echo.integer("EMnum: ", 10);
        params.seed = echo.integer("seed: ", 11);
        params.CVnum = echo.integer("CVnum: ", 12);
        console.line();
        console.line();
        EstimationResults results;
        reporter.startProgressLine("estimating K and lambda");
        const std::string report =
            estimateKAndLambda(data, params, console, pool, options.plot ? &results : nullptr, &reporter);
        reporter.stopProgressLine();
        if (options.plot) {
            // The report is complete before the picture is drawn, and stays when it fails.
            try {
                writeEstimationPlot(estimationSvgFileName(report, oldDataFileName), params, results);
            } catch (const Failure& failure) {
                throw Failure(std::string(failure.what()) + " (the report " + report + " is complete)");
            }
        }
    } else {
        // The echo above stays as it was; that nothing ran is a bad command line.
        throw Failure(selectsNothingMessage(routineNum, positional[3]), 2);
    }
    return 0;
}

}  // namespace darvolune
