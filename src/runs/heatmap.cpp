#include "runs/heatmap.hpp"

#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "common/error.hpp"
#include "common/file_names.hpp"
#include "common/format.hpp"
#include "common/output_file.hpp"

namespace darvolune {

namespace {

// Printable ASCII from ' ' to '~', five columns per glyph, bit 0 the top row; rows 0 to
// 6 hold the glyph, row 7 the descenders of g and y.
constexpr std::uint8_t kFont[95][5] = {
    {0x00, 0x00, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x5F, 0x00, 0x00}, {0x00, 0x07, 0x00, 0x07, 0x00},
    {0x14, 0x7F, 0x14, 0x7F, 0x14}, {0x24, 0x2A, 0x7F, 0x2A, 0x12}, {0x23, 0x13, 0x08, 0x64, 0x62},
    {0x36, 0x49, 0x55, 0x22, 0x50}, {0x00, 0x05, 0x03, 0x00, 0x00}, {0x00, 0x1C, 0x22, 0x41, 0x00},
    {0x00, 0x41, 0x22, 0x1C, 0x00}, {0x08, 0x2A, 0x1C, 0x2A, 0x08}, {0x08, 0x08, 0x3E, 0x08, 0x08},
    {0x00, 0x50, 0x30, 0x00, 0x00}, {0x08, 0x08, 0x08, 0x08, 0x08}, {0x00, 0x60, 0x60, 0x00, 0x00},
    {0x20, 0x10, 0x08, 0x04, 0x02}, {0x3E, 0x51, 0x49, 0x45, 0x3E}, {0x00, 0x42, 0x7F, 0x40, 0x00},
    {0x42, 0x61, 0x51, 0x49, 0x46}, {0x21, 0x41, 0x45, 0x4B, 0x31}, {0x18, 0x14, 0x12, 0x7F, 0x10},
    {0x27, 0x45, 0x45, 0x45, 0x39}, {0x3C, 0x4A, 0x49, 0x49, 0x30}, {0x01, 0x71, 0x09, 0x05, 0x03},
    {0x36, 0x49, 0x49, 0x49, 0x36}, {0x06, 0x49, 0x49, 0x29, 0x1E}, {0x00, 0x36, 0x36, 0x00, 0x00},
    {0x00, 0x56, 0x36, 0x00, 0x00}, {0x08, 0x14, 0x22, 0x41, 0x00}, {0x14, 0x14, 0x14, 0x14, 0x14},
    {0x00, 0x41, 0x22, 0x14, 0x08}, {0x02, 0x01, 0x51, 0x09, 0x06}, {0x32, 0x49, 0x79, 0x41, 0x3E},
    {0x7E, 0x11, 0x11, 0x11, 0x7E}, {0x7F, 0x49, 0x49, 0x49, 0x36}, {0x3E, 0x41, 0x41, 0x41, 0x22},
    {0x7F, 0x41, 0x41, 0x22, 0x1C}, {0x7F, 0x49, 0x49, 0x49, 0x41}, {0x7F, 0x09, 0x09, 0x09, 0x01},
    {0x3E, 0x41, 0x49, 0x49, 0x7A}, {0x7F, 0x08, 0x08, 0x08, 0x7F}, {0x00, 0x41, 0x7F, 0x41, 0x00},
    {0x20, 0x40, 0x41, 0x3F, 0x01}, {0x7F, 0x08, 0x14, 0x22, 0x41}, {0x7F, 0x40, 0x40, 0x40, 0x40},
    {0x7F, 0x02, 0x0C, 0x02, 0x7F}, {0x7F, 0x04, 0x08, 0x10, 0x7F}, {0x3E, 0x41, 0x41, 0x41, 0x3E},
    {0x7F, 0x09, 0x09, 0x09, 0x06}, {0x3E, 0x41, 0x51, 0x21, 0x5E}, {0x7F, 0x09, 0x19, 0x29, 0x46},
    {0x46, 0x49, 0x49, 0x49, 0x31}, {0x01, 0x01, 0x7F, 0x01, 0x01}, {0x3F, 0x40, 0x40, 0x40, 0x3F},
    {0x1F, 0x20, 0x40, 0x20, 0x1F}, {0x3F, 0x40, 0x38, 0x40, 0x3F}, {0x63, 0x14, 0x08, 0x14, 0x63},
    {0x07, 0x08, 0x70, 0x08, 0x07}, {0x61, 0x51, 0x49, 0x45, 0x43}, {0x00, 0x7F, 0x41, 0x41, 0x00},
    {0x02, 0x04, 0x08, 0x10, 0x20}, {0x00, 0x41, 0x41, 0x7F, 0x00}, {0x04, 0x02, 0x01, 0x02, 0x04},
    {0x40, 0x40, 0x40, 0x40, 0x40}, {0x00, 0x01, 0x02, 0x04, 0x00}, {0x20, 0x54, 0x54, 0x54, 0x78},
    {0x7F, 0x48, 0x44, 0x44, 0x38}, {0x38, 0x44, 0x44, 0x44, 0x20}, {0x38, 0x44, 0x44, 0x48, 0x7F},
    {0x38, 0x54, 0x54, 0x54, 0x18}, {0x08, 0x7E, 0x09, 0x01, 0x02}, {0x18, 0xA4, 0xA4, 0xA4, 0x7C},
    {0x7F, 0x08, 0x04, 0x04, 0x78}, {0x00, 0x44, 0x7D, 0x40, 0x00}, {0x20, 0x40, 0x44, 0x3D, 0x00},
    {0x7F, 0x10, 0x28, 0x44, 0x00}, {0x00, 0x41, 0x7F, 0x40, 0x00}, {0x7C, 0x04, 0x18, 0x04, 0x78},
    {0x7C, 0x08, 0x04, 0x04, 0x78}, {0x38, 0x44, 0x44, 0x44, 0x38}, {0x7C, 0x14, 0x14, 0x14, 0x08},
    {0x08, 0x14, 0x14, 0x18, 0x7C}, {0x7C, 0x08, 0x04, 0x04, 0x08}, {0x48, 0x54, 0x54, 0x54, 0x20},
    {0x04, 0x3F, 0x44, 0x40, 0x20}, {0x3C, 0x40, 0x40, 0x20, 0x7C}, {0x1C, 0x20, 0x40, 0x20, 0x1C},
    {0x3C, 0x40, 0x30, 0x40, 0x3C}, {0x44, 0x28, 0x10, 0x28, 0x44}, {0x1C, 0xA0, 0xA0, 0xA0, 0x7C},
    {0x44, 0x64, 0x54, 0x4C, 0x44}, {0x00, 0x08, 0x36, 0x41, 0x00}, {0x00, 0x00, 0x7F, 0x00, 0x00},
    {0x00, 0x41, 0x36, 0x08, 0x00}, {0x08, 0x04, 0x08, 0x10, 0x08},
};

using Rgb = std::array<std::uint8_t, 3>;

constexpr Rgb kWhite = {255, 255, 255};
constexpr Rgb kInk = {0, 0, 0};
constexpr Rgb kMissing = {160, 160, 160};
constexpr Rgb kBlue = {33, 102, 172};
constexpr Rgb kRed = {178, 24, 43};
constexpr Rgb kBracket = {90, 90, 90};

constexpr int kPad = 8;
constexpr int kMaxColumnLabel = 24;
constexpr int kLegendBar = 161;  // the key bar's least width
constexpr int kKeyBarHeight = 8;
constexpr int kLabelGap = 4;
const char* const kMissingText = "missing";

// Printable ASCII only: a character of several UTF-8 bytes becomes one '?'.
std::string drawable(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c >= 0x80 && c < 0xC0) continue;
        out += (c >= 32 && c < 127) ? static_cast<char>(c) : '?';
    }
    return out;
}

