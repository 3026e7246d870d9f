#include "metrics/median_windows.hpp"

#include <algorithm>
#include <cmath>
#include <utility>
#include <cstring>

namespace darvolune {

namespace {
constexpr std::int32_t kSide = 12;  // values kept on either side of the middle value
constexpr std::int32_t kTies = 8;   // at most this many values equal to it
static_assert(2 * kSide + kTies <= kWindowCapacity);
}  // namespace

namespace {

// The kSide largest values of x below the middle, descending, in low, and the kSide
// smallest above it, ascending, in high (infinities where a side has fewer), with the
// counts of values below and above the middle; only values beyond the floors (strictly
// between lowFloor and the middle, or the middle and highFloor) are kept. Returns false
// when fewer than kSide values lie beyond a floor that is not an infinity: the floor
// may then have hidden values to keep.
bool scanSides(std::span<const double> x, double middle, double lowFloor, double highFloor, double* low,
               double* high, std::int32_t& belowMiddle, std::int32_t& aboveMiddle) {
    for (std::int32_t k = 0; k < kSide; ++k) {
        low[k] = -HUGE_VAL;
        high[k] = HUGE_VAL;
    }
    double lowLast = lowFloor;  // a value must be above this to be kept below the middle
    double highLast = highFloor;
    auto offer = [&](double v) {
        if (v < middle && v > lowLast) {
            std::int32_t at = kSide - 1;
            while (at > 0 && v > low[at - 1]) {
                low[at] = low[at - 1];
                --at;
            }
            low[at] = v;
            lowLast = std::max(low[kSide - 1], lowFloor);
        } else if (v > middle && v < highLast) {
            std::int32_t at = kSide - 1;
            while (at > 0 && v < high[at - 1]) {
                high[at] = high[at - 1];
                --at;
            }
            high[at] = v;
            highLast = std::min(high[kSide - 1], highFloor);
        }
    };
    // Four values at a time: the counts in vector lanes, and only a group of four with a
    // value to keep is looked at value by value (rarely, once the sides fill).
    using Doubles = double __attribute__((vector_size(16)));
    using Lanes = std::int64_t __attribute__((vector_size(16)));
    const Doubles mid = {middle, middle};
    const Doubles lowFloors = {lowFloor, lowFloor};
    const Doubles highFloors = {highFloor, highFloor};
    Lanes below = {0, 0};
    Lanes above = {0, 0};
    Lanes beyondLow = {0, 0};
    Lanes beyondHigh = {0, 0};
    const double* v = x.data();
    const std::size_t count = x.size();
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        Doubles a;
        Doubles b;
        std::memcpy(&a, v + i, sizeof a);
        std::memcpy(&b, v + i + 2, sizeof b);
        const Lanes aBelow = a < mid;
        const Lanes bBelow = b < mid;
        const Lanes aAbove = a > mid;
        const Lanes bAbove = b > mid;
        below += aBelow + bBelow;  // -1 per value below
        above += aAbove + bAbove;
        beyondLow += (aBelow & (a > lowFloors)) + (bBelow & (b > lowFloors));
        beyondHigh += (aAbove & (a < highFloors)) + (bAbove & (b < highFloors));
        const Doubles lowBound = {lowLast, lowLast};
        const Doubles highBound = {highLast, highLast};
        const Lanes keep = (aBelow & (a > lowBound)) | (bBelow & (b > lowBound)) | (aAbove & (a < highBound)) |
                           (bAbove & (b < highBound));
        if ((keep[0] | keep[1]) != 0) [[unlikely]] {
            for (std::size_t l = 0; l < 4; ++l) offer(v[i + l]);
        }
    }
    belowMiddle = static_cast<std::int32_t>(-(below[0] + below[1]));
    aboveMiddle = static_cast<std::int32_t>(-(above[0] + above[1]));
    std::int64_t lowCount = -(beyondLow[0] + beyondLow[1]);
    std::int64_t highCount = -(beyondHigh[0] + beyondHigh[1]);
    for (; i < count; ++i) {
        belowMiddle += v[i] < middle ? 1 : 0;
        aboveMiddle += v[i] > middle ? 1 : 0;
        lowCount += (v[i] < middle && v[i] > lowFloor) ? 1 : 0;
        highCount += (v[i] > middle && v[i] < highFloor) ? 1 : 0;
        offer(v[i]);
    }
    return (lowFloor == -HUGE_VAL || lowCount >= kSide) && (highFloor == HUGE_VAL || highCount >= kSide);
}

// Below this many values the floors are not worth a first look at a sample.
constexpr std::size_t kSampledValues = 512;
constexpr std::size_t kSampleStep = 16;

}  // namespace

