// The pictures module: the plots library's drawing functions in the table the program
// loads on its first picture (plots/picture_functions.hpp).
#include "estimation/report_plot.hpp"
#include "plots/picture_functions.hpp"
#include "runs/heatmap.hpp"

namespace darvolune {
namespace {

// Fills the table by position with captureless lambdas, each converting to a plain function
// pointer and passing its arguments straight on to one drawing or naming function. The entries
// must stand in the order of the struct's fields: heatmap and profiles share one signature, as do
// runHeatmap and runProfiles, so a swapped pair would still compile and draw the wrong picture.
const PictureFunctions kFunctions = {
    kPictureFunctionsVersion,
    [](const std::string& path, const Dataset& data, const Clustering& clustering, const ClusterPlotOptions& options) {
        writeHeatmap(path, data, clustering, options);
    },
    [](const std::string& path, const Dataset& data, const Clustering& clustering, const ClusterPlotOptions& options) {
        writeClusterProfiles(path, data, clustering, options);
    },
    [](const std::string& path, const Dataset& data) { return readSampleGroups(path, data); },
    [](const std::string& path, const EstimationParameters& params, const EstimationResults& results,
       const std::optional<ChosenCell>& chosen) { writeEstimationPlot(path, params, results, chosen); },
    [](const std::string& path, const DataMatrix& data, const RunOutput& run, const ClusterPictureInfo& info) {
        // The RunOutput and ClusterPictureInfo arguments select this overload of writeHeatmap; the
        // first entry reaches another through Clustering and ClusterPlotOptions.
        writeHeatmap(path, data, run, info);
    },
    [](const std::string& path, const DataMatrix& data, const RunOutput& run, const ClusterPictureInfo& info) {
        writeProfiles(path, data, run, info);
    },
    [](const std::string& outputName, const std::string& oldDataFileName, const std::string& extension) {
        return pictureFileName(outputName, oldDataFileName, extension);
    },
    [](const std::string& reportName, const std::string& oldDataFileName) {
        return estimationSvgFileName(reportName, oldDataFileName);
    },
};

}  // namespace
}  // namespace darvolune

// Default visibility keeps the symbol exported even when the module is built with hidden symbols.
extern "C" __attribute__((visibility("default"))) const darvolune::PictureFunctions* darvolune_picture_functions() {
    // The table has static storage: callers never free it, and the pointer holds only while the
    // module stays loaded.
    return &darvolune::kFunctions;
}
