#include "driver/parameter_checks.hpp"

#include <cctype>
#include <cmath>
#include <cstdlib>

#include "common/error.hpp"
#include "common/format.hpp"
#include "driver/driver.hpp"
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
std::vector<Argument> numericArguments(int routineNum, char method) {
    if (routineNum == 1) {
        std::vector<Argument> arguments = {{"K", 5}, {"EMnum", 6}, {"seed", 7}};
        if (method == 'p' || method == 'w') arguments.push_back({"lambda", 8});
        if (method == 'w') {
            arguments.push_back({"alpha", 9});
            arguments.push_back({"tau", 10});
        }
        return arguments;
    }
    if ((routineNum == 2 || routineNum == 3) && method == 'p') {
        return {{"min_k", 5},      {"max_k", 6}, {"min_lambda", 7}, {"max_lambda", 8},
                {"int_lambda", 9}, {"EMnum", 10}, {"seed", 11},     {"CVnum", 12}};
    }
    return {};
}

const char* methodTitle(int routineNum, char method) {
    if (routineNum != 1) return "the estimation of K and lambda";
    switch (method) {
        case 'k':
            return "K-means";
        case 'm':
            return "K-medoids";
        case 'p':
            return "penalized K-means";
        default:
            return "penalized and weighted K-means";
    }
}

// The word in lower case without '-', '_' and blanks: "K-Means" -> "kmeans".
std::string normalised(const std::string& word) {
    std::string out;
    for (char c : word) {
        if (c == '-' || c == '_' || c == ' ') continue;
        out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

// Whether a word of more than one letter names the method its first letter selects.
bool namesItsMethod(const std::string& word) {
    const std::string w = normalised(word);
    switch (word[0]) {
        case 'k':
            return w == "kmeans";
        case 'm':
            return w == "medoids" || w == "medoid" || w == "medians" || w == "median";
        case 'p':
            return w == "penalized" || w == "penalised" || w == "penalizedkmeans" || w == "penalisedkmeans";
        case 'w':
            return w == "weighted" || w == "weightedkmeans";
        default:
            return false;
    }
}

// The method that a word seems to mean, when it says so ('\0' when it does not).
char methodMeant(const std::string& word) {
    const std::string w = normalised(word);
    if (w.find("medoid") != std::string::npos || w.find("median") != std::string::npos) return 'm';
    if (w.find("weight") != std::string::npos) return 'w';
    if (w.find("penal") != std::string::npos) return 'p';
    if (w.find("means") != std::string::npos) return 'k';
    return '\0';
}

void warnAboutMethodWord(int routineNum, char method, const std::string& word) {
    if (word.size() <= 1 || namesItsMethod(word)) return;
    std::string message = "clustMethod " + quoted(word) + " is read by its first letter: method " +
                          std::string(1, method) + ", " + methodTitle(routineNum, method) + ", runs";
    const char meant = methodMeant(word);
    if (meant != '\0' && meant != method) {
        message += std::string(" (") + (meant == 'm' ? "K-medoids" : methodTitle(1, meant)) + " is method " +
                   std::string(1, meant) + ")";
    }
    warn(message);
}

// What a lambda at or below 0 does.
const char* const kScatteredAll =
    "a penalty at or below 0 is never more than a distance, so every gene is scattered except the last one of "
    "each cluster";

}  // namespace

bool selectsSomething(int routineNum, char method) {
    if (routineNum == 1) return method == 'k' || method == 'm' || method == 'p' || method == 'w';
    if (routineNum == 2 || routineNum == 3) return method == 'k' || method == 'm' || method == 'p';
    return false;
}

std::string selectionList() {
    return "  routine 1, method k: K-means\n"
           "  routine 1, method m: K-medoids (medians)\n"
           "  routine 1, method p: penalized K-means\n"
           "  routine 1, method w: penalized and weighted K-means\n"
           "  routines 2 and 3, method p: the estimation of K and lambda\n"
           "  routines 2 and 3, methods k and m: an echo of the parameters only\n"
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
    if (!selectsSomething(routineNum, method)) return;
    auto text = [&](std::size_t position) -> const std::string& { return positional[position - 1]; };
    for (const Argument& a : numericArguments(routineNum, method)) {
        const std::string& t = text(a.position);
        if (!std::isfinite(std::strtod(t.c_str(), nullptr))) {
            throw Failure(std::string(a.name) + " = " + quoted(t) + " (argument " + std::to_string(a.position) +
                          ") is not a finite number");
        }
    }
    if (routineNum == 1 && method == 'w') {
        const double alpha = convertReal(text(9));
        if (alpha < 0.0) {
            throw Failure("alpha = " + formatDouble(alpha) +
                          ": alpha must be at least 0 (a negative alpha gives the genes near a prior group a "
                          "negative weight)");
        }
    }
    if (routineNum != 1 && method != 'p') return;  // the echo-only routines: nothing reaches a computation

    warnAboutMethodWord(routineNum, method, positional[3]);
    const int EMnum = convertInteger(text(routineNum == 1 ? 6 : 10));
    if (EMnum < 1) {
        warn("EMnum = " + std::to_string(EMnum) + ": below 1, one random start is made");
    }
    if (routineNum == 1) {
        if (method == 'p' || method == 'w') {
            const double lambda = convertReal(text(8));
            if (lambda <= 0.0) warn("lambda = " + formatDouble(lambda) + ": " + kScatteredAll);
        }
        return;
    }
    const int min_k = convertInteger(text(5));
    const int max_k = convertInteger(text(6));
    if (max_k < min_k) {
        warn("max_k = " + std::to_string(max_k) + " is below min_k = " + std::to_string(min_k) +
             ": no K is tried, and the report holds only its header line");
    }
    const double min_lambda = convertReal(text(7));
    const double max_lambda = convertReal(text(8));
    if (min_lambda > max_lambda) {
        warn("min_lambda = " + formatDouble(min_lambda) + " is above max_lambda = " + formatDouble(max_lambda) +
             ": the lambda grid runs downwards, from " + formatDouble(min_lambda) + " to " + formatDouble(max_lambda));
    }
    // The grid runs straight from min_lambda to max_lambda: it reaches 0 or below when
    // either end does.
    if (min_lambda <= 0.0 || max_lambda <= 0.0) {
        const bool both = min_lambda <= 0.0 && max_lambda <= 0.0;
        const std::string ends = both ? "min_lambda = " + formatDouble(min_lambda) + " and max_lambda = " +
                                            formatDouble(max_lambda)
                                      : min_lambda <= 0.0 ? "min_lambda = " + formatDouble(min_lambda)
                                                          : "max_lambda = " + formatDouble(max_lambda);
        warn(ends + ": the lambda grid reaches 0 or below; there " + kScatteredAll);
    }
}

}  // namespace darvolune
