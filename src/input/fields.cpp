/*
 * Stateless helpers for fields and lines: they undo doubled quotes, test for a number and word a
 * hint about separators other than tabs.
 */
#include "input/fields.hpp"

#include <cstdlib>

namespace darvolune {

std::string unquoted(std::string_view field) {
    std::string text;
    text.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        text.push_back(field[i]);
        // Skips the second quote of a pair, so a""b gives a"b, while a lone quote stays.
        if (field[i] == '"' && i + 1 < field.size() && field[i + 1] == '"') ++i;
    }
    return text;
}

bool isNumberField(std::string_view field) {
    while (!field.empty() && field.front() == ' ') field.remove_prefix(1);
    while (!field.empty() && field.back() == ' ') field.remove_suffix(1);
    if (field.empty()) return false;
    // strtod needs a terminated string, which a view does not promise. It must also use up the
    // whole copy: 12x stops at the x and is text.
    const std::string copy(field);
    char* end = nullptr;
    std::strtod(copy.c_str(), &end);
    return end == copy.c_str() + copy.size();
}

std::string separatorHint(std::string_view line) {
    if (line.find('\t') != std::string_view::npos) return {};
    if (line.find(',') != std::string_view::npos) {
        return " (the line holds commas but no tab: the size line, the header and the rows of a file with sizes "
               "are tab-separated; a comma-separated table has no size line)";
    }
    if (line.find(';') != std::string_view::npos) {
        return " (the line holds semicolons but no tab: the size line, the header and the rows of a file with "
               "sizes are tab-separated)";
    }
    return {};
}

}  // namespace darvolune
