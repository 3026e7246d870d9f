/*
 * Draws integers from two combined multiplicative sequences and moves among 32 virtual generators.
 * A draw takes the current generator's seeds as a Stream, steps them and stores them back, setting
 * up constants and default seeds first if needed. Jumps between blocks and generators multiply the
 * seeds through mltmod, while Stream::advanced jumps any number of steps with 64-bit powers.
 * INITGN, takeStream and putStream act on whichever generator is current (1 at the start), so
 * GSCGN must select it before them.
 */
#include "random/generator.hpp"

#include <cstdio>
#include <string>

#include "common/error.hpp"

namespace darvolune {

namespace {
// Stream::next() carries both moduli as literals; the two places must agree, or advanced() would
// land on other seeds than repeated next() calls.
constexpr std::int32_t kModulus1 = 2147483563;
constexpr std::int32_t kModulus2 = 2147483399;
}  // namespace

// Splits a into a1 * 32768 + a0 and builds the product from the high part down: a1 * s, times
// 32768, plus a0 * s, with p brought back to 0..m-1 after each stage. For a = 40014, a1 = 1 and a0
// = 7246.
std::int32_t mltmod(std::int32_t a, std::int32_t s, std::int32_t m) {
    constexpr std::int32_t h = 32768;
    if (!(a > 0 && a < m && s > 0 && s < m)) {
        char values[128];
        std::snprintf(values, sizeof values, " a = %12ld s = %12ld m = %12ld\n", static_cast<long>(a),
                      static_cast<long>(s), static_cast<long>(m));
        throw Abort(std::string(" a, m, s out of order in mltmod - ABORT!") + values +
                        " mltmod requires: 0 < a < m; 0 < s < m",
                    1);
    }
    std::int32_t a0, a1, k, p, q, qh, rh;
    if (a < h) {
        a0 = a;
        p = 0;
    } else {
        a1 = a / h;
        a0 = a - h * a1;
        qh = m / h;
        rh = m - h * qh;
        // From a = 2^30 up, a1 reaches 32768 or more, so 32768 * s is taken first and the rest, at
        // most 32767, is left to the next stage. For a = 2082007225, a1 = 63537 becomes 30769.
        if (a1 >= h) {
            a1 -= h;
            k = s / qh;
            p = h * (s - k * qh) - k * rh;
            while (p < 0) p += m;
        } else {
            p = 0;
        }
        if (a1 != 0) {
            q = m / a1;
            k = s / q;
            p -= k * (m - a1 * q);
            // p must not be positive here: the term added next can be almost m, and the sum could
            // pass 32 bits.
            if (p > 0) p -= m;
            p += a1 * (s - q * k);
            while (p < 0) p += m;
        }
        k = p / qh;
        p = h * (p - k * qh) - k * rh;
        while (p < 0) p += m;
    }
    if (a0 != 0) {
        q = m / a0;
        k = s / q;
        p -= k * (m - a0 * q);
        if (p > 0) p -= m;
        p += a0 * (s - q * k);
        while (p < 0) p += m;
    }
    return p;
}

void RandomGenerator::getSetConstantsReady(std::int32_t getset, std::int32_t* value) {
    if (getset == 0) {
        *value = constantsReady_;
    } else {
        constantsReady_ = *value;
    }
}

void RandomGenerator::getSetSeedsSet(std::int32_t getset, std::int32_t* value) {
    if (getset == 0) {
        *value = seedsSet_;
    } else {
        // Setting ignores *value; the flag only goes from 0 to 1.
        seedsSet_ = 1;
    }
}

void RandomGenerator::GSCGN(std::int32_t getset, std::int32_t* g) {
    if (getset == 0) {
        *g = currentGenerator_;
        return;
    }
    // Generator numbers run from 1 to 32; 0 names no generator and is refused as well.
    if (*g <= 0 || *g > 32) throw Abort(" Generator number out of range in GSCGN", 0);
    currentGenerator_ = *g;
}

void RandomGenerator::initGeneratorConstants() {
    modulus_[0] = kModulus1;
    modulus_[1] = kModulus2;
    multiplier_[0] = 40014;
    multiplier_[1] = 40692;
    blockMultiplier_[0] = 1033780774;
    blockMultiplier_[1] = 1494757890;
    generatorMultiplier_[0] = 2082007225;
    generatorMultiplier_[1] = 784306273;
    numberOfGenerators_ = 32;
    std::int32_t ready = 1;
    getSetConstantsReady(1, &ready);
}

void RandomGenerator::INITGN(std::int32_t isdtyp) {
    std::int32_t ready = 0;
    getSetConstantsReady(0, &ready);
    if (ready == 0) throw Abort(" INITGN called before random number generator  initialized -- abort!\n", 1);
    VirtualGenerator& g = current();
    switch (isdtyp) {
        case -1:
            g.blockSeed[0] = g.initialSeed[0];
            g.blockSeed[1] = g.initialSeed[1];
            break;
        case 0:
            break;
        case 1:
            g.blockSeed[0] = mltmod(blockMultiplier_[0], g.blockSeed[0], modulus_[0]);
            g.blockSeed[1] = mltmod(blockMultiplier_[1], g.blockSeed[1], modulus_[1]);
            break;
        default:
            throw Abort("isdtyp not in range in INITGN\n", 1);
    }
    // Every accepted isdtyp ends at the start of a block, so 0 simply rewinds the draws made
    // since.
    g.currentSeed[0] = g.blockSeed[0];
    g.currentSeed[1] = g.blockSeed[1];
}

void RandomGenerator::seedAllGenerators(std::int32_t seed1, std::int32_t seed2) {
    std::int32_t one = 1;
    getSetSeedsSet(1, &one);
    std::int32_t remembered = 0;
    GSCGN(0, &remembered);
    std::int32_t ready = 0;
    getSetConstantsReady(0, &ready);
    // INITGN aborts without the constants, and the loop below takes its count from them.
    if (ready == 0) initGeneratorConstants();
    generators_[0].initialSeed[0] = seed1;
    generators_[0].initialSeed[1] = seed2;
    INITGN(-1);
    for (std::int32_t g = 2; g <= numberOfGenerators_; ++g) {
        VirtualGenerator& previous = generators_[static_cast<std::size_t>(g - 2)];
        VirtualGenerator& next = generators_[static_cast<std::size_t>(g - 1)];
        // Each pair derives from the one before, so the loop must run upwards. mltmod refuses
        // seeds outside 1..modulus-1: seed1 may be at most 2147483562, seed2 2147483398.
        next.initialSeed[0] = mltmod(generatorMultiplier_[0], previous.initialSeed[0], modulus_[0]);
        next.initialSeed[1] = mltmod(generatorMultiplier_[1], previous.initialSeed[1], modulus_[1]);
        // INITGN works on the current generator, hence the selection here and the caller's choice
        // restored after the loop.
        GSCGN(1, &g);
        INITGN(-1);
    }
    GSCGN(1, &remembered);
}

namespace {
// (a^k x s) mod m by repeated squaring; every product is below 2^62.
std::int32_t powerTimes(std::uint64_t a, std::uint64_t k, std::int32_t s, std::uint64_t m) {
    std::uint64_t result = static_cast<std::uint64_t>(s) % m;
    std::uint64_t base = a % m;
    for (; k > 0; k >>= 1) {
        // For k = 5 (binary 101) the result takes in a and a^4 and skips a^2, giving a^5 * s.
        if ((k & 1) != 0) result = result * base % m;
        base = base * base % m;
    }
    return static_cast<std::int32_t>(result);
}
}  // namespace

RandomGenerator::Stream RandomGenerator::Stream::advanced(std::uint64_t steps) const {
    return Stream{powerTimes(40014, steps, s1, static_cast<std::uint64_t>(kModulus1)),
                  powerTimes(40692, steps, s2, static_cast<std::uint64_t>(kModulus2))};
}

RandomGenerator::Stream RandomGenerator::takeStream() {
    if (constantsReady_ == 0) initGeneratorConstants();
    if (seedsSet_ == 0) seedAllGenerators(1234567890, 123456789);
    const VirtualGenerator& g = current();
    return Stream{g.currentSeed[0], g.currentSeed[1]};
}

// Writes to the generator current now, so the selection must not change between takeStream and
// this call.
void RandomGenerator::putStream(const Stream& stream) {
    VirtualGenerator& g = current();
    g.currentSeed[0] = stream.s1;
    g.currentSeed[1] = stream.s2;
}

std::int32_t RandomGenerator::nextGeneratorValue() {
    Stream stream = takeStream();
    const std::int32_t z = stream.next();
    putStream(stream);
    return z;
}

}  // namespace darvolune
