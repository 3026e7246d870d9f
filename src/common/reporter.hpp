#pragma once
// How library code speaks to whoever called it: warnings, progress and a question,
// asked between iterations, whether to stop. The library never writes to standard
// output or error itself; the program, the Python module and the R package each give
// their own reporter. Every method is called from the calling thread only, except
// progress(), which is called from one thread at a time (not always the caller's).
#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/error.hpp"

namespace darvolune {

class Reporter {
public:
    virtual ~Reporter() = default;
    // A condition the result does not hide but the user should know of.
    virtual void warning(const std::string& message) { (void)message; }
    // done of total units of work have ended.
    virtual void progress(std::size_t done, std::size_t total) {
        (void)done;
        (void)total;
    }
    // True when the call should end as soon as it can (for example on Ctrl-C in an
    // interpreter); the call then throws Cancelled.
    virtual bool cancelled() { return false; }
};

// A call ended early because its reporter asked it to.
class Cancelled : public Failure {
public:
    Cancelled() : Failure("interrupted", 130) {}
};

// Throws Cancelled when the reporter (if any) asks to stop.
inline void checkCancelled(Reporter* reporter) {
    if (reporter != nullptr && reporter->cancelled()) throw Cancelled();
}

// The caller's reporter seen from the threads of one call, keeping the promise above:
// only the thread that made the relay asks the caller's reporter whether to stop (an
// interpreter answers on its own thread only); the other threads see its last answer,
// which they read between their iterations as the caller does. Progress from any
// thread reaches the caller's reporter one call at a time; warnings from other threads
// wait for the relay's end, on the calling thread. The caller's reporter may be null.
class ReporterRelay final : public Reporter {
public:
    explicit ReporterRelay(Reporter* caller) : caller_(caller), owner_(std::this_thread::get_id()) {}
    ~ReporterRelay() override {
        if (caller_ == nullptr) return;
        for (const std::string& message : held_) caller_->warning(message);
    }
    ReporterRelay(const ReporterRelay&) = delete;
    ReporterRelay& operator=(const ReporterRelay&) = delete;

    void warning(const std::string& message) override {
        if (caller_ == nullptr) return;
        if (std::this_thread::get_id() == owner_) {
            caller_->warning(message);
            return;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        held_.push_back(message);
    }
    void progress(std::size_t done, std::size_t total) override {
        if (caller_ == nullptr) return;
        std::lock_guard<std::mutex> lock(mutex_);
        caller_->progress(done, total);
    }
    bool cancelled() override {
        if (caller_ != nullptr && std::this_thread::get_id() == owner_ && !stop_.load(std::memory_order_relaxed) &&
            caller_->cancelled()) {
            stop_.store(true, std::memory_order_relaxed);
        }
        return stop_.load(std::memory_order_relaxed);
    }

private:
    Reporter* caller_;
    std::thread::id owner_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::string> held_;
};

}  // namespace darvolune
