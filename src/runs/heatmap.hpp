#pragma once
// The heatmap of a routine 1 result (drawn with --plot): one pixel row band per object
// in the result file's order, one column per sample. Each value is centred on the mean
// of its row's present values and coloured blue (below), white (at the mean) or red
// (above), the colour range being symmetric and set by the 99th percentile of the
// absolute centred values; missing values are grey. Groups are separated by thin
// lines and labelled at the left (the scattered group, last, reads "scattered"); the
// sample labels stand rotated above their columns; a colour key stands below. A tall
// matrix is drawn at a readable height by averaging consecutive objects of the same
// group (never of two groups) into one drawn row, down to about kHeatmapMaxRows rows
// (more only when there are more non-empty groups than that). Nothing is read from or
// written to the run's result file: the picture is drawn from the data and grouping.
#include <cstdint>
#include <string>
#include <vector>

#include "input/data_matrix.hpp"
#include "runs/runs.hpp"

namespace darvolune {

inline constexpr int kHeatmapMaxRows = 2000;
// Every sample gets at least one pixel column; wider data is refused (writeHeatmapPng).
inline constexpr int kHeatmapMaxSamples = 10000;

// The built-in bitmap font: glyphs of 5 x 8 pixels (the last row for descenders), one
// blank pixel between glyphs.
inline constexpr int kGlyphWidth = 5;
inline constexpr int kGlyphHeight = 8;
inline constexpr int kGlyphAdvance = kGlyphWidth + 1;

struct HeatmapLabel {
    std::string text;  // as drawn (printable ASCII)
    int x = 0;         // left edge of the text's box
    int y = 0;         // top edge of the text's box
    int width = 0;     // box size as drawn (for a rotated label: width is the glyph height)
    int height = 0;
    bool rotated = false;  // reads upwards
};

// One group's band of drawn rows.
struct HeatmapBand {
    int group = 0;        // group index, as in the result file's clustID column
    int firstRow = 0;     // position in the result file's order of the group's first object
    int objects = 0;      // objects in the group
    int bins = 0;         // drawn rows: consecutive objects averaged together
    int top = 0;          // first pixel row of the band
    int height = 0;       // pixel rows of the band (bins x rowHeight)
};

struct HeatmapLayout {
    int width = 0;
    int height = 0;
    int matrixLeft = 0;    // first pixel column of sample 0
    int matrixTop = 0;     // first pixel row of the first band
    int matrixHeight = 0;  // bands and separators
    int cellWidth = 0;     // pixel columns per sample
    int rowHeight = 0;     // pixel rows per drawn row
    int rowsPerBin = 1;    // objects averaged into one drawn row (the last bin of a group may hold fewer)
    std::vector<HeatmapBand> bands;  // non-empty groups, in order; separated by one pixel row
    std::vector<HeatmapLabel> groupLabels;   // the labels that are drawn
    std::vector<HeatmapLabel> columnLabels;  // the labels that are drawn (every column when room allows)
    double range = 1.0;    // heatmapColourRange: a centred value of +-range is full red or blue
    // The colour key below the matrix: a bar from -range (blue) to +range (red), the
    // three values under it, and the grey swatch for missing values with its label.
    int legendTop = 0;
    int keyBarLeft = 0;
    int keyBarWidth = 0;
    int keyBarHeight = 0;
    int swatchLeft = 0;
    int swatchSize = 0;
    std::vector<HeatmapLabel> keyLabels;  // "-range", "0", "+range", "missing"
};

// Where everything goes; writeHeatmapPng draws exactly this.
HeatmapLayout heatmapLayout(const DataMatrix& data, const RunOutput& run);

// The 99th percentile (nearest rank) of the absolute centred values, or 1 when it is
// not a positive finite number (all rows constant, nothing present).
double heatmapColourRange(const DataMatrix& data);

// The picture as 8-bit RGB, row by row.
struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  // width x height x 3
};
RgbImage drawHeatmap(const DataMatrix& data, const RunOutput& run);

// Draws the heatmap and writes it as a PNG file, whole or not at all (a temporary file
// renamed into place). Throws Failure naming the file when it cannot be written, or
// when the data has more than kHeatmapMaxSamples samples; nothing is left behind then.
void writeHeatmapPng(const std::string& path, const DataMatrix& data, const RunOutput& run);

// The name of a picture written beside an output file whose name ends with the data
// file's name (without a final ".gz", as resultDataName gives it): that name's extension
// replaced by `extension` (".png", ".svg"), or
// `extension` appended when the data file's name has none. When that would give the
// output file's own name (a data file already named *.png), `extension` is appended.
std::string pictureFileName(const std::string& outputName, const std::string& oldDataFileName,
                            const std::string& extension);

}  // namespace darvolune
