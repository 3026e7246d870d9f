#pragma once
// How the C library's allocator gives freed memory back to the system.

#include <cstddef>

namespace darvolune {

// Blocks from this size up are mapped on their own and unmapped when freed.
inline constexpr std::size_t kOwnMappingBytes = std::size_t{128} << 10;

// Makes the allocator return freed memory: blocks of kOwnMappingBytes and more are
// mapped on their own, and the free space at the top of a heap is given back once it
// exceeds that size. By default the allocator raises both limits to the size of the
// largest block freed so far: after one half of the matrix or one buffer of the reader
// is freed, every thread's heap keeps megabytes it no longer uses, and a run on many
// threads holds several times the memory it needs. Affects the whole process; returns
// false where the allocator has no such settings (nothing changes then).
bool returnFreedMemory();

// Gives the pages of every heap that no block uses back to the system now, those between
// blocks in use as well (the limits above only let the allocator give back the free end
// of a heap). For a thread that has freed megabytes of scratch below a block it keeps.
// Affects no block in use; does nothing where the allocator has no such call, or under a
// sanitizer (whose own heap it would not reach).
void releaseFreePages();

}  // namespace darvolune
