#include "metrics/sorted_columns.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace darvolune {

namespace {

struct Less {
    bool operator()(double a, double b) const { return a < b; }
};
struct LessOrEqual {
    bool operator()(double a, double b) const { return a <= b; }
};

// For each of the m values v, the first place p of the n ascending values s with
// !before(s[p], v), or n: binary searches without a branch on the values, four at a
// time in step (the same count for all), so that their chains of loads overlap.
template <class Before>
void firstPlaces(const double* s, std::size_t n, const double* v, std::size_t m, std::uint32_t* out, Before before) {
    if (n == 0) {
        std::fill_n(out, m, 0U);
        return;
    }
    constexpr std::size_t kStep = 4;
    for (std::size_t k0 = 0; k0 < m; k0 += kStep) {
        double x[kStep];
        const double* base[kStep];
        for (std::size_t l = 0; l < kStep; ++l) {
            x[l] = v[std::min(k0 + l, m - 1)];
            base[l] = s;
        }
        std::size_t len = n;
        while (len > 1) {
            const std::size_t half = len / 2;
            for (std::size_t l = 0; l < kStep; ++l) base[l] = before(base[l][half], x[l]) ? base[l] + half : base[l];
            len -= half;
        }
        const std::size_t last = std::min(kStep, m - k0);
        for (std::size_t l = 0; l < last; ++l) {
            out[k0 + l] = static_cast<std::uint32_t>(base[l] - s) + (before(*base[l], x[l]) ? 1U : 0U);
        }
    }
}

}  // namespace

void SortedColumns::prepare(const MatrixView& data, std::span<const std::int32_t> assignment, std::size_t groups,
                            int workers) {
    const std::size_t n = assignment.size();
    const std::size_t d = static_cast<std::size_t>(data.cols);
    const bool fresh = previous_.size() != n || groups_ != groups || dims_ != d;
    if (fresh) {
        groups_ = groups;
        dims_ = d;
        kept_.assign(d, 1);
        for (std::size_t i = 0; i < n; ++i) {
            const double* x = data.values + i * d;
            const std::uint8_t* m = data.mask + i * d;
            for (std::size_t j = 0; j < d; ++j) {
                const bool plain = !(x[j] == 0.0 && std::signbit(x[j])) && x[j] == x[j];
                kept_[j] &= m[j] == 0 || plain ? 1 : 0;
            }
        }
        count_.assign(groups * d, 0);
        blocks_.resize(groups);
        capacity_.resize(groups, 0);  // blocks of the last data kept when they still fit
        mode_.assign(groups, kUnsorted);
    }
    members_.assign(groups, 0);
    for (std::int32_t g : assignment) ++members_[static_cast<std::size_t>(g)];
    // The movers of every group, and from them its mode: a group kept sorted stays so
    // while a quarter of its members at most moved; one not kept is sorted afresh once a
    // sixteenth at most moved (the cost of a sort pays over the computations that follow).
    std::vector<std::int32_t>& movers = listStart_;
    movers.assign(groups + 1, 0);
    if (!fresh) {
        for (std::size_t i = 0; i < n; ++i) {
            const std::int32_t from = previous_[i];
            const std::int32_t to = assignment[i];
            if (from == to) continue;
            ++movers[static_cast<std::size_t>(from) + 1];
            ++movers[static_cast<std::size_t>(to) + 1];
        }
    }
    bool anyAfresh = false;
    for (std::size_t g = 0; g < groups; ++g) {
        const std::size_t moved = static_cast<std::size_t>(movers[g + 1]);
        const std::size_t size = static_cast<std::size_t>(members_[g]);
        std::uint8_t& mode = mode_[g];
        if (fresh) {
            mode = kUnsorted;
        } else if (mode != kUnsorted && moved * 4 <= size) {
            mode = kUpdated;
        } else if (moved * 16 <= size) {
            mode = kAfresh;
        } else {
            mode = kUnsorted;
        }
        if (mode == kAfresh) {
            movers[g + 1] = members_[g];
            anyAfresh = true;
        } else if (mode == kUnsorted) {
            movers[g + 1] = 0;
        }
    }
    // Per group the objects it lists, in row order: every member when sorted afresh,
    // else the objects that left (~i) and arrived (i).
    std::size_t longest = 0;
    for (std::size_t g = 0; g < groups; ++g) {
        longest = std::max(longest, static_cast<std::size_t>(listStart_[g + 1]));
        listStart_[g + 1] += listStart_[g];
    }
    list_.resize(static_cast<std::size_t>(listStart_[groups]));
    if (!list_.empty()) {
        std::int32_t* fill = listStart_.data();  // advanced below, then restored
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t to = static_cast<std::size_t>(assignment[i]);
            const std::size_t from = static_cast<std::size_t>(previous_[i]);
            if (anyAfresh && mode_[to] == kAfresh) list_[static_cast<std::size_t>(fill[to]++)] = static_cast<std::int32_t>(i);
            if (from == to) continue;
            if (mode_[from] == kUpdated) list_[static_cast<std::size_t>(fill[from]++)] = ~static_cast<std::int32_t>(i);
            if (mode_[to] == kUpdated) list_[static_cast<std::size_t>(fill[to]++)] = static_cast<std::int32_t>(i);
        }
        for (std::size_t g = groups; g > 0; --g) fill[g] = fill[g - 1];
        fill[0] = 0;
    }
    // Room for the sorted groups that outgrew their blocks, and less for those that
    // shrank to under half of theirs (their values move along); the blocks of the groups
    // not sorted are let go when they are that much too large. So the blocks hold at
    // most twice the values and 64 rows per group.
    for (std::size_t g = 0; g < groups; ++g) {
        const std::size_t need = static_cast<std::size_t>(members_[g]);
        const bool tooLarge = capacity_[g] > 2 * need + 64;
        if (mode_[g] == kUnsorted) {
            if (tooLarge) {
                std::vector<double>().swap(blocks_[g]);
                capacity_[g] = 0;
            }
            continue;
        }
        if (need <= capacity_[g] && !tooLarge && blocks_[g].size() == capacity_[g] * d) continue;
        const std::size_t room = need + need / 2 + 8;
        std::vector<double> grown(room * d);
        if (mode_[g] == kUpdated) {
            for (std::size_t j = 0; j < d; ++j) {
                const double* from = blocks_[g].data() + j * capacity_[g];
                std::copy(from, from + count_[g * d + j], grown.data() + j * room);
            }
        }
        blocks_[g].swap(grown);
        capacity_[g] = room;
    }
    if (static_cast<int>(scratch_.size()) < workers) scratch_.resize(static_cast<std::size_t>(workers));
    if (static_cast<int>(places_.size()) < workers) places_.resize(static_cast<std::size_t>(workers));
    for (std::size_t w = 0; w < static_cast<std::size_t>(workers); ++w) {
        if (scratch_[w].size() < longest) scratch_[w].resize(longest);
        if (places_[w].size() < longest) places_[w].resize(longest);
    }
}

