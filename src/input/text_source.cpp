#include "input/text_source.hpp"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <string_view>
#include <thread>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <new>

namespace darvolune {

namespace {

// Compressed input is read, and UTF-16 text is staged, in pieces of these sizes; they
// are fixed so that zlib's steps, and so the point and text of a failure, depend only
// on the file.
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

// Inflates a gzip file on a thread of its own, a few blocks ahead of the reader, so that
// reading a compressed file costs about what zlib's inflate costs while the text is
// parsed. Every block but the last is filled whole, so the blocks, and the point and
// text of a failure, depend only on the file.
class TextSource::Inflater {
public:
    // Starts inflating the file, whose first `headLength` bytes were read already.
    Inflater(std::FILE* file, const unsigned char* head, std::size_t headLength, bool fileEnded)
        : file_(file), input_(kInputBytes), fileBytes_(headLength), fileEnded_(fileEnded) {
        for (Block& block : blocks_) block.bytes.resize(kBlockBytes);
        std::memcpy(input_.data(), head, headLength);
        // 15 + 16: a gzip header and trailer around deflate data with a window of up to
        // 32 KiB; zlib checks the trailer's CRC-32 and length.
        if (inflateInit2(&z_, 15 + 16) != Z_OK) throw std::bad_alloc();
        z_.next_in = input_.data();
        z_.avail_in = static_cast<uInt>(headLength);
        try {
            worker_ = std::thread([this] { run(); });
        } catch (...) {
            inflateEnd(&z_);
            throw;
        }
    }
    ~Inflater() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        worker_.join();
        inflateEnd(&z_);
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    // Up to `capacity` next inflated bytes; 0 at the end of the text or at a failure,
    // after which failed() and reason() tell which.
    std::size_t read(char* out, std::size_t capacity) {
        if (taken_ == current_.size()) {
            if (!nextBlock()) return 0;
        }
        const std::size_t given = std::min(capacity, current_.size() - taken_);
        std::memcpy(out, current_.data() + taken_, given);
        taken_ += given;
        return given;
    }
    bool failed() const { return endFailed_; }
    bool failedWithinText() const { return endWithinText_; }
    const std::string& reason() const { return endReason_; }

private:
    static constexpr std::size_t kBlocks = 4;
    static constexpr std::size_t kBlockBytes = std::size_t{1} << 18;
    struct Block {
        std::vector<char> bytes;
        std::size_t size = 0;
    };

    // Releases the block read to its end and waits for the next one; false at the end.
    bool nextBlock() {
        std::unique_lock<std::mutex> lock(mutex_);
        if (holding_) {
            ++consumed_;
            holding_ = false;
            changed_.notify_all();
        }
        changed_.wait(lock, [&] { return produced_ > consumed_ || finished_; });
        if (produced_ == consumed_) {
            if (error_) std::rethrow_exception(error_);
            endFailed_ = failed_;
            endWithinText_ = failedWithinText_;
            endReason_ = reason_;
            current_ = {};
            taken_ = 0;
            return false;
        }
        const Block& block = blocks_[consumed_ % kBlocks];
        holding_ = true;
        current_ = std::string_view(block.bytes.data(), block.size);
        taken_ = 0;
        return true;
    }

    void run() {
        try {
            for (;;) {
                std::size_t slot = 0;
                {
                    std::unique_lock<std::mutex> lock(mutex_);
                    changed_.wait(lock, [&] { return stop_ || produced_ - consumed_ < kBlocks; });
                    if (stop_) return;
                    slot = produced_ % kBlocks;
                }
                // The slot is the producer's alone until it is counted as produced.
                Block& block = blocks_[slot];
                block.size = inflateInto(block.bytes.data(), block.bytes.size());
                std::lock_guard<std::mutex> lock(mutex_);
                if (block.size > 0) ++produced_;
                if (block.size < block.bytes.size()) {
                    finished_ = true;
                    changed_.notify_all();
                    return;
                }
                changed_.notify_all();
            }
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex_);
            error_ = std::current_exception();
            finished_ = true;
            changed_.notify_all();
        }
    }

    void fail(std::string reason, bool withinText) {
        if (failed_) return;
        failed_ = true;
        failedWithinText_ = withinText;
        reason_ = std::move(reason);
    }

