#include "metrics/centres.hpp"

#include "metrics/simd.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <utility>

#include "common/thread_pool.hpp"

namespace darvolune {

namespace {
// Below this many values a centre computation is not worth splitting over threads.
constexpr std::size_t kParallelCells = 100000;

bool useThreads(ThreadPool* pool, std::size_t cells) { return pool != nullptr && pool->size() > 1 && cells >= kParallelCells; }

// The present values of one (group, dimension), in row order, and a guess of their
// median: belowCount of them are smaller than the guess, aboveCount larger, the rest
// equal to it.
struct SplitColumn {
    double* values = nullptr;
    std::size_t count = 0;
    double guess = 0.0;
    std::size_t belowCount = 0;
    std::size_t aboveCount = 0;
    // Values per unit near the middle, as far as known (0: unknown): where the ranks far
    // from the guess are first looked for.
    double density = 0.0;
};

// Ranks this close to the guess are found by one scan that keeps the few values nearest
// it; farther ones by a selection over the side's values.
constexpr std::size_t kNearRanks = 16;

// The t-th value (from 0) in the order `before` among the values v with side(v), and with
// `pair` also the next one. There are `sideCount` such values, more than t + pair.
// `scratch`, when given, takes a copy of them; else the column's values are reordered.
// Values hold no NaN and no negative zero, so equal values have equal bits and every
// way of finding a rank gives the same value.
template <class Before, class Side>
void rankedValues(const SplitColumn& c, std::size_t sideCount, Side side, std::size_t t, bool pair, Before before,
                  double* scratch, double& value, double& next) {
    double* const x = c.values;
    const std::size_t n = c.count;
    const std::size_t keep = t + (pair ? 2 : 1);
    if (keep == 1) {
        // The extreme of the side: running extremes in vector registers, two values at
        // a time, starting from the last value of the order (an infinity); a value not
        // on the side counts as that infinity.
        using Doubles = simd::Double2;
        const double worst = before(0.0, 1.0) ? HUGE_VAL : -HUGE_VAL;
        const Doubles worstPair = {worst, worst};
        Doubles e2[2] = {worstPair, worstPair};
        std::size_t i = 0;
        for (; i + 4 <= n; i += 4) {
            for (std::size_t l = 0; l < 2; ++l) {
                Doubles v;
                std::memcpy(&v, x + i + 2 * l, sizeof v);
                v = side(v) ? v : worstPair;
                e2[l] = before(v, e2[l]) ? v : e2[l];
            }
        }
        double e[4] = {e2[0][0], e2[0][1], e2[1][0], e2[1][1]};
        for (; i < n; ++i) {
            const double v = side(x[i]) ? x[i] : worst;
            e[0] = before(v, e[0]) ? v : e[0];
        }
        for (std::size_t l = 1; l < 4; ++l) e[0] = before(e[l], e[0]) ? e[l] : e[0];
        value = e[0];
        return;
    }
    if (keep <= kNearRanks) {
        // One scan keeping the `keep` first values of the side in the order, in that
        // order. Once they are held, only a value on the side and before the last held
        // changes them: rare, so four values are tested at a time without a branch.
        double nearest[kNearRanks] = {};
        std::size_t held = 0;
        auto offer = [&](double v) {
            std::size_t at;
            if (held < keep) {
                at = held++;
            } else if (before(v, nearest[keep - 1])) {
                at = keep - 1;
            } else {
                return;
            }
            while (at > 0 && before(v, nearest[at - 1])) {
                nearest[at] = nearest[at - 1];
                --at;
            }
            nearest[at] = v;
        };
        std::size_t i = 0;
        for (; i < n && held < keep; ++i) {
            if (side(x[i])) offer(x[i]);
        }
        using Doubles = simd::Double2;
        using Lanes = simd::Mask2;
        for (; i + 4 <= n; i += 4) {
            Doubles v0;
            Doubles v1;
            std::memcpy(&v0, x + i, sizeof v0);
            std::memcpy(&v1, x + i + 2, sizeof v1);
            const double last = nearest[keep - 1];
            const Doubles bound = {last, last};
            const Lanes hit = (side(v0) & before(v0, bound)) | (side(v1) & before(v1, bound));
            if ((hit[0] | hit[1]) != 0) [[unlikely]] {
                for (std::size_t l = 0; l < 4; ++l) {
                    if (side(x[i + l])) offer(x[i + l]);
                }
            }
        }
        for (; i < n; ++i) {
            if (side(x[i])) offer(x[i]);
        }
        value = nearest[t];
        if (pair) next = nearest[t + 1];
        return;
    }
    // The side's values without a branch: copied (each value is written, and the place
    // advances when it is on the side), or, without scratch, brought to the front of the
    // column (each value is exchanged with the first one off the side, and the front
    // grows when it is on the side: the column holds the same values in another order).
    std::size_t m = 0;
    double* const y = scratch != nullptr ? scratch : x;
    if (scratch != nullptr) {
        for (std::size_t i = 0; i < n; ++i) {
            y[m] = x[i];
            m += side(x[i]) ? 1 : 0;
        }
    } else {
        for (std::size_t i = 0; i < n; ++i) {
            const double v = x[i];
            const bool on = side(v);
            x[i] = x[m];
            x[m] = v;
            m += on ? 1 : 0;
        }
    }
    std::nth_element(y, y + t, y + sideCount, before);
    value = y[t];
    if (pair) next = *std::min_element(y + t + 1, y + sideCount, before);
}

struct Less {
    template <class T>
    auto operator()(T a, T b) const { return a < b; }
};
struct Greater {
    template <class T>
    auto operator()(T a, T b) const { return a > b; }
};

// The value of rank r (from 0, ascending) among the column's values, with `pair` also the
// value of rank r + 1.
void valuesOfRank(const SplitColumn& c, std::size_t r, bool pair, double* scratch, double& value, double& next) {
    const std::size_t aboveFrom = c.count - c.aboveCount;  // rank of the smallest value above
    const double guess = c.guess;
    // Side tests and orders that also take pairs of values in vector registers.
    auto isBelow = [guess](auto v) { return v < guess; };
    auto isAbove = [guess](auto v) { return v > guess; };
    const std::size_t top = r + (pair ? 1 : 0);
    if (top < c.belowCount) {
        // Ranks counted down from the largest value below the guess.
        rankedValues(c, c.belowCount, isBelow, c.belowCount - 1 - top, pair, Greater(), scratch, pair ? next : value,
                     value);
        return;
    }
    if (r >= aboveFrom) {
        rankedValues(c, c.aboveCount, isAbove, r - aboveFrom, pair, Less(), scratch, value, next);
        return;
    }
    auto single = [&](std::size_t rank) {
        double v = 0.0;
        double unused = 0.0;
        if (rank < c.belowCount) {
            rankedValues(c, c.belowCount, isBelow, c.belowCount - 1 - rank, false, Greater(), scratch, v, unused);
        } else if (rank >= aboveFrom) {
            rankedValues(c, c.aboveCount, isAbove, rank - aboveFrom, false, Less(), scratch, v, unused);
        } else {
            // A value equal to the guess; with no negative zero among the values, a zero is +0.
            v = guess == 0.0 ? 0.0 : guess;
        }
        return v;
    };
    value = single(r);
    if (pair) next = single(r + 1);
}

// How many values of one side must be ranked to reach the middle values: 0 when a value
// equal to the guess is among them.
std::size_t ranksFromGuess(const SplitColumn& c) {
    const std::size_t lower = (c.count - 1) / 2;
    const std::size_t upper = c.count / 2;
    const std::size_t aboveFrom = c.count - c.aboveCount;
    if (upper < c.belowCount) return c.belowCount - lower;
    if (lower >= aboveFrom) return upper - aboveFrom + 1;
    return 0;
}

// Counts the values on either side of two guesses at once, a's and b's (of the same
// values); false when a value is a negative zero. Two values at a time in vector
// registers, four in flight: a comparison gives a lane of all ones (-1) where it holds,
// so the sums of the lanes are minus the counts.
bool splitAroundTwo(SplitColumn& a, SplitColumn& b) {
    using Doubles = simd::Double2;
    using Lanes = simd::Mask2;
    const double* x = a.values;
    const std::size_t n = a.count;
    const Doubles guessA = {a.guess, a.guess};
    const Doubles guessB = {b.guess, b.guess};
    const Lanes sign = {std::int64_t{-1} << 63, std::int64_t{-1} << 63};
    Lanes belowA[2] = {};
    Lanes aboveA[2] = {};
    Lanes belowB[2] = {};
    Lanes aboveB[2] = {};
    Lanes negativeZero = {};
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        for (std::size_t l = 0; l < 2; ++l) {
            Doubles v;
            std::memcpy(&v, x + i + 2 * l, sizeof v);
            belowA[l] += v < guessA;  // -1 per lane below
            aboveA[l] += v > guessA;
            belowB[l] += v < guessB;
            aboveB[l] += v > guessB;
            negativeZero |= (v == Doubles{0.0, 0.0}) & (reinterpret_cast<Lanes>(v) & sign);
        }
    }
    auto total = [](const Lanes* lanes) { return -(lanes[0][0] + lanes[0][1] + lanes[1][0] + lanes[1][1]); };
    std::int64_t countBelowA = total(belowA);
    std::int64_t countAboveA = total(aboveA);
    std::int64_t countBelowB = total(belowB);
    std::int64_t countAboveB = total(aboveB);
    bool noNegativeZero = (negativeZero[0] | negativeZero[1]) == 0;
    for (; i < n; ++i) {
        countBelowA += x[i] < a.guess ? 1 : 0;
        countAboveA += x[i] > a.guess ? 1 : 0;
        countBelowB += x[i] < b.guess ? 1 : 0;
        countAboveB += x[i] > b.guess ? 1 : 0;
        if (x[i] == 0.0 && std::signbit(x[i])) noNegativeZero = false;
    }
    a.belowCount = static_cast<std::size_t>(countBelowA);
    a.aboveCount = static_cast<std::size_t>(countAboveA);
    b.belowCount = static_cast<std::size_t>(countBelowB);
    b.aboveCount = static_cast<std::size_t>(countAboveB);
    return noNegativeZero;
}

// Splits the column around its guess and, when `second` is finite, around that one as
// well (the mean of the values, near the median of most columns of measurements), and
// keeps the second when the first is far from the middle and the second nearer. Only
// guesses: any value gives the same median. False when a value is a negative zero.
bool splitAroundBest(SplitColumn& c, double second) {
    SplitColumn again = c;
    if (std::isfinite(second)) again.guess = second;  // else the same guess twice
    const bool noNegativeZero = splitAroundTwo(c, again);
    // The two guesses' ranks apart over their distance: a density, when they are apart
    // by enough ranks to tell one.
    const double apart = std::abs(static_cast<double>(c.belowCount) - static_cast<double>(again.belowCount));
    const double density = apart >= 8.0 ? apart / std::abs(c.guess - again.guess) : 0.0;
    if (ranksFromGuess(c) > kNearRanks && ranksFromGuess(again) < ranksFromGuess(c)) c = again;
    if (c.density == 0.0 && std::isfinite(density)) c.density = density;
    return noNegativeZero;
}

// The median of a split column: the middle value, or (lower + upper) x 0.5; `middle`
// receives the lower middle value (of rank (count - 1) / 2).
// The values of ranks r and r + 1 (ascending), when they lie within an estimated band
// around where the density puts rank r: one pass in vector registers counts the values
// beyond the band and sets the few within aside (with a branch, taken for a group of four
// values that has one within), and only those are selected from. False when the band
// misses the ranks or holds too many values.
bool ranksWithinBand(const SplitColumn& c, std::size_t r, bool pair, double* room, double& value, double& next) {
    constexpr std::size_t kRoom = 512;
    const double shift = (static_cast<double>(r) + 0.5 - static_cast<double>(c.belowCount)) / c.density;
    const double centre = c.guess + shift;
    const double reach = 24.0 / c.density + 0.25 * std::abs(shift);
    const double lo = centre - reach;
    const double hi = centre + reach;
    if (!(lo < hi) || !std::isfinite(lo) || !std::isfinite(hi)) return false;
    const std::size_t n = c.count;
    BandCounts counts;
    if (!valuesWithinBand(c.values, n, lo, hi, room, kRoom, counts)) return false;
    const std::size_t at = counts.within;
    const std::size_t farBelow = counts.below;
    const std::size_t farAbove = counts.above;
    const std::size_t top = r + (pair ? 1 : 0);
    if (r < farBelow || top >= n - farAbove) return false;
    double* const t = room + (r - farBelow);
    std::nth_element(room, t, room + at);
    value = *t;
    if (pair) next = *std::min_element(t + 1, room + at);
    return true;
}

// Room for ranksWithinBand's values within the band.
constexpr std::size_t kBandRoom = 512 + 4;

double splitMedian(const SplitColumn& c, double* scratch, double& middle) {
    const std::size_t h = c.count / 2;
    double lower = 0.0;
    double upper = 0.0;
    if (c.density > 0.0 && ranksFromGuess(c) > kNearRanks) {
        double room[kBandRoom];
        const bool odd = c.count % 2 == 1;
        if (ranksWithinBand(c, odd ? h : h - 1, !odd, room, lower, upper)) {
            middle = lower;
            return odd ? lower : (lower + upper) * 0.5;
        }
    }
    if (c.count % 2 == 1) {
        valuesOfRank(c, h, false, scratch, upper, lower);
        middle = upper;
        return upper;
    }
    valuesOfRank(c, h - 1, true, scratch, lower, upper);
    middle = lower;
    return (lower + upper) * 0.5;
}
}  // namespace