void SortedColumns::refresh(const MatrixView& data, std::size_t g, std::size_t j0, std::size_t width, int worker) {
    const std::size_t d = dims_;
    const std::int32_t* list = list_.data() + listStart_[g];
    const std::size_t listed = static_cast<std::size_t>(listStart_[g + 1] - listStart_[g]);
    if (mode_[g] == kUnsorted || (mode_[g] == kUpdated && listed == 0)) return;
    double* const block = blocks_[g].data();
    const std::size_t room = capacity_[g];
    for (std::size_t j = j0; j < j0 + width; ++j) {
        if (kept_[j] == 0) continue;
        double* const s = block + j * room;
        std::int32_t& count = count_[g * d + j];
        if (mode_[g] == kAfresh) {
            std::size_t c = 0;
            for (std::size_t p = 0; p < listed; ++p) {
                const std::size_t i = static_cast<std::size_t>(list[p]);
                s[c] = data.values[i * d + j];  // kept only when present
                c += data.mask[i * d + j] != 0 ? 1 : 0;
            }
            std::sort(s, s + c);
            count = static_cast<std::int32_t>(c);
            continue;
        }
        // The values that left from the front of the scratch, those that arrived from
        // its back, each sorted.
        double* const gone = scratch_[static_cast<std::size_t>(worker)].data();
        double* const come = gone + listed;  // arrivals at come[-1], come[-2], ...
        std::size_t left = 0;
        std::size_t arrived = 0;
        for (std::size_t p = 0; p < listed; ++p) {
            const std::int32_t code = list[p];
            const std::size_t i = static_cast<std::size_t>(code >= 0 ? code : ~code);
            if (data.mask[i * d + j] == 0) continue;
            const double v = data.values[i * d + j];
            if (code >= 0) {
                *(come - 1 - arrived++) = v;
            } else {
                gone[left++] = v;
            }
        }
        std::size_t c = static_cast<std::size_t>(count);
        std::uint32_t* const place = places_[static_cast<std::size_t>(worker)].data();
        if (left > 0) {
            // Every value that left is held. Where each one is, by searches independent
            // of one another (so that they overlap): the k-th of equal ones is k places
            // after the first. Then the values between are moved down over the gaps.
            std::sort(gone, gone + left);
            firstPlaces(s, c, gone, left, place, Less());
            for (std::size_t k = 1; k < left; ++k) {
                if (place[k] <= place[k - 1]) place[k] = place[k - 1] + 1;
            }
            std::size_t w = place[0];
            for (std::size_t k = 1; k <= left; ++k) {
                const std::size_t from = place[k - 1] + 1;
                const std::size_t to = k < left ? place[k] : c;
                std::memmove(s + w, s + from, (to - from) * sizeof(double));
                w += to - from;
            }
            c = w;
        }
        if (arrived > 0) {
            // Where each arrival goes among the values held, by independent searches;
            // then, from the largest down, the values above it move up by the arrivals
            // not yet placed, and it goes below them. The block has room for every member.
            double* const a = come - arrived;
            std::sort(a, a + arrived);
            firstPlaces(s, c, a, arrived, place, LessOrEqual());
            std::size_t end = c;
            for (std::size_t q = arrived; q-- > 0;) {
                const std::size_t at = place[q];
                std::memmove(s + at + q + 1, s + at, (end - at) * sizeof(double));
                s[at + q] = a[q];
                end = at;
            }
            c += arrived;
        }
        count = static_cast<std::int32_t>(c);
    }
}

void SortedColumns::finish(std::span<const std::int32_t> assignment) {
    previous_.assign(assignment.begin(), assignment.end());
}

std::size_t SortedColumns::held() const {
    std::size_t total = 0;
    for (const std::vector<double>& b : blocks_) total += b.size();
    return total;
}

}  // namespace darvolune
