#include "common/allocator_settings.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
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
#if defined(__GLIBC__)
    (void)malloc_trim(0);
#endif
}

}  // namespace darvolune
