#pragma once
// One error mechanism for the whole program: library code throws, main turns the
// exception into a message on standard error and an exit status.
#include <stdexcept>
#include <string>

namespace darvolune {

// Bad input, an unusable file or a parameter out of range. main writes
// "darvolune: " and the message to standard error and exits with status().
class Failure : public std::runtime_error {
public:
    explicit Failure(const std::string& message, int status = 1)
        : std::runtime_error(message), status_(status) {}
    int status() const noexcept { return status_; }

private:
    int status_;
};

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

// Writes "darvolune: warning: " and the message, with a line end, to standard error.
void warn(const std::string& message);

// Writes "darvolune: " and the message, with a line end, to standard error: a note on
// how an input was read, not a warning.
void note(const std::string& message);

// The operating system's reason for the last failed file operation (errno).
std::string systemReason();

}  // namespace darvolune
