/*
 * Turns a subcommand's argument words into options looked up by long name, and turns the text of
 * option values into numbers, ranges and choices. parseOptions walks the words once, finds each
 * option in the command's table and files its value under the long name whichever form was typed.
 * The value parsers know nothing of that table: they take a label for their messages, such as
 * optionLabel builds, and the text to read. Nothing is kept between calls, and a bad word ends the
 * parse by an exception, so a caller never holds half-read options.
 */
#include "driver/cli_options.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <system_error>

#include "darvolune/failure.hpp"

namespace darvolune::cli {

void usageError(const std::string& command, const std::string& message) {
    throw Failure(command + ": " + message, 2);
}

std::optional<std::string> ParsedOptions::value(const std::string& name) const {
    const auto found = given_.find(name);
    if (found == given_.end()) return std::nullopt;
    return found->second;
}

// An option that was not given has no recorded spelling; the long form stands in, so a message can
// still name it.
std::string ParsedOptions::spelling(const std::string& name) const {
    const auto found = spelled_.find(name);
    return found == spelled_.end() ? "--" + name : found->second;
}

// d[i][j] is the distance between the first i characters of a and the first j of b, so the answer
// is the last cell. The whole table is kept because the swap case looks two rows back. Case
// counts: "K" and "k" differ.
std::size_t editDistance(const std::string& a, const std::string& b) {
    // Optimal string alignment distance: a swap of two neighbours counts once.
    const std::size_t n = a.size();
    const std::size_t m = b.size();
    std::vector<std::vector<std::size_t>> d(n + 1, std::vector<std::size_t>(m + 1, 0));
    // The borders are the distances to an empty word: i deletions down the first column, j
    // insertions along the first row. Every other cell builds on them.
    for (std::size_t i = 0; i <= n; ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= m; ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= n; ++i) {
        for (std::size_t j = 1; j <= m; ++j) {
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            // For "ab" and "ba", substitutions alone give 2, while this step takes d[0][0] + 1 =
            // 1. The tests on i and j keep both indices from running below zero.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[n][m];
}

// Returns the candidate with the smallest distance, the earlier one on a tie, since only a
// strictly smaller distance replaces it. An empty list gives an empty string.
std::string nearest(const std::string& word, const std::vector<std::string>& candidates) {
    std::string best;
    std::size_t bestDistance = 0;
    for (const std::string& c : candidates) {
        // A word that starts a candidate (--clust for --clusters) is a likely slip too.
        const std::size_t distance = c.rfind(word, 0) == 0 && word.size() >= 3 ? 1 : editDistance(word, c);
        // An empty best means that no candidate has been taken yet, so the first one is accepted
        // at any distance and the limit is applied after the loop.
        if (best.empty() || distance < bestDistance) {
            best = c;
            bestDistance = distance;
        }
    }
    // The limit grows with the shorter of the two words: up to 8 characters it is 2, at 9 it
    // becomes 3, at 12 it is 4. Without it, a wholly different word would still be suggested.
    const std::size_t allowed = std::max<std::size_t>(2, std::min(word.size(), best.size()) / 3);
    return !best.empty() && bestDistance <= allowed ? best : std::string();
}

namespace {

// The pointer leads into specs, so it holds only while that vector is unchanged. Null means an
// unknown name.
const OptionSpec* findLong(const std::vector<OptionSpec>& specs, const std::string& name) {
    for (const OptionSpec& s : specs) {
        if (s.name == name) return &s;
    }
    return nullptr;
}

const OptionSpec* findShort(const std::vector<OptionSpec>& specs, char c) {
    for (const OptionSpec& s : specs) {
        // Zero marks an option without a short form, so it must not match even when c itself is
        // zero.
        if (s.shortName != 0 && s.shortName == c) return &s;
    }
    return nullptr;
}

std::string shortList(const std::vector<OptionSpec>& specs) {
    std::string list;
    for (const OptionSpec& s : specs) {
        if (s.shortName == 0) continue;
        list += (list.empty() ? "-" : ", -") + std::string(1, s.shortName);
    }
    return list;
}

// Leaves by an exception on every path; parseOptions relies on this when it uses the table entry
// right after its null check.
[[noreturn]] void unknownOption(const std::string& command, const std::vector<OptionSpec>& specs,
                                const std::string& written) {
    std::string message = "unknown option " + written;
    std::vector<std::string> names;
    for (const OptionSpec& s : specs) names.push_back(s.name);
    std::string suggestion;
    // The dashes are cut off before the comparison, since the table's names have none. A lone
    // letter such as -x is too short to guess from and gets the list of short options instead.
    if (written.size() > 2 && written[1] == '-') {
        suggestion = nearest(written.substr(2), names);
    } else if (written.size() > 2) {
        // A long name with one dash (-clusters) or a short option with its value.
        suggestion = nearest(written.substr(1), names);
    }
    if (!suggestion.empty()) {
        message += "; did you mean --" + suggestion + "?";
    } else if (written.size() == 2) {
        message += " (the short options are " + shortList(specs) + ")";
    }
    usageError(command, message + " ('darvolune help " + command + "' lists the options)");
}

}  // namespace

// The order of the tests matters: "-" is too short to be an option, and "--" must be recognised
// before the long options, which start the same way. Options and arguments may be mixed, and the
// arguments keep their order.
ParsedOptions parseOptions(const std::string& command, const std::vector<OptionSpec>& specs,
                           const std::vector<std::string>& args) {
    ParsedOptions parsed;
    // Long and short forms share this step, so a repeat is caught across them: -k 5 --clusters 6
    // reports that --clusters is given twice and that -k came first.
    auto store = [&](const OptionSpec& spec, const std::string& written, const std::string& value) {
        if (parsed.given_.count(spec.name) != 0) {
            usageError(command, written + " is given twice (" + parsed.spelled_[spec.name] + " came first)");
        }
        parsed.given_[spec.name] = value;
        parsed.spelled_[spec.name] = written;
    };
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (optionsEnded || a.size() < 2 || a[0] != '-') {
            parsed.arguments_.push_back(a);
            continue;
        }
        if (a == "--") {
            optionsEnded = true;
            continue;
        }
        if (a[1] == '-') {
            const std::size_t equals = a.find('=');
            // In "--clusters=5" the sign is at index 10, so 8 characters are taken from index 2.
            // The two leading dashes keep equals - 2 from going below zero.
            const std::string name = a.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
            const std::string written = "--" + name;
            const OptionSpec* spec = findLong(specs, name);
            if (spec == nullptr) unknownOption(command, specs, written);
            if (spec->valueName.empty()) {
                // Even an empty value, as in "--flag=", is refused for a flag.
                if (equals != std::string::npos) usageError(command, written + " takes no value (" + a + ")");
                store(*spec, written, "");
                continue;
            }
            std::string value;
            if (equals != std::string::npos) {
                // Only the first equals sign separates, so the value may contain others. It may
                // also be empty, which counts as given.
                value = a.substr(equals + 1);
            } else if (i + 1 < args.size()) {
                // The next word is taken whatever it looks like, so a negative number can be a
                // value. Advancing i keeps the word from being read again as an option or
                // argument.
                value = args[++i];
            } else {
                usageError(command, written + " needs a value (" + spec->valueName + ")");
            }
            store(*spec, written, value);
            continue;
        }
        // Short options: -k 5, -k5, and flags together (-qv).
        for (std::size_t at = 1; at < a.size(); ++at) {
            const std::string written{'-', a[at]};
            const OptionSpec* spec = findShort(specs, a[at]);
            // An unknown first letter passes the whole word on, so that -clusters can be
            // recognised as a long name. Further along, only the letter itself is reported: -qx
            // names -x.
            if (spec == nullptr) unknownOption(command, specs, at == 1 ? a : written);
            if (spec->valueName.empty()) {
                store(*spec, written, "");
                continue;
            }
            std::string value;
            // The rest of the word is the value: in -qk5, with q a flag, k receives "5".
            if (at + 1 < a.size()) {
                value = a.substr(at + 1);
            } else if (i + 1 < args.size()) {
                value = args[++i];
            } else {
                usageError(command, written + " needs a value (" + spec->valueName + ")");
            }
            store(*spec, written, value);
            // The value has used up the word, so its characters must not be read as more flags.
            break;
        }
    }
    return parsed;
}

std::string optionLabel(const std::vector<OptionSpec>& specs, const std::string& name) {
    const OptionSpec* spec = findLong(specs, name);
    if (spec == nullptr || spec->shortName == 0) return "--" + name;
    std::string label{'-', spec->shortName};
    label += "/--";
    label += name;
    return label;
}

// Works in two passes, because the column of the help texts depends on the longest head.
std::string optionsHelp(const std::vector<OptionSpec>& specs) {
    std::vector<std::string> heads;
    std::size_t width = 0;
    for (const OptionSpec& s : specs) {
        // The six blanks are as wide as "  -k, ", so the long names line up with or without a
        // short form.
        std::string head = s.shortName != 0 ? "  -" + std::string(1, s.shortName) + ", " : "      ";
        head += "--" + s.name;
        if (!s.valueName.empty()) head += " " + s.valueName;
        width = std::max(width, head.size());
        heads.push_back(head);
    }
    // The cap keeps one long head from pushing every help text far to the right.
    width = std::min<std::size_t>(width, 30);
    std::string out;
    for (std::size_t k = 0; k < specs.size(); ++k) {
        out += heads[k];
        // At a width of 30 the help starts after 32 characters: a head of 20 gets 12 blanks, while
        // one of 34 stands on its own line with the help below it.
        if (heads[k].size() > width) {
            out += '\n';
            out.append(width + 2, ' ');
        } else {
            out += std::string(width + 2 - heads[k].size(), ' ');
        }
        out += specs[k].help + "\n";
    }
    return out;
}

long long parseInteger(const std::string& what, const std::string& text, long long min, long long max) {
    long long value = 0;
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    // from_chars accepts a minus sign but no plus, so a leading plus is stepped over first.
    if (begin != end && *begin == '+') ++begin;
    const auto [stop, error] = std::from_chars(begin, end, value, 10);
    const std::string range = std::to_string(min) + " to " + std::to_string(max);
    // This comes before the range test, so an overlong number with a letter behind it is called
    // malformed, not out of range. For "5x" the reading stops at the x, short of the end.
    if (text.empty() || error == std::errc::invalid_argument || stop != end) {
        throw Failure(what + " " + (text.empty() ? std::string("''") : text) + ": not a whole number (" + range + ")", 2);
    }
    // On overflow from_chars leaves value at 0, which may well lie between min and max, so the
    // error code has to be tested too.
    if (error == std::errc::result_out_of_range || value < min || value > max) {
        throw Failure(what + " " + text + ": out of range (" + range + ")", 2);
    }
    return value;
}

double parseReal(const std::string& what, const std::string& text) {
    double value = 0.0;
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    if (begin != end && *begin == '+') ++begin;
    const auto [stop, error] = std::from_chars(begin, end, value, std::chars_format::general);
    if (text.empty() || error == std::errc::invalid_argument || stop != end) {
        throw Failure(what + " " + (text.empty() ? std::string("''") : text) + ": not a number", 2);
    }
    // from_chars also reads "inf" and "nan" as numbers; isfinite turns them away. For 1e999 value
    // stays 0.0, so only the error code shows the overflow.
    if (error == std::errc::result_out_of_range || !std::isfinite(value)) {
        throw Failure(what + " " + text + ": not a finite number", 2);
    }
    return value;
}

namespace {

// A text without a colon becomes both ends. A half may come out empty, as in ":5"; the number
// parsers refuse it.
std::pair<std::string, std::string> splitRange(const std::string& what, const std::string& text) {
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos) return {text, text};
    if (text.find(':', colon + 1) != std::string::npos) throw Failure(what + " " + text + ": not a range FIRST:LAST", 2);
    return {text.substr(0, colon), text.substr(colon + 1)};
}

}  // namespace

IntegerRange parseIntegerRange(const std::string& what, const std::string& text, long long min, long long max) {
    const auto [a, b] = splitRange(what, text);
    // With differing ends the label includes the whole range, so a message for "2:x" shows both
    // the range and the half at fault.
    const std::string part = a == b ? what : what + " " + text + ":";
    // The braces fix the order of evaluation: FIRST is read, and its mistake reported, before
    // LAST.
    IntegerRange range{parseInteger(part, a, min, max), parseInteger(part, b, min, max)};
    if (range.last < range.first) throw Failure(what + " " + text + ": the range runs downwards (FIRST:LAST, FIRST <= LAST)", 2);
    return range;
}

RealRange parseRealRange(const std::string& what, const std::string& text) {
    // Tested here because splitRange would accept a single number as both ends.
    if (text.find(':') == std::string::npos) throw Failure(what + " " + text + ": not a range FIRST:LAST", 2);
    const auto [a, b] = splitRange(what, text);
    const std::string part = what + " " + text + ":";
    RealRange range{parseReal(part, a), parseReal(part, b)};
    // Equal ends are refused, whereas an integer range may hold a single value.
    if (!(range.first < range.last)) throw Failure(what + " " + text + ": FIRST must be below LAST", 2);
    return range;
}

// The match is exact, including case; a near miss is only suggested, never accepted.
std::string parseChoice(const std::string& what, const std::string& text, const std::vector<std::string>& choices) {
    if (std::find(choices.begin(), choices.end(), text) != choices.end()) return text;
    std::string list;
    // Three choices are joined as "a, b or c", and a single one stands alone.
    for (std::size_t k = 0; k < choices.size(); ++k) list += (k == 0 ? "" : k + 1 == choices.size() ? " or " : ", ") + choices[k];
    const std::string suggestion = nearest(text, choices);
    throw Failure(what + " " + (text.empty() ? std::string("''") : text) + ": not one of " + list +
                      (suggestion.empty() ? std::string() : "; did you mean " + suggestion + "?"),
                  2);
}

}  // namespace darvolune::cli
