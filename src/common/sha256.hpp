#pragma once
// SHA-256 (FIPS 180-4) of a stream of bytes: the fingerprint of the data file in the
// parts of a sharded estimation. The system's cryptography library (libcrypto.so.3, the
// processor's SHA instructions where it has them) is loaded when a digest is first
// computed, not linked: linked, it is loaded into every process, about 1.5 MiB resident,
// for this alone. Without it the digest is computed here, the same digest more slowly.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace darvolune {

class Sha256 {
public:
    enum class Engine { kBest, kOwn };  // the library's when it loads, or this code's
    explicit Sha256(Engine engine = Engine::kBest);
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    // Appends `size` bytes to the message.
    void add(const void* data, std::size_t size);
    // The digest of the message so far, 64 lower-case hexadecimal digits; ends the digest
    // (add() is not called after it).
    std::string hex();
    // True when the library computes the digest.
    bool byLibrary() const { return context_ != nullptr; }

private:
    void compress(const unsigned char* block);

    void* context_ = nullptr;  // the library's digest context; nullptr: this code's

    std::array<std::uint32_t, 8> state_;
    std::array<unsigned char, 64> pending_{};  // the bytes of an incomplete block
    std::size_t pendingSize_ = 0;
    std::uint64_t length_ = 0;  // bytes added
};

}  // namespace darvolune
