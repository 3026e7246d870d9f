#pragma once
// What `darvolune cluster` and `darvolune estimate --then-cluster` share: the input,
// one clustering of the whole matrix through the library, and its outputs (the result
// in one of the formats, the summary, the picture, the lines on standard error).
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "common/console.hpp"
#include "darvolune/darvolune.hpp"
#include "darvolune/plots.hpp"
#include "driver/cli_options.hpp"
#include "driver/cli_output.hpp"
#include "driver/program_reporter.hpp"
#include "input/data_matrix.hpp"

namespace darvolune::cli {

// The options every data-reading command has.
struct CommonSettings {
    std::string data;  // DATA: a path or "-"
    int threads = 0;   // 0: the CPUs the process may use
    ReadFileOptions::Annotation annotation = ReadFileOptions::Annotation::Detect;
    bool quiet = false;
    bool verbose = false;
    long maxIterations = 100000;
};

struct ClusterSettings {
    Method method = Method::KMeans;
    int K = 0;
    double lambda = 1.0;
    double alpha = 0.5;
    double tau = 1.0;
    std::string prior;  // method weighted: a path or "-"
    int starts = 20;    // EMnum
    int seed = 1;
};

enum class ClusterFormat { Tsv, Classic, Cdt };

struct ClusterDestinations {
    std::string output = "-";
    ClusterFormat format = ClusterFormat::Tsv;
    std::string summary;  // empty: none
    std::string plot;     // empty: none
    std::string profiles;  // the cluster profiles' picture; empty: none
    // How the pictures show the genes: centred or as z-scores; within a cluster nearest
    // the centre first or in the data file's order; the samples' groups (read from
    // sampleGroupsFile once the data is read) as a bar above the heatmap.
    RowScaling scaling = RowScaling::Center;
    bool fileOrder = false;
    std::string sampleGroupsFile;
    std::vector<std::string> sampleGroups;
};

// The methods as the options name them, and their one-letter forms.
const char* methodWord(Method method);
const char* methodTitle(Method method);  // "penalized K-means"
char methodLetter(Method method);

// The option table entries shared by the commands.
std::vector<OptionSpec> commonOptionSpecs();
// Reads them; the command's name is for messages.
CommonSettings readCommonSettings(const std::string& command, const ParsedOptions& options);

// A console for the classic console text: standard error with --verbose, nowhere
// otherwise. Its pauses never read standard input.
class VerboseConsole {
public:
    explicit VerboseConsole(bool verbose);
    ~VerboseConsole();
    VerboseConsole(const VerboseConsole&) = delete;
    VerboseConsole& operator=(const VerboseConsole&) = delete;
    Console& console() { return console_; }
    bool on() const { return on_; }

private:
    bool on_;
    std::FILE* sink_;
    std::FILE* noInput_;
    Console console_;
};

// Reads DATA ("-": standard input; gzip-compressed or not). Messages name the file.
DataMatrix readInput(const CommonSettings& common, ThreadPool* pool);
// The name of DATA in messages and summaries.
std::string inputName(const std::string& data);

// The destinations, opened (files created) before any work.
struct OpenedClusterOutputs {
    Destination result;
    Destination kgg;  // cdt only
    Destination summary;
};
void openClusterOutputs(const ClusterDestinations& where, OpenedClusterOutputs& opened, Reporter* reporter);
// The .kgg file that goes with a .cdt file.
std::string kggPath(const std::string& cdtPath);

// One clustering of the whole matrix, and what the outputs need of it.
struct ClusterRun {
    Clustering clustering;
    std::vector<double> distances;  // per row: squared distance to its centre, NaN when scattered or unknown
    std::vector<double> withinSS;   // per cluster: the sum of its rows' distances
};
ClusterRun runClustering(const DataMatrix& data, const ClusterSettings& settings, const CommonSettings& common,
                         ThreadPool* pool, ProgramReporter& reporter, Console& verbose);

// Writes the result, the summary and the picture, then (unless quiet) the short summary
// on standard error. `started` is when the command began.
void writeClusterOutputs(const DataMatrix& data, const ClusterRun& run, const ClusterSettings& settings,
                         const CommonSettings& common, const ClusterDestinations& where,
                         OpenedClusterOutputs& opened, int threads, std::chrono::steady_clock::time_point started,
                         ThreadPool* pool);

// The option readers shared with estimate --then-cluster; `what` names the option in
// messages ("cluster: --format").
Method parseMethod(const std::string& what, const std::string& text);
ClusterFormat parseClusterFormat(const std::string& what, const std::string& text);
// Refuses destinations that cannot work (cdt to standard output, two results on standard
// output, a picture format that is not drawn), naming the options as written.
void checkClusterDestinations(const std::string& command, const ClusterDestinations& where,
                              const std::string& outputOption, const std::string& formatOption,
                              const std::string& plotOption, const std::string& summaryOption);

// The words of the command line, "darvolune" first (for summaries).
const std::vector<std::string>& invocation();
void setInvocation(std::vector<std::string> words);

}  // namespace darvolune::cli
