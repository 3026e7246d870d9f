#pragma once
// Template definitions for bounds.hpp.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "common/thread_pool.hpp"
#include "metrics/distance.hpp"
#include "metrics/simd.hpp"

namespace darvolune {

namespace bounds_detail {

inline constexpr double kLow = 1.0 - 1e-9;   // shrinks a bound taken from computed distances
inline constexpr double kHigh = 1.0 + 1e-9;  // enlarges a computed distance or movement
inline constexpr std::size_t kChunk = kBoundsChunk;  // the most objects of a task
inline constexpr std::size_t kRowsAtOnce = 64;  // whole rows computed together (at least 3: see the filter)
inline constexpr std::size_t kFilterFromDims = 40;  // dimensions from which on the distance filter is used (measured)

inline bool finite(double x) { return x >= -std::numeric_limits<double>::max() && x <= std::numeric_limits<double>::max(); }

inline double ownDistance(const MatrixView& data, const Centres& centres, int i, int g) {
    return euclideanDistance(data.row(i), data.maskRow(i), centres.row(g), centres.maskRow(g));
}

// Objects of one chunk, on its task's stack.
struct ChunkList {
    std::int32_t items[kChunk];
    std::size_t count = 0;
    void push_back(std::int32_t i) { items[count++] = i; }
    std::size_t size() const { return count; }
    bool empty() const { return count == 0; }
    const std::int32_t* data() const { return items; }
    const std::int32_t* begin() const { return items; }
    const std::int32_t* end() const { return items + count; }
    std::int32_t operator[](std::size_t r) const { return items[r]; }
};

inline int threadsOf(ThreadPool* pool) { return pool != nullptr ? pool->size() : 1; }

// Runs work(chunk) for every chunk of boundsChunkSize(n, pool) objects, on the pool when
// there is one, and alongside on the calling thread.
template <class Work>
void forChunks(std::size_t n, ThreadPool* pool, const Work& work, const std::function<void()>* alongside = nullptr) {
    const std::size_t chunks = boundsChunks(n, pool);
    if (pool != nullptr && pool->size() > 1 && chunks > 1) {
        pool->forEach(chunks, [&](std::size_t c, int worker) { work(c, worker); }, alongside);
    } else {
        if (alongside != nullptr) (*alongside)();
        for (std::size_t c = 0; c < chunks; ++c) work(c, 0);
    }
}

// The smallest of row[j] for j != skip, or not a number when one of them is not: four
// running minima without a branch (the smallest value does not depend on the order in
// which it is found; distances are never -0.0).
inline double nearestBeside(const double* row, std::size_t k, std::int32_t skip) {
    constexpr double kNone = std::numeric_limits<double>::infinity();
    double m[4] = {kNone, kNone, kNone, kNone};
    bool notANumber = false;
    std::size_t j = 0;
    auto take = [&](std::size_t at, double& into) {
        const double v = row[at];
        const bool other = static_cast<std::int32_t>(at) != skip;
        notANumber |= other & (v != v);
        const double c = other ? v : kNone;
        into = c < into ? c : into;
    };
    for (; j + 4 <= k; j += 4) {
        for (std::size_t l = 0; l < 4; ++l) take(j + l, m[l]);
    }
    for (; j < k; ++j) take(j, m[0]);
    if (notANumber) return std::numeric_limits<double>::quiet_NaN();
    const double a = m[0] < m[1] ? m[0] : m[1];
    const double b = m[2] < m[3] ? m[2] : m[3];
    return a < b ? a : b;
}

// lowest[b] -= moved[b] x scale for b < count, two at a time, and the smallest of the
// new bounds (not a number when one of them is not), in the same pass: two running
// minima (the smallest value does not depend on the order in which it is found).
inline double lowerBlockBoundsSmallest(double* lowest, const double* moved, std::size_t count, double scale) {
    using v2d = simd::Double2;
    using v2l = simd::Mask2;
    constexpr double kNone = std::numeric_limits<double>::infinity();
    v2d smallest = {kNone, kNone};
    v2l notANumber = {0, 0};
    std::size_t b = 0;
    for (; b + 2 <= count; b += 2) {
        const v2d l = simd::load<v2d>(lowest + b) - simd::load<v2d>(moved + b) * scale;
        std::memcpy(lowest + b, &l, sizeof l);
        notANumber |= l != l;
        smallest = l < smallest ? l : smallest;
    }
    double last = kNone;
    bool lastNotANumber = false;
    for (; b < count; ++b) {
        lowest[b] -= moved[b] * scale;
        lastNotANumber = lastNotANumber || lowest[b] != lowest[b];
        last = lowest[b] < last ? lowest[b] : last;
    }
    if ((notANumber[0] | notANumber[1]) != 0 || lastNotANumber) return std::numeric_limits<double>::quiet_NaN();
    const double a = smallest[0] < smallest[1] ? smallest[0] : smallest[1];
    return a < last ? a : last;
}

// lowest[c] = sqrt(row[c]) x kLow for c < count, two at a time.
inline void rootsShrunk(const double* row, std::size_t count, double* lowest) {
    std::size_t c = 0;
    for (; c + 2 <= count; c += 2) {
        const simd::Double2 r = simd::sqrt(simd::load<simd::Double2>(row + c)) * kLow;
        std::memcpy(lowest + c, &r, sizeof r);
    }
    for (; c < count; ++c) lowest[c] = std::sqrt(row[c]) * kLow;
}

// lowest[c] -= moved[c] x scale for c < count, and the smallest of the new bounds beside
// the centre skip (not a number when one of them is not).
inline double lowerCentreBoundsSmallest(double* lowest, const double* moved, std::size_t count, std::int32_t skip,
                                        double scale) {
    constexpr double kNone = std::numeric_limits<double>::infinity();
    double smallest = kNone;
    bool notANumber = false;
    for (std::size_t c = 0; c < count; ++c) {
        const double l = lowest[c] - moved[c] * scale;
        lowest[c] = l;
        const bool other = static_cast<std::int32_t>(c) != skip;
        notANumber |= other & (l != l);
        const double v = other ? l : kNone;
        smallest = v < smallest ? v : smallest;
    }
    return notANumber ? std::numeric_limits<double>::quiet_NaN() : smallest;
}

// The bounds per block of centres from a whole row of distances: for every block the root of its smallest distance, the centre skip
// left out, shrunk by the margin; not a number when one of them is not.
inline void blockBounds(const double* row, std::size_t k, std::size_t width, std::int32_t skip, double* lowest) {
    const std::size_t blocks = (k + width - 1) / width;
    for (std::size_t b = 0; b < blocks; ++b) {
        const std::size_t first = b * width;
        const std::size_t count = std::min(k, first + width) - first;
        const std::int32_t at = skip - static_cast<std::int32_t>(first);
        lowest[b] = std::sqrt(nearestBeside(row + first, count, at)) * kLow;
    }
}

}  // namespace bounds_detail

template <class Decisions>
void boundedSweep(const MatrixView& data, const Centres& centres, const CentreTable& table,
                  const std::int32_t* assignment, int scatteredGroup, int groups, const Decisions& decide,
                  DistanceBounds& bounds, std::int32_t* target, std::int32_t* leavers, ThreadPool* pool,
                  const std::function<void()>* alongside, const std::function<void(std::size_t)>* afterChunk) {
    using namespace bounds_detail;
    const std::size_t n = static_cast<std::size_t>(data.rows);
    const std::size_t k = static_cast<std::size_t>(table.clusters);
    const std::size_t padded = static_cast<std::size_t>(table.padded);
    if (bounds.objects != n) prepareBounds(data, std::vector<std::uint8_t>(n, 0).data(), nullptr, bounds);

    // How far every centre moved since the last table: the largest movement, and the
    // second largest for the objects of the centre that moved most.
    bool usable = bounds.previousUsable && table.complete && bounds.previous.size() == table.values.size();
    double largest = 0.0;
    double second = 0.0;
    int largestAt = -1;
    bounds.drift.assign(k, 0.0);
    if (usable) {
        // Every centre's sum over the dimensions in increasing order, the centres side
        // by side (the table's rows); then in order of the centres, up to the first
        // that moved by no finite amount. (On threads it takes longer: the table's
        // lines move between the processors' caches.)
        double* sums = bounds.drift.data();
        for (std::size_t j = 0; j < static_cast<std::size_t>(table.dims); ++j) {
            const double* now = table.values.data() + j * padded;
            const double* before = bounds.previous.data() + j * padded;
            for (std::size_t g = 0; g < k; ++g) {
                const double t = now[g] - before[g];
                sums[g] += t * t;
            }
        }
        for (std::size_t g = 0; g < k && usable; ++g) {
            const double moved = std::sqrt(sums[g]);
            if (!finite(moved)) {
                usable = false;
                std::fill(sums + g + 1, sums + k, 0.0);
            }
            bounds.drift[g] = moved;
            if (moved > largest) {
                second = largest;
                largest = moved;
                largestAt = static_cast<int>(g);
            } else if (moved > second) {
                second = moved;
            }
        }
    }

    // With many centres, bounds per block of centres (see bounds.hpp).
    const int blockVectors = vectorsPerBlock(k, static_cast<std::size_t>(data.cols));
    const std::size_t kBlockWidth = static_cast<std::size_t>(4 * blockVectors);
    const int blocks = k >= static_cast<std::size_t>(kGroupedFrom) ? static_cast<int>((k + kBlockWidth - 1) / kBlockWidth) : 0;
    const std::size_t B = static_cast<std::size_t>(blocks);
    if (bounds.blocks != blocks || bounds.blockLower.size() != n * B) {
        bounds.blocks = blocks;
        bounds.blockLower.assign(n * B, 0.0);
        usable = false;
    }
    bounds.blockDrift.assign(B, 0.0);
    if (usable && blocks > 0) {
        for (std::size_t g = 0; g < k; ++g) {
            double& most = bounds.blockDrift[g / kBlockWidth];
            most = bounds.drift[g] > most ? bounds.drift[g] : most;
        }
    }

    // Every row buffer is sized here, on the calling thread: no task allocates (a chunk's
    // lists are on its task's stack).
    const std::size_t chunkSize = boundsChunkSize(n, pool);
    const std::size_t threads = static_cast<std::size_t>(threadsOf(pool));
    bounds.rows.resize(threads, kRowsAtOnce * k);
    bounds.starts.resize(threads, 2 * ((k + 3) / 4) + B);
    const bool filtered = blocks > 0 && table.complete && table.norms.size() == padded &&
                          static_cast<std::size_t>(table.dims) >= kFilterFromDims;
    if (filtered && bounds.rowNorm.size() != n) {
        const std::size_t d = static_cast<std::size_t>(data.cols);
        bounds.rowNorm.assign(n, 0.0);
        for (std::size_t i = 0; i < n; ++i) {
            if (data.complete[i] == 0) continue;
            double s = 0.0;
            for (std::size_t j = 0; j < d; ++j) s += data.values[i * d + j] * data.values[i * d + j];
            bounds.rowNorm[i] = s;
        }
    }
    // With few centres and objects, a bound per centre (see bounds.hpp).
    const bool perCentre = keepsCentreBounds(n, k);
    if (perCentre && bounds.centreLower.size() != n * k) {
        bounds.centreLower.assign(n * k, 0.0);
        usable = false;
    } else if (!perCentre) {
        std::vector<double>().swap(bounds.centreLower);
    }
    const std::size_t G = static_cast<std::size_t>(groups);
    forChunks(n, pool, [&](std::size_t chunk, int worker) {
        std::int32_t* leaving = leavers + chunk * G;  // counted by this task alone
        std::fill_n(leaving, G, 0);
        ChunkList whole;    // objects whose rows are computed whole
        ChunkList partial;  // objects whose rows are computed in part
        const std::size_t begin = chunk * chunkSize;
        const std::size_t end = std::min(n, begin + chunkSize);
        // Candidates: objects whose lower bound is still positive after the movement.
        ChunkList candidates;
        for (std::size_t i = begin; i < end; ++i) {
            const std::int32_t g = assignment[i];
            if (!usable || bounds.scaleOf(i) == 0.0 || g == scatteredGroup) {
                whole.push_back(static_cast<std::int32_t>(i));
                continue;
            }
            if (blocks > 0) {
                // Bounds per block: the one on all other centres is the smallest of them.
                double* lowest = bounds.blockLower.data() + i * B;
                double ownBefore = bounds.own[i];
                if (bounds.fullRow[i] != 0) {
                    if (target[i] == g) {
                        ownBefore = bounds.toTarget[i];
                    } else if (target[i] != scatteredGroup) {
                        // Sent elsewhere but kept (the last member of its group): the
                        // centre it was sent to, left out of its block's bound, is another
                        // centre again.
                        const double back = std::sqrt(bounds.toTarget[i]) * kLow;
                        double& b = lowest[static_cast<std::size_t>(target[i]) / kBlockWidth];
                        b = (back < b || back != back) ? back : b;
                    }
                }
                const double scale = bounds.scaleOf(i) * kHigh;
                double high = bounds.ownKnown[i] != 0 || bounds.fullRow[i] != 0 ? std::sqrt(ownBefore) * kHigh
                                                                                   : bounds.upper[i];
                high += bounds.drift[static_cast<std::size_t>(g)] * scale;
                // Not a number when a bound is not.
                const double low = lowerBlockBoundsSmallest(lowest, bounds.blockDrift.data(), B, scale);
                bounds.lower[i] = low;
                bounds.upper[i] = high;
                if (high < low && bounds.withinOwnLimit(i, high * high * kHigh)) {
                    bounds.fullRow[i] = 0;
                    bounds.ownKnown[i] = 0;
                } else if (low > 0.0) {
                    candidates.push_back(static_cast<std::int32_t>(i));
                } else {
                    partial.push_back(static_cast<std::int32_t>(i));
                }
                continue;
            }
            // An object whose whole row was computed last iteration is now either in its
            // old group or in the one it was sent to.
            double low;
            double ownBefore = bounds.own[i];
            const double scale = bounds.scaleOf(i) * kHigh;
            if (bounds.fullRow[i] != 0 && target[i] == g) ownBefore = bounds.toTarget[i];
            if (perCentre) {
                low = lowerCentreBoundsSmallest(bounds.centreLower.data() + i * k, bounds.drift.data(), k, g, scale);
            } else {
                if (bounds.fullRow[i] != 0) {
                    const bool inTarget = target[i] == g;
                    low = std::sqrt(inTarget ? bounds.nearestBesideTarget[i] : bounds.nearestBesideOwn[i]) * kLow;
                } else {
                    low = bounds.lower[i];
                }
                low -= (g == largestAt ? second : largest) * scale;
            }
            double high = bounds.ownKnown[i] != 0 || bounds.fullRow[i] != 0 ? std::sqrt(ownBefore) * kHigh : bounds.upper[i];
            high += bounds.drift[static_cast<std::size_t>(g)] * scale;
            bounds.lower[i] = low;
            bounds.upper[i] = high;
            if (high < low && bounds.withinOwnLimit(i, high * high * kHigh)) {
                // Nearer to its own centre than to any other, and not far enough to be
                // scattered: nothing of it needs reading.
                bounds.fullRow[i] = 0;
                bounds.ownKnown[i] = 0;
            } else if (high < low) {
                // Nearer to its own centre than to any other: only its own distance may
                // make it scattered.
                candidates.push_back(static_cast<std::int32_t>(i));
            } else {
                // Its whole row at once (see bounds.hpp).
                whole.push_back(static_cast<std::int32_t>(i));
            }
        }
        // The exact own distances of the candidates; those below their bound skip the rest.
        double own[4];
        std::uint8_t ownFresh[kChunk];  // per object of the chunk: own holds its exact own distance now
        if (blocks > 0) std::fill_n(ownFresh, end - begin, std::uint8_t{0});
        const std::size_t count = candidates.size();
        for (std::size_t c = 0; c < count;) {
            std::size_t batch = 1;
            for (std::size_t a = c + 4; a < std::min(count, c + 8); ++a) prefetchRow(data, static_cast<std::size_t>(candidates[a]));
            if (c + 4 <= count) {
                ownDistances4(data, centres, assignment, candidates.data() + c, bounds.presentCounts(), own);
                batch = 4;
            } else {
                const int i = candidates[c];
                own[0] = ownDistance(data, centres, i, assignment[i]);
            }
            for (std::size_t b = 0; b < batch; ++b) {
                const std::size_t i = static_cast<std::size_t>(candidates[c + b]);
                const double ownRoot = std::sqrt(own[b]) * kHigh;
                if (ownRoot < bounds.lower[i]) {
                    bounds.own[i] = own[b];
                    bounds.fullRow[i] = 0;
                    bounds.ownKnown[i] = 1;
                } else if (blocks > 0) {
                    // The exact own distance is the tighter bound for the blocks.
                    bounds.upper[i] = ownRoot < bounds.upper[i] ? ownRoot : bounds.upper[i];
                    bounds.own[i] = own[b];
                    ownFresh[i - begin] = 1;
                    partial.push_back(static_cast<std::int32_t>(i));
                } else {
                    whole.push_back(static_cast<std::int32_t>(i));
                }
            }
            c += batch;
        }
        // The decisions: objects that stay in their cluster first (the whole rows have
        // not been marked yet), then the whole rows as they are computed.
        for (std::int32_t w : whole) bounds.fullRow[static_cast<std::size_t>(w)] = 2;  // marked: decided below
        for (std::int32_t w : partial) bounds.fullRow[static_cast<std::size_t>(w)] = 2;
        for (std::size_t i = begin; i < end; ++i) {
            if (bounds.fullRow[i] == 2) continue;
            const std::int32_t g = assignment[i];
            const std::int32_t t = decide.ownOnly(i, g, bounds.ownKnown[i] != 0, bounds.own[i]);
            target[i] = t;
            if (t != g) ++leaving[g];
        }
        // The whole rows a few objects at a time: a small buffer per thread.
        double* const rows = bounds.rows.of(static_cast<std::size_t>(worker));
        for (std::size_t r = 0; r < whole.size(); ++r) {
            const std::size_t at = r % kRowsAtOnce;
            if (at == 0) {
                distanceRowListPacked(data, table, whole.data() + r, std::min(kRowsAtOnce, whole.size() - r), rows,
                                      &bounds.runs);
            }
            const std::size_t i = static_cast<std::size_t>(whole[r]);
            const double* row = rows + at * k;
            const std::int32_t g = assignment[i];
            const std::int32_t t = decide.wholeRow(i, g, row);
            target[i] = t;
            if (t != g) ++leaving[g];
            const bool ownCluster = g != scatteredGroup;
            const bool targetCluster = t != scatteredGroup;
            bounds.own[i] = ownCluster ? row[g] : std::numeric_limits<double>::quiet_NaN();
            bounds.toTarget[i] = targetCluster ? row[t] : std::numeric_limits<double>::quiet_NaN();
            if (blocks > 0) {
                blockBounds(row, k, kBlockWidth, targetCluster ? t : g, bounds.blockLower.data() + i * B);
            } else if (perCentre) {
                rootsShrunk(row, k, bounds.centreLower.data() + i * k);
            } else {
                bounds.nearestBesideOwn[i] = nearestBeside(row, k, g);
                bounds.nearestBesideTarget[i] = t == g ? bounds.nearestBesideOwn[i] : nearestBeside(row, k, t);
            }
            bounds.fullRow[i] = 1;
            bounds.ownKnown[i] = 1;
        }
        // The rows in part: the blocks that may hold a centre as near as the own one.
        if (!partial.empty()) {
            double* row = rows;
            std::int32_t* starts = bounds.starts.of(static_cast<std::size_t>(worker));
            std::int32_t* listed = starts + (k + 3) / 4;
            const std::int32_t vectorsPerBlock = static_cast<std::int32_t>(kBlockWidth / 4);
            const std::int32_t allVectors = static_cast<std::int32_t>((k + 3) / 4);
            for (std::size_t r = 0; r < partial.size(); ++r) {
                const std::size_t i = static_cast<std::size_t>(partial[r]);
                if (r + 1 < partial.size()) {
                    const std::size_t after = static_cast<std::size_t>(partial[r + 1]);
                    prefetchRow(data, after);
                    const double* next = bounds.blockLower.data() + after * B;
                    for (std::size_t b = 0; b < B; b += 8) __builtin_prefetch(next + b);
                }
                const std::int32_t g = assignment[i];
                double* lowest = bounds.blockLower.data() + i * B;
                const double limit = bounds.upper[i];
                // With the own distance at hand, the own block is computed only when its
                // other centres may be as near.
                const bool ownAtHand = ownFresh[i - begin] != 0;
                const std::size_t ownBlock = ownAtHand ? B : static_cast<std::size_t>(g) / kBlockWidth;
                if (ownAtHand) row[g] = bounds.own[i];
                // The blocks listed without a branch; a bound that is not a number rules
                // nothing out.
                // (bits first, 64 blocks a word, then the list from the bits).
                int blocksListed = 0;
                for (std::size_t w = 0; w < B; w += 64) {
                    const std::size_t end = std::min(B, w + 64);
                    std::uint64_t bits = 0;
                    std::size_t b = w;
                    // Two blocks at a time: a comparison of two lanes, each all ones where the
                    // block is ruled out.
                    const simd::Double2 bound = {limit, limit};
                    for (; b + 2 <= end; b += 2) {
                        const simd::Mask2 out = simd::load<simd::Double2>(lowest + b) > bound;
                        bits |= (static_cast<std::uint64_t>(out[0] + 1) | static_cast<std::uint64_t>(out[1] + 1) << 1)
                                << (b - w);
                    }
                    for (; b < end; ++b) bits |= static_cast<std::uint64_t>(!(lowest[b] > limit)) << (b - w);
                    if (ownBlock >= w && ownBlock < end) bits |= std::uint64_t{1} << (ownBlock - w);
                    for (; bits != 0; bits &= bits - 1) {
                        listed[blocksListed++] = static_cast<std::int32_t>(w) + __builtin_ctzll(bits);
                    }
                }
                int count = 0;
                if (vectorsPerBlock == 1) {
                    for (int q = 0; q < blocksListed; ++q) starts[q] = 4 * listed[q];
                    count = blocksListed;
                } else {
                    for (int q = 0; q < blocksListed; ++q) {
                        const std::int32_t first = listed[q] * vectorsPerBlock;
                        const std::int32_t last = std::min(allVectors, first + vectorsPerBlock);
                        for (std::int32_t v = first; v < last; ++v) starts[count++] = 4 * v;
                    }
                }
                const std::int32_t* exact = starts;
                int exactCount = count;
                bool farSettled = false;  // the blocks of the vectors ruled out have their bounds already
                if (filtered && data.complete[i] != 0) {
                    // The distance filter: the vectors that may hold a centre as near as the
                    // own one, and the own centre's when its distance is not at hand.
                    double* low = row + k;
                    double* high = row + 2 * k;
                    // Single precision when its error is within 2^-10 of the own distance.
                    distanceBoundsRowVectors(data, table, i, bounds.rowNorm[i], starts, count, low, high,
                                             limit * limit * 0x1p-10);
                    const double ownLimit = ownAtHand ? bounds.own[i] : high[g];
                    const std::int32_t ownStart = ownAtHand ? -1 : g / 4 * 4;
                    std::int32_t* kept = listed + B;
                    exactCount = 0;
                    for (int q = 0; q < count; ++q) {
                        const std::int32_t s0 = starts[q];
                        const int lanes = std::min<std::int32_t>(4, static_cast<std::int32_t>(k) - s0);
                        bool far = s0 != ownStart;
                        double nearest = low[s0];  // when far: the smallest lower bound
                        if (lanes == 4) {
                            const simd::Double2 a = simd::load<simd::Double2>(low + s0);
                            const simd::Double2 b = simd::load<simd::Double2>(low + s0 + 2);
                            const simd::Double2 own = {ownLimit, ownLimit};
                            const simd::Mask2 above = (a > own) & (b > own);
                            far = far && (above[0] & above[1]) != 0;
                            const simd::Double2 m = a < b ? a : b;
                            nearest = m[0] < m[1] ? m[0] : m[1];
                        } else {
                            for (int l = 0; l < lanes; ++l) far = far && low[s0 + l] > ownLimit;
                            for (int l = 1; l < lanes; ++l) nearest = low[s0 + l] < nearest ? low[s0 + l] : nearest;
                        }
                        if (far && vectorsPerBlock == 1) {
                            // A block of this one vector: its bound at once from the lower
                            // bounds, all above the own distance (no own centre or target
                            // among them, no value that is not a number).
                            lowest[static_cast<std::size_t>(s0 / 4)] = std::sqrt(nearest) * kLow;
                        } else if (far) {
                            for (int l = 0; l < lanes; ++l) row[s0 + l] = low[s0 + l];
                        } else {
                            kept[exactCount++] = s0;
                        }
                    }
                    exact = kept;
                    farSettled = vectorsPerBlock == 1;
                }
                distanceRowVectors(data, table, i, exact, exactCount, row, &bounds.runs);
                const std::int32_t t = decide.someOfRow(i, g, row, exact, exactCount);
                target[i] = t;
                if (t != g) ++leaving[g];
                const bool targetCluster = t != scatteredGroup;
                bounds.own[i] = row[g];
                bounds.toTarget[i] = targetCluster ? row[t] : std::numeric_limits<double>::quiet_NaN();
                const std::int32_t skip = targetCluster ? t : g;
                if (ownAtHand && targetCluster && t != g) {
                    // Its own centre, when its block was not computed, is another centre
                    // once it moves.
                    double& b = lowest[static_cast<std::size_t>(g) / kBlockWidth];
                    const double back = std::sqrt(row[g]) * kLow;
                    b = (back < b || back != back) ? back : b;
                }
                // The bounds of the listed blocks (of those with exact distances, when the
                // others have theirs).
                const int recount = farSettled ? exactCount : blocksListed;
                for (int q = 0; q < recount; ++q) {
                    const std::size_t b = static_cast<std::size_t>(farSettled ? exact[q] / 4 : listed[q]);
                    const std::size_t first = b * kBlockWidth;
                    const std::size_t width = std::min(k, first + kBlockWidth) - first;
                    lowest[b] = std::sqrt(nearestBeside(row + first, width, skip - static_cast<std::int32_t>(first))) * kLow;
                }
                bounds.fullRow[i] = 1;
                bounds.ownKnown[i] = 1;
            }
        }
        if (afterChunk != nullptr) (*afterChunk)(chunk);
    }, alongside);

    bounds.previous.assign(table.values.begin(), table.values.end());
    bounds.previousUsable = table.complete;
}

}  // namespace darvolune
