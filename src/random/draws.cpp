#include "random/draws.hpp"

#include <algorithm>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "common/error.hpp"

namespace darvolune {

void seedPair(std::int32_t seed, std::int32_t& seed1, std::int32_t& seed2) {
    std::uint32_t state = static_cast<std::uint32_t>(seed);
    auto step = [&state]() -> std::int32_t {
        state = state * 214013u + 2531011u;
        return static_cast<std::int32_t>((state >> 16) & 32767u);
    };
    seed1 = step();
    seed2 = step();
    // A 0 would end the program inside seedAllGenerators; 32768 is the one value that
    // the 15-bit draw can never give, so no two seeds are made equal by this.
    if (seed1 == 0) seed1 = 32768;
    if (seed2 == 0) seed2 = 32768;
}

void seedRandom(RandomGenerator& rng, std::int32_t seed) {
    std::int32_t seed1 = 0, seed2 = 0;
    seedPair(seed, seed1, seed2);
    rng.seedAllGenerators(seed1, seed2);
}

double uniformRandom(RandomGenerator& rng) {
    return static_cast<double>(rng.nextGeneratorValue()) * 4.656613057E-10;
}

std::int32_t ignuin(RandomGenerator& rng, std::int32_t low, std::int32_t high) {
    constexpr std::int32_t maxnum = 2147483561;
    if (low > high) throw Abort(" low > high in ignuin - ABORT", 1);
    const std::int64_t range = static_cast<std::int64_t>(high) - low;
    if (range > maxnum) throw Abort(" high - low too large in ignuin - ABORT", 1);
    if (low == high) return low;
    const std::int32_t span = static_cast<std::int32_t>(range) + 1;
    const std::int32_t limit = (maxnum / span) * span;
    std::int32_t v;
    do {
        v = rng.nextGeneratorValue() - 1;
    } while (v > limit);
    return low + v % span;
}

void randomPermutationSteps(RandomGenerator& rng, std::span<std::int32_t> values, std::int32_t first,
                            std::int32_t last) {
    const std::int32_t n = static_cast<std::int32_t>(values.size());
    for (std::int32_t i = first; i < last && i <= n; ++i) {
        const std::int32_t j = ignuin(rng, i, n);
        std::swap(values[static_cast<std::size_t>(i - 1)], values[static_cast<std::size_t>(j - 1)]);
    }
}

namespace {
constexpr std::int32_t kMaxnum = 2147483561;  // ignuin's largest range
}  // namespace

void ShuffleDivisors::prepare(std::int32_t n) {
    limit.assign(static_cast<std::size_t>(n) + 1, 0);
    inverse.assign(static_cast<std::size_t>(n) + 1, 0);
    for (std::int32_t span = 1; span <= n; ++span) {
        limit[static_cast<std::size_t>(span)] = (kMaxnum / span) * span;
        inverse[static_cast<std::size_t>(span)] = ~std::uint64_t{0} / static_cast<std::uint64_t>(span) + 1;
    }
}

std::shared_ptr<const ShuffleDivisors> sharedShuffleDivisors(std::int32_t n) {
    static std::mutex mutex;
    static std::weak_ptr<const ShuffleDivisors> largest;
    std::lock_guard<std::mutex> lock(mutex);
    std::shared_ptr<const ShuffleDivisors> table = largest.lock();
    if (table != nullptr && table->size() >= n) return table;
    auto made = std::make_shared<ShuffleDivisors>();
    made->prepare(n);
    if (table == nullptr || made->size() > table->size()) largest = made;
    return made;
}

void randomPermutationSteps(RandomGenerator& rng, std::span<std::int32_t> values, std::int32_t first,
                            std::int32_t last, const ShuffleDivisors& divisors) {
    const std::int32_t n = static_cast<std::int32_t>(values.size());
    if (divisors.size() < n) throw std::logic_error("shuffle divisors prepared for fewer values");
    RandomGenerator::Stream stream = rng.takeStream();
    for (std::int32_t i = first; i < last && i <= n; ++i) {
        // ignuin(i, n): a range of one value draws nothing.
        const std::int32_t span = n - i + 1;
        const std::int32_t j = span > 1 ? divisors.uniform([&stream] { return stream.next(); }, i, span) : i;
        std::swap(values[static_cast<std::size_t>(i - 1)], values[static_cast<std::size_t>(j - 1)]);
    }
    rng.putStream(stream);
}

void skipPermutationSteps(RandomGenerator& rng, std::int32_t n, std::int32_t first, std::int32_t last,
                          const ShuffleDivisors& divisors) {
    if (divisors.size() < n) throw std::logic_error("shuffle divisors prepared for fewer values");
    // Ranges of more than one value draw until a draw is accepted; the last step draws
    // nothing. So the steps begin .. end - 1 draw once each unless a draw is refused
    // (rarely: a chance of the range size in 2^31).
    const std::int32_t begin = std::max(first, 1);
    const std::int32_t end = std::min(last, n);
    RandomGenerator::Stream stream = rng.takeStream();
    std::int32_t at = begin;  // the first step not yet drawn for
    if (end - begin >= 64) {
        // Four stretches of steps drawn side by side, each from the state it would start
        // from if no draw before it were refused (the generator advanced by the steps
        // before it): four independent chains of arithmetic run at once. A refused draw
        // anywhere makes the stretches after it wrong, so then everything is drawn
        // again one by one from the start.
        const std::int32_t length = (end - begin) / 4;
        RandomGenerator::Stream a0 = stream;
        RandomGenerator::Stream a1 = a0.advanced(static_cast<std::uint64_t>(length));
        RandomGenerator::Stream a2 = a1.advanced(static_cast<std::uint64_t>(length));
        RandomGenerator::Stream a3 = a2.advanced(static_cast<std::uint64_t>(length));
        // Limits by step: step i has range size n - i + 1.
        const std::int32_t* limit = divisors.limit.data() + (n + 1);
        bool refused = false;
        for (std::int32_t i = begin; i < begin + length; ++i) {
            const bool r0 = a0.next() - 1 > limit[-i];
            const bool r1 = a1.next() - 1 > limit[-(i + length)];
            const bool r2 = a2.next() - 1 > limit[-(i + 2 * length)];
            const bool r3 = a3.next() - 1 > limit[-(i + 3 * length)];
            refused |= r0 | r1 | r2 | r3;
        }
        if (!refused) {
            stream = a3;
            at = begin + 4 * length;  // the rest of the last stretch, one by one below
        }
    }
    for (std::int32_t i = at; i < end; ++i) {
        const std::int32_t limit = divisors.limit[static_cast<std::size_t>(n - i + 1)];
        while (stream.next() - 1 > limit) {
        }
    }
    rng.putStream(stream);
}

void drawStreamValues(RandomGenerator::Stream& stream, std::span<std::int32_t> out) {
    const std::size_t count = out.size();
    std::size_t at = 0;
    if (count >= 64) {
        // Four independent chains of arithmetic at once, the multiplications of one
        // overlapping the others'.
        const std::size_t length = count / 4;
        RandomGenerator::Stream a0 = stream;
        RandomGenerator::Stream a1 = a0.advanced(length);
        RandomGenerator::Stream a2 = a1.advanced(length);
        RandomGenerator::Stream a3 = a2.advanced(length);
        std::int32_t* o = out.data();
        for (std::size_t i = 0; i < length; ++i) {
            o[i] = a0.next();
            o[i + length] = a1.next();
            o[i + 2 * length] = a2.next();
            o[i + 3 * length] = a3.next();
        }
        stream = a3;
        at = 4 * length;
    }
    for (; at < count; ++at) out[at] = stream.next();
}

DrawsAhead::DrawsAhead(RandomGenerator& rng, std::vector<std::int32_t>& room, std::size_t block)
    : rng_(rng), room_(room), start_(rng.takeStream()), end_(start_) {
    room_.resize(std::max<std::size_t>(block, 1));
    drawStreamValues(end_, room_);
}

void DrawsAhead::refill() {
    start_ = end_;
    drawStreamValues(end_, room_);
    at_ = 0;
}

void DrawsAhead::finish() { rng_.putStream(at_ == room_.size() ? end_ : start_.advanced(at_)); }

void randomPermutation(RandomGenerator& rng, std::span<std::int32_t> values) {
    randomPermutationSteps(rng, values, 1, static_cast<std::int32_t>(values.size()) + 1);
}

}  // namespace darvolune
