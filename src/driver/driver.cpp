/*
 * Turns a command line into one run of the program. A subcommand word in first place hands
 * everything to cli; otherwise runProgram reads the options, counts, echoes and checks the
 * positional arguments, reads the data matrix and calls the run function of the row that
 * findMethod picks from the method table. The order matters: the count check makes the later reads
 * by position valid, and arguments that fail the checks cost no reading of data. A refusal leaves
 * as a Failure, with status 2 for a bad command line, for the caller to report.
 */
#include "driver/driver.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "common/error.hpp"
#include "common/thread_pool.hpp"
#include "driver/methods.hpp"
#include "driver/distributed.hpp"
#include "driver/cli.hpp"
#include "driver/parameter_checks.hpp"
#include "driver/program_reporter.hpp"
#include "input/data_reader.hpp"
#include "runs/runs.hpp"

#ifndef DARVOLUNE_VERSION
// Applies when the build does not define the version: --version then prints "darvolune unknown".
#define DARVOLUNE_VERSION "unknown"
#endif

namespace darvolune {

// Nothing is reported for bad text, so a 0 from here may mean "0" or no number at all. With a
// 64-bit long, a value beyond int keeps its low 32 bits: 4294967298 becomes 2.
int convertInteger(const std::string& text) {
    // glibc's atoi is strtol truncated to int.
    return static_cast<int>(std::strtol(text.c_str(), nullptr, 10));
}

double convertReal(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

std::string bannerText() {
    // Pads lead and text with blanks up to length characters. The two together must not be longer,
    // because the difference is unsigned and would wrap to a huge count. For "k: K-means" the lead
    // item has 7 characters and the text 10, so 41 blanks bring the line to 58.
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

// Also appended to Failure messages about a badly formed command line. The routine and method
// lines come from the method table, so a new row appears by itself; a new option has to be written
// into this text.
std::string usageText() {
    return "usage: darvolune [options] routineNum workingDir oldDataFileName clustMethod arguments...\n"
           "\n" +
           methodUsageLines() +
           "\n"
           "  workingDir is a prefix of every file name and ends with its separator (for example out/).\n"
           "\n"
           "options:\n"
           "  --threads N      use N threads (default: the CPUs this process may run on, its CPU affinity)\n"
           "  --plot           also draw a picture of the result (routine 1: PNG heatmap; routines 2, 3: SVG)\n"
           "  --annotation     plain tables only: the second column is an annotation\n"
           "  --no-annotation  plain tables only: the second column is the first value column\n"
           "  --max-iterations N\n"
           "                   end a random start after N iterations (default 100000)\n"
           "  --shard I/N      routines 2, 3: compute shard I of N of the estimation and write its part\n"
           "                   (the report's name + .shard-I-of-N) instead of the report\n"
           "  --shard-output PART\n"
           "                   the part's file name\n"
           "  --help, -h       show this text\n"
           "  --version        show the version\n"
           "\n"
           "darvolune merge [--plot] -o REPORT PART...   the report of an estimation run in shards\n";
}

// With fewer than four arguments runProgram passes the method '\0', which no row has. The answer
// is then 4, the count check fails, and code after that check can rely on positional[0] to
// positional[3].
int requiredArguments(int routineNum, char method) {
    const MethodSpec* spec = findMethod(routineNum, method);
    return spec != nullptr ? argumentCount(*spec) : 4;
}

namespace {

struct Options {
    // 0 stands for no --threads option, which itself accepts 1 to 4096; defaultThreadCount decides
    // then.
    int threads = 0;
    bool plot = false;
    // Once the options are read, at most one of noAnnotation and annotation is true.
    bool noAnnotation = false;
    long maxIterations = kDefaultMaxIterations;
    bool annotation = false;
    DistributionOptions distribution;
};

}  // namespace

int runProgram(const std::vector<std::string>& args, Console& console) {
    // A word first (darvolune cluster ...) selects a subcommand; a routine number or an
    // option first, the classic command line.
    if (!args.empty() && cli::isSubcommandWord(args[0])) return cli::runSubcommand(args);
    Options options;
    std::size_t first = 0;
    // Options are taken from left to right, and a branch that goes on leaves first just past what
    // it used. --help and --version return at once, so nothing after them is looked at, while a
    // faulty option before them is still refused.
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
        // Ends the options: the next argument is positional even if it starts with two dashes.
        if (a == "--") {
            ++first;
            break;
        }
        // Takes --threads 8 and --threads=8. Other words with this beginning, such as --threads8,
        // reach the last branch and are refused there, not as an unknown option.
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
            // errno is not needed: for a number out of range strtol returns LONG_MAX or LONG_MIN,
            // and both fail the test for 1 to 4096. Testing *end refuses trailing text, as in
            // "8x".
            const long n = std::strtol(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0' || n < 1 || n > 4096) {
                throw Failure("--threads " + value + ": the number of threads must be a whole number from 1 to 4096", 2);
            }
            options.threads = static_cast<int>(n);
            ++first;
            continue;
        }
        // The name has 16 characters, so a value after '=' starts at 17. A longer word without '='
        // falls through to the unknown options.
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
            // There is no upper limit here to catch an overflow, for which strtoll returns a
            // valid-looking largest value. Only errno tells, and it must be cleared first because
            // strtoll does not reset it.
            errno = 0;
            const long long n = std::strtoll(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0' || errno != 0 || n < 1) {
                throw Failure("--max-iterations " + value + ": the limit must be a whole number of at least 1", 2);
            }
            options.maxIterations = static_cast<long>(n);
            ++first;
            continue;
        }
        // Moves first itself when it takes the option, so there is no increment here.
        if (parseDistributionOption(args, first, options.distribution, console)) continue;
        if (a == "--plot") {
            options.plot = true;
            ++first;
            continue;
        }
        if (a == "--no-annotation" || a == "--annotation") {
            (a == "--annotation" ? options.annotation : options.noAnnotation) = true;
            // Tested after either option is set, so their order makes no difference.
            if (options.annotation && options.noAnnotation) {
                throw Failure("--annotation and --no-annotation contradict each other: give one of them\n" + usageText(), 2);
            }
            ++first;
            continue;
        }
        // A word with a single dash ends the options instead: "-1" becomes the first positional
        // argument and is converted as the routine number.
        if (a.size() > 1 && a[0] == '-' && a[1] == '-') throw Failure("unknown option " + a + "\n" + usageText(), 2);
        break;
    }
    const std::vector<std::string> positional(args.begin() + static_cast<std::ptrdiff_t>(first), args.end());
    const int routineNum = positional.empty() ? 0 : convertInteger(positional[0]);
    // Only the first character counts, so "penalized" selects p. An empty or absent argument gives
    // '\0'.
    const char method = positional.size() >= 4 && !positional[3].empty() ? positional[3][0] : '\0';
    const int needed = requiredArguments(routineNum, method);
    // Only too few arguments are refused here. The check comes before the banner, so such a run
    // prints no banner.
    if (static_cast<int>(positional.size()) < needed) {
        throw Failure("expected " + std::to_string(needed) + " arguments for this routine and method, got " +
                          std::to_string(positional.size()) + "\n" + usageText(),
                      2);
    }

