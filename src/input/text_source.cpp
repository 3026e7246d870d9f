#include "input/text_source.hpp"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <new>

namespace darvolune {

namespace {

// Compressed input is read, and inflated or UTF-16 text is staged, in pieces of these
// sizes; they are fixed so that zlib's steps, and so the point and text of a failure,
// depend only on the file.
constexpr std::size_t kInputBytes = std::size_t{1} << 17;
constexpr std::size_t kStagedBytes = std::size_t{1} << 18;

bool startsWith(const unsigned char* bytes, std::size_t length, std::initializer_list<unsigned char> prefix) {
    if (length < prefix.size()) return false;
    std::size_t i = 0;
    for (unsigned char b : prefix) {
        if (bytes[i++] != b) return false;
    }
    return true;
}

// The compressors and archives that are recognised by their first bytes but not read.
const char* unreadCompression(const unsigned char* b, std::size_t n) {
    if (startsWith(b, n, {0xFD, '7', 'z', 'X', 'Z', 0x00})) return "is compressed with xz";
    if (startsWith(b, n, {0x28, 0xB5, 0x2F, 0xFD})) return "is compressed with zstd";
    if (n >= 10 && b[0] == 'B' && b[1] == 'Z' && b[2] == 'h' && b[3] >= '1' && b[3] <= '9' &&
        (startsWith(b + 4, n - 4, {0x31, 0x41, 0x59, 0x26, 0x53, 0x59}) ||
         startsWith(b + 4, n - 4, {0x17, 0x72, 0x45, 0x38, 0x50, 0x90}))) {
        return "is compressed with bzip2";
    }
    if (startsWith(b, n, {'P', 'K', 0x03, 0x04})) return "is a zip archive (as a spreadsheet workbook such as .xlsx is)";
    return nullptr;
}

std::string hex4(unsigned unit) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text(4, '0');
    for (int i = 3; i >= 0; --i) {
        text[static_cast<std::size_t>(i)] = digits[unit & 0xF];
        unit >>= 4;
    }
    return text;
}

}  // namespace

struct TextSource::Inflater {
    z_stream stream{};
    bool ready = false;
    ~Inflater() {
        if (ready) inflateEnd(&stream);
    }
};

TextSource::TextSource(std::FILE* file) : file_(file) {}

TextSource::~TextSource() = default;

void TextSource::fail(std::string reason, bool withinText) {
    if (failed_) return;
    failed_ = true;
    failedWithinText_ = withinText;
    reason_ = std::move(reason);
}

std::string TextSource::storage() const {
    std::string text = inflater_ ? "gzip-compressed" : "";
    if (encoding_ != Encoding::utf8) {
        if (!text.empty()) text += ' ';
        text += encoding_ == Encoding::utf16le ? "UTF-16LE" : "UTF-16BE";
    }
    return text;
}

std::size_t TextSource::readFile(unsigned char* out, std::size_t capacity) {
    const std::size_t got = std::fread(out, 1, capacity, file_);
    fileBytes_ += got;
    if (got < capacity) {
        if (std::ferror(file_)) {
            fail(std::strerror(errno), false);
        } else {
            fileEnded_ = true;
        }
    }
    return got;
}

std::size_t TextSource::readContent(char* out, std::size_t capacity) {
    std::size_t got = 0;
    if (inflater_) {
        got = inflateInto(out, capacity);
    } else if (headGiven_ < headLength_) {
        got = std::min(capacity, headLength_ - headGiven_);
        std::memcpy(out, head_ + headGiven_, got);
        headGiven_ += got;
    } else if (!failed_) {
        got = readFile(reinterpret_cast<unsigned char*>(out), capacity);
    }
    contentBytes_ += got;
    if (got == 0) contentEnded_ = true;
    return got;
}

