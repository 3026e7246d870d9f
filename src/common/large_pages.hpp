#pragma once
// Storage for the data matrix: large blocks are placed on 2 MiB boundaries and the
// kernel is asked to back them with large pages. The engines read the rows of a group,
// scattered over the whole matrix, every iteration; with 4 KiB pages nearly every such
// row costs a walk of the page tables, with 2 MiB pages a 16 MB matrix needs 8 entries.
// Small blocks come from the ordinary allocator. Only where the memory lies changes.
#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>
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

    // resize(n) and the size constructor leave a number or a flag unset (default-initialised)
    // instead of writing 0 into it: whoever makes room fills every element it added (the
    // reader's rows are parsed into memory that the threads parsing them touch first, not
    // cleared by one thread before). assign(n, value) and the rest set them as usual.
    template <class U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
        if constexpr (std::is_trivially_default_constructible_v<U>) {
            ::new (static_cast<void*>(p)) U;
        } else {
            ::new (static_cast<void*>(p)) U();
        }
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }

    template <class U>
    bool operator==(const LargePageAllocator<U>&) const noexcept {
        return true;
    }
};

template <class T>
using LargeVector = std::vector<T, LargePageAllocator<T>>;

}  // namespace darvolune
