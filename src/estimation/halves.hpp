#pragma once
// The training and test halves of the estimation's repetitions, as read-only copies shared
// by every task of a repetition. At most one training half and one test half exist at
// any time: the next repetition's training half is made once every task of the current
// one has ended its training run (the first tasks of the next repetition train while the
// last ones of the current repetition test), its test half once every task of the
// current one has ended. The peak is the data and one repetition's halves, on every
// thread count.
//
// A half is copied row by row from the data by every thread that asks for it while it is
// being made, in chunks of rows, into memory that is not cleared first.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <vector>

#include "input/data_matrix.hpp"

namespace darvolune {
class MemoryBudget;
}

namespace darvolune {

class RepetitionHalves {
public:
    enum Kind { kTrain = 0, kTest = 1 };

    // index[r]: the shuffled rows of repetition r, its first nTrain the training half.
    // users[r]: how many tasks take repetition r's halves (each takes each kind once and
    // lets it go once); a repetition without users never has its halves made.
    // budget, when given, is asked for a half's bytes before it is made (and told when it
    // is freed).
    RepetitionHalves(const MatrixView& data, const std::vector<std::vector<std::int32_t>>& index, int nTrain,
                     std::vector<int> users, MemoryBudget* budget = nullptr);
    ~RepetitionHalves();
    RepetitionHalves(const RepetitionHalves&) = delete;
    RepetitionHalves& operator=(const RepetitionHalves&) = delete;

    // The half of repetition r: waits while the other repetition's half of this kind is
    // in use, helps copy it while it is being made. Halves are made in the order of their
    // use, the training half before the test half of each repetition, repetition by
    // repetition, so that a half of an earlier repetition never waits for the budget that
    // a later one holds. A task of a repetition may only wait
    // for the halves of earlier repetitions, so tasks must be started repetition by
    // repetition (every task of r started before any of r + 1). Rethrows the failure
    // given to abandon.
    MatrixView take(Kind kind, int r);
    // Whether take(kind, r) would now wait for another repetition's half to be let go.
    bool wouldWait(Kind kind, int r) const;
    // One user of repetition r is done with its half of this kind; the last one frees it.
    void letGo(Kind kind, int r);
    // A task failed and the others of its repetition may never come: no one waits any more
    // (for a half or for the budget), every waiting and later take rethrows the failure.
    void abandon(std::exception_ptr failure);

    // What has been held: the most halves that existed at once, and the bytes they held.
    struct Peak {
        int halves = 0;
        std::size_t bytes = 0;
    };
    Peak peak() const;
    std::size_t bytesHeld() const;  // now
    std::size_t bytesOfHalf(Kind kind) const;

private:
    struct Slot {
        int repetition = -1;  // -1: empty
        int usersLeft = 0;
        int rows = 0;
        double* values = nullptr;
        std::uint8_t* mask = nullptr;
        std::uint8_t* complete = nullptr;
        std::size_t nextChunk = 0;
        std::size_t chunksDone = 0;
        std::size_t chunks = 0;
        bool ready = false;
    };
    void fill(Slot& slot, Kind kind, std::size_t chunk) const;
    void release(Slot& slot);
    std::size_t bytesOf(int rows) const;
    MatrixView viewOf(const Slot& slot) const;

    const MatrixView data_;
    const std::vector<std::vector<std::int32_t>>& index_;
    const int nTrain_;
    std::vector<int> users_;
    MemoryBudget* const budget_;
    bool reserving_[2] = {false, false};  // a thread waits for the budget to make this kind's half
    std::size_t nextToMake_ = 0;          // the next half to be made: 2 x repetition + kind
    void passMade(std::size_t made);      // the next half to be made after `made`, of a repetition with users
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    Slot slots_[2];
    std::exception_ptr failure_;
    Peak peak_;
};

}  // namespace darvolune