std::size_t TextSource::inflateInto(char* out, std::size_t capacity) {
    z_stream& z = inflater_->stream;
    // zlib counts in 32 bits; larger requests are served in parts.
    const std::size_t room = std::min<std::size_t>(capacity, std::numeric_limits<uInt>::max());
    z.next_out = reinterpret_cast<Bytef*>(out);
    z.avail_out = static_cast<uInt>(room);
    while (z.avail_out > 0 && !failed_ && !contentEnded_) {
        if (z.avail_in == 0 && !fileEnded_) {
            z.next_in = input_.data();
            z.avail_in = static_cast<uInt>(readFile(input_.data(), input_.size()));
            if (failed_) break;
        }
        if (memberEnded_) {
            skipAfterMember();
            continue;
        }
        const int rc = inflate(&z, Z_NO_FLUSH);
        if (rc == Z_STREAM_END) {
            memberEnded_ = true;
        } else if (rc == Z_OK || rc == Z_BUF_ERROR) {
            // Progress stops only for want of input; at the end of the file the member
            // is incomplete.
            if (z.avail_in == 0 && fileEnded_ && z.avail_out > 0) {
                fail("the gzip-compressed data is cut short: the file ends after " + std::to_string(fileBytes_) +
                         " bytes, inside its compressed data (an incomplete download or copy?)",
                     true);
            }
        } else if (rc == Z_MEM_ERROR) {
            throw std::bad_alloc();
        } else {
            const std::uint64_t at = fileBytes_ - z.avail_in;
            fail("the gzip-compressed data is corrupt at about byte " + std::to_string(at) + " of the file (zlib: " +
                     (z.msg != nullptr ? z.msg : "error " + std::to_string(rc)) + ")",
                 true);
        }
    }
    return room - z.avail_out;
}

// After the end of a gzip member: the next member, zero bytes to the end of the file (as
// some tools pad it) or the end of the content. Anything else is refused.
bool TextSource::skipAfterMember() {
    z_stream& z = inflater_->stream;
    if (z.avail_in == 0) {
        if (fileEnded_) contentEnded_ = true;
        return false;  // more input first
    }
    // The magic may lie across two reads.
    if (z.avail_in < 2 && !fileEnded_ && !padding_) {
        std::memmove(input_.data(), z.next_in, z.avail_in);
        const std::size_t kept = z.avail_in;
        z.next_in = input_.data();
        z.avail_in = static_cast<uInt>(kept + readFile(input_.data() + kept, input_.size() - kept));
        if (failed_) return false;
    }
    if (!padding_ && z.avail_in >= 2 && z.next_in[0] == 0x1F && z.next_in[1] == 0x8B) {
        if (inflateReset(&z) != Z_OK) throw std::bad_alloc();
        memberEnded_ = false;
        return true;
    }
    while (z.avail_in > 0 && z.next_in[0] == 0) {
        ++z.next_in;
        --z.avail_in;
        padding_ = true;
    }
    if (z.avail_in > 0) {
        fail("the file goes on after the end of its gzip-compressed data with bytes that are not gzip data (at byte " +
                 std::to_string(fileBytes_ - z.avail_in + 1) + " of the file)",
             true);
    }
    return false;
}

// Makes at least `want` content bytes available in staged_ (fewer at the end of the
// content or after a failure), keeping those not yet used.
void TextSource::stageContent(std::size_t want) {
    if (stagedBegin_ > 0) {
        std::memmove(staged_.data(), staged_.data() + stagedBegin_, stagedEnd_ - stagedBegin_);
        stagedOffset_ += stagedBegin_;
        stagedEnd_ -= stagedBegin_;
        stagedBegin_ = 0;
    }
    while (stagedEnd_ < want && stagedEnd_ < staged_.size() && !contentEnded_ && !failed_) {
        stagedEnd_ += readContent(staged_.data() + stagedEnd_, staged_.size() - stagedEnd_);
    }
}

