#include "input/line_reader.hpp"

#include <cerrno>
#include <cstring>

namespace darvolune {

LineReader::LineReader(std::FILE* file, std::size_t chunk) : file_(file), buffer_(chunk) {}

bool LineReader::nextInBuffer(std::string_view& line) {
    const char* base = buffer_.data();
    const void* lf = std::memchr(base + scanned_, '\n', end_ - scanned_);
    if (lf == nullptr && !(atEnd_ && begin_ < end_)) {
        scanned_ = end_;  // no line feed up to here
        return false;
    }
    const std::size_t stop = lf != nullptr ? static_cast<std::size_t>(static_cast<const char*>(lf) - base) : end_;
    endedWithLineFeed_ = lf != nullptr;
    std::size_t length = stop - begin_;
    if (endedWithLineFeed_ && length > 0 && base[stop - 1] == '\r') --length;
    line = std::string_view(base + begin_, length);
    begin_ = endedWithLineFeed_ ? stop + 1 : stop;
    scanned_ = begin_;
    ++lineNumber_;
    return true;
}

bool LineReader::next(std::string_view& line) {
    for (;;) {
        if (nextInBuffer(line)) return true;
        if (atEnd_) return false;
        const char* base = buffer_.data();
        // Keep the unfinished line, make room and read the next chunk.
        const std::size_t pending = end_ - begin_;
        if (begin_ > 0) {
            std::memmove(buffer_.data(), base + begin_, pending);
            scanned_ -= begin_;
            begin_ = 0;
            end_ = pending;
        }
        if (end_ == buffer_.size()) buffer_.resize(buffer_.size() * 2);
        scanned_ = end_;
        const std::size_t got = std::fread(buffer_.data() + end_, 1, buffer_.size() - end_, file_);
        end_ += got;
        if (got == 0) {
            atEnd_ = true;
            if (std::ferror(file_)) {
                failed_ = true;
                error_ = errno;
            }
        }
    }
}

std::string LineReader::failureReason() const { return std::strerror(error_); }

}  // namespace darvolune