namespace {

// Asks for the values of dimensions j0 .. j0 + width - 1 of the member at place p of
// members, when there is one: members are read in row order but far apart, so their
// lines are fetched some members ahead. Always inlined: GCC drops a prefetch that sits
// alone in a function of its own.
[[gnu::always_inline]] inline void prefetchMember(const MatrixView& data, std::span<const std::int32_t> members,
                                                  std::size_t p, std::size_t j0, std::size_t width) {
    if (p >= members.size()) return;
    const std::size_t i = static_cast<std::size_t>(members[p]);
    const std::size_t d = static_cast<std::size_t>(data.cols);
    // Every line: a block of 16 values that starts in the middle of a line spans three,
    // and its 16 mask bytes may span two.
    prefetchBytes(data.values + i * d + j0, width * sizeof(double));
    if (data.complete[i] == 0) prefetchBytes(data.mask + i * d + j0, width);
}

// Rows per chunk when the objects are bucketed on threads.
constexpr std::size_t kBucketRows = 2048;

}  // namespace

void prepareMemberLists(CentreScratch& s, std::size_t rows, std::size_t groups, std::size_t rowsPerChunk) {
    s.listRows = std::max<std::size_t>(1, rowsPerChunk);
    s.listChunks = (rows + s.listRows - 1) / s.listRows;
    s.listStride = (3 * groups + 1 + 15) / 16 * 16 + 16;
    s.lists.resize(s.listChunks * s.listStride);
    s.byGroup.resize(rows);
    s.listsReady = false;
}