void TextSource::start() {
    started_ = true;
    headLength_ = readFile(head_, sizeof head_);
    if (failed_) return;
    if (headLength_ >= 2 && head_[0] == 0x1F && head_[1] == 0x8B) {
        inflater_ = std::make_unique<Inflater>();
        // 15 + 16: a gzip header and trailer around deflate data with a window of up to
        // 32 KiB; zlib checks the trailer's CRC-32 and length.
        if (inflateInit2(&inflater_->stream, 15 + 16) != Z_OK) throw std::bad_alloc();
        inflater_->ready = true;
        input_.resize(kInputBytes);
        std::memcpy(input_.data(), head_, headLength_);
        inflater_->stream.next_in = input_.data();
        inflater_->stream.avail_in = static_cast<uInt>(headLength_);
        headGiven_ = headLength_;
        staged_.resize(kStagedBytes);
    } else if (const char* kind = unreadCompression(head_, headLength_)) {
        fail(std::string("the file ") + kind + ", which is not read: decompress it, or compress it with gzip", false);
        return;
    } else {
        staged_.resize(sizeof head_);
    }

    // The content's first bytes tell its encoding.
    stageContent(sizeof head_);
    const auto* c = reinterpret_cast<const unsigned char*>(staged_.data());
    const std::size_t n = stagedEnd_;
    // A refused text gives none of its bytes.
    auto refuse = [&](const std::string& what, const std::string& advice) {
        fail(what + ", which is not read: " + advice, false);
        stagedBegin_ = stagedEnd_ = 0;
    };
    const std::string saveAs = "save it as UTF-8 (or UTF-16 with a byte order mark)";
    const char* kind = inflater_ ? unreadCompression(c, n) : nullptr;
    if (inflater_ && n >= 2 && c[0] == 0x1F && c[1] == 0x8B) {
        refuse("the gzip-compressed text is gzip-compressed once more", "decompress it once");
    } else if (kind != nullptr) {
        refuse(std::string("the gzip-compressed text ") + kind, "decompress it");
    } else if (startsWith(c, n, {0xFF, 0xFE, 0x00, 0x00})) {
        refuse("the text is UTF-32 (it starts with the UTF-32LE byte order mark)", saveAs);
    } else if (startsWith(c, n, {0x00, 0x00, 0xFE, 0xFF})) {
        refuse("the text is UTF-32 (it starts with the UTF-32BE byte order mark)", saveAs);
    } else if (startsWith(c, n, {0xFF, 0xFE}) || startsWith(c, n, {0xFE, 0xFF})) {
        encoding_ = c[0] == 0xFF ? Encoding::utf16le : Encoding::utf16be;
        stagedBegin_ = 2;  // the byte order mark
        if (staged_.size() < kStagedBytes) staged_.resize(kStagedBytes);
    } else if (n >= 4) {
        // Zero bytes where text has characters: a wide encoding without its mark.
        auto ascii = [](unsigned char b) { return b != 0 && b < 0x80; };
        if (ascii(c[0]) && c[1] == 0 && c[2] == 0 && c[3] == 0) {
            refuse("the text looks like UTF-32LE without a byte order mark (three zero bytes after its first character)", saveAs);
        } else if (c[0] == 0 && c[1] == 0 && c[2] == 0 && ascii(c[3])) {
            refuse("the text looks like UTF-32BE without a byte order mark (three zero bytes before its first character)", saveAs);
        } else if (ascii(c[0]) && c[1] == 0 && ascii(c[2]) && c[3] == 0) {
            refuse("the text looks like UTF-16LE without a byte order mark (a zero byte after each of its first characters)",
                   saveAs);
        } else if (c[0] == 0 && ascii(c[1]) && c[2] == 0 && ascii(c[3])) {
            refuse("the text looks like UTF-16BE without a byte order mark (a zero byte before each of its first characters)",
                   saveAs);
        }
    }
}

