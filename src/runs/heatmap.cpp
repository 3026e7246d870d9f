/*
 * Draws a clustering result as a heatmap or as one profile panel per cluster, and also reads
 * sample groups from a text file and derives picture names from output names. Group g occupies a
 * consecutive stretch of run.grouped.order whose length is groupSizes[g]; the code walks these
 * stretches with a running start, and drawnOrder reorders genes only inside them. The heatmap
 * takes two passes: heatmapLayout fixes positions, sizes and texts, then heatmapBytes draws from
 * that layout with the same font sizes. Both pictures share scaledValues for the numbers and
 * heatmapColourRange for the scale. The two write functions find the format from the path and hand
 * the finished bytes to writePictureFile.
 */
#include "runs/heatmap.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <numeric>

#include "common/error.hpp"
#include "common/file_names.hpp"
#include "common/format.hpp"
#include "metrics/distance.hpp"

namespace darvolune {

namespace {

// Used for a cell without a value and for the "missing" swatch of the key, so the two match. Grey
// lies outside the blue-white-red scale, where white already means a value of 0.
constexpr Colour kMissing = {160, 160, 160};
constexpr Colour kBlue = {33, 102, 172};
constexpr Colour kRed = {178, 24, 43};
constexpr Colour kBracket = {90, 90, 90};
constexpr Colour kNote = {150, 30, 30};
constexpr Colour kSubtitle = {60, 60, 60};
// Fills the group bar for a sample whose group name is empty, and the swatch of the legend's
// closing "not in the sample file" entry.
constexpr Colour kUngrouped = {225, 225, 225};
constexpr Colour kProfileGrey = {200, 200, 200};
// Sample groups and cluster centres: Okabe and Ito's palette first, then more.
constexpr Colour kPalette[] = {{230, 159, 0},  {86, 180, 233}, {0, 158, 115},  {213, 94, 0},
                               {0, 114, 178},  {204, 121, 167}, {240, 228, 66}, {0, 0, 0},
                               {140, 86, 75},  {127, 127, 127}, {188, 189, 34}, {23, 190, 207}};
// Must equal the number of entries in kPalette: sample group indices are taken modulo this, so a
// larger number would read past the end. The 13th group gets the first colour again.
constexpr int kPaletteSize = 12;

constexpr double kPad = 12.0;
constexpr double kTitleSize = 13.0;
constexpr double kSubtitleSize = 9.0;
constexpr double kGroupLabelSize = 9.0;
constexpr double kKeySize = 8.0;
constexpr double kLeastLabelSize = 6.0;  // a sample label smaller than this is not readable
constexpr double kMatrixWidth = 600.0;
constexpr double kMatrixHeight = 600.0;
constexpr double kWidestMatrix = 1200.0;  // cells are widened up to this for every label to fit
constexpr int kMaxColumnLabel = 24;        // characters

// Only exactly 1 takes the singular, so 0 gives "0 genes".
std::string plural(long n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// 11, 12 and 13 take "th" although they end in 1, 2 and 3, which is why the last two digits are
// looked at too: 21 gives "21st", 11 gives "11th" and 112 gives "112th".
std::string ordinal(int n) {
    const int last = n % 10;
    const int lastTwo = n % 100;
    const char* suffix = (last == 1 && lastTwo != 11) ? "st" : (last == 2 && lastTwo != 12) ? "nd"
                                                         : (last == 3 && lastTwo != 13) ? "rd"
                                                                                         : "th";
    return std::to_string(n) + suffix;
}

// The group argument is an index into groupSizes, where empty groups count too, not the index of a
// band or a panel. With no groups at all the comparison is against -1 and matches nothing.
bool isScatteredGroup(const RunOutput& run, int group) {
    return run.lastGroupScattered && group == static_cast<int>(run.grouped.groupSizes.size()) - 1;
}

// firstNumber shifts the printed number only: group 0 with firstNumber 1 reads "cluster 1". The
// text has to end in ")" because profilesBytes inserts its count of drawn genes just before the
// last character.
std::string groupLabelText(const RunOutput& run, int group, int size, int firstNumber) {
    if (isScatteredGroup(run, group)) return "scattered (" + std::to_string(size) + ")";
    return "cluster " + std::to_string(group + firstNumber) + " (" + plural(size, "gene", "genes") + ")";
}

// At most kMaxColumnLabel characters (code points), longer ones cut with an ellipsis.
std::string columnLabelText(const std::string& label) {
    const std::string text = drawableText(label);
    std::size_t characters = 0;
    // Counts UTF-8 code points: a continuation byte has the bit pattern 10xxxxxx and is not
    // counted, so a two-byte letter counts once.
    for (unsigned char c : text) characters += (c & 0xC0u) != 0x80u;
    if (characters <= static_cast<std::size_t>(kMaxColumnLabel)) return text;
    std::string out;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // Stops at the lead byte of the 24th character, so 23 whole characters are kept and the
        // ellipsis makes 24. Breaking only at a lead byte means that no multi-byte character is
        // cut in the middle.
        if ((c & 0xC0u) != 0x80u && ++kept > static_cast<std::size_t>(kMaxColumnLabel - 1)) break;
        out += text[i];
    }
    return out + "\xE2\x80\xA6";
}

std::string methodName(char method) {
    switch (method) {
        case 'm': return "K-medians";
        case 'p': return "penalized K-means";
        case 'w': return "penalized and weighted K-means";
        default: return "K-means";
    }
}

// Lambda is named only for the two penalized methods, and only when it is finite. A K-means run on
// x.txt with K = 5 and seed 1 gives "x.txt: K-means, K = 5, seed 1".
std::string pictureTitle(const ClusterPictureInfo& info) {
    // The data as its outputs name it: without a final ".gz".
    std::string title = info.dataName.empty() ? "" : resultDataName(info.dataName) + ": ";
    title += methodName(info.method) + ", K = " + std::to_string(info.K);
    if ((info.method == 'p' || info.method == 'w') && std::isfinite(info.lambda)) {
        title += ", lambda = " + formatDouble(info.lambda);
    }
    return title + ", seed " + std::to_string(info.seed);
}

// The note for values that look unlogged (maximum above 100, none negative), or "".
std::string unloggedNote(const DataMatrix& data) {
    // Starting from the infinities lets data without a present value fall through: hi stays at
    // minus infinity, fails the test against 100 and gives no note.
    double lo = INFINITY;
    double hi = -INFINITY;
    for (int i = 0; i < data.numObjects; ++i) {
        for (int j = 0; j < data.numDimensions; ++j) {
            if (!data.present(i, j)) continue;
            lo = std::min(lo, data.value(i, j));
            hi = std::max(hi, data.value(i, j));
        }
    }
    // Both limits are strict: a maximum of exactly 100 gives no note, and a minimum of exactly 0
    // still counts as none negative.
    if (!(hi > 100.0) || lo < 0.0) return "";
    return "Warning: the values look unlogged (maximum " + formatDouble(hi) +
           ", none negative); expression is usually log2-transformed before clustering";
}

// A z-score has no unit, so the unlogged state changes the title only for centred values.
std::string keyTitleOf(RowScale scaling, bool unlogged) {
    if (scaling == RowScale::ZScore) return "z-score per gene";
    return unlogged ? "value, centred per gene" : "log2 expression, centred per gene";
}

// Division rounded up, so a remainder gets a bin of its own: 10 objects at 4 per bin need 3 bins.
// perBin must be at least 1; 0 objects give 0 bins.
int binsOf(int objects, int perBin) { return (objects + perBin - 1) / perBin; }

// Multiples of half a point: whole PNG pixels.
double toHalfPoints(double v) { return std::floor(v * 2.0) / 2.0; }

// Each cluster's centre: the mean (K-medians: median) of its members' present values
// per sample, NaN where none is present.
std::vector<double> groupCentre(const DataMatrix& data, const std::vector<int>& members, bool median) {
    // Works on the raw data values, not on the scaled ones. Samples are handled one at a time, so
    // a gene with a missing value still counts in the samples where it has one.
    const int d = data.numDimensions;
    std::vector<double> centre(static_cast<std::size_t>(d), std::nan(""));
    std::vector<double> values;
    for (int j = 0; j < d; ++j) {
        values.clear();
        for (int i : members) {
            if (data.present(i, j)) values.push_back(data.value(i, j));
        }
        if (values.empty()) continue;
        if (median) {
            std::sort(values.begin(), values.end());
            const std::size_t m = values.size();
            // For an even count the two middle values are averaged: with 4 sorted values these are
            // those at indices 1 and 2.
            centre[static_cast<std::size_t>(j)] = m % 2 == 1 ? values[m / 2] : (values[m / 2 - 1] + values[m / 2]) / 2.0;
        } else {
            double sum = 0.0;
            for (double v : values) sum += v;
            centre[static_cast<std::size_t>(j)] = sum / static_cast<double>(values.size());
        }
    }
    return centre;
}

}  // namespace

// The result is row-major and indexed by the object's place in the data file, not by drawn row, so
// callers go through the drawn order to find a row. Missing values stay NaN. As z-scores, the row
// 1, 2, missing, 3 has mean 2 and SD 1 and becomes -1, 0, NaN, 1.
std::vector<double> scaledValues(const DataMatrix& data, RowScale scaling) {
    const int n = data.numObjects;
    const int d = data.numDimensions;
    std::vector<double> out(static_cast<std::size_t>(n) * static_cast<std::size_t>(d), std::nan(""));
    for (int i = 0; i < n; ++i) {
        double sum = 0.0;
        int present = 0;
        for (int j = 0; j < d; ++j) {
            if (!data.present(i, j)) continue;
            sum += data.value(i, j);
            ++present;
        }
        // A gene with no present value keeps its row of NaN and is drawn as missing; going on
        // would divide by zero.
        if (present == 0) continue;
        const double mean = sum / static_cast<double>(present);
        double divisor = 1.0;
        if (scaling == RowScale::ZScore) {
            double squares = 0.0;
            for (int j = 0; j < d; ++j) {
                if (!data.present(i, j)) continue;
                const double diff = data.value(i, j) - mean;
                squares += diff * diff;
            }
            // The sample SD, divided by one less than the number of present values, so at least
            // two are needed; a single value is treated like a constant row.
            const double sd = present >= 2 ? std::sqrt(squares / static_cast<double>(present - 1)) : 0.0;
            // Dividing a finite difference by infinity gives 0. Dividing by an SD of 0 would give
            // 0 / 0, a NaN, and a constant gene would then look like missing data.
            divisor = sd > 0.0 && std::isfinite(sd) ? sd : INFINITY;  // a constant row is all 0
        }
        double* row = out.data() + static_cast<std::size_t>(i) * static_cast<std::size_t>(d);
        for (int j = 0; j < d; ++j) {
            if (!data.present(i, j)) continue;
            double v = (data.value(i, j) - mean) / divisor;
            // A negative difference divided by infinity is -0.0, which compares equal to 0.0 and
            // is replaced here.
            if (v == 0.0) v = 0.0;  // no negative zero
            row[j] = v;
        }
    }
    return out;
}

// The range is the 99th percentile of the absolute scaled values rather than their maximum, so
// that a few extreme values do not wash out the rest; heatColour clamps what lies beyond. The
// result is always positive and finite, which the divisions by it in the colours, ticks and axes
// depend on.
double heatmapColourRange(const DataMatrix& data, RowScale scaling) {
    const std::vector<double> scaled = scaledValues(data, scaling);
    std::vector<double> magnitudes;
    magnitudes.reserve(scaled.size());
    for (double v : scaled) {
        // Rows whose sum overflows have no finite scaled values; they take no part.
        const double a = std::fabs(v);
        if (std::isfinite(a)) magnitudes.push_back(a);
    }
    if (magnitudes.empty()) return 1.0;
    // Nearest rank: the ceil(0.99 m)-th smallest value.
    const std::size_t m = magnitudes.size();
    // The rounding up is done in integers: for m = 250, (24750 + 99) / 100 is 248, the ceiling of
    // 247.5. For m = 1 it gives 1, so rank - 1 is a valid index.
    const std::size_t rank = (99 * m + 99) / 100;
    // Only the value at this one rank is read, so a partial ordering is enough and a full sort of
    // all cells is avoided.
    std::nth_element(magnitudes.begin(), magnitudes.begin() + static_cast<std::ptrdiff_t>(rank - 1), magnitudes.end());
    const double range = magnitudes[rank - 1];
    // When nearly all values are 0 the percentile itself can be 0; falling back to 1 keeps the
    // scale usable.
    return range > 0.0 && std::isfinite(range) ? range : 1.0;
}

// Blends linearly from white at 0 to full blue at -range or full red at +range. For v at half the
// range, a is 0.5 and the channels are 216.5, 139.5 and 149, rounded to {217, 140, 149}. NaN has
// to be caught first, since clamp would pass it on to the rounding.
Colour heatColour(double v, double range) {
    if (std::isnan(v)) return kMissing;
    const double t = std::clamp(v / range, -1.0, 1.0);
    const Colour& end = t < 0.0 ? kBlue : kRed;
    const double a = std::fabs(t);
    Colour c{};
    for (std::size_t k = 0; k < 3; ++k) {
        c[k] = static_cast<std::uint8_t>(std::lround(255.0 + a * (static_cast<double>(end[k]) - 255.0)));
    }
    return c;
}

// Returns a permutation of run.grouped.order in which each group keeps its own stretch, so row
// offsets summed from groupSizes are valid for the result as well. The group sizes must add up to
// the length of the order.
std::vector<int> drawnOrder(const DataMatrix& data, const RunOutput& run, const ClusterPictureInfo& info) {
    std::vector<int> order = run.grouped.order;
    if (!info.orderByDistance) {
        // Data-file order within each group.
        std::size_t first = 0;
        for (int size : run.grouped.groupSizes) {
            std::sort(order.begin() + static_cast<std::ptrdiff_t>(first),
                      order.begin() + static_cast<std::ptrdiff_t>(first + static_cast<std::size_t>(size)));
            first += static_cast<std::size_t>(size);
        }
        return order;
    }
    const std::size_t d = static_cast<std::size_t>(data.numDimensions);
    // Shared by all groups; each group that uses it first overwrites all d entries.
    std::vector<std::uint8_t> centreMask(d);
    std::size_t first = 0;
    for (std::size_t g = 0; g < run.grouped.groupSizes.size(); ++g) {
        const std::size_t size = static_cast<std::size_t>(run.grouped.groupSizes[g]);
        std::vector<int> members(order.begin() + static_cast<std::ptrdiff_t>(first),
                                 order.begin() + static_cast<std::ptrdiff_t>(first + size));
        // Sorting by object index first, together with the stable sort below, makes genes at equal
        // distance come out in data-file order, so the picture does not depend on the incoming
        // order.
        std::sort(members.begin(), members.end());
        // The scattered group has no centre to measure from and a single gene needs no ordering;
        // both keep data-file order.
        if (!isScatteredGroup(run, static_cast<int>(g)) && size > 1) {
            // The centre and the distances use the raw values, so the choice of row scaling does
            // not change the order of the genes.
            const std::vector<double> centre = groupCentre(data, members, info.method == 'm');
            for (std::size_t j = 0; j < d; ++j) centreMask[j] = std::isnan(centre[j]) ? 0 : 1;
            std::vector<std::pair<double, int>> keyed;
            for (int i : members) {
                const std::size_t at = static_cast<std::size_t>(i) * d;
                const double distance = decidingDistance(
                    std::span<const double>(data.matrix.values.data() + at, d),
                    std::span<const std::uint8_t>(data.matrix.mask.data() + at, d), centre, centreMask);
                // A gene without a usable distance goes last. A NaN key would also break the
                // strict ordering that the sort requires.
                keyed.emplace_back(std::isnan(distance) ? INFINITY : distance, i);
            }
            std::stable_sort(keyed.begin(), keyed.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
            for (std::size_t k = 0; k < size; ++k) members[k] = keyed[k].second;
        }
        std::copy(members.begin(), members.end(), order.begin() + static_cast<std::ptrdiff_t>(first));
        first += size;
    }
    return order;
}

// The steps depend on one another: row and cell sizes come first, then the left and top margins
// from the measured texts, then the bands, their labels, the key and the legend, and last the page
// size that encloses them. Moving a step up means checking that the values it reads are already
// set.
HeatmapLayout heatmapLayout(const DataMatrix& data, const RunOutput& run, const ClusterPictureInfo& info) {
    HeatmapLayout layout;
    TextMeasure measure;
    const int n = static_cast<int>(run.grouped.order.size());
    const int d = data.numDimensions;
    layout.rowOrder = drawnOrder(data, run, info);

    // Bands of the non-empty groups and how many genes each drawn row averages.
    int maxGroup = 0;
    int firstRow = 0;
    for (std::size_t g = 0; g < run.grouped.groupSizes.size(); ++g) {
        const int size = run.grouped.groupSizes[g];
        // An empty group gets no band, but band.group keeps the original index, so the printed
        // cluster numbers skip it instead of being renumbered.
        if (size > 0) {
            HeatmapBand band;
            band.group = static_cast<int>(g);
            band.firstRow = firstRow;
            band.objects = size;
            layout.bands.push_back(band);
            maxGroup = std::max(maxGroup, size);
        }
        firstRow += size;
    }
    auto drawnRows = [&](int perBin) {
        long total = 0;
        for (const HeatmapBand& band : layout.bands) total += binsOf(band.objects, perBin);
        return total;
    };
    layout.rowsPerBin = 1;
    // Binary search for the smallest number of genes per drawn row that keeps the picture within
    // kHeatmapMaxRows. It works because the row total never grows with perBin. For groups of 10
    // and 5 and a limit of 4, 4 genes per row need 3 + 2 = 5 rows, while 5 need 2 + 1 = 3, so the
    // answer is 5.
    if (n > kHeatmapMaxRows) {
        int lo = 1;
        int hi = std::max(1, maxGroup);
        if (drawnRows(hi) > kHeatmapMaxRows) lo = hi;  // more groups than rows allow: one drawn row per group
        while (lo < hi) {
            const int mid = lo + (hi - lo) / 2;
            if (drawnRows(mid) <= kHeatmapMaxRows) {
                hi = mid;
            } else {
                lo = mid + 1;
            }
        }
        layout.rowsPerBin = lo;
    }
    const long rows = drawnRows(layout.rowsPerBin);
    // Rounded down to half points and then limited: 70 rows give 8.57, so 8.5, and a handful of
    // rows stop at 12. Above 1200 rows the lower limit of 0.5 applies and the matrix grows taller
    // than kMatrixHeight.
    layout.rowHeight = std::clamp(toHalfPoints(kMatrixHeight / static_cast<double>(std::max(1L, rows))), 0.5, 12.0);
    layout.bandGap = 1.0;

    // Cells as wide as the matrix allows; widened, up to kWidestMatrix, so that every
    // sample label fits at a readable size; otherwise every n-th is labelled.
    const double labelRoom = kLeastLabelSize + 0.5;
    // With 100 samples the cells start at 6.0, below the 6.5 a label needs, and are widened to 6.5
    // because 650 is within kWidestMatrix. With 200 samples widening would take 1300, so the cells
    // stay at 3.0 and labels are thinned instead.
    layout.cellWidth = std::clamp(toHalfPoints(kMatrixWidth / std::max(d, 1)), 0.5, 24.0);
    if (layout.cellWidth < labelRoom && static_cast<double>(d) * labelRoom <= kWidestMatrix) layout.cellWidth = labelRoom;
    // The small subtraction keeps an exact quotient from being rounded up by floating-point error.
    // For cells of 3.0, 6.5 / 3.0 rounds up to 3, so every 3rd sample is labelled.
    layout.columnLabelStep =
        layout.cellWidth >= labelRoom ? 1 : static_cast<int>(std::ceil(labelRoom / layout.cellWidth - 1e-9));
    // A label may use the width of all the cells it stands for, less half a point of space: 3
    // cells of 3.0 give 8.5.
    layout.columnLabelSize = std::min(9.0, layout.cellWidth * layout.columnLabelStep - 0.5);
    layout.matrixWidth = layout.cellWidth * d;

    // Title and subtitle.
    layout.title = pictureTitle(info);
    std::string first = plural(n, "gene", "genes") + " x " + plural(d, "sample", "samples") + "; " +
                        (info.scaling == RowScale::ZScore ? "each gene as z-scores (centred, divided by its SD)"
                                                          : "each gene centred on its mean");
    first += info.orderByDistance ? "; within a cluster the genes nearest its centre first"
                                  : "; genes in data-file order within each group";
    layout.subtitle.push_back(first);
    if (layout.rowsPerBin > 1) {
        layout.subtitle.push_back("each drawn row averages " + std::to_string(layout.rowsPerBin) +
                                  " consecutive genes of one group");
    }
    if (layout.columnLabelStep > 1) {
        layout.subtitle.push_back("every " + ordinal(layout.columnLabelStep) + " sample labelled");
    }
    // Needed early because a note takes a line of the top margin. It is added to the subtitle only
    // later, as the last line, and also decides the wording of the key's title.
    const std::string unlogged = unloggedNote(data);

    // Left: the group labels, then a bracket per band, then the matrix.
    std::vector<std::string> groupTexts;
    double labelWidth = 0.0;
    for (const HeatmapBand& band : layout.bands) {
        groupTexts.push_back(groupLabelText(run, band.group, band.objects, info.firstClusterNumber));
        labelWidth = std::max(labelWidth, measure.width(groupTexts.back(), kGroupLabelSize));
    }
    // The 9 points hold the group bracket, which starts 4 left of the matrix, and the labels,
    // which end 7 left of it. Rounding up to a whole point keeps the cell edges on pixel
    // boundaries.
    layout.matrixLeft = std::ceil(kPad + labelWidth + 9.0);

    // Top: title, subtitle lines, notes, then the sample labels reading upwards, the bar
    // of sample groups, the matrix.
    double y = kPad + kTitleSize;
    y += 4.0 + (static_cast<double>(layout.subtitle.size()) + (unlogged.empty() ? 0 : 1)) * (kSubtitleSize + 3.0);
    std::vector<std::string> columnTexts;
    double labelHeight = 0.0;
    for (int j = 0; j < d; j += layout.columnLabelStep) {
        // Holds texts for the labelled samples only, so it is indexed by label number and not by
        // sample.
        columnTexts.push_back(columnLabelText(data.columnLabels[static_cast<std::size_t>(j)]));
        labelHeight = std::max(labelHeight, measure.width(columnTexts.back(), layout.columnLabelSize));
    }
    const bool groupBar = !info.sampleGroups.empty();
    layout.groupBarHeight = groupBar ? 7.0 : 0.0;
    const double labelsBottom = y + 4.0 + labelHeight;
    layout.groupBarTop = labelsBottom + 3.0;
    layout.matrixTop = std::ceil(layout.groupBarTop + layout.groupBarHeight + (groupBar ? 2.0 : 0.0) + 1.0);
    // The matrix top is rounded up first and the bar then set from it, so the space between them
    // is exactly 2. With the labels ending at 100.3, the matrix top is the ceiling of 113.3, 114,
    // and the bar moves from 103.3 to 105.
    if (groupBar) layout.groupBarTop = layout.matrixTop - 2.0 - layout.groupBarHeight;
    // k runs over columnTexts while j jumps over samples: at a step of 3, samples 0, 3 and 6 take
    // texts 0, 1 and 2.
    for (int j = 0, k = 0; j < d; j += layout.columnLabelStep, ++k) {
        const std::string& text = columnTexts[static_cast<std::size_t>(k)];
        if (text.empty()) continue;
        HeatmapLabel label;
        label.text = text;
        label.rotated = true;
        const double w = measure.width(text, layout.columnLabelSize);
        const double cx = layout.matrixLeft + (j + 0.5) * layout.cellWidth;
        const double bottom = (groupBar ? layout.groupBarTop : layout.matrixTop - 1.0) - 3.0;
        // The text is turned, so the box is as wide as the font size and as high as the text is
        // long. All boxes share the same bottom edge, next to the bar or the matrix.
        label.box = {cx - 0.5 * layout.columnLabelSize, bottom - w, layout.columnLabelSize, w};
        layout.columnLabels.push_back(label);
    }

    // The bands, a gap apart.
    y = layout.matrixTop;
    for (HeatmapBand& band : layout.bands) {
        band.bins = binsOf(band.objects, layout.rowsPerBin);
        band.top = y;
        band.height = band.bins * layout.rowHeight;
        y += band.height + layout.bandGap;
    }
    // The gap added after the last band is taken off again. At a row height of 2, bands of 3 and 2
    // bins start at 0 and 7 below the matrix top and end at 11.
    layout.matrixHeight = layout.bands.empty() ? 0.0 : y - layout.bandGap - layout.matrixTop;
    const double matrixBottom = layout.matrixTop + layout.matrixHeight;

    // Group labels centred on their bands; a label that would touch the one above is
    // left out (and counted in a note), except the scattered group's, which always
    // shows and pushes out the labels it would cover.
    int leftOut = 0;
    for (std::size_t b = 0; b < layout.bands.size(); ++b) {
        const HeatmapBand& band = layout.bands[b];
        HeatmapLabel label;
        label.text = groupTexts[b];
        const double w = measure.width(label.text, kGroupLabelSize);
        const double centre = band.top + band.height / 2.0;
        // Keeps the label of a thin band at the top or bottom edge within the matrix. The inner
        // max is there because clamp requires an upper bound that is not below the lower one.
        const double top = std::clamp(centre - kGroupLabelSize / 2.0, layout.matrixTop,
                                      std::max(layout.matrixTop, matrixBottom - kGroupLabelSize));
        label.box = {layout.matrixLeft - 7.0 - w, top, w, kGroupLabelSize};
        // Comparing with the last kept label is enough, because bands run downwards and label tops
        // never decrease.
        auto collides = [&](const HeatmapLabel& above) { return label.box.y < above.box.y + above.box.height + 0.5; };
        if (isScatteredGroup(run, band.group)) {
            // The scattered group is the last one, so labels removed here cannot be followed by
            // others that would have fitted.
            while (!layout.groupLabels.empty() && collides(layout.groupLabels.back())) {
                layout.groupLabels.pop_back();
                ++leftOut;
            }
        } else if (!layout.groupLabels.empty() && collides(layout.groupLabels.back())) {
            ++leftOut;
            continue;
        }
        layout.groupLabels.push_back(label);
    }
    if (leftOut > 0) {
        layout.subtitle.push_back("labels of " + plural(leftOut, "small cluster", "small clusters") +
                                  " left out for room");
    }
    if (!unlogged.empty()) layout.subtitle.push_back(unlogged);

    // Below: the key's title, the bar with its ticks and labels, the missing swatch;
    // then the legend of the sample groups.
    double labelBottom = matrixBottom;
    for (const HeatmapLabel& label : layout.groupLabels) labelBottom = std::max(labelBottom, label.box.y + label.box.height);
    // Stored in the layout because the cells, the ticks and the key's labels must all use the same
    // range.
    layout.range = heatmapColourRange(data, info.scaling);
    layout.keyTitle = keyTitleOf(info.scaling, !unlogged.empty());
    layout.keyBarLeft = layout.matrixLeft;
    layout.keyBarWidth = 180.0;
    layout.keyBarHeight = 8.0;
    const double keyTitleTop = std::ceil(labelBottom + 12.0);
    HeatmapLabel keyTitle;
    keyTitle.text = layout.keyTitle;
    keyTitle.box = {layout.keyBarLeft, keyTitleTop, measure.width(keyTitle.text, kKeySize), kKeySize};
    layout.keyLabels.push_back(keyTitle);
    layout.keyBarTop = keyTitleTop + kKeySize + 3.0;
    const double ticksTop = layout.keyBarTop + layout.keyBarHeight + 3.0;
    // Follows the right edge of the title, the bar and the tick labels, so that the missing swatch
    // can be placed clear of all of them.
    double keyRight = layout.keyBarLeft + std::max(layout.keyBarWidth, keyTitle.box.width);
    // Round ticks, at a wider step when their labels would touch.
    std::vector<HeatmapLabel> ticks;
    // Ticks are multiples of the step on both sides of 0. With a range of 2.5 and a step of 1, k
    // runs from -2 to 2 and neighbouring ticks are 36 points apart on the bar of 180, so labels up
    // to 32 wide are accepted. Otherwise all ticks are rebuilt at a wider step. The 1e-9 terms
    // keep the end ticks when the range is an exact multiple of the step.
    for (double step = niceStep(layout.range / 2.5);; step = niceStep(step * 2.0)) {
        ticks.clear();
        layout.keyTicks.clear();
        double widest = 0.0;
        for (int k = -static_cast<int>(std::floor(layout.range / step + 1e-9)); k * step <= layout.range * (1 + 1e-9);
             ++k) {
            const double v = k * step;
            layout.keyTicks.push_back(v);
            HeatmapLabel tick;
            tick.text = tickLabel(v, step);
            if (tick.text[0] == '-') tick.text = "\xE2\x88\x92" + tick.text.substr(1);  // a minus sign
            const double w = measure.width(tick.text, kKeySize);
            // Maps -range to the left end of the bar, 0 to its middle and +range to its right end.
            // heatmapBytes repeats this formula for the tick lines, so the two must change
            // together.
            const double x = layout.keyBarLeft + (v + layout.range) / (2.0 * layout.range) * layout.keyBarWidth;
            tick.box = {x - w / 2.0, ticksTop + 2.0, w, kKeySize};
            ticks.push_back(tick);
            widest = std::max(widest, w);
        }
        // The second condition ends the loop once the step exceeds the range and only the tick at
        // 0 is left, however wide its label is.
        if (widest + 4.0 <= step / (2.0 * layout.range) * layout.keyBarWidth || layout.keyTicks.size() <= 1) break;
    }
    for (const HeatmapLabel& tick : ticks) {
        layout.keyLabels.push_back(tick);
        keyRight = std::max(keyRight, tick.box.x + tick.box.width);
    }
    layout.swatchSize = layout.keyBarHeight;
    layout.swatchLeft = std::ceil(keyRight + 16.0);
    HeatmapLabel missing;
    missing.text = "missing";
    missing.box = {layout.swatchLeft + layout.swatchSize + 4.0, layout.keyBarTop - 0.5,
                   measure.width(missing.text, kKeySize), kKeySize};
    layout.keyLabels.push_back(missing);
    double right = std::max(layout.matrixLeft + layout.matrixWidth, missing.box.x + missing.box.width);
    double bottom = ticksTop + 2.0 + kKeySize;

    if (groupBar) {
        std::map<std::string, int> seen;
        for (const std::string& name : info.sampleGroups) {
            // Names are listed in order of first appearance, and the map serves only to detect
            // repeats: B, A, empty, B gives B, A. That position later picks the palette colour.
            if (!name.empty() && seen.emplace(name, static_cast<int>(seen.size())).second) layout.groupNames.push_back(name);
        }
        layout.groupLegendTop = bottom + 10.0;
        double x = layout.keyBarLeft;
        double rowTop = layout.groupLegendTop;
        const double limit = std::max(right, layout.keyBarLeft + 400.0);
        HeatmapLabel heading;
        // heatmapBytes recognises this exact text as the start of the legend and gives each label
        // after it a swatch. The legend entries must therefore stay the last labels added to
        // keyLabels.
        heading.text = "sample groups:";
        heading.box = {x, rowTop, measure.width(heading.text, kKeySize), kKeySize};
        layout.keyLabels.push_back(heading);
        x += heading.box.width + 8.0;
        std::vector<std::string> entries = layout.groupNames;
        bool anyUngrouped = false;
        for (const std::string& name : info.sampleGroups) anyUngrouped = anyUngrouped || name.empty();
        // Added after the real names, so an entry number past the end of groupNames tells the
        // drawing code to use the ungrouped grey.
        if (anyUngrouped) entries.push_back("not in the sample file");
        for (const std::string& name : entries) {
            const std::string text = drawableText(name);
            const double w = measure.width(text, kKeySize);
            // Wraps to a new row only when the current one already holds an entry, so a name wider
            // than the row does not leave an empty row above it. The 12 points before each text
            // are room for its swatch.
            if (x + 12.0 + w > limit && x > layout.keyBarLeft + heading.box.width + 8.0) {
                x = layout.keyBarLeft + heading.box.width + 8.0;
                rowTop += kKeySize + 5.0;
            }
            HeatmapLabel label;
            label.text = text;
            label.box = {x + 12.0, rowTop, w, kKeySize};
            layout.keyLabels.push_back(label);
            x += 12.0 + w + 12.0;
            right = std::max(right, label.box.x + w);
        }
        bottom = rowTop + kKeySize;
    }

    // The page is widened to hold texts that reach past the matrix, such as a long title or the
    // turned label of the last sample.
    for (const HeatmapLabel& label : layout.columnLabels) right = std::max(right, label.box.x + label.box.width);
    right = std::max(right, kPad + measure.width(layout.title, kTitleSize, true));
    for (const std::string& line : layout.subtitle) right = std::max(right, kPad + measure.width(line, kSubtitleSize));
    layout.width = std::ceil(right + kPad);
    layout.height = std::ceil(bottom + kPad);
    return layout;
}

namespace {

// The drawn rows' cells as an image of d x drawn rows: the scaled values of a drawn
// row's genes averaged per sample.
cairo_surface_t* cellImage(const DataMatrix& data, const HeatmapLayout& layout, const std::vector<double>& scaled) {
    // The image has one pixel per cell and holds the bands directly below one another, without the
    // gaps of the page; heatmapBytes scales it up and moves each band into place.
    const int d = data.numDimensions;
    int rows = 0;
    for (const HeatmapBand& band : layout.bands) rows += band.bins;
    cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, std::max(d, 1), std::max(rows, 1));
    if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS) return image;
    // Cairo requires a flush before its pixels are written directly and a mark_dirty call
    // afterwards; without them it may work with stale contents.
    cairo_surface_flush(image);
    unsigned char* pixels = cairo_image_surface_get_data(image);
    const int stride = cairo_image_surface_get_stride(image);
    std::vector<double> sum(static_cast<std::size_t>(d));
    std::vector<int> count(static_cast<std::size_t>(d));
    int y = 0;
    for (const HeatmapBand& band : layout.bands) {
        for (int bin = 0; bin < band.bins; ++bin, ++y) {
            std::fill(sum.begin(), sum.end(), 0.0);
            std::fill(count.begin(), count.end(), 0);
            const int first = band.firstRow + bin * layout.rowsPerBin;
            // The last bin of a band may be shorter, so a drawn row never mixes genes of two
            // groups. A band of 10 genes from row 10 at 4 per bin is cut into rows 10 to 13, 14 to
            // 17, and 18 to 19.
            const int last = std::min(band.firstRow + band.objects, first + layout.rowsPerBin);
            for (int r = first; r < last; ++r) {
                // Two indices are in play: r is a place in the drawn order, i the object's row in
                // the scaled values.
                const int i = layout.rowOrder[static_cast<std::size_t>(r)];
                const double* row = scaled.data() + static_cast<std::size_t>(i) * static_cast<std::size_t>(d);
                for (int j = 0; j < d; ++j) {
                    if (std::isnan(row[j])) continue;
                    sum[static_cast<std::size_t>(j)] += row[j];
                    ++count[static_cast<std::size_t>(j)];
                }
            }
            // Rows are reached through the stride in bytes, since cairo may pad a row beyond its d
            // pixels.
            auto* out = reinterpret_cast<std::uint32_t*>(pixels + static_cast<std::ptrdiff_t>(y) * stride);
            for (int j = 0; j < d; ++j) {
                const int c = count[static_cast<std::size_t>(j)];
                // The average is over the genes that have a value, so 1, missing and 3 give 2. A
                // cell is drawn as missing only when none of its genes has one.
                const Colour colour = heatColour(c == 0 ? std::nan("") : sum[static_cast<std::size_t>(j)] / c, layout.range);
                // This cairo format keeps a pixel in one native 32-bit number with red in bits 16
                // to 23, green in 8 to 15 and blue in 0 to 7, so the packing does not depend on
                // byte order.
                out[j] = (static_cast<std::uint32_t>(colour[0]) << 16) | (static_cast<std::uint32_t>(colour[1]) << 8) |
                         colour[2];
            }
        }
    }
    cairo_surface_mark_dirty(image);
    return image;
}

// The baseline is put 0.76 of the font size below the box's top or, for turned text, right of its
// left edge, with the text starting at the bottom and reading upwards. A label does not store its
// font size, so the caller must pass the one its box was measured with.
void drawLabel(Canvas& canvas, const HeatmapLabel& label, double size, const Colour& colour = kBlack) {
    if (label.rotated) {
        canvas.text(label.text, label.box.x + 0.76 * size, label.box.y + label.box.height, size, Anchor::Start, false,
                    true, colour);
    } else {
        canvas.text(label.text, label.box.x, label.box.y + 0.76 * size, size, Anchor::Start, false, false, colour);
    }
}

// The number given to a name equals its place in groupNames, which is also its entry number in the
// legend, so the bar and the legend show the same colour for a group.
std::map<std::string, int> groupColours(const HeatmapLayout& layout) {
    std::map<std::string, int> colours;
    for (const std::string& name : layout.groupNames) colours.emplace(name, static_cast<int>(colours.size()));
    return colours;
}

}  // namespace

