#pragma once
// The pictures of the subcommands' --plot options, in one place: the drawing itself is
// the plots library's (darvolune/plots.hpp).
#include <string>

#include "darvolune/darvolune.hpp"
#include "darvolune/plots.hpp"
#include "estimation/report_plot.hpp"
#include "input/data_matrix.hpp"

namespace darvolune::cli {

// Why a picture of a clustering cannot be drawn to path (its extension names the
// format), or empty when it can.
std::string clusterPictureProblem(const std::string& path);
void drawClusterPicture(const std::string& path, const DataMatrix& data, const Clustering& clustering,
                        const ClusterPlotOptions& options);
void drawClusterProfiles(const std::string& path, const DataMatrix& data, const Clustering& clustering,
                         const ClusterPlotOptions& options);
// The group of every sample of data, from a file of sample labels and groups.
std::vector<std::string> readSampleGroupsOf(const std::string& path, const DataMatrix& data);

// The same for the picture of an estimation.
std::string estimationPictureProblem(const std::string& path);
void drawEstimationPicture(const std::string& path, const EstimationParameters& params,
                           const EstimationResults& results, const std::optional<ChosenCell>& chosen);

}  // namespace darvolune::cli
