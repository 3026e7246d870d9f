/*
 * Draws rectangles, lines and text through cairo and returns the finished picture as the bytes of
 * a PNG, SVG or PDF. A canvas is built for one format, drawn on, and closed by finish(), which
 * takes its context and surface away, so no drawing may follow. Text goes through one cleaning and
 * font path for both measuring and drawing, so measured widths match what is drawn. For SVG the
 * strings are also gathered as invisible text elements and put into the file at the end. Ids and
 * the PDF date are fixed so that they do not vary between runs.
 */
#include "plots/canvas.hpp"

#include <cairo-ft.h>
#include <cairo-pdf.h>
#include <cairo-svg.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cctype>
#include <cmath>
#include <cstdio>
#include <map>

#include "common/error.hpp"
#include "common/output_file.hpp"

namespace darvolune {

namespace {

const char* const kFontFamily = "DejaVu Sans";
// Shares of the font size above and below the baseline. They add up to 1, so a text box is exactly
// one font size high.
constexpr double kAscent = 0.76;
constexpr double kDescent = 0.24;

// The write callback for the PNG, SVG and PDF streams. cairo delivers the output in pieces, so
// each is appended; closure must point to a std::string that outlives the surface's last write.
cairo_status_t appendBytes(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

// cairo numbers the SVG elements of images and surfaces from process-wide counters:
// "imageN", "surfaceN", "sourceN", "patternN", "maskN", "clipN". They become 1, 2, ...
// per kind in order of first appearance, wherever they stand (id="..." and "#...").
std::string renumberSvgIds(const std::string& svg) {
    static const char* const kinds[] = {"image", "surface", "source", "pattern", "mask", "clip"};
    std::map<std::string, std::map<std::string, int>> seen;
    std::string out;
    out.reserve(svg.size());
    std::size_t i = 0;
    const std::size_t n = svg.size();
    while (i < n) {
        // The character before a name decides whether it is an id. Plain text such as image7 in
        // other places is copied unchanged, and so is a colour such as #ffffff, which matches none
        // of the kinds.
        const char c = svg[i];
        // Only names that follow id=" or # or url(#.
        const bool start = (c == '#') || (c == '"' && i >= 3 && svg.compare(i - 3, 3, "id=") == 0);
        if (!start) {
            out += c;
            ++i;
            continue;
        }
        out += c;
        ++i;
        for (const char* kind : kinds) {
            const std::string k(kind);
            if (svg.compare(i, k.size(), k) != 0) continue;
            std::size_t j = i + k.size();
            const std::size_t digits = j;
            while (j < n && svg[j] >= '0' && svg[j] <= '9') ++j;
            // The number must end the name: image5b or image5-2 is some other id. Leaving the loop
            // here has consumed nothing after the quote or #, so the outer loop copies the name as
            // it stands.
            if (j == digits || (j < n && (std::isalnum(static_cast<unsigned char>(svg[j])) || svg[j] == '-'))) break;
            const std::string number = svg.substr(digits, j - digits);
            auto& ids = seen[k];
            auto found = ids.find(number);
            // If image7, image9 and image7 appear in that order, they become image1, image2 and
            // image1, so references still meet their definitions.
            if (found == ids.end()) found = ids.emplace(number, static_cast<int>(ids.size()) + 1).first;
            out += k + std::to_string(found->second);
            i = j;
            break;
        }
    }
    return out;
}

// DejaVu Sans from its files (Debian's fonts-dejavu-core), loaded once and kept for the
// process: the same glyphs whatever fontconfig would choose. When a file is missing,
// cairo's own choice for the family name.
struct Fonts {
    cairo_font_face_t* regular = nullptr;
    cairo_font_face_t* bold = nullptr;
};

// Returns null when the font cannot be used, which setFont takes as the sign to select by family
// name. On success the FreeType face stays open, because the cairo face draws from it and does not
// own it; on failure the cairo face is released before the FreeType one for the same reason.
cairo_font_face_t* loadFont(FT_Library library, const char* path) {
    if (library == nullptr) return nullptr;
    FT_Face face = nullptr;
    if (FT_New_Face(library, path, 0, &face) != 0) return nullptr;
    cairo_font_face_t* font = cairo_ft_font_face_create_for_ft_face(face, 0);
    if (cairo_font_face_status(font) != CAIRO_STATUS_SUCCESS) {
        cairo_font_face_destroy(font);
        FT_Done_Face(face);
        return nullptr;
    }
    return font;
}

const Fonts& fonts() {
    // A static local is initialised once, even when several threads arrive together. The library
    // is not freed, since the loaded faces depend on it.
    static const Fonts loaded = [] {
        Fonts f;
        FT_Library library = nullptr;
        if (FT_Init_FreeType(&library) != 0) library = nullptr;
        f.regular = loadFont(library, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
        f.bold = loadFont(library, "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf");
        return f;
    }();
    return loaded;
}

void setFont(cairo_t* cr, double size, bool bold) {
    // The two weights fall back separately: a missing bold file leaves the regular face in use.
    cairo_font_face_t* face = bold ? fonts().bold : fonts().regular;
    if (face != nullptr) {
        cairo_set_font_face(cr, face);
    } else {
        cairo_select_font_face(cr, kFontFamily, CAIRO_FONT_SLANT_NORMAL,
                               bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    }
    cairo_set_font_size(cr, size);
}

// The same glyphs on every machine: no hinting, grey antialiasing.
void setFontOptions(cairo_t* cr) {
    cairo_font_options_t* fonts = cairo_font_options_create();
    cairo_font_options_set_hint_style(fonts, CAIRO_HINT_STYLE_NONE);
    // With hinted metrics cairo rounds advances to whole device pixels, and text widths would then
    // depend on the scale of the surface.
    cairo_font_options_set_hint_metrics(fonts, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_antialias(fonts, CAIRO_ANTIALIAS_GRAY);
    cairo_set_font_options(cr, fonts);
    cairo_font_options_destroy(fonts);
}

// Returns the pen advance, not the inked width, so leading and trailing spaces count. It leaves
// the font and size set on cr, which Canvas::text relies on. The text is cleaned first because
// invalid UTF-8 would put the context into an error state and stop later drawing.
double advance(cairo_t* cr, const std::string& text, double size, bool bold) {
    setFont(cr, size, bold);
    const std::string drawable = drawableText(text);
    cairo_text_extents_t extents;
    cairo_text_extents(cr, drawable.c_str(), &extents);
    return extents.x_advance;
}

}  // namespace

PictureFormat pictureFormatOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    // The dot must belong to the last path component and not begin it after a slash: neither
    // plots.svg/out nor out/.png has an extension here.
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash + 1)) {
        std::string ext = path.substr(dot + 1);
        for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (ext == "png") return PictureFormat::Png;
        if (ext == "svg") return PictureFormat::Svg;
        if (ext == "pdf") return PictureFormat::Pdf;
    }
    throw Failure("cannot draw " + path + ": the name must end with .png, .svg or .pdf (the picture's format)");
}

// Sizes are rounded up to whole units so that nothing at the right or bottom edge is cut off. For
// SVG and PDF, cairo keeps the address of vectorBytes_ and writes to it until the surface is
// finished, so the canvas must stay at its place in memory until then.
Canvas::Canvas(PictureFormat format, double width, double height)
    : format_(format), width_(std::ceil(width)), height_(std::ceil(height)) {
    if (format_ == PictureFormat::Png) {
        surface_ = cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(width_ * kPngScale),
                                              static_cast<int>(height_ * kPngScale));
    } else if (format_ == PictureFormat::Svg) {
        surface_ = cairo_svg_surface_create_for_stream(appendBytes, &vectorBytes_, width_, height_);
        cairo_svg_surface_restrict_to_version(surface_, CAIRO_SVG_VERSION_1_1);
    } else {
        surface_ = cairo_pdf_surface_create_for_stream(appendBytes, &vectorBytes_, width_, height_);
        // A fixed date keeps the time of the run out of the file; otherwise equal pictures would
        // differ in their bytes.
        cairo_pdf_surface_set_metadata(surface_, CAIRO_PDF_METADATA_CREATE_DATE, "2000-01-01T00:00:00Z");
        cairo_pdf_surface_set_metadata(surface_, CAIRO_PDF_METADATA_CREATOR, "darvolune");
    }
    cr_ = cairo_create(surface_);
    // After this scaling, callers use the same coordinates for every format, and only the number
    // of pixels grows.
    if (format_ == PictureFormat::Png) cairo_scale(cr_, kPngScale, kPngScale);
    setFontOptions(cr_);
    fillRect(0, 0, width_, height_, kWhiteColour);
}

// finish() sets both pointers to null, so a finished canvas releases nothing twice, while one
// abandoned before finish() is still released here.
Canvas::~Canvas() {
    if (cr_ != nullptr) cairo_destroy(cr_);
    if (surface_ != nullptr) cairo_surface_destroy(surface_);
}

void Canvas::setColour(const Colour& c) { cairo_set_source_rgb(cr_, c[0] / 255.0, c[1] / 255.0, c[2] / 255.0); }

void Canvas::fillRect(double x, double y, double w, double h, const Colour& c) {
    setColour(c);
    cairo_rectangle(cr_, x, y, w, h);
    cairo_fill(cr_);
}

// The line is centred on the rectangle's edge, so half of lineWidth falls outside it.
void Canvas::strokeRect(double x, double y, double w, double h, const Colour& c, double lineWidth) {
    setColour(c);
    cairo_set_line_width(cr_, lineWidth);
    cairo_rectangle(cr_, x, y, w, h);
    cairo_stroke(cr_);
}

void Canvas::line(double x1, double y1, double x2, double y2, const Colour& c, double lineWidth) {
    setColour(c);
    cairo_set_line_width(cr_, lineWidth);
    cairo_move_to(cr_, x1, y1);
    cairo_line_to(cr_, x2, y2);
    cairo_stroke(cr_);
}

double Canvas::textWidth(const std::string& text, double size, bool bold) { return advance(cr_, text, size, bold); }

// Measures without a canvas. One pixel is enough because nothing is drawn; the same font options
// as a canvas are set so that the widths agree.
TextMeasure::TextMeasure() {
    surface_ = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
    cr_ = cairo_create(surface_);
    setFontOptions(cr_);
}

TextMeasure::~TextMeasure() {
    cairo_destroy(cr_);
    cairo_surface_destroy(surface_);
}

double TextMeasure::width(const std::string& text, double size, bool bold) { return advance(cr_, text, size, bold); }

// Draws the text with its baseline at y, or running up the page along x when upward, and returns
// the box it takes up. The anchor says which point of the text lies at (x, y).
TextBox Canvas::text(const std::string& text, double x, double y, double size, Anchor anchor, bool bold, bool upward,
                     const Colour& colour) {
    // This call also sets the font and size that cairo_show_text uses below, so it is needed even
    // where the width is not.
    const double w = textWidth(text, size, bold);
    const double shift = anchor == Anchor::Start ? 0.0 : anchor == Anchor::Middle ? w / 2 : w;
    const std::string drawable = drawableText(text);
    setColour(colour);
    cairo_save(cr_);
    cairo_translate(cr_, x, y);
    if (upward) cairo_rotate(cr_, -M_PI / 2);
    cairo_move_to(cr_, -shift, 0.0);
    cairo_show_text(cr_, drawable.c_str());
    // Showing text leaves a current point behind, and cairo_restore does not undo the path.
    // Clearing it keeps the next shape from starting there.
    cairo_new_path(cr_);
    cairo_restore(cr_);
    TextBox box;
    if (upward) {
        // Upward text starts at y + shift and ends w higher, so width and height change places.
        // With x = 100, y = 200, size 10, w = 40 and a middle anchor, the box is 92.4, 180, 10,
        // 40.
        box = {x - kAscent * size, y - w + shift, size, w};
    } else {
        box = {x - shift, y - kAscent * size, w, size};
    }
    if (format_ == PictureFormat::Svg && !text.empty()) {
        std::string element = "<text x=\"" + svgNumber(upward ? 0.0 : x - shift) + "\" y=\"" +
                              svgNumber(upward ? 0.0 : y) + "\" font-size=\"" + svgNumber(size) + "\"";
        if (bold) element += " font-weight=\"bold\"";
        // SVG applies the rightmost transform first: the text is shifted along its baseline,
        // turned, then moved to (x, y), as in the cairo calls above.
        if (upward) element += " transform=\"translate(" + svgNumber(x) + " " + svgNumber(y) + ") rotate(-90) translate(" +
                               svgNumber(-shift) + " 0)\"";
        // textLength makes a viewer fit its own font to the width measured here, so the invisible
        // text lies over the drawn glyphs.
        element += " textLength=\"" + svgNumber(w) + "\">" + xmlText(text) + "</text>\n";
        markup_ += element;
    }
    return box;
}

void Canvas::svgMarkup(const std::string& markup) {
    if (format_ == PictureFormat::Svg) extraMarkup_ += markup;
}

std::string Canvas::finish(const std::string& what) {
    std::string bytes;
    cairo_destroy(cr_);
    cr_ = nullptr;
    cairo_status_t status = cairo_surface_status(surface_);
    if (format_ == PictureFormat::Png) {
        if (status == CAIRO_STATUS_SUCCESS) {
            cairo_surface_flush(surface_);
            status = cairo_surface_write_to_png_stream(surface_, appendBytes, &bytes);
        }
    } else {
        // Finishing writes the rest of the document into vectorBytes_, so the bytes are taken and
        // the status is read again only afterwards.
        cairo_surface_finish(surface_);
        if (status == CAIRO_STATUS_SUCCESS) status = cairo_surface_status(surface_);
        bytes.swap(vectorBytes_);
    }
    cairo_surface_destroy(surface_);
    surface_ = nullptr;
    if (status != CAIRO_STATUS_SUCCESS) {
        throw Failure("cannot draw the " + what + ": " + cairo_status_to_string(status));
    }
    if (format_ == PictureFormat::Svg) {
        // Renumbering comes before the insertion, so ids inside the added markup keep their names.
        bytes = renumberSvgIds(bytes);
        // The last closing tag is the root's. Inserting just before it puts the text layer, then
        // the extra markup, on top of the drawing.
        const std::size_t end = bytes.rfind("</svg>");
        if (end != std::string::npos) {
            const std::string layer = "<g class=\"text\" font-family=\"DejaVu Sans, sans-serif\" fill-opacity=\"0\">\n" +
                                      markup_ + "</g>\n" + extraMarkup_;
            bytes.insert(end, layer);
        }
    }
    return bytes;
}

void writePictureFile(const std::string& path, const std::string& bytes, const std::string& what) {
    OutputFile out;
    if (!out.open(path)) throw Failure("cannot create the " + what + " " + path + ": " + systemReason());
    out.write(bytes);
    if (!out.commit()) throw Failure("cannot write the " + what + " " + path + ": " + systemReason());
}

namespace {

// The text with invalid UTF-8 and characters XML does not allow replaced by U+FFFD;
// with `escape`, the markup characters escaped too.
std::string cleanText(const std::string& text, bool escape) {
    std::string out;
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            if (escape && c == '&') {
                out += "&amp;";
            } else if (escape && c == '<') {
                out += "&lt;";
            } else if (escape && c == '>') {
                out += "&gt;";
            } else if (escape && c == '"') {
                out += "&quot;";
            } else if (c < 0x20 || c == 0x7F) {
                // Tabs and line breaks are below 0x20 and are replaced too.
                out += "\xEF\xBF\xBD";
            } else {
                out += static_cast<char>(c);
            }
            ++i;
            continue;
        }
        int length = 0;
        std::uint32_t code = 0;
        // The lead byte gives the length and the top bits of the code. C0, C1 and anything above
        // F4 cannot begin a valid sequence, and they leave length at 0, as does a stray
        // continuation byte.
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
            // The least code for each length rejects overlong forms. E2 82 AC gives 2, then 0x82,
            // then 0x20AC, which is at least 0x800 and so valid for three bytes. Surrogates and
            // the two noncharacters are refused as well.
            const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
            valid = code >= least[length] && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF) &&
                    code != 0xFFFE && code != 0xFFFF;
        }
        if (valid) {
            out.append(text, i, static_cast<std::size_t>(length));
            i += static_cast<std::size_t>(length);
        } else {
            out += "\xEF\xBF\xBD";
            // Only one byte is skipped, so a good character right after a broken sequence
            // survives: C3 41 becomes U+FFFD and A.
            ++i;
        }
    }
    return out;
}

}  // namespace