std::string heatmapBytes(PictureFormat format, const DataMatrix& data, const RunOutput& run,
                         const ClusterPictureInfo& info) {
    const HeatmapLayout layout = heatmapLayout(data, run, info);
    Canvas canvas(format, layout.width, layout.height);
    cairo_t* cr = canvas.cr();
    const int d = data.numDimensions;

    canvas.text(layout.title, kPad, kPad + 0.76 * kTitleSize, kTitleSize, Anchor::Start, true);
    double y = kPad + kTitleSize + 4.0;
    for (const std::string& line : layout.subtitle) {
        // Tells the warning by its opening word, so unloggedNote must keep starting with it for
        // the line to be drawn in the note colour.
        const bool warning = line.rfind("Warning:", 0) == 0;
        canvas.text(line, kPad, y + 0.76 * kSubtitleSize, kSubtitleSize, Anchor::Start, false, false,
                    warning ? kNote : kSubtitle);
        y += kSubtitleSize + 3.0;
    }

    // The cells, band by band, from one image scaled without smoothing.
    const std::vector<double> scaled = scaledValues(data, info.scaling);
    cairo_surface_t* image = cellImage(data, layout, scaled);
    // The black ground is covered by the cells except in the gaps between bands, where it shows as
    // thin separating lines.
    if (!layout.bands.empty()) canvas.fillRect(layout.matrixLeft, layout.matrixTop, layout.matrixWidth, layout.matrixHeight, kBlack);
    int firstBin = 0;
    for (const HeatmapBand& band : layout.bands) {
        cairo_save(cr);
        cairo_rectangle(cr, layout.matrixLeft, band.top, layout.matrixWidth, band.height);
        cairo_clip(cr);
        // Shifts the whole image so that this band's first pixel row lands on band.top, while the
        // clip hides the other bands. With 3 bins before it, a row height of 2 and a top of 7, the
        // image starts at 1 and its row 3 falls on 7. The save and restore around this keep clips
        // and shifts from adding up over the bands.
        cairo_translate(cr, layout.matrixLeft, band.top - firstBin * layout.rowHeight);
        cairo_scale(cr, layout.cellWidth, layout.rowHeight);
        cairo_set_source_surface(cr, image, 0, 0);
        // The filter belongs to the pattern just created by setting the source, so it has to be
        // set again for each band, after that call.
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
        cairo_paint(cr);
        cairo_restore(cr);
        canvas.fillRect(layout.matrixLeft - 4.0, band.top, 1.0, band.height, kBracket);
        firstBin += band.bins;
    }
    cairo_surface_destroy(image);
    if (!layout.bands.empty()) {
        canvas.strokeRect(layout.matrixLeft - 0.25, layout.matrixTop - 0.25, layout.matrixWidth + 0.5,
                          layout.matrixHeight + 0.5, kBlack, 0.5);
    }

    // The bar of sample groups.
    const std::map<std::string, int> colours = groupColours(layout);
    if (!info.sampleGroups.empty()) {
        for (int j = 0; j < d; ++j) {
            const std::string& name = info.sampleGroups[static_cast<std::size_t>(j)];
            // The lookup cannot miss, because groupNames was collected from these same names with
            // only the empty ones left out.
            const Colour colour = name.empty() ? kUngrouped : kPalette[colours.at(name) % kPaletteSize];
            canvas.fillRect(layout.matrixLeft + j * layout.cellWidth, layout.groupBarTop, layout.cellWidth,
                            layout.groupBarHeight, colour);
        }
    }

    for (const HeatmapLabel& label : layout.groupLabels) drawLabel(canvas, label, kGroupLabelSize);
    for (const HeatmapLabel& label : layout.columnLabels) drawLabel(canvas, label, layout.columnLabelSize);

    // The key: blue to white to red over the symmetric range, ticks, the missing grey.
    cairo_pattern_t* gradient =
        cairo_pattern_create_linear(layout.keyBarLeft, 0, layout.keyBarLeft + layout.keyBarWidth, 0);
    // The three stops repeat the linear blend of heatColour, so a change to its ends or to its
    // white middle must be made here too.
    cairo_pattern_add_color_stop_rgb(gradient, 0.0, kBlue[0] / 255.0, kBlue[1] / 255.0, kBlue[2] / 255.0);
    cairo_pattern_add_color_stop_rgb(gradient, 0.5, 1.0, 1.0, 1.0);
    cairo_pattern_add_color_stop_rgb(gradient, 1.0, kRed[0] / 255.0, kRed[1] / 255.0, kRed[2] / 255.0);
    cairo_rectangle(cr, layout.keyBarLeft, layout.keyBarTop, layout.keyBarWidth, layout.keyBarHeight);
    cairo_set_source(cr, gradient);
    cairo_fill(cr);
    cairo_pattern_destroy(gradient);
    canvas.strokeRect(layout.keyBarLeft, layout.keyBarTop, layout.keyBarWidth, layout.keyBarHeight, kBlack, 0.5);
    for (double v : layout.keyTicks) {
        const double x = layout.keyBarLeft + (v + layout.range) / (2.0 * layout.range) * layout.keyBarWidth;
        canvas.line(x, layout.keyBarTop + layout.keyBarHeight, x, layout.keyBarTop + layout.keyBarHeight + 3.0, kBlack,
                    0.5);
    }
    canvas.fillRect(layout.swatchLeft, layout.keyBarTop, layout.swatchSize, layout.swatchSize, kMissing);
    bool inGroups = false;
    int entry = 0;
    for (const HeatmapLabel& label : layout.keyLabels) {
        drawLabel(canvas, label, kKeySize);
        if (label.text == "sample groups:" && !info.sampleGroups.empty()) {
            inGroups = true;
            continue;
        }
        if (inGroups) {
            // Counts the labels after the heading. With two named groups and some ungrouped
            // samples, entries 0 and 1 take palette colours and entry 2 the grey.
            const Colour colour = entry < static_cast<int>(layout.groupNames.size()) ? kPalette[entry % kPaletteSize]
                                                                                     : kUngrouped;
            canvas.fillRect(label.box.x - 11.0, label.box.y + 0.5, 8.0, 8.0, colour);
            ++entry;
        }
    }
    return canvas.finish("heatmap");
}

