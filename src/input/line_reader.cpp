#include "input/line_reader.hpp"

#include <algorithm>
#include <cstring>

namespace darvolune {

LineReader::LineReader(std::FILE* file, std::size_t chunk) : source_(file), buffer_(std::max<std::size_t>(chunk, 1)) {}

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

void LineReader::readAhead() {
    if (ahead_ || atEnd_ || failed_) return;
    // As next() would: the unfinished line first, in a buffer twice as large when it
    // fills the whole buffer.
    const std::size_t pending = end_ - begin_;
    const std::size_t size = pending == buffer_.size() ? 2 * buffer_.size() : buffer_.size();
    if (spare_.size() != size) spare_.resize(size);
    std::memcpy(spare_.data(), buffer_.data() + begin_, pending);
    aheadFrom_ = begin_;
    aheadEnd_ = pending + source_.read(spare_.data() + pending, size - pending);
    ahead_ = true;
}

bool LineReader::next(std::string_view& line) {
    for (;;) {
        if (nextInBuffer(line)) return true;
        if (atEnd_) return false;
        if (ahead_) {
            // The text read ahead takes the place of the buffer's. It begins with a copy
            // of the buffer's text from aheadFrom_ on, of which lines whole in the
            // buffer may have been given since.
            const std::size_t pending = end_ - aheadFrom_;
            begin_ -= aheadFrom_;
            scanned_ -= aheadFrom_;
            buffer_.swap(spare_);
            end_ = aheadEnd_;
            ahead_ = false;
            if (end_ == pending && !reachedEnd()) return false;
            continue;
        }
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
        const std::size_t got = source_.read(buffer_.data() + end_, buffer_.size() - end_);
        end_ += got;
        if (got == 0 && !reachedEnd()) return false;
    }
}

bool LineReader::reachedEnd() {
    atEnd_ = true;
    if (!source_.failed()) return true;
    // The text stops inside the line after the last one given (the buffer holds no
    // whole line when it is refilled); that unfinished line is not given.
    failed_ = true;
    failureLine_ = lineNumber_ + 1;
    begin_ = scanned_ = end_;
    return false;
}

std::string LineReader::failureReason() const {
    std::string reason = source_.failureReason();
    if (source_.failedWithinText()) reason += ", in line " + std::to_string(failureLine_);
    return reason;
}

}  // namespace darvolune
