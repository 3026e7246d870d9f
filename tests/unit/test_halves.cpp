// The estimation's halves: the shuffled rows of each repetition, at most one training half
// and one test half at once, freed by their last user, and no one left waiting once a
// task has failed.
#include <gtest/gtest.h>

#include <cstring>
#include <chrono>
#include <exception>
#include <future>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/error.hpp"
#include "common/thread_pool.hpp"
#include "estimation/halves.hpp"
#include "estimation/memory_budget.hpp"
#include "test_data.hpp"

namespace darvolune {
namespace {

using testdata::NA;

// rows x cols values, about one in seven missing, so that the mask and the row flags matter.
ValueMatrix someData(int rows, int cols, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> value(-3.0, 3.0);
    std::vector<std::vector<double>> values(static_cast<std::size_t>(rows));
    for (auto& row : values) {
        for (int j = 0; j < cols; ++j) row.push_back(rng() % 7 == 0 ? NA : value(rng));
    }
    return testdata::matrixFromRows(values, cols);
}

std::vector<std::vector<std::int32_t>> shuffles(int repetitions, int rows, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::vector<std::vector<std::int32_t>> index(static_cast<std::size_t>(repetitions));
    for (auto& order : index) {
        order.resize(static_cast<std::size_t>(rows));
        std::iota(order.begin(), order.end(), 0);
        std::shuffle(order.begin(), order.end(), rng);
    }
    return index;
}

// Row i of the half is row order[first + i] of the data: values (bit for bit), mask, flag.
::testing::AssertionResult holdsRows(const MatrixView& half, const MatrixView& data,
                                     const std::vector<std::int32_t>& order, int first, int rows) {
    if (half.rows != rows || half.cols != data.cols) return ::testing::AssertionFailure() << "wrong shape";
    const std::size_t d = static_cast<std::size_t>(data.cols);
    for (int i = 0; i < rows; ++i) {
        const std::size_t from = static_cast<std::size_t>(order[static_cast<std::size_t>(first + i)]);
        const std::size_t to = static_cast<std::size_t>(i);
        if (std::memcmp(half.values + to * d, data.values + from * d, d * sizeof(double)) != 0 ||
            std::memcmp(half.mask + to * d, data.mask + from * d, d) != 0 || half.complete[to] != data.complete[from]) {
            return ::testing::AssertionFailure() << "row " << i << " is not data row " << from;
        }
    }
    return ::testing::AssertionSuccess();
}

std::size_t bytesOfRows(int rows, int cols) {
    const std::size_t cells = static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols);
    return cells * sizeof(double) + cells + static_cast<std::size_t>(rows);
}

TEST(RepetitionHalvesTest, EachHalfHoldsItsShuffledRows) {
    struct Case {
        int rows, cols, nTrain;
    };
    // One row, a half of one chunk, halves of several chunks and a last chunk in part,
    // and a test half larger than the training half (an odd count).
    for (const Case c : {Case{2, 3, 1}, Case{40, 5, 20}, Case{601, 4, 300}, Case{1000, 17, 500}}) {
        SCOPED_TRACE("rows " + std::to_string(c.rows) + ", cols " + std::to_string(c.cols));
        const ValueMatrix data = someData(c.rows, c.cols, static_cast<unsigned>(c.rows));
        const auto index = shuffles(3, c.rows, 7);
        RepetitionHalves halves(data.view(), index, c.nTrain, {1, 1, 1});
        for (int r = 0; r < 3; ++r) {
            EXPECT_TRUE(holdsRows(halves.take(RepetitionHalves::kTrain, r), data.view(), index[r], 0, c.nTrain));
            halves.letGo(RepetitionHalves::kTrain, r);
            EXPECT_TRUE(holdsRows(halves.take(RepetitionHalves::kTest, r), data.view(), index[r], c.nTrain,
                                  c.rows - c.nTrain));
            halves.letGo(RepetitionHalves::kTest, r);
        }
        EXPECT_EQ(halves.bytesHeld(), 0u);
    }
}

TEST(RepetitionHalvesTest, FreedByTheLastUserOnly) {
    const ValueMatrix data = someData(300, 6, 1);
    const auto index = shuffles(2, 300, 2);
    RepetitionHalves halves(data.view(), index, 150, {3, 3});
    const std::size_t half = bytesOfRows(150, 6);
    for (int user = 0; user < 3; ++user) (void)halves.take(RepetitionHalves::kTrain, 0);
    (void)halves.take(RepetitionHalves::kTest, 0);
    EXPECT_EQ(halves.bytesHeld(), 2 * half);
    halves.letGo(RepetitionHalves::kTrain, 0);
    halves.letGo(RepetitionHalves::kTrain, 0);
    EXPECT_EQ(halves.bytesHeld(), 2 * half) << "freed before its last user let go";
    EXPECT_TRUE(halves.wouldWait(RepetitionHalves::kTrain, 1));
    EXPECT_FALSE(halves.wouldWait(RepetitionHalves::kTrain, 0));
    halves.letGo(RepetitionHalves::kTrain, 0);
    EXPECT_EQ(halves.bytesHeld(), half) << "the training half outlived its users";
    EXPECT_FALSE(halves.wouldWait(RepetitionHalves::kTrain, 1));
    EXPECT_TRUE(halves.wouldWait(RepetitionHalves::kTest, 1));
    // The next repetition's training half while this one's test half is still in use.
    EXPECT_TRUE(holdsRows(halves.take(RepetitionHalves::kTrain, 1), data.view(), index[1], 0, 150));
    EXPECT_EQ(halves.bytesHeld(), 2 * half);
    for (int user = 0; user < 3; ++user) halves.letGo(RepetitionHalves::kTest, 0);
    EXPECT_EQ(halves.bytesHeld(), half);
}

// Tasks as the estimation runs them, repetition by repetition on many threads: every task
// sees its rows, no more than one half of each kind ever exists, nothing is left at the end.
TEST(RepetitionHalvesTest, ManyThreadsNeverHoldMoreThanOneHalfOfEachKind) {
    constexpr int kRepetitions = 12;
    constexpr int kUsers = 9;
    const ValueMatrix data = someData(501, 9, 3);
    const auto index = shuffles(kRepetitions, 501, 4);
    RepetitionHalves halves(data.view(), index, 250, std::vector<int>(kRepetitions, kUsers));
    ThreadPool pool(8);
    std::vector<char> right(static_cast<std::size_t>(kRepetitions * kUsers), 0);
    pool.forEach(right.size(), [&](std::size_t task, int) {
        const int r = static_cast<int>(task) / kUsers;
        const bool train = holdsRows(halves.take(RepetitionHalves::kTrain, r), data.view(), index[r], 0, 250);
        halves.letGo(RepetitionHalves::kTrain, r);
        const bool test = holdsRows(halves.take(RepetitionHalves::kTest, r), data.view(), index[r], 250, 251);
        halves.letGo(RepetitionHalves::kTest, r);
        right[task] = train && test ? 1 : 0;
    }, nullptr, ThreadPool::Order::kIncreasing);
    for (std::size_t task = 0; task < right.size(); ++task) EXPECT_EQ(right[task], 1) << "task " << task;
    const RepetitionHalves::Peak peak = halves.peak();
    EXPECT_LE(peak.halves, 2);
    EXPECT_LE(peak.bytes, bytesOfRows(250, 9) + bytesOfRows(251, 9));
    EXPECT_EQ(halves.bytesHeld(), 0u);
}

TEST(RepetitionHalvesTest, AFailureReachesEveryTaskThatWaits) {
    const ValueMatrix data = someData(100, 4, 5);
    const auto index = shuffles(2, 100, 6);
    // Two users of repetition 0: the second never comes, as after a failed task.
    RepetitionHalves halves(data.view(), index, 50, {2, 1});
    (void)halves.take(RepetitionHalves::kTrain, 0);
    halves.letGo(RepetitionHalves::kTrain, 0);
    std::string seen;
    std::thread waiting([&] {
        try {
            (void)halves.take(RepetitionHalves::kTrain, 1);  // waits for the user that never comes
            seen = "no failure";
        } catch (const Failure& failure) {
            seen = failure.what();
        }
    });
    halves.abandon(std::make_exception_ptr(Failure("the first task failed")));
    waiting.join();
    EXPECT_EQ(seen, "the first task failed");
    EXPECT_THROW((void)halves.take(RepetitionHalves::kTest, 0), Failure);
}

// A request that must wait is still waiting after a while, and is granted once the
// memory it waits for is given back.
bool stillWaiting(std::future<void>& request) {
    return request.wait_for(std::chrono::milliseconds(50)) == std::future_status::timeout;
}

TEST(MemoryBudgetTest, GrantsWhatFitsAndHoldsBackWhatDoesNot) {
    struct Case {
        const char* what;
        std::size_t held;   // by one engine call first
        std::size_t asked;  // then
        bool engine;        // asked for an engine call (else a half)
        bool waits;
    };
    const std::size_t budget = 1000;
    for (const Case c : {Case{"within the budget", 400, 600, true, false},
                         Case{"a half within the budget", 400, 600, false, false},
                         Case{"a call over the budget while another runs", 400, 601, true, true},
                         Case{"a half over the budget while a call runs", 400, 601, false, true},
                         Case{"a call larger than the budget while another runs", 1, 5000, true, true}}) {
        SCOPED_TRACE(c.what);
        MemoryBudget memory(budget);
        memory.acquire(c.held, true);
        std::future<void> request = std::async(std::launch::async, [&] { memory.acquire(c.asked, c.engine); });
        if (c.waits) {
            EXPECT_TRUE(stillWaiting(request));
            EXPECT_EQ(memory.held(), c.held);
        }
        memory.release(c.held, true);
        request.get();
        EXPECT_EQ(memory.held(), c.asked);
        EXPECT_LE(memory.peak(), std::max(budget, c.asked));
        memory.release(c.asked, c.engine);
        EXPECT_EQ(memory.held(), 0u);
    }
}

TEST(MemoryBudgetTest, TheWorkAlwaysGoesOnOverTheBudget) {
    MemoryBudget memory(100);
    // A call larger than the whole budget runs when no other does, a half when nothing
    // else is held.
    memory.acquire(500, true);
    memory.release(500, true);
    memory.acquire(500, false);
    EXPECT_EQ(memory.held(), 500u);
    // Over the budget, a call still runs while only a half is held...
    memory.acquire(10, true);
    // ... but a second half waits for everything else to be given back.
    std::future<void> half = std::async(std::launch::async, [&] { memory.acquire(80, false); });
    EXPECT_TRUE(stillWaiting(half));
    memory.release(10, true);
    EXPECT_TRUE(stillWaiting(half));
    memory.release(500, false);
    half.get();
    EXPECT_EQ(memory.held(), 80u);
    memory.release(80, false);

    // Once the work has failed, no one waits for memory that may never come back.
    memory.acquire(90, false);
    std::future<void> after = std::async(std::launch::async, [&] { memory.acquire(50, false); });
    EXPECT_TRUE(stillWaiting(after));
    memory.abandon();
    after.get();
    memory.acquire(1000, true);

    MemoryBudget none(0);  // no budget: everything at once
    none.acquire(1000, true);
    none.acquire(1000, false);
    none.acquire(1000, true);
    EXPECT_EQ(none.held(), 3000u);
}

// An ended call's workspace stays with its thread's heap and counts against the budget;
// the thread's next call reuses it; it is given back (one walk over every heap) only
// when a request needs its room, and once when the budget ends. A half let go is given
// back at once.
TEST(MemoryBudgetTest, KeepsEndedCallsWorkspacesUntilTheirRoomIsNeeded) {
    int givenBack = 0;
    {
        MemoryBudget memory(1000, [&] { ++givenBack; });
        // One thread's calls, one after another: the first's workspace serves the next.
        for (const std::size_t bytes : {300u, 200u, 300u}) {
            memory.acquire(bytes, true);
            memory.release(bytes, true);
        }
        EXPECT_EQ(memory.kept(), 300u);
        EXPECT_EQ(memory.held(), 0u);
        // A larger call on the same thread takes the kept 300 and 200 more.
        memory.acquire(500, true);
        EXPECT_EQ(memory.kept(), 0u);
        memory.release(500, true);
        EXPECT_EQ(memory.kept(), 500u);
        // Another thread's call that fits beside the kept bytes: nothing given back.
        std::async(std::launch::async, [&] {
            memory.acquire(500, true);
            memory.release(500, true);
        }).get();
        EXPECT_EQ(memory.kept(), 1000u);
        EXPECT_EQ(givenBack, 0);
        // A call that would not fit beside the other thread's kept bytes, even with this
        // thread's own: they are given back, and it runs at once.
        memory.acquire(600, true);
        EXPECT_EQ(givenBack, 1);
        EXPECT_EQ(memory.kept(), 0u);
        EXPECT_EQ(memory.held(), 600u);
        memory.release(600, true);
        // A half: within the room left beside the kept bytes, nothing given back; let go,
        // everything free is given back at once.
        memory.acquire(400, false);
        EXPECT_EQ(givenBack, 1);
        memory.release(400, false);
        EXPECT_EQ(givenBack, 2);
        EXPECT_EQ(memory.kept(), 0u);
        memory.acquire(100, true);
        memory.release(100, true);
        EXPECT_LE(memory.peak(), 1000u);
    }
    EXPECT_EQ(givenBack, 3);  // the end gives back the 100 still kept

    // Nothing kept at the end: nothing more to give back.
    givenBack = 0;
    {
        MemoryBudget memory(1000, [&] { ++givenBack; });
        memory.acquire(100, false);
        memory.release(100, false);
    }
    EXPECT_EQ(givenBack, 1);  // the half's
}

TEST(RepetitionHalvesTest, AFailureReachesATaskWaitingForTheBudget) {
    const ValueMatrix data = someData(100, 4, 12);
    const auto index = shuffles(1, 100, 13);
    MemoryBudget memory(bytesOfRows(50, 4));
    // Two users of the training half: the second never comes, so the test half, which
    // does not fit beside it, waits for the budget.
    RepetitionHalves halves(data.view(), index, 50, {2}, &memory);
    (void)halves.take(RepetitionHalves::kTrain, 0);
    std::future<std::string> waiting = std::async(std::launch::async, [&] {
        try {
            (void)halves.take(RepetitionHalves::kTest, 0);
            return std::string("no failure");
        } catch (const Failure& failure) {
            return std::string(failure.what());
        }
    });
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    halves.abandon(std::make_exception_ptr(Failure("a run failed")));
    EXPECT_EQ(waiting.get(), "a run failed");
    halves.letGo(RepetitionHalves::kTrain, 0);
    halves.letGo(RepetitionHalves::kTrain, 0);
    EXPECT_EQ(memory.held(), 0u) << "the half's bytes outlived it";
}

TEST(RepetitionHalvesTest, AHalfHoldsItsBytesOfTheBudgetWhileItExists) {
    const ValueMatrix data = someData(300, 6, 8);
    const auto index = shuffles(2, 300, 9);
    MemoryBudget memory(0);
    RepetitionHalves halves(data.view(), index, 150, {1, 1}, &memory);
    EXPECT_EQ(halves.bytesOfHalf(RepetitionHalves::kTrain), bytesOfRows(150, 6));
    (void)halves.take(RepetitionHalves::kTrain, 0);
    (void)halves.take(RepetitionHalves::kTest, 0);
    EXPECT_EQ(memory.held(), 2 * bytesOfRows(150, 6));
    halves.letGo(RepetitionHalves::kTrain, 0);
    EXPECT_EQ(memory.held(), bytesOfRows(150, 6));
    halves.letGo(RepetitionHalves::kTest, 0);
    EXPECT_EQ(memory.held(), 0u);
}

// With a budget of one half, the next repetition's half is made once the current one is
// let go, on every thread: every task sees its rows and at most one half exists at once.
TEST(RepetitionHalvesTest, ATightBudgetKeepsOneHalfAtATime) {
    constexpr int kRepetitions = 6;
    constexpr int kUsers = 5;
    const ValueMatrix data = someData(301, 5, 10);
    const auto index = shuffles(kRepetitions, 301, 11);
    MemoryBudget memory(bytesOfRows(151, 5));
    RepetitionHalves halves(data.view(), index, 150, std::vector<int>(kRepetitions, kUsers), &memory);
    ThreadPool pool(6);
    std::vector<char> right(static_cast<std::size_t>(kRepetitions * kUsers), 0);
    pool.forEach(right.size(), [&](std::size_t task, int) {
        const int r = static_cast<int>(task) / kUsers;
        const bool train = holdsRows(halves.take(RepetitionHalves::kTrain, r), data.view(), index[r], 0, 150);
        halves.letGo(RepetitionHalves::kTrain, r);
        const bool test = holdsRows(halves.take(RepetitionHalves::kTest, r), data.view(), index[r], 150, 151);
        halves.letGo(RepetitionHalves::kTest, r);
        right[task] = train && test ? 1 : 0;
    }, nullptr, ThreadPool::Order::kIncreasing);
    for (std::size_t task = 0; task < right.size(); ++task) EXPECT_EQ(right[task], 1) << "task " << task;
    EXPECT_EQ(halves.peak().halves, 1);
    EXPECT_LE(memory.peak(), bytesOfRows(151, 5));
    EXPECT_EQ(memory.held(), 0u);
}

}  // namespace
}  // namespace darvolune