namespace {

// Lists chunk c's members of the wanted groups (see CentreScratch).
template <class Wanted>
void listChunk(const MatrixView& data, const std::int32_t* assignment, std::size_t groups, const Wanted& wanted,
               CentreScratch& s, std::size_t c) {
    const std::size_t begin = c * s.listRows;
    const std::size_t end = std::min(static_cast<std::size_t>(data.rows), begin + s.listRows);
    std::int32_t* start = s.lists.data() + c * s.listStride;
    std::int32_t* complete = start + groups + 1;
    std::int32_t* next = complete + groups;
    std::fill_n(start, 2 * groups + 1, 0);
    for (std::size_t i = begin; i < end; ++i) {
        const std::size_t g = static_cast<std::size_t>(assignment[i]);
        if (!wanted(g)) continue;
        ++start[g + 1];
        complete[g] += data.complete[i] != 0 ? 1 : 0;
    }
    start[0] = static_cast<std::int32_t>(begin);
    for (std::size_t g = 0; g < groups; ++g) {
        start[g + 1] += start[g];
        next[g] = start[g];
    }
    for (std::size_t i = begin; i < end; ++i) {
        const std::size_t g = static_cast<std::size_t>(assignment[i]);
        if (wanted(g)) s.byGroup[static_cast<std::size_t>(next[g]++)] = static_cast<std::int32_t>(i);
    }
}

// Every listed group's members and the largest count; completeRows (G counts, or null)
// receives each group's members without a missing value.
void finishLists(CentreScratch& s, std::size_t groups, std::int32_t* completeRows) {
    s.members.assign(groups, 0);
    // A chunk's counts at a time, along its row of groups (the totals and the chunks'
    // offsets never overlap, so the adds run on vector registers).
    std::int32_t* __restrict members = s.members.data();
    for (std::size_t c = 0; c < s.listChunks; ++c) {
        const std::int32_t* __restrict start = s.lists.data() + c * s.listStride;
        for (std::size_t g = 0; g < groups; ++g) members[g] += start[g + 1] - start[g];
    }
    if (completeRows != nullptr) {
        std::int32_t* __restrict total = completeRows;
        for (std::size_t c = 0; c < s.listChunks; ++c) {
            const std::int32_t* __restrict complete = s.lists.data() + c * s.listStride + groups + 1;
            for (std::size_t g = 0; g < groups; ++g) total[g] += complete[g];
        }
    }
    s.largest = 0;
    for (std::int32_t m : s.members) s.largest = std::max(s.largest, static_cast<std::size_t>(m));
}

// The objects of the wanted groups bucketed by group (see CentreScratch): the lists,
// every listed group's members in scratch.members, and in completeRows (G counts, or
// null) each group's members without a missing value. With lists false only the counts
// are made. Lists made ahead (scratch.listsReady) are taken as they are; with threads,
// each chunk of rows is listed by a task of its own, else the rows are one chunk.
template <class Wanted>
void bucketByGroup(const MatrixView& data, std::span<const std::int32_t> assignment, std::size_t groups,
                   const Wanted& wanted, CentreScratch& scratch, std::int32_t* completeRows, ThreadPool* pool,
                   bool lists = true) {
    const std::size_t n = static_cast<std::size_t>(data.rows);
    if (scratch.listsReady) {
        scratch.listsReady = false;
        finishLists(scratch, groups, completeRows);
        return;
    }
    if (!lists) {
        scratch.members.assign(groups, 0);
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t g = static_cast<std::size_t>(assignment[i]);
            if (!wanted(g)) continue;
            ++scratch.members[g];
            if (completeRows != nullptr && data.complete[i] != 0) ++completeRows[g];
        }
        return;
    }
    const std::size_t chunks = (n + kBucketRows - 1) / kBucketRows;
    const bool threads = pool != nullptr && pool->size() > 1 && chunks > 1 &&
                         n * static_cast<std::size_t>(data.cols) >= kParallelCells;
    prepareMemberLists(scratch, n, groups, threads ? kBucketRows : n);
    if (threads) {
        auto list = [&](std::size_t c, int) { listChunk(data, assignment.data(), groups, wanted, scratch, c); };
        pool->forEach(scratch.listChunks, std::ref(list));
    } else if (scratch.listChunks == 1) {
        listChunk(data, assignment.data(), groups, wanted, scratch, 0);
    }
    finishLists(scratch, groups, completeRows);
}

