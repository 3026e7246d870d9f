#include "common/temporary_files.hpp"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace darvolune {

namespace {

// A run holds a few temporary files at a time (a result, then its picture); the slots
// leave ample room for library users with more.
constexpr int kSlots = 256;

std::atomic<char*> slots[kSlots];
// Set by the first handler to run; from then on no published copy is freed.
std::atomic<bool> handling{false};

static_assert(std::atomic<char*>::is_always_lock_free, "the handler needs lock-free slots");
static_assert(std::atomic<bool>::is_always_lock_free, "the handler needs a lock-free flag");

extern "C" void onTerminationSignal(int signal) {
    if (handling.exchange(true)) {
        // Another thread's handler is removing the files and ends the program.
        for (;;) pause();
    }
    for (std::atomic<char*>& slot : slots) {
        const char* path = slot.load();
        if (path != nullptr) unlink(path);
    }
    _exit(128 + signal);
}

}  // namespace

void removeTemporaryFilesOnSignals() {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, s);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &action, nullptr);
}

bool TemporaryPath::publish(const std::string& path) {
    withdraw();
    path_ = new char[path.size() + 1];
    std::memcpy(path_, path.c_str(), path.size() + 1);
    for (int i = 0; i < kSlots; ++i) {
        char* expected = nullptr;
        // Sequentially consistent: the copy above is complete before a handler can see it.
        if (slots[i].compare_exchange_strong(expected, path_)) {
            slot_ = i;
            return true;
        }
    }
    return false;
}

void TemporaryPath::created() const {
    // Sequentially consistent with the handler's exchange: when this load sees no
    // handler, any later handler finds the slot published before the file was created,
    // and the file with it.
    if (path_ == nullptr || !handling.load()) return;
    unlink(path_);
    for (;;) pause();
}

void TemporaryPath::withdraw() {
    if (slot_ >= 0) {
        slots[slot_].store(nullptr);
        slot_ = -1;
    }
    if (path_ != nullptr) {
        // The store above and a handler's exchange are both sequentially consistent:
        // either the handler finds the slot empty, or this load sees it running (and the
        // copy, which it may be reading, is left to the ending program).
        if (!handling.load()) delete[] path_;
        path_ = nullptr;
    }
}

int publishedTemporaryPaths() {
    int count = 0;
    for (const std::atomic<char*>& slot : slots) count += slot.load() != nullptr ? 1 : 0;
    return count;
}

}  // namespace darvolune
