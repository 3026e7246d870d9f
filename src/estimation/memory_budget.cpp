#include "estimation/memory_budget.hpp"

#include <algorithm>

namespace darvolune {

bool MemoryBudget::fits(std::size_t bytes, bool engine) const {
    if (budget_ == 0 || abandoned_ || (held_ <= budget_ && bytes <= budget_ - held_)) return true;
    // Over the budget, an engine call still runs when no other does, a half is made
    // when nothing else is held.
    return engine ? engines_ == 0 : held_ == 0;
}

void MemoryBudget::acquire(std::size_t bytes, bool engine) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return fits(bytes, engine); });
    held_ += bytes;
    peak_ = std::max(peak_, held_);
    if (engine) ++engines_;
}

void MemoryBudget::release(std::size_t bytes, bool engine) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        held_ -= bytes;
        if (engine) --engines_;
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

std::size_t MemoryBudget::peak() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return peak_;
}

}  // namespace darvolune
