#pragma once
// The memory the estimation's working copies may take at once: the halves of the
// repetitions and the workspaces of the engine calls running on the threads. Whoever is
// about to make such memory asks for its bytes first and waits while they would exceed
// the budget; an engine call is never kept waiting while no other call runs, nor a half
// while nothing else is held, so the work always goes on (over the budget, when a single
// call needs more). Only when the work runs changes, never its results.
#include <condition_variable>
#include <cstddef>
#include <mutex>

#include "common/allocator_settings.hpp"

namespace darvolune {

class MemoryBudget {
public:
    // bytes: the budget; 0: none (every request is granted at once).
    explicit MemoryBudget(std::size_t bytes) : budget_(bytes) {}
    MemoryBudget(const MemoryBudget&) = delete;
    MemoryBudget& operator=(const MemoryBudget&) = delete;

    // Waits until the bytes fit; engine: for the workspace of an engine call (held until
    // the matching release), else for a half.
    void acquire(std::size_t bytes, bool engine);
    void release(std::size_t bytes, bool engine);
    // The work has failed and what it waits for may never be given back: every waiting
    // and later request is granted at once.
    void abandon();

    std::size_t budget() const { return budget_; }
    std::size_t held() const;
    std::size_t peak() const;  // the most held at once

private:
    bool fits(std::size_t bytes, bool engine) const;

    const std::size_t budget_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t held_ = 0;
    std::size_t peak_ = 0;
    int engines_ = 0;  // engine calls holding their workspace
    bool abandoned_ = false;
};

// Holds an engine call's workspace for a scope.
class EngineMemory {
public:
    EngineMemory(MemoryBudget& budget, std::size_t bytes) : budget_(budget), bytes_(bytes) {
        budget_.acquire(bytes_, true);
    }
    // The call's scratch is freed by now: when it was large, its pages go back to the
    // system before its bytes go back to the budget (small scratch is not worth the
    // allocator's walk over every heap).
    ~EngineMemory() {
        if (bytes_ >= kOwnMappingBytes) releaseFreePages();
        budget_.release(bytes_, true);
    }
    EngineMemory(const EngineMemory&) = delete;
    EngineMemory& operator=(const EngineMemory&) = delete;

private:
    MemoryBudget& budget_;
    const std::size_t bytes_;
};

}  // namespace darvolune
