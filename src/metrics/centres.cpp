#include "metrics/centres.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <functional>
#include <utility>

#include "common/thread_pool.hpp"

namespace darvolune {

namespace {
// Below this many values a centre computation is not worth splitting over threads.
constexpr std::size_t kParallelCells = 100000;

bool useThreads(ThreadPool* pool, std::size_t cells) { return pool != nullptr && pool->size() > 1 && cells >= kParallelCells; }

constexpr std::uint64_t kNegativeZeroBits = 0x8000000000000000ULL;

// The present values of one (group, dimension) split around a guess: belowCount values
// smaller than the guess, aboveCount larger, the rest of the count equal to it.
struct SplitColumn {
    double* below = nullptr;
    double* above = nullptr;
    std::size_t belowCount = 0;
    std::size_t aboveCount = 0;
    std::size_t count = 0;
    double guess = 0.0;
};

// Ranks this close to the end of a side are found by one scan that keeps the few values
// nearest the end; farther ones by a selection over the side.
constexpr std::size_t kNearRanks = 16;

// The t-th value (from 0) of x in the order `before`, and with `pair` also the next one.
// Needs t + pair < n; may reorder x.
template <class Before>
void rankedValues(double* x, std::size_t n, std::size_t t, bool pair, Before before, double& value, double& next) {
    const std::size_t keep = t + (pair ? 2 : 1);
    if (keep <= kNearRanks) {
        double nearest[kNearRanks];  // the `keep` first values of x in the order, in that order
        std::size_t held = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const double v = x[i];
            std::size_t at;
            if (held < keep) {
                at = held++;
            } else if (before(v, nearest[keep - 1])) {
                at = keep - 1;
            } else {
                continue;
            }
            while (at > 0 && before(v, nearest[at - 1])) {
                nearest[at] = nearest[at - 1];
                --at;
            }
            nearest[at] = v;
        }
        value = nearest[t];
        if (pair) next = nearest[t + 1];
        return;
    }
    std::nth_element(x, x + t, x + n, before);
    value = x[t];
    if (pair) next = *std::min_element(x + t + 1, x + n, before);
}

// The value of rank r (from 0, ascending) among the column's values, with `pair` also the
// value of rank r + 1.
void valuesOfRank(SplitColumn& c, std::size_t r, bool pair, double& value, double& next) {
    const std::size_t aboveFrom = c.count - c.aboveCount;  // rank of the smallest value above
    const std::size_t top = r + (pair ? 1 : 0);
    if (top < c.belowCount) {
        // Ranks counted down from the largest value below the guess.
        rankedValues(c.below, c.belowCount, c.belowCount - 1 - top, pair, std::greater<double>(), pair ? next : value, value);
        return;
    }
    if (r >= aboveFrom) {
        rankedValues(c.above, c.aboveCount, r - aboveFrom, pair, std::less<double>(), value, next);
        return;
    }
    auto single = [&](std::size_t rank) {
        if (rank < c.belowCount) {
            double unused = 0.0;
            double v = 0.0;
            rankedValues(c.below, c.belowCount, c.belowCount - 1 - rank, false, std::greater<double>(), v, unused);
            return v;
        }
        if (rank >= aboveFrom) {
            double unused = 0.0;
            double v = 0.0;
            rankedValues(c.above, c.aboveCount, rank - aboveFrom, false, std::less<double>(), v, unused);
            return v;
        }
        // A value equal to the guess; with no negative zero among the values, a zero is +0.
        return c.guess == 0.0 ? 0.0 : c.guess;
    };
    value = single(r);
    if (pair) next = single(r + 1);
}

// The median of a split column: the middle value, or (lower + upper) x 0.5.
double splitMedian(SplitColumn& c) {
    const std::size_t h = c.count / 2;
    double lower = 0.0;
    double upper = 0.0;
    if (c.count % 2 == 1) {
        valuesOfRank(c, h, false, upper, lower);
        return upper;
    }
    valuesOfRank(c, h - 1, true, lower, upper);
    return (lower + upper) * 0.5;
}
}  // namespace

