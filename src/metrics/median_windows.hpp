#pragma once
// The present values of one (group, dimension) near its median, kept from one centre
// computation to the next: when a few members move in or out, the new median is read
// from the window instead of a pass over all members' values.
//
// A window holds, in ascending order, every present value v of the group's members with
// lo <= v <= hi, and counts the values below lo and above hi. The median of a multiset
// does not depend on the order of its values, with one exception: zeros of both signs
// compare equal, and which one a selection returns depends on their order. So a window is
// kept only while no member holds a negative zero; values are never NaN.
#include <cstddef>
#include <cstdint>
#include <span>

namespace darvolune {

// A window keeps up to kWindowSide values on either side of the middle value and at most
// kWindowTies equal to it.
inline constexpr std::int32_t kWindowSide = 24;
inline constexpr std::int32_t kWindowTies = 16;
inline constexpr std::int32_t kWindowCapacity = 2 * kWindowSide + kWindowTies;

struct MedianWindow {
    double lo = 0.0;
    double hi = 0.0;
    std::int32_t below = 0;  // values < lo
    std::int32_t above = 0;  // values > hi
    std::int32_t size = 0;   // values held, lo <= v <= hi
    std::int32_t valid = 0;

    std::int32_t count() const { return below + size + above; }
};

// The window of the values x (no negative zero, no NaN) whose lower middle value, of
// rank (n - 1) / 2 ascending, is `middle`: up to kWindowSide values on either side of it
// and its equals. Left invalid when more than kWindowTies values equal it. `held` has room for
// kWindowCapacity values.
void makeWindow(std::span<const double> x, double middle, MedianWindow& w, double* held);

// The same window as makeWindow, sooner when the values it keeps lie within `reach` of
// the middle (for example the width of the window the group had before): one pass without
// a branch copies the values within reach aside and counts the others, and only those are
// sorted. False, with w and held untouched, when they are not enough to tell the window
// (fewer than kWindowSide values within reach on a side that has more, or too many within
// reach);
// the caller then makes it with makeWindow.
bool makeWindowWithin(std::span<const double> x, double middle, double reach, MedianWindow& w, double* held);

// The values of x[0..n) within [lo, hi] set aside into band, in their order, with the
// counts of those below lo and above hi: one pass in vector registers counts the values
// beyond the band and copies, with a branch taken for a group of four values that has
// one within, the few within it. False, with the results unfinished, when more than
// `room` lie within; band has room for room + 4 values.
struct BandCounts {
    std::size_t within = 0;
    std::size_t below = 0;
    std::size_t above = 0;
};
bool valuesWithinBand(const double* x, std::size_t n, double lo, double hi, double* band, std::size_t room,
                      BandCounts& counts);

// A member's present value leaves or arrives. False when the window cannot be kept (an
// arriving negative zero, or a value the window should hold and does not); the caller
// then drops it.
bool windowRemove(MedianWindow& w, double* held, double v);
bool windowInsert(MedianWindow& w, double* held, double v);

// The median of the count() values, (lower + upper) x 0.5 for an even count, when its
// ranks lie in the window; false otherwise and when there is no value.
bool windowMedian(const MedianWindow& w, const double* held, double& median);

}  // namespace darvolune
