#pragma once
// The cluster result file: a header line, then one line per object arranged by group
// (group 0 first, data-file order within a group): the object's 1-based row number,
// identifier, annotation, group index and values (nothing for a missing one). Every
// line ends with a tab before its line feed. Files are named after the run's
// parameters: workingDir, the method letter, "_k" K, the method's own parts,
// "_EMnum" EMnum, "_seed" seed, "_" and the data file's name.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/console.hpp"
#include "input/data_matrix.hpp"

namespace darvolune {

class ThreadPool;

// The method's own name parts: none for k and m; "_lambda" (3 significant digits) for
// p; "_lambda", "_alpha" and "_tau" (4 digits) for w.
std::string methodNameParts(char method, double lambda, double alpha, double tau);

// workingDir, the method letter, "_k" K, the method parts, "_EMnum" EMnum, "_seed" seed,
// "_" and the data file's name without a final ".gz" (resultDataName).
std::string clusterFileName(const std::string& workingDir, char method, int K, const std::string& methodParts,
                            int EMnum, int seed, const std::string& oldDataFileName);

// Objects arranged by group: groups 0 to G - 1 in order, within a group in increasing
// object index.
struct GroupedObjects {
    std::vector<int> order;       // object indices in arranged order
    std::vector<int> groupSizes;  // objects per group
};
GroupedObjects groupObjects(std::span<const std::int32_t> assignment, int groups);

// Writes the file whole or not at all. When it cannot be created or written, writes
// "Failed " and the name as one console line and throws Failure with the reason.
// Refuses, before any work, a result path that is an existing folder: "Failed " and the
// name as a console line, then a Failure with the reason.
void refuseFolderAsResult(const std::string& fileName, Console& console);

// With a pool the rows are formatted on its threads (the same bytes).
void writeClusterFile(const std::string& fileName, const DataMatrix& data, const GroupedObjects& grouped,
                      Console& console, ThreadPool* pool = nullptr);

// The text of the file, as writeClusterFile writes it.
std::string clusterFileText(const DataMatrix& data, const GroupedObjects& grouped, ThreadPool* pool = nullptr);

}  // namespace darvolune
