#pragma once
// A drawing surface for the pictures, drawn with cairo in points (1/72 inch) and written
// as PNG, SVG or PDF after the file name's extension. Text is set in DejaVu Sans.
//
// Every file is the same bytes for the same drawing: PNG and SVG carry no date; the PDF's
// creation date is fixed; the ids cairo numbers from a process-wide counter in SVG are
// renumbered in order of appearance. cairo draws SVG text as glyph outlines, so every
// text is also written as an invisible <text> element over its glyphs (searchable and
// readable by programs), and the pictures may add invisible shapes with <title>
// tooltips (the values of a point) to the SVG.
#include <cairo.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace darvolune {

enum class PictureFormat { Png, Svg, Pdf };

// The format of a file name's extension (.png, .svg, .pdf, any letter case); throws
// Failure naming the file for any other.
PictureFormat pictureFormatOf(const std::string& path);

// PNG pixels per point.
inline constexpr double kPngScale = 2.0;

using Colour = std::array<std::uint8_t, 3>;
inline constexpr Colour kBlack = {0, 0, 0};
inline constexpr Colour kWhiteColour = {255, 255, 255};

enum class Anchor { Start, Middle, End };

struct TextBox {
    double x = 0.0, y = 0.0, width = 0.0, height = 0.0;  // in points, as drawn (rotated: reads upwards)
};

class Canvas {
public:
    Canvas(PictureFormat format, double width, double height);
    ~Canvas();
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    cairo_t* cr() const { return cr_; }
    PictureFormat format() const { return format_; }
    double width() const { return width_; }
    double height() const { return height_; }

    void setColour(const Colour& c);
    void fillRect(double x, double y, double w, double h, const Colour& c);
    void strokeRect(double x, double y, double w, double h, const Colour& c, double lineWidth);
    void line(double x1, double y1, double x2, double y2, const Colour& c, double lineWidth);

    // The advance width of a text in points.
    double textWidth(const std::string& text, double size, bool bold = false);
    // Draws a text with its baseline at y, anchored at x; upward text reads bottom to top
    // with its baseline at x (anchor along the text). Returns the box it takes (ascent
    // 0.76 and descent 0.24 of the size).
    TextBox text(const std::string& text, double x, double y, double size, Anchor anchor = Anchor::Start,
                 bool bold = false, bool upward = false, const Colour& colour = kBlack);

    // SVG only (ignored otherwise): markup placed, in order, after the drawing.
    void svgMarkup(const std::string& markup);

    // Finishes the drawing and returns the file's bytes; throws Failure (with `what`
    // named) when cairo fails.
    std::string finish(const std::string& what);

private:
    PictureFormat format_;
    double width_;
    double height_;
    cairo_surface_t* surface_ = nullptr;
    cairo_t* cr_ = nullptr;
    std::string vectorBytes_;
    std::string markup_;       // the invisible text layer
    std::string extraMarkup_;  // the pictures' own
};

// Text widths without a picture, for layouts: the same widths as Canvas::textWidth.
class TextMeasure {
public:
    TextMeasure();
    ~TextMeasure();
    TextMeasure(const TextMeasure&) = delete;
    TextMeasure& operator=(const TextMeasure&) = delete;
    double width(const std::string& text, double size, bool bold = false);

private:
    cairo_surface_t* surface_ = nullptr;
    cairo_t* cr_ = nullptr;
};

// Writes a finished picture whole or not at all (a temporary file renamed into place);
// throws Failure naming `what` and the file when it cannot.
void writePictureFile(const std::string& path, const std::string& bytes, const std::string& what);

// Text for XML: markup characters escaped, bytes that are not UTF-8 and characters XML
// does not allow replaced by U+FFFD.
std::string xmlText(const std::string& text);
// Valid UTF-8 for cairo: the same replacements, markup kept.
std::string drawableText(const std::string& text);

// Fixed-point coordinates for SVG markup ("%.2f").
std::string svgNumber(double v);

// A round step near raw (1, 2 or 5 times a power of ten) and a tick label with as many
// decimals as the step needs.
double niceStep(double raw);
std::string tickLabel(double v, double step);

}  // namespace darvolune