// The members of group g in row order: in place when the rows are one chunk, else
// gathered into the worker's buffer (sized beforehand by sizeGathered).
std::span<const std::int32_t> membersOf(CentreScratch& s, std::size_t g, int worker) {
    if (s.listChunks == 1) {
        const std::int32_t* start = s.lists.data();
        return {s.byGroup.data() + start[g], static_cast<std::size_t>(start[g + 1] - start[g])};
    }
    std::int32_t* out = s.gathered.of(static_cast<std::size_t>(worker));
    std::size_t k = 0;
    for (std::size_t c = 0; c < s.listChunks; ++c) {
        const std::int32_t* start = s.lists.data() + c * s.listStride;
        const std::int32_t* from = s.byGroup.data() + start[g];
        const std::size_t count = static_cast<std::size_t>(start[g + 1] - start[g]);
        std::copy(from, from + count, out + k);
        k += count;
    }
    return {out, k};
}

// Every thread's buffer for membersOf, on the calling thread: no task allocates.
void sizeGathered(CentreScratch& s, int threads) {
    if (s.listChunks > 1) s.gathered.resize(static_cast<std::size_t>(threads), s.largest);
}

}  // namespace

namespace {

// Dimensions per block of the mean centres on threads, and the tasks per thread wanted.
constexpr std::size_t kSumBlock = 16;
constexpr std::size_t kSumTasksPerThread = 8;
using SumLanes = simd::Double4;
using SumFlags = simd::Mask4;
using SumMask = simd::Bytes4;

// The values of dimensions j0 .. j0 + kSumBlock - 1 of the members, added in their
// order into sum, and the counts of the present ones among the members with a missing
// value into present. A block of known width, so that its sums stay in vector
// registers; a missing value adds +0.0, which leaves a sum unchanged (a sum that starts
// at +0.0 is never -0.0).
__attribute__((target_clones("avx2", "default")))
void addMemberBlock(const MatrixView& data, std::span<const std::int32_t> members, std::size_t j0, double* sum,
                    std::int32_t* present) {
    constexpr std::size_t kLanes = 4;
    constexpr std::size_t kParts = kSumBlock / kLanes;
    const std::size_t d = static_cast<std::size_t>(data.cols);
    SumLanes s[kParts] = {};
    SumFlags c[kParts] = {};
    for (std::size_t p = 0; p < members.size(); ++p) {
        prefetchMember(data, members, p + 24, j0, kSumBlock);
        const std::size_t i = static_cast<std::size_t>(members[p]);
        const double* x = data.values + i * d + j0;
        if (data.complete[i] != 0) {
            for (std::size_t q = 0; q < kParts; ++q) {
                SumLanes v;
                std::memcpy(&v, x + q * kLanes, sizeof v);
                s[q] += v;
            }
        } else {
            const std::uint8_t* m = data.mask + i * d + j0;
            for (std::size_t q = 0; q < kParts; ++q) {
                SumLanes v;
                SumMask keep;
                std::memcpy(&v, x + q * kLanes, sizeof v);
                std::memcpy(&keep, m + q * kLanes, sizeof keep);
                const SumFlags on = __builtin_convertvector(keep, SumFlags) != 0;  // -1 where present
                s[q] += reinterpret_cast<SumLanes>(reinterpret_cast<SumFlags>(v) & on);
                c[q] -= on;
            }
        }
    }
    for (std::size_t q = 0; q < kParts; ++q) {
        for (std::size_t l = 0; l < kLanes; ++l) {
            sum[q * kLanes + l] = s[q][l];
            present[q * kLanes + l] = static_cast<std::int32_t>(c[q][l]);
        }
    }
}

}  // namespace

void listChunkMembers(const MatrixView& data, std::span<const std::int32_t> assignment, std::size_t groups,
                      CentreScratch& scratch, std::size_t chunk) {
    listChunk(data, assignment.data(), groups, [](std::size_t) { return true; }, scratch, chunk);
}

void Centres::resize(int g, int d) {
    groups = g;
    dims = d;
    values.assign(static_cast<std::size_t>(g) * static_cast<std::size_t>(d), 0.0);
    mask.assign(static_cast<std::size_t>(g) * static_cast<std::size_t>(d), 0);
}

CentreMethod selectCentreMethod(char letter) { return letter == 'm' ? CentreMethod::Median : CentreMethod::Mean; }

namespace {

// Centre value k, holding the sum of its `count` present values, made their mean, or left
// as the sum (+0.0) without a value when there is none.
inline void storeMean(Centres& centres, std::size_t k, std::int32_t count) {
    if (count > 0) {
        centres.values[k] /= count;
        centres.mask[k] = 1;
    } else {
        centres.mask[k] = 0;
    }
}

}  // namespace