void Centres::resize(int g, int d) {
    groups = g;
    dims = d;
    values.assign(static_cast<std::size_t>(g) * static_cast<std::size_t>(d), 0.0);
    mask.assign(static_cast<std::size_t>(g) * static_cast<std::size_t>(d), 0);
}

CentreMethod selectCentreMethod(char letter) { return letter == 'm' ? CentreMethod::Median : CentreMethod::Mean; }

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
    std::size_t rowsRead = 0;
    scratch.groupStart.assign(groups + 1, 0);
    std::int32_t* members = scratch.groupStart.data() + 1;
    for (int i = 0; i < data.rows; ++i) {
        const std::size_t g = static_cast<std::size_t>(assignment[static_cast<std::size_t>(i)]);
        if (!wanted(g)) continue;
        ++members[g];
        if (data.complete[i] != 0) ++completeRows[g];
    }
    for (std::size_t g = 0; g < groups; ++g) rowsRead += static_cast<std::size_t>(members[g]);

    // One object's values added into its group's sums for the dimensions j0 <= j < j1.
    auto addRow = [&](std::size_t i, std::size_t g, std::size_t j0, std::size_t j1) {
        const double* __restrict x = data.values + i * d;
        double* __restrict s = sums + g * d;
        if (data.complete[i] != 0) {
            for (std::size_t j = j0; j < j1; ++j) s[j] += x[j];
        } else {
            const std::uint8_t* __restrict m = data.mask + i * d;
            std::int32_t* __restrict c = counts + g * d;
            for (std::size_t j = j0; j < j1; ++j) {
                if (m[j] != 0) {
                    s[j] += x[j];
                    ++c[j];
                }
            }
        }
    };
    if (useThreads(pool, rowsRead * d)) {
        // Objects bucketed by group in row order; one task per group and block of
        // dimensions adds its members in that order, so every sum keeps the order of a
        // single scan of all objects whichever thread computes it.
        // (Only the groups to recompute are bucketed; the others have no members here.)
        for (std::size_t g = 0; g < groups; ++g) scratch.groupStart[g + 1] += scratch.groupStart[g];
        scratch.byGroup.resize(rowsRead);
        scratch.fill.assign(scratch.groupStart.begin(), scratch.groupStart.end() - 1);
        for (int i = 0; i < data.rows; ++i) {
            const std::size_t g = static_cast<std::size_t>(assignment[static_cast<std::size_t>(i)]);
            if (wanted(g)) scratch.byGroup[static_cast<std::size_t>(scratch.fill[g]++)] = i;
        }
        constexpr std::size_t kBlock = 16;
        const std::size_t blocks = (d + kBlock - 1) / kBlock;
        auto sumTask = [&](std::size_t task, int) {
            const std::size_t g = task / blocks;
            if (!wanted(g)) return;
            const std::size_t j0 = (task % blocks) * kBlock;
            const std::size_t width = std::min(d, j0 + kBlock) - j0;
            // The sums run in registers and are stored once: tasks never write near one
            // another while they add.
            double sum[kBlock] = {};
            std::int32_t present[kBlock] = {};
            const std::int32_t last = scratch.groupStart[g + 1];
            for (std::int32_t p = scratch.groupStart[g]; p < last; ++p) {
                constexpr std::int32_t kAhead = 8;
                if (p + kAhead < last) {
                    const std::size_t ahead = static_cast<std::size_t>(scratch.byGroup[static_cast<std::size_t>(p + kAhead)]);
                    __builtin_prefetch(data.values + ahead * d + j0);
                    __builtin_prefetch(data.values + ahead * d + j0 + width - 1);
                }
                const std::size_t i = static_cast<std::size_t>(scratch.byGroup[static_cast<std::size_t>(p)]);
                const double* x = data.values + i * d + j0;
                if (data.complete[i] != 0) {
                    for (std::size_t b = 0; b < width; ++b) sum[b] += x[b];
                } else {
                    const std::uint8_t* m = data.mask + i * d + j0;
                    for (std::size_t b = 0; b < width; ++b) {
                        if (m[b] != 0) {
                            sum[b] += x[b];
                            ++present[b];
                        }
                    }
                }
            }
            for (std::size_t b = 0; b < width; ++b) {
                sums[g * d + j0 + b] = sum[b];
                counts[g * d + j0 + b] = present[b];
            }
        };
        pool->forEach(groups * blocks, std::ref(sumTask), alongside);  // held by reference: no allocation
    } else {
        if (alongside != nullptr) (*alongside)();
        for (int i = 0; i < data.rows; ++i) {
            const std::size_t g = static_cast<std::size_t>(assignment[static_cast<std::size_t>(i)]);
            if (wanted(g)) addRow(static_cast<std::size_t>(i), g, 0, d);
        }
    }
    for (std::size_t g = 0; g < groups; ++g) {
        if (!wanted(g)) continue;
        for (std::size_t j = 0; j < d; ++j) {
            const std::size_t k = g * d + j;
            const std::int32_t count = counts[k] + completeRows[g];
            if (count > 0) {
                sums[k] /= count;
                centres.mask[k] = 1;
            } else {
                centres.mask[k] = 0;
            }
        }
    }
}

