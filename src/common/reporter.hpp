#pragma once
// Reporter and Cancelled belong to the public interface (darvolune/reporter.hpp): how
// library code speaks to whoever called it. Here: the check made between iterations, and
// the relay that carries a reporter to the threads of one call.
#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/error.hpp"
#include "darvolune/reporter.hpp"

namespace darvolune {

// Throws Cancelled when the reporter (if any) asks to stop.
inline void checkCancelled(Reporter* reporter) {
    if (reporter != nullptr && reporter->cancelled()) throw Cancelled();
}

// The caller's reporter seen from the threads of one call, keeping the promise above:
// only the thread that made the relay asks the caller's reporter whether to stop (an
// interpreter answers on its own thread only); the other threads see its last answer,
// which they read between their iterations as the caller does. Progress from any
// thread reaches the caller's reporter one call at a time; warnings and notes from other
// threads wait for the relay's end, on the calling thread, in the order they came. The
// caller's reporter may be null.
class ReporterRelay final : public Reporter {
public:
    explicit ReporterRelay(Reporter* caller) : caller_(caller), owner_(std::this_thread::get_id()) {}
    ~ReporterRelay() override {
        if (caller_ == nullptr) return;
        for (const Held& held : held_) {
            if (held.note) {
                caller_->note(held.message);
            } else {
                caller_->warning(held.message);
            }
        }
    }
    ReporterRelay(const ReporterRelay&) = delete;
    ReporterRelay& operator=(const ReporterRelay&) = delete;

    void warning(const std::string& message) override { pass(message, false); }
    void note(const std::string& message) override { pass(message, true); }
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
    struct Held {
        std::string message;
        bool note;
    };

    void pass(const std::string& message, bool note) {
        if (caller_ == nullptr) return;
        if (std::this_thread::get_id() == owner_) {
            if (note) {
                caller_->note(message);
            } else {
                caller_->warning(message);
            }
            return;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        held_.push_back({message, note});
    }

    Reporter* caller_;
    std::thread::id owner_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<Held> held_;
};

}  // namespace darvolune
