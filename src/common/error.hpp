#pragma once
// One error mechanism for the whole program: library code throws, main turns the
// exception into a message on standard error and an exit status.
#include <stdexcept>
#include <string>

// Failure, the error type of the public interface (bad input, an unusable file or a
// parameter out of range): main writes "darvolune: " and its message to standard error
// and exits with its status().
#include "darvolune/failure.hpp"

namespace darvolune {

// A stop whose standard-error text is fixed byte for byte (the random generator's
// range checks). main writes text() unchanged and exits with status().
class Abort : public std::runtime_error {
public:
    Abort(const std::string& text, int status) : std::runtime_error(text), status_(status) {}
    const char* text() const noexcept { return what(); }
    int status() const noexcept { return status_; }

private:
    int status_;
};

// The operating system's reason for the last failed file operation (errno).
std::string systemReason();

}  // namespace darvolune
