#pragma once
// The memory the estimation's working copies may take at once: the halves of the
// repetitions and the workspaces of the engine calls running on the threads. Whoever is
// about to make such memory asks for its bytes first and waits while they would exceed
// the budget; an engine call is never kept waiting while no other call runs, nor a half
// while nothing else is held, so the work always goes on (over the budget, when a single
// call needs more). Only when the work runs changes, never its results.
//
// An engine call's workspace stays with the allocator when the call ends, in the heap of
// the thread that ran it, and is counted as kept: the thread's next call reuses it, and
// it is given back to the system (one walk over every heap, whose system calls stall all
// the threads for a moment) only when a request would not fit beside it, when a half is
// let go (the half's memory goes back at once, and with it all that is kept), and when
// the budget ends.
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace darvolune {

class MemoryBudget {
public:
    // bytes: the budget; 0: none (every request is granted at once). giveBack returns
    // the allocator's free pages to the system (releaseFreePages; a test counts its calls).
    explicit MemoryBudget(std::size_t bytes, std::function<void()> giveBack = {});
    // Gives back what the ended calls kept, if anything.
    ~MemoryBudget();
    MemoryBudget(const MemoryBudget&) = delete;
    MemoryBudget& operator=(const MemoryBudget&) = delete;

    // Waits until the bytes fit; engine: for the workspace of an engine call (held until
    // the matching release, on the same thread), else for a half. An engine call is
    // served first by what the thread's earlier calls kept.
    void acquire(std::size_t bytes, bool engine);
    // An engine call's bytes are then kept by the thread; a half's are given back.
    void release(std::size_t bytes, bool engine);
    // The work has failed and what it waits for may never be given back: every waiting
    // and later request is granted at once.
    void abandon();

    std::size_t budget() const { return budget_; }
    std::size_t held() const;  // in use: the halves and the running calls' workspaces
    std::size_t kept() const;  // the ended calls' workspaces, with the allocator
    std::size_t peak() const;  // the most held and kept at once

private:
    struct Kept {
        std::thread::id thread;
        std::size_t bytes = 0;
    };
    // Whether bytes fit beside what is held and `kept` kept bytes.
    bool fitsBeside(std::size_t bytes, std::size_t kept) const;
    // The entry of what this thread's ended calls kept (made on first use).
    std::size_t keptOf(std::thread::id thread);
    void giveBackKept();  // with the lock held

    const std::size_t budget_;
    const std::function<void()> giveBack_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t held_ = 0;
    std::size_t kept_ = 0;  // the sum of keptByThread_
    std::vector<Kept> keptByThread_;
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
    // The call's scratch is freed by now; the thread keeps it for its next call.
    ~EngineMemory() { budget_.release(bytes_, true); }
    EngineMemory(const EngineMemory&) = delete;
    EngineMemory& operator=(const EngineMemory&) = delete;

private:
    MemoryBudget& budget_;
    const std::size_t bytes_;
};

}  // namespace darvolune