// Converts the whole UTF-16 code units staged into UTF-8 characters, as many as fit in
// `capacity` bytes (a character takes up to 4); stops at a malformed unit, failing.
std::size_t TextSource::convertUtf16(char* out, std::size_t capacity) {
    if (converterStopped_) return 0;
    const auto* base = reinterpret_cast<const unsigned char*>(staged_.data());
    const std::size_t end = stagedEnd_;
    std::size_t i = stagedBegin_;
    char* o = out;
    char* const limit = out + capacity;
    const bool little = encoding_ == Encoding::utf16le;
    auto unitAt = [&](std::size_t at) -> unsigned {
        return little ? base[at] | (unsigned{base[at + 1]} << 8) : (unsigned{base[at]} << 8) | base[at + 1];
    };
    auto unpaired = [&](unsigned unit, std::size_t at) {
        converterStopped_ = true;
        fail("the UTF-16 text holds an unpaired surrogate (code unit " + hex4(unit) + ") at byte " +
                 std::to_string(stagedOffset_ + at + 1) + ", which is no character",
             true);
    };
    while (end - i >= 2 && limit - o >= 4) {
        const unsigned u = unitAt(i);
        if (u < 0x80) {
            *o++ = static_cast<char>(u);
            i += 2;
        } else if (u < 0x800) {
            o[0] = static_cast<char>(0xC0 | (u >> 6));
            o[1] = static_cast<char>(0x80 | (u & 0x3F));
            o += 2;
            i += 2;
        } else if (u < 0xD800 || u > 0xDFFF) {
            o[0] = static_cast<char>(0xE0 | (u >> 12));
            o[1] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            o[2] = static_cast<char>(0x80 | (u & 0x3F));
            o += 3;
            i += 2;
        } else if (u >= 0xDC00) {
            unpaired(u, i);
            break;
        } else {
            if (end - i < 4) break;  // its pair comes with the next bytes
            const unsigned v = unitAt(i + 2);
            if (v < 0xDC00 || v > 0xDFFF) {
                unpaired(u, i);
                break;
            }
            const unsigned code = 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00);
            o[0] = static_cast<char>(0xF0 | (code >> 18));
            o[1] = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            o[2] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            o[3] = static_cast<char>(0x80 | (code & 0x3F));
            o += 4;
            i += 4;
        }
    }
    stagedBegin_ = i;
    return static_cast<std::size_t>(o - out);
}

std::size_t TextSource::read(char* out, std::size_t capacity) {
    if (!started_) start();
    if (encoding_ == Encoding::utf8) {
        if (stagedBegin_ == stagedEnd_) {
            if (failed_ || contentEnded_) return 0;
            // A plain file goes straight into the caller's buffer.
            if (!inflater_) return readContent(out, capacity);
            stagedBegin_ = 0;
            stagedEnd_ = readContent(staged_.data(), staged_.size());
        }
        const std::size_t given = std::min(capacity, stagedEnd_ - stagedBegin_);
        std::memcpy(out, staged_.data() + stagedBegin_, given);
        stagedBegin_ += given;
        return given;
    }
    for (;;) {
        if (spillBegin_ < spillEnd_) {
            const std::size_t given = std::min(capacity, spillEnd_ - spillBegin_);
            std::memcpy(out, spill_ + spillBegin_, given);
            spillBegin_ += given;
            return given;
        }
        std::size_t made = 0;
        if (capacity >= sizeof spill_) {
            made = convertUtf16(out, capacity);
            if (made > 0) return made;
        } else {
            spillBegin_ = 0;
            spillEnd_ = convertUtf16(spill_, sizeof spill_);
            if (spillEnd_ > 0) continue;
        }
        if (converterStopped_) return 0;
        // Nothing whole is staged: more content, or the end of it.
        if (contentEnded_ || failed_) {
            const std::size_t left = stagedEnd_ - stagedBegin_;
            if (!failed_ && left > 0) {
                converterStopped_ = true;
                if (left % 2 == 1) {
                    fail("the UTF-16 text has an odd number of bytes (" + std::to_string(contentBytes_) +
                             "), so its last character is incomplete",
                         true);
                } else {
                    const auto* b = reinterpret_cast<const unsigned char*>(staged_.data()) + stagedBegin_;
                    const unsigned unit = encoding_ == Encoding::utf16le ? b[0] | (unsigned{b[1]} << 8)
                                                                          : (unsigned{b[0]} << 8) | b[1];
                    fail("the UTF-16 text ends with an unpaired surrogate (code unit " + hex4(unit) + ") at byte " +
                             std::to_string(stagedOffset_ + stagedBegin_ + 1) + ", which is no character",
                         true);
                }
            }
            return 0;
        }
        stageContent(staged_.size());
    }
}

}  // namespace darvolune