__attribute__((target_clones("avx2", "default")))
void meanCentres(const MatrixView& data, std::span<const std::int32_t> assignment, Centres& centres,
                 CentreScratch& scratch, ThreadPool* pool, const std::uint8_t* recompute,
                 const std::function<void()>* alongside) {
    const std::size_t d = static_cast<std::size_t>(data.cols);
    const std::size_t groups = static_cast<std::size_t>(centres.groups);
    const std::size_t cells = groups * d;
    // Present counts: complete rows are counted once per group, the others per value.
    scratch.counts.assign(cells + groups, 0);
    std::int32_t* counts = scratch.counts.data();
    std::int32_t* completeRows = counts + cells;
    auto wanted = [recompute](std::size_t g) { return recompute == nullptr || recompute[g] != 0; };
    for (std::size_t g = 0; g < groups; ++g) {
        if (wanted(g)) std::fill_n(centres.values.begin() + static_cast<std::ptrdiff_t>(g * d), d, 0.0);
    }
    double* sums = centres.values.data();
    // Lists of members only when their sums are split over threads (or when they were
    // made ahead).
    const bool lists = useThreads(pool, static_cast<std::size_t>(data.rows) * d);
    const bool membersListed = lists || scratch.listsReady;
    bucketByGroup(data, assignment, groups, wanted, scratch, completeRows, pool, lists);
    std::size_t rowsRead = 0;
    for (std::size_t g = 0; g < groups; ++g) rowsRead += wanted(g) ? static_cast<std::size_t>(scratch.members[g]) : 0;

    // One object's values added into its group's sums for the dimensions j0 <= j < j1.
    auto addRow = [&](std::size_t i, std::size_t g, std::size_t j0, std::size_t j1) {
        const double* __restrict x = data.values + i * d;
        double* __restrict s = sums + g * d;
        if (data.complete[i] != 0) {
            for (std::size_t j = j0; j < j1; ++j) s[j] += x[j];
        } else {
            const std::uint8_t* __restrict m = data.mask + i * d;
            std::int32_t* __restrict c = counts + g * d;
            // Without a branch, sums and counts in separate loops that run on vector
            // registers: a missing value adds +0.0, which leaves a sum unchanged (a sum
            // that starts at +0.0 is never -0.0).
            for (std::size_t j = j0; j < j1; ++j) {
                const double v = x[j];  // read whatever the mask says, so that no branch is needed
                s[j] += m[j] != 0 ? v : 0.0;
            }
            for (std::size_t j = j0; j < j1; ++j) c[j] += m[j] != 0 ? 1 : 0;
        }
    };
    if (useThreads(pool, rowsRead * d)) {
        // Objects bucketed by group in row order; one task per group and span of blocks
        // of dimensions adds its members in that order, so every sum keeps the order of
        // a single scan of all objects whichever thread computes it, and divides its
        // sums. A group's members are gathered once per task: spans as wide as leave
        // the threads a few tasks each.
        // (Only the groups to recompute are bucketed; the others have no members here.)
        constexpr std::size_t kBlock = kSumBlock;
        const std::size_t blocks = (d + kBlock - 1) / kBlock;
        std::vector<std::int32_t>& listed = scratch.listed;
        listed.resize(groups);
        std::size_t listedCount = 0;
        for (std::size_t g = 0; g < groups; ++g) {
            if (wanted(g)) listed[listedCount++] = static_cast<std::int32_t>(g);
        }
        listed.resize(listedCount);
        const std::size_t wantedTasks = kSumTasksPerThread * static_cast<std::size_t>(pool->active());
        const std::size_t perGroup = (wantedTasks + listedCount - 1) / std::max<std::size_t>(1, listedCount);
        const std::size_t spans = std::clamp<std::size_t>(perGroup, 1, blocks);
        sizeGathered(scratch, pool->size());
        auto sumTask = [&](std::size_t task, int worker) {
            const std::size_t g = static_cast<std::size_t>(listed[task / spans]);
            const std::size_t span = task % spans;
            const std::size_t firstBlock = blocks * span / spans;
            const std::size_t lastBlock = blocks * (span + 1) / spans;
            const std::span<const std::int32_t> members = membersOf(scratch, g, worker);
            for (std::size_t block = firstBlock; block < lastBlock; ++block) {
                const std::size_t j0 = block * kBlock;
                const std::size_t width = std::min(d, j0 + kBlock) - j0;
                // The sums run in registers and are stored once: tasks never write near
                // one another while they add.
                double sum[kBlock] = {};
                std::int32_t present[kBlock] = {};
                if (width == kBlock) addMemberBlock(data, members, j0, sum, present);
                for (std::size_t p = width == kBlock ? members.size() : 0; p < members.size(); ++p) {
                    prefetchMember(data, members, p + 24, j0, width);
                    const std::size_t i = static_cast<std::size_t>(members[p]);
                    const double* x = data.values + i * d + j0;
                    if (data.complete[i] != 0) {
                        for (std::size_t b = 0; b < width; ++b) sum[b] += x[b];
                    } else {
                        // Without a branch: a missing value adds +0.0, which leaves a sum
                        // unchanged (a sum that starts at +0.0 is never -0.0).
                        const std::uint8_t* m = data.mask + i * d + j0;
                        for (std::size_t b = 0; b < width; ++b) {
                            const double v = x[b];
                            sum[b] += m[b] != 0 ? v : 0.0;
                            present[b] += m[b] != 0 ? 1 : 0;
                        }
                    }
                }
                for (std::size_t b = 0; b < width; ++b) {
                    sums[g * d + j0 + b] = sum[b];
                    storeMean(centres, g * d + j0 + b, present[b] + completeRows[g]);
                }
            }
        };
        pool->forEach(listed.size() * spans, std::ref(sumTask), alongside);  // held by reference: no allocation
        return;
    }
    if (alongside != nullptr) (*alongside)();
    if (membersListed) {
        // Few members to add: group by group from the lists, each in row order (the same
        // sums as the scan below, without reading every object's group).
        sizeGathered(scratch, 1);
        for (std::size_t g = 0; g < groups; ++g) {
            if (!wanted(g)) continue;
            for (const std::int32_t i : membersOf(scratch, g, 0)) addRow(static_cast<std::size_t>(i), g, 0, d);
        }
    } else {
        for (int i = 0; i < data.rows; ++i) {
            const std::size_t g = static_cast<std::size_t>(assignment[static_cast<std::size_t>(i)]);
            if (wanted(g)) addRow(static_cast<std::size_t>(i), g, 0, d);
        }
    }
    for (std::size_t g = 0; g < groups; ++g) {
        if (!wanted(g)) continue;
        for (std::size_t j = 0; j < d; ++j) storeMean(centres, g * d + j, counts[g * d + j] + completeRows[g]);
    }
}

