#pragma once
// L'Ecuyer and Cote's combined multiplicative congruential generator with 32 virtual
// generators spaced 2^50 steps apart, each divided into blocks of 2^30 steps. All
// arithmetic is on signed 32-bit integers and never leaves their range. The state is
// a value: every thread that draws owns its own generator.
#include <array>
#include <cstdint>

namespace darvolune {

class RandomGenerator {
public:
    // The two seeds of a virtual generator, stepped by next(): one step of the combined
    // generator, a value in [1, 2147483562].
    struct Stream {
        std::int32_t s1;
        std::int32_t s2;

        // s1 <- 40014 s1 mod 2147483563 and s2 <- 40692 s2 mod 2147483399: the products
        // fit in 64 bits, so the remainders are exact (the values of the generator's
        // own overflow-free steps).
        std::int32_t next() {
            s1 = static_cast<std::int32_t>(static_cast<std::uint64_t>(s1) * 40014u % 2147483563u);
            s2 = static_cast<std::int32_t>(static_cast<std::uint64_t>(s2) * 40692u % 2147483399u);
            std::int32_t z = s1 - s2;
            if (z < 1) z += 2147483562;
            return z;
        }
        // The seeds after `steps` calls of next(), found in a few multiplications: each
        // seed times its multiplier to the power steps, modulo its modulus, exactly.
        Stream advanced(std::uint64_t steps) const;
    };

    // Steps the current virtual generator once; a value in [1, 2147483562]. Sets the
    // constants and the default seeds (1234567890, 123456789) on first use.
    std::int32_t nextGeneratorValue();
    // For a run of draws with the seeds in registers: takeStream() does the first-use
    // setup of nextGeneratorValue and returns the current generator's seeds; after any
    // number of next() on them, putStream() stores them back. The values are those of as
    // many nextGeneratorValue() calls.
    Stream takeStream();
    void putStream(const Stream& stream);
    // Re-positions the current virtual generator: -1 first block, 0 start of the
    // current block, 1 next block.
    void INITGN(std::int32_t isdtyp);
    void initGeneratorConstants();
    // Seeds all 32 virtual generators from one pair.
    void seedAllGenerators(std::int32_t seed1, std::int32_t seed2);
    // getset 0: *g = current generator number; otherwise the generator *g becomes current.
    void GSCGN(std::int32_t getset, std::int32_t* g);
    void getSetConstantsReady(std::int32_t getset, std::int32_t* value);
    void getSetSeedsSet(std::int32_t getset, std::int32_t* value);

private:
    struct VirtualGenerator {
        std::int32_t initialSeed[2] = {0, 0};
        std::int32_t blockSeed[2] = {0, 0};
        std::int32_t currentSeed[2] = {0, 0};
    };
    VirtualGenerator& current() { return generators_[static_cast<std::size_t>(currentGenerator_ - 1)]; }

    std::array<VirtualGenerator, 32> generators_{};
    std::int32_t currentGenerator_ = 1;
    std::int32_t constantsReady_ = 0;
    std::int32_t seedsSet_ = 0;
    std::int32_t modulus_[2] = {0, 0};
    std::int32_t multiplier_[2] = {0, 0};
    std::int32_t blockMultiplier_[2] = {0, 0};
    std::int32_t generatorMultiplier_[2] = {0, 0};
    std::int32_t numberOfGenerators_ = 0;
};

// (a x s) mod m without overflow, for 0 < a < m, 0 < s < m, m < 2^31; other
// arguments end the program with the generator's abort message.
std::int32_t mltmod(std::int32_t a, std::int32_t s, std::int32_t m);

}  // namespace darvolune