void makeWindow(std::span<const double> x, double middle, MedianWindow& w, double* held) {
    // The kSide largest values below the middle (descending) and the kSide smallest above
    // it (ascending). On a long column, floors from every 16th value (the third nearest
    // of the sample on each side, some 48 values from the middle) spare the scan most of
    // its insertions; when a floor turns out to hide values, the scan runs again
    // without floors.
    double low[kSide];
    double high[kSide];
    std::int32_t belowMiddle = 0;
    std::int32_t aboveMiddle = 0;
    double lowFloor = -HUGE_VAL;
    double highFloor = HUGE_VAL;
    if (x.size() >= kSampledValues) {
        double sampleLow[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};   // descending
        double sampleHigh[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL};     // ascending
        for (std::size_t i = 0; i < x.size(); i += kSampleStep) {
            const double v = x[i];
            if (v < middle && v > sampleLow[2]) {
                sampleLow[2] = v;
                if (sampleLow[2] > sampleLow[1]) std::swap(sampleLow[2], sampleLow[1]);
                if (sampleLow[1] > sampleLow[0]) std::swap(sampleLow[1], sampleLow[0]);
            } else if (v > middle && v < sampleHigh[2]) {
                sampleHigh[2] = v;
                if (sampleHigh[2] < sampleHigh[1]) std::swap(sampleHigh[2], sampleHigh[1]);
                if (sampleHigh[1] < sampleHigh[0]) std::swap(sampleHigh[1], sampleHigh[0]);
            }
        }
        lowFloor = sampleLow[2];
        highFloor = sampleHigh[2];
    }
    if (!scanSides(x, middle, lowFloor, highFloor, low, high, belowMiddle, aboveMiddle)) {
        scanSides(x, middle, -HUGE_VAL, HUGE_VAL, low, high, belowMiddle, aboveMiddle);
    }
    const std::int32_t n = static_cast<std::int32_t>(x.size());
    const std::int32_t ties = n - belowMiddle - aboveMiddle;
    w.valid = 0;
    if (ties > kTies) return;
    // Each side: all its values when there are at most kSide; otherwise the kept values
    // except those equal to the farthest kept one, whose other copies were not kept.
    std::int32_t lowHeld = belowMiddle;
    w.below = 0;
    w.lo = -HUGE_VAL;
    if (belowMiddle > kSide) {
        lowHeld = kSide;
        while (lowHeld > 0 && low[lowHeld - 1] == low[kSide - 1]) --lowHeld;
        w.below = belowMiddle - lowHeld;
        w.lo = lowHeld > 0 ? low[lowHeld - 1] : middle;
    }
    std::int32_t highHeld = aboveMiddle;
    w.above = 0;
    w.hi = HUGE_VAL;
    if (aboveMiddle > kSide) {
        highHeld = kSide;
        while (highHeld > 0 && high[highHeld - 1] == high[kSide - 1]) --highHeld;
        w.above = aboveMiddle - highHeld;
        w.hi = highHeld > 0 ? high[highHeld - 1] : middle;
    }
    std::int32_t size = 0;
    for (std::int32_t k = lowHeld; k > 0; --k) held[size++] = low[k - 1];
    for (std::int32_t k = 0; k < ties; ++k) held[size++] = middle;
    for (std::int32_t k = 0; k < highHeld; ++k) held[size++] = high[k];
    w.size = size;
    w.valid = 1;
}

bool windowRemove(MedianWindow& w, double* held, double v) {
    if (v < w.lo) {
        --w.below;
        return true;
    }
    if (v > w.hi) {
        --w.above;
        return true;
    }
    std::int32_t k = 0;
    while (k < w.size && held[k] != v) ++k;
    if (k == w.size) return false;
    std::memmove(held + k, held + k + 1, sizeof(double) * static_cast<std::size_t>(w.size - k - 1));
    --w.size;
    return true;
}

bool windowInsert(MedianWindow& w, double* held, double v) {
    if (v == 0.0 && std::signbit(v)) return false;
    if (v < w.lo) {
        ++w.below;
        return true;
    }
    if (v > w.hi) {
        ++w.above;
        return true;
    }
    if (w.size == kWindowCapacity) {
        // Room is made at the end farther from the lower middle value: its extreme value
        // leaves the window with all its equals, and the bound moves to the next value.
        const std::int32_t middle = (w.count() - 1) / 2 - w.below;  // its place in the window, perhaps outside
        if (w.size - 1 - middle >= middle) {
            const double top = held[w.size - 1];
            while (w.size > 0 && held[w.size - 1] == top) {
                --w.size;
                ++w.above;
            }
            if (w.size == 0) return false;
            w.hi = held[w.size - 1];
        } else {
            const double bottom = held[0];
            std::int32_t equal = 0;
            while (equal < w.size && held[equal] == bottom) ++equal;
            if (equal == w.size) return false;
            std::memmove(held, held + equal, sizeof(double) * static_cast<std::size_t>(w.size - equal));
            w.size -= equal;
            w.below += equal;
            w.lo = held[0];
        }
        if (v < w.lo) {
            ++w.below;
            return true;
        }
        if (v > w.hi) {
            ++w.above;
            return true;
        }
    }
    std::int32_t at = w.size;
    while (at > 0 && held[at - 1] > v) {
        held[at] = held[at - 1];
        --at;
    }
    held[at] = v;
    ++w.size;
    return true;
}

bool windowMedian(const MedianWindow& w, const double* held, double& median) {
    const std::int32_t count = w.count();
    if (count == 0) return false;
    const std::int32_t lower = (count - 1) / 2;
    const std::int32_t upper = count / 2;
    if (lower < w.below || upper >= w.below + w.size) return false;
    if (lower == upper) {
        median = held[upper - w.below];
    } else {
        median = (held[lower - w.below] + held[upper - w.below]) * 0.5;
    }
    return true;
}

}  // namespace darvolune
