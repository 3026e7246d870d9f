#include "estimation/report_plot.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "common/error.hpp"
#include "common/format.hpp"
#include "common/output_file.hpp"
#include "runs/heatmap.hpp"

namespace darvolune {

namespace {

// Okabe and Ito's palette, yellow last as it reads worst on white.
const char* const kPalette[] = {"#E69F00", "#56B4E9", "#009E73", "#D55E00", "#0072B2", "#CC79A7", "#000000", "#F0E442"};
constexpr int kColours = 8;
const char* const kDashes[] = {"", "6 3", "2 3", "8 3 2 3"};

constexpr double kPlotWidth = 420.0;
constexpr double kPlotHeight = 320.0;
constexpr double kPlotTop = 84.0;
constexpr double kLeft1 = 72.0;
constexpr double kLeft2 = kLeft1 + kPlotWidth + 96.0;
constexpr double kLegendLeft = kLeft2 + kPlotWidth + 36.0;
constexpr double kWidth = kLegendLeft + 110.0;
constexpr double kLegendRow = 20.0;

std::string number(double v) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.2f", v);
    return buffer;
}

// Text for XML: the markup characters escaped, bytes that are not valid UTF-8 and
// characters XML does not allow replaced by U+FFFD.
std::string xmlText(const std::string& text) {
    std::string out;
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            if (c == '&') {
                out += "&amp;";
            } else if (c == '<') {
                out += "&lt;";
            } else if (c == '>') {
                out += "&gt;";
            } else if (c == '"') {
                out += "&quot;";
            } else if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
                out += "\xEF\xBF\xBD";
            } else {
                out += static_cast<char>(c);
            }
            ++i;
            continue;
        }
        int length = 0;
        std::uint32_t code = 0;
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
            code = c & 0x1Fu;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            code = c & 0x0Fu;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            code = c & 0x07u;
        }
        bool valid = length > 0 && i + static_cast<std::size_t>(length) <= n;
        for (int k = 1; valid && k < length; ++k) {
            const unsigned char next = s[i + static_cast<std::size_t>(k)];
            if ((next & 0xC0u) != 0x80u) {
                valid = false;
            } else {
                code = (code << 6) | (next & 0x3Fu);
            }
        }
        if (valid) {
            const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
            valid = code >= least[length] && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF) &&
                    code != 0xFFFE && code != 0xFFFF;
        }
        if (valid) {
            out.append(text, i, static_cast<std::size_t>(length));
            i += static_cast<std::size_t>(length);
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

// An axis: a value range mapped onto a pixel range, and its ticks.
struct Axis {
    double lo = 0.0;
    double hi = 1.0;
    double step = 0.2;
    double from = 0.0;  // pixel of lo
    double to = 1.0;    // pixel of hi
    double pixel(double v) const { return from + (v - lo) / (hi - lo) * (to - from); }
    std::vector<double> ticks() const {
        std::vector<double> out;
        const double first = std::ceil(lo / step - 1e-9);
        for (int i = 0; i < 60; ++i) {
            const double v = (first + i) * step;
            if (v > hi + step * 1e-9) break;
            out.push_back(std::fabs(v) < step * 1e-9 ? 0.0 : v);
        }
        return out;
    }
    std::string label(double v) const {
        char buffer[64];
        if (std::fabs(v) >= 1e6 || step < 1e-6) {
            std::snprintf(buffer, sizeof buffer, "%g", v);
        } else {
            const int decimals = step >= 1.0 ? 0 : static_cast<int>(std::ceil(-std::log10(step) - 1e-9));
            std::snprintf(buffer, sizeof buffer, "%.*f", decimals, v);
        }
        return buffer;
    }
};

double niceStep(double raw) {
    const double exponent = std::floor(std::log10(raw));
    const double power = std::pow(10.0, exponent);
    const double f = raw / power;
    const double nice = f < 1.5 ? 1.0 : f < 3.0 ? 2.0 : f < 7.0 ? 5.0 : 10.0;
    return nice * power;
}

// A range [lo, hi] of finite values made usable: widened when empty, then either
// widened to whole steps (value axes) or padded a little (the lambda axis).
Axis makeAxis(double lo, double hi, bool toSteps, double from, double to) {
    Axis axis;
    axis.from = from;
    axis.to = to;
    if (!std::isfinite(lo) || !std::isfinite(hi) || lo > hi) {
        lo = 0.0;
        hi = 1.0;
    }
    if (lo == hi) {
        const double half = lo != 0.0 ? std::fabs(lo) * 0.1 : 0.5;
        lo -= half;
        hi += half;
    }
    axis.step = niceStep((hi - lo) / 5.0);
    if (!std::isfinite(axis.step) || axis.step <= 0.0) axis.step = (hi - lo) / 5.0;
    if (toSteps) {
        lo = std::floor(lo / axis.step + 1e-9) * axis.step;
        hi = std::ceil(hi / axis.step - 1e-9) * axis.step;
    } else {
        const double pad = (hi - lo) * 0.04;
        lo -= pad;
        hi += pad;
    }
    axis.lo = lo;
    axis.hi = hi;
    if (!(axis.hi > axis.lo) || !std::isfinite(axis.hi - axis.lo)) {
        axis.lo = 0.0;
        axis.hi = 1.0;
        axis.step = 0.2;
    }
    return axis;
}

struct Point {
    bool defined = false;
    double x = 0.0;
    double y = 0.0;
    double spread = std::nan("");  // the score panel's bar, NaN for none
};

void appendAxes(std::string& out, const Axis& x, const Axis& y, const std::string& yTitle) {
    const double left = x.from;
    const double right = x.to;
    const double top = y.to;
    const double bottom = y.from;
    out += "<g class=\"axes\" font-size=\"11\">\n";
    for (double v : y.ticks()) {
        const std::string py = number(y.pixel(v));
        out += "<line class=\"grid\" x1=\"" + number(left) + "\" x2=\"" + number(right) + "\" y1=\"" + py + "\" y2=\"" +
               py + "\" stroke=\"#e4e4e4\"/>\n";
        out += "<line class=\"tick\" x1=\"" + number(left - 5) + "\" x2=\"" + number(left) + "\" y1=\"" + py + "\" y2=\"" +
               py + "\" stroke=\"#000\"/>\n";
        out += "<text class=\"tick-label\" x=\"" + number(left - 8) + "\" y=\"" + number(y.pixel(v) + 4) +
               "\" text-anchor=\"end\">" + y.label(v) + "</text>\n";
    }
    for (double v : x.ticks()) {
        const std::string px = number(x.pixel(v));
        out += "<line class=\"tick\" x1=\"" + px + "\" x2=\"" + px + "\" y1=\"" + number(bottom) + "\" y2=\"" +
               number(bottom + 5) + "\" stroke=\"#000\"/>\n";
        out += "<text class=\"tick-label\" x=\"" + px + "\" y=\"" + number(bottom + 18) + "\" text-anchor=\"middle\">" +
               x.label(v) + "</text>\n";
    }
    out += "<rect class=\"frame\" x=\"" + number(left) + "\" y=\"" + number(top) + "\" width=\"" + number(right - left) +
           "\" height=\"" + number(bottom - top) + "\" fill=\"none\" stroke=\"#000\"/>\n";
    out += "<text class=\"axis-title\" x=\"" + number((left + right) / 2) + "\" y=\"" + number(bottom + 38) +
           "\" text-anchor=\"middle\" font-size=\"13\">lambda</text>\n";
    const std::string cy = number((top + bottom) / 2);
    out += "<text class=\"axis-title\" x=\"" + number(left - 48) + "\" y=\"" + cy + "\" text-anchor=\"middle\" " +
           "font-size=\"13\" transform=\"rotate(-90 " + number(left - 48) + " " + cy + ")\">" + yTitle + "</text>\n";
    out += "</g>\n";
}

std::string markerElement(int series, double x, double y, const std::string& extra) {
    const std::string colour = kPalette[series % kColours];
    const int shape = (series / kColours) % 4;
    const std::string style = " fill=\"" + colour + "\" stroke=\"#fff\" stroke-width=\"0.8\"" + extra;
    switch (shape) {
        case 1:
            return "<rect class=\"point\" x=\"" + number(x - 3.5) + "\" y=\"" + number(y - 3.5) +
                   "\" width=\"7\" height=\"7\"" + style;
        case 2:
            return "<path class=\"point\" d=\"M" + number(x) + " " + number(y - 4.5) + "L" + number(x + 4.2) + " " +
                   number(y + 3) + "L" + number(x - 4.2) + " " + number(y + 3) + "Z\"" + style;
        case 3:
            return "<path class=\"point\" d=\"M" + number(x) + " " + number(y - 4.5) + "L" + number(x + 4.5) + " " +
                   number(y) + "L" + number(x) + " " + number(y + 4.5) + "L" + number(x - 4.5) + " " + number(y) +
                   "Z\"" + style;
        default:
            return "<circle class=\"point\" cx=\"" + number(x) + "\" cy=\"" + number(y) + "\" r=\"3.5\"" + style;
    }
}

// The element name of a series' markers, for its closing tag.
std::string markerTag(int series) {
    const int shape = (series / kColours) % 4;
    return shape == 0 ? "circle" : shape == 1 ? "rect" : "path";
}

std::string lineStyle(int series) {
    std::string style = " fill=\"none\" stroke=\"" + std::string(kPalette[series % kColours]) + "\" stroke-width=\"1.6\"";
    const char* dash = kDashes[(series / kColours) % 4];
    if (*dash != '\0') style += " stroke-dasharray=\"" + std::string(dash) + "\"";
    return style;
}

// One K's series: the line through its defined points (broken at undefined ones),
// the error bars, then the markers with their values as tooltips.
void appendSeries(std::string& out, int series, int K, const std::vector<Point>& points, const Axis& x, const Axis& y,
                  const std::vector<std::string>& tips) {
    out += "<g class=\"series\" data-k=\"" + std::to_string(K) + "\">\n";
    std::string d;
    bool pen = false;
    for (const Point& p : points) {
        if (!p.defined) {
            pen = false;
            continue;
        }
        d += (pen ? "L" : "M") + number(x.pixel(p.x)) + " " + number(y.pixel(p.y));
        pen = true;
    }
    if (!d.empty()) out += "<path class=\"line\" d=\"" + d + "\"" + lineStyle(series) + "/>\n";
    const std::string colour = kPalette[series % kColours];
    for (const Point& p : points) {
        if (!p.defined || std::isnan(p.spread)) continue;
        const std::string px = number(x.pixel(p.x));
        const std::string l = number(x.pixel(p.x) - 4);
        const std::string r = number(x.pixel(p.x) + 4);
        const std::string lo = number(y.pixel(p.y - p.spread));
        const std::string hi = number(y.pixel(p.y + p.spread));
        out += "<path class=\"errorbar\" d=\"M" + px + " " + lo + "V" + hi + "M" + l + " " + lo + "H" + r + "M" + l + " " +
               hi + "H" + r + "\" fill=\"none\" stroke=\"" + colour + "\" stroke-width=\"1.2\"/>\n";
    }
    for (std::size_t t = 0; t < points.size(); ++t) {
        const Point& p = points[t];
        if (!p.defined) continue;
        out += markerElement(series, x.pixel(p.x), y.pixel(p.y), "") + "><title>" + tips[t] + "</title></" +
               markerTag(series) + ">\n";
    }
    out += "</g>\n";
}

}  // namespace

