/*
 * Dispatches the program's word commands through one table that pairs a name with a summary, a run
 * function and a help function. runSubcommand records the command line for later reports, looks up
 * the first word and calls the entry's function with the words after it, whose result becomes the
 * return value. The help command reads the same table, either to list the entries or to print one
 * entry's text. Both paths treat an unknown word alike: a Failure with status 2 that offers the
 * nearest name.
 */
#include "driver/cli.hpp"

#include <cstdio>

#include "darvolune/failure.hpp"
#include "driver/cli_cluster.hpp"
#include "driver/cli_options.hpp"
#include "driver/distributed.hpp"

namespace darvolune::cli {

namespace {

// The report of an estimation run in shards, from their parts.
int runMerge(const std::vector<std::string>& args) {
    // The table's run pointer takes the words alone, so the console that runMergeCommand also
    // needs is made here.
    Console console;
    return runMergeCommand(args, console);
}

std::string mergeHelp() { return mergeUsageText(); }

}  // namespace

const std::vector<Subcommand>& subcommands() {
    // Built on the first call and kept until the program ends, so the pointers findSubcommand
    // returns into it stay valid.
    static const std::vector<Subcommand> table = {
        {"cluster", "cluster the genes of a data file (K-means, K-medians, penalized, weighted)", &runCluster,
         &clusterHelp},
        {"estimate", "estimate K and lambda by cross-validation, choose them, and cluster with them", &runEstimate,
         &estimateHelp},
        {"merge", "write the report of an estimation run in shards from their parts", &runMerge, &mergeHelp},
        {"help", "show the help of darvolune or of one command", &runHelp, &helpHelp},
    };
    return table;
}

bool isSubcommandWord(const std::string& first) {
    // Letters are compared as ranges, so the locale has no say, and an empty argument gives false
    // before first[0] is read.
    return !first.empty() && ((first[0] >= 'a' && first[0] <= 'z') || (first[0] >= 'A' && first[0] <= 'Z'));
}

namespace {

const Subcommand* findSubcommand(const std::string& name) {
    for (const Subcommand& s : subcommands()) {
        // The comparison is exact: "Cluster" counts as a word for isSubcommandWord but matches no
        // entry, and so ends in unknownCommand.
        if (name == s.name) return &s;
    }
    return nullptr;
}

[[noreturn]] void unknownCommand(const std::string& word) {
    std::vector<std::string> names;
    for (const Subcommand& s : subcommands()) names.emplace_back(s.name);
    const std::string suggestion = nearest(word, names);
    throw Failure("unknown command '" + word + "'" +
                      (suggestion.empty() ? std::string() : "; did you mean '" + suggestion + "'?") +
                      " ('darvolune help' lists the commands)",
                  2);
}

std::string overview() {
    std::string text =
        "usage: darvolune COMMAND [options] DATA\n"
        "       darvolune [options] routineNum workingDir dataFile clustMethod arguments...   (classic)\n"
        "\n"
        "commands:\n";
    for (const Subcommand& s : subcommands()) {
        std::string name = s.name;
        // Pads the name to ten columns: "help" gets six spaces. A longer name would be cut, so
        // names need to stay below ten letters to keep a gap before the summary.
        name.resize(10, ' ');
        text += "  " + name + s.summary + "\n";
    }
    text +=
        "\n"
        "'darvolune help COMMAND' (or 'darvolune COMMAND --help') shows a command's options;\n"
        "'darvolune --help' the classic command line.\n";
    return text;
}

}  // namespace

int runSubcommand(const std::vector<std::string>& args) {
    std::vector<std::string> words = {"darvolune"};
    words.insert(words.end(), args.begin(), args.end());
    setInvocation(std::move(words));
    // at() throws on an empty list, so the plain args[0] and begin() + 1 below can count on a
    // first word.
    const Subcommand* command = findSubcommand(args.at(0));
    if (command == nullptr) unknownCommand(args[0]);
    return command->run(std::vector<std::string>(args.begin() + 1, args.end()));
}

int runHelp(const std::vector<std::string>& args) {
    if (args.empty()) {
        std::fputs(overview().c_str(), stdout);
        return 0;
    }
    if (args.size() > 1) throw Failure("help: one command at a time, got also '" + args[1] + "'", 2);
    const Subcommand* command = findSubcommand(args[0]);
    if (command == nullptr) unknownCommand(args[0]);
    std::fputs(command->help().c_str(), stdout);
    return 0;
}

std::string helpHelp() {
    return "usage: darvolune help [COMMAND]\n"
           "\n"
           "Without a command, lists the commands; with one, shows its options.\n";
}

}  // namespace darvolune::cli
