#pragma once
// The pictures as the program reaches them: a table of the drawing functions, given by
// the pictures module (a shared object built from the plots library with cairo), which
// the program loads the first time it draws. A run that draws nothing never maps cairo
// and the libraries it needs (about 2 MiB of every process otherwise).
#include <optional>
#include <string>
#include <vector>

#include "darvolune/darvolune.hpp"
#include "darvolune/plots.hpp"
#include "estimation/estimation.hpp"
#include "runs/runs.hpp"

namespace darvolune {

struct ChosenCell;
struct ClusterPictureInfo;

// Changes whenever the table or a type it passes changes: a module of another build is
// refused.
inline constexpr int kPictureFunctionsVersion = 1;

struct PictureFunctions {
    int version;
    void (*heatmap)(const std::string& path, const Dataset& data, const Clustering& clustering,
                    const ClusterPlotOptions& options);
    void (*profiles)(const std::string& path, const Dataset& data, const Clustering& clustering,
                     const ClusterPlotOptions& options);
    std::vector<std::string> (*sampleGroups)(const std::string& path, const Dataset& data);
    void (*estimationPlot)(const std::string& path, const EstimationParameters& params,
                           const EstimationResults& results, const std::optional<ChosenCell>& chosen);
    void (*runHeatmap)(const std::string& path, const DataMatrix& data, const RunOutput& run,
                       const ClusterPictureInfo& info);
    void (*runProfiles)(const std::string& path, const DataMatrix& data, const RunOutput& run,
                        const ClusterPictureInfo& info);
    std::string (*pictureFileName)(const std::string& outputName, const std::string& oldDataFileName,
                                   const std::string& extension);
    std::string (*estimationSvgFileName)(const std::string& reportName, const std::string& oldDataFileName);
};

// The module's one exported symbol: extern "C" const PictureFunctions* <kPictureEntry>().
inline constexpr const char* kPictureEntry = "darvolune_picture_functions";

}  // namespace darvolune
