#include "common/console.hpp"

#include <cstring>

namespace darvolune {

void Console::write(std::string_view text) {
    if (text.empty()) return;
    std::fwrite(text.data(), 1, text.size(), out_);
    if (std::memchr(text.data(), '\n', text.size()) != nullptr) std::fflush(out_);
}

void Console::line(std::string_view text) {
    if (!text.empty()) std::fwrite(text.data(), 1, text.size(), out_);
    std::fputc('\n', out_);
    std::fflush(out_);
}

void Console::pause() {
    std::fflush(out_);
    if (inputFailed_ || in_ == nullptr) return;
    int value = 0;
    if (std::fscanf(in_, "%d", &value) != 1) inputFailed_ = true;
}

}  // namespace darvolune
