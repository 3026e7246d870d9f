#pragma once
// A persistent pool of worker threads. Work is split by the data, never by the number
// of threads: callers give each task its own output cell, so results do not depend on
// which thread ran which task.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace darvolune {

class ThreadPool {
public:
    // threads: the total number of threads that run tasks, the caller's included.
    explicit ThreadPool(int threads);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    int size() const { return static_cast<int>(workers_.size()) + 1; }

    // Calls task(index, worker) for every index in [0, count), handing out indices in
    // increasing order to whichever thread is free; worker is in [0, size()). Returns
    // when every task has ended; rethrows the first exception a task threw. When
    // alongside is given, the calling thread runs it first, while the workers start on
    // the tasks (work independent of the tasks, such as the next random draws).
    void forEach(std::size_t count, const std::function<void(std::size_t, int)>& task,
                 const std::function<void()>* alongside = nullptr);

    // Splits [0, count) into at most size() contiguous ranges and calls
    // task(begin, end, worker) once per range.
    void forRanges(std::size_t count, const std::function<void(std::size_t, std::size_t, int)>& task);

private:
    void workerLoop(int worker);
    void runTasks(int worker);

    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    const std::function<void(std::size_t, int)>* task_ = nullptr;
    std::size_t count_ = 0;
    std::size_t next_ = 0;
    std::size_t finished_ = 0;
    // Changed under the mutex; read without it by workers that wait for work by
    // spinning a short while before they sleep (an engine's iterations follow each other
    // within milliseconds, far sooner than a sleeping thread wakes).
    std::atomic<unsigned long> generation_{0};
    int busy_ = 0;
    int sleepers_ = 0;
    bool stopping_ = false;
    std::exception_ptr error_;
};

// The process-wide pool, created on first use with the thread count last set.
void setThreadCount(int threads);
int threadCount();
ThreadPool& globalPool();

}  // namespace darvolune