int textWidth(const std::string& text) {
    return text.empty() ? 0 : static_cast<int>(text.size()) * kGlyphAdvance - 1;
}

std::string groupLabelText(const RunOutput& run, int group) {
    const int groups = static_cast<int>(run.grouped.groupSizes.size());
    if (run.lastGroupScattered && group == groups - 1) return "scattered";
    return std::to_string(group);
}

std::string columnLabelText(const std::string& label) {
    std::string text = drawable(label);
    if (static_cast<int>(text.size()) > kMaxColumnLabel) text = text.substr(0, kMaxColumnLabel - 2) + "..";
    return text;
}

std::string legendValue(double range, bool negative) {
    std::string text(negative ? "-" : "+");
    text += formatDouble(range);
    return text;
}

// Drawn rows of a group of `objects` objects when `perBin` consecutive ones are averaged.
int binsOf(int objects, int perBin) { return (objects + perBin - 1) / perBin; }

class Canvas {
public:
    explicit Canvas(RgbImage& image) : image_(image) {}
    void set(int x, int y, const Rgb& c) {
        if (x < 0 || y < 0 || x >= image_.width || y >= image_.height) return;
        std::uint8_t* p = &image_.pixels[(static_cast<std::size_t>(y) * static_cast<std::size_t>(image_.width) +
                                          static_cast<std::size_t>(x)) * 3];
        p[0] = c[0];
        p[1] = c[1];
        p[2] = c[2];
    }
    void fill(int x, int y, int w, int h, const Rgb& c) {
        for (int yy = y; yy < y + h; ++yy) {
            for (int xx = x; xx < x + w; ++xx) set(xx, yy, c);
        }
    }
    // Horizontal text with its box's top left corner at (x, y); rotated text reads
    // upwards with its box's top left corner at (x, y).
    void text(const HeatmapLabel& label, const Rgb& c) {
        const int bottom = label.y + label.height - 1;
        for (std::size_t i = 0; i < label.text.size(); ++i) {
            const std::uint8_t* glyph = kFont[static_cast<unsigned char>(label.text[i]) - 32];
            for (int col = 0; col < kGlyphWidth; ++col) {
                for (int row = 0; row < kGlyphHeight; ++row) {
                    if (((glyph[col] >> row) & 1) == 0) continue;
                    const int along = static_cast<int>(i) * kGlyphAdvance + col;
                    if (label.rotated) {
                        set(label.x + row, bottom - along, c);
                    } else {
                        set(label.x + along, label.y + row, c);
                    }
                }
            }
        }
    }

private:
    RgbImage& image_;
};

