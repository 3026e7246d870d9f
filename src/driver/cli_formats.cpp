/*
 * Turns a clustering and its data matrix into result text, built in memory and returned as
 * strings. The tsv writer walks the labels in data-file order, while the classic, cdt and kgg
 * writers all take their row order from one grouping helper, so a cdt and a kgg made from the same
 * clustering list genes in the same sequence. Names pass through a cleaner in the tabular writers
 * so that they cannot break a column or a line.
 */
#include "driver/cli_formats.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "common/format.hpp"
#include "runs/cluster_file.hpp"

namespace darvolune::cli {

std::string shortest(double value) {
    if (std::isnan(value)) return "NA";
    char buffer[64];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    // to_chars writes no terminating zero, so the string is built from the range up to end.
    return error == std::errc() ? std::string(buffer, end) : formatDouble(value);
}

std::string field(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        // Replaced one for one, so the length stays the same: "a\r\nb" becomes "a", two blanks,
        // "b".
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    }
    return out;
}

namespace {

// Decided by the method alone, so the extra group is counted even when no row is scattered.
bool hasScatteredGroup(const Clustering& c) { return c.method == Method::Penalized || c.method == Method::Weighted; }

// Rows by cluster as routine 1 arranges them: cluster 0 first, the scattered rows last,
// data-file order within a group.
GroupedObjects grouped(const Clustering& clustering) {
    std::vector<std::int32_t> assignment(clustering.labels.size());
    for (std::size_t i = 0; i < assignment.size(); ++i) {
        const int label = clustering.labels[i];
        // Group numbers must run from 0, so scattered rows take the number after the last cluster:
        // with K = 3 they become group 3 of 4.
        assignment[i] = label == kScatteredLabel ? clustering.K : label;
    }
    return groupObjects(assignment, clustering.K + (hasScatteredGroup(clustering) ? 1 : 0));
}

}  // namespace

std::string clusterTsv(const DataMatrix& data, const Clustering& clustering, const std::vector<double>& distances) {
    std::string out = "row\tgene_id\tannotation\tcluster\tstatus\tdistance\n";
    for (std::size_t i = 0; i < clustering.labels.size(); ++i) {
        const int label = clustering.labels[i];
        out += std::to_string(i + 1);
        out += '\t';
        out += field(std::string(data.geneIDs[i]));
        out += '\t';
        out += field(std::string(data.annotations[i]));
        out += '\t';
        out += label == kScatteredLabel ? std::string("NA") : std::to_string(label + 1);
        out += label == kScatteredLabel ? "\tscattered\t" : "\tclustered\t";
        // NA appears here only for a NaN distance; the label is not consulted.
        out += shortest(distances[i]);
        out += '\n';
    }
    return out;
}

std::string clusterClassic(const DataMatrix& data, const Clustering& clustering, ThreadPool* pool) {
    return clusterFileText(data, grouped(clustering), pool);
}

std::string clusterCdt(const DataMatrix& data, const Clustering& clustering) {
    std::string out = "UNIQID\tNAME\tGWEIGHT";
    for (const std::string& label : data.columnLabels) {
        out += '\t';
        out += field(label);
    }
    // Leaves NAME and GWEIGHT empty, so the first weight falls under the first sample.
    out += "\nEWEIGHT\t\t";
    for (int j = 0; j < data.numDimensions; ++j) out += "\t1";
    out += '\n';
    for (int i : grouped(clustering).order) {
        const std::string id = field(std::string(data.geneIDs[static_cast<std::size_t>(i)]));
        const std::string annotation = field(std::string(data.annotations[static_cast<std::size_t>(i)]));
        out += id + "\t" + (annotation.empty() ? id : annotation) + "\t1";
        for (int j = 0; j < data.numDimensions; ++j) {
            // The tab comes before the presence test, so a missing value leaves an empty cell and
            // later columns stay aligned.
            out += '\t';
            if (data.present(i, j)) out += shortest(data.value(i, j));
        }
        out += '\n';
    }
    return out;
}

std::string clusterKgg(const DataMatrix& data, const Clustering& clustering) {
    std::string out = "UNIQID\tGROUP\n";
    for (int i : grouped(clustering).order) {
        const int label = clustering.labels[static_cast<std::size_t>(i)];
        out += field(std::string(data.geneIDs[static_cast<std::size_t>(i)])) + "\t" +
               std::to_string(label == kScatteredLabel ? clustering.K : label) + "\n";
    }
    return out;
}

}  // namespace darvolune::cli
