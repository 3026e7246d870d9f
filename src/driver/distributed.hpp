#pragma once
// The estimation beyond one process, on the command line:
//   --shard I/N [--shard-output PART]   compute shard I of N (from 1) and write its part
//                                       (by default the report's name + ".shard-I-of-N")
//                                       instead of the report;
//   darvolune merge [--plot] -o REPORT PART...
//                                       the report (and picture) of the whole estimation;
//   mpirun -np N darvolune ...           (a build with DARVOLUNE_MPI) one estimation over
//                                       all ranks, rank 0 printing and writing alone.
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "common/console.hpp"
#include "estimation/estimation.hpp"
#include "input/data_matrix.hpp"
#include "input/data_reader.hpp"

namespace darvolune {

class ThreadPool;
class ProgramReporter;
class OutputFile;
struct EstimationPart;

struct DistributionOptions {
    bool sharded = false;
    EstimationShare share;
    std::string partFile;       // empty: the default name
    std::string consoleBefore;  // the console's text from the option on
};

// Reads the option at args[first] when it is --shard I/N, --shard=I/N, --shard-output
// PATH or --shard-output=PATH, moving first past it; false for any other argument.
// From the first --shard on the console is recorded into options.consoleBefore.
// Failure (status 2) for a malformed value.
bool parseDistributionOption(const std::vector<std::string>& args, std::size_t& first, DistributionOptions& options,
                             Console& console);

// Refuses (Failure, status 2) --shard with anything but the estimation (routines 2 and
// 3, method p).
void checkDistributionOptions(const DistributionOptions& options, int routineNum, char method);

// Whether the estimation runs as a shard or over the ranks of a parallel job.
bool distributedEstimation(const DistributionOptions& options);

// The routine 2 and 3 estimation as a shard (its part written, no report) or over the
// ranks of a parallel job (rank 0 prints and writes the report as a single run does,
// and its picture with plot). A shard refuses plot: the merge draws the picture.
void runDistributedEstimation(const DistributionOptions& options, const DataMatrix& data,
                              const EstimationParameters& params, const std::string& dataPath, int routineNum,
                              const ReadOptions& readOptions, bool plot, Console& console, ThreadPool* pool,
                              ProgramReporter& reporter);

// "I/N" with 1 <= I <= N (Failure, status 2, otherwise).
EstimationShare parseShare(const std::string& value);

// The share part.share of the estimation part.params on data (the file dataPath), written
// as the part into out (opened by the caller) and committed; part.dataDigest is filled
// here. With progressLine the progress is drawn (the title names the shard). Ends with
// the note of what was written (unless quiet).
void writeShardPart(EstimationPart& part, OutputFile& out, const std::string& name, const DataMatrix& data,
                    const std::string& dataPath, ThreadPool* pool, ProgramReporter& reporter, bool progressLine,
                    bool quiet);

// Under a parallel job: every rank computes its share of part.params (part.share is set
// here), rank 0 calling rankZeroFirst before its work; the shares are gathered to rank 0,
// which returns true with the merged results. The other ranks return false. The
// computation's warnings are left to the caller (on rank 0, from the merged results); a
// rank's failure is raised again on that rank once the results are gathered, and rank 0
// fails naming it.
bool estimateOverRanks(EstimationPart& part, const DataMatrix& data, const std::string& dataPath, ThreadPool* pool,
                       ProgramReporter& reporter, bool progressLine, const std::function<void()>& rankZeroFirst,
                       EstimationResults& merged);

// "darvolune merge ...": the arguments after "merge". Returns the exit status; throws
// Failure for main to report.
int runMergeCommand(const std::vector<std::string>& args, Console& console);
std::string mergeUsageText();

// The parallel job (a build with DARVOLUNE_MPI; otherwise a single process of rank 0).
// startParallelJob is called by main before anything else and endParallelJob at its
// end; abortParallelJob ends the process with the status after a failure, and every
// rank with it when the failure came before the results were gathered (the others
// would wait for it for ever).
void startParallelJob(int* argc, char*** argv);
void endParallelJob();
[[noreturn]] void abortParallelJob(int status);
// Returns once every rank has come this far (at once without a parallel job). A rank that
// fails before it aborts the job while the others wait here.
void waitForEveryRank();
bool parallelJob();  // more than a plain process: started by mpirun
int parallelRank();
int parallelSize();
// Every rank's text, on rank 0 (by rank); empty elsewhere. Called by every rank.
std::vector<std::string> gatherAtRankZero(const std::string& text);
// Where a rank's failure message goes: standard error as the job started (the other
// ranks' standard output and error are silenced).
std::FILE* failureStream();

}  // namespace darvolune