namespace {

// Dimensions per median task: one cache line of a member's values.
constexpr std::size_t kMedianBlock = 8;

// The present values of `width` dimensions of a group's members, one column each, in
// row order, with their counts and sums (the sums' order is free: only a guess).
struct MemberColumns {
    double* column[kMedianBlock] = {};
    std::size_t count[kMedianBlock] = {};
    double total[kMedianBlock] = {};
};

// Width known at compile time (Width > 0) or given (Width == 0, any width up to a block).
template <std::size_t Width>
void copyColumnsOf(const MatrixView& data, std::span<const std::int32_t> members, std::size_t j0, std::size_t width,
                   MemberColumns& c) {
    const std::size_t d = static_cast<std::size_t>(data.cols);
    const std::size_t w = Width > 0 ? Width : width;
    const std::size_t last = members.size();
    std::size_t p = 0;
    if constexpr (Width > 0) {
        // Members without a missing value, while they last: one count for all columns.
        std::size_t n = 0;
        for (; p < last; ++p) {
            const std::size_t i = static_cast<std::size_t>(members[p]);
            if (data.complete[i] == 0) break;
            prefetchMember(data, members, p + 20, j0, w);
            const double* x = data.values + i * d + j0;
            for (std::size_t b = 0; b < Width; ++b) {
                c.column[b][n] = x[b];
                c.total[b] += x[b];
            }
            ++n;
        }
        for (std::size_t b = 0; b < Width; ++b) c.count[b] = n;
    }
    for (; p < last; ++p) {
        prefetchMember(data, members, p + 20, j0, w);
        const std::size_t i = static_cast<std::size_t>(members[p]);
        const double* x = data.values + i * d + j0;
        if (Width > 0 && data.complete[i] != 0) {
            for (std::size_t b = 0; b < w; ++b) {
                c.column[b][c.count[b]++] = x[b];
                c.total[b] += x[b];
            }
        } else {
            const std::uint8_t* m = data.mask + i * d + j0;
            for (std::size_t b = 0; b < w; ++b) {
                c.column[b][c.count[b]] = x[b];  // kept only when present
                c.count[b] += m[b] != 0 ? 1 : 0;
                c.total[b] += m[b] != 0 ? x[b] : 0.0;
            }
        }
    }
}

void copyMemberColumns(const MatrixView& data, std::span<const std::int32_t> members, std::size_t j0, std::size_t width,
                       MemberColumns& c) {
    switch (width) {
        case 8: copyColumnsOf<8>(data, members, j0, width, c); break;
        case 4: copyColumnsOf<4>(data, members, j0, width, c); break;
        case 2: copyColumnsOf<2>(data, members, j0, width, c); break;
        case 1: copyColumnsOf<1>(data, members, j0, width, c); break;
        default: copyColumnsOf<0>(data, members, j0, width, c); break;
    }
}

// How a group's medians are found in one computation with a history.
enum MedianMode : std::uint8_t {
    kFromValues,      // from the members' values; no window kept
    kMakeWindows,     // from the members' values, and windows made of them for next time
    kFromWindows,     // from the windows brought up to date by the members that moved
};

// Places to visit (RankedColumns::work) from which a computation is split over threads.
constexpr std::size_t kRankParallelWork = 1000;

// Below this many objects per group a pass over the members is cheap enough: no history.
constexpr std::size_t kHistoryRows = 128;

// Makes history match the call (or starts it afresh) and chooses each group's mode from
// the objects that moved since the last computation: the windows answer when few did.
void prepareHistory(MedianHistory& h, std::span<const std::int32_t> assignment, std::size_t groups, std::size_t d,
                    const CentreScratch& scratch, const std::uint8_t* recompute) {
    const std::size_t n = assignment.size();
    if (h.windows.size() != groups * d || (!h.previous.empty() && h.previous.size() != n)) {
        h.previous.clear();
        h.windows.assign(groups * d, MedianWindow{});
        h.held.resize(groups * d * static_cast<std::size_t>(kWindowCapacity));
    }
    h.mode.assign(groups, kFromValues);
    if (h.previous.empty()) {
        for (MedianWindow& w : h.windows) w.valid = 0;
        return;
    }
    // How many members each group lost and gained, and from that its mode.
    h.moveStart.assign(groups + 1, 0);
    for (std::size_t i = 0; i < n; ++i) {
        const std::int32_t from = h.previous[i];
        const std::int32_t to = assignment[i];
        if (from == to) continue;
        ++h.moveStart[static_cast<std::size_t>(from) + 1];
        ++h.moveStart[static_cast<std::size_t>(to) + 1];
    }
    for (std::size_t g = 0; g < groups; ++g) {
        const std::size_t movers = static_cast<std::size_t>(h.moveStart[g + 1]);
        if (recompute != nullptr && recompute[g] == 0) {
            // Not recomputed: its windows would no longer describe its members.
            if (movers > 0) {
                for (std::size_t j = 0; j < d; ++j) h.windows[g * d + j].valid = 0;
            }
        } else {
            const std::size_t members = static_cast<std::size_t>(scratch.members[g]);
            if (movers * 8 <= members) {
                h.mode[g] = kFromWindows;
            } else if (movers * 2 <= members) {
                h.mode[g] = kMakeWindows;
            }
        }
        // Only the groups read from their windows need their movers listed.
        if (h.mode[g] != kFromWindows) h.moveStart[g + 1] = 0;
    }
    // Per such group the objects that left (~i) and arrived (i), in row order.
    for (std::size_t g = 0; g < groups; ++g) h.moveStart[g + 1] += h.moveStart[g];
    h.moves.resize(static_cast<std::size_t>(h.moveStart[groups]));
    if (h.moves.empty()) return;
    std::int32_t* fill = h.moveStart.data();  // advanced below, then restored
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t from = static_cast<std::size_t>(h.previous[i]);
        const std::size_t to = static_cast<std::size_t>(assignment[i]);
        if (from == to) continue;
        if (h.mode[from] == kFromWindows) h.moves[static_cast<std::size_t>(fill[from]++)] = ~static_cast<std::int32_t>(i);
        if (h.mode[to] == kFromWindows) h.moves[static_cast<std::size_t>(fill[to]++)] = static_cast<std::int32_t>(i);
    }
    for (std::size_t g = groups; g > 0; --g) fill[g] = fill[g - 1];
    fill[0] = 0;
}

}  // namespace

