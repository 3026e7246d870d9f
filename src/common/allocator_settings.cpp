#include "common/allocator_settings.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

// Under a sanitizer the heap is the sanitizer's own: glibc's allocator is never set up,
// and its trim would set it up from several threads at once (a race inside glibc that
// crashed the estimation's engine calls under AddressSanitizer now and then).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define DARVOLUNE_SANITIZER_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define DARVOLUNE_SANITIZER_HEAP 1
#endif
#endif

namespace darvolune {

bool returnFreedMemory() {
#if defined(__GLIBC__)
    // Setting either limit also stops the allocator from moving them.
    const int bytes = static_cast<int>(kOwnMappingBytes);
    const bool mapped = mallopt(M_MMAP_THRESHOLD, bytes) == 1;
    const bool trimmed = mallopt(M_TRIM_THRESHOLD, bytes) == 1;
    // No spare room kept at the top of a heap beyond what its blocks need: by default
    // 128 KiB stay behind on every thread's heap each time it is trimmed.
    const bool padded = mallopt(M_TOP_PAD, 0) == 1;
    return mapped && trimmed && padded;
#else
    return false;
#endif
}

void releaseFreePages() {
#if defined(__GLIBC__) && !defined(DARVOLUNE_SANITIZER_HEAP)
    (void)malloc_trim(0);
#endif
}

}  // namespace darvolune
