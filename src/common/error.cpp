#include "common/error.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace darvolune {

void warn(const std::string& message) {
    std::fprintf(stderr, "darvolune: warning: %s\n", message.c_str());
    std::fflush(stderr);
}

void note(const std::string& message) {
    std::fprintf(stderr, "darvolune: %s\n", message.c_str());
    std::fflush(stderr);
}

std::string systemReason() { return std::strerror(errno); }

}  // namespace darvolune
