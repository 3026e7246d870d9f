/*
 * Turns rendered PNG, SVG and PDF output back into values that a test can compare. PNG bytes are
 * decoded in memory into a grid of colours to be sampled by pixel or by point. The other formats
 * go through strings: a shell command is run on a file and its output captured, or the SVG source
 * is searched directly. Paths put into such a command need quoting first.
 */
#pragma once
// Reading the pictures back as their users' tools do: PNG decoded by cairo's own reader,
// SVG checked by xmllint and searched for its texts, PDF read by pdfinfo and pdftotext
// (poppler-utils).
#include <cairo.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace pictures {

using Rgb = std::array<int, 3>;

// Pixels are stored row by row, width * height of them. The lookups do no range check, so a test
// must first make sure that the picture is not empty.
struct Decoded {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;  // 0xRRGGBB
    Rgb at(int x, int y) const {
        const std::uint32_t p = pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
        // For example, 0x336699 gives {51, 102, 153}.
        return {static_cast<int>((p >> 16) & 0xFF), static_cast<int>((p >> 8) & 0xFF), static_cast<int>(p & 0xFF)};
    }
    // The pixel under a point (x, y) in points, at the given pixels per point.
    Rgb atPoint(double x, double y, double scale) const {
        // The casts cut off the fraction: at scale 2 the point (10.3, 4.8) falls in pixel (20, 9).
        return at(static_cast<int>(x * scale), static_cast<int>(y * scale));
    }
};

// The read position for cairo's callback. It borrows the string, which must outlive the decoding.
struct ByteReader {
    const std::string* bytes;
    std::size_t at = 0;
};

inline cairo_status_t readBytes(void* closure, unsigned char* data, unsigned int length) {
    auto* r = static_cast<ByteReader*>(closure);
    // Cairo needs the full length on each call, so a truncated PNG is reported as an error instead
    // of a short read.
    if (r->at + length > r->bytes->size()) return CAIRO_STATUS_READ_ERROR;
    std::copy(r->bytes->begin() + static_cast<std::ptrdiff_t>(r->at),
              r->bytes->begin() + static_cast<std::ptrdiff_t>(r->at + length), data);
    r->at += length;
    return CAIRO_STATUS_SUCCESS;
}

// An empty picture when the bytes do not decode.
inline Decoded decodePng(const std::string& bytes) {
    Decoded out;
    ByteReader reader{&bytes};
    cairo_surface_t* s = cairo_image_surface_create_from_png_stream(readBytes, &reader);
    if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
        cairo_surface_flush(s);
        out.width = cairo_image_surface_get_width(s);
        out.height = cairo_image_surface_get_height(s);
        const int stride = cairo_image_surface_get_stride(s);
        const unsigned char* data = cairo_image_surface_get_data(s);
        for (int y = 0; y < out.height; ++y) {
            // Rows are stepped by the stride in bytes, which may be larger than width * 4.
            const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
            // The top byte holds alpha or is unused, so it is masked off to leave a plain
            // 0xRRGGBB.
            for (int x = 0; x < out.width; ++x) out.pixels.push_back(row[x] & 0xFFFFFFu);
        }
    }
    // Cairo returns an error surface instead of null on failure, so this call is right on both
    // paths.
    cairo_surface_destroy(s);
    return out;
}

// Captures standard output only; a command must redirect its errors to have them included. A
// status of 0 means success.
inline std::string commandOutput(const std::string& command, int* status = nullptr) {
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return {};
    std::string out;
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
    const int s = pclose(pipe);
    if (status != nullptr) *status = s;
    return out;
}

// The name goes to the shell unquoted, so it must be a plain command name.
inline bool haveTool(const char* name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

inline std::string quoted(const std::string& path) {
    std::string out = "'";
    // A quote cannot be escaped inside single quotes, so the string is closed, an escaped quote
    // added and the string reopened: it's becomes 'it'\''s'.
    for (char c : path) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// xmllint --noout's messages, or std::nullopt when the file is well-formed XML.
inline std::optional<std::string> xmlProblems(const std::string& path) {
    int status = 0;
    const std::string out = commandOutput("xmllint --noout " + quoted(path) + " 2>&1", &status);
    if (status == 0) return std::nullopt;
    // A failure without any output still yields a message, so it cannot look like success.
    return out.empty() ? "xmllint exit status " + std::to_string(status) : out;
}

// The texts of an SVG's <text> elements, entities as written.
inline std::vector<std::string> svgTexts(const std::string& svg) {
    std::vector<std::string> out;
    for (std::size_t at = svg.find("<text"); at != std::string::npos; at = svg.find("<text", at + 5)) {
        const std::size_t open = svg.find('>', at);
        const std::size_t close = svg.find("</text>", open);
        if (open == std::string::npos || close == std::string::npos) break;
        // In <text x="1">gene</text> open is 11 and close is 16, so 4 characters from place 12 are
        // taken.
        out.push_back(svg.substr(open + 1, close - open - 1));
    }
    return out;
}

inline bool hasText(const std::vector<std::string>& texts, const std::string& text) {
    for (const std::string& t : texts) {
        if (t == text) return true;
    }
    return false;
}

// Counts matches that do not overlap: "aa" occurs twice in "aaaa". The part must not be empty, or
// the search would never advance.
inline int countOf(const std::string& text, const std::string& part) {
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

}  // namespace pictures
