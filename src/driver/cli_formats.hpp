#pragma once
// The texts of the subcommands' result formats for a clustering:
//   tsv      one header line, then one line per gene in data-file order: row (1-based),
//            gene_id, annotation, cluster (1..K, NA when scattered), status (clustered
//            or scattered), distance (the squared distance to the gene's centre as the
//            engines measure it, NA when scattered or unknown); no trailing tab;
//   classic  routine 1's result file, byte for byte;
//   cdt      a Java TreeView table (UNIQID, NAME, GWEIGHT, the samples; an EWEIGHT line),
//            genes ordered by cluster, with the .kgg file of the clusters beside it
//            (UNIQID and GROUP: 0..K-1, the scattered genes K).
// Reals in tsv are written in the shortest form that reads back as the same double.
#include <string>
#include <vector>

#include "darvolune/darvolune.hpp"
#include "input/data_matrix.hpp"

namespace darvolune::cli {

// The shortest decimal text that reads back as the same double; "NA" for NaN.
std::string shortest(double value);

// Data-file order, tab-separated, "\n" line ends.
std::string clusterTsv(const DataMatrix& data, const Clustering& clustering, const std::vector<double>& distances);
std::string clusterClassic(const DataMatrix& data, const Clustering& clustering, ThreadPool* pool);
std::string clusterCdt(const DataMatrix& data, const Clustering& clustering);
std::string clusterKgg(const DataMatrix& data, const Clustering& clustering);

// A field of a tab-separated line: tabs and line ends inside it become blanks.
std::string field(const std::string& text);

}  // namespace darvolune::cli
