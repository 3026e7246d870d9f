#pragma once
// The picture of an estimation (drawn with --plot beside the report, and by the library),
// drawn with cairo as PNG, SVG or PDF after the file name's extension: on the left the
// mean agreement score of every K against lambda with bars of plus and minus the
// report's spread row (none where the spread is NA, CVnum = 1); on the right the number
// of genes scattered on the whole matrix for every K against lambda (no point where the
// count is NA), on a log scale when the counts span more than two decades. One series
// per K, told apart by colour (a palette safe for colour-blind readers), marker shape
// and dash pattern and named in the legend; the chosen K and lambda, when given, ringed
// in both panels and named in the legend. Means and spreads are computed from the
// scores exactly as the report computes them. In SVG every point also carries its
// values as a tooltip.
#include <optional>
#include <string>

#include "estimation/estimation.hpp"
#include "plots/canvas.hpp"

namespace darvolune {

struct ChosenCell {
    int K = 0;
    double lambda = 0.0;
};

// The marker shapes and dash patterns of the series, by series index.
enum class MarkerShape { Circle, Square, Triangle, Diamond, InvertedTriangle, Pentagon, Plus, Cross };
inline constexpr int kMarkerShapes = 8;
inline constexpr int kDashPatterns = 5;
MarkerShape seriesMarker(int series);
const char* markerName(MarkerShape shape);
int seriesDash(int series);  // 0 = solid

// The report's name with the data file's extension replaced by ".svg" (appended when
// the data file's name has none).
std::string estimationSvgFileName(const std::string& reportName, const std::string& oldDataFileName);

// The picture's bytes. A chosen cell outside the grid throws Failure.
std::string estimationPlotBytes(PictureFormat format, const EstimationParameters& params,
                                const EstimationResults& results, const std::optional<ChosenCell>& chosen = {});

// Writes the picture whole or not at all in the format of the file name's extension;
// throws Failure naming the file when it cannot be written.
void writeEstimationPlot(const std::string& path, const EstimationParameters& params, const EstimationResults& results,
                         const std::optional<ChosenCell>& chosen = {});

}  // namespace darvolune
