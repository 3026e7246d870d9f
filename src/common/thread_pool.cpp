#include "common/thread_pool.hpp"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>

namespace darvolune {

ThreadPool::ThreadPool(int threads)
    : shares_(static_cast<std::size_t>(std::max(1, threads))),
      mutex_(*new std::mutex),
      wake_(*new std::condition_variable),
      owner_(getpid()) {
    active_.store(std::max(1, threads));
    for (int w = 1; w < std::max(1, threads); ++w) workers_.emplace_back([this, w] { workerLoop(w); });
}

bool ThreadPool::forkedAway() const { return getpid() != owner_; }

ThreadPool::~ThreadPool() {
    if (forkedAway()) {
        // A child of fork() has none of the workers: nothing to wake or join. Their
        // handles are left as they are (destroying a joinable one would end the process).
        // The mutex and the condition variable are left too: a worker of the parent may
        // have been waiting on the condition variable, and destroying it would wait for
        // that worker for ever.
        new std::vector<std::thread>(std::move(workers_));
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_.store(true);
    }
    wake_.notify_all();
    for (auto& t : workers_) t.join();
    delete &wake_;
    delete &mutex_;
}

namespace {

constexpr std::uint64_t kIndexBits = 0xFFFFFFFFull;
// The index of a call being prepared: beyond every count.
constexpr std::uint64_t kClosed = kIndexBits;

constexpr int kWaitSpins = 1 << 12;  // about 25 microseconds

inline void spinPause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

inline std::uint32_t generationOf(std::uint64_t ticket) { return static_cast<std::uint32_t>(ticket >> 32); }

}  // namespace

void ThreadPool::runTasks(int worker, std::uint32_t generation) {
    const std::size_t threads = shares_.size();
    std::atomic<double>& busy = shares_[static_cast<std::size_t>(worker)].busy;
    auto mark = std::chrono::steady_clock::now();
    // Its own share first, then the others' in turn.
    for (std::size_t k = 0; k < threads; ++k) {
        Share& share = shares_[(static_cast<std::size_t>(worker) + k) % threads];
        for (;;) {
            std::uint64_t claim = share.claim.load(std::memory_order_acquire);
            std::size_t index;
            bool claimed = false;
            for (;;) {
                if (generationOf(claim) != generation) return;  // the call is over
                index = static_cast<std::size_t>(claim & kIndexBits);
                if (index >= share.end.load(std::memory_order_acquire)) break;
                if (share.claim.compare_exchange_weak(claim, claim + 1, std::memory_order_acq_rel,
                                                      std::memory_order_acquire)) {
                    claimed = true;
                    break;
                }
            }
            if (!claimed) break;  // this share is done
            // The claim succeeded, so the call is still running and its task is alive.
            try {
                (*task_.load(std::memory_order_relaxed))(index, worker);
            } catch (...) {
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    if (!error_) error_ = std::current_exception();
                }
                cancel(generation);
            }
            // Counted before the task is: the caller reads it once every task has ended.
            const auto ended = std::chrono::steady_clock::now();
            busy.store(busy.load(std::memory_order_relaxed) + std::chrono::duration<double>(ended - mark).count(),
                       std::memory_order_relaxed);
            mark = ended;
            pending_.fetch_sub(1, std::memory_order_acq_rel);
        }
    }
}

// Hands out nothing more of the call: the tasks not yet claimed end unrun.
void ThreadPool::cancel(std::uint32_t generation) {
    for (Share& share : shares_) {
        std::uint64_t claim = share.claim.load(std::memory_order_acquire);
        const std::size_t end = share.end.load(std::memory_order_acquire);
        for (;;) {
            if (generationOf(claim) != generation) return;
            const std::size_t index = static_cast<std::size_t>(claim & kIndexBits);
            if (index >= end) break;
            const std::uint64_t closed = (claim & ~kIndexBits) | static_cast<std::uint64_t>(end);
            if (share.claim.compare_exchange_weak(claim, closed, std::memory_order_acq_rel, std::memory_order_acquire)) {
                pending_.fetch_sub(end - index, std::memory_order_acq_rel);
                break;
            }
        }
    }
}

void ThreadPool::workerLoop(int worker) {
    constexpr int kSpins = 1 << 14;  // about 100 microseconds
    std::uint32_t seen = 0;
    Share& own = shares_[static_cast<std::size_t>(worker)];
    for (;;) {
        // Spin a short while (an engine's iterations follow each other within a
        // millisecond, sooner than a sleeping thread wakes), then sleep.
        // A call is new once it is published: another generation, not closed. A new call
        // that leaves this worker out sends it to sleep at once.
        std::uint64_t ticket = 0;
        bool leftOut = false;
        auto fresh = [&] {
            ticket = ticket_.load(std::memory_order_acquire);
            if (stopping_.load(std::memory_order_relaxed)) return true;
            if (generationOf(ticket) == seen || (ticket & kIndexBits) == kClosed) return false;
            leftOut = worker >= active_.load(std::memory_order_acquire);
            return !leftOut;
        };
        bool found = false;
        for (int spin = 0; spin < kSpins && !found && !leftOut; ++spin) {
            found = fresh();
            if (!found) spinPause();
        }
        if (!found) {
            std::unique_lock<std::mutex> lock(mutex_);
            own.asleep.store(true);
            sleepers_.fetch_add(1);
            // The call that follows reads asleep after publishing its ticket: either it
            // sees this worker asleep and wakes it, or the wait below sees its ticket.
            std::atomic_thread_fence(std::memory_order_seq_cst);
            wake_.wait(lock, fresh);
            sleepers_.fetch_sub(1);
            own.asleep.store(false);
        }
        if (stopping_.load()) return;
        seen = generationOf(ticket);
        runTasks(worker, seen);
    }
}