    console.write(bannerText());
    // An unknown number gets no line and is not refused at this point; if it passes
    // checkArguments, the failed search for a table row below stops it.
    if (const RoutineSpec* routine = findRoutine(routineNum)) {
        console.line("routineNum: " + std::to_string(routine->number) + " (" + routine->echo + ")");
    }
    const std::string& workingDir = positional[1];
    const std::string& oldDataFileName = positional[2];
    console.line("workingDir: " + workingDir);
    console.line("oldDataFileName: " + oldDataFileName);
    console.line(std::string("clustMethod: ") + std::string(1, method));

    // Arguments that would give nonsense are refused before the data file is read.
    checkArguments(routineNum, method, positional);
    checkDistributionOptions(options.distribution, routineNum, method);

    // Joined without adding a separator: "out/" and "a.txt" give "out/a.txt", but "out" and
    // "a.txt" give "outa.txt".
    const std::string path = workingDir + oldDataFileName;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) {
        // Taken straight after fopen, since the console output that follows may change errno.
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
        // Declared after reporter, this object is destroyed before it, also when an exception
        // leaves the function. Otherwise the caller's console would keep a pointer to a reporter
        // that is gone.
        ~Neighbour() { console.setNeighbour(nullptr); }
    } neighbour{console};
    console.setNeighbour(&reporter);
    readOptions.reporter = &reporter;
    const DataMatrix data = readDataMatrix(file.get(), path, readOptions, pool);
    // The open file is not needed past this point; the run is given the path.
    file.reset();
    if (const std::string message = genesWithoutValuesMessage(data); !message.empty()) reporter.warning(message);
    console.line();
    console.line("A data matrix of " + std::to_string(data.numObjects) + " objects each with " +
                 std::to_string(data.numDimensions) + " dimensions successfully read in!!");
    console.line();

    const MethodSpec* spec = findMethod(routineNum, method);
    // The echo above stays as it was; that nothing runs is a bad command line.
    if (spec == nullptr) throw Failure(selectsNothingMessage(routineNum, positional[3]), 2);
    // Keeps pointers to the strings in positional, which therefore has to live until the run is
    // over.
    const MethodArguments arguments(*spec, positional);
    arguments.echo(console);
    // Values are matched to the members by position, so their order here must follow that of
    // MethodRun.
    MethodRun run{*spec,   routineNum, workingDir, oldDataFileName, arguments, data, console, pool, reporter,
                  options.maxIterations, options.plot, options.distribution, path, readOptions};
    spec->run(run);
    return 0;
}

}  // namespace darvolune
