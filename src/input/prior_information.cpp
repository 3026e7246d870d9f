#include "input/prior_information.hpp"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <unordered_map>

#include "common/error.hpp"
#include "darvolune/reporter.hpp"
#include "input/quoted.hpp"
#include "input/line_reader.hpp"

namespace darvolune {

namespace {

// Line 1 limits: the entry lines must fit an int index; groups that no entry line can
// fill are allowed up to this many.
constexpr long long kMaxEntries = 1'000'000'000;
constexpr long long kMaxGroupsWithoutEntries = 1'000'000;

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string upperCase(std::string_view s) {
    std::string u(s);
    for (char& c : u) c = upper(c);
    return u;
}


// A decimal integer: leading blanks, an optional sign, digits. False without digits.
bool parseInteger(std::string_view field, long long& value) {
    std::size_t i = 0;
    while (i < field.size() && (field[i] == ' ' || (field[i] >= '\t' && field[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < field.size() && (field[i] == '+' || field[i] == '-')) negative = field[i++] == '-';
    if (i >= field.size() || field[i] < '0' || field[i] > '9') return false;
    value = 0;
    for (; i < field.size() && field[i] >= '0' && field[i] <= '9'; ++i) {
        if (value < 10'000'000'000LL) value = value * 10 + (field[i] - '0');
    }
    if (negative) value = -value;
    return true;
}

}  // namespace

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (upper(a[i]) != upper(b[i])) return false;
    }
    return true;
}

PriorInformation readPriorInformation(std::FILE* file, const std::string& displayName,
                                      const TextColumn& geneIDs, Console& console, Reporter* reporter) {
    LineReader reader(file);
    std::string_view line;
    auto where = [&](long n) { return displayName + ", line " + std::to_string(n); };

    if (!reader.next(line)) {
        throw Failure(reader.failed() ? displayName + ": cannot be read: " + reader.failureReason()
                                      : displayName + ": the file is empty");
    }
    // A UTF-8 byte order mark before the first line is read as if absent.
    if (line.size() >= 3 && line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);
    if (!reader.endedWithLineFeed() && line.find('\r') != std::string_view::npos) {
        throw Failure(displayName + ": the file has no line feeds; its lines seem to end with carriage returns only. "
                                    "Save it with line feeds (or carriage return and line feed) as line ends");
    }
    const std::size_t tab = line.find('\t');
    long long q = 0, m = 0;
    if (tab == std::string_view::npos || !parseInteger(line.substr(0, tab), q) ||
        !parseInteger(line.substr(tab + 1), m) || q < 0 || m < 0) {
        throw Failure(where(1) + ": expected the number of prior groups, a tab and the number of entry lines "
                                 "(two non-negative integers)");
    }
    if (m > kMaxEntries) {
        throw Failure(where(1) + ": " + std::to_string(m) + " entry lines are too many (at most " +
                      std::to_string(kMaxEntries) + ")");
    }
    // Every group costs memory whether or not it has members, but only groups named on
    // an entry line can have any: groups beyond the entry lines are accepted up to a
    // bound, so that a stray number on line 1 is refused before any allocation.
    if (q > m && q > kMaxGroupsWithoutEntries) {
        throw Failure(where(1) + ": " + std::to_string(q) + " prior groups for " + std::to_string(m) +
                      " entry lines; more groups than entry lines are accepted only up to " +
                      std::to_string(kMaxGroupsWithoutEntries) + " groups");
    }

    struct Entry {
        int group;
        std::string name;
    };
    std::vector<Entry> entries;
    entries.reserve(static_cast<std::size_t>(std::min<long long>(m, 1 << 12)));
    for (long long e = 0; e < m; ++e) {
        if (!reader.next(line)) {
            if (reader.failed()) throw Failure(displayName + ": read error: " + reader.failureReason());
            throw Failure(where(reader.lineNumber() + 1) + ": the file ends after " + std::to_string(e) +
                          " entry lines; line 1 states " + std::to_string(m));
        }
        const std::size_t t = line.find('\t');
        long long group = 0;
        if (t == std::string_view::npos) {
            throw Failure(where(reader.lineNumber()) + ": expected a group number, a tab and a gene identifier");
        }
        if (!parseInteger(line.substr(0, t), group) || group < 1 || group > q) {
            throw Failure(where(reader.lineNumber()) + ": the group number '" + std::string(line.substr(0, t)) +
                          "' is not between 1 and " + std::to_string(q));
        }
        std::string_view name = line.substr(t + 1);
        const std::size_t nul = name.find('\0');
        if (nul != std::string_view::npos) name = name.substr(0, nul);
        entries.push_back({static_cast<int>(group), std::string(name)});
    }
    // The lines after the M-th are ignored, but read: a compressed file is checked to
    // its end (its check sum comes last).
    while (reader.next(line)) {
    }
    if (reader.failed()) throw Failure(displayName + ": read error: " + reader.failureReason());

    // Every object bearing a name, in increasing index order.
    std::unordered_map<std::string, std::vector<int>> objectsByName;
    objectsByName.reserve(geneIDs.size());
    for (std::size_t i = 0; i < geneIDs.size(); ++i) objectsByName[upperCase(geneIDs[i])].push_back(static_cast<int>(i));

    PriorInformation prior;
    prior.priorGroupCount = static_cast<int>(q);
    prior.priorGroupSizes.assign(static_cast<std::size_t>(q), 0);
    prior.priorGroupMembers.assign(static_cast<std::size_t>(q), {});
    // The entries group by group, each group's in file order; only the groups that
    // have entries are visited, so empty groups cost nothing beyond their slots.
    std::vector<std::size_t> order(entries.size());
    for (std::size_t e = 0; e < order.size(); ++e) order[e] = e;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return entries[a].group < entries[b].group; });

    long unmatched = 0;
    std::string unmatchedNames;
    std::string text;
    for (std::size_t first = 0; first < order.size();) {
        const std::size_t g = static_cast<std::size_t>(entries[order[first]].group - 1);
        std::size_t last = first;
        while (last < order.size() && entries[order[last]].group == entries[order[first]].group) ++last;
        for (std::size_t j = 0; j < last - first; ++j) {
            const std::string& name = entries[order[first + j]].name;
            auto found = objectsByName.find(upperCase(name));
            if (found == objectsByName.end()) {
                if (unmatched++ < 5) unmatchedNames += (unmatchedNames.empty() ? "" : ", ") + quoted(name);
                continue;
            }
            // Every object bearing the name is printed; the member keeps the last one.
            for (int i : found->second) {
                text = std::to_string(g) + "\t" + std::to_string(j) + "\t" + std::to_string(i);
                console.line(text);
            }
            prior.priorGroupMembers[g].push_back(found->second.back());
        }
        prior.priorGroupSizes[g] = static_cast<int>(prior.priorGroupMembers[g].size());
        first = last;
    }
    if (unmatched > 0 && reporter != nullptr) {
        reporter->warning(displayName + ": " + std::to_string(unmatched) +
                          " names match no gene identifier and were left out: " + unmatchedNames +
                          (unmatched > 5 ? ", ..." : ""));
    }
    return prior;
}

PriorInformation readPriorInformation(const std::string& workingDir, const std::string& priorInfoFileName,
                                      const TextColumn& geneIDs, Console& console, Reporter* reporter) {
    const std::string path = workingDir + priorInfoFileName;
    console.line("priorInfo: " + path);
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) throw Failure("cannot open the prior information file " + path + ": " + systemReason());
    return readPriorInformation(file.get(), path, geneIDs, console, reporter);
}

}  // namespace darvolune