void ThreadPool::limit(int threads) {
    const int all = size();
    active_.store(threads <= 0 || threads > all ? all : threads, std::memory_order_release);
}

void ThreadPool::forEach(std::size_t count, const std::function<void(std::size_t, int)>& task,
                         const std::function<void()>* alongside, Order order,
                         const std::function<void()>* whileWaiting) {
    const int active = active_.load(std::memory_order_relaxed);
    if (workers_.empty() || count <= 1 || active <= 1 || forkedAway()) {
        if (alongside != nullptr) (*alongside)();
        const auto started = std::chrono::steady_clock::now();
        // Counted however the tasks end.
        struct Count {
            std::atomic<double>& busy;
            std::chrono::steady_clock::time_point started;
            ~Count() {
                busy.store(busy.load(std::memory_order_relaxed) +
                               std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(),
                           std::memory_order_relaxed);
            }
        } counted{shares_[0].busy, started};
        for (std::size_t i = 0; i < count; ++i) task(i, 0);
        return;
    }
    if (count >= kClosed) {
        // More tasks than an index holds: in slices, the caller's work with the first.
        for (std::size_t first = 0; first < count; first += kClosed - 1) {
            const std::size_t slice = std::min<std::size_t>(kClosed - 1, count - first);
            const std::function<void(std::size_t, int)> part = [&](std::size_t i, int w) { task(first + i, w); };
            forEach(slice, part, first == 0 ? alongside : nullptr, order, whileWaiting);
        }
        return;
    }
    ++generation_;
    if (generation_ == 0) ++generation_;  // 0 is the generation no call has
    const std::uint64_t call = static_cast<std::uint64_t>(generation_) << 32;
    // Closed first, the ticket and every share: a thread still looking at the last call
    // can claim nothing more before the task and the shares change; then published.
    ticket_.store(call | kClosed);
    for (Share& share : shares_) share.claim.store(call | kClosed, std::memory_order_release);
    task_.store(&task, std::memory_order_relaxed);
    pending_.store(count, std::memory_order_relaxed);
    error_ = nullptr;
    // In increasing order: everything in the first share, which every thread reaches.
    const std::size_t threads = order == Order::kShares ? static_cast<std::size_t>(active) : 1;
    for (std::size_t w = 0; w < shares_.size(); ++w) {
        const std::size_t begin = w < threads ? count * w / threads : count;
        const std::size_t end = w < threads ? count * (w + 1) / threads : count;
        // Released: a thread that sees this end also sees the share closed above.
        shares_[w].end.store(end, std::memory_order_release);
        shares_[w].claim.store(call | static_cast<std::uint64_t>(begin), std::memory_order_release);
    }
    ticket_.store(call);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    // Woken only when a worker the call counts on sleeps: those left out sleep on.
    if (sleepers_.load() > 0) {
        bool needed = false;
        for (int w = 1; w < active && !needed; ++w) needed = shares_[static_cast<std::size_t>(w)].asleep.load();
        if (needed) {
            { std::lock_guard<std::mutex> lock(mutex_); }
            wake_.notify_all();
        }
    }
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
    runTasks(0, generation_);
    // The tasks still running: a short spin, then the processor is offered to the
    // others, which on a busy machine may be the very thread whose task is waited for.
    // A caller's whileWaiting is called at once and then every few milliseconds.
    auto last = std::chrono::steady_clock::now();
    if (whileWaiting != nullptr && pending_.load(std::memory_order_acquire) != 0) (*whileWaiting)();
    for (int spin = 0; pending_.load(std::memory_order_acquire) != 0; ++spin) {
        if (spin < kWaitSpins) {
            spinPause();
        } else {
            std::this_thread::yield();
        }
        if (whileWaiting == nullptr || spin % 256 != 0) continue;
        const auto now = std::chrono::steady_clock::now();
        if (now - last < std::chrono::milliseconds(5)) continue;
        (*whileWaiting)();
        last = now;
    }
    std::exception_ptr error;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        error = error_;
        error_ = nullptr;
    }
    if (alongsideError) std::rethrow_exception(alongsideError);
    if (error) std::rethrow_exception(error);
}

void ThreadPool::forRanges(std::size_t count,
                           const std::function<void(std::size_t, std::size_t, int)>& task) {
    const std::size_t parts = std::min<std::size_t>(count, static_cast<std::size_t>(active()));
    if (parts <= 1) {
        if (count > 0) task(0, count, 0);
        return;
    }
    auto range = [&](std::size_t p, int worker) { task(count * p / parts, count * (p + 1) / parts, worker); };
    forEach(parts, std::ref(range));
}

double ThreadPool::takeBusySeconds() {
    double total = 0.0;
    for (Share& share : shares_) total += share.busy.exchange(0.0, std::memory_order_relaxed);
    return total;
}

int defaultThreadCount() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        const int count = CPU_COUNT(&allowed);
        if (count > 0) return count;
    }
    const unsigned hw = std::thread::hardware_concurrency();
    return hw == 0 ? 1 : static_cast<int>(hw);
}

}  // namespace darvolune
