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

// The large pages of a block from allocateLarge that threads fill side by side from its
// start on, backed before the threads reach them, each page by one thread. Threads that
// first touch one large page at the same time each get a cleared 2 MiB page of their own
// from the kernel, and all but one give theirs back (a kernel short of free large pages
// may compact memory for each). While this machine's memory was slow to clear, the
// reader's rows on 15 threads took 6 to 34 ms (20000 x 100 values) and 15 to 122 ms
// (20000 x 400), and 6 to 14 and 14 to 31 ms with the pages backed ahead; with its
// memory quick to clear, both take the same. Backing a page writes one of its bytes, so
// only room whose every element is written before it is read may be given (the reader's
// room for its rows). A block too small for large pages has no page to back.
class LargePagesAhead {
public:
    struct Pages {
        std::size_t first = 0;
        std::size_t last = 0;  // one past the last
        std::size_t size() const { return last - first; }
    };

    LargePagesAhead() = default;
    LargePagesAhead(void* block, std::size_t bytes);

    const void* block() const { return block_; }
    // The end of the pages handed out, in bytes from the block's start.
    std::size_t end() const;
    // The pages that hold some of the block's first `end` bytes and were not handed out
    // before; handed out from now on.
    Pages upTo(std::size_t end);
    // Backs a page handed out (on any thread).
    void back(std::size_t page) const;

private:
    unsigned char* block_ = nullptr;
    std::size_t pages_ = 0;  // the block's whole large pages (those advised)
    std::size_t next_ = 0;   // the first page not handed out
};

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
    // reader's rows are parsed into memory that is never cleared by one thread before:
    // the parsing threads touch it first, or, on several threads, LargePagesAhead's tasks
    // side by side). assign(n, value) and the rest set them as usual.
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
