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
    return mapped && trimmed;
#else
    return false;
#endif
}

}  // namespace darvolune