void writeHeatmap(const std::string& path, const DataMatrix& data, const RunOutput& run, const ClusterPictureInfo& info) {
    const PictureFormat format = pictureFormatOf(path);
    if (data.numDimensions > kHeatmapMaxSamples) {
        throw Failure("cannot draw the heatmap " + path + ": " + std::to_string(data.numDimensions) +
                      " samples are more than the " + std::to_string(kHeatmapMaxSamples) + " a heatmap can show");
    }
    // An empty list means no group bar. Otherwise the drawing code reads one name per sample by
    // index, so a shorter list would be read past its end.
    if (!info.sampleGroups.empty() && info.sampleGroups.size() != static_cast<std::size_t>(data.numDimensions)) {
        throw Failure("cannot draw the heatmap " + path + ": " + std::to_string(info.sampleGroups.size()) +
                      " sample groups for " + std::to_string(data.numDimensions) + " samples");
    }
    writePictureFile(path, heatmapBytes(format, data, run, info), "heatmap");
}

// ---------------------------------------------------------------------------
// Cluster profiles

std::string profilesBytes(PictureFormat format, const DataMatrix& data, const RunOutput& run,
                          const ClusterPictureInfo& info) {
    const int d = data.numDimensions;
    const std::vector<int> order = drawnOrder(data, run, info);
    const std::vector<double> scaled = scaledValues(data, info.scaling);
    const double range = heatmapColourRange(data, info.scaling);
    // The axis reaches half as far again beyond the heatmap's range, so profiles somewhat above
    // the 99th percentile still show in full; what goes further is clipped at the panel's edge.
    const double step = niceStep(range * 1.5 / 2.0);
    // Rounded up to a whole number of steps, so that the axis begins and ends on a tick: a range
    // of 2.5 reaches 3.75 and, at a step of 1, yMax is 4.
    const double yMax = std::ceil(range * 1.5 / step - 1e-9) * step;

    // One non-empty group: its index in groupSizes, where it starts in the drawn order, and its
    // number of genes.
    struct Panel {
        int group = 0;
        int first = 0;
        int size = 0;
    };
    std::vector<Panel> panels;
    int first = 0;
    for (std::size_t g = 0; g < run.grouped.groupSizes.size(); ++g) {
        const int size = run.grouped.groupSizes[g];
        if (size > 0) panels.push_back({static_cast<int>(g), first, size});
        first += size;
    }
    const int count = static_cast<int>(panels.size());
    // Up to 4 panels share one row, 5 to 9 use three columns and more use four, so 7 panels make 3
    // rows of 3 columns. With no panels the count is still 1, since it is used as a divisor.
    const int columns = std::max(1, std::min(count, count <= 4 ? count : count <= 9 ? 3 : 4));
    const int panelRows = (count + columns - 1) / columns;
    constexpr double kPanelWidth = 210.0;
    constexpr double kPanelHeight = 120.0;
    constexpr double kPanelLeft = 40.0;  // room for the ticks
    constexpr double kPanelGapX = 40.0;
    constexpr double kPanelGapY = 34.0;
    // Room for two subtitle lines is kept even when the second, the note on thinned panels, is not
    // drawn. The last 18 points hold the label above the first row of panels.
    const double top = kPad + kTitleSize + 4.0 + 2 * (kSubtitleSize + 3.0) + 18.0;
    TextMeasure measure;
    const std::string title = "Cluster profiles: " + pictureTitle(info);
    const std::string key = keyTitleOf(info.scaling, !unloggedNote(data).empty());
    std::string subtitle = "each gene's profile in grey (" + key + "), the centre of each cluster in colour; samples "
                           "in data-file order";
    bool thinned = false;
    for (const Panel& p : panels) thinned = thinned || p.size > kProfileMaxGenes;
    const double width = std::max(kPad + kPanelLeft + columns * (kPanelWidth + kPanelGapX) + kPad,
                                  2 * kPad + std::max(measure.width(title, kTitleSize, true),
                                                      measure.width(subtitle, kSubtitleSize)));
    const double height = top + panelRows * (kPanelHeight + kPanelGapY) - kPanelGapY + 20.0 + kPad;
    Canvas canvas(format, width, height);
    cairo_t* cr = canvas.cr();
    canvas.text(title, kPad, kPad + 0.76 * kTitleSize, kTitleSize, Anchor::Start, true);
    canvas.text(subtitle, kPad, kPad + kTitleSize + 4.0 + 0.76 * kSubtitleSize, kSubtitleSize, Anchor::Start, false,
                false, kSubtitle);
    if (thinned) {
        canvas.text("at most " + std::to_string(kProfileMaxGenes) +
                        " genes drawn per panel, spread evenly over the cluster from the nearest to its centre to the farthest",
                    kPad, kPad + kTitleSize + 4.0 + kSubtitleSize + 3.0 + 0.76 * kSubtitleSize, kSubtitleSize,
                    Anchor::Start, false, false, kSubtitle);
    }

    std::vector<double> centre(static_cast<std::size_t>(d));
    std::vector<double> values;
    for (int p = 0; p < count; ++p) {
        const Panel& panel = panels[static_cast<std::size_t>(p)];
        const double left = kPad + kPanelLeft + (p % columns) * (kPanelWidth + kPanelGapX);
        const double panelTop = top + (p / columns) * (kPanelHeight + kPanelGapY);
        // The first and last samples lie on the panel's edges. A single sample is put in the
        // middle, which also avoids dividing by d - 1 = 0.
        auto px = [&](int j) { return left + (d > 1 ? j * kPanelWidth / (d - 1) : kPanelWidth / 2); };
        // The canvas counts downwards, so yMax maps to the panel's top, 0 to its middle and -yMax
        // to its bottom.
        auto py = [&](double v) { return panelTop + (yMax - v) / (2 * yMax) * kPanelHeight; };
        const bool scattered = isScatteredGroup(run, panel.group);
        std::string label = groupLabelText(run, panel.group, panel.size, info.firstClusterNumber);
        // Inserted before the closing bracket, so that the text reads as the number of genes
        // followed by how many of them are drawn.
        if (panel.size > kProfileMaxGenes) label.insert(label.size() - 1, ", " + std::to_string(kProfileMaxGenes) + " drawn");
        canvas.text(label, left, panelTop - 5.0, 9.0, Anchor::Start, true);
        // Ticks and the zero line.
        for (double v = -yMax; v <= yMax * (1 + 1e-9); v += step) {
            canvas.line(left - 3.0, py(v), left, py(v), kBlack, 0.5);
            std::string text = tickLabel(v, step);
            if (text[0] == '-') text = "\xE2\x88\x92" + text.substr(1);
            canvas.text(text, left - 5.0, py(v) + 2.5, 7.0, Anchor::End);
        }
        // The clip holds the curves inside the panel. It is undone before the frame is stroked,
        // since otherwise the outer half of the frame's line would be cut away.
        cairo_save(cr);
        cairo_rectangle(cr, left, panelTop, kPanelWidth, kPanelHeight);
        cairo_clip(cr);
        cairo_set_dash(cr, std::array<double, 2>{2.0, 2.0}.data(), 2, 0.0);
        canvas.line(left, py(0.0), left + kPanelWidth, py(0.0), {150, 150, 150}, 0.5);
        // Back to solid lines; the dash would otherwise carry over to the gene and centre curves.
        cairo_set_dash(cr, nullptr, 0, 0.0);
        // The member genes, broken at missing values.
        const int drawn = std::min(panel.size, kProfileMaxGenes);
        canvas.setColour(kProfileGrey);
        cairo_set_line_width(cr, 0.5);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_BEVEL);
        // The many thin grey lines with the faster rasteriser.
        cairo_set_antialias(cr, CAIRO_ANTIALIAS_FAST);
        for (int k = 0; k < drawn; ++k) {
            // Spreads the drawn genes evenly and includes the first and the last. If 5 of 1000
            // genes were drawn, they would be those at positions 0, 249, 499, 749 and 999.
            const int position = drawn == panel.size ? k : static_cast<int>(static_cast<long>(k) * (panel.size - 1) / std::max(1, drawn - 1));
            const int i = order[static_cast<std::size_t>(panel.first + position)];
            const double* row = scaled.data() + static_cast<std::size_t>(i) * static_cast<std::size_t>(d);
            bool pen = false;
            for (int j = 0; j < d; ++j) {
                if (std::isnan(row[j])) {
                    // Lifting the pen makes the next present value start a new piece, so no line
                    // bridges a missing one. A value with missing neighbours on both sides
                    // therefore leaves no mark.
                    pen = false;
                    continue;
                }
                if (pen) {
                    cairo_line_to(cr, px(j), py(row[j]));
                } else {
                    cairo_move_to(cr, px(j), py(row[j]));
                    // With one sample there is no second point to join, so a dash of half a point
                    // makes the value visible.
                    if (d == 1) cairo_line_to(cr, px(j) + 0.5, py(row[j]));
                }
                pen = true;
            }
            // Stroking also clears the path, so each gene is drawn by itself.
            cairo_stroke(cr);
        }
        cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
        // The centre: the mean (K-medians: median) of the members' scaled values.
        if (!scattered) {
            for (int j = 0; j < d; ++j) {
                values.clear();
                // Runs over all members, including those left out of the grey lines, so thinning
                // does not alter the centre.
                for (int k = 0; k < panel.size; ++k) {
                    const int i = order[static_cast<std::size_t>(panel.first + k)];
                    const double v = scaled[static_cast<std::size_t>(i) * static_cast<std::size_t>(d) + static_cast<std::size_t>(j)];
                    if (!std::isnan(v)) values.push_back(v);
                }
                double c = std::nan("");
                if (!values.empty()) {
                    if (info.method == 'm') {
                        std::sort(values.begin(), values.end());
                        const std::size_t m = values.size();
                        c = m % 2 == 1 ? values[m / 2] : (values[m / 2 - 1] + values[m / 2]) / 2.0;
                    } else {
                        double sum = 0.0;
                        for (double v : values) sum += v;
                        c = sum / static_cast<double>(values.size());
                    }
                }
                centre[static_cast<std::size_t>(j)] = c;
            }
            // Cycles through seven colours, with the yellow at index 6 replaced by the black at
            // index 7. Group 13 gives 13 % 7 = 6 and is drawn in black, and group 7 gets the
            // colour of group 0 again.
            canvas.setColour(kPalette[(panel.group % 7 == 6 ? 7 : panel.group % 7)]);
            cairo_set_line_width(cr, 1.8);
            bool pen = false;
            for (int j = 0; j < d; ++j) {
                const double c = centre[static_cast<std::size_t>(j)];
                if (std::isnan(c)) {
                    pen = false;
                    continue;
                }
                if (pen) {
                    cairo_line_to(cr, px(j), py(c));
                } else {
                    cairo_move_to(cr, px(j), py(c));
                    if (d == 1) cairo_line_to(cr, px(j) + 0.5, py(c));
                }
                pen = true;
            }
            cairo_stroke(cr);
        }
        cairo_restore(cr);
        canvas.strokeRect(left, panelTop, kPanelWidth, kPanelHeight, kBlack, 0.5);
    }
    canvas.text(plural(d, "sample", "samples") + " in data-file order", kPad + kPanelLeft,
                top + panelRows * (kPanelHeight + kPanelGapY) - kPanelGapY + 14.0, 8.0);
    return canvas.finish("cluster profiles");
}