void medianCentres(const MatrixView& data, std::span<const std::int32_t> assignment, Centres& centres,
                   CentreScratch& scratch, ThreadPool* pool, const std::uint8_t* recompute,
                   const std::function<void()>* alongside, MedianHistory* history) {
    const int groups = centres.groups;
    const std::size_t d = static_cast<std::size_t>(data.cols);
    // Objects bucketed by group once, in row order within each group: the values of a
    // (group, dimension) are then copied in the same order as a scan of all objects.
    auto wanted = [recompute](std::size_t g) { return recompute == nullptr || recompute[g] != 0; };
    const std::size_t cells = static_cast<std::size_t>(data.rows) * d;
    // The orders of the values and each group's cuts in them, where the matrix is small
    // enough: the medians of the dimensions they keep are read there.
    RankedColumns* const ranked =
        history != nullptr && history->usesRanked && RankedColumns::worthKeeping(data) ? &history->ranked : nullptr;
    if (ranked != nullptr) {
        ranked->prepare(data, assignment, static_cast<std::size_t>(groups), pool);
        // Cuts found afresh are a pass per dimension with nothing shared between them: a
        // task each, so that the threads end together.
        const std::size_t block = ranked->fresh() ? 1 : RankedColumns::kBlock;
        const std::size_t rankBlocks = (d + block - 1) / block;
        auto rankTask = [&](std::size_t task, int worker) {
            const std::size_t j0 = task * block;
            ranked->compute(data, assignment, j0, std::min(block, d - j0), centres, recompute, worker);
        };
        const bool all = ranked->allKept();
        // Only a computation that moves a few cuts by a few places is less work than
        // waking the threads (measured on 15 threads: with 1000 places rather than 20000,
        // m on 1000 and on 12625 genes took 7 and 10% less time).
        if (pool != nullptr && pool->size() > 1 && ranked->work() >= kRankParallelWork && rankBlocks > 1) {
            pool->forEach(rankBlocks, std::ref(rankTask), all ? alongside : nullptr);
        } else {
            if (all && alongside != nullptr) (*alongside)();
            for (std::size_t t = 0; t < rankBlocks; ++t) rankTask(t, 0);
        }
        ranked->finish(assignment);
        if (all) {
            scratch.listsReady = false;  // lists made ahead for this computation are not needed
            return;
        }
        history = nullptr;  // the other dimensions by selection, with the work alongside
    }
    bucketByGroup(data, assignment, static_cast<std::size_t>(groups), wanted, scratch, nullptr, pool);
    // Windows where the groups are large enough on average (for groups of fewer rows
    // they did not pay).
    MedianHistory* const h =
        history != nullptr && static_cast<std::size_t>(data.rows) >= kHistoryRows * static_cast<std::size_t>(groups)
            ? history
            : nullptr;
    if (h != nullptr) prepareHistory(*h, assignment, static_cast<std::size_t>(groups), d, scratch, recompute);
    // Tasks of one group and a block of up to kMedianBlock dimensions. The members'
    // values of the block are copied row by row (one cache line per member), each dimension's
    // present values in row order. Each median is then found from a guess, the centre
    // the group had before or the mean of the values when that is nearer the middle: the
    // values are counted on either side of both in one pass, and the median is the guess
    // itself or a value a few ranks into one side, found in one scan; ranks farther
    // away are looked for within a band around where the two guesses' ranks put them
    // (ranksWithinBand), and only when it misses by a selection over one side. The
    // value of a rank does not depend on how it is found, so this gives the bits of the
    // selection over the values in row order, with one exception: zeros of both signs
    // compare equal, and which one the selection returns depends on their order. A
    // dimension holding a negative zero is therefore left to the selection.
    const std::size_t blocks = (d + kMedianBlock - 1) / kMedianBlock;
    const std::size_t tasks = static_cast<std::size_t>(groups) * blocks;
    const bool threaded = useThreads(pool, cells) && tasks > 1;
    const int threads = threaded ? pool->size() : 1;
    // Every working thread's buffer is sized here, on the calling thread: no task
    // allocates. Together they hold about a thirty-second of the values, each at least
    // one column of the largest group: a thread copies as many of a block's dimensions at
    // a time as its buffer holds beside room for a selection's copy, and at least one,
    // whose selections are then made within it.
    const std::size_t largest = std::max<std::size_t>(1, scratch.largest);
    const std::size_t budget = scratch.medianRoom > 0 ? scratch.medianRoom : std::max<std::size_t>(1 << 15, cells / 32);
    const std::size_t share = budget / static_cast<std::size_t>(threads);
    const std::size_t room = std::max(largest, std::min((kMedianBlock + 1) * largest, share));
    scratch.buffers.resize(static_cast<std::size_t>(threads), room);
    sizeGathered(scratch, threads);
    auto medianTask = [&](std::size_t task, int worker) {
        const std::size_t g = task / blocks;
        const std::size_t j0 = (task % blocks) * kMedianBlock;
        const std::size_t width = std::min(kMedianBlock, d - j0);
        bool done[kMedianBlock] = {};
        if (ranked != nullptr) {
            // The dimensions kept by the orders are done.
            bool all = true;
            for (std::size_t b = 0; b < width; ++b) {
                done[b] = ranked->kept(j0 + b);
                all = all && done[b];
            }
            if (all) return;
        }
        if (recompute != nullptr && recompute[g] == 0) {
            return;
        }
        const MedianMode mode = h != nullptr ? static_cast<MedianMode>(h->mode[g]) : kFromValues;
        MedianWindow* const window = h != nullptr ? h->windows.data() + g * d + j0 : nullptr;
        double* const held = h != nullptr ? h->held.data() + (g * d + j0) * static_cast<std::size_t>(kWindowCapacity) : nullptr;
        auto heldOf = [held](std::size_t b) { return held + b * static_cast<std::size_t>(kWindowCapacity); };
        if (mode == kFromWindows) {
            // The values of the members that left and arrived, in and out of the windows.
            const std::int32_t end = h->moveStart[g + 1];
            for (std::int32_t p = h->moveStart[g]; p < end; ++p) {
                const std::int32_t code = h->moves[static_cast<std::size_t>(p)];
                const bool arriving = code >= 0;
                const std::size_t i = static_cast<std::size_t>(arriving ? code : ~code);
                const double* x = data.values + i * d + j0;
                const std::uint8_t* m = data.mask + i * d + j0;
                for (std::size_t b = 0; b < width; ++b) {
                    MedianWindow& w = window[b];
                    if (w.valid == 0 || m[b] == 0) continue;
                    if (!(arriving ? windowInsert(w, heldOf(b), x[b]) : windowRemove(w, heldOf(b), x[b]))) w.valid = 0;
                }
            }
            bool all = true;
            for (std::size_t b = 0; b < width; ++b) {
                const MedianWindow& w = window[b];
                const std::size_t k = g * d + j0 + b;
                double median = 0.0;
                if (w.valid == 0) {
                    all = false;
                } else if (w.count() == 0) {
                    centres.values[k] = 0.0;
                    centres.mask[k] = 0;
                    done[b] = true;
                } else if (windowMedian(w, heldOf(b), median)) {
                    centres.values[k] = median;
                    centres.mask[k] = 1;
                    done[b] = true;
                } else {
                    all = false;
                }
            }
            if (all) return;
        }
        const std::span<const std::int32_t> members = membersOf(scratch, g, worker);
        const std::size_t size = std::max<std::size_t>(1, members.size());
        double* const buffer = scratch.buffers.of(static_cast<std::size_t>(worker));
        // Columns beside room for a selection's copy when two fit, else one column and
        // the selection within it.
        const std::size_t columns = scratch.buffers.length() / size;  // >= 1: room >= largest
        const std::size_t fit = columns >= 2 ? std::min(kMedianBlock, columns - 1) : 1;
        const std::size_t step = fit == kMedianBlock ? kMedianBlock : std::bit_floor(fit);
        double* const selection = columns >= 2 ? buffer + step * size : nullptr;
        for (std::size_t s0 = 0; s0 < width; s0 += step) {
            const std::size_t w = std::min(step, width - s0);
            if (std::all_of(done + s0, done + s0 + w, [](bool x) { return x; })) continue;
            MemberColumns c;
            for (std::size_t b = 0; b < w; ++b) c.column[b] = buffer + b * size;
            copyMemberColumns(data, members, j0 + s0, w, c);
            for (std::size_t b = 0; b < w; ++b) {
                if (done[s0 + b]) continue;
                const std::size_t k = g * d + j0 + s0 + b;
                // A window made of this group's values when few of its members moved: they
                // are likely to move little next time too.
                MedianWindow* const win = mode != kFromValues ? window + s0 + b : nullptr;
                if (h != nullptr) window[s0 + b].valid = 0;
                if (c.count[b] == 0) {
                    centres.values[k] = 0.0;
                    centres.mask[k] = 0;
                    if (win != nullptr) makeWindow({}, 0.0, *win, heldOf(s0 + b));
                    continue;
                }
                SplitColumn split;
                split.values = c.column[b];
                split.count = c.count[b];
                const double guess = centres.mask[k] != 0 ? centres.values[k] : c.column[b][0];
                split.guess = guess == guess ? guess : c.column[b][0];  // never a NaN
                if (splitAroundBest(split, c.total[b] / static_cast<double>(c.count[b]))) {
                    double middle = 0.0;
                    centres.values[k] = splitMedian(split, selection, middle);
                    if (win != nullptr) {
                        // The window the group had spans about as many values as the new
                        // one: its width is the reach within which they are looked for.
                        const std::span<const double> column(c.column[b], c.count[b]);
                        if (!makeWindowWithin(column, middle, win->hi - win->lo, *win, heldOf(s0 + b))) {
                            makeWindow(column, middle, *win, heldOf(s0 + b));
                        }
                    }
                } else {
                    centres.values[k] = selectMedian(std::span<double>(c.column[b], c.count[b]));
                }
                centres.mask[k] = 1;
            }
        }
    };
    if (threaded) {
        pool->forEach(tasks, std::ref(medianTask), alongside);
    } else {
        if (alongside != nullptr) (*alongside)();
        for (std::size_t t = 0; t < tasks; ++t) medianTask(t, 0);
    }
    if (h != nullptr) h->previous.assign(assignment.begin(), assignment.end());
}

