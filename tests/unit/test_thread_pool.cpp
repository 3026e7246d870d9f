// The persistent pool: every task of a call runs exactly once, on a valid worker, and
// the call returns only when all have ended, however calls of different sizes follow
// one another, whether the workers were spinning or asleep, and when a task throws.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "common/thread_pool.hpp"

namespace darvolune {
namespace {

// Runs one call and checks that each index ran once and only valid workers ran them.
void expectEveryTaskOnce(ThreadPool& pool, std::size_t count, ThreadPool::Order order) {
    std::vector<std::atomic<int>> runs(count);
    std::atomic<int> badWorker{0};
    const std::function<void(std::size_t, int)> task = [&](std::size_t i, int worker) {
        if (worker < 0 || worker >= pool.size()) badWorker.fetch_add(1);
        runs[i].fetch_add(1);
    };
    pool.forEach(count, task, nullptr, order);
    // Read right after the call: a task still running would show here.
    for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(runs[i].load(), 1) << "task " << i << " of " << count;
    EXPECT_EQ(badWorker.load(), 0);
}

TEST(ThreadPool, EveryTaskRunsOnceAcrossManyCallsOfMixedSizes) {
    for (int threads : {1, 2, 4, 15}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        ThreadPool pool(threads);
        EXPECT_EQ(pool.size(), threads);
        // Back-to-back calls, most smaller than the thread count: threads late from one
        // call must not take or repeat a task of the next.
        const std::size_t sizes[] = {0, 1, 2, 3, 15, 16, 100, 1, 7, 1000};
        // Both ways of handing out tasks, in turn and mixed: a call in increasing order
        // leaves the threads' shares empty, the next call fills them again.
        for (int round = 0; round < 300; ++round) {
            const auto order = round % 3 == 1 ? ThreadPool::Order::kIncreasing : ThreadPool::Order::kShares;
            expectEveryTaskOnce(pool, sizes[round % 10], order);
        }
    }
}

TEST(ThreadPool, WorkersThatFellAsleepWakeForTheNextCall) {
    ThreadPool pool(4);
    for (int round = 0; round < 3; ++round) {
        // Well beyond the time a worker spins before it sleeps.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::atomic<int> others{0};
        // Each task waits a little, so that one thread alone would not take them all.
        const std::function<void(std::size_t, int)> task = [&](std::size_t, int worker) {
            if (worker != 0) others.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        };
        pool.forEach(40, task);
        EXPECT_GT(others.load(), 0) << "no worker woke in round " << round;
    }
}

TEST(ThreadPool, BusySecondsCountEveryThreadsTasksAndNotTheTimeBetweenCalls) {
    // One thread (the tasks run inline) and several (most run on the workers).
    for (int threads : {1, 4}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        ThreadPool pool(threads);
        (void)pool.takeBusySeconds();
        const std::function<void(std::size_t, int)> slow = [](std::size_t, int) {
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        };
        pool.forEach(12, slow);
        pool.forEach(1, slow);
        EXPECT_GE(pool.takeBusySeconds(), 13 * 0.003) << "a thread's tasks went uncounted";
        // What the threads do between calls is not work, and a take starts afresh.
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        const std::function<void(std::size_t, int)> quick = [](std::size_t, int) {};
        pool.forEach(8, quick);
        EXPECT_LT(pool.takeBusySeconds(), 0.03);
        EXPECT_EQ(pool.takeBusySeconds(), 0.0);
    }
}

TEST(ThreadPool, ALimitKeepsTheCallsOnItsThreadsAndTheOthersWakeWhenItRises) {
    ThreadPool pool(6);
    // Limits in turn, with pauses long enough for every worker to fall asleep: a worker
    // left out sleeps through the calls, and must wake once a call counts on it again.
    const int limits[] = {2, 6, 1, 3, 0, 4, 6};
    for (int round = 0; round < 14; ++round) {
        const int limit = limits[round % 7];
        const int expected = limit == 0 ? 6 : limit;
        pool.limit(limit);
        ASSERT_EQ(pool.active(), expected);
        if (round % 2 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        for (int call = 0; call < 50; ++call) {
            std::vector<std::atomic<int>> runs(64);
            std::atomic<int> highest{0};
            std::atomic<int> others{0};
            const std::function<void(std::size_t, int)> task = [&](std::size_t i, int worker) {
                int seen = highest.load();
                while (worker > seen && !highest.compare_exchange_weak(seen, worker)) {
                }
                if (worker != 0) others.fetch_add(1);
                runs[i].fetch_add(1);
                if (call == 0) std::this_thread::sleep_for(std::chrono::microseconds(500));
            };
            pool.forEach(runs.size(), task, nullptr, call % 2 == 0 ? ThreadPool::Order::kShares
                                                                   : ThreadPool::Order::kIncreasing);
            for (auto& r : runs) ASSERT_EQ(r.load(), 1);
            ASSERT_LT(highest.load(), expected) << "a worker beyond the limit of " << limit << " took a task";
            // Tasks that wait leave work for the workers the limit keeps, asleep or not.
            if (call == 0 && expected > 1) {
                EXPECT_GT(others.load(), 0) << "no worker woke with a limit of " << limit;
            }
        }
        std::atomic<int> parts{0};
        pool.forRanges(100, [&](std::size_t, std::size_t, int) { parts.fetch_add(1); });
        EXPECT_EQ(parts.load(), expected);
    }
}

TEST(ThreadPool, TheWorkAlongsideRunsOnceOnTheCallingThread) {
    ThreadPool pool(4);
    const std::thread::id caller = std::this_thread::get_id();
    for (std::size_t count : {0, 1, 50}) {
        int alongsideRuns = 0;
        bool onCaller = false;
        const std::function<void()> alongside = [&] {
            ++alongsideRuns;
            onCaller = std::this_thread::get_id() == caller;
        };
        std::atomic<std::size_t> ran{0};
        const std::function<void(std::size_t, int)> task = [&](std::size_t, int) { ran.fetch_add(1); };
        pool.forEach(count, task, &alongside);
        EXPECT_EQ(alongsideRuns, 1) << count << " tasks";
        EXPECT_TRUE(onCaller);
        EXPECT_EQ(ran.load(), count);
    }
}

TEST(ThreadPool, AThrowingTaskIsRethrownAfterTheOthersEndAndThePoolStaysUsable) {
    ThreadPool pool(4);
    for (int round = 0; round < 20; ++round) {
        std::atomic<int> running{0};
        std::atomic<int> stillRunningAtReturn{0};
        const std::function<void(std::size_t, int)> task = [&](std::size_t i, int) {
            running.fetch_add(1);
            if (i == 5) {
                running.fetch_sub(1);
                throw std::runtime_error("task 5 failed");
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            running.fetch_sub(1);
        };
        const auto order = round % 2 == 0 ? ThreadPool::Order::kShares : ThreadPool::Order::kIncreasing;
        try {
            pool.forEach(200, task, nullptr, order);
            ADD_FAILURE() << "the exception was lost";
        } catch (const std::runtime_error& e) {
            stillRunningAtReturn = running.load();
            EXPECT_STREQ(e.what(), "task 5 failed");
        }
        EXPECT_EQ(stillRunningAtReturn.load(), 0) << "a task outlived the call";
        expectEveryTaskOnce(pool, 64, ThreadPool::Order::kShares);
    }
}

// In a child of fork() the pool's workers are gone: every call must still run each
// task once (on the calling thread) and the pool must go away without waiting for
// them. ThreadSanitizer does not follow a multi-threaded fork, so this runs elsewhere.
#if !defined(__SANITIZE_THREAD__)
TEST(ThreadPool, TheWaitingCallerKeepsAskingUntilTheOthersEnd) {
    // The workers' tasks end only once the calling thread, out of tasks, has called
    // whileWaiting: a caller that only spun would leave them to time out.
    ThreadPool pool(4);
    std::atomic<bool> asked{false};
    std::atomic<int> timedOut{0};
    std::atomic<int> calls{0};
    std::thread::id askedOn;
    const std::thread::id caller = std::this_thread::get_id();
    const std::function<void()> whileWaiting = [&] {
        askedOn = std::this_thread::get_id();
        calls.fetch_add(1);
        asked.store(true);
    };
    std::atomic<int> onWorkers{0};
    pool.forEach(64, [&](std::size_t, int worker) {
        if (worker == 0) {
            // Slow enough for the workers to wake and take tasks of their own.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            return;
        }
        onWorkers.fetch_add(1);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!asked.load()) {
            if (std::chrono::steady_clock::now() > until) {
                timedOut.fetch_add(1);
                return;
            }
            std::this_thread::yield();
        }
    }, nullptr, ThreadPool::Order::kShares, &whileWaiting);
    ASSERT_GT(onWorkers.load(), 0) << "no worker took a task";
    EXPECT_EQ(timedOut.load(), 0);
    EXPECT_GE(calls.load(), 1);
    EXPECT_EQ(askedOn, caller);
}

TEST(ThreadPool, WorksInAChildOfFork) {
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer's own allocator is not safe in a child forked from a process with
    // running threads (with the graphics libraries loaded, the child hangs inside it); the
    // release and native builds run this test.
    GTEST_SKIP() << "fork of a threaded process under AddressSanitizer";
#endif
    ThreadPool pool(4);
    expectEveryTaskOnce(pool, 100, ThreadPool::Order::kShares);  // the workers are running
    // Let the workers fall asleep on the pool's condition variable: the child inherits it
    // with waiters that do not exist there, and must not wait for them.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int status = 0;
        for (std::size_t count : {std::size_t{1}, std::size_t{7}, std::size_t{1000}}) {
            std::vector<int> runs(count, 0);
            pool.forEach(count, [&](std::size_t i, int worker) {
                if (worker != 0) status = 2;
                ++runs[i];
            });
            for (int r : runs) status |= r == 1 ? 0 : 3;
        }
        { ThreadPool gone(3); }  // made and destroyed in the child: an ordinary pool
        pool.~ThreadPool();      // must not wait for the parent's workers
        _exit(status);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child did not end normally";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    expectEveryTaskOnce(pool, 100, ThreadPool::Order::kIncreasing);  // the parent's pool is intact
}

TEST(ThreadPool, DefaultSizeIsTheProcessesCpuAffinity) {
    // In a child restricted to one CPU, as a batch scheduler restricts a job.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(static_cast<int>(sched_getcpu() < 0 ? 0 : sched_getcpu()), &one);
        if (sched_setaffinity(0, sizeof one, &one) != 0) _exit(77);
        _exit(defaultThreadCount() == 1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "the CPU affinity cannot be set here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    EXPECT_EQ(defaultThreadCount(), CPU_COUNT(&allowed));
}
#endif

}  // namespace
}  // namespace darvolune
