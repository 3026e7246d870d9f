#include "common/large_pages.hpp"

#include <cstdint>
#include <cstdlib>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace darvolune {

namespace {
constexpr std::size_t kLargePage = std::size_t{2} << 20;
// Below this a block takes the ordinary allocator: a large page would mostly be waste.
constexpr std::size_t kLargeBlock = std::size_t{4} << 20;
}  // namespace

#if defined(__linux__)
namespace {

std::size_t pageRounded(std::size_t bytes) {
    constexpr std::size_t kPage = 4096;
    return (bytes + kPage - 1) / kPage * kPage;
}

}  // namespace
#endif

// On Linux a large block is a mapping of its own, placed on a large page's boundary:
// released, it goes back to the system at once. From the ordinary allocator a block of
// up to 32 MiB, once one had been released, would come from an arena that keeps it when
// it is released (its thresholds follow the largest block released), and the estimation's
// halves, made and released repetition after repetition, would stay resident twice.
void* allocateLarge(std::size_t bytes) {
    if (bytes < kLargeBlock) return ::operator new(bytes == 0 ? 1 : bytes);
#if defined(__linux__)
    const std::size_t length = pageRounded(bytes);
    if (length > static_cast<std::size_t>(-1) - kLargePage) throw std::bad_alloc();
    void* mapped = mmap(nullptr, length + kLargePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    // Only the aligned part is kept: the pages before and after it are unmapped.
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = (start + kLargePage - 1) / kLargePage * kLargePage;
    const std::size_t head = aligned - start;
    const std::size_t tail = kLargePage - head;
    if (head > 0) munmap(mapped, head);
    if (tail > 0) munmap(reinterpret_cast<void*>(aligned + length), tail);
    void* p = reinterpret_cast<void*>(aligned);
#if defined(MADV_HUGEPAGE)
    // Only advice, and only for the whole large pages of the block: the rest of the last
    // one would be resident for nothing. Where the kernel has no large page to give,
    // ordinary pages serve.
    madvise(p, bytes / kLargePage * kLargePage, MADV_HUGEPAGE);
#endif
    return p;
#else
    void* p = nullptr;
    if (posix_memalign(&p, kLargePage, bytes) != 0) throw std::bad_alloc();
    return p;
#endif
}

void releaseLarge(void* p, std::size_t bytes) noexcept {
    if (p == nullptr) return;
    if (bytes < kLargeBlock) {
        ::operator delete(p);
        return;
    }
#if defined(__linux__)
    munmap(p, pageRounded(bytes));
#else
    std::free(p);
#endif
}

}  // namespace darvolune
