#include "estimation/halves.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "common/large_pages.hpp"
#include "estimation/memory_budget.hpp"

namespace darvolune {

namespace {

// Rows copied by one thread at a time: large enough that taking a chunk costs nothing,
// small enough that every waiting thread gets a share of a half of a few thousand rows.
constexpr std::size_t kChunkRows = 128;

}  // namespace

RepetitionHalves::RepetitionHalves(const MatrixView& data, const std::vector<std::vector<std::int32_t>>& index,
                                   int nTrain, std::vector<int> users, MemoryBudget* budget)
    : data_(data), index_(index), nTrain_(nTrain), users_(std::move(users)), budget_(budget) {
    // The first half made is the training half of the first repetition with users.
    std::size_t r = 0;
    while (r < users_.size() && users_[r] == 0) ++r;
    nextToMake_ = 2 * r;
}

void RepetitionHalves::passMade(std::size_t made) {
    std::size_t next = made + 1;
    while (next / 2 < users_.size() && users_[next / 2] == 0) next += 2 - next % 2;
    nextToMake_ = next;
}

RepetitionHalves::~RepetitionHalves() {
    for (Slot& slot : slots_) release(slot);
}

std::size_t RepetitionHalves::bytesOf(int rows) const {
    const std::size_t cells = static_cast<std::size_t>(rows) * static_cast<std::size_t>(data_.cols);
    return cells * sizeof(double) + cells + static_cast<std::size_t>(rows);
}

void RepetitionHalves::release(Slot& slot) {
    if (slot.repetition >= 0) {
        releaseLarge(slot.values, bytesOf(slot.rows));
        if (budget_ != nullptr) budget_->release(bytesOf(slot.rows), false);
    }
    slot = Slot{};
}

std::size_t RepetitionHalves::bytesOfHalf(Kind kind) const {
    return bytesOf(kind == kTrain ? nTrain_ : data_.rows - nTrain_);
}

MatrixView RepetitionHalves::viewOf(const Slot& slot) const {
    MatrixView view;
    view.rows = slot.rows;
    view.cols = data_.cols;
    view.values = slot.values;
    view.mask = slot.mask;
    view.complete = slot.complete;
    return view;
}

void RepetitionHalves::fill(Slot& slot, Kind kind, std::size_t chunk) const {
    const std::vector<std::int32_t>& order = index_[static_cast<std::size_t>(slot.repetition)];
    const std::size_t first = kind == kTrain ? 0 : static_cast<std::size_t>(nTrain_);
    const std::size_t width = static_cast<std::size_t>(data_.cols);
    const std::size_t begin = chunk * kChunkRows;
    const std::size_t end = std::min(static_cast<std::size_t>(slot.rows), begin + kChunkRows);
    for (std::size_t i = begin; i < end; ++i) {
        const std::size_t from = static_cast<std::size_t>(order[first + i]);
        std::memcpy(slot.values + i * width, data_.values + from * width, width * sizeof(double));
        std::memcpy(slot.mask + i * width, data_.mask + from * width, width);
        slot.complete[i] = data_.complete[from];
    }
}

MatrixView RepetitionHalves::take(Kind kind, int r) {
    Slot& slot = slots_[kind];
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (failure_) std::rethrow_exception(failure_);
        if (slot.repetition == r) break;
        const std::size_t order = 2 * static_cast<std::size_t>(r) + static_cast<std::size_t>(kind);
        if (slot.repetition < 0 && !reserving_[kind] && order == nextToMake_) {
            // Made here: the memory now, the rows by whoever asks until they are all copied.
            // Its bytes are asked of the budget first, with no lock held: the calls that
            // free memory let their halves go meanwhile.
            const int rows = kind == kTrain ? nTrain_ : data_.rows - nTrain_;
            if (budget_ != nullptr) {
                reserving_[kind] = true;
                lock.unlock();
                budget_->acquire(bytesOf(rows), false);
                lock.lock();
                reserving_[kind] = false;
                if (failure_) {
                    budget_->release(bytesOf(rows), false);
                    changed_.notify_all();
                    std::rethrow_exception(failure_);
                }
            }
            const std::size_t cells = static_cast<std::size_t>(rows) * static_cast<std::size_t>(data_.cols);
            Slot fresh;
            fresh.repetition = r;
            fresh.usersLeft = users_[static_cast<std::size_t>(r)];
            fresh.rows = rows;
            // One block for the values, the mask and the row flags: a large one, given back
            // to the system when released (a mask of a few MiB alone would stay in the
            // allocator's arena of the thread that made it, one per thread in the end).
            fresh.values = static_cast<double*>(allocateLarge(bytesOf(rows)));
            fresh.mask = reinterpret_cast<std::uint8_t*>(fresh.values + cells);
            fresh.complete = fresh.mask + cells;
            fresh.chunks = (static_cast<std::size_t>(rows) + kChunkRows - 1) / kChunkRows;
            fresh.ready = fresh.chunks == 0;
            slot = fresh;
            passMade(order);
            changed_.notify_all();  // those waiting while its bytes were asked for may help copy it
            const int alive = (slots_[0].repetition >= 0 ? 1 : 0) + (slots_[1].repetition >= 0 ? 1 : 0);
            std::size_t held = 0;
            for (const Slot& s : slots_) held += s.repetition >= 0 ? bytesOf(s.rows) : 0;
            peak_.halves = std::max(peak_.halves, alive);
            peak_.bytes = std::max(peak_.bytes, held);
            break;
        }
        changed_.wait(lock);
    }
    while (!slot.ready) {
        if (failure_) std::rethrow_exception(failure_);
        if (slot.nextChunk < slot.chunks) {
            const std::size_t chunk = slot.nextChunk++;
            lock.unlock();
            fill(slot, kind, chunk);  // the slot's storage stays while a chunk is not done
            lock.lock();
            if (++slot.chunksDone == slot.chunks) {
                slot.ready = true;
                changed_.notify_all();
            }
        } else {
            changed_.wait(lock);
        }
    }
    return viewOf(slot);
}

bool RepetitionHalves::wouldWait(Kind kind, int r) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const int held = slots_[kind].repetition;
    return held >= 0 && held != r;
}

void RepetitionHalves::letGo(Kind kind, int r) {
    std::lock_guard<std::mutex> lock(mutex_);
    Slot& slot = slots_[kind];
    if (slot.repetition != r) return;
    if (--slot.usersLeft > 0) return;
    release(slot);
    changed_.notify_all();
}

void RepetitionHalves::abandon(std::exception_ptr failure) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!failure_) failure_ = std::move(failure);
        changed_.notify_all();
    }
    // Whoever waits for the budget to make a half may wait for halves never let go.
    if (budget_ != nullptr) budget_->abandon();
}

RepetitionHalves::Peak RepetitionHalves::peak() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return peak_;
}

std::size_t RepetitionHalves::bytesHeld() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t held = 0;
    for (const Slot& s : slots_) held += s.repetition >= 0 ? bytesOf(s.rows) : 0;
    return held;
}

}  // namespace darvolune
