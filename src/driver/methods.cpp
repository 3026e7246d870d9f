/*
 * Binds each routine family and method letter to its arguments, texts and run function in one
 * table, and derives the lookups, usage text, echo and result names from its rows. A row found by
 * findMethod tells MethodArguments which positional strings to read. The row's run function then
 * receives those values in a MethodRun and copies them by name into the engine's parameters. The
 * argument names are therefore the link between the table and the run functions, and must be
 * spelled alike in both. The text builders merge only neighbouring rows, so the order of the table
 * shapes what they print.
 */
#include "driver/methods.hpp"

#include <array>

#include "common/error.hpp"
#include "common/format.hpp"
#include "driver/distributed.hpp"
#include "driver/driver.hpp"
#include "driver/parameter_checks.hpp"
#include "driver/pictures.hpp"
#include "driver/program_reporter.hpp"
#include "estimation/estimation.hpp"
#include "estimation/report_plot.hpp"
#include "runs/cluster_file.hpp"
#include "runs/heatmap.hpp"
#include "runs/runs.hpp"

namespace darvolune {

namespace {

// ---------------------------------------------------------------------------
// The run functions of the rows

using ClusteringRun = RunOutput (*)(const DataMatrix&, const RunParameters&, Console&, ThreadPool*, Reporter*);

// Routine 1: one engine call, its result file and, with --plot, its heatmap.
void cluster(MethodRun& run, ClusteringRun engine) {
    const MethodArguments& a = run.arguments;
    RunParameters params;
    params.workingDir = run.workingDir;
    params.oldDataFileName = run.oldDataFileName;
    params.clustMethod = run.spec.letter;
    params.maxIterations = run.maxIterations;
    // K, EMnum and seed are read unconditionally, so every clustering row has to list them: a name
    // the row lacks makes the lookup throw.
    params.K = a.integer("K");
    params.EMnum = a.integer("EMnum");
    params.seed = a.integer("seed");
    // These arguments belong to some rows only. Asking has() first avoids the exception for a
    // missing name and leaves the field of RunParameters at its initial value, as for k and m,
    // which list none of the four.
    if (a.has("lambda")) params.lambda = a.real("lambda");
    if (a.has("alpha")) params.alpha = a.real("alpha");
    if (a.has("tau")) params.tau = a.real("tau");
    if (a.has("priorInfoFileName")) params.priorInfoFileName = a.text("priorInfoFileName");
    params.nameParts = resultNameParts(run.spec, a);
    // The rows k and m both pass runKmeans here, so params.clustMethod, set above from the row's
    // letter, is what tells the engine which of the two is wanted.
    const RunOutput output = engine(run.data, params, run.console, run.pool, &run.reporter);
    if (!run.plot) return;
    // The result file is complete before the picture is drawn, and stays when it fails.
    try {
        ClusterPictureInfo info;
        info.dataName = run.oldDataFileName;
        info.method = run.spec.letter;
        info.K = params.K;
        if (a.has("lambda")) info.lambda = params.lambda;
        info.seed = params.seed;
        const PictureFunctions& draw = pictures();
        // Both pictures derive their names from the result file, with different endings. A Failure
        // while drawing the heatmap also skips the profiles.
        draw.runHeatmap(draw.pictureFileName(output.fileName, run.oldDataFileName, ".png"), run.data, output, info);
        draw.runProfiles(draw.pictureFileName(output.fileName, run.oldDataFileName, "_profiles.png"), run.data, output,
                         info);
    } catch (const Failure& failure) {
        // The message is extended with the result file's name so that the user knows the
        // clustering need not be run again. Only a Failure is reworded; other exceptions pass
        // through unchanged.
        throw Failure(std::string(failure.what()) + " (the result file " + output.fileName + " is complete)");
    }
}

// Routines 2 and 3 with p: the estimation, its report and, with --plot, its picture.
void estimate(MethodRun& run) {
    const MethodArguments& a = run.arguments;
    EstimationParameters params;
    params.workingDir = run.workingDir;
    params.oldDataFileName = run.oldDataFileName;
    params.clustMethod = run.spec.letter;
    params.maxIterations = run.maxIterations;
    params.min_k = a.integer("min_k");
    params.max_k = a.integer("max_k");
    params.min_lambda = a.real("min_lambda");
    params.max_lambda = a.real("max_lambda");
    params.int_lambda = a.integer("int_lambda");
    params.EMnum = a.integer("EMnum");
    params.seed = a.integer("seed");
    params.CVnum = a.integer("CVnum");
    // This branch takes over the whole estimation, the report and the plot flag included, so it
    // must return before the single-process progress line is started below.
    if (distributedEstimation(run.distribution)) {
        runDistributedEstimation(run.distribution, run.data, params, run.dataPath, run.routineNum, run.readOptions,
                                 run.plot, run.console, run.pool, run.reporter);
        return;
    }
    EstimationResults results;
    run.reporter.startProgressLine("estimating K and lambda");
    // The results are requested only when a picture will be drawn from them; without --plot a null
    // pointer is passed and the report is the sole product used here.
    const std::string report =
        estimateKAndLambda(run.data, params, run.console, run.pool, run.plot ? &results : nullptr, &run.reporter);
    run.reporter.stopProgressLine();
    if (!run.plot) return;
    // The report is complete before the picture is drawn, and stays when it fails.
    try {
        const PictureFunctions& draw = pictures();
        draw.estimationPlot(draw.estimationSvgFileName(report, run.oldDataFileName), params, results, std::nullopt);
    } catch (const Failure& failure) {
        throw Failure(std::string(failure.what()) + " (the report " + report + " is complete)");
    }
}

// Routines 2 and 3 with k or m: the echo alone, and a note that nothing was estimated.
void echoOnly(MethodRun& run) { run.reporter.warning(echoOnlyNote(run.routineNum, run.spec.letter)); }

// ---------------------------------------------------------------------------
// The table

constexpr ArgumentKind kInteger = ArgumentKind::integer;
constexpr ArgumentKind kReal = ArgumentKind::real;

// Shared by the p rows of both families, so that the same spellings name the method whichever
// routine is chosen.
const char* const kPenalizedWords = "penalized penalised penalizedkmeans penalisedkmeans";

// The table is built on the first call and lives until the program ends. It is never changed
// afterwards, so pointers to rows and to their argument specs, as findMethod and MethodArguments
// hand out or keep, stay valid.
const std::vector<MethodSpec>& methods() {
    // Rows are filled by position in the order of MethodSpec's fields. The lambdas capture
    // nothing, which is what lets them convert to the plain function pointer in run. Rows of one
    // family stay together, and rows meant to share a usage line, such as k and m of the
    // estimation, stand next to each other.
    static const std::vector<MethodSpec> table = {
        {RoutineFamily::clustering, 'k', "K-means", "K-means", "K-means", "", "kmeans",
         {{"K", kInteger}, {"EMnum", kInteger}, {"seed", kInteger}},
         {},
         2,
         false,
         [](MethodRun& run) { cluster(run, runKmeans); }},
        {RoutineFamily::clustering, 'm', "K-medoids", "K-medoids (medians)", "K-medoids (medians)", "",
         "medoids medoid medians median",
         {{"K", kInteger}, {"EMnum", kInteger}, {"seed", kInteger}},
         {},
         2,
         false,
         [](MethodRun& run) { cluster(run, runKmeans); }},
        {RoutineFamily::clustering, 'p', "penalized K-means", "penalized K-means", "penalized K-means", "",
         kPenalizedWords,
         {{"K", kInteger}, {"EMnum", kInteger}, {"seed", kInteger}, {"lambda", kReal}},
         {{"lambda", 3}},
         2,
         false,
         [](MethodRun& run) { cluster(run, runPenalizedKmeans); }},
        {RoutineFamily::clustering, 'w', "penalized and weighted K-means", "penalized and weighted K-means",
         "penalized and weighted K-means", "", "weighted weightedkmeans",
         {{"K", kInteger},
          {"EMnum", kInteger},
          {"seed", kInteger},
          {"lambda", kReal},
          {"alpha", kReal},
          {"tau", kReal},
          {"priorInfoFileName", ArgumentKind::text, "priorInfoFile"}},
         {{"lambda", 3}, {"alpha", 4}, {"tau", 4}},
         3,
         false,
         [](MethodRun& run) { cluster(run, runPenalizedWeightedKmeans); }},
        {RoutineFamily::estimation, 'p', "the estimation of K and lambda", "the estimation of K and lambda", "", "",
         kPenalizedWords,
         {{"min_k", kInteger},
          {"max_k", kInteger},
          {"min_lambda", kReal},
          {"max_lambda", kReal},
          {"int_lambda", kInteger},
          {"EMnum", kInteger},
          {"seed", kInteger},
          {"CVnum", kInteger}},
         {},
         2,
         false,
         estimate},
        {RoutineFamily::estimation, 'k', "an echo of the parameters only", "an echo of the parameters only", "",
         "   (echo only)", "kmeans",
         {{"min_k", kInteger}, {"max_k", kInteger}, {"EMnum", kInteger}, {"seed", kInteger}, {"CVnum", kInteger},
          {"subPerc", kReal}},
         {},
         2,
         true,
         echoOnly},
        {RoutineFamily::estimation, 'm', "an echo of the parameters only", "an echo of the parameters only", "",
         "   (echo only)", "medoids medoid medians median",
         {{"min_k", kInteger}, {"max_k", kInteger}, {"EMnum", kInteger}, {"seed", kInteger}, {"CVnum", kInteger},
          {"subPerc", kReal}},
         {},
         2,
         true,
         echoOnly},
    };
    return table;
}

// Routines 2 and 3 name the same family and so reach the same method rows; a run function can tell
// them apart only by MethodRun::routineNum.
const std::array<RoutineSpec, 3> kRoutines = {{
    {1, RoutineFamily::clustering, "perform clustering"},
    {2, RoutineFamily::estimation, "estimate parameters k and/or lambda"},
    {3, RoutineFamily::estimation, "estimate parameters k and/or lambda and perform clustering"},
}};

// The routines of a family as the usage text and the list name them.
struct FamilyText {
    const char* usageHeading;  // "routine 1 (clustering)"
    const char* listName;      // "routine 1"
};

// Every family but clustering gets the estimation texts, so a further family needs a branch of its
// own here.
FamilyText familyText(RoutineFamily family) {
    if (family == RoutineFamily::clustering) return {"routine 1 (clustering)", "routine 1"};
    return {"routines 2 and 3 (estimation of K and lambda)", "routines 2 and 3"};
}

// The routine number a family's usage lines start with.
int firstRoutine(RoutineFamily family) {
    // The first match in table order wins: 1 for clustering and 2 for estimation, although routine
    // 3 takes the same arguments. A family without a routine gives 0.
    for (const RoutineSpec& routine : kRoutines) {
        if (routine.family == family) return routine.number;
    }
    return 0;
}

// Compares the names and their order, not the kinds or usage names. The string_view makes it a
// comparison of characters; two plain const char* would compare addresses.
bool sameArguments(const MethodSpec& a, const MethodSpec& b) {
    if (a.arguments.size() != b.arguments.size()) return false;
    for (std::size_t i = 0; i < a.arguments.size(); ++i) {
        if (std::string_view(a.arguments[i].name) != b.arguments[i].name) return false;
    }
    return true;
}

// With this test the estimation rows k and m fall together, while the clustering rows k and m stay
// apart: their arguments agree but their column texts differ.
bool sameUsageLine(const MethodSpec& a, const MethodSpec& b) {
    return a.family == b.family && sameArguments(a, b) && std::string_view(a.usageColumn) == b.usageColumn &&
           std::string_view(a.usageNote) == b.usageNote;
}

// "k", "k and m", "k, m and p".
std::string listed(const std::vector<char>& letters, const char* between, const char* last) {
    std::string out;
    for (std::size_t i = 0; i < letters.size(); ++i) {
        // The last separator takes precedence over the one between, so two letters are joined by
        // it alone: k and m with ", " and " and " give "k and m". A single letter gets neither.
        if (i > 0) out += i + 1 == letters.size() ? last : between;
        out += letters[i];
    }
    return out;
}

// The column the usage lines' descriptions start in.
constexpr std::size_t kUsageColumn = 63;

// The value comes from a callable, so names built from parsed arguments and names built from plain
// numbers share one format and agree for equal values. A row without name parts gives an empty
// string.
template <class Value>
std::string formatNameParts(const MethodSpec& spec, const Value& valueOf) {
    std::string out;
    for (const NamePartSpec& part : spec.nameParts) {
        out += '_';
        out += part.argument;
        out += formatSignificant(valueOf(part.argument), part.digits);
    }
    return out;
}

}  // namespace

// Both spans view storage that lasts as long as the program, so callers may keep them.
std::span<const MethodSpec> methodTable() { return methods(); }
std::span<const RoutineSpec> routineTable() { return kRoutines; }

const RoutineSpec* findRoutine(int routineNum) {
    for (const RoutineSpec& routine : kRoutines) {
        if (routine.number == routineNum) return &routine;
    }
    return nullptr;
}

// Matching on the family rather than the number is what makes routines 2 and 3 find the same row.
// An unknown routine and a letter the family lacks both give null.
const MethodSpec* findMethod(int routineNum, char method) {
    const RoutineSpec* routine = findRoutine(routineNum);
    if (routine == nullptr) return nullptr;
    for (const MethodSpec& spec : methods()) {
        if (spec.family == routine->family && spec.letter == method) return &spec;
    }
    return nullptr;
}

// One less than the position just past the last argument. Clustering with k has three arguments: 3
// + 5 - 1 = 7, which is the four leading ones and its own three.
int argumentCount(const MethodSpec& spec) { return static_cast<int>(argumentPosition(spec.arguments.size()) - 1); }

std::string methodUsageLines() {
    const std::vector<MethodSpec>& table = methods();
    std::string out;
    // The loop has no increment of its own: i jumps to the end of each group. A row always matches
    // itself, so next ends at least one past i and the loop advances.
    for (std::size_t i = 0; i < table.size();) {
        const MethodSpec& spec = table[i];
        // A heading is printed where the family changes from the row before, so a family split
        // over separate stretches of the table would get its heading twice.
        if (i == 0 || table[i - 1].family != spec.family) {
            out += "  " + std::string(familyText(spec.family).usageHeading) + ":\n";
        }
        std::vector<char> letters;
        std::size_t next = i;
        for (; next < table.size() && sameUsageLine(table[next], spec); ++next) letters.push_back(table[next].letter);
        std::string line = "    " + std::to_string(firstRoutine(spec.family)) + " workingDir dataFile " +
                           listed(letters, "|", "|");
        for (const ArgumentSpec& argument : spec.arguments) {
            line += " ";
            line += argument.usageName != nullptr ? argument.usageName : argument.name;
        }
        line += spec.usageNote;
        if (*spec.usageColumn != '\0') {
            // The line for k is 40 characters long and gets 23 blanks; the one for w reaches 71,
            // so its description moves to a line of its own, indented by 63. A line of exactly 63
            // also wraps, which keeps the description from touching the arguments.
            if (line.size() < kUsageColumn) {
                line.append(kUsageColumn - line.size(), ' ');
            } else {
                line += "\n" + std::string(kUsageColumn, ' ');
            }
            line += spec.usageColumn;
        }
        out += line + "\n";
        i = next;
    }
    return out;
}

std::string methodSelectionLines() {
    const std::vector<MethodSpec>& table = methods();
    std::string out;
    for (std::size_t i = 0; i < table.size();) {
        const MethodSpec& spec = table[i];
        std::vector<char> letters;
        std::size_t next = i;
        // Groups by description alone, unlike the usage lines, which also compare arguments. The
        // estimation rows k and m become "routines 2 and 3, methods k and m: ...".
        for (; next < table.size() && table[next].family == spec.family &&
               std::string_view(table[next].description) == spec.description;
             ++next) {
            letters.push_back(table[next].letter);
        }
        out += "  " + std::string(familyText(spec.family).listName) + (letters.size() == 1 ? ", method " : ", methods ") +
               listed(letters, ", ", " and ") + ": " + spec.description + "\n";
        i = next;
    }
    return out;
}

// Keeps references and pointers into spec and positional instead of copies, so both must outlive
// this object. The indexing is unchecked: the caller must have made sure that positional holds at
// least argumentCount(spec) strings.
MethodArguments::MethodArguments(const MethodSpec& spec, const std::vector<std::string>& positional) : spec_(spec) {
    values_.reserve(spec.arguments.size());
    for (std::size_t i = 0; i < spec.arguments.size(); ++i) {
        // Positions count from 1 and the vector from 0, hence the - 1: the row's first argument
        // has position 5 and sits at index 4.
        const std::string& text = positional[argumentPosition(i) - 1];
        // Both numeric readings are made whatever the argument's kind, so "0.5" is stored as
        // integer 0 and real 0.5. The kind decides only which one echo() prints.
        values_.push_back({&spec.arguments[i], &text, convertInteger(text), convertReal(text)});
    }
}

const MethodArguments::Value* MethodArguments::find(std::string_view name) const {
    for (const Value& value : values_) {
        if (name == value.spec->name) return &value;
    }
    return nullptr;
}

const MethodArguments::Value& MethodArguments::at(std::string_view name) const {
    const Value* value = find(name);
    if (value == nullptr) {
        // A missing name means that a run function or a name part disagrees with the table, not
        // that the user typed something wrong, hence a logic_error instead of a Failure.
        throw std::logic_error("method " + std::string(1, spec_.letter) + " has no argument " + std::string(name));
    }
    return *value;
}

int MethodArguments::integer(std::string_view name) const { return at(name).integer; }
double MethodArguments::real(std::string_view name) const { return at(name).real; }
const std::string& MethodArguments::text(std::string_view name) const { return *at(name).text; }

// Numbers are echoed as they were read, not as they were typed: an integer argument given as "5x"
// shows as 5. Text is printed unchanged.
void MethodArguments::echo(Console& console) const {
    for (const Value& value : values_) {
        const std::string label = std::string(value.spec->name) + ": ";
        switch (value.spec->kind) {
            case ArgumentKind::integer:
                console.line(label + std::to_string(value.integer));
                break;
            case ArgumentKind::real:
                console.line(label + formatDouble(value.real));
                break;
            case ArgumentKind::text:
                console.line(label + *value.text);
                break;
        }
    }
    for (int i = 0; i < spec_.blankLines; ++i) console.line();
}

std::string resultNameParts(const MethodSpec& spec, const MethodArguments& arguments) {
    // Each name part has to be one of the row's own arguments, since real() throws for any other
    // name.
    return formatNameParts(spec, [&](const char* name) { return arguments.real(name); });
}

std::string methodNameParts(char method, double lambda, double alpha, double tau) {
    // Looks among the clustering rows only, through routine 1. A letter without a row there gives
    // an empty string, the same as k and m, which have no name parts.
    const MethodSpec* spec = findMethod(1, method);
    if (spec == nullptr) return {};
    return formatNameParts(*spec, [&](const char* name) {
        const std::string_view n(name);
        // Any part name other than lambda and alpha receives tau, so a row with a new name part
        // needs a case here as well as a parameter to carry its value.
        return n == "lambda" ? lambda : n == "alpha" ? alpha : tau;
    });
}

}  // namespace darvolune
