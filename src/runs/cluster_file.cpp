#include "runs/cluster_file.hpp"

#include <cerrno>
#include <algorithm>
#include <functional>

#include "common/error.hpp"
#include "common/file_names.hpp"
#include "common/format.hpp"
#include "common/thread_pool.hpp"

namespace darvolune {

std::string clusterFileName(const std::string& workingDir, char method, int K, const std::string& methodParts,
                            int EMnum, int seed, const std::string& oldDataFileName) {
    return workingDir + method + "_k" + std::to_string(K) + methodParts + "_EMnum" + std::to_string(EMnum) + "_seed" +
           std::to_string(seed) + "_" + resultDataName(oldDataFileName);
}

GroupedObjects groupObjects(std::span<const std::int32_t> assignment, int groups) {
    GroupedObjects grouped;
    grouped.groupSizes.assign(static_cast<std::size_t>(groups), 0);
    for (std::int32_t g : assignment) ++grouped.groupSizes[static_cast<std::size_t>(g)];
    std::vector<int> next(static_cast<std::size_t>(groups), 0);
    for (int g = 1; g < groups; ++g) {
        next[static_cast<std::size_t>(g)] = next[static_cast<std::size_t>(g) - 1] + grouped.groupSizes[static_cast<std::size_t>(g) - 1];
    }
    grouped.order.resize(assignment.size());
    for (std::size_t i = 0; i < assignment.size(); ++i) {
        grouped.order[static_cast<std::size_t>(next[static_cast<std::size_t>(assignment[i])]++)] = static_cast<int>(i);
    }
    return grouped;
}

namespace {

void appendHeader(std::string& out, const DataMatrix& data) {
    out += "originalid\tgeneID\tannotation\tclustID\t";
    for (const std::string& label : data.columnLabels) {
        out += label;
        out += '\t';
    }
    out += '\n';
}

void appendRow(std::string& out, const DataMatrix& data, int object, int group) {
    out += std::to_string(object + 1);
    out += '\t';
    out += data.geneIDs[static_cast<std::size_t>(object)];
    out += '\t';
    out += data.annotations[static_cast<std::size_t>(object)];
    out += '\t';
    out += std::to_string(group);
    out += '\t';
    for (int j = 0; j < data.numDimensions; ++j) {
        const double v = data.value(object, j);
        // The missing-value marker, and anything at or above it, is an empty field.
        if (v < 1e30) appendDouble(out, v);
        out += '\t';
    }
    out += '\n';
}

// Rows per part of a batch when the rows are formatted on threads, and parts per batch
// and thread: enough that the threads end a batch together.
constexpr std::size_t kPartRows = 16;
constexpr std::size_t kPartsPerThread = 4;

// The header, then the rows group by group, handed to sink in pieces of the text in
// order. With a pool, each batch of rows is formatted in parts on its threads (the same
// text: every row is formatted alone).
template <class Sink>
void emitRows(const DataMatrix& data, const GroupedObjects& grouped, Sink&& sink, ThreadPool* pool) {
    std::string text;
    appendHeader(text, data);
    const std::size_t n = grouped.order.size();
    if (pool == nullptr || pool->size() <= 1 || n <= kPartRows) {
        std::size_t r = 0;
        for (std::size_t g = 0; g < grouped.groupSizes.size(); ++g) {
            for (int k = 0; k < grouped.groupSizes[g]; ++k) {
                appendRow(text, data, grouped.order[r++], static_cast<int>(g));
                if (text.size() >= (1u << 16)) {
                    sink(text);
                    text.clear();
                }
            }
        }
        sink(text);
        return;
    }
    sink(text);
    std::vector<int> groupAt(n);  // the group of the row at each place of the order
    std::size_t r = 0;
    for (std::size_t g = 0; g < grouped.groupSizes.size(); ++g) {
        for (int k = 0; k < grouped.groupSizes[g]; ++k) groupAt[r++] = static_cast<int>(g);
    }
    // Two sets of parts: the threads format a batch into one while this thread hands
    // the batch before, in the other, to sink.
    const std::size_t batchParts = std::max<std::size_t>(16, kPartsPerThread * static_cast<std::size_t>(pool->active()));
    const std::size_t batchRows = batchParts * kPartRows;
    std::vector<std::string> parts[2] = {std::vector<std::string>(batchParts), std::vector<std::string>(batchParts)};
    std::size_t ready = 0;  // parts of the batch before, in parts[1 - current]
    int current = 0;
    for (std::size_t first = 0; first < n; first += batchRows) {
        const std::size_t end = std::min(n, first + batchRows);
        const std::size_t count = (end - first + kPartRows - 1) / kPartRows;
        std::vector<std::string>& into = parts[current];
        auto format = [&](std::size_t p, int) {
            std::string& part = into[p];
            part.clear();
            const std::size_t stop = std::min(end, first + (p + 1) * kPartRows);
            for (std::size_t at = first + p * kPartRows; at < stop; ++at) appendRow(part, data, grouped.order[at], groupAt[at]);
        };
        const std::function<void()> handBefore = [&] {
            for (std::size_t p = 0; p < ready; ++p) sink(parts[1 - current][p]);
        };
        pool->forEach(count, std::ref(format), &handBefore);
        ready = count;
        current = 1 - current;
    }
    for (std::size_t p = 0; p < ready; ++p) sink(parts[1 - current][p]);
}

}  // namespace

std::string clusterFileText(const DataMatrix& data, const GroupedObjects& grouped, ThreadPool* pool) {
    std::string all;
    emitRows(data, grouped, [&](const std::string& part) { all += part; }, pool);
    return all;
}

void createClusterFile(OutputFile& file, const std::string& fileName, Console& console) {
    if (!file.open(fileName)) {
        const std::string reason = systemReason();
        console.line("Failed " + fileName);
        throw Failure("cannot write the result file " + fileName + ": " + reason);
    }
}

void writeClusterFile(OutputFile& file, const DataMatrix& data, const GroupedObjects& grouped, Console& console,
                      ThreadPool* pool) {
    emitRows(data, grouped, [&](const std::string& part) { file.write(part); }, pool);
    if (!file.commit()) {
        const std::string reason = systemReason();
        console.line("Failed " + file.path());
        throw Failure("cannot write the result file " + file.path() + ": " + reason);
    }
}

void writeClusterFile(const std::string& fileName, const DataMatrix& data, const GroupedObjects& grouped,
                      Console& console, ThreadPool* pool) {
    OutputFile file;
    createClusterFile(file, fileName, console);
    writeClusterFile(file, data, grouped, console, pool);
}

}  // namespace darvolune