void computeCentres(CentreMethod method, const MatrixView& data, std::span<const std::int32_t> assignment,
                    Centres& centres, CentreScratch& scratch, ThreadPool* pool, const std::uint8_t* recompute,
                    const std::function<void()>* alongside, MedianHistory* history) {
    if (method == CentreMethod::Median) {
        medianCentres(data, assignment, centres, scratch, pool, recompute, alongside, history);
    } else {
        meanCentres(data, assignment, centres, scratch, pool, recompute, alongside);
    }
}

double selectMedian(std::span<double> x) {
    const int c = static_cast<int>(x.size());
    if (c < 1) return 0.0;
    if (c == 1) return x[0];
    if (c == 2) return (x[0] + x[1]) * 0.5;
    const int h = c / 2;
    const bool even = c == 2 * h;
    int lo = 0;
    int hi = c - 1;
    do {
        const int mid = (lo + hi) / 2;
        const double a = x[static_cast<std::size_t>(lo)];
        const double b = x[static_cast<std::size_t>(hi)];
        const double low = std::min(a, b);
        const double high = std::max(a, b);
        double pivot = x[static_cast<std::size_t>(mid)];
        if (pivot < low) pivot = low;
        if (pivot > high) pivot = high;
        int i = lo;
        int j = hi;
        do {
            while (x[static_cast<std::size_t>(i)] < pivot) ++i;
            while (x[static_cast<std::size_t>(j)] > pivot) --j;
            if (i < j) {
                std::swap(x[static_cast<std::size_t>(i)], x[static_cast<std::size_t>(j)]);
                ++i;
                --j;
            } else {
                break;
            }
        } while (i <= j);
        if (even) {
            if (j == h - 1 && i == h) {
                double lower = x[0];
                for (int k = lo; k <= j; ++k) lower = std::max(lower, x[static_cast<std::size_t>(k)]);
                double upper = x[static_cast<std::size_t>(c - 1)];
                for (int k = i; k <= hi; ++k) upper = std::min(upper, x[static_cast<std::size_t>(k)]);
                return (upper + lower) * 0.5;
            }
            if (j < h - 1) lo = i;
            if (i > h) hi = j;
            if (i == j) {
                if (i == h - 1) lo = h - 1;
                if (j == h) hi = h;
            }
        } else {
            if (j < h) lo = i;
            if (i > h) hi = j;
            if (i == j && i == h) return pivot;
        }
    } while (lo < hi - 1);
    if (even) return (x[static_cast<std::size_t>(h - 1)] + x[static_cast<std::size_t>(h)]) * 0.5;
    if (x[static_cast<std::size_t>(lo)] > x[static_cast<std::size_t>(hi)]) {
        std::swap(x[static_cast<std::size_t>(lo)], x[static_cast<std::size_t>(hi)]);
    }
    return x[static_cast<std::size_t>(h)];
}

}  // namespace darvolune
