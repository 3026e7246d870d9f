#pragma once
// SHA-256 (FIPS 180-4) of a stream of bytes: the fingerprint of the data file in the
// parts of a sharded estimation. Computed here rather than by a cryptography library,
// which would be loaded into every process (about 1.5 MiB resident) for this alone.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace darvolune {

class Sha256 {
public:
    Sha256();
    // Appends `size` bytes to the message.
    void add(const void* data, std::size_t size);
    // The digest of the message so far, 64 lower-case hexadecimal digits; ends the digest
    // (add() is not called after it).
    std::string hex();

private:
    void compress(const unsigned char* block);

    std::array<std::uint32_t, 8> state_;
    std::array<unsigned char, 64> pending_{};  // the bytes of an incomplete block
    std::size_t pendingSize_ = 0;
    std::uint64_t length_ = 0;  // bytes added
};

}  // namespace darvolune
