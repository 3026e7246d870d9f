#include "metrics/median_windows.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "metrics/simd.hpp"

namespace darvolune {

namespace {
constexpr std::int32_t kSide = kWindowSide;  // values kept on either side of the middle value
constexpr std::int32_t kTies = kWindowTies;  // at most this many values equal to it

}  // namespace

void makeWindow(std::span<const double> x, double middle, MedianWindow& w, double* held) {
    // One scan: the kSide largest values below the middle (descending) and the kSide
    // smallest above it (ascending), with infinities standing for values not yet seen.
    double low[kSide];
    double high[kSide];
    for (std::int32_t k = 0; k < kSide; ++k) {
        low[k] = -HUGE_VAL;
        high[k] = HUGE_VAL;
    }
    std::int32_t belowMiddle = 0;
    std::int32_t aboveMiddle = 0;
    double lowLast = low[kSide - 1];
    double highLast = high[kSide - 1];
    for (const double v : x) {
        const bool isBelow = v < middle;
        const bool isAbove = v > middle;
        belowMiddle += isBelow ? 1 : 0;
        aboveMiddle += isAbove ? 1 : 0;
        // One branch, rarely taken once the sides fill: which side is a coin toss.
        if (((isBelow & (v > lowLast)) | (isAbove & (v < highLast))) != 0) [[unlikely]] {
            if (isBelow) {
                std::int32_t at = kSide - 1;
                while (at > 0 && v > low[at - 1]) {
                    low[at] = low[at - 1];
                    --at;
                }
                low[at] = v;
                lowLast = low[kSide - 1];
            } else {
                std::int32_t at = kSide - 1;
                while (at > 0 && v < high[at - 1]) {
                    high[at] = high[at - 1];
                    --at;
                }
                high[at] = v;
                highLast = high[kSide - 1];
            }
        }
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

bool valuesWithinBand(const double* x, std::size_t n, double lo, double hi, double* band, std::size_t room,
                      BandCounts& counts) {
    // A comparison gives a lane of all ones (-1) where it holds.
    using Doubles = simd::Double2;
    using Lanes = simd::Mask2;
    const Doubles low = {lo, lo};
    const Doubles high = {hi, hi};
    Lanes under = {};
    Lanes over = {};
    std::size_t at = 0;
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const Doubles a = simd::load<Doubles>(x + i);
        const Doubles b = simd::load<Doubles>(x + i + 2);
        const Lanes belowA = a < low;
        const Lanes belowB = b < low;
        const Lanes aboveA = a > high;
        const Lanes aboveB = b > high;
        under += belowA + belowB;
        over += aboveA + aboveB;
        const Lanes out = (belowA | aboveA) & (belowB | aboveB);
        if ((out[0] & out[1]) == 0) [[unlikely]] {
            if (at > room) return false;
            for (std::size_t l = 0; l < 4; ++l) {
                band[at] = x[i + l];
                at += (x[i + l] >= lo) & (x[i + l] <= hi);
            }
        }
    }
    std::size_t below = static_cast<std::size_t>(-(under[0] + under[1]));
    std::size_t above = static_cast<std::size_t>(-(over[0] + over[1]));
    for (; i < n; ++i) {
        if (at > room) return false;
        band[at] = x[i];
        at += (x[i] >= lo) & (x[i] <= hi);
        below += x[i] < lo ? 1 : 0;
        above += x[i] > hi ? 1 : 0;
    }
    if (at > room) return false;
    counts = {at, below, above};
    return true;
}

bool makeWindowWithin(std::span<const double> x, double middle, double reach, MedianWindow& w, double* held) {
    constexpr std::int32_t kRoom = 160;  // values within reach that are sorted at most
    const double lo = middle - reach;
    const double hi = middle + reach;
    if (!(lo < middle && middle < hi) || !std::isfinite(lo) || !std::isfinite(hi)) return false;
    // The values within reach (a few in a hundred) set aside, the others counted.
    double band[kRoom + 4];
    BandCounts counts;
    if (!valuesWithinBand(x.data(), x.size(), lo, hi, band, kRoom, counts)) return false;
    const std::int32_t farBelow = static_cast<std::int32_t>(counts.below);
    const std::int32_t farAbove = static_cast<std::int32_t>(counts.above);
    const std::int32_t n = static_cast<std::int32_t>(x.size());
    const std::int32_t inside = n - farBelow - farAbove;
    if (inside >= kRoom) return false;
    std::sort(band, band + inside);
    // The band's values below, equal to and above the middle.
    const std::int32_t firstTie = static_cast<std::int32_t>(std::lower_bound(band, band + inside, middle) - band);
    const std::int32_t pastTies = static_cast<std::int32_t>(std::upper_bound(band, band + inside, middle) - band);
    const std::int32_t ties = pastTies - firstTie;
    if (ties > kTies) return false;  // makeWindow leaves it invalid: so is the caller's result
    const std::int32_t belowMiddle = farBelow + firstTie;
    const std::int32_t aboveMiddle = farAbove + (inside - pastTies);
    // Each side as makeWindow keeps it: all its values when there are at most kSide (all
    // of them within reach, then), else its kSide nearest (all within reach) but those
    // equal to the farthest of them.
    std::int32_t lowHeld = firstTie;
    double newLo = -HUGE_VAL;
    if (belowMiddle > kSide) {
        if (firstTie < kSide) return false;
        const double farthest = band[firstTie - kSide];
        lowHeld = kSide;
        while (lowHeld > 0 && band[firstTie - lowHeld] == farthest) --lowHeld;
        newLo = lowHeld > 0 ? band[firstTie - lowHeld] : middle;
    } else if (farBelow > 0) {
        return false;
    }
    std::int32_t highHeld = inside - pastTies;
    double newHi = HUGE_VAL;
    if (aboveMiddle > kSide) {
        if (inside - pastTies < kSide) return false;
        const double farthest = band[pastTies + kSide - 1];
        highHeld = kSide;
        while (highHeld > 0 && band[pastTies + highHeld - 1] == farthest) --highHeld;
        newHi = highHeld > 0 ? band[pastTies + highHeld - 1] : middle;
    } else if (farAbove > 0) {
        return false;
    }
    w.lo = newLo;
    w.hi = newHi;
    w.below = belowMiddle - lowHeld;
    w.above = aboveMiddle - highHeld;
    w.size = lowHeld + ties + highHeld;
    std::memcpy(held, band + firstTie - lowHeld, sizeof(double) * static_cast<std::size_t>(w.size));
    w.valid = 1;
    return true;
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
    // A value beyond the bounds is only counted.
    auto countedBeyond = [&] {
        if (v < w.lo) {
            ++w.below;
            return true;
        }
        if (v > w.hi) {
            ++w.above;
            return true;
        }
        return false;
    };
    if (countedBeyond()) return true;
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
        if (countedBeyond()) return true;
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
