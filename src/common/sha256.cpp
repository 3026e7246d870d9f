#include "common/sha256.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "common/error.hpp"

namespace darvolune {

namespace {

constexpr std::uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// The library's digest functions, loaded once; all null when it is not found.
struct Library {
    void* (*newContext)() = nullptr;
    void (*freeContext)(void*) = nullptr;
    const void* (*sha256)() = nullptr;
    int (*init)(void*, const void*, void*) = nullptr;
    int (*update)(void*, const void*, std::size_t) = nullptr;
    int (*final)(void*, unsigned char*, unsigned int*) = nullptr;

    Library() {
        void* handle = dlopen("libcrypto.so.3", RTLD_LAZY | RTLD_LOCAL);
        if (handle == nullptr) return;
        auto symbol = [&](auto& function, const char* name) {
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(handle, name));
            return function != nullptr;
        };
        if (!(symbol(newContext, "EVP_MD_CTX_new") && symbol(freeContext, "EVP_MD_CTX_free") &&
              symbol(sha256, "EVP_sha256") && symbol(init, "EVP_DigestInit_ex") && symbol(update, "EVP_DigestUpdate") &&
              symbol(final, "EVP_DigestFinal_ex"))) {
            newContext = nullptr;  // the handle stays: unloading a library is not worth the risk
        }
    }
};

const Library& library() {
    static const Library loaded;
    return loaded;
}

constexpr std::uint32_t rotateRight(std::uint32_t x, int bits) { return (x >> bits) | (x << (32 - bits)); }

}  // namespace

Sha256::Sha256(Engine engine)
    : state_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19} {
    if (engine == Engine::kOwn) return;
    const Library& lib = library();
    if (lib.newContext == nullptr) return;
    context_ = lib.newContext();
    if (context_ == nullptr) return;
    if (lib.init(context_, lib.sha256(), nullptr) != 1) {
        lib.freeContext(context_);
        context_ = nullptr;  // this code's then
    }
}

Sha256::~Sha256() {
    if (context_ != nullptr) library().freeContext(context_);
}

void Sha256::compress(const unsigned char* block) {
    std::uint32_t w[64];
    for (int t = 0; t < 16; ++t) {
        w[t] = static_cast<std::uint32_t>(block[4 * t]) << 24 | static_cast<std::uint32_t>(block[4 * t + 1]) << 16 |
               static_cast<std::uint32_t>(block[4 * t + 2]) << 8 | static_cast<std::uint32_t>(block[4 * t + 3]);
    }
    for (int t = 16; t < 64; ++t) {
        const std::uint32_t s0 = rotateRight(w[t - 15], 7) ^ rotateRight(w[t - 15], 18) ^ (w[t - 15] >> 3);
        const std::uint32_t s1 = rotateRight(w[t - 2], 17) ^ rotateRight(w[t - 2], 19) ^ (w[t - 2] >> 10);
        w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }
    std::uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
    std::uint32_t e = state_[4], f = state_[5], g = state_[6], h = state_[7];
    for (int t = 0; t < 64; ++t) {
        const std::uint32_t s1 = rotateRight(e, 6) ^ rotateRight(e, 11) ^ rotateRight(e, 25);
        const std::uint32_t choice = (e & f) ^ (~e & g);
        const std::uint32_t t1 = h + s1 + choice + kRound[t] + w[t];
        const std::uint32_t s0 = rotateRight(a, 2) ^ rotateRight(a, 13) ^ rotateRight(a, 22);
        const std::uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
        const std::uint32_t t2 = s0 + majority;
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
    state_[4] += e;
    state_[5] += f;
    state_[6] += g;
    state_[7] += h;
}

void Sha256::add(const void* data, std::size_t size) {
    if (context_ != nullptr) {
        if (size > 0 && library().update(context_, data, size) != 1) throw Failure("cannot compute a SHA-256 digest");
        return;
    }
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    length_ += size;
    if (pendingSize_ > 0) {
        const std::size_t taken = std::min(size, pending_.size() - pendingSize_);
        std::memcpy(pending_.data() + pendingSize_, bytes, taken);
        pendingSize_ += taken;
        bytes += taken;
        size -= taken;
        if (pendingSize_ < pending_.size()) return;
        compress(pending_.data());
        pendingSize_ = 0;
    }
    for (; size >= 64; bytes += 64, size -= 64) compress(bytes);
    if (size > 0) std::memcpy(pending_.data(), bytes, size);
    pendingSize_ = size;
}

std::string Sha256::hex() {
    static const char digits[] = "0123456789abcdef";
    if (context_ != nullptr) {
        unsigned char digest[32];
        unsigned int size = 0;
        if (library().final(context_, digest, &size) != 1 || size != sizeof digest) {
            throw Failure("cannot compute a SHA-256 digest");
        }
        std::string out;
        for (unsigned char byte : digest) {
            out += digits[byte >> 4];
            out += digits[byte & 15];
        }
        return out;
    }
    const std::uint64_t bits = length_ * 8;
    // A 1 bit, zeros up to 8 bytes short of a block's end, then the length in bits.
    unsigned char padding[72] = {0x80};
    const std::size_t zeros = (pendingSize_ < 56 ? 56 : 120) - pendingSize_;
    for (int i = 0; i < 8; ++i) padding[zeros + static_cast<std::size_t>(i)] = static_cast<unsigned char>(bits >> (56 - 8 * i));
    add(padding, zeros + 8);
    std::string out;
    for (std::uint32_t word : state_) {
        for (int shift = 28; shift >= 0; shift -= 4) out += digits[(word >> shift) & 15];
    }
    return out;
}

}  // namespace darvolune
