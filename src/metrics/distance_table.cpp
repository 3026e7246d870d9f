#include "metrics/distance_table.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <type_traits>
#include <vector>

#include "common/thread_pool.hpp"
#include "metrics/simd.hpp"

namespace darvolune {

namespace {

using v4d = simd::Double4;
using v4l = simd::Mask4;
using v4f = float __attribute__((vector_size(16)));

[[gnu::always_inline]] inline v4d load(const double* p) { return simd::load<v4d>(p); }

// Sums of squares and present counts of one object against V x 4 centres. The terms of
// each sum are added in increasing dimension order; a term that a mask excludes adds
// +0.0, which leaves the sum's bits unchanged (the sum is never -0.0).
template <int V, bool RowComplete, bool CentresComplete>
[[gnu::always_inline]] inline void accumulate(const double* x, const std::uint8_t* xm, const double* cv,
                                              const double* cp, int dims, int padded, v4d* acc, v4d* cnt) {
    for (int v = 0; v < V; ++v) {
        acc[v] = v4d{0.0, 0.0, 0.0, 0.0};
        cnt[v] = v4d{0.0, 0.0, 0.0, 0.0};
    }
    for (int j = 0; j < dims; ++j) {
        if (!RowComplete && xm[j] == 0) continue;
        const double xj = x[j];
        const double* c = cv + static_cast<std::size_t>(j) * static_cast<std::size_t>(padded);
        if constexpr (CentresComplete) {
            for (int v = 0; v < V; ++v) {
                const v4d t = xj - load(c + 4 * v);
                acc[v] += t * t;
                if constexpr (!RowComplete) cnt[v] += 1.0;
            }
        } else {
            const double* m = cp + static_cast<std::size_t>(j) * static_cast<std::size_t>(padded);
            for (int v = 0; v < V; ++v) {
                const v4d t = xj - load(c + 4 * v);
                const v4d sq = t * t;
                const v4d pm = load(m + 4 * v);
                const v4l keep = pm != 0.0;
                acc[v] += simd::keep(sq, keep);
                cnt[v] += pm;
            }
        }
    }
    if constexpr (RowComplete && CentresComplete) {
        for (int v = 0; v < V; ++v) cnt[v] = v4d{0.0, 0.0, 0.0, 0.0} + static_cast<double>(dims);
    }
}

// Two objects against V x 4 complete centres: every centre value loaded once serves both
// objects, and the independent sums keep the adders busy. With Masked (a row with missing
// values), a term of a missing value adds +0.0, which leaves its sum unchanged (a sum of
// squares is never -0.0); the present count, the same for every complete centre, is
// counted once per row by the caller (a whole number, exactly what adding 1.0 per
// present value gives; d for a complete row).
// With Masked, keep0 and keep1 hold per dimension all ones (present) or zero (missing),
// made once per pair of rows for all its blocks of centres.
template <int V, bool Masked>
[[gnu::always_inline]] inline void blockPair(const double* x0, const std::int64_t* keep0, const double* x1,
                                             const std::int64_t* keep1, double present0, double present1,
                                             const CentreTable& t, int g0, double* out0, double* out1) {
    v4d acc0[V], acc1[V];
    for (int v = 0; v < V; ++v) {
        acc0[v] = v4d{0.0, 0.0, 0.0, 0.0};
        acc1[v] = v4d{0.0, 0.0, 0.0, 0.0};
    }
    const double* cv = t.values.data() + g0;
    for (int j = 0; j < t.dims; ++j) {
        const double a = x0[j];
        const double b = x1[j];
        const double* c = cv + static_cast<std::size_t>(j) * static_cast<std::size_t>(t.padded);
        if constexpr (Masked) {
            const v4l ka = v4l{0, 0, 0, 0} + static_cast<long long>(keep0[j]);
            const v4l kb = v4l{0, 0, 0, 0} + static_cast<long long>(keep1[j]);
            for (int v = 0; v < V; ++v) {
                const v4d cj = load(c + 4 * v);
                const v4d ta = a - cj;
                const v4d tb = b - cj;
                acc0[v] += simd::keep(ta * ta, ka);
                acc1[v] += simd::keep(tb * tb, kb);
            }
        } else {
            for (int v = 0; v < V; ++v) {
                const v4d cj = load(c + 4 * v);
                const v4d ta = a - cj;
                const v4d tb = b - cj;
                acc0[v] += ta * ta;
                acc1[v] += tb * tb;
            }
        }
    }
    const double total = static_cast<double>(t.dims);
    const int lanes = t.clusters - g0 < 4 * V ? t.clusters - g0 : 4 * V;
    for (int k = 0; k < lanes; ++k) {
        out0[g0 + k] = present0 == 0.0 ? t.noCommon : (acc0[k / 4][k % 4] / present0) * total;
        out1[g0 + k] = present1 == 0.0 ? t.noCommon : (acc1[k / 4][k % 4] / present1) * total;
    }
}

// One object against V x 4 complete centres over runs of present dimensions, in
// increasing order: runs[2r] <= j < runs[2r + 1]. A term of a missing value would add
// +0.0, which leaves a sum of squares unchanged, so leaving it out gives the same bits.
// With V of 3 or more the independent sums keep the adders busy without a second object.
template <int V, class Run>
[[gnu::always_inline]] inline void blockRow(const double* x, const Run* runs, int runCount, double present,
                                            const CentreTable& t, int g0, double* out) {
    v4d acc[V];
    for (int v = 0; v < V; ++v) acc[v] = v4d{0.0, 0.0, 0.0, 0.0};
    const double* cv = t.values.data() + g0;
    const std::size_t padded = static_cast<std::size_t>(t.padded);
    for (int r = 0; r < runCount; ++r) {
        const int end = static_cast<int>(runs[2 * r + 1]);
        const double* c = cv + static_cast<std::size_t>(runs[2 * r]) * padded;
        for (int j = static_cast<int>(runs[2 * r]); j < end; ++j, c += padded) {
            const double xj = x[j];
            for (int v = 0; v < V; ++v) {
                const v4d d = xj - load(c + 4 * v);
                acc[v] += d * d;
            }
        }
    }
    const double total = static_cast<double>(t.dims);
    const int lanes = t.clusters - g0 < 4 * V ? t.clusters - g0 : 4 * V;
    for (int k = 0; k < lanes; ++k) out[g0 + k] = present == 0.0 ? t.noCommon : (acc[k / 4][k % 4] / present) * total;
}

// The runs of present dimensions of a row (see blockRow), found a word of mask bytes at
// a time; returns the number of runs and sets present to the number of present values.
template <class Run>
inline int presentRuns(const std::uint8_t* mask, std::size_t d, Run* runs, std::size_t& present) {
    int count = 0;
    std::int32_t start = 0;  // of the current run
    present = d;
    auto missingAt = [&](std::size_t j) {
        if (static_cast<std::int32_t>(j) > start) {
            runs[2 * count] = static_cast<Run>(start);
            runs[2 * count + 1] = static_cast<Run>(j);
            ++count;
        }
        start = static_cast<std::int32_t>(j) + 1;
        --present;
    };
    constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
    std::size_t j = 0;
    for (; j + 8 <= d; j += 8) {
        std::uint64_t w;
        std::memcpy(&w, mask + j, sizeof w);
        // 0x80 in exactly the zero bytes.
        std::uint64_t zero = ~(((w & kLow7) + kLow7) | w | kLow7);
        while (zero != 0) {
            missingAt(j + static_cast<std::size_t>(__builtin_ctzll(zero)) / 8);
            zero &= zero - 1;
        }
    }
    for (; j < d; ++j) {
        if (mask[j] == 0) missingAt(j);
    }
    if (static_cast<std::size_t>(start) < d) {
        runs[2 * count] = static_cast<Run>(start);
        runs[2 * count + 1] = static_cast<Run>(d);
        ++count;
    }
    return count;
}

// One object against all complete centres, in blocks of 3 to 6 vectors of centres where
// there are enough of them.
template <class Run>
[[gnu::always_inline]] inline void wholeRow(const double* x, const Run* runs, int runCount, double present,
                                            const CentreTable& t, double* out) {
    int vectors = t.padded / 4;
    int g = 0;
    while (vectors > 0) {
        // Blocks of at most 6; when more than 6 are left, no block of fewer than 3.
        const int v = vectors <= 6 ? vectors : (vectors >= 9 ? 6 : vectors - 3);
        switch (v) {
            case 1: blockRow<1, Run>(x, runs, runCount, present, t, g, out); break;
            case 2: blockRow<2, Run>(x, runs, runCount, present, t, g, out); break;
            case 3: blockRow<3, Run>(x, runs, runCount, present, t, g, out); break;
            case 4: blockRow<4, Run>(x, runs, runCount, present, t, g, out); break;
            case 5: blockRow<5, Run>(x, runs, runCount, present, t, g, out); break;
            default: blockRow<6, Run>(x, runs, runCount, present, t, g, out); break;
        }
        g += 4 * v;
        vectors -= v;
    }
}

template <int V>
[[gnu::always_inline]] inline void block(const double* x, const std::uint8_t* xm, bool rowComplete,
                                         const CentreTable& t, int g0, double* out) {
    v4d acc[V], cnt[V];
    const double* cv = t.values.data() + g0;
    const double* cp = t.present.data() + g0;
    if (t.complete) {
        if (rowComplete) {
            accumulate<V, true, true>(x, xm, cv, cp, t.dims, t.padded, acc, cnt);
        } else {
            accumulate<V, false, true>(x, xm, cv, cp, t.dims, t.padded, acc, cnt);
        }
    } else if (rowComplete) {
        accumulate<V, true, false>(x, xm, cv, cp, t.dims, t.padded, acc, cnt);
    } else {
        accumulate<V, false, false>(x, xm, cv, cp, t.dims, t.padded, acc, cnt);
    }
    const double total = static_cast<double>(t.dims);
    const int lanes = t.clusters - g0 < 4 * V ? t.clusters - g0 : 4 * V;
    for (int k = 0; k < lanes; ++k) {
        const double present = cnt[k / 4][k % 4];
        out[g0 + k] = present == 0.0 ? t.noCommon : (acc[k / 4][k % 4] / present) * total;
    }
}

}  // namespace

// Cells from which on a table is loaded on threads.
constexpr std::size_t kThreadedLoadCells = 16384;

void CentreTable::load(const Centres& centres, int count, ThreadPool* pool, const std::uint8_t* changed) {
    // Only the changed blocks when every part of the table is there from a load of as
    // many centres of as many dimensions (a complete table with its single panels).
    const bool onlyChanged = changed != nullptr && clusters == count && dims == centres.dims && complete &&
                             !singlePanels.empty();
    clusters = count;
    dims = centres.dims;
    padded = (count + 3) / 4 * 4;
    const std::size_t cells = static_cast<std::size_t>(dims) * static_cast<std::size_t>(padded);
    const std::size_t P = static_cast<std::size_t>(padded);
    const std::size_t D = static_cast<std::size_t>(dims);
    const std::size_t real = static_cast<std::size_t>(count);
    // Eight centres at a time (a task each on threads), dimension by dimension: each
    // dimension's cells of the eight are neighbours (one line written at a time, not one
    // line per cell); the padding is 0.0. Each block of complete centres makes its part
    // of the panels, the sums of squares and the single-precision panels too, taken back
    // below when the table is not complete or a sum is too large.
    constexpr std::size_t kAtOnce = 8;
    const std::size_t blocks = (P + kAtOnce - 1) / kAtOnce;
    values.resize(cells);
    present.resize(cells);
    panels.resize(cells);
    norms.resize(P);
    singlePanels.resize(cells);
    completeBlocks.resize(blocks);
    // The blocks to copy: all, or those with a changed centre.
    std::vector<std::int32_t>& copied = copiedBlocks_;
    copied.clear();
    for (std::size_t b = 0; b < blocks; ++b) {
        bool copy = !onlyChanged;
        for (std::size_t g = b * kAtOnce; !copy && g < std::min(real, (b + 1) * kAtOnce); ++g) copy = changed[g] != 0;
        if (copy) copied.push_back(static_cast<std::int32_t>(b));
    }
    auto loadBlock = [&](std::size_t task, int) {
        const std::size_t b = static_cast<std::size_t>(copied[task]);
        const std::size_t g0 = b * kAtOnce;
        const std::size_t width = std::min(kAtOnce, P - g0);
        std::uint8_t all = 1;
        if (g0 + kAtOnce <= real) {
            const double* from = centres.values.data() + g0 * D;
            const std::uint8_t* mask = centres.mask.data() + g0 * D;
            for (std::size_t j = 0; j < D; ++j) {
                double* value = values.data() + j * P + g0;
                double* has = present.data() + j * P + g0;
                for (std::size_t l = 0; l < kAtOnce; ++l) {
                    const std::uint8_t there = mask[l * D + j] != 0 ? 1 : 0;
                    value[l] = from[l * D + j];
                    has[l] = there != 0 ? 1.0 : 0.0;
                    all &= there;
                }
            }
        } else {
            for (std::size_t j = 0; j < D; ++j) {
                double* value = values.data() + j * P + g0;
                double* has = present.data() + j * P + g0;
                for (std::size_t l = 0; l < width; ++l) {
                    const std::size_t g = g0 + l;
                    const bool there = g < real && centres.mask[g * D + j] != 0;
                    value[l] = g < real ? centres.values[g * D + j] : 0.0;
                    has[l] = there ? 1.0 : 0.0;
                    all &= (there || g >= real) ? 1 : 0;
                }
            }
        }
        completeBlocks[b] = all;
        if (all == 0) return;
        // Vector by vector of 4 centres, dimension by dimension, and each centre's sum
        // of squares over its dimensions in increasing order, the four of a vector side
        // by side.
        for (std::size_t v = g0; v < g0 + width; v += 4) {
            double* panel = panels.data() + v * D;
            for (std::size_t j = 0; j < D; ++j) {
                for (std::size_t l = 0; l < 4; ++l) {
                    const std::size_t g = v + l;
                    panel[4 * j + l] = g < real ? centres.values[g * D + j] : 0.0;
                }
            }
            double s[4] = {0.0, 0.0, 0.0, 0.0};
            for (std::size_t j = 0; j < D; ++j) {
                for (std::size_t l = 0; l < 4; ++l) s[l] += panel[4 * j + l] * panel[4 * j + l];
            }
            for (std::size_t l = 0; l < 4; ++l) norms[v + l] = s[l];
            float* single = singlePanels.data() + v * D;
            for (std::size_t c = 0; c < 4 * D; ++c) single[c] = static_cast<float>(panel[c]);
        }
    };
    const std::size_t copiedCells = copied.size() * kAtOnce * D;
    if (pool != nullptr && pool->size() > 1 && copied.size() > 1 && copiedCells >= kThreadedLoadCells) {
        pool->forEach(copied.size(), std::ref(loadBlock));
    } else {
        for (std::size_t task = 0; task < copied.size(); ++task) loadBlock(task, 0);
    }
    complete = std::all_of(completeBlocks.begin(), completeBlocks.end(), [](std::uint8_t c) { return c != 0; });
    largestNorm = 0.0;
    if (!complete) {
        norms.clear();
        panels.clear();
        singlePanels.clear();
        return;
    }
    for (int g = 0; g < count; ++g) {
        const double s = norms[static_cast<std::size_t>(g)];
        largestNorm = s > largestNorm || s != s ? s : largestNorm;
    }
    if (!(largestNorm <= 1e30)) singlePanels.clear();
}

// Centres from which on one object at a time keeps enough sums going (see blockRow).
constexpr int kSingleRowCentres = 12;

// The rows rowAt(0), ..., rowAt(count - 1) of the table. With complete centres, each
// object alone over its present dimensions when there are enough centres, else two at
// a time (a pair shares every centre load); with incomplete centres one at a time.
template <class RowAt, class OutAt>
[[gnu::always_inline]] inline void tableRows(const MatrixView& data, const CentreTable& table, std::size_t count,
                                             const RowAt& rowAt, const OutAt& outAt,
                                             const PresentRuns* made = nullptr) {
    const std::size_t d = static_cast<std::size_t>(data.cols);
    if (table.complete && table.padded >= kSingleRowCentres) {
        static thread_local std::vector<std::int32_t> runs;
        if (runs.size() < d + 2) runs.resize(d + 2);
        const std::int32_t all[2] = {0, static_cast<std::int32_t>(d)};
        for (std::size_t r = 0; r < count; ++r) {
            const std::size_t i = rowAt(r);
            if (r + 1 < count) prefetchRow(data, rowAt(r + 1));  // rows of a list lie apart
            const double* x = data.values + i * d;
            double* o = outAt(r, i);
            if (data.complete[i] != 0 && r + 1 < count && data.complete[rowAt(r + 1)] != 0) {
                // Two complete rows share every load of the centres (a table this large
                // is read from the caches beyond the first, whose bandwidth sets the pace).
                const std::size_t i1 = rowAt(r + 1);
                if (r + 2 < count) prefetchRow(data, rowAt(r + 2));
                const double* x1 = data.values + i1 * d;
                double* o1 = outAt(r + 1, i1);
                const double total = static_cast<double>(d);
                int g = 0;
                for (; g + 16 <= table.padded; g += 16) blockPair<4, false>(x, nullptr, x1, nullptr, total, total, table, g, o, o1);
                for (; g + 8 <= table.padded; g += 8) blockPair<2, false>(x, nullptr, x1, nullptr, total, total, table, g, o, o1);
                for (; g < table.padded; g += 4) blockPair<1, false>(x, nullptr, x1, nullptr, total, total, table, g, o, o1);
                ++r;
            } else if (data.complete[i] != 0) {
                wholeRow(x, all, 1, static_cast<double>(d), table, o);
            } else if (made != nullptr && !made->empty()) {
                const std::uint32_t first = made->start[i];
                const std::uint16_t* own = made->runs.data() + 2 * static_cast<std::size_t>(first);
                const int runCount = static_cast<int>(made->start[i + 1] - first);
                std::size_t present = 0;
                for (int q = 0; q < runCount; ++q) present += static_cast<std::size_t>(own[2 * q + 1] - own[2 * q]);
                wholeRow(x, own, runCount, static_cast<double>(present), table, o);
            } else {
                std::size_t present = 0;
                const int runCount = presentRuns(data.mask + i * d, d, runs.data(), present);
                wholeRow(x, runs.data(), runCount, static_cast<double>(present), table, o);
            }
        }
        return;
    }
    for (std::size_t r = 0; r < count;) {
        const std::size_t i0 = rowAt(r);
        const double* x0 = data.values + i0 * d;
        const std::uint8_t* m0 = data.mask + i0 * d;
        double* o0 = outAt(r, i0);
        if (table.complete && r + 1 < count) {
            const std::size_t i1 = rowAt(r + 1);
            const double* x1 = data.values + i1 * d;
            const std::uint8_t* m1 = data.mask + i1 * d;
            double* o1 = outAt(r + 1, i1);
            int g = 0;
            if (data.complete[i0] != 0 && data.complete[i1] != 0) {
                const double total = static_cast<double>(d);
                for (; g + 8 <= table.padded; g += 8) blockPair<2, false>(x0, nullptr, x1, nullptr, total, total, table, g, o0, o1);
                for (; g < table.padded; g += 4) blockPair<1, false>(x0, nullptr, x1, nullptr, total, total, table, g, o0, o1);
            } else {
                // The masks as lanes, once for every block of centres; the present counts.
                static thread_local std::vector<std::int64_t> keep;
                if (keep.size() < 2 * d) keep.resize(2 * d);
                std::int64_t* keep0 = keep.data();
                std::int64_t* keep1 = keep0 + d;
                std::size_t count0 = 0;
                std::size_t count1 = 0;
                for (std::size_t j = 0; j < d; ++j) {
                    keep0[j] = -static_cast<std::int64_t>(m0[j] != 0);
                    keep1[j] = -static_cast<std::int64_t>(m1[j] != 0);
                    count0 += m0[j] != 0;
                    count1 += m1[j] != 0;
                }
                const double p0 = static_cast<double>(count0);
                const double p1 = static_cast<double>(count1);
                for (; g + 8 <= table.padded; g += 8) blockPair<2, true>(x0, keep0, x1, keep1, p0, p1, table, g, o0, o1);
                for (; g < table.padded; g += 4) blockPair<1, true>(x0, keep0, x1, keep1, p0, p1, table, g, o0, o1);
            }
            r += 2;
            continue;
        }
        const bool rowComplete = data.complete[i0] != 0;
        int g = 0;
        for (; g + 8 <= table.padded; g += 8) block<2>(x0, m0, rowComplete, table, g, o0);
        for (; g < table.padded; g += 4) block<1>(x0, m0, rowComplete, table, g, o0);
        ++r;
    }
}

__attribute__((target_clones("avx2", "default")))
void distanceRows(const MatrixView& data, const CentreTable& table, std::size_t begin, std::size_t end, double* out) {
    const std::size_t k = static_cast<std::size_t>(table.clusters);
    if (end > begin) {
        tableRows(data, table, end - begin, [begin](std::size_t r) { return begin + r; },
                  [out, k](std::size_t, std::size_t i) { return out + i * k; });
    }
}

__attribute__((target_clones("avx2", "default")))
void distanceRowListPacked(const MatrixView& data, const CentreTable& table, const std::int32_t* rows,
                           std::size_t count, double* out, const PresentRuns* runs) {
    const std::size_t k = static_cast<std::size_t>(table.clusters);
    tableRows(data, table, count, [rows](std::size_t r) { return static_cast<std::size_t>(rows[r]); },
              [out, k](std::size_t r, std::size_t) { return out + r * k; }, runs);
}

// One object against the V vectors of 4 centres that start at the centres g0[0..V-1],
// anywhere in the table: blockRow with the vectors picked from a list. Each centre's
// sum runs over the present dimensions in increasing order, as in blockRow.
template <int V, class Run>
[[gnu::always_inline]] inline void blockRowList(const double* x, const Run* runs, int runCount, double present,
                                                const CentreTable& t, const std::int32_t* g0, double* out) {
    v4d acc[V];
    const double* panel[V];
    const std::size_t dims = static_cast<std::size_t>(t.dims);
    for (int v = 0; v < V; ++v) {
        acc[v] = v4d{0.0, 0.0, 0.0, 0.0};
        panel[v] = t.panels.data() + static_cast<std::size_t>(g0[v]) * dims;
    }
    for (int r = 0; r < runCount; ++r) {
        const int end = static_cast<int>(runs[2 * r + 1]);
        for (int j = static_cast<int>(runs[2 * r]); j < end; ++j) {
            const double xj = x[j];
            for (int v = 0; v < V; ++v) {
                const v4d d = xj - load(panel[v] + 4 * static_cast<std::size_t>(j));
                acc[v] += d * d;
            }
        }
    }
    const double total = static_cast<double>(t.dims);
    for (int v = 0; v < V; ++v) {
        const int lanes = t.clusters - g0[v] < 4 ? t.clusters - g0[v] : 4;
        for (int k = 0; k < lanes; ++k) out[g0[v] + k] = present == 0.0 ? t.noCommon : (acc[v][k] / present) * total;
    }
}

// The listed vectors of centres of one object, six at a time.
template <class Run>
[[gnu::always_inline]] inline void rowVectors(const double* x, const Run* runs, int runCount, double present,
                                              const CentreTable& t, const std::int32_t* starts, int count,
                                              double* out) {
    int v = 0;
    for (; v + 6 <= count; v += 6) blockRowList<6, Run>(x, runs, runCount, present, t, starts + v, out);
    switch (count - v) {
        case 1: blockRowList<1, Run>(x, runs, runCount, present, t, starts + v, out); break;
        case 2: blockRowList<2, Run>(x, runs, runCount, present, t, starts + v, out); break;
        case 3: blockRowList<3, Run>(x, runs, runCount, present, t, starts + v, out); break;
        case 4: blockRowList<4, Run>(x, runs, runCount, present, t, starts + v, out); break;
        case 5: blockRowList<5, Run>(x, runs, runCount, present, t, starts + v, out); break;
        default: break;
    }
}

__attribute__((target_clones("avx2", "default")))
void distanceRowVectors(const MatrixView& data, const CentreTable& table, std::size_t i, const std::int32_t* starts,
                        int count, double* out, const PresentRuns* made) {
    const std::size_t d = static_cast<std::size_t>(data.cols);
    const double* x = data.values + i * d;
    if (data.complete[i] != 0) {
        const std::int32_t all[2] = {0, static_cast<std::int32_t>(d)};
        rowVectors(x, all, 1, static_cast<double>(d), table, starts, count, out);
    } else if (made != nullptr && !made->empty()) {
        const std::uint32_t first = made->start[i];
        const std::uint16_t* own = made->runs.data() + 2 * static_cast<std::size_t>(first);
        const int runCount = static_cast<int>(made->start[i + 1] - first);
        std::size_t present = 0;
        for (int q = 0; q < runCount; ++q) present += static_cast<std::size_t>(own[2 * q + 1] - own[2 * q]);
        rowVectors(x, own, runCount, static_cast<double>(present), table, starts, count, out);
    } else {
        static thread_local std::vector<std::int32_t> runs;
        if (runs.size() < d + 2) runs.resize(d + 2);
        std::size_t present = 0;
        const int runCount = presentRuns(data.mask + i * d, d, runs.data(), present);
        rowVectors(x, runs.data(), runCount, static_cast<double>(present), table, starts, count, out);
    }
}

// The bounds of distanceBoundsRowVectors for V vectors of centres: V dot products with
// x side by side, each split in S partial sums over the dimensions (S x V independent
// sums keep the adders busy; the error bound holds for a sum in any order), then the
// bounds of their lanes. With Single, the products and sums are in single precision
// over the table's single-precision panels (half the bytes to read).
template <int V, bool Single>
[[gnu::always_inline]] inline void boundsRowList(const double* x, double rowNorm, const CentreTable& t,
                                                 const std::int32_t* g0, double* lower, double* upper) {
    using Value = std::conditional_t<Single, float, double>;
    using Vector = std::conditional_t<Single, v4f, v4d>;
    constexpr int S = V >= 6 ? 1 : (V >= 3 ? 2 : (V == 2 ? 3 : 6));
    Vector part[S][V];
    v4d dot[V];
    const Value* panel[V];
    const std::size_t dims = static_cast<std::size_t>(t.dims);
    const Value* panels;
    if constexpr (Single) {
        panels = t.singlePanels.data();
    } else {
        panels = t.panels.data();
    }
    for (int v = 0; v < V; ++v) {
        for (int p = 0; p < S; ++p) part[p][v] = Vector{0, 0, 0, 0};
        panel[v] = panels + static_cast<std::size_t>(g0[v]) * dims;
    }
    std::size_t j = 0;
    if constexpr (Single && V >= 2) {
        // Two vectors of four centres side by side in a vector of eight lanes, in SP x P
        // independent sums (about as many chains of additions as the four-lane sums), so
        // that the avx2 clone makes half the multiplications and additions without
        // waiting on any one sum (k with 80 and 200 centres of 100 and 400 dimensions
        // 3 to 9% faster on one thread, 0 to 5% of it from the independent sums). The
        // partial sums are split otherwise than the four-lane loop below would split
        // them, which the error bound allows, and the same in every clone. That loop then
        // only has the last dimensions left, if any.
        using v8f = float __attribute__((vector_size(32)));
        constexpr int P = V / 2;
        constexpr int SP = P >= 3 ? 2 : (P == 2 ? 3 : 6);
        v8f pair[SP][P];
        v4f odd[SP];
        for (int p = 0; p < SP; ++p) {
            for (int u = 0; u < P; ++u) pair[p][u] = v8f{};
            odd[p] = v4f{0, 0, 0, 0};
        }
        for (; j + SP <= dims; j += SP) {
            for (int p = 0; p < SP; ++p) {
                const float xj = static_cast<float>(x[j + static_cast<std::size_t>(p)]);
                const v8f xs = {xj, xj, xj, xj, xj, xj, xj, xj};
                const std::size_t at = 4 * (j + static_cast<std::size_t>(p));
                for (int u = 0; u < P; ++u) {
                    const v8f c = __builtin_shufflevector(simd::load<v4f>(panel[2 * u] + at),
                                                          simd::load<v4f>(panel[2 * u + 1] + at), 0, 1, 2, 3, 4, 5, 6, 7);
                    pair[p][u] += xs * c;
                }
                if constexpr (V % 2 == 1) odd[p] += xj * simd::load<v4f>(panel[V - 1] + at);
            }
        }
        for (int u = 0; u < P; ++u) {
            v8f total = pair[0][u];
            for (int p = 1; p < SP; ++p) total += pair[p][u];
            part[0][2 * u] = __builtin_shufflevector(total, total, 0, 1, 2, 3);
            part[0][2 * u + 1] = __builtin_shufflevector(total, total, 4, 5, 6, 7);
        }
        if constexpr (V % 2 == 1) {
            v4f total = odd[0];
            for (int p = 1; p < SP; ++p) total += odd[p];
            part[0][V - 1] = total;
        }
    }
    for (; j + S <= dims; j += S) {
        for (int p = 0; p < S; ++p) {
            const Value xj = static_cast<Value>(x[j + static_cast<std::size_t>(p)]);
            for (int v = 0; v < V; ++v) {
                part[p][v] += xj * simd::load<Vector>(panel[v] + 4 * (j + static_cast<std::size_t>(p)));
            }
        }
    }
    for (; j < dims; ++j) {
        const Value xj = static_cast<Value>(x[j]);
        for (int v = 0; v < V; ++v) part[0][v] += xj * simd::load<Vector>(panel[v] + 4 * j);
    }
    for (int v = 0; v < V; ++v) {
        Vector sum = part[0][v];
        for (int p = 1; p < S; ++p) sum += part[p][v];
        dot[v] = __builtin_convertvector(sum, v4d);
    }
    const double terms = static_cast<double>(t.dims) + 8.0;
    // The approximation's error per unit of |x|^2 + |c|^2, and beside it (single
    // precision) the products and values too small for its normal numbers.
    const double spread = Single ? terms * 0x1p-22 : terms * 0x1p-50;
    const double tiny = Single ? terms * 0x1p-140 : 0.0;
    const double widen = terms * 0x1p-51;  // the exact value's rounding and the bounds' own
    const double most = std::numeric_limits<double>::max();
    for (int v = 0; v < V; ++v) {
        const v4d norms = load(t.norms.data() + g0[v]);
        const v4d sum = rowNorm + norms;
        const v4d approx = sum - 2.0 * dot[v];
        const v4d error = spread * sum + tiny;
        const v4d low = (approx - error) * (1.0 - widen);
        const v4d high = (approx + error) * (1.0 + widen);
        const int lanes = t.clusters - g0[v] < 4 ? t.clusters - g0[v] : 4;
        for (int k = 0; k < lanes; ++k) {
            lower[g0[v] + k] = low[k] <= most ? low[k] : std::numeric_limits<double>::quiet_NaN();
            upper[g0[v] + k] = high[k] >= 0.0 ? high[k] : std::numeric_limits<double>::infinity();
        }
    }
}

template <bool Single>
[[gnu::always_inline]] inline void boundsRowVectors(const double* x, double rowNorm, const CentreTable& table,
                                                    const std::int32_t* starts, int count, double* lower,
                                                    double* upper) {
    int v = 0;
    for (; v + 6 <= count; v += 6) boundsRowList<6, Single>(x, rowNorm, table, starts + v, lower, upper);
    switch (count - v) {
        case 1: boundsRowList<1, Single>(x, rowNorm, table, starts + v, lower, upper); break;
        case 2: boundsRowList<2, Single>(x, rowNorm, table, starts + v, lower, upper); break;
        case 3: boundsRowList<3, Single>(x, rowNorm, table, starts + v, lower, upper); break;
        case 4: boundsRowList<4, Single>(x, rowNorm, table, starts + v, lower, upper); break;
        case 5: boundsRowList<5, Single>(x, rowNorm, table, starts + v, lower, upper); break;
        default: break;
    }
}

__attribute__((target_clones("avx2", "default")))
void distanceBoundsRowVectors(const MatrixView& data, const CentreTable& table, std::size_t i, double rowNorm,
                              const std::int32_t* starts, int count, double* lower, double* upper,
                              double tolerance) {
    const double* x = data.values + i * static_cast<std::size_t>(data.cols);
    // Single precision only for values far below its largest numbers (no product or sum
    // can overflow: every |value| is at most 1e15), and when its error bound is within
    // the tolerance.
    constexpr double kSingleNorms = 1e30;
    const double sum = rowNorm + table.largestNorm;
    if (!table.singlePanels.empty() && rowNorm <= kSingleNorms &&
        (static_cast<double>(table.dims) + 8.0) * 0x1p-22 * sum <= tolerance) {
        boundsRowVectors<true>(x, rowNorm, table, starts, count, lower, upper);
    } else {
        boundsRowVectors<false>(x, rowNorm, table, starts, count, lower, upper);
    }
}

// The squared differences r0..r3 of four dimensions j..j + 3 of four objects (one object
// per vector) turned so that each of four additions adds one dimension of all four, in
// increasing order: each lane's sum still runs over the dimensions in order. Always
// inlined, as ownSquares4 below, for the cloned functions that use it.
[[gnu::always_inline]] inline void addDimensionsInTurn(v4d& sum, v4d r0, v4d r1, v4d r2, v4d r3) {
    const v4d t0 = __builtin_shuffle(r0, r1, v4l{0, 4, 2, 6});
    const v4d t1 = __builtin_shuffle(r0, r1, v4l{1, 5, 3, 7});
    const v4d t2 = __builtin_shuffle(r2, r3, v4l{0, 4, 2, 6});
    const v4d t3 = __builtin_shuffle(r2, r3, v4l{1, 5, 3, 7});
    sum += __builtin_shuffle(t0, t2, v4l{0, 1, 4, 5});  // dimension j of the four
    sum += __builtin_shuffle(t1, t3, v4l{0, 1, 4, 5});  // j + 1
    sum += __builtin_shuffle(t0, t2, v4l{2, 3, 6, 7});  // j + 2
    sum += __builtin_shuffle(t1, t3, v4l{2, 3, 6, 7});  // j + 3
}

// The exact distances of four objects to their own complete centres, as
// euclideanDistance computes them (one sum each, in dimension order), the four sums in
// the lanes of one vector: the squared differences of four dimensions of each object are
// turned so that each step adds one dimension of all four. A missing value's term adds
// +0.0, which leaves a sum of squares unchanged; the present count (of the object's
// values, the centres being complete) is a whole number, exactly what adding 1.0 per
// present value gives.
// The squared differences of four dimensions of an object and its centre, +0.0 where
// the object's value is missing. A function that is always inlined rather than a lambda
// of the cloned function below: the lambda is compiled once, for the default target,
// which passes a 32-byte vector in memory, while the avx2 clone calls it passing and
// expecting it in registers; an unoptimised build, which does not inline the lambda, then
// calls it with a wrong closure pointer (a null member access, then a crash).
[[gnu::always_inline]] inline v4d ownSquares4(const double* x, const double* c, const std::uint8_t* m) {
    const v4d t = load(x) - load(c);
    return simd::keep(t * t, simd::presentLanes(simd::load<simd::Bytes4>(m)));
}

__attribute__((target_clones("avx2", "default")))
void ownDistances4(const MatrixView& data, const Centres& centres, const std::int32_t* assignment,
                   const std::int32_t* objects, const std::int32_t* presentCount, double* out) {
    const std::size_t d = static_cast<std::size_t>(data.cols);
    const double* x[4];
    const std::uint8_t* m[4];
    const double* c[4];
    for (int k = 0; k < 4; ++k) {
        const std::size_t i = static_cast<std::size_t>(objects[k]);
        x[k] = data.values + i * d;
        m[k] = data.mask + i * d;
        c[k] = centres.values.data() + static_cast<std::size_t>(assignment[i]) * d;
    }
    v4d sum = {0.0, 0.0, 0.0, 0.0};
    std::size_t j = 0;
    // Four complete rows: no term to leave out.
    const bool complete = data.complete[objects[0]] != 0 && data.complete[objects[1]] != 0 &&
                          data.complete[objects[2]] != 0 && data.complete[objects[3]] != 0;
    for (; complete && j + 4 <= d; j += 4) {
        const v4d e0 = load(x[0] + j) - load(c[0] + j);
        const v4d e1 = load(x[1] + j) - load(c[1] + j);
        const v4d e2 = load(x[2] + j) - load(c[2] + j);
        const v4d e3 = load(x[3] + j) - load(c[3] + j);
        const v4d r0 = e0 * e0;
        const v4d r1 = e1 * e1;
        const v4d r2 = e2 * e2;
        const v4d r3 = e3 * e3;
        addDimensionsInTurn(sum, r0, r1, r2, r3);
    }
    for (; j + 4 <= d; j += 4) {
        const v4d r0 = ownSquares4(x[0] + j, c[0] + j, m[0] + j);
        const v4d r1 = ownSquares4(x[1] + j, c[1] + j, m[1] + j);
        const v4d r2 = ownSquares4(x[2] + j, c[2] + j, m[2] + j);
        const v4d r3 = ownSquares4(x[3] + j, c[3] + j, m[3] + j);
        addDimensionsInTurn(sum, r0, r1, r2, r3);
    }
    for (; j < d; ++j) {
        v4d t;
        for (int k = 0; k < 4; ++k) {
            const double e = x[k][j] - c[k][j];
            t[k] = m[k][j] != 0 ? e * e : 0.0;
        }
        sum += t;
    }
    const double total = static_cast<double>(d);
    for (int k = 0; k < 4; ++k) {
        const double p = presentCount != nullptr ? static_cast<double>(presentCount[objects[k]]) : total;
        out[k] = p == 0.0 ? 0.0 : (sum[k] / p) * total;
    }
}


void PresentRuns::make(const MatrixView& data) {
    std::vector<std::uint32_t>().swap(start);
    std::vector<std::uint16_t>().swap(runs);
    const std::size_t n = static_cast<std::size_t>(data.rows);
    const std::size_t d = static_cast<std::size_t>(data.cols);
    if (d >= 65536 || std::all_of(data.complete, data.complete + n, [](std::uint8_t c) { return c != 0; })) return;
    std::vector<std::uint16_t> row(d + 2);
    // The runs are counted first, so that they take their own bytes and no more.
    std::size_t total = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (data.complete[i] != 0) continue;
        std::size_t present = 0;
        total += 2 * static_cast<std::size_t>(presentRuns(data.mask + i * d, d, row.data(), present));
        if (total * sizeof(std::uint16_t) > 64 * (n + 1)) return;
    }
    std::vector<std::uint32_t>(n + 1).swap(start);
    std::vector<std::uint16_t>(total).swap(runs);
    std::size_t at = 0;
    for (std::size_t i = 0; i < n; ++i) {
        start[i] = static_cast<std::uint32_t>(at / 2);
        if (data.complete[i] != 0) continue;
        std::size_t present = 0;
        const int count = presentRuns(data.mask + i * d, d, row.data(), present);
        std::copy(row.begin(), row.begin() + 2 * count, runs.begin() + static_cast<std::ptrdiff_t>(at));
        at += 2 * static_cast<std::size_t>(count);
    }
    start[n] = static_cast<std::uint32_t>(at / 2);
}

void distanceTable(const MatrixView& data, const CentreTable& table, std::vector<double>& out, ThreadPool* pool) {
    const std::size_t rows = static_cast<std::size_t>(data.rows);
    out.resize(rows * static_cast<std::size_t>(table.clusters));
    if (pool != nullptr && pool->size() > 1) {
        pool->forRanges(rows, [&](std::size_t b, std::size_t e, int) { distanceRows(data, table, b, e, out.data()); });
    } else {
        distanceRows(data, table, 0, rows, out.data());
    }
}

}  // namespace darvolune
