#include "estimation/memory_budget.hpp"

#include <algorithm>

#include "common/allocator_settings.hpp"

namespace darvolune {

MemoryBudget::MemoryBudget(std::size_t bytes, std::function<void()> giveBack)
    : budget_(bytes), giveBack_(giveBack ? std::move(giveBack) : std::function<void()>(releaseFreePages)) {}

MemoryBudget::~MemoryBudget() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (kept_ > 0) giveBackKept();
}

bool MemoryBudget::fitsBeside(std::size_t bytes, std::size_t kept) const {
    const std::size_t used = held_ + kept;
    return used <= budget_ && bytes <= budget_ - used;
}

std::size_t MemoryBudget::keptOf(std::thread::id thread) {
    for (std::size_t t = 0; t < keptByThread_.size(); ++t) {
        if (keptByThread_[t].thread == thread) return t;
    }
    keptByThread_.push_back(Kept{thread, 0});
    return keptByThread_.size() - 1;
}

void MemoryBudget::giveBackKept() {
    giveBack_();
    for (Kept& k : keptByThread_) k.bytes = 0;
    kept_ = 0;
}

void MemoryBudget::acquire(std::size_t bytes, bool engine) {
    std::unique_lock<std::mutex> lock(mutex_);
    // An index, not a reference: other threads add their entries while this one waits.
    const std::size_t own = engine ? keptOf(std::this_thread::get_id()) : 0;
    // What the thread's earlier calls kept serves this call first, in its own heap.
    auto reused = [&] { return engine ? std::min(keptByThread_[own].bytes, bytes) : std::size_t{0}; };
    changed_.wait(lock, [&] {
        if (budget_ == 0 || abandoned_ || fitsBeside(bytes, kept_ - reused())) return true;
        // Room that the ended calls kept is given back before anyone waits for it.
        if (kept_ > 0) {
            giveBackKept();
            if (fitsBeside(bytes, 0)) return true;
        }
        // Over the budget, an engine call still runs when no other does, a half is made
        // when nothing else is held.
        return engine ? engines_ == 0 : held_ == 0;
    });
    const std::size_t fromKept = reused();
    if (engine) keptByThread_[own].bytes -= fromKept;
    kept_ -= fromKept;
    held_ += bytes;
    peak_ = std::max(peak_, held_ + kept_);
    if (engine) ++engines_;
}

void MemoryBudget::release(std::size_t bytes, bool engine) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        held_ -= bytes;
        if (engine) {
            --engines_;
            keptByThread_[keptOf(std::this_thread::get_id())].bytes += bytes;
            kept_ += bytes;
        } else {
            // A half is a block of its own. The program's allocator settings map such
            // blocks on their own, so their pages went back when the half was freed; in
            // another process the allocator may have taken it from a heap, and its
            // pages go back here, with all that is kept.
            giveBackKept();
        }
    }
    changed_.notify_all();
}

void MemoryBudget::abandon() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        abandoned_ = true;
    }
    changed_.notify_all();
}

std::size_t MemoryBudget::held() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return held_;
}

std::size_t MemoryBudget::kept() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return kept_;
}

std::size_t MemoryBudget::peak() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return peak_;
}

}  // namespace darvolune
