#include "input/prior_information.hpp"

#include <memory>
#include <unordered_map>

#include "common/error.hpp"
#include "input/line_reader.hpp"

namespace darvolune {

namespace {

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
                                      std::span<const std::string> geneIDs, Console& console) {
    LineReader reader(file);
    std::string_view line;
    auto where = [&](long n) { return displayName + ", line " + std::to_string(n); };

    if (!reader.next(line)) throw Failure(displayName + ": the file is empty");
    const std::size_t tab = line.find('\t');
    long long q = 0, m = 0;
    if (tab == std::string_view::npos || !parseInteger(line.substr(0, tab), q) ||
        !parseInteger(line.substr(tab + 1), m) || q < 0 || m < 0 || q > 100'000'000 || m > 1'000'000'000) {
        throw Failure(where(1) + ": expected the number of prior groups, a tab and the number of entry lines "
                                 "(two non-negative integers)");
    }

    struct Entry {
        int group;
        std::string name;
    };
    std::vector<Entry> entries;
    entries.reserve(static_cast<std::size_t>(std::min<long long>(m, 1 << 20)));
    for (long long e = 0; e < m; ++e) {
        if (!reader.next(line)) {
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
    if (reader.failed()) throw Failure(displayName + ": read error: " + systemReason());

    // Every object bearing a name, in increasing index order.
    std::unordered_map<std::string, std::vector<int>> objectsByName;
    objectsByName.reserve(geneIDs.size());
    for (std::size_t i = 0; i < geneIDs.size(); ++i) objectsByName[upperCase(geneIDs[i])].push_back(static_cast<int>(i));

    PriorInformation prior;
    prior.priorGroupCount = static_cast<int>(q);
    prior.priorGroupSizes.assign(static_cast<std::size_t>(q), 0);
    prior.priorGroupMembers.assign(static_cast<std::size_t>(q), {});
    std::vector<std::vector<const Entry*>> byGroup(static_cast<std::size_t>(q));
    for (const Entry& e : entries) byGroup[static_cast<std::size_t>(e.group - 1)].push_back(&e);

    long unmatched = 0;
    std::string unmatchedNames;
    std::string text;
    for (std::size_t g = 0; g < byGroup.size(); ++g) {
        for (std::size_t j = 0; j < byGroup[g].size(); ++j) {
            const std::string& name = byGroup[g][j]->name;
            auto found = objectsByName.find(upperCase(name));
            if (found == objectsByName.end()) {
                if (unmatched++ < 5) unmatchedNames += (unmatchedNames.empty() ? "'" : ", '") + name + "'";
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
    }
    if (unmatched > 0) {
        warn(displayName + ": " + std::to_string(unmatched) + " names match no gene identifier and were left out: " +
             unmatchedNames + (unmatched > 5 ? ", ..." : ""));
    }
    return prior;
}

PriorInformation readPriorInformation(const std::string& workingDir, const std::string& priorInfoFileName,
                                      std::span<const std::string> geneIDs, Console& console) {
    const std::string path = workingDir + priorInfoFileName;
    console.line("priorInfo: " + path);
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) throw Failure("cannot open the prior information file " + path + ": " + systemReason());
    return readPriorInformation(file.get(), path, geneIDs, console);
}

}  // namespace darvolune
