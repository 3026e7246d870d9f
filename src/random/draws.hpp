#pragma once
// The draws built on the combined generator, and its seeding from one integer.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "random/generator.hpp"

namespace darvolune {

// Reseeds every virtual generator from one integer through two steps of a small
// srand/rand-style generator (state x 214013 + 2531011, bits 16 to 30). A draw of 0
// is replaced by 32768, so that every seed gives a valid pair.
void seedRandom(RandomGenerator& rng, std::int32_t seed);
// The two seeds that seedRandom hands to seedAllGenerators.
void seedPair(std::int32_t seed, std::int32_t& seed1, std::int32_t& seed2);
// A double in (0, 1): nextGeneratorValue() x 4.656613057E-10.
double uniformRandom(RandomGenerator& rng);
// An integer uniformly in [low, high]; low == high draws nothing.
std::int32_t ignuin(RandomGenerator& rng, std::int32_t low, std::int32_t high);
// Fisher-Yates shuffle walking forwards: position i (1-based) is exchanged with
// ignuin(i, n).
void randomPermutation(RandomGenerator& rng, std::span<std::int32_t> values);
// The steps first <= i < last (1-based) of that shuffle: consecutive calls covering
// 1 .. n draw and exchange exactly as one call of randomPermutation.
void randomPermutationSteps(RandomGenerator& rng, std::span<std::int32_t> values, std::int32_t first,
                            std::int32_t last);

// What ignuin works out for every range size of a shuffle of n values, computed once:
// the largest draw it accepts, and a multiplier that gives a draw's remainder by the
// size without a division (exact for every 32-bit draw and size). Each entry depends on
// its range size alone, so a table prepared for n serves every shuffle of n values or
// fewer.
struct ShuffleDivisors {
    std::vector<std::int32_t> limit;     // by range size, 1 .. n
    std::vector<std::uint64_t> inverse;  // by range size: 2^64 / size rounded up, modulo 2^64

    void prepare(std::int32_t n);
    std::int32_t size() const { return limit.empty() ? 0 : static_cast<std::int32_t>(limit.size()) - 1; }
    // ignuin(low, low + span - 1) for 2 <= span <= size() with the generator's values
    // from draw(): a value above the range's largest accepted one is refused and the
    // next taken; the remainder by span from the low 64 bits of the value times the
    // rounded-up inverse.
    template <class Draw>
    std::int32_t uniform(Draw&& draw, std::int32_t low, std::int32_t span) const {
        const std::int32_t largest = limit[static_cast<std::size_t>(span)];
        std::int32_t v;
        do {
            v = draw() - 1;
        } while (v > largest);
        const std::uint64_t fraction = inverse[static_cast<std::size_t>(span)] * static_cast<std::uint64_t>(v);
        return low + static_cast<std::int32_t>((static_cast<unsigned __int128>(fraction) * static_cast<std::uint64_t>(span)) >> 64);
    }
};

// A table for shuffles of at least n values, shared read-only by every caller that holds
// it (12 bytes per value: the engine calls running at once on a matrix and its halves
// need one table, not one each): the largest table still held by anyone when it serves n,
// otherwise a new one for n. Safe to call from any thread.
std::shared_ptr<const ShuffleDivisors> sharedShuffleDivisors(std::int32_t n);

// The same steps, the same draws and the same exchanges, with the divisions of ignuin
// taken from a table prepared for values.size().
void randomPermutationSteps(RandomGenerator& rng, std::span<std::int32_t> values, std::int32_t first,
                            std::int32_t last, const ShuffleDivisors& divisors);

// The draws of those steps for n values, and nothing else: the generator ends where
// randomPermutationSteps would leave it (the same values drawn, the same ones refused),
// but no value is exchanged. For a shuffle whose result may never be needed: it can be
// made later from the generator's state before the steps.
void skipPermutationSteps(RandomGenerator& rng, std::int32_t n, std::int32_t first, std::int32_t last,
                          const ShuffleDivisors& divisors);

// The next out.size() values of the stream, those of as many next() calls, in order;
// the stream ends after them. Long runs are drawn in four stretches side by side, each
// from its own place in the sequence.
void drawStreamValues(RandomGenerator::Stream& stream, std::span<std::int32_t> out);

// The generator's values handed out one at a time from blocks drawn ahead
// (drawStreamValues): the same values as nextGeneratorValue() in the same order. The
// generator itself stands still until finish() moves it past the values handed out, as
// if each had been drawn when it was asked for. room holds the block.
class DrawsAhead {
public:
    DrawsAhead(RandomGenerator& rng, std::vector<std::int32_t>& room, std::size_t block);
    std::int32_t next() {
        if (at_ == room_.size()) refill();
        return room_[at_++];
    }
    void finish();

private:
    void refill();
    RandomGenerator& rng_;
    std::vector<std::int32_t>& room_;
    RandomGenerator::Stream start_;  // before the block's first value
    RandomGenerator::Stream end_;    // after its last
    std::size_t at_ = 0;             // the block's values handed out
};

}  // namespace darvolune
