/*
 * Divides the estimation of K and lambda over separate runs (--shard I/N) or over the ranks of a
 * parallel job, and joins the shares into one result. Either way a share is computed into an
 * EstimationPart and turned to text by partText; parsePart and mergeParts bring the parts
 * together, in runMergeCommand for separate runs and in rank 0 for a parallel job. Both then end
 * in finishEstimation, which gives the console text, report and picture of a single run. Output
 * files are opened before the estimation and committed after it, so that an unusable name costs no
 * work.
 */
#include "driver/distributed.hpp"

#include <cstdlib>
#include <exception>
#include <fstream>
#include <sstream>

#include "common/error.hpp"
#include "common/output_file.hpp"
#include "common/thread_pool.hpp"
#include "driver/cli.hpp"
#include "driver/pictures.hpp"
#include "driver/program_reporter.hpp"
#include "engines/result.hpp"
#include "estimation/report_plot.hpp"
#include "estimation/shards.hpp"

namespace darvolune {

namespace {

// Shares are counted from 0 inside and from 1 in messages: index 1 with count 5 gives "shard 2 of
// 5".
std::string shardName(const EstimationShare& share) {
    return "shard " + std::to_string(share.index + 1) + " of " + std::to_string(share.count);
}

// A reporter that passes on everything but warnings (a parallel job warns once, after
// the merge, about all its ranks).
class WithoutWarnings final : public Reporter {
public:
    // Holds a reference, so the inner reporter must outlive this one.
    explicit WithoutWarnings(Reporter& inner) : inner_(inner) {}
    void warning(const std::string&) override {}
    void progress(std::size_t done, std::size_t total) override { inner_.progress(done, total); }
    bool cancelled() override { return inner_.cancelled(); }

private:
    Reporter& inner_;
};

// These pairs travel with the part. They hold no "command" entry, which is how runMergeCommand
// tells them from the parts of darvolune estimate. When both annotation flags are set, annotation
// wins.
std::vector<std::pair<std::string, std::string>> settingsOf(int routineNum, const ReadOptions& readOptions) {
    return {{"routine", std::to_string(routineNum)},
            {"annotation", readOptions.annotation     ? "yes"
                           : readOptions.noAnnotation ? "no"
                                                      : "by the first rows"}};
}

// What a single run prints and writes once its estimation is computed: the repetition
// numbers (all printed before the "K=" lines), the warning about the iteration limit,
// the "K=" lines, the report's rows; then the picture.
void finishEstimation(const EstimationParameters& params, const EstimationResults& results, OutputFile& report,
                      const std::string& reportName, bool plot, Console& console, Reporter& reporter) {
    // With CVnum 3 this prints 0, 1 and 2, each on its own line.
    for (int r = 0; r < params.CVnum; ++r) console.line(std::to_string(r));
    if (results.startsAtLimit > 0) reporter.warning(iterationLimitMessage(results.startsAtLimit, params.maxIterations));
    for (const std::string& line : etaLines(params, results)) console.line(line);
    report.write(reportRows(params, results));
    // Committed before the picture is drawn, so a picture that fails cannot cost the report; the
    // message below tells the user that the report is there.
    if (!report.commit()) throw Failure("cannot write the estimation report " + reportName + ": " + systemReason());
    if (plot) {
        try {
            const PictureFunctions& draw = pictures();
            draw.estimationPlot(draw.estimationSvgFileName(reportName, params.oldDataFileName), params, results,
                                std::nullopt);
        } catch (const Failure& failure) {
            throw Failure(std::string(failure.what()) + " (the report " + reportName + " is complete)");
        }
    }
}

// Creates the report and writes its header line, as a single run does before its work.
void openReport(OutputFile& report, const std::string& name, const EstimationParameters& params) {
    // Leaves the report open and uncommitted: finishEstimation adds the rows and commits it. The
    // flush brings a write error to light before the long computation instead of after it.
    if (!report.open(name)) throw Failure("cannot create the estimation report " + name + ": " + systemReason());
    report.write(reportHeader(params));
    if (!report.flush()) throw Failure("cannot write the estimation report " + name + ": " + systemReason());
}

}  // namespace

// Reads "I/N", counted from 1, into a share counted from 0: "2/5" becomes index 1, count 5.
// Anything else is a Failure with exit status 2.
EstimationShare parseShare(const std::string& value) {
    const std::size_t slash = value.find('/');
    auto number = [](const std::string& text, long& out) {
        char* end = nullptr;
        out = std::strtol(text.c_str(), &end, 10);
        // strtol would take a sign or a space in front and would read an empty text as 0, so these
        // are refused here. Requiring the end of the text refuses "5x", and also "1/2/3", whose
        // second half is "2/3".
        return !text.empty() && *end == '\0' && text[0] != '+' && text[0] != '-' && text[0] != ' ';
    };
    long index = 0;
    long count = 0;
    // A number too large for long comes back from strtol as the largest long, which the range
    // tests refuse. They also keep both values small enough for the casts to int below.
    if (slash == std::string::npos || !number(value.substr(0, slash), index) ||
        !number(value.substr(slash + 1), count) || count < 1 || count > 1000000 || index < 1 || index > count) {
        throw Failure("--shard " + value + ": give the shard as I/N, with N from 1 to 1000000 and I from 1 to N", 2);
    }
    return EstimationShare{static_cast<int>(index - 1), static_cast<int>(count)};
}

// Expects out to be open and part to hold its parameters, sizes, settings and share already; adds
// the digest of the data file and the computed values, then writes and commits the part.
void writeShardPart(EstimationPart& part, OutputFile& out, const std::string& name, const DataMatrix& data,
                    const std::string& dataPath, ThreadPool* pool, ProgramReporter& reporter, bool progressLine,
                    bool quiet) {
    part.dataDigest = sha256OfFile(dataPath);
    EstimationProgress progress;
    progress.reporter = &reporter;
    if (progressLine) {
        reporter.startProgressLine("estimating K and lambda, " + std::to_string(part.share.index + 1) + " of " +
                                   std::to_string(part.share.count));
    }
    // Passing the share limits the computation to this shard's units of work; without it the whole
    // estimation would be computed.
    takeShareValues(part, computeEstimation(data, part.params, pool, &progress, &part.share));
    reporter.stopProgressLine();
    out.write(partText(part));
    if (!out.commit()) throw Failure("cannot write the part " + name + ": " + systemReason());
    if (!quiet) {
        // The values of the finished units lie in two lists, scores and counts, so their sizes are
        // added.
        note(shardName(part.share) + ": " + std::to_string(part.scores.size() + part.counts.size()) + " of " +
             std::to_string(estimationUnitCount(part.params)) + " units of work written to " + name);
    }
}

// Returns true on rank 0 alone, with merged filled; the other ranks get false and an untouched
// merged, and have nothing left to write. Every rank of the job must call this, because waiting
// and gathering need all of them.
bool estimateOverRanks(EstimationPart& part, const DataMatrix& data, const std::string& dataPath, ThreadPool* pool,
                       ProgramReporter& reporter, bool progressLine, const std::function<void()>& rankZeroFirst,
                       EstimationResults& merged) {
    const int rank = parallelRank();
    const int size = parallelSize();
    std::string payload;
    std::exception_ptr failure;
    // Every rank has read its data and checked its arguments before rank 0 creates its
    // report: a rank that could not is ended with the job while the others wait here, so
    // the job leaves no file behind.
    waitForEveryRank();
    // No exception may leave before the gathering: a rank that skipped it would keep the others
    // waiting. So each rank sends a text in any case, its first character telling the outcome: +
    // before a part, - before a message.
    try {
        if (rank == 0 && rankZeroFirst) rankZeroFirst();
        part.share = EstimationShare{rank, size};
        part.dataDigest = sha256OfFile(dataPath);
        // The merged results still count the starts that reached the iteration limit, and
        // finishEstimation warns about them once.
        WithoutWarnings quiet(reporter);
        EstimationProgress progress;
        progress.reporter = &quiet;
        if (rank == 0 && progressLine) reporter.startProgressLine("estimating K and lambda");
        takeShareValues(part, computeEstimation(data, part.params, pool, &progress, &part.share));
        if (rank == 0) reporter.stopProgressLine();
        payload = partText(part);
        payload.insert(payload.begin(), '+');
    } catch (const std::exception& e) {
        // Reported to rank 0, and raised again here once the results are gathered.
        failure = std::current_exception();
        payload = "-" + std::string(e.what());
    } catch (...) {
        failure = std::current_exception();
        payload = "-a failure of unknown kind";
    }
    const std::vector<std::string> gathered = gatherAtRankZero(payload);
    // A rank raises its own failure first, so rank 0 reports its own even when others failed too.
    if (failure) std::rethrow_exception(failure);
    if (rank != 0) return false;
    std::vector<EstimationPart> parts;
    std::vector<std::string> names;
    for (std::size_t i = 0; i < gathered.size(); ++i) {
        const std::string name = "of rank " + std::to_string(i);
        // The first failed rank in rank order is the one reported: "-no memory" from rank 2 gives
        // "rank 2 failed: no memory".
        if (gathered[i].empty() || gathered[i][0] != '+') {
            throw Failure("rank " + std::to_string(i) +
                          " failed: " + (gathered[i].empty() ? std::string("no result") : gathered[i].substr(1)));
        }
        parts.push_back(parsePart(std::string_view(gathered[i]).substr(1), name));
        names.push_back(name);
    }
    merged = mergeParts(parts, names);
    return true;
}

// Takes one option at args[first], written "--shard 2/5" or "--shard=2/5", and moves first past
// it: from 3 to 5 in the first form, from 3 to 4 in the second. Any other word returns false and
// leaves first as it was.
bool parseDistributionOption(const std::vector<std::string>& args, std::size_t& first, DistributionOptions& options,
                             Console& console) {
    const std::string& a = args[first];
    for (const std::string name : {"--shard", "--shard-output"}) {
        // The name must be the whole word or be followed by =. Without that test "--shard-output"
        // would be taken for "--shard", which is tried first.
        if (a.rfind(name, 0) != 0 || (a.size() != name.size() && a[name.size()] != '=')) continue;
        std::string value;
        if (a.size() > name.size()) {
            value = a.substr(name.size() + 1);
        } else if (first + 1 < args.size()) {
            value = args[++first];
        } else {
            throw Failure(name + (name == "--shard" ? " needs a shard, such as 2/5" : " needs a file name"), 2);
        }
        ++first;
        if (name == "--shard") {
            options.share = parseShare(value);
            // Starts to collect the console text that the part will carry. The console writes into
            // options, so options must stay where it is until runDistributedEstimation calls
            // record(nullptr). A repeated --shard replaces the share but does not start the record
            // again.
            if (!options.sharded) console.record(&options.consoleBefore);
            options.sharded = true;
        } else {
            if (value.empty()) throw Failure("--shard-output needs a file name", 2);
            options.partFile = value;
        }
        return true;
    }
    return false;
}

// Without either option every routine and method passes. A part name without a shard is refused
// before the routine is looked at.
void checkDistributionOptions(const DistributionOptions& options, int routineNum, char method) {
    if (!options.sharded && options.partFile.empty()) return;
    if (!options.sharded) throw Failure("--shard-output names the part of a shard: give --shard I/N too", 2);
    if ((routineNum != 2 && routineNum != 3) || method != 'p') {
        throw Failure(
            "--shard divides the estimation of K and lambda (routines 2 and 3, method p): not this routine "
            "and method",
            2);
    }
}

// True for a parallel job even when no option was given, so starting the program over several
// ranks is enough to divide the work.
bool distributedEstimation(const DistributionOptions& options) { return options.sharded || parallelJob(); }

void runDistributedEstimation(const DistributionOptions& options, const DataMatrix& data,
                              const EstimationParameters& params, const std::string& dataPath, int routineNum,
                              const ReadOptions& readOptions, bool plot, Console& console, ThreadPool* pool,
                              ProgramReporter& reporter) {
    checkEstimationParameters(params);
    EstimationPart part;
    part.params = params;
    part.objects = data.numObjects;
    part.dimensions = data.numDimensions;
    part.settings = settingsOf(routineNum, readOptions);

    if (options.sharded) {
        // Ends the record begun by parseDistributionOption before anything else happens, so the
        // part keeps only the text printed until now.
        console.record(nullptr);
        if (parallelJob()) throw Failure("--shard divides an estimation over separate runs: not under mpirun", 2);
        if (plot) throw Failure("--plot with --shard: the picture is drawn by darvolune merge --plot", 2);
        if (!options.partFile.empty() && options.partFile.back() == '/') {
            throw Failure("--shard-output " + options.partFile + " names a folder, not a file", 2);
        }
        part.share = options.share;
        part.consoleBefore = options.consoleBefore;
        // Without --shard-output the name comes from the report's: share index 1 of 5 adds
        // ".shard-2-of-5", so shards run in one folder do not overwrite each other.
        const std::string name = !options.partFile.empty()
                                     ? options.partFile
                                     : reportFileName(params) + ".shard-" + std::to_string(options.share.index + 1) +
                                           "-of-" + std::to_string(options.share.count);
        OutputFile out(&reporter);
        // Created before the work, so that an unusable name is found at once.
        if (!out.open(name)) throw Failure("cannot create the part " + name + ": " + systemReason());
        writeShardPart(part, out, name, data, dataPath, pool, reporter, true, false);
        return;
    }

    // A parallel job: rank 0 creates the report as a single run does; every rank computes
    // its share; the parts go to rank 0, which merges them and finishes as a single run.
    OutputFile report(&reporter);
    // Every rank has the report object and its name, but only rank 0 opens it, through the
    // function passed below; the others return with it unopened.
    const std::string reportName = reportFileName(params);
    EstimationResults results;
    if (!estimateOverRanks(part, data, dataPath, pool, reporter, true,
                           [&] { openReport(report, reportName, params); }, results)) {
        return;
    }
    finishEstimation(params, results, report, reportName, plot, console, reporter);
}

std::string mergeUsageText() {
    return "usage: darvolune merge [--plot] -o REPORT PART...\n"
           "       darvolune merge [-o OUTPUT] PART...      (parts of darvolune estimate --shard I/N)\n"
           "\n"
           "  Merges the parts written by the runs of one estimation with --shard I/N into its report,\n"
           "  byte for byte the report of a single run, and prints the single run's console text.\n"
           "  Parts of darvolune estimate give the estimation in their --format, their picture\n"
           "  (--plot) and their choice (--choose) as the single run does; without -o the estimation\n"
           "  goes where the shards' -o said (standard output without one).\n"
           "\n"
           "options:\n"
           "  -o REPORT   the report to write (-: standard output, parts of darvolune estimate only)\n"
           "  --plot      also draw the report's picture (SVG; parts of routines 2 and 3)\n"
           "  --help, -h  show this text\n";
}

// Reads all the parts and merges them before any output is created, so a bad part or an incomplete
// set leaves no report behind. The settings of the first part then decide who writes the result:
// cli::mergeEstimateParts or the code at the end.
int runMergeCommand(const std::vector<std::string>& args, Console& console) {
    std::string reportName;
    bool plot = false;
    std::vector<std::string> partNames;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // After "--" every word is a part, even one that begins with a dash. An empty word also
        // counts as a part name and fails when it is opened.
        if (optionsEnded || a.empty() || a[0] != '-') {
            partNames.push_back(a);
        } else if (a == "--") {
            optionsEnded = true;
        } else if (a == "--help" || a == "-h") {
            console.write(mergeUsageText());
            return 0;
        } else if (a == "--plot") {
            plot = true;
        } else if (a == "-o" || a == "--output") {
            // The next word is taken whatever it begins with, so "-o -" reaches the parts of
            // darvolune estimate as standard output.
            if (i + 1 >= args.size() || args[i + 1].empty()) {
                throw Failure(a + " needs the report's name\n" + mergeUsageText(), 2);
            }
            reportName = args[++i];
        } else {
            throw Failure("merge: unknown option " + a + "\n" + mergeUsageText(), 2);
        }
    }
    if (partNames.empty()) {
        throw Failure(std::string(reportName.empty() ? "merge: give the report's name with -o REPORT and the parts"
                                                     : "merge: give the parts to merge") +
                          "\n" + mergeUsageText(),
                      2);
    }

