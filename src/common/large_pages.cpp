#include "common/large_pages.hpp"

#include <algorithm>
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

LargePagesAhead::LargePagesAhead(void* block, std::size_t bytes) : block_(static_cast<unsigned char*>(block)) {
    // allocateLarge places a large block on a page boundary and advises its whole pages.
    if (block != nullptr && bytes >= kLargeBlock) pages_ = bytes / kLargePage;
}

LargePagesAhead::Pages LargePagesAhead::upTo(std::size_t end) {
    const std::size_t last = std::min(pages_, end / kLargePage + (end % kLargePage != 0 ? 1 : 0));
    Pages pages{next_, std::max(next_, last)};
    next_ = pages.last;
    return pages;
}

std::size_t LargePagesAhead::end() const { return next_ * kLargePage; }

void LargePagesAhead::back(std::size_t page) const {
    // Written through a volatile access, so that the store is made although nothing reads it.
    *static_cast<volatile unsigned char*>(block_ + page * kLargePage) = 0;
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