    std::size_t readFile(unsigned char* out, std::size_t capacity) {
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

    // Fills `capacity` bytes, fewer only at the end of the text or at a failure.
    std::size_t inflateInto(char* out, std::size_t capacity) {
        z_stream& z = z_;
        z.next_out = reinterpret_cast<Bytef*>(out);
        z.avail_out = static_cast<uInt>(capacity);
        while (z.avail_out > 0 && !failed_ && !ended_) {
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
                // Progress stops only for want of input; at the end of the file the
                // member is incomplete.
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
        return capacity - z.avail_out;
    }

    // After the end of a gzip member: the next member, zero bytes to the end of the file
    // (as some tools pad it) or the end of the text. Anything else is refused.
    void skipAfterMember() {
        z_stream& z = z_;
        if (z.avail_in == 0) {
            if (fileEnded_) ended_ = true;
            return;  // more input first
        }
        // The magic may lie across two reads.
        if (z.avail_in < 2 && !fileEnded_ && !padding_) {
            std::memmove(input_.data(), z.next_in, z.avail_in);
            const std::size_t kept = z.avail_in;
            z.next_in = input_.data();
            z.avail_in = static_cast<uInt>(kept + readFile(input_.data() + kept, input_.size() - kept));
            if (failed_) return;
        }
        if (!padding_ && z.avail_in >= 2 && z.next_in[0] == 0x1F && z.next_in[1] == 0x8B) {
            if (inflateReset(&z) != Z_OK) throw std::bad_alloc();
            memberEnded_ = false;
            return;
        }
        while (z.avail_in > 0 && z.next_in[0] == 0) {
            ++z.next_in;
            --z.avail_in;
            padding_ = true;
        }
        if (z.avail_in > 0) {
            fail("the file goes on after the end of its gzip-compressed data with bytes that are not gzip data (at "
                 "byte " + std::to_string(fileBytes_ - z.avail_in + 1) + " of the file)",
                 true);
        }
    }

    // The producer's own state.
    std::FILE* file_;
    z_stream z_{};
    std::vector<unsigned char> input_;
    std::uint64_t fileBytes_ = 0;
    bool fileEnded_ = false;
    bool memberEnded_ = false;
    bool padding_ = false;  // zero bytes after the last member
    bool ended_ = false;
    bool failed_ = false;
    bool failedWithinText_ = false;
    std::string reason_;

    // Shared, under mutex_ (a block's bytes belong to the producer until it is counted in
    // produced_, then to the reader until it is counted in consumed_).
    std::mutex mutex_;
    std::condition_variable changed_;
    Block blocks_[kBlocks];
    std::size_t produced_ = 0;
    std::size_t consumed_ = 0;
    bool finished_ = false;
    bool stop_ = false;
    std::exception_ptr error_;

    // The reader's own state.
    std::string_view current_;
    std::size_t taken_ = 0;
    bool holding_ = false;
    bool endFailed_ = false;
    bool endWithinText_ = false;
    std::string endReason_;
    std::thread worker_;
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
        got = inflater_->read(out, capacity);
        if (got == 0 && inflater_->failed()) fail(inflater_->reason(), inflater_->failedWithinText());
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
        inflater_ = std::make_unique<Inflater>(file_, head_, headLength_, fileEnded_);
        headGiven_ = headLength_;
        staged_.resize(sizeof head_);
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
        const char* wide = nullptr;
        if (ascii(c[0]) && c[1] == 0 && c[2] == 0 && c[3] == 0) {
            wide = "UTF-32LE without a byte order mark (three zero bytes after its first character)";
        } else if (c[0] == 0 && c[1] == 0 && c[2] == 0 && ascii(c[3])) {
            wide = "UTF-32BE without a byte order mark (three zero bytes before its first character)";
        } else if (ascii(c[0]) && c[1] == 0 && ascii(c[2]) && c[3] == 0) {
            wide = "UTF-16LE without a byte order mark (a zero byte after each of its first characters)";
        } else if (c[0] == 0 && ascii(c[1]) && c[2] == 0 && ascii(c[3])) {
            wide = "UTF-16BE without a byte order mark (a zero byte before each of its first characters)";
        }
        if (wide != nullptr) refuse(std::string("the text looks like ") + wide, saveAs);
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
            // Straight into the caller's buffer, from the file or the inflated blocks.
            return readContent(out, capacity);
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
