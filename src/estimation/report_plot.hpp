#pragma once
// The picture of an estimation report (drawn with --plot), as an SVG file: on the left
// the mean agreement score of every K against lambda with bars of plus and minus the
// report's spread row (none where the spread is NA, CVnum = 1); on the right the number
// of scattered objects of every K against lambda on the whole matrix (no point where
// the count is NA). One series per K, told apart by colour (a palette safe for colour-
// blind readers), marker and dash pattern and named in the legend. Means and spreads
// are computed from the scores exactly as the report computes them.
#include <string>

#include "estimation/estimation.hpp"

namespace darvolune {

// The report's name with the data file's extension replaced by ".svg" (appended when
// the data file's name has none).
std::string estimationSvgFileName(const std::string& reportName, const std::string& oldDataFileName);

// The SVG document.
std::string estimationSvgText(const EstimationParameters& params, const EstimationResults& results);

// Writes the SVG document whole or not at all; throws Failure naming the file when it
// cannot be written.
void writeEstimationSvg(const std::string& path, const EstimationParameters& params, const EstimationResults& results);

}  // namespace darvolune
