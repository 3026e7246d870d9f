#include "runs/cluster_file.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "common/error.hpp"
#include "common/format.hpp"
#include "common/output_file.hpp"

namespace darvolune {

std::string methodNameParts(char method, double lambda, double alpha, double tau) {
    switch (method) {
        case 'p':
            return "_lambda" + formatSignificant(lambda, 3);
        case 'w':
            return "_lambda" + formatSignificant(lambda, 3) + "_alpha" + formatSignificant(alpha, 4) + "_tau" +
                   formatSignificant(tau, 4);
        default:
            return {};
    }
}

std::string clusterFileName(const std::string& workingDir, char method, int K, const std::string& methodParts,
                            int EMnum, int seed, const std::string& oldDataFileName) {
    return workingDir + method + "_k" + std::to_string(K) + methodParts + "_EMnum" + std::to_string(EMnum) + "_seed" +
           std::to_string(seed) + "_" + oldDataFileName;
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

template <class Sink>
void emitRows(const DataMatrix& data, const GroupedObjects& grouped, Sink&& sink) {
    std::string text;
    appendHeader(text, data);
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
}

}  // namespace

std::string clusterFileText(const DataMatrix& data, const GroupedObjects& grouped) {
    std::string all;
    emitRows(data, grouped, [&](const std::string& part) { all += part; });
    return all;
}

void refuseFolderAsResult(const std::string& fileName, Console& console) {
    struct stat info;
    if (::stat(fileName.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        console.line("Failed " + fileName);
        throw Failure("cannot write the result file " + fileName + ": " + std::strerror(EISDIR));
    }
}

void writeClusterFile(const std::string& fileName, const DataMatrix& data, const GroupedObjects& grouped,
                      Console& console) {
    OutputFile file;
    bool ok = file.open(fileName);
    if (ok) {
        emitRows(data, grouped, [&](const std::string& part) { file.write(part); });
        ok = file.commit();
    }
    if (!ok) {
        const std::string reason = systemReason();
        console.line("Failed " + fileName);
        throw Failure("cannot write the result file " + fileName + ": " + reason);
    }
}

}  // namespace darvolune
