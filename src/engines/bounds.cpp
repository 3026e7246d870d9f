#include "engines/bounds.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "common/thread_pool.hpp"
#include "metrics/distance.hpp"

namespace darvolune {

namespace {

constexpr double kLow = 1.0 - 1e-9;   // shrinks a bound taken from computed distances
constexpr double kHigh = 1.0 + 1e-9;  // enlarges a computed distance or movement
constexpr std::size_t kChunk = kBoundsChunk;
constexpr std::size_t kRowsAtOnce = 64;  // whole rows computed together

bool finite(double x) { return x >= -std::numeric_limits<double>::max() && x <= std::numeric_limits<double>::max(); }

// The exact distances of four objects to their own complete centres, as
// euclideanDistance computes them (one sum each, in dimension order), the four sums in
// the lanes of one vector: the squared differences of four dimensions of each object are
// turned so that each step adds one dimension of all four. A missing value's term adds
// +0.0, which leaves a sum of squares unchanged; the present count (of the object's
// values, the centres being complete) is a whole number, exactly what adding 1.0 per
// present value gives.
__attribute__((target_clones("avx2", "default")))
void ownDistances4(const MatrixView& data, const Centres& centres, const std::int32_t* assignment,
                   const std::int32_t* objects, const std::int32_t* presentCount, double* out) {
    typedef double v4d __attribute__((vector_size(32)));
    typedef long long v4l __attribute__((vector_size(32)));
    typedef unsigned char v4b __attribute__((vector_size(4)));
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
    auto squares = [&](int k, std::size_t j) {
        v4d a, b;
        v4b keep;
        std::memcpy(&a, x[k] + j, sizeof a);
        std::memcpy(&b, c[k] + j, sizeof b);
        std::memcpy(&keep, m[k] + j, sizeof keep);
        const v4d t = a - b;
        const v4l present = __builtin_convertvector(keep, v4l) != 0;
        return reinterpret_cast<v4d>(reinterpret_cast<v4l>(t * t) & present);
    };
    v4d sum = {0.0, 0.0, 0.0, 0.0};
    std::size_t j = 0;
    for (; j + 4 <= d; j += 4) {
        const v4d r0 = squares(0, j), r1 = squares(1, j), r2 = squares(2, j), r3 = squares(3, j);
        const v4d t0 = __builtin_shuffle(r0, r1, v4l{0, 4, 2, 6});
        const v4d t1 = __builtin_shuffle(r0, r1, v4l{1, 5, 3, 7});
        const v4d t2 = __builtin_shuffle(r2, r3, v4l{0, 4, 2, 6});
        const v4d t3 = __builtin_shuffle(r2, r3, v4l{1, 5, 3, 7});
        sum += __builtin_shuffle(t0, t2, v4l{0, 1, 4, 5});  // dimension j of the four
        sum += __builtin_shuffle(t1, t3, v4l{0, 1, 4, 5});  // j + 1
        sum += __builtin_shuffle(t0, t2, v4l{2, 3, 6, 7});  // j + 2
        sum += __builtin_shuffle(t1, t3, v4l{2, 3, 6, 7});  // j + 3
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
        const double p = static_cast<double>(presentCount[objects[k]]);
        out[k] = p == 0.0 ? 0.0 : (sum[k] / p) * total;
    }
}

double ownDistance(const MatrixView& data, const Centres& centres, int i, int g) {
    return euclideanDistance(data.row(i), data.maskRow(i), centres.row(g), centres.maskRow(g));
}

}  // namespace

void prepareBounds(const MatrixView& data, const std::uint8_t* eligible, const double* ownLimit,
                   DistanceBounds& bounds) {
    const std::size_t n = static_cast<std::size_t>(data.rows);
    const std::size_t d = static_cast<std::size_t>(data.cols);
    bounds.rowScale.assign(n, 0.0);
    bounds.lower.assign(n, 0.0);
    bounds.upper.assign(n, 0.0);
    bounds.fullRow.assign(n, 1);
    bounds.ownKnown.assign(n, 1);
    bounds.own.assign(n, 0.0);
    bounds.toTarget.assign(n, 0.0);
    bounds.nearestBesideOwn.assign(n, 0.0);
    bounds.nearestBesideTarget.assign(n, 0.0);
    bounds.previousUsable = false;
    if (ownLimit != nullptr) {
        bounds.ownLimit.assign(ownLimit, ownLimit + n);
    } else {
        bounds.ownLimit.clear();  // no limit: no object is ever scattered
    }
    bounds.runs.make(data);
    bounds.present.assign(n, static_cast<std::int32_t>(d));
    for (std::size_t i = 0; i < n; ++i) {
        std::size_t present = d;
        if (data.complete[i] == 0) {
            present = 0;
            for (std::size_t j = 0; j < d; ++j) present += data.mask[i * d + j] != 0;
        }
        bounds.present[i] = static_cast<std::int32_t>(present);
        if (eligible != nullptr && eligible[i] == 0) continue;
        if (present > 0) bounds.rowScale[i] = std::sqrt(static_cast<double>(d) / static_cast<double>(present));
    }
}

namespace {

// Runs work(chunk) for every chunk of kChunk objects, on the pool when there is one,
// and alongside on the calling thread.
template <class Work>
void forChunks(std::size_t n, ThreadPool* pool, const Work& work, const std::function<void()>* alongside = nullptr) {
    const std::size_t chunks = (n + kChunk - 1) / kChunk;
    if (pool != nullptr && pool->size() > 1 && chunks > 1) {
        pool->forEach(chunks, [&](std::size_t c, int worker) { work(c, worker); }, alongside);
    } else {
        if (alongside != nullptr) (*alongside)();
        for (std::size_t c = 0; c < chunks; ++c) work(c, 0);
    }
}

int threadsOf(ThreadPool* pool) { return pool != nullptr ? pool->size() : 1; }

// The smallest of row[j] for j != skip, or not a number when one of them is not: four
// running minima without a branch (the smallest value does not depend on the order in
// which it is found; distances are never -0.0).
double nearestBeside(const double* row, std::size_t k, std::int32_t skip) {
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

}  // namespace

void boundedSweep(const MatrixView& data, const Centres& centres, const CentreTable& table,
                  const std::int32_t* assignment, int scatteredGroup, int groups, const SweepDecisions& decide,
                  DistanceBounds& bounds, std::int32_t* target, std::int32_t* leavers, ThreadPool* pool,
                  const std::function<void()>* alongside, const std::function<void(std::size_t)>* afterChunk) {
    const std::size_t n = static_cast<std::size_t>(data.rows);
    const std::size_t k = static_cast<std::size_t>(table.clusters);
    const std::size_t padded = static_cast<std::size_t>(table.padded);
    if (bounds.rowScale.size() != n) prepareBounds(data, std::vector<std::uint8_t>(n, 0).data(), nullptr, bounds);

    // How far every centre moved since the last table: the largest movement, and the
    // second largest for the objects of the centre that moved most.
    bool usable = bounds.previousUsable && table.complete && bounds.previous.size() == table.values.size();
    double largest = 0.0;
    double second = 0.0;
    int largestAt = -1;
    bounds.drift.assign(k, 0.0);
    if (usable) {
        for (std::size_t g = 0; g < k && usable; ++g) {
            double s = 0.0;
            for (std::size_t j = 0; j < static_cast<std::size_t>(table.dims); ++j) {
                const double t = table.values[j * padded + g] - bounds.previous[j * padded + g];
                s += t * t;
            }
            const double moved = std::sqrt(s);
            if (!finite(moved)) usable = false;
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

    // Every list and row buffer is sized here, on the calling thread: no task allocates.
    const std::size_t chunks = boundsChunks(n);
    if (bounds.lists.size() < chunks) {
        bounds.lists.resize(chunks);
        for (std::vector<std::int32_t>& list : bounds.lists) list.reserve(kChunk);
    }
    if (bounds.rows.size() < static_cast<std::size_t>(threadsOf(pool))) bounds.rows.resize(static_cast<std::size_t>(threadsOf(pool)));
    for (std::vector<double>& rows : bounds.rows) rows.resize(kRowsAtOnce * k);
    const std::size_t G = static_cast<std::size_t>(groups);
    std::fill_n(leavers, chunks * G, 0);
    forChunks(n, pool, [&](std::size_t chunk, int worker) {
        std::vector<std::int32_t>& whole = bounds.lists[chunk];
        whole.clear();
        const std::size_t begin = chunk * kChunk;
        const std::size_t end = std::min(n, begin + kChunk);
        // Candidates: objects whose lower bound is still positive after the movement.
        std::int32_t candidates[kChunk];
        std::size_t count = 0;
        for (std::size_t i = begin; i < end; ++i) {
            const std::int32_t g = assignment[i];
            if (!usable || bounds.rowScale[i] == 0.0 || g == scatteredGroup) {
                whole.push_back(static_cast<std::int32_t>(i));
                continue;
            }
            // An object whose whole row was computed last iteration is now either in its
            // old group or in the one it was sent to.
            double low;
            double ownBefore = bounds.own[i];
            if (bounds.fullRow[i] != 0) {
                const bool inTarget = target[i] == g;
                low = std::sqrt(inTarget ? bounds.nearestBesideTarget[i] : bounds.nearestBesideOwn[i]) * kLow;
                if (inTarget) ownBefore = bounds.toTarget[i];
            } else {
                low = bounds.lower[i];
            }
            double high = bounds.ownKnown[i] != 0 || bounds.fullRow[i] != 0 ? std::sqrt(ownBefore) * kHigh : bounds.upper[i];
            const double scale = bounds.rowScale[i] * kHigh;
            low -= (g == largestAt ? second : largest) * scale;
            high += bounds.drift[static_cast<std::size_t>(g)] * scale;
            bounds.lower[i] = low;
            bounds.upper[i] = high;
            // A whole row of the last iteration also bounds the own distance from below:
            // when even that is not below the lower bound, the own distance cannot help.
            const bool hopeless = bounds.fullRow[i] != 0 &&
                                  std::sqrt(ownBefore) * kLow - bounds.drift[static_cast<std::size_t>(g)] * scale >= low;
            if (high < low && (bounds.ownLimit.empty() || high * high * kHigh <= bounds.ownLimit[i])) {
                // Nearer to its own centre than to any other, and not far enough to be
                // scattered: nothing of it needs reading.
                bounds.fullRow[i] = 0;
                bounds.ownKnown[i] = 0;
            } else if (low > 0.0 && !hopeless) {
                candidates[count++] = static_cast<std::int32_t>(i);
            } else {
                whole.push_back(static_cast<std::int32_t>(i));
            }
        }
        // The exact own distances of the candidates; those below their bound skip the rest.
        double own[4];
        for (std::size_t c = 0; c < count;) {
            std::size_t batch = 1;
            for (std::size_t a = c + 4; a < std::min(count, c + 8); ++a) prefetchRow(data, static_cast<std::size_t>(candidates[a]));
            if (c + 4 <= count) {
                ownDistances4(data, centres, assignment, candidates + c, bounds.present.data(), own);
                batch = 4;
            } else {
                const int i = candidates[c];
                own[0] = ownDistance(data, centres, i, assignment[i]);
            }
            for (std::size_t b = 0; b < batch; ++b) {
                const std::size_t i = static_cast<std::size_t>(candidates[c + b]);
                if (std::sqrt(own[b]) * kHigh < bounds.lower[i]) {
                    bounds.own[i] = own[b];
                    bounds.fullRow[i] = 0;
                    bounds.ownKnown[i] = 1;
                } else {
                    whole.push_back(static_cast<std::int32_t>(i));
                }
            }
            c += batch;
        }
        // The decisions: objects that stay in their cluster first (the whole rows have
        // not been marked yet), then the whole rows as they are computed.
        std::int32_t* leaving = leavers + chunk * G;
        for (std::int32_t w : whole) bounds.fullRow[static_cast<std::size_t>(w)] = 2;  // marked: decided below
        for (std::size_t i = begin; i < end; ++i) {
            if (bounds.fullRow[i] == 2) continue;
            const std::int32_t g = assignment[i];
            const std::int32_t t = decide.ownOnly(decide.rule, i, g, bounds.ownKnown[i] != 0, bounds.own[i]);
            target[i] = t;
            if (t != g) ++leaving[g];
        }
        // The whole rows a few objects at a time: a small buffer per thread.
        std::vector<double>& rows = bounds.rows[static_cast<std::size_t>(worker)];
        for (std::size_t r = 0; r < whole.size(); ++r) {
            const std::size_t at = r % kRowsAtOnce;
            if (at == 0) {
                distanceRowListPacked(data, table, whole.data() + r, std::min(kRowsAtOnce, whole.size() - r), rows.data(),
                                      &bounds.runs);
            }
            const std::size_t i = static_cast<std::size_t>(whole[r]);
            const double* row = rows.data() + at * k;
            const std::int32_t g = assignment[i];
            const std::int32_t t = decide.wholeRow(decide.rule, i, g, row);
            target[i] = t;
            if (t != g) ++leaving[g];
            const bool ownCluster = g != scatteredGroup;
            const bool targetCluster = t != scatteredGroup;
            bounds.own[i] = ownCluster ? row[g] : std::numeric_limits<double>::quiet_NaN();
            bounds.toTarget[i] = targetCluster ? row[t] : std::numeric_limits<double>::quiet_NaN();
            bounds.nearestBesideOwn[i] = nearestBeside(row, k, g);
            bounds.nearestBesideTarget[i] = t == g ? bounds.nearestBesideOwn[i] : nearestBeside(row, k, t);
            bounds.fullRow[i] = 1;
            bounds.ownKnown[i] = 1;
        }
        if (afterChunk != nullptr) (*afterChunk)(chunk);
    }, alongside);

    bounds.previous.assign(table.values.begin(), table.values.end());
    bounds.previousUsable = table.complete;
}

void completeOwnDistances(const MatrixView& data, const Centres& centres, const std::int32_t* assignment,
                          DistanceBounds& bounds, ThreadPool* pool) {
    const std::size_t n = static_cast<std::size_t>(data.rows);
    if (bounds.ownKnown.size() != n) return;
    // Objects lack their own distance only after an iteration whose centres were all
    // complete, which are the centres given here.
    forChunks(n, pool, [&](std::size_t chunk, int) {
        const std::size_t end = std::min(n, chunk * kChunk + kChunk);
        std::int32_t pending[kChunk];
        std::size_t count = 0;
        for (std::size_t i = chunk * kChunk; i < end; ++i) {
            if (bounds.ownKnown[i] == 0) pending[count++] = static_cast<std::int32_t>(i);
        }
        double own[4];
        std::size_t p = 0;
        for (; p + 4 <= count; p += 4) {
            for (std::size_t a = p + 4; a < std::min(count, p + 8); ++a) prefetchRow(data, static_cast<std::size_t>(pending[a]));
            ownDistances4(data, centres, assignment, pending + p, bounds.present.data(), own);
            for (std::size_t b = 0; b < 4; ++b) bounds.own[static_cast<std::size_t>(pending[p + b])] = own[b];
        }
        for (; p < count; ++p) {
            const int i = pending[p];
            bounds.own[static_cast<std::size_t>(i)] = ownDistance(data, centres, i, assignment[i]);
        }
        for (std::size_t q = 0; q < count; ++q) bounds.ownKnown[static_cast<std::size_t>(pending[q])] = 1;
    });
}

}  // namespace darvolune
