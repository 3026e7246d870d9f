#pragma once
// The pictures of the darvolune program's --plot option, drawn from the results of the
// public interface (link darvolune::plots, which needs libpng). Both files are written
// whole or not at all (a temporary file renamed into place); a file that cannot be
// written throws Failure naming it.
#include <string>

#include "darvolune/darvolune.hpp"

namespace darvolune {

// The PNG heatmap of a clustering of the dataset's rows: one row per data row, grouped
// by cluster (cluster 0 first, the scattered rows last), each row centred on its mean
// and coloured blue, white and red; missing values grey. The same picture as
// `darvolune --plot 1 ...` draws for the same data and labels.
DARVOLUNE_API void writeHeatmap(const std::string& path, const Dataset& data, const Clustering& clustering);

// The SVG of an estimation: the mean agreement score of every K against lambda with its
// spread, and the number of scattered rows. The title names dataName and the options'
// EMnum, CVnum and seed, as the program's picture beside its report does.
DARVOLUNE_API void writeEstimationPlot(const std::string& path, const Estimation& estimation,
                                       const EstimateOptions& options, const std::string& dataName);

}  // namespace darvolune
