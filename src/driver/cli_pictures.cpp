/*
 * Checks the names given for pictures and passes clusterings, estimations and files of sample
 * groups to the functions that pictures() returns. The two functions that check a name draw
 * nothing: they return the reason for a refusal, or an empty text. The drawing functions do not
 * repeat that check, so a caller has to ask first. A clustering's data is copied into the
 * library's Dataset before each drawing.
 */
#include "driver/cli_pictures.hpp"

#include <cmath>

#include "darvolune/plots.hpp"
#include "driver/cli_output.hpp"
#include "driver/pictures.hpp"

namespace darvolune::cli {

namespace {

// Only text is folded to lower case, so end must be given in lower case: "a.PNG" matches ".png". A
// name that is nothing but the extension does not match, since text must be longer than end.
bool endsWith(const std::string& text, const std::string& end) {
    if (text.size() <= end.size()) return false;
    for (std::size_t k = 0; k < end.size(); ++k) {
        char c = text[text.size() - end.size() + k];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != end[k]) return false;
    }
    return true;
}

// The plots library writes a new file and renames it into place, which would replace a
// device, a pipe or a symbolic link: such names are refused.
const char* const kNotPlain = "not a plain file (a picture replaces its file whole): give the name of a file";

}  // namespace

std::string clusterPictureProblem(const std::string& path) {
    if (isSpecialPath(path)) return kNotPlain;
    if (endsWith(path, ".png") || endsWith(path, ".svg") || endsWith(path, ".pdf")) return {};
    return "the picture's name must end in .png, .svg or .pdf (its format)";
}

static Dataset publicDataset(const DataMatrix& data) {
    Dataset set;
    set.rows = static_cast<std::size_t>(data.numObjects);
    set.cols = static_cast<std::size_t>(data.numDimensions);
    set.values.resize(set.rows * set.cols);
    for (std::size_t k = 0; k < set.values.size(); ++k) {
        // A mask of 0 marks a missing cell, which becomes NaN. The flat index k serves both sides,
        // so the cells keep their order.
        set.values[k] = data.matrix.mask[k] != 0 ? data.matrix.values[k] : std::nan("");
    }
    for (std::size_t i = 0; i < set.rows; ++i) {
        set.identifiers.emplace_back(data.geneIDs[i]);
        set.annotations.emplace_back(data.annotations[i]);
    }
    set.sampleLabels = data.columnLabels;
    return set;
}

void drawClusterPicture(const std::string& path, const DataMatrix& data, const Clustering& clustering,
                        const ClusterPlotOptions& options) {
    pictures().heatmap(path, publicDataset(data), clustering, options);
}

void drawClusterProfiles(const std::string& path, const DataMatrix& data, const Clustering& clustering,
                         const ClusterPlotOptions& options) {
    pictures().profiles(path, publicDataset(data), clustering, options);
}

// Only the number of samples and their labels are filled in; the set has no rows or values, as
// just the samples are to be matched.
std::vector<std::string> readSampleGroupsOf(const std::string& path, const DataMatrix& data) {
    Dataset labels;
    labels.cols = static_cast<std::size_t>(data.numDimensions);
    labels.sampleLabels = data.columnLabels;
    return pictures().sampleGroups(path, labels);
}

std::string estimationPictureProblem(const std::string& path) {
    if (isSpecialPath(path)) return kNotPlain;
    if (endsWith(path, ".png") || endsWith(path, ".svg") || endsWith(path, ".pdf")) return {};
    return "the picture's name must end in .png, .svg or .pdf (its format)";
}

void drawEstimationPicture(const std::string& path, const EstimationParameters& params,
                           const EstimationResults& results, const std::optional<ChosenCell>& chosen) {
    pictures().estimationPlot(path, params, results, chosen);
}

}  // namespace darvolune::cli
