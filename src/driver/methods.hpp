#pragma once
// The routines and methods of the command line as one table: a row per routine family
// and method letter holds the method's names, its positional arguments after
// clustMethod, the parts of its result file's name and the function that runs it. The
// usage text, the number of arguments, the checks made before the data is read, the
// echo of the arguments, the dispatch and the result naming all come from the table, so
// a new method is one row (and its run function).
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/console.hpp"
#include "input/data_matrix.hpp"
#include "input/data_reader.hpp"

namespace darvolune {

class ProgramReporter;
class ThreadPool;
struct MethodRun;
struct DistributionOptions;

// Routine 1 clusters; routines 2 and 3 estimate K and lambda.
enum class RoutineFamily { clustering, estimation };

// How a positional argument is read: atoi's reading, atof's, or as it stands.
enum class ArgumentKind { integer, real, text };

struct ArgumentSpec {
    const char* name;  // echoed as "name: value"; named so in messages
    ArgumentKind kind;
    const char* usageName = nullptr;  // in the usage text, when it differs from name
};

// A part of the result file's name: "_", the argument's name and its value with this
// many significant digits.
struct NamePartSpec {
    const char* argument;
    int digits;
};

struct MethodSpec {
    RoutineFamily family;
    char letter;
    const char* name;         // in messages: "method p, penalized K-means, runs"
    const char* description;  // in the list of routines and methods
    // The usage line: the text in the column after the arguments, and the text right
    // after them ("" for none). Rows next to each other with the same family, arguments
    // and texts share one usage line ("k|m"), as they share a line of the list when their
    // descriptions agree ("methods k and m").
    const char* usageColumn;
    const char* usageNote;
    // The names that say which method the letter is ("K-Means" is "kmeans" once
    // lowered and without '-', '_' and blanks), separated by blanks; a longer
    // clustMethod word that is none of them is warned about.
    const char* words;
    std::vector<ArgumentSpec> arguments;  // after clustMethod, in order
    std::vector<NamePartSpec> nameParts;  // the method's own parts of the result file's name
    int blankLines;                       // empty console lines after the echo of the arguments
    bool echoOnly;                        // the arguments are echoed and reach nothing: none is checked
    void (*run)(MethodRun& run);
};

// A routine number and its line in the echo ("routineNum: 1 (perform clustering)").
struct RoutineSpec {
    int number;
    RoutineFamily family;
    const char* echo;
};

std::span<const MethodSpec> methodTable();
std::span<const RoutineSpec> routineTable();

// The row for a routine number and method letter; null when they select nothing.
const MethodSpec* findMethod(int routineNum, char method);
// The routine's row; null for a number that is no routine.
const RoutineSpec* findRoutine(int routineNum);

// The positional arguments a row needs, routineNum first (the four before the method's
// own arguments included).
int argumentCount(const MethodSpec& spec);
// The position (1 = routineNum) of the row's argument `index`.
inline std::size_t argumentPosition(std::size_t index) { return index + 5; }

// The usage lines of the routines and methods (their headings and one line per method).
std::string methodUsageLines();
// The routines and methods, one per line, for the message about a selection of nothing.
std::string methodSelectionLines();

// The values of a row's arguments, read from the positional arguments (which start with
// routineNum and hold at least argumentCount(spec)).
class MethodArguments {
public:
    MethodArguments(const MethodSpec& spec, const std::vector<std::string>& positional);
    bool has(std::string_view name) const { return find(name) != nullptr; }
    int integer(std::string_view name) const;
    double real(std::string_view name) const;
    const std::string& text(std::string_view name) const;
    // Writes "name: value" for every argument in order, then the row's empty lines.
    void echo(Console& console) const;

private:
    struct Value {
        const ArgumentSpec* spec;
        const std::string* text;
        int integer;
        double real;
    };
    const Value* find(std::string_view name) const;
    const Value& at(std::string_view name) const;

    const MethodSpec& spec_;
    std::vector<Value> values_;
};

// The row's own parts of the result file's name from its arguments.
std::string resultNameParts(const MethodSpec& spec, const MethodArguments& arguments);

// The parts of routine 1's method letter for the given lambda, alpha and tau (none for
// k and m; "_lambda" for p; "_lambda", "_alpha" and "_tau" for w).
std::string methodNameParts(char method, double lambda, double alpha, double tau);

// What a row's run function gets.
struct MethodRun {
    const MethodSpec& spec;
    int routineNum;
    const std::string& workingDir;
    const std::string& oldDataFileName;
    const MethodArguments& arguments;
    const DataMatrix& data;
    Console& console;
    ThreadPool* pool;
    ProgramReporter& reporter;
    long maxIterations;
    bool plot;
    // The estimation as a shard or over a parallel job's ranks (routines 2 and 3).
    const DistributionOptions& distribution;
    const std::string& dataPath;
    const ReadOptions& readOptions;
};

}  // namespace darvolune
