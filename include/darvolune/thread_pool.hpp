#pragma once
// A persistent pool of worker threads, owned by the caller and passed to every call that
// may use it. Work is split by the data, never by the number of threads: callers give
// each task its own output cell, so results do not depend on which thread ran which task.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "darvolune/export.hpp"

namespace darvolune {

// A pool belongs to whoever made it and is passed to every call that may use it; there
// is no process-wide pool. In a child of fork() (R's parallel workers fork) the workers
// do not exist: the child's calls run every task on the calling thread, with the same
// results, and destroying the pool there waits for nothing.
class DARVOLUNE_API ThreadPool {
public:
    // threads: the total number of threads that run tasks, the caller's included.
    explicit ThreadPool(int threads);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    int size() const { return static_cast<int>(workers_.size()) + 1; }

    // The calls that follow run on at most `threads` threads, the caller's included (at
    // least 1; 0 or size() and above: all), until the next limit(). The workers left out
    // sleep rather than wait for work, so that small work on a pool of many threads costs
    // no processor time beyond the threads it uses. What a call computes does not depend
    // on it.
    void limit(int threads);
    int active() const { return active_.load(std::memory_order_relaxed); }

    // How forEach hands out its indices.
    enum class Order {
        // Each thread first takes, in increasing order, the indices of its own share of
        // [0, count) (the same share in every call of the same count, so that a task
        // that recurs, such as one chunk of objects each iteration, finds its data in
        // that thread's caches), then helps with the others' shares.
        kShares,
        // All indices in increasing order to whichever thread is free: for tasks given
        // longest first.
        kIncreasing,
    };

    // Calls task(index, worker) for every index in [0, count); worker is in [0, size()).
    // Returns when every task has ended; rethrows the first exception a task threw. When
    // alongside is given, the calling thread runs it first, while the workers start on
    // the tasks (work independent of the tasks, such as the next random draws). When
    // whileWaiting is given, the calling thread calls it once it has no task left while
    // others still run, and then every few milliseconds until they end (to ask, on the
    // calling thread, whether the call should stop); it must not throw.
    void forEach(std::size_t count, const std::function<void(std::size_t, int)>& task,
                 const std::function<void()>* alongside = nullptr, Order order = Order::kShares,
                 const std::function<void()>* whileWaiting = nullptr);

    // Splits [0, count) into at most size() contiguous ranges and calls
    // task(begin, end, worker) once per range.
    void forRanges(std::size_t count, const std::function<void(std::size_t, std::size_t, int)>& task);

    // The seconds the threads spent running tasks of the calls since the last
    // takeBusySeconds() (from a thread's start on a call, or its previous task's end, to
    // each task's end), and starts counting afresh: with the wall time of the calls, how
    // much the threads gained. Call it between calls, on the thread that makes them.
    double takeBusySeconds();

private:
    bool forkedAway() const;  // this process is a child of fork() of the pool's maker
    void workerLoop(int worker);
    void runTasks(int worker, std::uint32_t generation);
    void cancel(std::uint32_t generation);

    std::vector<std::thread> workers_;
    // A call is published by the ticket: the call's generation in the high 32 bits (the
    // low 32 bits hold kClosed while a call is being prepared). Its tasks are claimed
    // from the threads' shares: each share's claim holds the generation and the next
    // index of the share, and a claim is a compare-and-swap that fails once the call is
    // over, so a thread late from one call never takes a task of the next. Every share
    // is closed before the task and the shares' ends change; they are written before
    // the ticket is published and stay until every claimed task has ended.
    struct alignas(64) Share {
        std::atomic<std::uint64_t> claim{0};
        std::atomic<std::size_t> end{0};
        std::atomic<bool> asleep{false};  // the worker of this index waits on wake_
        std::atomic<double> busy{0.0};     // the seconds the thread of this index ran tasks (takeBusySeconds)
    };
    std::vector<Share> shares_;
    alignas(64) std::atomic<std::uint64_t> ticket_{0};
    std::atomic<const std::function<void(std::size_t, int)>*> task_{nullptr};
    alignas(64) std::atomic<std::size_t> pending_{0};  // tasks of the call not yet ended
    alignas(64) std::atomic<int> sleepers_{0};
    std::atomic<int> active_{1};  // the threads that take tasks of the calls, the caller's included
    std::atomic<bool> stopping_{false};
    std::uint32_t generation_ = 0;  // the caller's count of calls
    // Threads that found no work for a while sleep here; the first exception of a call.
    // On the heap: in a child of fork() they may be held or waited on by the parent's
    // workers, which the child does not have, so the child leaves them undestroyed.
    std::mutex& mutex_;
    std::condition_variable& wake_;
    std::exception_ptr error_;
    int owner_;  // the process that made the pool
};

// The threads this process may run on (its CPU affinity, as a batch scheduler sets it),
// at least 1: the default size of a pool.
DARVOLUNE_API int defaultThreadCount();

}  // namespace darvolune
