/*
 * Judges the positional arguments of a run before its data is read. The method table row found for
 * the routine number and letter says which arguments exist, and checkArguments holds their values
 * against a few limits. It works in two stages: values that stop the run with a Failure come
 * first, then those that only bring a warning on standard error, so a refused run gets no warnings
 * from here. The raw text is tested for finite numbers before MethodArguments reads it. The
 * message functions beside it build text and print nothing.
 */
#include "driver/parameter_checks.hpp"

#include <cctype>
#include <cmath>
#include <cstdlib>

#include "common/error.hpp"
#include "common/format.hpp"
#include "driver/driver.hpp"
#include "driver/methods.hpp"
#include "driver/program_reporter.hpp"
#include "input/quoted.hpp"

namespace darvolune {

namespace {

// A numeric argument: its name, as echoed, and its position (routineNum is 1).
struct Argument {
    const char* name;
    std::size_t position;
};

// The numeric arguments that a combination reads. Empty for the echo-only routines,
// whose arguments reach nothing.
std::vector<Argument> numericArguments(const MethodSpec& spec) {
    std::vector<Argument> arguments;
    if (spec.echoOnly) return arguments;
    for (std::size_t i = 0; i < spec.arguments.size(); ++i) {
        // The row's own arguments start at position 5, after the four shared ones, so index 0
        // gives 5 and index 2 gives 7. Text arguments are left out but still count in the index,
        // which keeps the positions of later ones right.
        if (spec.arguments[i].kind != ArgumentKind::text) arguments.push_back({spec.arguments[i].name, argumentPosition(i)});
    }
    return arguments;
}

// The word in lower case without '-', '_' and blanks: "K-Means" -> "kmeans".
std::string normalised(const std::string& word) {
    std::string out;
    for (char c : word) {
        if (c == '-' || c == '_' || c == ' ') continue;
        // The cast to unsigned char is needed because tolower is undefined for negative values,
        // which a plain char can hold for bytes above 127.
        out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

// Whether a word of more than one letter is one of the names of the method it selects.
bool namesItsMethod(const MethodSpec& spec, const std::string& word) {
    const std::string w = normalised(word);
    const std::string_view words(spec.words);
    for (std::size_t from = 0; from < words.size();) {
        std::size_t to = words.find(' ', from);
        // The last name has no blank after it, so it ends at the end of the list; from then
        // becomes size + 1 and the loop stops.
        if (to == std::string_view::npos) to = words.size();
        if (words.substr(from, to - from) == w) return true;
        from = to + 1;
    }
    return false;
}

// The method that a word seems to mean, when it says so ('\0' when it does not).
char methodMeant(const std::string& word) {
    const std::string w = normalised(word);
    // The order of the tests decides words that hold several of these pieces: "penalized-K-means"
    // becomes "penalizedkmeans" and gives 'p', because "penal" is looked for before "means".
    // Moving the "means" test up would turn it into 'k'.
    if (w.find("medoid") != std::string::npos || w.find("median") != std::string::npos) return 'm';
    if (w.find("weight") != std::string::npos) return 'w';
    if (w.find("penal") != std::string::npos) return 'p';
    if (w.find("means") != std::string::npos) return 'k';
    return '\0';
}

void warnAboutMethodWord(const MethodSpec& spec, const std::string& word) {
    // A single letter says nothing beyond the selection itself, so only longer words can
    // contradict it.
    if (word.size() <= 1 || namesItsMethod(spec, word)) return;
    std::string message = "clustMethod " + quoted(word) + " is read by its first letter: method " +
                          std::string(1, spec.letter) + ", " + spec.name + ", runs";
    const char meant = methodMeant(word);
    // Looked up under routine 1 whatever routine runs, since that is the one that has all four
    // letters. The word "partition-means" selects p by its first letter but reads as 'k' here, so
    // the message also names method k.
    const MethodSpec* meantSpec = findMethod(1, meant);
    if (meant != '\0' && meant != spec.letter && meantSpec != nullptr) {
        message += std::string(" (") + meantSpec->name + " is method " + std::string(1, meant) + ")";
    }
    warn(message);
}

// What a lambda at or below 0 does.
const char* const kScatteredAll =
    "a penalty at or below 0 is never more than a distance, so every gene is scattered except the last one of "
    "each cluster";

}  // namespace

bool selectsSomething(int routineNum, char method) { return findMethod(routineNum, method) != nullptr; }

std::string selectionList() {
    return methodSelectionLines() +
           "(the method is the first letter of its argument, in lower case; see darvolune --help)";
}

std::string selectsNothingMessage(int routineNum, const std::string& methodWord) {
    return "routine " + std::to_string(routineNum) + " with clustMethod " + quoted(methodWord) +
           " selects nothing; nothing was computed. The routines and methods are:\n" + selectionList();
}

std::string echoOnlyNote(int routineNum, char method) {
    return "routine " + std::to_string(routineNum) + " with method " + std::string(1, method) +
           " only echoes its parameters: nothing was estimated (the estimation of K and lambda is method p)";
}

void checkArguments(int routineNum, char method, const std::vector<std::string>& positional) {
    const MethodSpec* spec = findMethod(routineNum, method);
    if (spec == nullptr) return;
    for (const Argument& a : numericArguments(*spec)) {
        // Positions count from 1 and the vector from 0. Nothing here tests the length, so the
        // caller must have checked the number of arguments first.
        const std::string& t = positional[a.position - 1];
        // Integers go through strtod as well, so "nan", "inf" and an overflowing "1e999" are
        // refused for either kind. Text without a leading number reads as 0, which is finite and
        // passes.
        if (!std::isfinite(std::strtod(t.c_str(), nullptr))) {
            throw Failure(std::string(a.name) + " = " + quoted(t) + " (argument " + std::to_string(a.position) +
                          ") is not a finite number");
        }
    }
    if (spec->echoOnly) return;  // nothing reaches a computation
    // Each check below asks has() first, because rows differ in their arguments and one function
    // serves them all.
    const MethodArguments arguments(*spec, positional);
    if (arguments.has("alpha")) {
        const double alpha = arguments.real("alpha");
        if (alpha < 0.0) {
            throw Failure("alpha = " + formatDouble(alpha) +
                          ": alpha must be at least 0 (a negative alpha gives the genes near a prior group a "
                          "negative weight)");
        }
    }

    // Index 3 is clustMethod, the fourth positional argument, as the whole word and not just its
    // letter.
    warnAboutMethodWord(*spec, positional[3]);
    if (arguments.has("EMnum")) {
        const int EMnum = arguments.integer("EMnum");
        if (EMnum < 1) warn("EMnum = " + std::to_string(EMnum) + ": below 1, one random start is made");
    }
    if (arguments.has("lambda")) {
        const double lambda = arguments.real("lambda");
        if (lambda <= 0.0) warn("lambda = " + formatDouble(lambda) + ": " + kScatteredAll);
    }
    if (arguments.has("min_k") && arguments.has("max_k")) {
        const int min_k = arguments.integer("min_k");
        const int max_k = arguments.integer("max_k");
        // Equal bounds are a valid range of one K and bring no warning.
        if (max_k < min_k) {
            warn("max_k = " + std::to_string(max_k) + " is below min_k = " + std::to_string(min_k) +
                 ": no K is tried, and the report holds only its header line");
        }
    }
    if (arguments.has("min_lambda") && arguments.has("max_lambda")) {
        const double min_lambda = arguments.real("min_lambda");
        const double max_lambda = arguments.real("max_lambda");
        if (min_lambda > max_lambda) {
            warn("min_lambda = " + formatDouble(min_lambda) + " is above max_lambda = " + formatDouble(max_lambda) +
                 ": the lambda grid runs downwards, from " + formatDouble(min_lambda) + " to " +
                 formatDouble(max_lambda));
        }
        // The grid runs straight from min_lambda to max_lambda: it reaches 0 or below when
        // either end does.
        if (min_lambda <= 0.0 || max_lambda <= 0.0) {
            // Names only the ends that are at fault: -1 to 2 names min_lambda alone, -2 to -1
            // names both. A grid from 2 to 0 gets two warnings, the one above for running
            // downwards and this one for max_lambda.
            const bool both = min_lambda <= 0.0 && max_lambda <= 0.0;
            const std::string ends = both ? "min_lambda = " + formatDouble(min_lambda) + " and max_lambda = " +
                                                formatDouble(max_lambda)
                                          : min_lambda <= 0.0 ? "min_lambda = " + formatDouble(min_lambda)
                                                              : "max_lambda = " + formatDouble(max_lambda);
            warn(ends + ": the lambda grid reaches 0 or below; there " + kScatteredAll);
        }
    }
}

}  // namespace darvolune
