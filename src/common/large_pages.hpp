#pragma once
// Storage for the data matrix: large blocks are placed on 2 MiB boundaries and the
// kernel is asked to back them with large pages. The engines read the rows of a group,
// scattered over the whole matrix, every iteration; with 4 KiB pages nearly every such
// row costs a walk of the page tables, with 2 MiB pages a 16 MB matrix needs 8 entries.
// Small blocks come from the ordinary allocator. Only where the memory lies changes.
#include <cstddef>
#include <new>
#include <vector>

namespace darvolune {

void* allocateLarge(std::size_t bytes);
void releaseLarge(void* p, std::size_t bytes) noexcept;

template <class T>
struct LargePageAllocator {
    using value_type = T;

    LargePageAllocator() = default;
    template <class U>
    LargePageAllocator(const LargePageAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
        return static_cast<T*>(allocateLarge(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) noexcept { releaseLarge(p, n * sizeof(T)); }

    template <class U>
    bool operator==(const LargePageAllocator<U>&) const noexcept {
        return true;
    }
};

template <class T>
using LargeVector = std::vector<T, LargePageAllocator<T>>;

}  // namespace darvolune