// Profiles do not use info.sampleGroups, so its length is not checked here. The panels have a
// fixed width, whatever the number of samples.
void writeProfiles(const std::string& path, const DataMatrix& data, const RunOutput& run,
                   const ClusterPictureInfo& info) {
    const PictureFormat format = pictureFormatOf(path);
    writePictureFile(path, profilesBytes(format, data, run, info), "cluster profiles");
}

// ---------------------------------------------------------------------------
// Sample groups and file names

std::vector<std::string> readSampleGroupFile(const std::string& path, const std::vector<std::string>& sampleLabels) {
    // Opened in binary mode so that line ends arrive unchanged on every platform; a carriage
    // return is then removed by hand below.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Failure("cannot read the sample groups " + path + ": " + systemReason());
    std::map<std::string, std::size_t> column;
    // If a label occurs twice among the samples, emplace keeps the first column.
    for (std::size_t j = 0; j < sampleLabels.size(); ++j) column.emplace(sampleLabels[j], j);
    // One entry per sample in column order. A sample the file does not mention keeps the empty
    // name, which the heatmap draws as ungrouped.
    std::vector<std::string> groups(sampleLabels.size());
    std::string line;
    long number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // A UTF-8 byte order mark would become part of the first label, which would then match no
        // sample and be passed over as a header.
        if (number == 1 && line.size() >= 3 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
        if (line.find_first_not_of(" \t") == std::string::npos) continue;
        const std::size_t tab = line.find('\t');
        const std::string where = path + ", line " + std::to_string(number);
        // Rejects a line without a tab, with nothing before it or with nothing after it.
        if (tab == std::string::npos || tab == 0 || tab + 1 >= line.size()) {
            throw Failure(where + ": expected a sample label and a group separated by a tab");
        }
        const std::string label = line.substr(0, tab);
        std::string group = line.substr(tab + 1);
        // Further columns are ignored, so a label followed by "control", a tab and more text gives
        // the group "control".
        if (const std::size_t more = group.find('\t'); more != std::string::npos) group.erase(more);
        const auto found = column.find(label);
        if (found == column.end()) {
            if (number == 1) continue;  // a header line
            throw Failure(where + ": \"" + label + "\" is no sample of the data");
        }
        // If a sample is listed more than once, the last line wins.
        groups[found->second] = group;
    }
    // The loop ends in the same way at the end of the file and on a read error; only this check
    // tells a complete file from a broken read.
    if (in.bad()) throw Failure("cannot read the sample groups " + path + ": " + systemReason());
    return groups;
}

