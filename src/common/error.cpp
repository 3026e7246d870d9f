#include "common/error.hpp"

#include <cerrno>
#include <cstring>

namespace darvolune {

std::string systemReason() { return std::strerror(errno); }

}  // namespace darvolune