std::string estimationSvgFileName(const std::string& reportName, const std::string& oldDataFileName) {
    return pictureFileName(reportName, oldDataFileName, ".svg");
}

std::string estimationSvgText(const EstimationParameters& params, const EstimationResults& results) {
    const int nK = results.numK;
    const int grid = static_cast<int>(results.lambdas.size());
    const int reps = params.CVnum;

    // Means and spreads exactly as the report writes them: scores summed from 0.0 in
    // increasing repetition, divided by CVnum; the spread is
    // sqrt(sum of squared deviations / (CVnum - 1) / CVnum), NA below two repetitions.
    std::vector<std::vector<Point>> scorePoints(static_cast<std::size_t>(nK));
    std::vector<std::vector<Point>> countPoints(static_cast<std::size_t>(nK));
    std::vector<std::vector<std::string>> scoreTips(static_cast<std::size_t>(nK));
    std::vector<std::vector<std::string>> countTips(static_cast<std::size_t>(nK));
    double lambdaLo = INFINITY, lambdaHi = -INFINITY;
    for (double lambda : results.lambdas) {
        if (!std::isfinite(lambda)) continue;
        lambdaLo = std::min(lambdaLo, lambda);
        lambdaHi = std::max(lambdaHi, lambda);
    }
    double scoreLo = 0.0, scoreHi = 1.0;
    int countHi = 5;  // at least 0 to 5, so that count ticks are whole numbers
    for (int k = 0; k < nK; ++k) {
        const std::string name = "K=" + std::to_string(params.min_k + k) + ", lambda=";
        for (int t = 0; t < grid; ++t) {
            const double lambda = results.lambdas[static_cast<std::size_t>(t)];
            double sum = 0.0;
            for (int r = 0; r < reps; ++r) sum += results.score(r, k, t);
            const double mean = sum / static_cast<double>(reps);
            double spread = std::nan("");
            if (reps >= 2) {
                double s = 0.0;
                for (int r = 0; r < reps; ++r) {
                    const double diff = results.score(r, k, t) - mean;
                    s += diff * diff;
                }
                spread = std::sqrt(s / static_cast<double>(reps - 1) / static_cast<double>(reps));
            }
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

            const int count = results.scatteredCounts[static_cast<std::size_t>(k) * static_cast<std::size_t>(grid) +
                                                      static_cast<std::size_t>(t)];
            Point c;
            c.defined = count >= 0 && std::isfinite(lambda);
            c.x = lambda;
            c.y = count;
            if (c.defined) countHi = std::max(countHi, count);
            countPoints[static_cast<std::size_t>(k)].push_back(c);
            countTips[static_cast<std::size_t>(k)].push_back(name + formatDouble(lambda) + ": " + std::to_string(count) +
                                                             " scattered");
        }
    }

    const double plotBottom = kPlotTop + kPlotHeight;
    const Axis x1 = makeAxis(lambdaLo, lambdaHi, false, kLeft1, kLeft1 + kPlotWidth);
    const Axis x2 = makeAxis(lambdaLo, lambdaHi, false, kLeft2, kLeft2 + kPlotWidth);
    const Axis yScore = makeAxis(scoreLo, scoreHi, true, plotBottom, kPlotTop);
    const Axis yCount = makeAxis(0.0, static_cast<double>(countHi), true, plotBottom, kPlotTop);

    const double legendTop = kPlotTop + 10.0;
    const double height = std::max(plotBottom + 60.0, legendTop + kLegendRow * nK + 20.0);

    std::string out;
    out.reserve(4096 + static_cast<std::size_t>(nK) * static_cast<std::size_t>(grid) * 600);
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" + number(kWidth) + "\" height=\"" +
           number(height) + "\" viewBox=\"0 0 " + number(kWidth) + " " + number(height) +
           "\" font-family=\"DejaVu Sans, Arial, Helvetica, sans-serif\" font-size=\"12\">\n";
    const std::string file = xmlText(params.oldDataFileName);
    const std::string subtitle = "K from " + std::to_string(params.min_k) + " to " + std::to_string(params.max_k) +
                                 ", lambda from " + formatDouble(params.min_lambda) + " to " +
                                 formatDouble(params.max_lambda) + " in " + std::to_string(params.int_lambda) +
                                 " steps, EMnum " + std::to_string(params.EMnum) + ", CVnum " +
                                 std::to_string(params.CVnum) + ", seed " + std::to_string(params.seed);
    out += "<title>Estimation of K and lambda: " + file + "</title>\n";
    out += "<rect width=\"100%\" height=\"100%\" fill=\"#fff\"/>\n";
    out += "<text class=\"title\" x=\"" + number(kLeft1) + "\" y=\"28\" font-size=\"16\" font-weight=\"bold\">" +
           "Estimation of K and lambda: " + file + "</text>\n";
    out += "<text class=\"subtitle\" x=\"" + number(kLeft1) + "\" y=\"48\">" + subtitle + "</text>\n";

    out += "<g class=\"panel\" id=\"scores\">\n";
    out += "<text class=\"panel-title\" x=\"" + number(kLeft1) + "\" y=\"" + number(kPlotTop - 10) +
           "\" font-size=\"13\">Mean agreement score, bars &#177; the SD row (standard error)</text>\n";
    appendAxes(out, x1, yScore, "agreement score");
    for (int k = 0; k < nK; ++k) {
        appendSeries(out, k, params.min_k + k, scorePoints[static_cast<std::size_t>(k)], x1, yScore,
                     scoreTips[static_cast<std::size_t>(k)]);
    }
    out += "</g>\n";

    out += "<g class=\"panel\" id=\"scattered\">\n";
    out += "<text class=\"panel-title\" x=\"" + number(kLeft2) + "\" y=\"" + number(kPlotTop - 10) +
           "\" font-size=\"13\">Scattered objects on the whole matrix</text>\n";
    appendAxes(out, x2, yCount, "scattered objects");
    for (int k = 0; k < nK; ++k) {
        appendSeries(out, k, params.min_k + k, countPoints[static_cast<std::size_t>(k)], x2, yCount,
                     countTips[static_cast<std::size_t>(k)]);
    }
    out += "</g>\n";

    out += "<g class=\"legend\">\n";
    for (int k = 0; k < nK; ++k) {
        const double y = legendTop + kLegendRow * k;
        const std::string py = number(y);
        out += "<g class=\"legend-entry\" data-k=\"" + std::to_string(params.min_k + k) + "\">";
        out += "<line x1=\"" + number(kLegendLeft) + "\" x2=\"" + number(kLegendLeft + 28) + "\" y1=\"" + py +
               "\" y2=\"" + py + "\"" + lineStyle(k) + "/>";
        out += markerElement(k, kLegendLeft + 14, y, "") + "/>";
        out += "<text x=\"" + number(kLegendLeft + 36) + "\" y=\"" + number(y + 4) + "\">K = " +
               std::to_string(params.min_k + k) + "</text></g>\n";
    }
    out += "</g>\n";
    out += "</svg>\n";
    return out;
}

void writeEstimationSvg(const std::string& path, const EstimationParameters& params, const EstimationResults& results) {
    const std::string text = estimationSvgText(params, results);
    OutputFile out;
    if (!out.open(path)) throw Failure("cannot create the estimation plot " + path + ": " + systemReason());
    out.write(text);
    if (!out.commit()) throw Failure("cannot write the estimation plot " + path + ": " + systemReason());
}

}  // namespace darvolune
