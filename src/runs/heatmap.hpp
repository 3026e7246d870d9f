#pragma once
// The pictures of a clustering (drawn with --plot beside a routine 1 result): the
// heatmap and the cluster profiles, drawn with cairo as PNG, SVG or PDF after the file
// name's extension. Nothing is read from or written to the run's result file: the
// pictures are drawn from the data and the grouping.
//
// Heatmap: a title (data file, method, K, lambda, seed) and a subtitle (sizes, the row
// scaling, notes); one band of rows per non-empty group, cluster 0 first and the
// scattered group last as in the result file, each labelled with its size ("cluster 0
// (85 genes)", "scattered (6)"); within a cluster the genes nearest their centre first
// (or in data-file order). Each value is scaled per gene (centred on the mean of its
// present values, or a z-score) and coloured blue (below), white (0) or red (above), the
// range symmetric and set by the 99th percentile of the absolute scaled values; missing
// values are grey. Sample labels stand rotated above their columns, every one when they
// fit at a readable size, otherwise every n-th with a note saying so. An optional bar of
// sample groups stands above the columns. Below: the labelled colour key with rounded
// ticks, the missing swatch and the sample groups' legend. A tall matrix is drawn at a
// readable height by averaging consecutive genes of the same group (never of two
// groups) into one drawn row, down to about kHeatmapMaxRows rows (more only when there
// are more non-empty groups than that).
//
// Profiles: one panel per non-empty cluster, every member gene's scaled profile across
// the samples in light grey (at most kProfileMaxGenes per panel, spread evenly over the
// cluster's order, with a note) and the cluster's centre (the mean, or for K-medians the
// median, of the members' scaled values) in colour; the panel titled as the heatmap's
// band; the scattered genes in a last panel without a centre.
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "input/data_matrix.hpp"
#include "plots/canvas.hpp"
#include "runs/runs.hpp"

