// The combined generator, its virtual generators and the draws built on it.
// Expected sequences were computed independently from the recurrences
// s1 <- 40014 s1 mod 2147483563, s2 <- 40692 s2 mod 2147483399, z = s1 - s2 (+ 2147483562 when < 1).
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "random/draws.hpp"
#include "random/generator.hpp"

namespace darvolune {
namespace {

// Pins the combined generator and everything drawn from it to exact expected values, so a change
// in how many generator values are consumed, or in which order, shows up as a failure. Tests seed
// a generator, take values through draws() or a higher-level draw, and then often read one more
// raw value to prove where the generator was left. Abort paths go through expectAbort, which turns
// the thrown Abort into a value whose text and status are compared. Seed 1 stands for the pair 41
// and 18467, so its first values 1397664972, 861238019 and 1517203744 recur as the reference in
// much of the file.
constexpr std::int32_t kM1 = 2147483563;
constexpr std::int32_t kM2 = 2147483399;

// Advances the caller's generator, so a second call continues the sequence where the first
// stopped. Some tests discard the result and use the call just to move the state.
std::vector<std::int32_t> draws(RandomGenerator& rng, int count) {
    std::vector<std::int32_t> out;
    for (int i = 0; i < count; ++i) out.push_back(rng.nextGeneratorValue());
    return out;
}

// Runs `action` and returns the Abort it throws; fails the test when none is thrown.
template <class F>
Abort expectAbort(F action) {
    try {
        action();
    } catch (const Abort& abort) {
        // Returned by value so that the caller can check text and status after the handler has
        // ended.
        return abort;
    } catch (const std::exception& other) {
        ADD_FAILURE() << "expected an Abort, got another exception: " << other.what();
        // ADD_FAILURE records the failure but does not leave the function, so something must still
        // be returned. Status -1 matches neither of the statuses expected here (0 and 1), so the
        // caller's own checks fail too.
        return Abort("", -1);
    }
    ADD_FAILURE() << "expected an Abort, nothing was thrown";
    return Abort("", -1);
}

// Rebuilds the message with the arguments in fixed 12-column fields, wide enough for a 32-bit
// value with its sign. The parameters are long to match %ld; 32-bit arguments widen on the call.
// The line break after m belongs to the expected text.
std::string mltmodAbortText(long a, long s, long m) {
    char values[128];
    std::snprintf(values, sizeof values, " a = %12ld s = %12ld m = %12ld\n", a, s, m);
    return std::string(" a, m, s out of order in mltmod - ABORT!") + values + " mltmod requires: 0 < a < m; 0 < s < m";
}

// ---------------------------------------------------------------------------
// Combined generator

TEST(RandomGeneratorTest, DefaultSeedsGiveTheDocumentedFirstDraws) {
    RandomGenerator rng;
    // Nothing is seeded here, so the first draw has to set up the constants and the default seeds
    // by itself.
    EXPECT_EQ(draws(rng, 3), (std::vector<std::int32_t>{695163044, 696626468, 1059541850}));
}

TEST(RandomGeneratorTest, SeedAllGeneratorsGivesTheDocumentedFirstDraws) {
    RandomGenerator rng;
    rng.seedAllGenerators(41, 18467);
    // First value by hand: s1 = 41 x 40014 = 1640574 and s2 = 18467 x 40692 = 751459164, both
    // below their moduli. The difference is -749818590, and adding 2147483562 gives 1397664972.
    EXPECT_EQ(draws(rng, 3), (std::vector<std::int32_t>{1397664972, 861238019, 1517203744}));
}

TEST(RandomGeneratorTest, ReseedingRestartsTheSequenceWhateverWasDrawnBefore) {
    RandomGenerator rng;
    rng.seedAllGenerators(41, 18467);
    const std::vector<std::int32_t> first = draws(rng, 50);
    rng.seedAllGenerators(12345, 678);
    // An odd detour through other seeds, with its values thrown away: state left over from it
    // would change the 50 draws compared below.
    draws(rng, 17);
    rng.seedAllGenerators(41, 18467);
    EXPECT_EQ(draws(rng, 50), first);
}

TEST(RandomGeneratorTest, DrawsStayInRangeForExtremeSeeds) {
    RandomGenerator rng;
    // Each component is tried at both ends of its valid range. The last pair puts the second
    // modulus in as first seed, which is legal because it is smaller than the first modulus; as
    // second seed it would abort.
    const std::int32_t seeds[][2] = {{1, 1}, {kM1 - 1, kM2 - 1}, {1, kM2 - 1}, {kM1 - 1, 1}, {kM2, 1}};
    for (const auto& pair : seeds) {
        rng.seedAllGenerators(pair[0], pair[1]);
        for (int i = 0; i < 10000; ++i) {
            const std::int32_t z = rng.nextGeneratorValue();
            // ASSERT rather than EXPECT: the first bad value ends the test instead of reporting up
            // to 10000 of them.
            ASSERT_GE(z, 1) << "seeds " << pair[0] << ", " << pair[1] << ", draw " << i;
            ASSERT_LE(z, 2147483562) << "seeds " << pair[0] << ", " << pair[1] << ", draw " << i;
        }
    }
}

TEST(RandomGeneratorTest, EqualComponentsWrapToTheTopOfTheRange) {
    // With equal seeds the first step gives s1 = 40014, s2 = 40692: z = -678 + 2147483562.
    RandomGenerator rng;
    rng.seedAllGenerators(1, 1);
    EXPECT_EQ(rng.nextGeneratorValue(), 2147483562 - 678);
}

TEST(RandomGeneratorTest, IndependentGeneratorsDoNotInterfere) {
    RandomGenerator a;
    RandomGenerator b;
    a.seedAllGenerators(41, 18467);
    std::vector<std::int32_t> fromA;
    std::vector<std::int32_t> fromB;
    // The draws alternate, so state shared between the two objects would disturb both sequences
    // from the first rounds on.
    for (int i = 0; i < 3; ++i) {
        fromA.push_back(a.nextGeneratorValue());
        fromB.push_back(b.nextGeneratorValue());  // never seeded: the default seeds
    }
    EXPECT_EQ(fromA, (std::vector<std::int32_t>{1397664972, 861238019, 1517203744}));
    EXPECT_EQ(fromB, (std::vector<std::int32_t>{695163044, 696626468, 1059541850}));
}

TEST(RandomGeneratorTest, VirtualGeneratorsAreSpacedByTheGeneratorMultiplier) {
    // Generator g starts from (2082007225^(g-1) x 41 mod m1, 784306273^(g-1) x 18467 mod m2).
    RandomGenerator rng;
    rng.seedAllGenerators(41, 18467);
    std::int32_t g = 0;
    // With 0 as first argument the call reads the current generator's number into g; with 1, as
    // below, it selects the generator whose number is passed.
    rng.GSCGN(0, &g);
    EXPECT_EQ(g, 1);  // the current generator is restored after seeding

    std::int32_t two = 2;
    rng.GSCGN(1, &two);
    EXPECT_EQ(draws(rng, 3), (std::vector<std::int32_t>{917815851, 675259591, 1719239395}));

    // 32 is the highest valid number; 33 is among the values that abort further down.
    std::int32_t last = 32;
    rng.GSCGN(1, &last);
    EXPECT_EQ(draws(rng, 3), (std::vector<std::int32_t>{550552423, 162263993, 1498504676}));

    // Generator 1 was not touched by the draws from the others.
    std::int32_t one = 1;
    rng.GSCGN(1, &one);
    EXPECT_EQ(draws(rng, 3), (std::vector<std::int32_t>{1397664972, 861238019, 1517203744}));
}

TEST(RandomGeneratorTest, INITGNRepositionsTheCurrentGenerator) {
    RandomGenerator rng;
    rng.seedAllGenerators(41, 18467);
    // Moves away from the start, so that the repositioning below has something to undo.
    draws(rng, 5);

    rng.INITGN(0);  // start of the current (first) block
    EXPECT_EQ(draws(rng, 3), (std::vector<std::int32_t>{1397664972, 861238019, 1517203744}));

    // The step is counted from the start of the current block, not from the current position: the
    // three draws just made do not shift where the second block begins.
    rng.INITGN(1);  // second block: seeds advanced by 1033780774 and 1494757890
    EXPECT_EQ(draws(rng, 3), (std::vector<std::int32_t>{479093687, 694289020, 1129357961}));
    // Tells 0 apart from -1: after a move to another block, 0 returns to that block's start and
    // not to the initial seeds.
    rng.INITGN(0);  // back to the start of the second block
    EXPECT_EQ(draws(rng, 3), (std::vector<std::int32_t>{479093687, 694289020, 1129357961}));
    rng.INITGN(1);  // third block
    EXPECT_EQ(draws(rng, 3), (std::vector<std::int32_t>{1309857421, 1062725460, 1364628045}));

    // Called from the third block, so the jump has to go back to the initial seeds and not merely
    // one block down.
    rng.INITGN(-1);  // first block again
    EXPECT_EQ(draws(rng, 3), (std::vector<std::int32_t>{1397664972, 861238019, 1517203744}));
}

TEST(RandomGeneratorTest, ConstantsAndSeedFlags) {
    RandomGenerator rng;
    // A value that is neither flag state, so a call that fails to write its output is noticed. The
    // first argument 0 asks for a read.
    std::int32_t value = -7;
    rng.getSetConstantsReady(0, &value);
    EXPECT_EQ(value, 0);
    value = -7;
    rng.getSetSeedsSet(0, &value);
    EXPECT_EQ(value, 0);

    rng.seedAllGenerators(41, 18467);
    rng.getSetConstantsReady(0, &value);
    EXPECT_EQ(value, 1);
    // Cleared first, so the 1 expected below must have been written by the call and cannot be left
    // over from the previous read.
    value = 0;
    rng.getSetSeedsSet(0, &value);
    EXPECT_EQ(value, 1);

    // Initialising the constants again changes nothing.
    rng.initGeneratorConstants();
    EXPECT_EQ(draws(rng, 3), (std::vector<std::int32_t>{1397664972, 861238019, 1517203744}));
}

// ---------------------------------------------------------------------------
// Aborts of the combined generator

struct SeedAbortCase {
    std::int32_t seed1;
    std::int32_t seed2;
    // The numbers the abort text must show: a is the multiplier of the product that failed, s the
    // rejected seed exactly as it was passed, m the modulus of that component.
    long a;
    long s;
    long m;
};

class SeedAllGeneratorsAbortTest : public testing::TestWithParam<SeedAbortCase> {};

// The seeds are checked by mltmod, when they are multiplied to derive the next virtual generator's
// seeds. The printed multiplier and modulus therefore tell which of the two seeds was bad.
TEST_P(SeedAllGeneratorsAbortTest, InvalidSeedEndsInTheMltmodAbort) {
    const SeedAbortCase& c = GetParam();
    RandomGenerator rng;
    const Abort abort = expectAbort([&] { rng.seedAllGenerators(c.seed1, c.seed2); });
    EXPECT_EQ(std::string(abort.text()), mltmodAbortText(c.a, c.s, c.m));
    EXPECT_EQ(abort.status(), 1);
}

// Valid seeds run from 1 to the modulus less 1, so 0 and the modulus itself are the nearest
// invalid values on either side. Each case has one bad seed, which leaves no doubt about which
// product aborts.
INSTANTIATE_TEST_SUITE_P(Seeds, SeedAllGeneratorsAbortTest,
                         testing::Values(SeedAbortCase{0, 18467, 2082007225, 0, kM1},
                                         SeedAbortCase{41, 0, 784306273, 0, kM2},
                                         SeedAbortCase{-5, 18467, 2082007225, -5, kM1},
                                         SeedAbortCase{kM1, 18467, 2082007225, kM1, kM1},
                                         SeedAbortCase{41, kM2, 784306273, kM2, kM2}));

TEST(RandomGeneratorAbortTest, INITGNBeforeTheConstantsAreSet) {
    RandomGenerator rng;
    // -1 is a valid type once the generator is seeded, so the missing initialisation is the one
    // thing that can cause this abort.
    const Abort abort = expectAbort([&] { rng.INITGN(-1); });
    EXPECT_EQ(std::string(abort.text()), " INITGN called before random number generator  initialized -- abort!\n");
    EXPECT_EQ(abort.status(), 1);
}

TEST(RandomGeneratorAbortTest, INITGNWithAnUnknownType) {
    // The accepted types are -1, 0 and 1. Seeding comes first because an unseeded generator aborts
    // with a different message.
    for (std::int32_t isdtyp : {2, -2, 100}) {
        RandomGenerator rng;
        rng.seedAllGenerators(41, 18467);
        const Abort abort = expectAbort([&] { rng.INITGN(isdtyp); });
        EXPECT_EQ(std::string(abort.text()), "isdtyp not in range in INITGN\n") << isdtyp;
        EXPECT_EQ(abort.status(), 1) << isdtyp;
    }
}

TEST(RandomGeneratorAbortTest, GSCGNWithAGeneratorNumberOutOfRangeExitsWithStatusZero) {
    // The values just beyond the range on either side would catch a bound that is off by one; the
    // integer extremes would catch arithmetic on the number before it is checked.
    for (std::int32_t number : {-1, 33, INT_MAX, INT_MIN}) {
        RandomGenerator rng;
        rng.seedAllGenerators(41, 18467);
        std::int32_t g = number;
        const Abort abort = expectAbort([&] { rng.GSCGN(1, &g); });
        EXPECT_EQ(std::string(abort.text()), " Generator number out of range in GSCGN") << number;
        // The exception among the aborts tested here: the others carry status 1. Callers that look
        // at the status see this one as 0.
        EXPECT_EQ(abort.status(), 0) << number;
    }
}

// ---------------------------------------------------------------------------
// mltmod

struct MltmodCase {
    std::int32_t a;
    std::int32_t s;
    std::int32_t m;
    std::int32_t expected;
};

class MltmodTest : public testing::TestWithParam<MltmodCase> {};

TEST_P(MltmodTest, Product) {
    const MltmodCase& c = GetParam();
    // The factors go into the failure message, so a failing case can be repeated by hand.
    EXPECT_EQ(mltmod(c.a, c.s, c.m), c.expected) << c.a << " x " << c.s << " mod " << c.m;
}

// Small moduli can be checked in the head: 2 x 2 = 4 leaves 1 modulo 3, and 32767 is -1 modulo
// 32768, so its square is 1. For the multiple of 32768, the product is 2^31 = 2147483648, which
// leaves 85 modulo 2147483563. The casts there act on a remainder already below the modulus.
INSTANTIATE_TEST_SUITE_P(
    Examples, MltmodTest,
    testing::Values(
        MltmodCase{40014, 1, kM1, 40014},
        MltmodCase{1, 1, 2, 1},
        MltmodCase{2, 2, 3, 1},
        // The generator multipliers applied to seed 1 give the multipliers themselves.
        MltmodCase{2082007225, 1, kM1, 2082007225}, MltmodCase{784306273, 1, kM2, 784306273},
        // The seeds of generator 2 from 41 and 18467 (a >= 2^30, and a < 2^30 with two base-32768 digits).
        MltmodCase{2082007225, 41, kM1, 1610437268}, MltmodCase{784306273, 18467, kM2, 1155900635},
        // (m - 1)^2 = 1 (mod m).
        MltmodCase{kM1 - 1, kM1 - 1, kM1, 1}, MltmodCase{2147483646, 2147483646, 2147483647, 1},
        // a a multiple of 32768 (low digit 0) and exactly 2^30.
        MltmodCase{32768, 65536, kM1, static_cast<std::int32_t>(32768LL * 65536 % kM1)},
        MltmodCase{1073741824, 3, kM1, static_cast<std::int32_t>(1073741824LL * 3 % kM1)},
        MltmodCase{32767, 32767, 32768, 1}));

TEST(MltmodRandomTest, AgreesWithA64BitComputation) {
    // A fixed seed keeps the run repeatable with a given library. Standard libraries may map the
    // engine's output to a range differently, which does no harm here, as the expected product is
    // computed for each pair.
    std::mt19937_64 source(20240607);
    const std::int32_t moduli[] = {kM1, kM2, 2147483647, 1073741825, 1073741823, 32769, 65537, 1000003, 7};
    for (std::int32_t m : moduli) {
        // From 1 to m - 1, the range mltmod accepts for both factors; 0 or m would abort.
        std::uniform_int_distribution<std::int32_t> any(1, m - 1);
        // Multipliers of at least 2^30 when the modulus allows them.
        std::uniform_int_distribution<std::int32_t> large(std::min<std::int32_t>(1 << 30, m - 1), m - 1);
        for (int i = 0; i < 20000; ++i) {
            // Even turns take a multiplier from the whole range, odd turns a large one. For a
            // modulus of at most 2^30 the lower bound falls back to m - 1, so modulus 7 always
            // gives 6 on odd turns; without that fallback the distribution's bounds would be
            // reversed.
            const std::int32_t a = (i % 2 == 0) ? any(source) : large(source);
            const std::int32_t s = any(source);
            // The cast applies to a before the multiplication. Both factors are below 2^31, so the
            // product stays below 2^62 and fits; multiplied as 32-bit integers it would overflow.
            const auto expected = static_cast<std::int32_t>(static_cast<std::int64_t>(a) * s % m);
            ASSERT_EQ(mltmod(a, s, m), expected) << a << " x " << s << " mod " << m;
        }
    }
}

TEST(MltmodAbortTest, ArgumentsOutOfOrder) {
    // Each row breaks one bound of one argument and keeps the other valid. The modulus plus 10
    // still fits in 32 bits, so it arrives as a positive number that is too large.
    const std::int32_t cases[][3] = {
        {0, 5, kM1}, {kM1, 5, kM1}, {-1, 5, kM1}, {5, 0, kM1}, {5, kM1, kM1}, {5, -3, kM1}, {kM1 + 10, 5, kM1}};
    for (const auto& c : cases) {
        const Abort abort = expectAbort([&] { mltmod(c[0], c[1], c[2]); });
        EXPECT_EQ(std::string(abort.text()), mltmodAbortText(c[0], c[1], c[2]));
        EXPECT_EQ(abort.status(), 1);
    }
}

// ---------------------------------------------------------------------------
// Seeding from one integer

struct SeedPairCase {
    std::int32_t seed;
    std::int32_t seed1;
    std::int32_t seed2;
};

class SeedPairTest : public testing::TestWithParam<SeedPairCase> {};

TEST_P(SeedPairTest, TwoStepsOfThePrivateGenerator) {
    const SeedPairCase& c = GetParam();
    // Start values that no case expects, so an output that is not written fails the comparison.
    std::int32_t seed1 = -1;
    std::int32_t seed2 = -1;
    seedPair(c.seed, seed1, seed2);
    EXPECT_EQ(seed1, c.seed1) << "seed " << c.seed;
    EXPECT_EQ(seed2, c.seed2) << "seed " << c.seed;
}

// A zero has to be replaced because seedAllGenerators aborts on a zero seed. The last two seeds
// differ as 32-bit patterns in the top bit alone (0xFFFFFFFF and 0x7FFFFFFF) and give the same
// pair, so that bit does not reach the draws.
INSTANTIATE_TEST_SUITE_P(Examples, SeedPairTest,
                         testing::Values(SeedPairCase{1, 41, 18467}, SeedPairCase{0, 38, 7719},
                                         SeedPairCase{12345, 7584, 19164},
                                         // A private draw of 0 becomes 32768.
                                         SeedPairCase{20057, 32768, 7834}, SeedPairCase{34205, 13433, 32768},
                                         SeedPairCase{35772, 18550, 32768},
                                         // Negative seeds are taken as unsigned 32-bit values.
                                         SeedPairCase{-1, 35, 29739}, SeedPairCase{INT_MAX, 35, 29739}));

TEST(SeedRandomTest, SeedOneSeedsWith41And18467) {
    RandomGenerator rng;
    // Ties seedRandom to seedPair and seedAllGenerators: seed 1 gives the pair 41 and 18467, and
    // with it the reference sequence used by the tests below.
    seedRandom(rng, 1);
    EXPECT_EQ(draws(rng, 3), (std::vector<std::int32_t>{1397664972, 861238019, 1517203744}));
}

TEST(SeedRandomTest, SeedsWhosePrivateDrawIsZeroWork) {
    struct Case {
        std::int32_t seed;
        std::vector<std::int32_t> first;
    };
    // The first seed has a zero as its first private draw, the next two as their second, and 12345
    // has none. For 20057 the pair is 32768 and 7834: s1 = 1311178752, s2 = 318781128, and their
    // difference is 992397624.
    const Case cases[] = {{20057, {992397624, 1441207821, 56085433}},
                          {34205, {1351596168, 587373005, 999956143}},
                          {35772, {1556347806, 869623092, 1338879543}},
                          {12345, {1671128250, 1889698752, 377070356}}};
    for (const Case& c : cases) {
        RandomGenerator rng;
        ASSERT_NO_THROW(seedRandom(rng, c.seed)) << c.seed;
        EXPECT_EQ(draws(rng, 3), c.first) << "seed " << c.seed;
    }
}

TEST(SeedRandomTest, SameSeedRestartsTheSameDraws) {
    RandomGenerator rng;
    seedRandom(rng, 77);
    std::vector<std::int32_t> values(40);
    std::iota(values.begin(), values.end(), 0);
    // The three kinds of draw below consume values from the same sequence, so the repeat must make
    // them in this same order to get the same results.
    randomPermutation(rng, values);
    const double u = uniformRandom(rng);
    const std::int32_t k = ignuin(rng, -100, 100);

    seedRandom(rng, 5);
    draws(rng, 123);
    seedRandom(rng, 77);
    std::vector<std::int32_t> again(40);
    std::iota(again.begin(), again.end(), 0);
    randomPermutation(rng, again);
    EXPECT_EQ(again, values);
    // Exact equality of doubles is right here: the same generator value goes through the same
    // multiplication.
    EXPECT_EQ(uniformRandom(rng), u);
    EXPECT_EQ(ignuin(rng, -100, 100), k);
}

// ---------------------------------------------------------------------------
// Uniform draws

TEST(UniformRandomTest, SeedOneFirstThreeDraws) {
    RandomGenerator rng;
    seedRandom(rng, 1);
    const double u1 = uniformRandom(rng);
    const double u2 = uniformRandom(rng);
    const double u3 = uniformRandom(rng);
    // Half a unit in the sixth decimal, so these lines check the values as they read when rounded
    // to six places.
    EXPECT_NEAR(u1, 0.650838, 5e-7);
    EXPECT_NEAR(u2, 0.401045, 5e-7);
    EXPECT_NEAR(u3, 0.706503, 5e-7);
    // Exactly the double product of the generator value and 4.656613057E-10.
    EXPECT_EQ(u1, 1397664972.0 * 4.656613057E-10);
    EXPECT_EQ(u2, 861238019.0 * 4.656613057E-10);
    EXPECT_EQ(u3, 1517203744.0 * 4.656613057E-10);
    // The literals check the finished doubles, whereas the lines above would still pass if both
    // sides were rounded alike but differently from these.
    EXPECT_EQ(u1, 0.6508384957926739);
    EXPECT_EQ(u2, 0.4010452204460214);
    EXPECT_EQ(u3, 0.7065030764439685);
}

TEST(UniformRandomTest, StaysStrictlyInsideTheUnitInterval) {
    RandomGenerator rng;
    seedRandom(rng, 3);
    for (int i = 0; i < 100000; ++i) {
        const double u = uniformRandom(rng);
        // The smallest generator value is 1, which maps to 4.656613057E-10, so zero cannot be
        // reached.
        ASSERT_GT(u, 0.0);
        ASSERT_LT(u, 1.0);
    }
    // The extreme generator values.
    EXPECT_LT(2147483562.0 * 4.656613057E-10, 1.0);
}

// ---------------------------------------------------------------------------
// Uniform integers

TEST(IgnuinTest, SeedOneDrawsInSmallRanges) {
    RandomGenerator rng;
    seedRandom(rng, 1);
    std::vector<std::int32_t> got;
    for (int i = 0; i < 12; ++i) got.push_back(ignuin(rng, 1, 10));
    // A result is low + (z - 1) mod span. For the first, z - 1 = 1397664971 leaves 1 modulo 10,
    // giving 2; for the second, 861238018 leaves 8, giving 9.
    EXPECT_EQ(got, (std::vector<std::int32_t>{2, 9, 4, 5, 6, 9, 6, 5, 6, 2, 1, 5}));

    // Reseeded so that both ranges see the same generator values: 1397664971 leaves 3 modulo 7,
    // and -3 + 3 = 0.
    seedRandom(rng, 1);
    got.clear();
    for (int i = 0; i < 12; ++i) got.push_back(ignuin(rng, -3, 3));
    EXPECT_EQ(got, (std::vector<std::int32_t>{0, 1, 3, 2, 0, 0, 0, -3, 1, 3, 1, -2}));
}

// The limit is the largest multiple of the span not above 2147483561, and a draw beyond it is
// replaced by the next one. The number of generator values consumed therefore depends on the range
// as well as on the number of calls.
TEST(IgnuinTest, ValuesAboveTheLimitAreRedrawn) {
    // span 2^30 + 1: the limit is 1073741825. The first value (1397664971) is above it and
    // discarded; the second (861238018) is taken; the third draw is still unconsumed.
    RandomGenerator rng;
    seedRandom(rng, 1);
    EXPECT_EQ(ignuin(rng, 0, 1 << 30), 861238018);
    EXPECT_EQ(rng.nextGeneratorValue(), 1517203744);
}

TEST(IgnuinTest, TheLargestAllowedRange) {
    // range 2147483560: span 2147483561, limit 2147483561, so nothing is rejected.
    RandomGenerator rng;
    seedRandom(rng, 1);
    // The draw is below the span, so the remainder is the draw itself. The next line shows the
    // same with a negative low bound, which is just added.
    EXPECT_EQ(ignuin(rng, 0, 2147483560), 1397664971);
    EXPECT_EQ(ignuin(rng, -2147483560, 0), 861238018 - 2147483560);
}

TEST(IgnuinTest, EqualBoundsConsumeNothing) {
    RandomGenerator rng;
    seedRandom(rng, 1);
    EXPECT_EQ(ignuin(rng, 5, 5), 5);
    EXPECT_EQ(ignuin(rng, INT_MIN, INT_MIN), INT_MIN);
    EXPECT_EQ(ignuin(rng, INT_MAX, INT_MAX), INT_MAX);
    // The first value of the sequence is still there, so none of the three calls drew. Drawing for
    // equal bounds would shift every later result.
    EXPECT_EQ(rng.nextGeneratorValue(), 1397664972);
}

TEST(IgnuinTest, StaysInItsRange) {
    RandomGenerator rng;
    seedRandom(rng, 9);
    std::vector<int> seen(7, 0);
    for (int i = 0; i < 7000; ++i) {
        const std::int32_t v = ignuin(rng, 10, 16);
        ASSERT_GE(v, 10);
        ASSERT_LE(v, 16);
        // Seven counters for the values 10 to 16, both bounds included. The assertions above keep
        // the index within the vector.
        ++seen[static_cast<std::size_t>(v - 10)];
    }
    // An even spread would be 1000 per value. The bound is loose, and with the fixed seed the
    // counts are the same on each run.
    for (int count : seen) EXPECT_GT(count, 800);
}

TEST(IgnuinAbortTest, LowAboveHigh) {
    // For the last pair the difference of the bounds does not fit in 32 bits, and the order of the
    // bounds must still be what is reported.
    const std::int32_t cases[][2] = {{6, 5}, {0, -1}, {INT_MAX, INT_MIN}};
    for (const auto& c : cases) {
        RandomGenerator rng;
        seedRandom(rng, 1);
        const Abort abort = expectAbort([&] { ignuin(rng, c[0], c[1]); });
        EXPECT_EQ(std::string(abort.text()), " low > high in ignuin - ABORT") << c[0] << ", " << c[1];
        EXPECT_EQ(abort.status(), 1);
    }
}

TEST(IgnuinAbortTest, RangeTooLarge) {
    // In each pair low is below high, so the order check passes and the size check has to stop the
    // call. From INT_MIN to INT_MAX the difference is 4294967295; computed in 32 bits it would
    // wrap and could look small.
    const std::int32_t cases[][2] = {{0, 2147483562}, {-1, 2147483561}, {0, INT_MAX}, {INT_MIN, INT_MAX}, {INT_MIN, 0}};
    for (const auto& c : cases) {
        RandomGenerator rng;
        seedRandom(rng, 1);
        const Abort abort = expectAbort([&] { ignuin(rng, c[0], c[1]); });
        EXPECT_EQ(std::string(abort.text()), " high - low too large in ignuin - ABORT") << c[0] << ", " << c[1];
        EXPECT_EQ(abort.status(), 1);
    }
}

// ---------------------------------------------------------------------------
// Permutations

TEST(RandomPermutationTest, SeedOneShufflesFiveElements) {
    RandomGenerator rng;
    seedRandom(rng, 1);
    std::vector<std::int32_t> values = {0, 1, 2, 3, 4};
    randomPermutation(rng, values);
    // Step i exchanges position i with one drawn from i to the end. The first draw leaves 1 modulo
    // 5, exchanging positions 1 and 2; the second leaves 2 modulo 4, exchanging positions 2 and 4.
    // The remaining steps pick their own position, which leaves 1, 3, 2, 0, 4.
    EXPECT_EQ(values, (std::vector<std::int32_t>{1, 3, 2, 0, 4}));

    seedRandom(rng, 1);
    std::vector<std::int32_t> two = {0, 1};
    randomPermutation(rng, two);
    EXPECT_EQ(two, (std::vector<std::int32_t>{1, 0}));
    // Two elements take one generator value: the next is the second of the sequence.
    EXPECT_EQ(rng.nextGeneratorValue(), 861238019);
}

TEST(RandomPermutationTest, LengthZeroAndOneConsumeNothing) {
    RandomGenerator rng;
    seedRandom(rng, 1);
    std::vector<std::int32_t> empty;
    randomPermutation(rng, empty);
    // A default span has no storage behind it, unlike a span over a vector that happens to be
    // empty; neither may draw.
    randomPermutation(rng, std::span<std::int32_t>());
    std::vector<std::int32_t> one = {42};
    randomPermutation(rng, one);
    EXPECT_EQ(one, (std::vector<std::int32_t>{42}));
    EXPECT_EQ(rng.nextGeneratorValue(), 1397664972);
}

TEST(RandomPermutationTest, ResultIsAPermutation) {
    RandomGenerator rng;
    for (int n : {3, 10, 257, 1000}) {
        seedRandom(rng, n);
        std::vector<std::int32_t> values(static_cast<std::size_t>(n));
        std::iota(values.begin(), values.end(), 100);
        randomPermutation(rng, values);
        std::vector<std::int32_t> sorted = values;
        std::sort(sorted.begin(), sorted.end());
        std::vector<std::int32_t> expected(static_cast<std::size_t>(n));
        std::iota(expected.begin(), expected.end(), 100);
        // Comparing the sorted copy with the starting values shows that none was lost or
        // duplicated.
        EXPECT_EQ(sorted, expected) << n;
        // A shuffle of three values can well leave them in order, so the check that something
        // moved is kept for the larger sizes.
        if (n >= 10) {
            std::vector<std::int32_t> identity = expected;
            EXPECT_NE(values, identity) << n;
        }
    }
}

TEST(RandomPermutationTest, StepsInPiecesEqualOneShuffle) {
    for (int n : {1, 2, 5, 100, 1001}) {
        // Steps are numbered from 1 and a piece stops before its end, so n + 1 closes the shuffle.
        // A split at 1 makes the first piece empty, a split at n + 1 the second.
        for (int split : {1, 2, n / 3 + 1, n, n + 1}) {
            RandomGenerator whole;
            RandomGenerator pieces;
            seedRandom(whole, 7);
            seedRandom(pieces, 7);
            std::vector<std::int32_t> a(static_cast<std::size_t>(n));
            std::iota(a.begin(), a.end(), 0);
            std::vector<std::int32_t> b = a;
            randomPermutation(whole, a);
            randomPermutationSteps(pieces, b, 1, split);
            randomPermutationSteps(pieces, b, split, n + 1);
            EXPECT_EQ(a, b) << n << " split at " << split;
            // Equal arrays alone would not show an extra or missing draw at the end; the next
            // value of both generators does.
            EXPECT_EQ(uniformRandom(whole), uniformRandom(pieces)) << n << " split at " << split;
        }
    }
}

// The shuffle with its divisions from a table must draw, accept and exchange exactly as
// ignuin does: the same permutation and the same generator state afterwards, for sizes
// where the accepted range ends well inside or right at the largest draw; the steps that
// only draw must leave the generator in that same state.
TEST(RandomPermutationTest, TableOfDivisorsGivesTheSameShuffle) {
    // A million values: some hundred draws refused per shuffle.
    for (int n : {1, 2, 3, 7, 64, 1000, 20000, 1 << 20}) {
        // Prepared once for a size and reused for the three seeds, since the table depends on the
        // sizes and not on the draws.
        ShuffleDivisors divisors;
        divisors.prepare(n);
        for (int seed : {1, 7, 123456}) {
            RandomGenerator plain;
            RandomGenerator tabled;
            RandomGenerator skipped;  // draws only
            seedRandom(plain, seed);
            seedRandom(tabled, seed);
            seedRandom(skipped, seed);
            std::vector<std::int32_t> a(static_cast<std::size_t>(n));
            std::iota(a.begin(), a.end(), 0);
            std::vector<std::int32_t> b = a;
            // Neither the arrays nor the generators are reset between rounds, so a difference in
            // state after one round spoils the permutation of the next.
            for (int round = 0; round < 3; ++round) {
                randomPermutation(plain, a);
                const int split = n / 3 + 1;
                randomPermutationSteps(tabled, b, 1, split, divisors);
                randomPermutationSteps(tabled, b, split, n + 1, divisors);
                ASSERT_EQ(a, b) << n << " values, seed " << seed << ", round " << round;
                // There is no array to take the size from, so n is passed. The refused draws
                // depend on it and must be skipped exactly as the shuffle would.
                skipPermutationSteps(skipped, n, 1, split, divisors);
                skipPermutationSteps(skipped, n, split, n + 1, divisors);
            }
            // Read once and kept, because another call on the plain generator would move it on.
            const std::int32_t next = plain.nextGeneratorValue();
            EXPECT_EQ(next, tabled.nextGeneratorValue()) << n << " values, seed " << seed;
            EXPECT_EQ(next, skipped.nextGeneratorValue()) << n << " values, seed " << seed;
        }
    }
    ShuffleDivisors small;
    small.prepare(5);
    std::vector<std::int32_t> six(6);
    RandomGenerator rng;
    // A table for 5 values has no entry for the span of 6 that the first step needs, so the call
    // must throw instead of reading past the table.
    EXPECT_THROW(randomPermutationSteps(rng, six, 1, 7, small), std::logic_error);
}

// A table prepared for more values gives the same shuffles; the shared table serves every
// smaller shuffle while it is held, and a larger one is made when needed.
TEST(RandomPermutationTest, ALargerOrSharedTableGivesTheSameShuffle) {
    const std::shared_ptr<const ShuffleDivisors> shared = sharedShuffleDivisors(5000);
    // At least, not exactly: a larger table that is already held may be handed out instead.
    ASSERT_GE(shared->size(), 5000);
    // The addresses are compared: a smaller request must return the same object, not an equal one
    // built again.
    EXPECT_EQ(sharedShuffleDivisors(3000).get(), shared.get());
    EXPECT_EQ(sharedShuffleDivisors(5000).get(), shared.get());
    // One more than the held table covers, whatever its size turned out to be, so a new one has to
    // be made.
    const std::shared_ptr<const ShuffleDivisors> larger = sharedShuffleDivisors(shared->size() + 1);
    EXPECT_GT(larger->size(), shared->size());
    EXPECT_EQ(sharedShuffleDivisors(4000).get(), larger.get()) << "the largest table held serves";
    for (int n : {1, 2, 999, 1000, 4999}) {
        ShuffleDivisors exact;
        exact.prepare(n);
        RandomGenerator a;
        RandomGenerator b;
        seedRandom(a, n);
        seedRandom(b, n);
        std::vector<std::int32_t> x(static_cast<std::size_t>(n));
        std::iota(x.begin(), x.end(), 0);
        std::vector<std::int32_t> y = x;
        randomPermutationSteps(a, x, 1, n + 1, exact);
        randomPermutationSteps(b, y, 1, n + 1, *shared);
        EXPECT_EQ(x, y) << n << " values";
        // Continues from the state left by the shuffles, this time with the larger table, so one
        // final value checks both the shuffle and the skip.
        skipPermutationSteps(a, n, 1, n + 1, exact);
        skipPermutationSteps(b, n, 1, n + 1, *larger);
        EXPECT_EQ(a.nextGeneratorValue(), b.nextGeneratorValue()) << n << " values";
    }
}

// The remainder from the table, checked against % for the draws that matter most: the
// smallest and largest a generator gives, the accepted limit and around it, and many
// others, for range sizes from 1 to beyond any matrix.
TEST(RandomPermutationTest, RemaindersFromTheTableAreExact) {
    constexpr std::int32_t kSizes = 70000;
    ShuffleDivisors divisors;
    divisors.prepare(kSizes);
    std::mt19937 gen(3);
    // Sizes up to 300 are checked one by one, then every 37th up to the end.
    for (std::int32_t span = 1; span <= kSizes; span += (span < 300 ? 1 : 37)) {
        const std::int32_t limit = divisors.limit[static_cast<std::size_t>(span)];
        // For span 10 this is 214748356 x 10 = 2147483560, so 2147483561 is the single draw above
        // the limit.
        ASSERT_EQ(limit, (2147483561 / span) * span);
        std::vector<std::int32_t> draws = {0, 1, span - 1, span, limit - 1, limit, 2147483561};
        // Reduced to 0 to 2147483561, the range of a generator value less 1.
        for (int k = 0; k < 20; ++k) draws.push_back(static_cast<std::int32_t>(gen() % 2147483562u));
        for (std::int32_t v : draws) {
            if (v < 0) continue;
            // With an inverse close to 2^64 / span, the product wraps modulo 2^64 and keeps the
            // fraction of v / span. Multiplying by span and taking the upper 64 bits turns that
            // fraction back into the remainder: for 13 and 10 the fraction is about 0.3, giving 3.
            // The second product needs 128 bits.
            const std::uint64_t low = divisors.inverse[static_cast<std::size_t>(span)] * static_cast<std::uint64_t>(v);
            const auto r = static_cast<std::int32_t>((static_cast<unsigned __int128>(low) * static_cast<std::uint64_t>(span)) >> 64);
            ASSERT_EQ(r, v % span) << v << " % " << span;
        }
    }
}

// Values drawn ahead are the generator's own, in order: in four stretches for long runs
// (the lengths around the point where the stretches start, and ones not divisible by
// four), and one at a time from blocks of any size, the generator left after exactly
// the values handed out wherever that is in a block.
TEST(DrawsAheadTest, TheGeneratorsValuesInOrder) {
    for (std::size_t count : {0, 1, 63, 64, 65, 66, 67, 1000, 4099}) {
        RandomGenerator plain;
        seedRandom(plain, 11);
        // A copy of the seeded generator, so both start from the same state without seeding twice.
        RandomGenerator ahead = plain;
        RandomGenerator::Stream stream = ahead.takeStream();
        std::vector<std::int32_t> out(count);
        drawStreamValues(stream, out);
        // The values were drawn from the stream that was taken out; putting it back is what moves
        // the generator past them.
        ahead.putStream(stream);
        EXPECT_EQ(out, draws(plain, static_cast<int>(count))) << count << " values";
        EXPECT_EQ(ahead.nextGeneratorValue(), plain.nextGeneratorValue()) << count << " values";
    }
    for (std::size_t block : {1, 5, 64, 100}) {
        // Counts just before, at and after the edges of blocks of 5 and 100, and none at all.
        for (int taken : {0, 1, 4, 5, 6, 99, 100, 101, 250}) {
            RandomGenerator plain;
            RandomGenerator rng;
            seedRandom(plain, 5);
            seedRandom(rng, 5);
            std::vector<std::int32_t> room;
            // The buffer is declared before this object and so outlives it.
            DrawsAhead ahead(rng, room, block);
            std::vector<std::int32_t> got;
            for (int k = 0; k < taken; ++k) got.push_back(ahead.next());
            // Values may have been drawn beyond those handed out: with blocks of 100 and 6 taken,
            // up to 94 are left over. The generator must be read again after this call, not
            // before, to continue right after the sixth.
            ahead.finish();
            EXPECT_EQ(got, draws(plain, taken)) << "block " << block << ", " << taken << " taken";
            EXPECT_EQ(rng.nextGeneratorValue(), plain.nextGeneratorValue()) << "block " << block << ", " << taken << " taken";
        }
    }
}

}  // namespace
}  // namespace darvolune
