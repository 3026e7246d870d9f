#include "common/large_pages.hpp"

#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace darvolune {

namespace {
constexpr std::size_t kLargePage = std::size_t{2} << 20;
// Below this a block takes the ordinary allocator: a large page would mostly be waste.
constexpr std::size_t kLargeBlock = std::size_t{4} << 20;
}  // namespace

void* allocateLarge(std::size_t bytes) {
    if (bytes < kLargeBlock) return ::operator new(bytes == 0 ? 1 : bytes);
    void* p = nullptr;
    if (posix_memalign(&p, kLargePage, bytes) != 0) throw std::bad_alloc();
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    // Only advice, and only for the whole large pages of the block: the rest of the last
    // one would be resident for nothing. Where the kernel has no large page to give,
    // ordinary pages serve.
    madvise(p, bytes / kLargePage * kLargePage, MADV_HUGEPAGE);
#endif
    return p;
}

void releaseLarge(void* p, std::size_t bytes) noexcept {
    if (p == nullptr) return;
    if (bytes < kLargeBlock) {
        ::operator delete(p);
    } else {
        std::free(p);
    }
}

}  // namespace darvolune
