#include "common/thread_pool.hpp"

#include <algorithm>
#include <memory>

namespace darvolune {

ThreadPool::ThreadPool(int threads) {
    for (int w = 1; w < std::max(1, threads); ++w) workers_.emplace_back([this, w] { workerLoop(w); });
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : workers_) t.join();
}

void ThreadPool::runTasks(int worker) {
    for (;;) {
        std::size_t index;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (next_ >= count_) return;
            index = next_++;
        }
        try {
            (*task_)(index, worker);
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!error_) error_ = std::current_exception();
            next_ = count_;  // hand out nothing more
        }
        std::lock_guard<std::mutex> lock(mutex_);
        ++finished_;
    }
}

namespace {

inline void spinPause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

}  // namespace

void ThreadPool::workerLoop(int worker) {
    constexpr int kSpins = 1 << 14;  // about 100 microseconds
    unsigned long seen = 0;
    for (;;) {
        for (int spin = 0; spin < kSpins && generation_.load(std::memory_order_acquire) == seen; ++spin) spinPause();
        {
            std::unique_lock<std::mutex> lock(mutex_);
            ++sleepers_;
            wake_.wait(lock, [&] { return stopping_ || generation_.load(std::memory_order_relaxed) != seen; });
            --sleepers_;
            if (stopping_) return;
            seen = generation_.load(std::memory_order_relaxed);
            ++busy_;
        }
        runTasks(worker);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            --busy_;
        }
        done_.notify_all();
    }
}

void ThreadPool::forEach(std::size_t count, const std::function<void(std::size_t, int)>& task,
                         const std::function<void()>* alongside) {
    if (workers_.empty() || count <= 1) {
        if (alongside != nullptr) (*alongside)();
        for (std::size_t i = 0; i < count; ++i) task(i, 0);
        return;
    }
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        task_ = &task;
        count_ = count;
        next_ = 0;
        finished_ = 0;
        error_ = nullptr;
        generation_.fetch_add(1, std::memory_order_release);
        wake = sleepers_ > 0;
    }
    if (wake) wake_.notify_all();
    // The caller's own work first, then it helps with the tasks; the workers must be
    // done before anything is unwound, whatever threw.
    std::exception_ptr alongsideError;
    if (alongside != nullptr) {
        try {
            (*alongside)();
        } catch (...) {
            alongsideError = std::current_exception();
        }
    }
    runTasks(0);
    std::exception_ptr error;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [&] { return busy_ == 0 && next_ >= count_; });
        task_ = nullptr;
        count_ = 0;
        error = error_;
        error_ = nullptr;
    }
    if (alongsideError) std::rethrow_exception(alongsideError);
    if (error) std::rethrow_exception(error);
}

void ThreadPool::forRanges(std::size_t count,
                           const std::function<void(std::size_t, std::size_t, int)>& task) {
    const std::size_t parts = std::min<std::size_t>(count, static_cast<std::size_t>(size()));
    if (parts <= 1) {
        if (count > 0) task(0, count, 0);
        return;
    }
    auto range = [&](std::size_t p, int worker) { task(count * p / parts, count * (p + 1) / parts, worker); };
    forEach(parts, std::ref(range));
}

namespace {
int requestedThreads = 0;
std::unique_ptr<ThreadPool> pool;
}  // namespace

void setThreadCount(int threads) {
    requestedThreads = threads;
    pool.reset();
}

int threadCount() {
    if (requestedThreads > 0) return requestedThreads;
    const unsigned hw = std::thread::hardware_concurrency();
    return hw == 0 ? 1 : static_cast<int>(hw);
}

ThreadPool& globalPool() {
    if (!pool) pool = std::make_unique<ThreadPool>(threadCount());
    return *pool;
}

}  // namespace darvolune