namespace darvolune {

inline constexpr int kHeatmapMaxRows = 1500;
// Every sample gets at least one PNG pixel column; wider data is refused.
inline constexpr int kHeatmapMaxSamples = 10000;
inline constexpr int kProfileMaxGenes = 200;

enum class RowScale { Center, ZScore };

// What the pictures say and how they arrange the rows.
struct ClusterPictureInfo {
    std::string dataName;  // the data file's name, for the title
    char method = 'k';     // k, m, p or w
    int K = 0;
    double lambda = std::numeric_limits<double>::quiet_NaN();  // p and w
    int seed = 0;
    RowScale scaling = RowScale::Center;
    bool orderByDistance = true;  // within a cluster, nearest the centre first; else data-file order
    int firstClusterNumber = 0;   // the number cluster 0 is labelled with (1: numbered 1 to K)
    // One group name per sample ("" for none); empty: no bar of sample groups.
    std::vector<std::string> sampleGroups;
};

struct HeatmapLabel {
    std::string text;
    TextBox box;  // in points
    bool rotated = false;
};

// One group's band of drawn rows.
struct HeatmapBand {
    int group = 0;     // group index, as in the result file's clustID column
    int firstRow = 0;  // position in the drawn order (HeatmapLayout::rowOrder) of the group's first gene
    int objects = 0;   // genes in the group
    int bins = 0;      // drawn rows: consecutive genes averaged together
    double top = 0.0;  // in points
    double height = 0.0;
};

struct HeatmapLayout {
    double width = 0.0;  // points (PNG: kPngScale pixels per point)
    double height = 0.0;
    double matrixLeft = 0.0;
    double matrixTop = 0.0;
    double matrixWidth = 0.0;
    double matrixHeight = 0.0;  // bands and the gaps between them
    double cellWidth = 0.0;     // per sample
    double rowHeight = 0.0;     // per drawn row
    double bandGap = 1.0;       // the black line between two bands
    int rowsPerBin = 1;         // genes averaged into one drawn row (the last bin of a group may hold fewer)
    std::vector<int> rowOrder;  // the genes in drawn order: the bands' genes one after the other
    std::vector<HeatmapBand> bands;  // non-empty groups, in order
    std::string title;
    std::vector<std::string> subtitle;  // lines
    std::vector<HeatmapLabel> groupLabels;   // those drawn
    std::vector<HeatmapLabel> columnLabels;  // those drawn
    int columnLabelStep = 1;                 // every n-th sample labelled
    double columnLabelSize = 0.0;
    // The bar of sample groups, when given.
    double groupBarTop = 0.0;
    double groupBarHeight = 0.0;
    std::vector<std::string> groupNames;  // in order of first appearance
    // The key: a bar from -range (blue) to +range (red) with ticks, its label, the grey
    // swatch for missing values.
    double range = 1.0;
    std::string keyTitle;
    double keyBarLeft = 0.0;
    double keyBarTop = 0.0;
    double keyBarWidth = 0.0;
    double keyBarHeight = 0.0;
    std::vector<double> keyTicks;
    double swatchLeft = 0.0;
    double swatchSize = 0.0;
    std::vector<HeatmapLabel> keyLabels;  // the tick labels, the key's title, "missing", the groups' names
    double groupLegendTop = 0.0;
};

// Where everything goes; drawHeatmap draws exactly this.
HeatmapLayout heatmapLayout(const DataMatrix& data, const RunOutput& run, const ClusterPictureInfo& info);

// The value of gene i, sample j after the row scaling (NaN where missing).
std::vector<double> scaledValues(const DataMatrix& data, RowScale scaling);

// The 99th percentile (nearest rank) of the absolute scaled values, or 1 when it is not
// a positive finite number (all rows constant, nothing present).
double heatmapColourRange(const DataMatrix& data, RowScale scaling = RowScale::Center);

// The colour of a scaled value v for the range (NaN: missing grey).
Colour heatColour(double v, double range);

// The genes of the run in drawn order: group by group; within a cluster by distance to
// its centre (nearest first, ties in data-file order) when info.orderByDistance.
std::vector<int> drawnOrder(const DataMatrix& data, const RunOutput& run, const ClusterPictureInfo& info);

// The picture's bytes in the given format.
std::string heatmapBytes(PictureFormat format, const DataMatrix& data, const RunOutput& run,
                         const ClusterPictureInfo& info);
std::string profilesBytes(PictureFormat format, const DataMatrix& data, const RunOutput& run,
                          const ClusterPictureInfo& info);

// Draws the picture in the format of the file name's extension and writes it whole or
// not at all. Throws Failure naming the file when it cannot be written, when the
// extension is none of .png, .svg, .pdf, or (heatmap) when the data has more than
// kHeatmapMaxSamples samples; nothing is left behind then.
void writeHeatmap(const std::string& path, const DataMatrix& data, const RunOutput& run, const ClusterPictureInfo& info);
void writeProfiles(const std::string& path, const DataMatrix& data, const RunOutput& run,
                   const ClusterPictureInfo& info);

// The groups of the samples from a file of two columns (tab-separated: a sample label
// and its group), one name per sample ("" for a sample the file leaves out). A first
// line whose label is no sample's is a header. Throws Failure naming the file and line
// for a line without two fields or a label that is no sample's.
std::vector<std::string> readSampleGroupFile(const std::string& path, const std::vector<std::string>& sampleLabels);

// The name of a picture written beside an output file whose name ends with the data
// file's name (without a final ".gz", as resultDataName gives it): that name's extension
// replaced by `extension` (".png", "_profiles.png", ".svg"), or
// `extension` appended when the data file's name has none. When that would give the
// output file's own name (a data file already named *.png), `extension` is appended.
std::string pictureFileName(const std::string& outputName, const std::string& oldDataFileName,
                            const std::string& extension);

}  // namespace darvolune
