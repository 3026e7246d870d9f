/*
 * Keeps one running Nettle hash state, fed piece by piece, and spells its digest as text.
 */
#include "common/sha256.hpp"

namespace darvolune {

Sha256::Sha256() { sha256_init(&context_); }

void Sha256::add(const void* data, std::size_t size) {
    sha256_update(&context_, size, static_cast<const std::uint8_t*>(data));
}

std::string Sha256::hex() {
    std::uint8_t digest[SHA256_DIGEST_SIZE];
    // Nettle also resets the context here, so a second hex() would describe an empty message.
    sha256_digest(&context_, SHA256_DIGEST_SIZE, digest);
    static const char digits[] = "0123456789abcdef";
    std::string out(2 * SHA256_DIGEST_SIZE, '0');
    for (std::size_t i = 0; i < SHA256_DIGEST_SIZE; ++i) {
        // High four bits first: 0x3f becomes '3' then 'f'.
        out[2 * i] = digits[digest[i] >> 4];
        out[2 * i + 1] = digits[digest[i] & 15];
    }
    return out;
}

}  // namespace darvolune