    std::vector<EstimationPart> parts;
    for (const std::string& name : partNames) {
        std::ifstream in(name, std::ios::binary);
        if (!in) throw Failure("cannot open the part " + name + ": " + systemReason());
        std::ostringstream text;
        text << in.rdbuf();
        // An empty file does not set bad on in; it goes on to parsePart as an empty text.
        if (in.bad()) throw Failure("cannot read the part " + name + ": " + systemReason());
        parts.push_back(parsePart(text.str(), name));
    }
    const EstimationResults results = mergeParts(parts, partNames);
    // The parts of darvolune estimate carry their outputs; the merge writes them as the
    // single run does (to -o when given, otherwise where the shards' -o said).
    for (const auto& [name, value] : parts[0].settings) {
        if (name == "command" && value == "estimate") {
            if (plot) {
                throw Failure("merge: --plot is for the parts of routines 2 and 3; the parts of darvolune estimate "
                              "draw the picture that their --plot names\n" + mergeUsageText(), 2);
            }
            const EstimationPart* first = &parts[0];
            // The parts may be named in any order, so the one with share index 0 is looked for;
            // the first named serves if none has it.
            for (const EstimationPart& p : parts) {
                if (p.share.index == 0) first = &p;
            }
            return cli::mergeEstimateParts(*first, results, reportName);
        }
    }
    // Can only be asked here: until the parts were read it was not known whether they could do
    // without -o.
    if (reportName.empty()) throw Failure("merge: give the report's name with -o REPORT\n" + mergeUsageText(), 2);

    ProgramReporter reporter;
    OutputFile report(&reporter);
    openReport(report, reportName, parts[0].params);
    // The text recorded by the shard comes first and finishEstimation prints the rest, which gives
    // the order of a single run.
    console.write(parts[0].consoleBefore);
    finishEstimation(parts[0].params, results, report, reportName, plot, console, reporter);
    return 0;
}

}  // namespace darvolune
