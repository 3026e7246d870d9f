#pragma once
// Test helpers that store a text as other tools write it: gzip members made with zlib's
// deflate (the reader only inflates), and UTF-16 made with the C library's iconv (the
// reader converts by its own code), so the tests never check the reader against itself.
#include <iconv.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace encodings {

// One gzip member holding `text` (empty text gives an empty member).
inline std::string gzipMember(std::string_view text, int level = 6) {
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2 failed");
    }
    std::string out(deflateBound(&z, static_cast<uLong>(text.size())) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&z, Z_FINISH);
    const std::size_t size = out.size() - z.avail_out;
    deflateEnd(&z);
    if (rc != Z_STREAM_END) throw std::runtime_error("deflate did not finish");
    out.resize(size);
    return out;
}

// The text as consecutive gzip members, cut at the given byte places (as bgzip cuts a
// file into blocks; places may repeat, giving empty members, and are taken in
// increasing order, those beyond the text at its end).
inline std::string gzipMembers(std::string_view text, std::vector<std::size_t> cuts) {
    std::sort(cuts.begin(), cuts.end());
    for (std::size_t& cut : cuts) cut = std::min(cut, text.size());
    std::string out;
    std::size_t from = 0;
    for (std::size_t cut : cuts) {
        out += gzipMember(text.substr(from, cut - from));
        from = cut;
    }
    out += gzipMember(text.substr(from));
    return out;
}

// UTF-8 text in another encoding ("UTF-16LE", "UTF-16BE", "UTF-32LE", ...), without a
// byte order mark.
inline std::string convert(std::string_view utf8, const char* encoding) {
    iconv_t cd = iconv_open(encoding, "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error(std::string("iconv_open: ") + std::strerror(errno));
    std::string out(utf8.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(utf8.data());
    std::size_t inLeft = utf8.size();
    char* o = out.data();
    std::size_t outLeft = out.size();
    const std::size_t rc = iconv(cd, &in, &inLeft, &o, &outLeft);
    iconv_close(cd);
    if (rc == static_cast<std::size_t>(-1)) throw std::runtime_error(std::string("iconv: ") + std::strerror(errno));
    out.resize(out.size() - outLeft);
    return out;
}

inline const std::string kUtf16LeMark = "\xFF\xFE";
inline const std::string kUtf16BeMark = "\xFE\xFF";

// A spreadsheet's "Unicode text": UTF-16 little-endian with its byte order mark.
inline std::string utf16le(std::string_view utf8) { return kUtf16LeMark + convert(utf8, "UTF-16LE"); }
inline std::string utf16be(std::string_view utf8) { return kUtf16BeMark + convert(utf8, "UTF-16BE"); }

}  // namespace encodings
