#pragma once
// The one error type of Darvolune: every call of the library that cannot do what it was
// asked throws Failure (or Cancelled, derived from it, when its reporter asked it to stop).
#include <stdexcept>
#include <string>

#include "darvolune/export.hpp"

namespace darvolune {

// Bad input, an unusable file or a parameter out of range. what() is a message for a
// person, naming the file, line and field or the parameter where it can. status() is
// the exit status the darvolune program ends with for it (1, or 2 for a bad command line).
class DARVOLUNE_API Failure : public std::runtime_error {
public:
    explicit Failure(const std::string& message, int status = 1)
        : std::runtime_error(message), status_(status) {}
    int status() const noexcept { return status_; }

private:
    int status_;
};

}  // namespace darvolune