void medianCentres(const MatrixView& data, std::span<const std::int32_t> assignment, Centres& centres,
                   CentreScratch& scratch, ThreadPool* pool, const std::uint8_t* recompute,
                   const std::function<void()>* alongside) {
    const int groups = centres.groups;
    const std::size_t d = static_cast<std::size_t>(data.cols);
    // Objects bucketed by group once, in row order within each group: the values of a
    // (group, dimension) are then copied in the same order as a scan of all objects.
    scratch.groupStart.assign(static_cast<std::size_t>(groups) + 1, 0);
    for (int i = 0; i < data.rows; ++i) ++scratch.groupStart[static_cast<std::size_t>(assignment[static_cast<std::size_t>(i)]) + 1];
    for (int g = 0; g < groups; ++g) scratch.groupStart[static_cast<std::size_t>(g) + 1] += scratch.groupStart[static_cast<std::size_t>(g)];
    scratch.byGroup.resize(static_cast<std::size_t>(data.rows));
    {
        std::vector<std::int32_t>& fill = scratch.counts;
        fill.assign(scratch.groupStart.begin(), scratch.groupStart.end() - 1);
        for (int i = 0; i < data.rows; ++i) {
            const std::size_t g = static_cast<std::size_t>(assignment[static_cast<std::size_t>(i)]);
            scratch.byGroup[static_cast<std::size_t>(fill[g]++)] = i;
        }
    }
    const int threads = pool != nullptr ? pool->size() : 1;
    if (static_cast<int>(scratch.buffers.size()) < threads) scratch.buffers.resize(static_cast<std::size_t>(threads));

    // Tasks of one group and a block of up to kBlock dimensions. The members' values of
    // the block are read row by row (one cache line per member) and each dimension's
    // present values are split around a guess of its median, the centre the group had
    // before: the median is then the guess itself or a value a few ranks into one side,
    // found in one scan of that side. The value of a rank does not depend on how it is
    // found, so this gives the bits of a selection over the values in row order, with
    // one exception: zeros of both signs compare equal, and which one a selection
    // returns depends on their order. A dimension holding a negative zero therefore
    // copies its values in row order and runs the selection over them.
    constexpr std::size_t kBlock = 8;
    const std::size_t blocks = (d + kBlock - 1) / kBlock;
    std::size_t largest = 0;
    for (int g = 0; g < groups; ++g) {
        largest = std::max<std::size_t>(largest, static_cast<std::size_t>(scratch.groupStart[static_cast<std::size_t>(g) + 1] -
                                                                          scratch.groupStart[static_cast<std::size_t>(g)]));
    }
    auto medianTask = [&](std::size_t task, int worker) {
        const std::size_t g = task / blocks;
        if (recompute != nullptr && recompute[g] == 0) return;
        const std::size_t j0 = (task % blocks) * kBlock;
        const std::size_t width = std::min(kBlock, d - j0);
        std::vector<double>& buffer = scratch.buffers[static_cast<std::size_t>(worker)];
        buffer.resize(2 * largest * kBlock);
        std::size_t count[kBlock] = {};
        SplitColumn column[kBlock];
        std::uint64_t negativeZero[kBlock] = {};
        for (std::size_t b = 0; b < width; ++b) {
            const std::size_t k = g * d + j0 + b;
            column[b].below = buffer.data() + 2 * b * largest;
            column[b].above = column[b].below + largest;
            const double guess = centres.mask[k] != 0 ? centres.values[k] : 0.0;
            column[b].guess = guess == guess ? guess : 0.0;  // never a NaN
        }
        const std::int32_t first = scratch.groupStart[g];
        const std::int32_t last = scratch.groupStart[g + 1];
        for (std::int32_t p = first; p < last; ++p) {
            constexpr std::int32_t kAhead = 8;
            if (p + kAhead < last) {
                const std::size_t ahead = static_cast<std::size_t>(scratch.byGroup[static_cast<std::size_t>(p + kAhead)]);
                __builtin_prefetch(data.values + ahead * d + j0);
                __builtin_prefetch(data.values + ahead * d + j0 + width - 1);
            }
            const std::size_t i = static_cast<std::size_t>(scratch.byGroup[static_cast<std::size_t>(p)]);
            const double* x = data.values + i * d + j0;
            const std::uint8_t* m = data.mask + i * d + j0;
            const bool complete = data.complete[i] != 0;
            // Every value is stored on both sides; only the side it belongs to advances.
            for (std::size_t b = 0; b < width; ++b) {
                const double v = x[b];
                const std::size_t present = complete || m[b] != 0 ? 1 : 0;
                SplitColumn& c = column[b];
                c.below[c.belowCount] = v;
                c.above[c.aboveCount] = v;
                c.belowCount += present & static_cast<std::size_t>(v < c.guess);
                c.aboveCount += present & static_cast<std::size_t>(v > c.guess);
                count[b] += present;
                negativeZero[b] |= present & static_cast<std::uint64_t>(std::bit_cast<std::uint64_t>(v) == kNegativeZeroBits);
            }
        }
        for (std::size_t b = 0; b < width; ++b) {
            const std::size_t k = g * d + j0 + b;
            if (count[b] == 0) {
                centres.values[k] = 0.0;
                centres.mask[k] = 0;
                continue;
            }
            column[b].count = count[b];
            if (negativeZero[b] == 0) {
                centres.values[k] = splitMedian(column[b]);
            } else {
                double* values = column[b].below;
                std::size_t n = 0;
                for (std::int32_t p = first; p < last; ++p) {
                    const std::size_t cell = static_cast<std::size_t>(scratch.byGroup[static_cast<std::size_t>(p)]) * d + j0 + b;
                    if (data.mask[cell] != 0) values[n++] = data.values[cell];
                }
                centres.values[k] = selectMedian(std::span<double>(values, n));
            }
            centres.mask[k] = 1;
        }
    };
    const std::size_t tasks = static_cast<std::size_t>(groups) * blocks;
    if (useThreads(pool, static_cast<std::size_t>(data.rows) * d) && tasks > 1) {
        pool->forEach(tasks, std::ref(medianTask), alongside);
    } else {
        if (alongside != nullptr) (*alongside)();
        for (std::size_t t = 0; t < tasks; ++t) medianTask(t, 0);
    }
}

void computeCentres(CentreMethod method, const MatrixView& data, std::span<const std::int32_t> assignment,
                    Centres& centres, CentreScratch& scratch, ThreadPool* pool, const std::uint8_t* recompute,
                    const std::function<void()>* alongside) {
    if (method == CentreMethod::Median) {
        medianCentres(data, assignment, centres, scratch, pool, recompute, alongside);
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
