/*
 * Draws the estimation's results as one picture with two panels over lambda, the agreement scores
 * on the left and the scattered counts on the right, one series per K, and a legend. The results
 * are first turned into points and value ranges, the ranges into axes and a canvas size, and only
 * then is anything drawn, since axes and size depend on the data. The drawing helpers share the
 * canvas's cairo context, whose dash, line width and colour persist between calls and so must be
 * set or reset before the next stroke. Beside the drawing, a string of SVG markup collects
 * tooltips and data attributes and is handed to the canvas just before it is finished. An optional
 * chosen cell is ringed in both panels and named in the legend; one that is not on the grid throws
 * Failure before any drawing.
 */
#include "estimation/report_plot.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "common/error.hpp"
#include "common/file_names.hpp"
#include "common/format.hpp"
#include "runs/heatmap.hpp"

namespace darvolune {

namespace {

// Okabe and Ito's palette, yellow last as it reads worst on white.
constexpr Colour kPalette[] = {{230, 159, 0}, {86, 180, 233}, {0, 158, 115},  {213, 94, 0},
                               {0, 114, 178}, {204, 121, 167}, {0, 0, 0},     {240, 228, 66}};
// The colours of kPalette in hexadecimal and in the same order: 230, 159, 0 is #E69F00. Both
// tables are read with the same index, so a change to one needs the same change in the other.
const char* const kPaletteNames[] = {"#E69F00", "#56B4E9", "#009E73", "#D55E00",
                                     "#0072B2", "#CC79A7", "#000000", "#F0E442"};
// Must equal the number of entries in kPalette and kPaletteNames, as seriesColour reduces its
// index modulo this value.
constexpr int kColours = 8;
// Dash patterns in points: solid, dashed, dotted, dash-dot, long dash.
const std::vector<std::vector<double>> kDashes = {{}, {6, 3}, {1.5, 2.5}, {8, 3, 2, 3}, {12, 4}};
// Indexed by seriesDash like kDashes, so both tables need the same order and at least
// kDashPatterns entries.
const char* const kDashNames[] = {"solid", "dashed", "dotted", "dash-dot", "long-dash"};
constexpr Colour kGrid = {228, 228, 228};

// The layout, in the canvas's units: the panels start at x = 72 and 72 + 420 + 96 = 588, the
// legend at 588 + 420 + 36 = 1044. The legend's width and the total height follow from the data
// later.
constexpr double kPlotWidth = 420.0;
constexpr double kPlotHeight = 320.0;
constexpr double kPlotTop = 92.0;
constexpr double kLeft1 = 72.0;
constexpr double kLeft2 = kLeft1 + kPlotWidth + 96.0;
constexpr double kLegendLeft = kLeft2 + kPlotWidth + 36.0;
constexpr double kLegendRow = 20.0;

// Shifts the colours by one on each round through the palette: series 0 to 7 take colours 0 to 7,
// series 8 takes (8 + 1) % 8 = 1 and series 15 takes (15 + 1) % 8 = 0. A plain modulo would repeat
// the first round's order.
int seriesColour(int series) { return (series + series / kColours) % kColours; }

// An axis: a value range mapped onto a pixel range, and its ticks; a log axis maps
// log10 of the value, 0 standing half a decade below the lowest decade.
struct Axis {
    // On a log axis lo and hi are exponents of ten, not values, and step is not used.
    double lo = 0.0;
    double hi = 1.0;
    double step = 0.2;
    double from = 0.0;  // point of lo
    double to = 1.0;    // point of hi
    bool log = false;
    // Brings a value into the units of lo and hi. On a log axis zero and negative values, which
    // have no finite logarithm, land on lo, the axis's lower end.
    double position(double v) const {
        if (!log) return v;
        return v > 0.0 ? std::log10(v) : lo + 0.0;
    }
    // Linear interpolation from [lo, hi] to [from, to]; hi must differ from lo. The y axes have
    // from at the panel's bottom and to at its top, so from > to and larger values come out higher
    // on the page.
    double pixel(double v) const { return from + (position(v) - lo) / (hi - lo) * (to - from); }
    std::vector<double> ticks() const {
        std::vector<double> out;
        if (log) {
            // The tick for 0 comes first; lo + 0.5 is then the lowest decade's exponent, as
            // logAxis sets lo half a decade below it. The 1e-9 keeps the top decade despite
            // rounding.
            out.push_back(0.0);
            for (double e = lo + 0.5; e <= hi + 1e-9; e += 1.0) out.push_back(std::pow(10.0, std::round(e)));
            return out;
        }
        // The first multiple of step not below lo, where the 1e-9 keeps a lo that is itself a
        // multiple but was rounded slightly up. With lo = -0.04 and step = 0.2 this is ceil(-0.2)
        // = 0, so the first tick is 0.
        const double first = std::ceil(lo / step - 1e-9);
        // Ticks are computed as multiples rather than by repeated addition, so rounding errors do
        // not build up. The limit of 60 bounds the loop when step is tiny against the range.
        for (int i = 0; i < 60; ++i) {
            const double v = (first + i) * step;
            if (v > hi + step * 1e-9) break;
            // A tick within rounding of zero becomes exactly 0.0, which also removes a negative
            // zero before it is labelled.
            out.push_back(std::fabs(v) < step * 1e-9 ? 0.0 : v);
        }
        return out;
    }
    std::string label(double v) const {
        if (log) {
            char buffer[64];
            std::snprintf(buffer, sizeof buffer, "%.0f", v);
            return buffer;
        }
        return tickLabel(v, step);
    }
};

// A range [lo, hi] of finite values made usable: widened when empty, then either
// widened to whole steps (value axes) or padded a little (the lambda axis).
Axis makeAxis(double lo, double hi, bool toSteps, double from, double to) {
    Axis axis;
    axis.from = from;
    axis.to = to;
    // Also catches the case of no finite lambda at all, where the caller's range is still the
    // inverted pair infinity, -infinity. The axis then runs from 0 to 1.
    if (!std::isfinite(lo) || !std::isfinite(hi) || lo > hi) {
        lo = 0.0;
        hi = 1.0;
    }
    // A single value gets room on both sides, as pixel divides by hi - lo: 2 becomes 1.8 to 2.2,
    // and 0 becomes -0.5 to 0.5.
    if (lo == hi) {
        const double half = lo != 0.0 ? std::fabs(lo) * 0.1 : 0.5;
        lo -= half;
        hi += half;
    }
    axis.step = niceStep((hi - lo) / 5.0);
    if (!std::isfinite(axis.step) || axis.step <= 0.0) axis.step = (hi - lo) / 5.0;
    // Rounding outwards to whole steps puts a tick at both ends. The 1e-9 keeps a bound that
    // already is a multiple from gaining another step through rounding: with step 0.2, a hi of 1
    // stays at 1.
    if (toSteps) {
        lo = std::floor(lo / axis.step + 1e-9) * axis.step;
        hi = std::ceil(hi / axis.step - 1e-9) * axis.step;
    } else {
        // Four percent on each side, so 0 to 1 becomes -0.04 to 1.04 and the outermost points do
        // not sit on the frame.
        const double pad = (hi - lo) * 0.04;
        lo -= pad;
        hi += pad;
    }
    axis.lo = lo;
    axis.hi = hi;
    // Last resort for ranges that rounding has collapsed or whose width overflows; pixel needs a
    // finite, positive hi - lo.
    if (!(axis.hi > axis.lo) || !std::isfinite(axis.hi - axis.lo)) {
        axis.lo = 0.0;
        axis.hi = 1.0;
        axis.step = 0.2;
    }
    return axis;
}

// Counts 0 to hi with the smallest positive one `least`: decades from least's to hi's,
// and room for 0 half a decade below.
Axis logAxis(double least, double hi, double from, double to) {
    // With least = 3 and hi = 2500, bottom is 0, lo is -0.5 and hi is ceil(3.398) = 4, which gives
    // the ticks 0, 1, 10, 100, 1000 and 10000. At least one whole decade is kept, and the 1e-12
    // stops an exact power of ten from gaining another decade through rounding. The caller passes
    // a positive hi.
    Axis axis;
    axis.log = true;
    axis.from = from;
    axis.to = to;
    const double bottom = std::floor(std::log10(std::max(1.0, least)));
    axis.lo = bottom - 0.5;
    axis.hi = std::max(bottom + 1.0, std::ceil(std::log10(hi) - 1e-12));
    return axis;
}

// One cell of a panel in data units, not pixels: x is lambda, y the mean score or the scattered
// count. An undefined point stays in its vector so that indices still match the grid and the tips.
struct Point {
    bool defined = false;
    double x = 0.0;
    double y = 0.0;
    double spread = std::nan("");  // the score panel's bar, NaN for none
};

// Takes the panel's rectangle from the two axes, so the frame always fits the scales. It runs
// before the series are drawn, which puts the grid lines beneath the data.
void drawAxes(Canvas& canvas, const Axis& x, const Axis& y, const std::string& yTitle) {
    const double left = x.from;
    const double right = x.to;
    const double top = y.to;
    const double bottom = y.from;
    for (double v : y.ticks()) {
        const double py = y.pixel(v);
        canvas.line(left, py, right, py, kGrid, 0.6);
        canvas.line(left - 5, py, left, py, kBlack, 0.8);
        canvas.text(y.label(v), left - 8, py + 3.5, 10.0, Anchor::End);
    }
    for (double v : x.ticks()) {
        const double px = x.pixel(v);
        canvas.line(px, bottom, px, bottom + 5, kBlack, 0.8);
        canvas.text(x.label(v), px, bottom + 17, 10.0, Anchor::Middle);
    }
    canvas.strokeRect(left, top, right - left, bottom - top, kBlack, 0.8);
    canvas.text("lambda", (left + right) / 2, bottom + 36, 12.0, Anchor::Middle);
    canvas.text(yTitle, left - 44, (top + bottom) / 2, 12.0, Anchor::Middle, false, true);
}

// Only builds the path; drawMarker paints it. Cairo's y grows downwards, so a start angle of -pi/2
// puts the first corner at the top and pi/2 puts it at the bottom, which is what turns the
// triangle over.
void markerPath(cairo_t* cr, MarkerShape shape, double x, double y, double r) {
    auto polygon = [&](int corners, double start, double radius) {
        for (int i = 0; i < corners; ++i) {
            const double a = start + 2 * M_PI * i / corners;
            const double px = x + radius * std::cos(a);
            const double py = y + radius * std::sin(a);
            if (i == 0) {
                cairo_move_to(cr, px, py);
            } else {
                cairo_line_to(cr, px, py);
            }
        }
        cairo_close_path(cr);
    };
    switch (shape) {
        // Starting a new subpath keeps cairo_arc from joining the circle to a current point with a
        // straight line.
        case MarkerShape::Circle: cairo_new_sub_path(cr); cairo_arc(cr, x, y, r, 0, 2 * M_PI); break;
        case MarkerShape::Square: cairo_rectangle(cr, x - r * 0.9, y - r * 0.9, r * 1.8, r * 1.8); break;
        case MarkerShape::Triangle: polygon(3, -M_PI / 2, r * 1.25); break;
        case MarkerShape::Diamond: polygon(4, -M_PI / 2, r * 1.25); break;
        case MarkerShape::InvertedTriangle: polygon(3, M_PI / 2, r * 1.25); break;
        case MarkerShape::Pentagon: polygon(5, -M_PI / 2, r * 1.15); break;
        case MarkerShape::Plus:
            cairo_move_to(cr, x - r * 1.2, y);
            cairo_line_to(cr, x + r * 1.2, y);
            cairo_move_to(cr, x, y - r * 1.2);
            cairo_line_to(cr, x, y + r * 1.2);
            break;
        case MarkerShape::Cross:
            cairo_move_to(cr, x - r, y - r);
            cairo_line_to(cr, x + r, y + r);
            cairo_move_to(cr, x - r, y + r);
            cairo_line_to(cr, x + r, y - r);
            break;
    }
}

// Plus and Cross are open lines with no area to fill, so they are stroked in the series colour.
// The closed shapes are filled and then outlined in white, which keeps overlapping markers apart;
// cairo_fill_preserve keeps the path for that outline.
void drawMarker(Canvas& canvas, int series, double x, double y) {
    cairo_t* cr = canvas.cr();
    const MarkerShape shape = seriesMarker(series);
    const Colour& colour = kPalette[seriesColour(series)];
    markerPath(cr, shape, x, y, 3.6);
    if (shape == MarkerShape::Plus || shape == MarkerShape::Cross) {
        canvas.setColour(colour);
        cairo_set_line_width(cr, 2.0);
        cairo_stroke(cr);
    } else {
        canvas.setColour(colour);
        cairo_fill_preserve(cr);
        canvas.setColour(kWhiteColour);
        cairo_set_line_width(cr, 0.8);
        cairo_stroke(cr);
    }
}

// An empty pattern passes a count of 0, which cairo takes as a solid line. The dash stays in the
// context after the stroke, so callers reset it before they draw markers, whose outlines would
// otherwise be dashed too.
void setSeriesLine(Canvas& canvas, int series) {
    cairo_t* cr = canvas.cr();
    canvas.setColour(kPalette[seriesColour(series)]);
    cairo_set_line_width(cr, 1.6);
    const std::vector<double>& dash = kDashes[static_cast<std::size_t>(seriesDash(series))];
    cairo_set_dash(cr, dash.data(), static_cast<int>(dash.size()), 0.0);
}

// One K's series, moved `dodge` points to the side so that series of equal values stand
// beside each other: the line through its defined points (broken at undefined ones),
// the error bars, then the markers; in SVG the points' values as tooltips.
void drawSeries(Canvas& canvas, int series, int K, const std::vector<Point>& points, const Axis& axis, double dodge,
                const Axis& y, const std::vector<std::string>& tips, std::string& markup) {
    cairo_t* cr = canvas.cr();
    // Moving both ends by the same amount shifts the whole series and leaves its scale unchanged.
    Axis x = axis;
    x.from += dodge;
    x.to += dodge;
    setSeriesLine(canvas, series);
    // True while the previous point was defined. An undefined point ends the line and the next
    // defined one starts a new piece; a defined point between two undefined ones gets no line, but
    // its marker still shows.
    bool pen = false;
    for (const Point& p : points) {
        if (!p.defined) {
            pen = false;
            continue;
        }
        if (pen) {
            cairo_line_to(cr, x.pixel(p.x), y.pixel(p.y));
        } else {
            cairo_move_to(cr, x.pixel(p.x), y.pixel(p.y));
        }
        pen = true;
    }
    cairo_stroke(cr);
    cairo_set_dash(cr, nullptr, 0, 0.0);
    const Colour& colour = kPalette[seriesColour(series)];
    for (const Point& p : points) {
        // Bars exist only for finite spreads. The count points keep the default NaN and so have
        // none.
        if (!p.defined || std::isnan(p.spread)) continue;
        const double px = x.pixel(p.x);
        const double lo = y.pixel(p.y - p.spread);
        const double hi = y.pixel(p.y + p.spread);
        canvas.line(px, lo, px, hi, colour, 1.2);
        canvas.line(px - 4, lo, px + 4, lo, colour, 1.2);
        canvas.line(px - 4, hi, px + 4, hi, colour, 1.2);
    }
    // The attributes name the series' marker, dash and colour through the same index functions
    // that drew it, so markup and picture agree.
    markup += "<g class=\"series\" data-k=\"" + std::to_string(K) + "\" data-marker=\"" +
              markerName(seriesMarker(series)) + "\" data-dash=\"" + kDashNames[seriesDash(series)] + "\" data-colour=\"" +
              kPaletteNames[seriesColour(series)] + "\">\n";
    for (std::size_t t = 0; t < points.size(); ++t) {
        const Point& p = points[t];
        if (!p.defined) continue;
        drawMarker(canvas, series, x.pixel(p.x), y.pixel(p.y));
        // An invisible circle over the marker, larger than it (radius 5 against 3.6), carries the
        // tooltip. The enclosing group sets fill-opacity to 0 rather than fill to none, as an
        // unfilled circle would not react to the pointer inside. The tip is written as it is and
        // must already be valid XML text.
        markup += "<circle class=\"point\" cx=\"" + svgNumber(x.pixel(p.x)) + "\" cy=\"" + svgNumber(y.pixel(p.y)) +
                  "\" r=\"5\"><title>" + tips[t] + "</title></circle>\n";
    }
    markup += "</g>\n";
}

// The position is in canvas units with the series' dodge already added. The ring's radius of 9
// leaves the marker inside it visible.
void drawChosen(Canvas& canvas, double x, double y, const std::string& text, std::string& markup) {
    cairo_t* cr = canvas.cr();
    canvas.setColour(kBlack);
    cairo_set_line_width(cr, 1.6);
    cairo_new_sub_path(cr);
    cairo_arc(cr, x, y, 9.0, 0, 2 * M_PI);
    cairo_stroke(cr);
    markup += "<circle class=\"chosen\" cx=\"" + svgNumber(x) + "\" cy=\"" + svgNumber(y) + "\" r=\"9\"><title>" + text +
              "</title></circle>\n";
}

}  // namespace

// Relies on the enumerators running from 0 to kMarkerShapes - 1 without gaps.
MarkerShape seriesMarker(int series) { return static_cast<MarkerShape>(series % kMarkerShapes); }

// The names stand in the order of the enumerators, whose value is the index; a new shape needs its
// name at the same place, and a case in markerPath.
const char* markerName(MarkerShape shape) {
    static const char* const names[] = {"circle",  "square",   "triangle", "diamond",
                                        "inverted-triangle", "pentagon", "plus", "cross"};
    return names[static_cast<int>(shape)];
}

int seriesDash(int series) { return series % kDashPatterns; }

std::string estimationSvgFileName(const std::string& reportName, const std::string& oldDataFileName) {
    return pictureFileName(reportName, oldDataFileName, ".svg");
}

std::string estimationPlotBytes(PictureFormat format, const EstimationParameters& params,
                                const EstimationResults& results, const std::optional<ChosenCell>& chosen) {
    const int nK = results.numK;
    const int grid = static_cast<int>(results.lambdas.size());
    const int reps = params.CVnum;

    // The chosen cell's indices.
    int chosenK = -1;
    // Stays -1 when no grid point matches, which the check below turns into a Failure.
    int chosenT = -1;
    if (chosen) {
        chosenK = chosen->K - params.min_k;
        for (int t = 0; t < grid; ++t) {
            const double lambda = results.lambdas[static_cast<std::size_t>(t)];
            // The grid values come from floating-point arithmetic, so a typed 0.3 must also match
            // a computed 0.30000000000000004. The tolerance is 1e-9, relative for values above 1.
            // When several points match, as with equal minimum and maximum lambda, the last one is
            // taken.
            if (std::fabs(lambda - chosen->lambda) <= 1e-9 * std::max(1.0, std::fabs(lambda))) chosenT = t;
        }
        if (chosenK < 0 || chosenK >= nK || chosenT < 0) {
            throw Failure("the chosen K = " + std::to_string(chosen->K) + ", lambda = " + formatDouble(chosen->lambda) +
                          " is no cell of the estimation");
        }
    }

    // Means and spreads exactly as the report writes them: scores summed from 0.0 in
    // increasing repetition, divided by CVnum; the spread is
    // sqrt(sum of squared deviations / (CVnum - 1) / CVnum), NA below two repetitions.
    std::vector<std::vector<Point>> scorePoints(static_cast<std::size_t>(nK));
    std::vector<std::vector<Point>> countPoints(static_cast<std::size_t>(nK));
    std::vector<std::vector<std::string>> scoreTips(static_cast<std::size_t>(nK));
    std::vector<std::vector<std::string>> countTips(static_cast<std::size_t>(nK));
    // An inverted range that the first finite lambda replaces; if there is none, makeAxis falls
    // back to 0 to 1.
    double lambdaLo = INFINITY, lambdaHi = -INFINITY;
    for (double lambda : results.lambdas) {
        if (!std::isfinite(lambda)) continue;
        lambdaLo = std::min(lambdaLo, lambda);
        lambdaHi = std::max(lambdaHi, lambda);
    }
    // The score axis covers at least 0 to 1 and grows only when a bar reaches beyond it: a mean of
    // 0.95 with a spread of 0.1 raises the upper bound to 1.05.
    double scoreLo = 0.0, scoreHi = 1.0;
    int countHi = 5;  // at least 0 to 5, so that count ticks are whole numbers
    int countMax = -1;
    int countLeast = -1;       // the smallest defined count
    // 0 means that no positive count has been seen. It is kept apart from countLeast because a log
    // axis cannot start at a count of 0.
    int countLeastPositive = 0;
    for (int k = 0; k < nK; ++k) {
        const std::string name = "K=" + std::to_string(params.min_k + k) + ", lambda=";
        for (int t = 0; t < grid; ++t) {
            const double lambda = results.lambdas[static_cast<std::size_t>(t)];
            const CellScore cell = cellScore(results, reps, k, t);
            const double mean = cell.mean;
            const double spread = cell.standardError;
            Point p;
            p.defined = std::isfinite(lambda) && std::isfinite(mean);
            p.x = lambda;
            p.y = mean;
            p.spread = std::isfinite(spread) ? spread : std::nan("");
            if (p.defined) {
                const double bar = std::isnan(p.spread) ? 0.0 : p.spread;
                scoreLo = std::min(scoreLo, mean - bar);
                scoreHi = std::max(scoreHi, mean + bar);
            }
            scorePoints[static_cast<std::size_t>(k)].push_back(p);
            scoreTips[static_cast<std::size_t>(k)].push_back(name + formatDouble(lambda) + ": mean " + formatDouble(mean) +
                                                             ", spread " + (std::isnan(p.spread) ? "NA" : formatDouble(spread)));

            // Counts lie row by row, K first: with 11 grid points, k = 2 and t = 3 is entry 25. A
            // count of -1 gives an undefined point, whose tip is still stored to keep the indices
            // in step but is never written.
            const int count = results.scatteredCounts[static_cast<std::size_t>(k) * static_cast<std::size_t>(grid) +
                                                      static_cast<std::size_t>(t)];
            Point c;
            c.defined = count >= 0 && std::isfinite(lambda);
            c.x = lambda;
            c.y = count;
            if (c.defined) {
                countHi = std::max(countHi, count);
                countMax = std::max(countMax, count);
                countLeast = countLeast < 0 ? count : std::min(countLeast, count);
                if (count > 0) countLeastPositive = countLeastPositive == 0 ? count : std::min(countLeastPositive, count);
            }
            countPoints[static_cast<std::size_t>(k)].push_back(c);
            countTips[static_cast<std::size_t>(k)].push_back(name + formatDouble(lambda) + ": " + std::to_string(count) +
                                                             " scattered");
        }
    }

    const double plotBottom = kPlotTop + kPlotHeight;
    // Both lambda axes have the same range and width and differ only in their left edge, so the
    // spacing worked out on x1 below also holds for x2.
    const Axis x1 = makeAxis(lambdaLo, lambdaHi, false, kLeft1, kLeft1 + kPlotWidth);
    const Axis x2 = makeAxis(lambdaLo, lambdaHi, false, kLeft2, kLeft2 + kPlotWidth);
    const Axis yScore = makeAxis(scoreLo, scoreHi, true, plotBottom, kPlotTop);
    // More than two decades between the smallest and the largest count: a log scale.
    const bool logCounts = countMax > 0 && static_cast<double>(countMax) / std::max(1, countLeast) > 100.0;
    const Axis yCount = logCounts ? logAxis(countLeastPositive, countMax, plotBottom, kPlotTop)
                                  : makeAxis(0.0, static_cast<double>(countHi), true, plotBottom, kPlotTop);

    // Series side by side: a few points apart, less when the grid is dense.
    double gap = INFINITY;
    // The narrowest distance between neighbouring grid points; equal neighbours are skipped, as
    // they would force the spacing to zero.
    for (int t = 1; t < grid; ++t) {
        const double a = x1.pixel(results.lambdas[static_cast<std::size_t>(t - 1)]);
        const double b = x1.pixel(results.lambdas[static_cast<std::size_t>(t)]);
        if (std::isfinite(a) && std::isfinite(b) && b != a) gap = std::min(gap, std::fabs(b - a));
    }
    // Dividing by nK + 1 keeps the series of one lambda clear of those of the next: with a gap of
    // 20 and 9 values of K the spacing is 2, the series span 16, and 4 remain free.
    const double spacing = std::min(3.5, std::isfinite(gap) ? gap / (nK + 1) : 3.5);
    // Centred on the true lambda: three series at full spacing stand at -3.5, 0 and 3.5.
    auto dodge = [&](int k) { return (k - (nK - 1) / 2.0) * spacing; };

    const double legendTop = kPlotTop + 10.0;
    // The text is measured before the canvas exists, because the canvas needs its final width when
    // it is created.
    TextMeasure measure;
    const std::string chosenText =
        chosen ? "chosen: K = " + std::to_string(chosen->K) + ", lambda = " + formatDouble(chosen->lambda) : "";
    const double legendWidth = std::max(110.0, chosen ? measure.width(chosenText, 11.0) + 30.0 : 0.0);
    const double width = kLegendLeft + legendWidth;
    // The chosen cell's row sits half a row below the last K, hence 1.5 extra rows. Without a
    // chosen cell, the legend makes the picture taller than the panels need from 18 values of K
    // on.
    const double legendRows = nK + (chosen ? 1.5 : 0.0);
    const double height = std::max(plotBottom + 60.0, legendTop + kLegendRow * legendRows + 20.0);

    Canvas canvas(format, width, height);
    // The data as its outputs name it: without a final ".gz".
    const std::string file = resultDataName(params.oldDataFileName);
    const std::string subtitle = "K from " + std::to_string(params.min_k) + " to " + std::to_string(params.max_k) +
                                 ", lambda from " + formatDouble(params.min_lambda) + " to " +
                                 formatDouble(params.max_lambda) + " in " + std::to_string(params.int_lambda) +
                                 " steps, EMnum " + std::to_string(params.EMnum) + ", CVnum " +
                                 std::to_string(params.CVnum) + ", seed " + std::to_string(params.seed);
    canvas.svgMarkup("<title>Estimation of K and lambda: " + xmlText(file) + "</title>\n");
    canvas.text("Estimation of K and lambda: " + file, kLeft1, 28, 16.0, Anchor::Start, true);
    canvas.text(subtitle, kLeft1, 48, 12.0);

    std::string markup = "<g class=\"panel\" id=\"scores\" fill-opacity=\"0\" stroke=\"none\">\n";
    canvas.text(reps >= 2 ? "mean agreement score over the splits, bars: plus and minus one standard error"
                          : "agreement score of the one split (no bars)",
                kLeft1, kPlotTop - 10, 11.0);
    drawAxes(canvas, x1, yScore, "agreement score");
    for (int k = 0; k < nK; ++k) {
        drawSeries(canvas, k, params.min_k + k, scorePoints[static_cast<std::size_t>(k)], x1, dodge(k), yScore,
                   scoreTips[static_cast<std::size_t>(k)], markup);
    }
    // Drawn after all series so that none covers the ring. An undefined cell gets no ring in that
    // panel, though the legend still names it.
    if (chosen) {
        const Point& p = scorePoints[static_cast<std::size_t>(chosenK)][static_cast<std::size_t>(chosenT)];
        if (p.defined) drawChosen(canvas, x1.pixel(p.x) + dodge(chosenK), yScore.pixel(p.y), chosenText, markup);
    }
    markup += "</g>\n";

    markup += "<g class=\"panel\" id=\"scattered\" fill-opacity=\"0\" stroke=\"none\">\n";
    canvas.text(std::string("genes left scattered when the whole matrix is clustered") + (logCounts ? " (log scale)" : ""),
                kLeft2, kPlotTop - 10, 11.0);
    drawAxes(canvas, x2, yCount, logCounts ? "scattered genes (log scale)" : "scattered genes");
    for (int k = 0; k < nK; ++k) {
        drawSeries(canvas, k, params.min_k + k, countPoints[static_cast<std::size_t>(k)], x2, dodge(k), yCount,
                   countTips[static_cast<std::size_t>(k)], markup);
    }
    if (chosen) {
        const Point& p = countPoints[static_cast<std::size_t>(chosenK)][static_cast<std::size_t>(chosenT)];
        if (p.defined) drawChosen(canvas, x2.pixel(p.x) + dodge(chosenK), yCount.pixel(p.y), chosenText, markup);
    }
    markup += "</g>\n";

    markup += "<g class=\"legend\" fill-opacity=\"0\" stroke=\"none\">\n";
    for (int k = 0; k < nK; ++k) {
        const double y = legendTop + kLegendRow * k;
        // The sample line uses the same style and marker functions as the panels, with k as the
        // series index, so the legend cannot differ from the curves.
        setSeriesLine(canvas, k);
        cairo_move_to(canvas.cr(), kLegendLeft, y);
        cairo_line_to(canvas.cr(), kLegendLeft + 28, y);
        cairo_stroke(canvas.cr());
        cairo_set_dash(canvas.cr(), nullptr, 0, 0.0);
        drawMarker(canvas, k, kLegendLeft + 14, y);
        canvas.text("K = " + std::to_string(params.min_k + k), kLegendLeft + 36, y + 4, 12.0);
        markup += "<g class=\"legend-entry\" data-k=\"" + std::to_string(params.min_k + k) + "\" data-marker=\"" +
                  markerName(seriesMarker(k)) + "\"/>\n";
    }
    if (chosen) {
        const double y = legendTop + kLegendRow * (nK + 0.5);
        cairo_new_sub_path(canvas.cr());
        cairo_arc(canvas.cr(), kLegendLeft + 14, y, 7.0, 0, 2 * M_PI);
        canvas.setColour(kBlack);
        cairo_set_line_width(canvas.cr(), 1.6);
        cairo_stroke(canvas.cr());
        canvas.text(chosenText, kLegendLeft + 28, y + 4, 11.0);
    }
    markup += "</g>\n";
    canvas.svgMarkup(markup);
    return canvas.finish("estimation plot");
}

// The path decides the format. The picture is built completely in memory before writePictureFile
// is called, so a Failure over the chosen cell comes before any writing.
void writeEstimationPlot(const std::string& path, const EstimationParameters& params, const EstimationResults& results,
                         const std::optional<ChosenCell>& chosen) {
    const PictureFormat format = pictureFormatOf(path);
    writePictureFile(path, estimationPlotBytes(format, params, results, chosen), "estimation plot");
}

}  // namespace darvolune
