#pragma once
// One error mechanism for the whole program: library code throws, main turns the
// exception into a message on standard error and an exit status.
#include <stdexcept>
#include <string>

// Failure, the error type of the public interface (bad input, an unusable file or a
// parameter out of range): main writes "darvolune: " and its message to standard error
// and exits with its status().
#include "darvolune/failure.hpp"
#include "darvolune/reporter.hpp"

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

// Writes "darvolune: warning: " and the message, with a line end, to standard error.
void warn(const std::string& message);

// Writes "darvolune: " and the message, with a line end, to standard error: a note on
// how an input was read, not a warning.
void note(const std::string& message);

// While one is alive, warn() and note() on its thread go to the reporter (warning() and
// note()) instead of standard error: the library reading a file for a caller that gives
// a reporter. Nested ones restore the outer one.
class DiagnosticsToReporter {
public:
    explicit DiagnosticsToReporter(Reporter* reporter);
    ~DiagnosticsToReporter();
    DiagnosticsToReporter(const DiagnosticsToReporter&) = delete;
    DiagnosticsToReporter& operator=(const DiagnosticsToReporter&) = delete;

private:
    Reporter* outer_;
};

// The operating system's reason for the last failed file operation (errno).
std::string systemReason();

}  // namespace darvolune
