#pragma once
// The subcommands (darvolune cluster, estimate, help): recognised when the first
// argument is a word rather than a routine number; the classic command line is left
// as it is for everything else. A new subcommand is one more entry of the table.
#include <string>
#include <vector>

namespace darvolune {
struct EstimationPart;
struct EstimationResults;
}  // namespace darvolune

namespace darvolune::cli {

struct Subcommand {
    const char* name;
    const char* summary;  // one line for `darvolune help`
    // Runs the command on the words after its name; returns the exit status.
    int (*run)(const std::vector<std::string>& args);
    std::string (*help)();
};

const std::vector<Subcommand>& subcommands();

// Whether the program's first argument selects a subcommand: a word starting with a
// letter (a routine number starts with a digit, an option with a dash).
bool isSubcommandWord(const std::string& first);

// Runs the subcommand named by args[0] (an unknown word is refused with exit status 2
// and the nearest command's name).
int runSubcommand(const std::vector<std::string>& args);

// The commands.
int runCluster(const std::vector<std::string>& args);
std::string clusterHelp();
int runEstimate(const std::vector<std::string>& args);
std::string estimateHelp();
// darvolune merge of the parts of darvolune estimate --shard: the outputs of the single
// run from the merged results (first: the part of shard 1), to output ("" for the
// part's own -o). Returns the exit status.
int mergeEstimateParts(const EstimationPart& first, const EstimationResults& results, const std::string& output);
int runHelp(const std::vector<std::string>& args);
std::string helpHelp();

}  // namespace darvolune::cli