// Swaps the data file's ending for the picture's when the output name carries it: for data x.txt,
// "run_x.txt" with ".png" becomes "run_x.png". An output name that ends differently simply gets
// the extension added.
std::string pictureFileName(const std::string& outputName, const std::string& oldDataFileName,
                            const std::string& extension) {
    const std::string dataName = resultDataName(oldDataFileName);
    // The ending is looked for after the last slash, so a dot in a folder name is not mistaken for
    // it.
    const std::size_t slash = dataName.rfind('/');
    const std::string base = slash == std::string::npos ? dataName : dataName.substr(slash + 1);
    const std::size_t dot = base.rfind('.');
    std::string name = outputName + extension;
    // A dot in first place starts a hidden file's name rather than an ending, so it does not
    // count.
    if (dot != std::string::npos && dot > 0) {
        const std::string old = base.substr(dot);
        if (outputName.size() >= old.size() && outputName.compare(outputName.size() - old.size(), old.size(), old) == 0) {
            name = outputName.substr(0, outputName.size() - old.size()) + extension;
        }
    }
    // When the data file's ending is already the picture's, the swap gives back the output name
    // and the picture would take the result file's place. The extension is then added once more,
    // as in "run_x.svg.svg".
    if (name == outputName) name = outputName + extension;
    return name;
}

}  // namespace darvolune
