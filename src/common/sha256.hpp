#pragma once
// SHA-256 of a stream of bytes: the fingerprint of the data file in the parts of a
// sharded estimation, computed by Nettle (a small library, about 0.3 MiB, that uses the
// processor's SHA instructions where it has them).
#include <nettle/sha2.h>

#include <cstddef>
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
    sha256_ctx context_;
};

}  // namespace darvolune
