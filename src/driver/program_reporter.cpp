/*
 * Writes warnings, notes and a redrawn progress line to standard error without letting them run
 * into each other. One mutex guards the terminal line: whoever prints takes it and erases the
 * drawn line first, and the drawer thread paints it again at its next tick. The run counts travel
 * through atomics instead, so reporting progress never waits for the drawing.
 */
#include "driver/program_reporter.hpp"

#include <unistd.h>

#include <cstdio>

namespace darvolune {

void warn(const std::string& message) {
    std::fprintf(stderr, "darvolune: warning: %s\n", message.c_str());
    std::fflush(stderr);
}

void note(const std::string& message) {
    std::fprintf(stderr, "darvolune: %s\n", message.c_str());
    std::fflush(stderr);
}

std::string formatDuration(double seconds) {
    // Rounds to whole seconds before choosing the form, so 59.6 gives "1:00" and 3599.5 gives
    // "1:00:00".
    const long s = static_cast<long>(seconds + 0.5);
    char buf[32];
    if (s >= 3600) {
        std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    } else {
        std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
    }
    return buf;
}

void ProgramReporter::warning(const std::string& message) {
    const std::lock_guard<std::mutex> lock(mutex_);
    clearLocked();
    warn(message);
}

void ProgramReporter::note(const std::string& message) {
    const std::lock_guard<std::mutex> lock(mutex_);
    clearLocked();
    // The qualification picks the free function; a plain note would call this method again while
    // it holds the mutex.
    darvolune::note(message);
}

void ProgramReporter::progress(std::size_t done, std::size_t total) {
    total_.store(total, std::memory_order_relaxed);
    done_.store(done, std::memory_order_relaxed);
}

void ProgramReporter::hold() {
    // The mutex stays locked on return, so the same thread must call release() and must not call
    // warning() or note() in between.
    mutex_.lock();
    clearLocked();
}

void ProgramReporter::release() { mutex_.unlock(); }

void ProgramReporter::clearLocked() {
    if (!drawn_) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    drawn_ = false;
}

void ProgramReporter::startProgressLine(std::string what) {
    // Assigning to a std::thread that is still joinable ends the program, so an earlier drawer is
    // joined first.
    stopProgressLine();
    if (isatty(STDERR_FILENO) == 0) return;
    what_ = std::move(what);
    done_ = 0;
    total_ = 0;
    stopping_ = false;
    drawer_ = std::thread([this] {
        const auto start = std::chrono::steady_clock::now();
        std::unique_lock<std::mutex> lock(mutex_);
        // Waiting releases the mutex, which lets others print between ticks. A run shorter than
        // 250 ms draws nothing.
        while (!wake_.wait_for(lock, std::chrono::milliseconds(250), [this] { return stopping_; })) {
            const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            const std::size_t done = done_.load(std::memory_order_relaxed);
            const std::size_t total = total_.load(std::memory_order_relaxed);
            std::fprintf(stderr, "\r\033[K%s: %zu of %zu runs done, %s elapsed", what_.c_str(), done, total,
                         formatDuration(elapsed).c_str());
            if (done > 0 && total > done) {
                std::fprintf(stderr, ", about %s left",
                             formatDuration(elapsed / static_cast<double>(done) * static_cast<double>(total - done)).c_str());
            }
            std::fflush(stderr);
            drawn_ = true;
        }
        clearLocked();
    });
}

void ProgramReporter::stopProgressLine() {
    if (!drawer_.joinable()) return;
    {
        // The lock ends before join(), since the drawer needs the mutex to wake and leave.
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    drawer_.join();
}

}  // namespace darvolune
