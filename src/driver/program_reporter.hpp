#pragma once
// The program's reporter: warnings as "darvolune: warning: ..." lines and notes as
// "darvolune: ..." lines on standard error and, while an estimation runs with standard
// error on a terminal, a progress line that is redrawn every quarter of a second and
// cleared before every console line.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

#include "common/console.hpp"
#include "common/reporter.hpp"

namespace darvolune {

class ProgramReporter final : public Reporter, public ConsoleNeighbour {
public:
    ProgramReporter() = default;
    ~ProgramReporter() override { stopProgressLine(); }
    ProgramReporter(const ProgramReporter&) = delete;
    ProgramReporter& operator=(const ProgramReporter&) = delete;

    void warning(const std::string& message) override;
    void note(const std::string& message) override;
    void progress(std::size_t done, std::size_t total) override;

    void hold() override;
    void release() override;

    // Starts drawing "what: d of t runs done, m:ss elapsed[, about m:ss left]" when
    // standard error is a terminal; stopProgressLine ends it and clears the line.
    void startProgressLine(std::string what);
    void stopProgressLine();

private:
    void clearLocked();  // the drawn line erased; mutex_ held

    std::mutex mutex_;
    std::condition_variable wake_;
    std::thread drawer_;
    bool stopping_ = false;
    bool drawn_ = false;
    std::string what_;
    std::atomic<std::size_t> done_{0};
    std::atomic<std::size_t> total_{0};
};

// The program's lines on standard error, each written and flushed at once, so that they
// keep their order among the program's other lines there: "darvolune: warning: " and
// the message, or "darvolune: " and a note (how an input was read, not a warning). For
// the program's own checks made before a reporter exists; the library's messages come
// through ProgramReporter.
void warn(const std::string& message);
void note(const std::string& message);

// "m:ss", or "h:mm:ss" from an hour on.
std::string formatDuration(double seconds);

}  // namespace darvolune
