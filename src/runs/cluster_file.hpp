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
#include "common/output_file.hpp"
#include "input/data_matrix.hpp"

namespace darvolune {

class ThreadPool;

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

// Creates the result file's temporary file, before any work, so that a folder that
// cannot take the result is found at once. When that fails (a folder of that name, a
// folder that is not writable or does not exist), writes "Failed " and the name as one
// console line and throws Failure with the reason.
void createClusterFile(OutputFile& file, const std::string& fileName, Console& console);

// Writes the text into a file made by createClusterFile and renames it into place:
// the file is written whole or not at all. When that fails, writes "Failed " and the
// name as one console line and throws Failure with the reason. With a pool the rows are
// formatted on its threads (the same bytes).
void writeClusterFile(OutputFile& file, const DataMatrix& data, const GroupedObjects& grouped, Console& console,
                      ThreadPool* pool = nullptr);

// Both steps at once.
void writeClusterFile(const std::string& fileName, const DataMatrix& data, const GroupedObjects& grouped,
                      Console& console, ThreadPool* pool = nullptr);

// The text of the file, as writeClusterFile writes it.
std::string clusterFileText(const DataMatrix& data, const GroupedObjects& grouped, ThreadPool* pool = nullptr);

}  // namespace darvolune
