#pragma once
// The pictures of a clustering and of an estimation, drawn with cairo (link
// darvolune::plots; darvolune::core has no graphics dependency). The format follows the
// file name's extension: .png (2 pixels per point), .svg or .pdf, any letter case;
// another extension throws Failure. Every file is written whole or not at all (a
// temporary file renamed into place); a file that cannot be written throws Failure
// naming it. The same inputs give the same bytes on every run and thread count. SVG
// files carry every text as (invisible) text over its glyphs, and PDF files as
// extractable text.
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "darvolune/darvolune.hpp"

namespace darvolune {

// ---------------------------------------------------------------------------------------
// Pictures of a clustering

enum class RowScaling {
    Center,  // each gene centred on the mean of its present values (the default)
    ZScore,  // and divided by its standard deviation (a constant gene is all 0)
};

struct ClusterPlotOptions {
    std::string dataName;  // the data file's name, for the title (may be empty)
    // The title's lambda for Penalized and Weighted (a Clustering does not hold it);
    // NaN leaves it out.
    double lambda = std::numeric_limits<double>::quiet_NaN();
    RowScaling scaling = RowScaling::Center;
    // Within each cluster the genes nearest its centre first (the mean, or for KMedians
    // the median, of the members' values; the program's distance); false keeps the
    // data file's order. The scattered genes always keep it.
    bool orderByDistance = true;
    // The number the labels give the first cluster: 0 as the program's result file
    // numbers them ("cluster 0 (85 genes)"), 1 for outputs that number them 1 to K.
    int firstClusterNumber = 0;
    // Heatmap only: the group of every sample (cols names, "" for none), drawn as a
    // coloured bar above the columns with its legend; empty for no bar. See
    // readSampleGroups.
    std::vector<std::string> sampleGroups;
};

// The heatmap: one row per gene, grouped by cluster (cluster 0 first, the scattered
// genes last, as in the program's result file), every value scaled per gene and coloured
// blue, white and red, missing values grey; a title (data file, method, K, lambda,
// seed), the clusters labelled with their sizes ("cluster 0 (85 genes)",
// "scattered (6)"), the sample labels (or a stated thinning), a labelled key with
// rounded ticks, and a warning in the subtitle when the values look unlogged (maximum
// above 100, none negative). A tall matrix averages consecutive genes of one cluster
// into one drawn row. Throws Failure for labels that do not fit the data or a dataset
// of more than 10000 samples. The same picture as `darvolune --plot 1 ...` draws for
// the same data and labels (with the default options).
DARVOLUNE_API void writeHeatmap(const std::string& path, const Dataset& data, const Clustering& clustering,
                                const ClusterPlotOptions& options = {});

// The cluster profiles: one panel per non-empty cluster, each member gene's scaled
// profile across the samples in light grey (at most 200 per panel, spread evenly over the
// cluster's order) and the centre in colour, titled as the heatmap labels the cluster;
// the scattered genes in a last panel.
DARVOLUNE_API void writeClusterProfiles(const std::string& path, const Dataset& data, const Clustering& clustering,
                                        const ClusterPlotOptions& options = {});

// The groups of the samples from a file of two tab-separated columns, a sample label (as
// in the data's header) and its group; a first line naming no sample is a header, and a
// sample the file leaves out gets "". Throws Failure naming the file and line for a line
// without two fields or a label that is no sample of `data`.
DARVOLUNE_API std::vector<std::string> readSampleGroups(const std::string& path, const Dataset& data);

// ---------------------------------------------------------------------------------------
// The picture of an estimation

struct EstimationPlotOptions {
    std::string dataName;  // for the title
    // The chosen K and lambda (one of the grid's lambdas), ringed in both panels and
    // named in the legend; none when not given. A choice outside the grid throws Failure.
    struct Choice {
        int K = 0;
        double lambda = 0.0;
    };
    std::optional<Choice> choice;
};

// The mean agreement score of every K against lambda with bars of plus and minus one
// standard error, and the number of scattered genes (a log scale when the counts span
// more than two decades); one colour, marker shape and dash pattern per K. The title
// names options.dataName and the estimation options' EMnum, CVnum and seed, as the
// program's picture beside its report does.
DARVOLUNE_API void writeEstimationPlot(const std::string& path, const Estimation& estimation,
                                       const EstimateOptions& options, const EstimationPlotOptions& plotOptions);
// The same without a choice.
DARVOLUNE_API void writeEstimationPlot(const std::string& path, const Estimation& estimation,
                                       const EstimateOptions& options, const std::string& dataName);

}  // namespace darvolune
