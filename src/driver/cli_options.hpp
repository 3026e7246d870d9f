#pragma once
// The options of the subcommands (darvolune cluster, estimate, ...): a table of options
// per command, read from anywhere on the command line in long (--clusters 5,
// --clusters=5) and short (-k 5, -k5) form; "--" ends the options and "-" alone is an
// argument (standard input). Every mistake is a Failure with exit status 2 whose message
// names the option or value and, for a name that is not known, the nearest known one.
// Numbers are read strictly: the whole text must be the number ("5x" is refused).
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace darvolune::cli {

struct OptionSpec {
    std::string name;       // long name without the dashes ("clusters")
    char shortName = 0;     // 0: none
    std::string valueName;  // empty: a flag without a value
    std::string help;       // one line for the help text
};

class ParsedOptions {
public:
    bool has(const std::string& name) const { return given_.count(name) != 0; }
    // The value of an option that takes one, when given.
    std::optional<std::string> value(const std::string& name) const;
    // How the option was written on the command line ("-k" or "--clusters"), for messages.
    std::string spelling(const std::string& name) const;
    const std::vector<std::string>& arguments() const { return arguments_; }

private:
    friend ParsedOptions parseOptions(const std::string&, const std::vector<OptionSpec>&,
                                      const std::vector<std::string>&);
    std::map<std::string, std::string> given_;  // name -> value ("" for a flag)
    std::map<std::string, std::string> spelled_;
    std::vector<std::string> arguments_;
};

// Reads args (the words after the command's name) against the command's options.
// An option given twice is refused, as is a value for a flag or a missing value.
ParsedOptions parseOptions(const std::string& command, const std::vector<OptionSpec>& specs,
                           const std::vector<std::string>& args);

// "-k/--clusters", or "--lambda" for an option without a short form: how messages name it.
std::string optionLabel(const std::vector<OptionSpec>& specs, const std::string& name);

// The option lines of a help text: "  -k, --clusters N   help".
std::string optionsHelp(const std::vector<OptionSpec>& specs);

// The edit distance (insertions, deletions, substitutions, adjacent swaps) between two words.
std::size_t editDistance(const std::string& a, const std::string& b);

// The nearest of the candidates to word, when it is near enough to be a likely slip
// (empty otherwise).
std::string nearest(const std::string& word, const std::vector<std::string>& candidates);

// Strict numbers: the whole text is the number, in decimal (a leading + allowed for
// reals, no blanks, no hexadecimal, no inf or nan); out of range is refused. `what`
// names the option in the message ("-k/--clusters").
long long parseInteger(const std::string& what, const std::string& text, long long min, long long max);
double parseReal(const std::string& what, const std::string& text);

// "A:B" (or "A" for A:A, when single is true) as two integers or reals.
struct IntegerRange {
    long long first = 0;
    long long last = 0;
};
struct RealRange {
    double first = 0.0;
    double last = 0.0;
};
IntegerRange parseIntegerRange(const std::string& what, const std::string& text, long long min, long long max);
RealRange parseRealRange(const std::string& what, const std::string& text);

// One of the words of a closed list, or a Failure naming the nearest.
std::string parseChoice(const std::string& what, const std::string& text, const std::vector<std::string>& choices);

// The Failure of a bad command line, exit status 2: "darvolune COMMAND: message" once
// main has put "darvolune: " before it.
[[noreturn]] void usageError(const std::string& command, const std::string& message);

}  // namespace darvolune::cli
