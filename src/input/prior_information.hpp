#pragma once
// The prior information file: line 1 holds Q (the number of prior groups), a tab and
// M (the number of entry lines); each of the next M lines holds a group number in
// 1..Q, a tab and a gene identifier. Names are matched to the data's identifiers
// regardless of ASCII letter case, whole string only.
#include <string>
#include <vector>

#include "common/console.hpp"
#include "input/text_column.hpp"

namespace darvolune {

class Reporter;

struct PriorInformation {
    int priorGroupCount = 0;                          // Q
    std::vector<int> priorGroupSizes;                 // members per group (matched names only)
    std::vector<std::vector<int>> priorGroupMembers;  // object indices, in file order
};

// True when both texts have the same length and agree after a to z are turned to A to Z.
bool equalsIgnoringCase(std::string_view a, std::string_view b);

// Prints "priorInfo: " and the path, reads the file and prints "q, j, i" for every
// name that matches object i (j counts the entries of group q in file order). A name
// that matches no identifier is left out of its group, with one warning to the reporter
// (if any) once the file is read. Throws
// Failure when the file cannot be opened or is malformed.
PriorInformation readPriorInformation(const std::string& workingDir, const std::string& priorInfoFileName,
                                      const TextColumn& geneIDs, Console& console, Reporter* reporter = nullptr);

// The same from an open file; displayName names it in messages.
PriorInformation readPriorInformation(std::FILE* file, const std::string& displayName,
                                      const TextColumn& geneIDs, Console& console, Reporter* reporter = nullptr);

}  // namespace darvolune
