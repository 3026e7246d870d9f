/*
 * Writes text to the output, copies it to the optional record, and tracks whether the last text
 * ended its line, which pause() needs to place its prompt.
 */
#include "common/console.hpp"

#include <unistd.h>

#include <cstring>

namespace darvolune {

void Console::write(std::string_view text) {
    if (text.empty()) return;
    // Lives until the return, so the flush below is also done before the neighbour may draw again.
    const Held held(neighbour_);
    std::fwrite(text.data(), 1, text.size(), out_);
    if (record_ != nullptr) record_->append(text);
    atLineStart_ = text.back() == '\n';
    if (std::memchr(text.data(), '\n', text.size()) != nullptr) std::fflush(out_);
}

void Console::line(std::string_view text) {
    const Held held(neighbour_);
    if (!text.empty()) std::fwrite(text.data(), 1, text.size(), out_);
    std::fputc('\n', out_);
    if (record_ != nullptr) {
        record_->append(text);
        record_->push_back('\n');
    }
    atLineStart_ = true;
    std::fflush(out_);
}

void Console::pause() {
    // Shows any unfinished line before the wait, since write() flushes only at a line end.
    std::fflush(out_);
    if (inputFailed_ || in_ == nullptr) return;
    if (isatty(fileno(in_)) != 0) {
        // Text left on the console's line would run into the prompt on the same terminal.
        const bool sameLine = !atLineStart_ && isatty(fileno(out_)) != 0;
        std::fputs(sameLine ? "\ntype a number and press Enter to go on\n" : "type a number and press Enter to go on\n",
                   stderr);
        std::fflush(stderr);
    }
    int value = 0;
    if (std::fscanf(in_, "%d", &value) != 1) inputFailed_ = true;
}

}  // namespace darvolune
