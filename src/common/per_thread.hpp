#pragma once
// Scratch arrays of the threads of a pool, one per thread in one allocation, each on
// cache lines of its own. Small arrays allocated one by one lie side by side on the heap
// and share the lines at their ends: every write of one thread then takes the line out
// of the other thread's cache (measured: the sweep's lists and buffers so placed made
// each thread's work about 15% slower on 2 threads).
#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <vector>

namespace darvolune {

inline constexpr std::size_t kCacheLine = 64;

template <class T>
class PerThreadArrays {
    static_assert(std::is_trivially_copyable_v<T> && kCacheLine % sizeof(T) == 0);

public:
    // Arrays of `length` elements for `threads` threads; what they held before is not
    // kept (they are scratch). A copy holds the same elements within its own storage,
    // on lines of their own again from its next resize.
    void resize(std::size_t threads, std::size_t length) {
        constexpr std::size_t perLine = kCacheLine / sizeof(T);
        stride_ = (length + perLine - 1) / perLine * perLine;
        length_ = length;
        threads_ = threads;
        storage_.resize(threads * stride_ + perLine);  // with room to start on a line
        const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(storage_.data());
        offset_ = (kCacheLine - address % kCacheLine) % kCacheLine / sizeof(T);
    }
    T* of(std::size_t thread) { return storage_.data() + offset_ + thread * stride_; }
    const T* of(std::size_t thread) const { return storage_.data() + offset_ + thread * stride_; }
    std::size_t threads() const { return threads_; }
    std::size_t length() const { return length_; }

private:
    std::vector<T> storage_;
    std::size_t stride_ = 0;  // elements from one thread's array to the next: whole lines
    std::size_t offset_ = 0;  // elements before the first line boundary of storage_
    std::size_t length_ = 0;
    std::size_t threads_ = 0;
};

// Storage that starts on a cache line (for arrays whose parts different threads write).
template <class T>
struct LineAlignedAllocator {
    using value_type = T;

    LineAlignedAllocator() = default;
    template <class U>
    LineAlignedAllocator(const LineAlignedAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
        return static_cast<T*>(::operator new(n * sizeof(T), std::align_val_t{kCacheLine}));
    }
    void deallocate(T* p, std::size_t) noexcept { ::operator delete(p, std::align_val_t{kCacheLine}); }

    template <class U>
    bool operator==(const LineAlignedAllocator<U>&) const noexcept {
        return true;
    }
};

template <class T>
using LineVector = std::vector<T, LineAlignedAllocator<T>>;

}  // namespace darvolune
