// The allocator gives freed memory back: after a large block (a half of the matrix) is
// freed, a heap that held megabytes of small blocks keeps none of them once they are
// freed, on the main thread and on another (whose blocks come from a heap of its own).
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "common/allocator_settings.hpp"
#include "common/large_pages.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace darvolune {
namespace {

#if defined(__GLIBC__)
// Bytes the allocator's heaps hold free after `bytes` of 32 KiB blocks were allocated
// and freed, less those they held free before.
long long freeBytesKeptAfter(std::size_t bytes) {
    const long long before = static_cast<long long>(mallinfo2().fordblks);
    std::vector<void*> blocks;
    blocks.reserve(bytes / (std::size_t{32} << 10) + 1);  // made first: below every block
    for (std::size_t made = 0; made < bytes; made += std::size_t{32} << 10) {
        void* block = std::malloc(std::size_t{32} << 10);
        static_cast<volatile char*>(block)[0] = 1;
        blocks.push_back(block);
    }
    for (void* block : blocks) std::free(block);
    return static_cast<long long>(mallinfo2().fordblks) - before;
}

TEST(AllocatorSettings, FreedMemoryIsGivenBackAfterALargeBlockOnEveryThread) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's allocator replaces the C library's";
#endif
    ASSERT_TRUE(returnFreedMemory());
    // A block as large as a half of a matrix, freed: by default the allocator would
    // then keep up to twice its size free in every heap.
    const std::size_t large = std::size_t{16} << 20;
    void* half = allocateLarge(large);
    static_cast<volatile char*>(half)[0] = 1;
    releaseLarge(half, large);

    const std::size_t small = std::size_t{8} << 20;
    const long long limit = 2 * static_cast<long long>(kOwnMappingBytes) + (std::size_t{64} << 10);
    EXPECT_LE(freeBytesKeptAfter(small), limit);
    long long keptByThread = 0;
    std::thread worker([&] {
        void* own = std::malloc(large);  // the thread's own large block, freed there
        static_cast<volatile char*>(own)[0] = 1;
        std::free(own);
        keptByThread = freeBytesKeptAfter(small);
    });
    worker.join();
    EXPECT_LE(keptByThread, limit);

    // Blocks of the size limit and more are mapped on their own, each given back when freed.
    const long long mappedBefore = static_cast<long long>(mallinfo2().hblkhd);
    void* mapped = std::malloc(kOwnMappingBytes * 4);
    static_cast<volatile char*>(mapped)[0] = 1;
    EXPECT_GE(static_cast<long long>(mallinfo2().hblkhd) - mappedBefore, static_cast<long long>(kOwnMappingBytes * 4));
    std::free(mapped);
    EXPECT_EQ(static_cast<long long>(mallinfo2().hblkhd), mappedBefore);
}
#endif

}  // namespace
}  // namespace darvolune