Rgb heatColour(double t) {
    if (std::isnan(t)) t = 0.0;
    t = std::clamp(t, -1.0, 1.0);
    const Rgb& end = t < 0.0 ? kBlue : kRed;
    const double a = std::fabs(t);
    Rgb c{};
    for (int k = 0; k < 3; ++k) {
        c[static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(
            std::lround(255.0 + a * (static_cast<double>(end[static_cast<std::size_t>(k)]) - 255.0)));
    }
    return c;
}

// The mean of each object's present values (NaN for a row with none).
std::vector<double> rowMeans(const DataMatrix& data) {
    std::vector<double> means(static_cast<std::size_t>(data.numObjects));
    for (int i = 0; i < data.numObjects; ++i) {
        double sum = 0.0;
        int present = 0;
        for (int j = 0; j < data.numDimensions; ++j) {
            if (!data.present(i, j)) continue;
            sum += data.value(i, j);
            ++present;
        }
        means[static_cast<std::size_t>(i)] = present > 0 ? sum / static_cast<double>(present) : std::nan("");
    }
    return means;
}

struct PngState {
    char message[256] = {};
    std::jmp_buf jump;
};

void pngError(png_structp png, png_const_charp message) {
    auto* state = static_cast<PngState*>(png_get_error_ptr(png));
    std::snprintf(state->message, sizeof state->message, "%s", message != nullptr ? message : "PNG error");
    std::longjmp(state->jump, 1);
}

void pngWarning(png_structp, png_const_charp) {}

// Encodes with libpng; on failure fills state.message and returns false. Nothing with
// a destructor lives in this frame, so the error jump skips no clean-up.
bool encodePng(std::FILE* file, const RgbImage& image, PngState& state) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, pngError, pngWarning);
    if (png == nullptr) {
        std::snprintf(state.message, sizeof state.message, "out of memory");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        std::snprintf(state.message, sizeof state.message, "out of memory");
        return false;
    }
    if (setjmp(state.jump) != 0) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    const std::size_t stride = static_cast<std::size_t>(image.width) * 3;
    for (int y = 0; y < image.height; ++y) {
        png_write_row(png, image.pixels.data() + static_cast<std::size_t>(y) * stride);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

double heatmapColourRange(const DataMatrix& data) {
    const std::vector<double> means = rowMeans(data);
    std::vector<double> centred;
    centred.reserve(static_cast<std::size_t>(data.numObjects) * static_cast<std::size_t>(data.numDimensions));
    for (int i = 0; i < data.numObjects; ++i) {
        for (int j = 0; j < data.numDimensions; ++j) {
            if (!data.present(i, j)) continue;
            // Rows whose sum overflows have no finite centred values; they take no part.
            const double a = std::fabs(data.value(i, j) - means[static_cast<std::size_t>(i)]);
            if (std::isfinite(a)) centred.push_back(a);
        }
    }
    if (centred.empty()) return 1.0;
    // Nearest rank: the ceil(0.99 m)-th smallest value.
    const std::size_t m = centred.size();
    const std::size_t rank = (99 * m + 99) / 100;
    std::nth_element(centred.begin(), centred.begin() + static_cast<std::ptrdiff_t>(rank - 1), centred.end());
    const double range = centred[rank - 1];
    return range > 0.0 && std::isfinite(range) ? range : 1.0;
}

HeatmapLayout heatmapLayout(const DataMatrix& data, const RunOutput& run) {
    HeatmapLayout layout;
    const int n = static_cast<int>(run.grouped.order.size());
    const int d = data.numDimensions;

    // Bands of the non-empty groups and how many objects each drawn row averages.
    int maxGroup = 0;
    int firstRow = 0;
    for (std::size_t g = 0; g < run.grouped.groupSizes.size(); ++g) {
        const int size = run.grouped.groupSizes[g];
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
    const int separators = layout.bands.empty() ? 0 : static_cast<int>(layout.bands.size()) - 1;
    auto drawnRows = [&](int perBin) {
        long total = separators;
        for (const HeatmapBand& band : layout.bands) total += binsOf(band.objects, perBin);
        return total;
    };
    if (n + separators <= kHeatmapMaxRows) {
        layout.rowsPerBin = 1;
        layout.rowHeight = n > 0 ? std::clamp(600 / n, 1, 16) : 1;
    } else {
        layout.rowHeight = 1;
        int lo = 1;
        int hi = std::max(1, maxGroup);
        if (drawnRows(hi) > kHeatmapMaxRows) {
            lo = hi;  // more groups than rows allow: one drawn row per group
        }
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

    // Left: group labels, then a bracket per band, then the frame.
    int labelWidth = 0;
    for (const HeatmapBand& band : layout.bands) {
        labelWidth = std::max(labelWidth, textWidth(groupLabelText(run, band.group)));
    }
    const int bracketX = kPad + labelWidth + 4;
    layout.matrixLeft = bracketX + 1 + 3 + 1;
    layout.cellWidth = std::clamp(1000 / std::max(d, 1), 1, 24);

    // Top: column labels reading upwards, every column when a glyph fits beside the
    // next one, otherwise every step-th column.
    const int step = (kGlyphHeight + 1 + layout.cellWidth - 1) / layout.cellWidth;
    int labelHeight = 0;
    for (int j = 0; j < d; j += step) {
        labelHeight = std::max(labelHeight, textWidth(columnLabelText(data.columnLabels[static_cast<std::size_t>(j)])));
    }
    layout.matrixTop = kPad + labelHeight + 4 + 1;
    for (int j = 0; j < d; j += step) {
        HeatmapLabel label;
        label.text = columnLabelText(data.columnLabels[static_cast<std::size_t>(j)]);
        if (label.text.empty()) continue;
        label.rotated = true;
        label.width = kGlyphHeight;
        label.height = textWidth(label.text);
        label.x = layout.matrixLeft + j * layout.cellWidth + layout.cellWidth / 2 - kGlyphHeight / 2;
        label.y = layout.matrixTop - 1 - 4 - label.height;
        layout.columnLabels.push_back(label);
    }

    // The bands, one pixel row apart.
    int y = layout.matrixTop;
    for (HeatmapBand& band : layout.bands) {
        band.bins = binsOf(band.objects, layout.rowsPerBin);
        band.top = y;
        band.height = band.bins * layout.rowHeight;
        y += band.height + 1;
    }
    layout.matrixHeight = layout.bands.empty() ? 0 : y - 1 - layout.matrixTop;
    const int matrixBottom = layout.matrixTop + layout.matrixHeight;  // the frame's lower row

    // Group labels centred on their bands; a label that would touch the one above is
    // left out, except the scattered group's, which always shows and pushes out the
    // labels it would cover.
    const int lowest = std::max(layout.matrixTop, matrixBottom - kGlyphHeight);
    for (std::size_t b = 0; b < layout.bands.size(); ++b) {
        const HeatmapBand& band = layout.bands[b];
        HeatmapLabel label;
        label.text = groupLabelText(run, band.group);
        label.width = textWidth(label.text);
        label.height = kGlyphHeight;
        label.x = bracketX - 3 - label.width;
        label.y = std::min(std::max(band.top + band.height / 2 - kGlyphHeight / 2, layout.matrixTop), lowest);
        const bool scattered = run.lastGroupScattered &&
                               band.group == static_cast<int>(run.grouped.groupSizes.size()) - 1;
        auto collides = [&](const HeatmapLabel& above) { return label.y <= above.y + above.height; };
        if (scattered) {
            while (!layout.groupLabels.empty() && collides(layout.groupLabels.back())) layout.groupLabels.pop_back();
        } else if (!layout.groupLabels.empty() && collides(layout.groupLabels.back())) {
            continue;
        }
        layout.groupLabels.push_back(label);
    }

    // Below: the colour key. The bar is wide enough that "-range", "0" (centred) and
    // "+range" stand under it with a gap of kLabelGap between them; the missing swatch
    // and its label follow to the right, level with the bar.
    int labelBottom = matrixBottom;
    for (const HeatmapLabel& label : layout.groupLabels) labelBottom = std::max(labelBottom, label.y + label.height);
    layout.legendTop = labelBottom + 1 + 10;
    layout.range = heatmapColourRange(data);
    const std::string lowText = legendValue(layout.range, true);
    const std::string highText = legendValue(layout.range, false);
    const int widest = std::max(textWidth(lowText), textWidth(highText));
    layout.keyBarLeft = kPad;
    layout.keyBarHeight = kKeyBarHeight;
    // Odd, so that one pixel column is exactly the middle (white).
    layout.keyBarWidth = std::max(kLegendBar, 2 * (widest + kLabelGap) + kGlyphWidth) | 1;
    const int valuesTop = layout.legendTop + kKeyBarHeight + 3;
    auto keyLabel = [](std::string text, int x, int y) {
        HeatmapLabel label;
        label.text = std::move(text);
        label.x = x;
        label.y = y;
        label.width = textWidth(label.text);
        label.height = kGlyphHeight;
        return label;
    };
    layout.keyLabels.push_back(keyLabel(lowText, layout.keyBarLeft, valuesTop));
    layout.keyLabels.push_back(keyLabel("0", layout.keyBarLeft + layout.keyBarWidth / 2 - kGlyphWidth / 2, valuesTop));
    layout.keyLabels.push_back(
        keyLabel(highText, layout.keyBarLeft + layout.keyBarWidth - textWidth(highText), valuesTop));
    layout.swatchSize = kKeyBarHeight;
    layout.swatchLeft = layout.keyBarLeft + layout.keyBarWidth + 12;
    layout.keyLabels.push_back(keyLabel(kMissingText, layout.swatchLeft + layout.swatchSize + 4,
                                        layout.legendTop + (kKeyBarHeight - kGlyphHeight) / 2));
    const int keyRight = layout.keyLabels.back().x + layout.keyLabels.back().width;

    const int matrixRight = layout.matrixLeft + d * layout.cellWidth;  // the frame's right column
    int right = std::max(matrixRight + 1, keyRight);
    for (const HeatmapLabel& label : layout.columnLabels) right = std::max(right, label.x + label.width);
    layout.width = right + kPad;
    layout.height = valuesTop + kGlyphHeight + kPad;
    return layout;
}

RgbImage drawHeatmap(const DataMatrix& data, const RunOutput& run) {
    const HeatmapLayout layout = heatmapLayout(data, run);
    RgbImage image;
    image.width = layout.width;
    image.height = layout.height;
    image.pixels.assign(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 3, 255);
    Canvas canvas(image);
    const int d = data.numDimensions;
    const int matrixWidth = d * layout.cellWidth;

    // Frame and separators.
    canvas.fill(layout.matrixLeft - 1, layout.matrixTop - 1, matrixWidth + 2, 1, kInk);
    canvas.fill(layout.matrixLeft - 1, layout.matrixTop + layout.matrixHeight, matrixWidth + 2, 1, kInk);
    canvas.fill(layout.matrixLeft - 1, layout.matrixTop - 1, 1, layout.matrixHeight + 2, kInk);
    canvas.fill(layout.matrixLeft + matrixWidth, layout.matrixTop - 1, 1, layout.matrixHeight + 2, kInk);
    for (std::size_t b = 1; b < layout.bands.size(); ++b) {
        canvas.fill(layout.matrixLeft, layout.bands[b].top - 1, matrixWidth, 1, kInk);
    }

    // Cells: the centred values of a drawn row's objects averaged per sample.
    const std::vector<double> means = rowMeans(data);
    const double range = layout.range;
    std::vector<double> sum(static_cast<std::size_t>(d));
    std::vector<int> count(static_cast<std::size_t>(d));
    const int bracketX = layout.matrixLeft - 1 - 3 - 1;
    for (const HeatmapBand& band : layout.bands) {
        for (int bin = 0; bin < band.bins; ++bin) {
            std::fill(sum.begin(), sum.end(), 0.0);
            std::fill(count.begin(), count.end(), 0);
            const int first = band.firstRow + bin * layout.rowsPerBin;
            const int last = std::min(band.firstRow + band.objects, first + layout.rowsPerBin);
            for (int r = first; r < last; ++r) {
                const int i = run.grouped.order[static_cast<std::size_t>(r)];
                const double mean = means[static_cast<std::size_t>(i)];
                for (int j = 0; j < d; ++j) {
                    if (!data.present(i, j)) continue;
                    sum[static_cast<std::size_t>(j)] += data.value(i, j) - mean;
                    ++count[static_cast<std::size_t>(j)];
                }
            }
            const int y = band.top + bin * layout.rowHeight;
            for (int j = 0; j < d; ++j) {
                const int c = count[static_cast<std::size_t>(j)];
                const Rgb colour = c == 0 ? kMissing : heatColour(sum[static_cast<std::size_t>(j)] / c / range);
                canvas.fill(layout.matrixLeft + j * layout.cellWidth, y, layout.cellWidth, layout.rowHeight, colour);
            }
        }
        canvas.fill(bracketX, band.top, 1, band.height, kBracket);
    }

    for (const HeatmapLabel& label : layout.groupLabels) canvas.text(label, kInk);
    for (const HeatmapLabel& label : layout.columnLabels) canvas.text(label, kInk);

    // Colour key: blue to white to red over the symmetric range, and the missing grey.
    for (int x = 0; x < layout.keyBarWidth; ++x) {
        const double t = 2.0 * static_cast<double>(x) / static_cast<double>(layout.keyBarWidth - 1) - 1.0;
        canvas.fill(layout.keyBarLeft + x, layout.legendTop, 1, layout.keyBarHeight, heatColour(t));
    }
    canvas.fill(layout.swatchLeft, layout.legendTop, layout.swatchSize, layout.swatchSize, kMissing);
    for (const HeatmapLabel& label : layout.keyLabels) canvas.text(label, kInk);
    return image;
}

void writeHeatmapPng(const std::string& path, const DataMatrix& data, const RunOutput& run) {
    if (data.numDimensions > kHeatmapMaxSamples) {
        throw Failure("cannot draw the heatmap " + path + ": " + std::to_string(data.numDimensions) +
                      " samples are more than the " + std::to_string(kHeatmapMaxSamples) + " a heatmap can show");
    }
    const RgbImage image = drawHeatmap(data, run);
    OutputFile out;
    if (!out.open(path)) throw Failure("cannot create the heatmap " + path + ": " + systemReason());
    PngState state;
    if (!encodePng(out.stream(), image, state)) {
        out.discard();
        throw Failure("cannot write the heatmap " + path + ": " + state.message);
    }
    if (!out.commit()) throw Failure("cannot write the heatmap " + path + ": " + systemReason());
}

std::string pictureFileName(const std::string& outputName, const std::string& oldDataFileName,
                            const std::string& extension) {
    const std::string dataName = resultDataName(oldDataFileName);
    const std::size_t slash = dataName.rfind('/');
    const std::string base = slash == std::string::npos ? dataName : dataName.substr(slash + 1);
    const std::size_t dot = base.rfind('.');
    std::string name = outputName + extension;
    if (dot != std::string::npos && dot > 0) {
        const std::string old = base.substr(dot);
        if (outputName.size() >= old.size() && outputName.compare(outputName.size() - old.size(), old.size(), old) == 0) {
            name = outputName.substr(0, outputName.size() - old.size()) + extension;
        }
    }
    if (name == outputName) name = outputName + extension;
    return name;
}

}  // namespace darvolune