std::string xmlText(const std::string& text) { return cleanText(text, true); }
std::string drawableText(const std::string& text) { return cleanText(text, false); }

std::string svgNumber(double v) {
    char buffer[64];
    // SVG has no notation for NaN or infinity, so these become 0.
    if (!std::isfinite(v)) v = 0.0;
    std::snprintf(buffer, sizeof buffer, "%.2f", v);
    return buffer;
}

// Rounds a raw step to 1, 2, 5 or 10 times a power of ten. For 0.037 the power is 0.01 and f is
// 3.7, which gives 0.05. Zero, negative, NaN and infinite input gives 1.
double niceStep(double raw) {
    if (!(raw > 0.0) || !std::isfinite(raw)) return 1.0;
    const double exponent = std::floor(std::log10(raw));
    const double power = std::pow(10.0, exponent);
    const double f = raw / power;
    const double nice = f < 1.5 ? 1.0 : f < 3.0 ? 2.0 : f < 7.0 ? 5.0 : 10.0;
    return nice * power;
}

std::string tickLabel(double v, double step) {
    char buffer[64];
    // A tick that should be zero may come out as a tiny negative sum, which would print as -0.0.
    if (std::fabs(v) < step * 1e-9) v = 0.0;
    if (std::fabs(v) >= 1e6 || step < 1e-6) {
        std::snprintf(buffer, sizeof buffer, "%g", v);
    } else {
        // Just enough decimals to tell steps apart: 0.05 gives ceil(1.301) = 2. The 1e-9 keeps
        // rounding in the logarithm from turning an exact 1 for a step of 0.1 into 2.
        const int decimals = step >= 1.0 ? 0 : static_cast<int>(std::ceil(-std::log10(step) - 1e-9));
        std::snprintf(buffer, sizeof buffer, "%.*f", decimals, v);
    }
    return buffer;
}

}  // namespace darvolune
