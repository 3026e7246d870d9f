#include "metrics/ranked_columns.hpp"

#include <algorithm>
#include <cmath>
#include <functional>

#include "common/radix_sort.hpp"
#include "common/thread_pool.hpp"
#include "metrics/centres.hpp"

namespace darvolune {

namespace {

// A member out of a group's counts in one dimension (Out) or into them: the count when
// the value is present (on), and the members before the cut when it comes before it.
template <bool Out>
inline void shiftCounts(std::int32_t& before, std::int32_t& count, std::int32_t earlier, std::int32_t on) {
    if constexpr (Out) {
        before -= earlier;
        count -= on;
    } else {
        before += earlier;
        count += on;
    }
}

// One member's present values of `width` dimensions (kept ones only) out of a group's
// counts or into them. Without a branch, so that the dimensions go a vector at a time;
// width known at compile time (Width > 0) or given (Width == 0).
//
// By its places: the member comes before the cut when its place is before the cut's.
template <std::size_t Width, bool Out, class Index>
void moveMember(std::int32_t* __restrict before, std::int32_t* __restrict count, const std::int32_t* __restrict cut,
                const Index* __restrict place, const std::uint8_t* __restrict mask,
                const std::uint8_t* __restrict kept, std::size_t width) {
    const std::size_t w = Width > 0 ? Width : width;
    for (std::size_t j = 0; j < w; ++j) {
        const std::int32_t on = static_cast<std::int32_t>(mask[j] & kept[j]);  // both 0 or 1
        const std::int32_t earlier = on & (static_cast<std::int32_t>(place[j]) < cut[j] ? 1 : 0);
        shiftCounts<Out>(before[j], count[j], earlier, on);
    }
}

// By its values: the member comes before the cut when its value is below the value at
// the cut, or equal to it in an earlier row (in a kept dimension equal values have equal
// bits, and the order puts ties in row order).
template <std::size_t Width, bool Out>
void moveMember(std::int32_t* __restrict before, std::int32_t* __restrict count, const double* __restrict cutValue,
                const std::int32_t* __restrict cutRow, std::int32_t row, const double* __restrict x,
                const std::uint8_t* __restrict mask, const std::uint8_t* __restrict kept, std::size_t width) {
    const std::size_t w = Width > 0 ? Width : width;
    for (std::size_t j = 0; j < w; ++j) {
        const std::int32_t on = static_cast<std::int32_t>(mask[j] & kept[j]);  // both 0 or 1
        const bool below = x[j] < cutValue[j];
        const bool tie = x[j] == cutValue[j];
        const std::int32_t earlier = on & static_cast<std::int32_t>(below | (tie & (row < cutRow[j])));
        shiftCounts<Out>(before[j], count[j], earlier, on);
    }
}

// Movers ahead whose places (or values) and mask are fetched.
constexpr std::size_t kFetchAhead = 8;

// Rows up to which the orders and places are 16-bit integers (half the memory, and for
// the orders of a few thousand rows, which then stay in the nearer caches, about 7% less
// time for m on 12625 genes).
constexpr std::size_t kNarrowRows = 65535;

}  // namespace

void RankedColumns::makeOrders(const MatrixView& data, ThreadPool* pool) {
    const std::size_t n = static_cast<std::size_t>(data.rows);
    const std::size_t d = static_cast<std::size_t>(data.cols);
    values_ = data.values;
    rows_ = n;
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
    allKept_ = std::all_of(kept_.begin(), kept_.end(), [](std::uint8_t k) { return k != 0; });
    length_.assign(d, 0);
    // Only the orders of one width are kept.
    placesKept_ = n * d <= placedCellsMax_;
    if (n <= kNarrowRows) {
        std::vector<std::int32_t>().swap(wide_.order);
        std::vector<std::int32_t>().swap(wide_.place);
        sortColumns(data, pool, narrow_);
    } else {
        std::vector<std::uint16_t>().swap(narrow_.order);
        std::vector<std::uint16_t>().swap(narrow_.place);
        sortColumns(data, pool, wide_);
    }
}

template <class Index>
void RankedColumns::sortColumns(const MatrixView& data, ThreadPool* pool, Orders<Index>& orders) {
    const std::size_t n = rows_;
    const std::size_t d = dims_;
    orders.order.assign(d * n, 0);
    if (placesKept_) {
        orders.place.assign(n * d, 0);
    } else {
        std::vector<Index>().swap(orders.place);
    }
    // Each dimension sorted by one task, on the pool when there is one: the orders do not
    // depend on which thread made them.
    const int workers = pool != nullptr ? pool->size() : 1;
    // Per worker each row's key and the spare room of the sort; the rows are sorted where
    // the order is kept.
    struct Column {
        std::vector<std::uint64_t> keyOf;
        std::vector<Index> spareRows;
    };
    std::vector<Column> columns(static_cast<std::size_t>(workers));
    auto sortTask = [&](std::size_t j, int worker) {
        if (kept_[j] == 0) return;
        Column& column = columns[static_cast<std::size_t>(worker)];
        column.keyOf.resize(n);
        column.spareRows.resize(n);
        Index* order = orders.order.data() + j * n;
        std::size_t length = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (data.mask[i * d + j] == 0) continue;
            column.keyOf[i] = radixKey(data.values[i * d + j]);
            order[length] = static_cast<Index>(i);
            ++length;
        }
        // Ascending values, equal ones in row order: no NaN and no negative zero in a
        // kept dimension, so equal keys are equal values.
        radixSortRows(column.keyOf.data(), order, length, column.spareRows.data());
        if (placesKept_) {
            for (std::size_t p = 0; p < length; ++p) {
                orders.place[static_cast<std::size_t>(order[p]) * d + j] = static_cast<Index>(p);
            }
        }
        length_[j] = static_cast<std::int32_t>(length);
    };
    if (workers > 1 && d > 1) {
        pool->forEach(d, std::ref(sortTask));
    } else {
        for (std::size_t j = 0; j < d; ++j) sortTask(j, 0);
    }
}

void RankedColumns::prepare(const MatrixView& data, std::span<const std::int32_t> assignment, std::size_t groups,
                            ThreadPool* pool) {
    const int workers = pool != nullptr ? pool->size() : 1;
    const std::size_t n = assignment.size();
    const std::size_t d = static_cast<std::size_t>(data.cols);
    if (data.values != values_ || rows_ != n || dims_ != d) {
        makeOrders(data, pool);
        previous_.clear();
    }
    const std::size_t stride = (d + kBlock - 1) / kBlock * kBlock;
    if (groups_ != groups || stride_ != stride || cut_.size() != groups * stride) {
        groups_ = groups;
        stride_ = stride;
        cut_.assign(groups * stride, 0);
        cutValue_.assign(groups * stride, 0.0);
        cutRow_.assign(groups * stride, 0);
        before_.assign(groups * stride, 0);
        count_.assign(groups * stride, 0);
        median_.assign(groups * stride, 0.0);
        previous_.clear();
    }
    scratch_.resize(static_cast<std::size_t>(workers), 3 * groups);
    touched_.assign(groups, 0);
    movers_.clear();
    fresh_ = previous_.size() != n;
    if (!fresh_) {
        for (std::size_t i = 0; i < n; ++i) {
            const std::int32_t from = previous_[i];
            const std::int32_t to = assignment[i];
            if (from == to) continue;
            movers_.push_back(static_cast<std::int32_t>(i));
            touched_[static_cast<std::size_t>(from)] = 1;
            touched_[static_cast<std::size_t>(to)] = 1;
        }
        // Moving the cuts costs about a pass over a mover's values and a walk per group
        // as long as the members that moved; finding them afresh two walks through the
        // orders (on one thread, a pass over the rows and one walk).
        fresh_ = movers_.size() * 3 >= n;
    }
    countsMade_ = false;
    if (fresh_ && workers <= 1) countMembers(data, assignment);
}

void RankedColumns::countMembers(const MatrixView& data, std::span<const std::int32_t> assignment) {
    const std::size_t d = dims_;
    std::fill(count_.begin(), count_.end(), 0);
    for (std::size_t i = 0; i < rows_; ++i) {
        std::int32_t* __restrict count = count_.data() + static_cast<std::size_t>(assignment[i]) * stride_;
        const std::uint8_t* __restrict present = data.mask + i * d;
        const std::uint8_t* __restrict kept = kept_.data();
        for (std::size_t j = 0; j < d; ++j) count[j] += present[j] & kept[j];  // both 0 or 1
    }
    countsMade_ = true;
}

template <class Index>
void RankedColumns::afresh(const MatrixView& data, const std::int32_t* assignment, std::size_t j, int worker,
                           const Index* order) {
    const std::size_t d = dims_;
    const std::size_t G = groups_;
    const std::int32_t length = length_[j];
    std::int32_t* seen = scratch_.of(static_cast<std::size_t>(worker));
    std::int32_t* lower = seen + G;
    std::int32_t* upper = lower + G;
    if (countsMade_) {
        for (std::size_t g = 0; g < G; ++g) seen[g] = count_[g * stride_ + j];
    } else {
        std::fill_n(seen, G, 0);
        for (std::int32_t p = 0; p < length; ++p) ++seen[assignment[order[p]]];
    }
    std::size_t remaining = 0;
    for (std::size_t g = 0; g < G; ++g) {
        const std::int32_t c = seen[g];
        const std::size_t k = g * stride_ + j;
        count_[k] = c;
        cut_[k] = 0;
        before_[k] = 0;
        median_[k] = 0.0;
        lower[g] = c > 0 ? (c - 1) / 2 : -1;
        upper[g] = c > 0 ? c / 2 : -1;
        remaining += c > 0 ? 1 : 0;
        seen[g] = 0;
    }
    const double* x = data.values + j;
    for (std::int32_t p = 0; p < length && remaining > 0; ++p) {
        const std::int32_t i = static_cast<std::int32_t>(order[p]);
        const std::size_t g = static_cast<std::size_t>(assignment[i]);
        const std::int32_t r = seen[g]++;
        if (r == lower[g]) {
            const std::size_t k = g * stride_ + j;
            cut_[k] = p;
            before_[k] = r;
            median_[k] = x[static_cast<std::size_t>(i) * d];
        }
        if (r == upper[g]) {
            const std::size_t k = g * stride_ + j;
            if (upper[g] != lower[g]) median_[k] = (median_[k] + x[static_cast<std::size_t>(i) * d]) * 0.5;
            --remaining;
        }
    }
}

template <class Index>
void RankedColumns::walk(const MatrixView& data, const std::int32_t* assignment, std::size_t g, std::size_t j,
                         const Index* order) {
    const std::size_t d = dims_;
    const std::size_t k = g * stride_ + j;
    const std::int32_t c = count_[k];
    if (c == 0) {
        median_[k] = 0.0;
        return;
    }
    const std::int32_t group = static_cast<std::int32_t>(g);
    const std::int32_t lower = (c - 1) / 2;
    std::int32_t p = cut_[k];
    std::int32_t b = before_[k];
    // Back while too many members are before the cut: it stops on the member of rank
    // lower; else forward to the first member with exactly lower members before it.
    // The counts go without a branch per place: the places of the group's members are
    // scattered among the others', and a branch on each would often be mispredicted.
    while (b > lower) {
        --p;
        b -= assignment[order[p]] == group ? 1 : 0;
    }
    for (;; ++p) {
        const bool member = assignment[order[p]] == group;
        if (member & (b == lower)) break;
        b += member ? 1 : 0;
    }
    cut_[k] = p;
    before_[k] = b;
    const double* x = data.values + j;
    double median = x[static_cast<std::size_t>(order[p]) * d];
    if (c % 2 == 0) {
        std::int32_t q = p + 1;
        while (assignment[order[q]] != group) ++q;
        median = (median + x[static_cast<std::size_t>(order[q]) * d]) * 0.5;
    }
    median_[k] = median;
}

void RankedColumns::compute(const MatrixView& data, std::span<const std::int32_t> assignment, std::size_t j0,
                            std::size_t width, Centres& centres, const std::uint8_t* recompute, int worker) {
    const std::size_t d = dims_;
    const std::size_t G = groups_;
    if (rows_ <= kNarrowRows) {
        computeWith(narrow_, data, assignment.data(), j0, width, worker);
    } else {
        computeWith(wide_, data, assignment.data(), j0, width, worker);
    }
    for (std::size_t g = 0; g < G; ++g) {
        if (recompute != nullptr && recompute[g] == 0) continue;
        for (std::size_t j = j0; j < j0 + width; ++j) {
            if (kept_[j] == 0) continue;
            const std::size_t k = g * stride_ + j;
            centres.values[g * d + j] = median_[k];
            centres.mask[g * d + j] = count_[k] > 0 ? 1 : 0;
        }
    }
}

template <class Index>
void RankedColumns::computeWith(const Orders<Index>& orders, const MatrixView& data, const std::int32_t* a,
                                std::size_t j0, std::size_t width, int worker) {
    const std::size_t G = groups_;
    if (fresh_) {
        for (std::size_t j = j0; j < j0 + width; ++j) {
            if (kept_[j] != 0) afresh(data, a, j, worker, orders.order.data() + j * rows_);
        }
    } else {
        if (placesKept_) {
            movePlaced(orders, data, a, j0, width);
        } else {
            moveByValue(orders, data, a, j0, width);
        }
        for (std::size_t g = 0; g < G; ++g) {
            if (touched_[g] == 0) continue;
            for (std::size_t j = j0; j < j0 + width; ++j) {
                if (kept_[j] != 0) walk(data, a, g, j, orders.order.data() + j * rows_);
            }
        }
    }
}

template <class Index>
void RankedColumns::movePlaced(const Orders<Index>& orders, const MatrixView& data, const std::int32_t* a,
                               std::size_t j0, std::size_t width) {
    const std::size_t d = dims_;
    const std::size_t G = groups_;
    const std::size_t moverCount = movers_.size();
    for (std::size_t u = 0; u < moverCount; ++u) {
        const std::int32_t i = movers_[u];
        // A mover's places and mask are not next to the last mover's: fetched ahead.
        if (u + kFetchAhead < moverCount) {
            const std::size_t ahead = static_cast<std::size_t>(movers_[u + kFetchAhead]) * d + j0;
            __builtin_prefetch(orders.place.data() + ahead);
            __builtin_prefetch(data.mask + ahead);
        }
        const std::size_t from = static_cast<std::size_t>(previous_[static_cast<std::size_t>(i)]) * stride_ + j0;
        const std::size_t to = static_cast<std::size_t>(a[i]) * stride_ + j0;
        const Index* place = orders.place.data() + static_cast<std::size_t>(i) * d + j0;
        const std::uint8_t* m = data.mask + static_cast<std::size_t>(i) * d + j0;
        const std::uint8_t* k = kept_.data() + j0;
        if (width == kBlock) {
            moveMember<kBlock, true>(before_.data() + from, count_.data() + from, cut_.data() + from, place, m, k, width);
            moveMember<kBlock, false>(before_.data() + to, count_.data() + to, cut_.data() + to, place, m, k, width);
        } else {
            moveMember<0, true>(before_.data() + from, count_.data() + from, cut_.data() + from, place, m, k, width);
            moveMember<0, false>(before_.data() + to, count_.data() + to, cut_.data() + to, place, m, k, width);
        }
    }
    // The values at the cuts fetched before the walks start (a walk often ends where it
    // starts; each value lies a row apart from the others).
    for (std::size_t g = 0; g < G; ++g) {
        if (touched_[g] == 0) continue;
        for (std::size_t j = j0; j < j0 + width; ++j) {
            if (kept_[j] == 0) continue;
            const auto i = static_cast<std::size_t>(orders.order[j * rows_ + static_cast<std::size_t>(cut_[g * stride_ + j])]);
            __builtin_prefetch(data.values + i * d + j);
        }
    }
}

template <class Index>
void RankedColumns::moveByValue(const Orders<Index>& orders, const MatrixView& data, const std::int32_t* a,
                                std::size_t j0, std::size_t width) {
    const std::size_t d = dims_;
    const std::size_t G = groups_;
    // The object and the value at each cut of the groups that changed, for the movers'
    // values to be compared with (the values a walk from there reads first, too). Every
    // cut, an empty group's too, stands at a place of its order, so a member comes before
    // it by value exactly when its place would be before the cut's.
    for (std::size_t g = 0; g < G; ++g) {
        if (touched_[g] == 0) continue;
        for (std::size_t j = j0; j < j0 + width; ++j) {
            if (kept_[j] == 0 || length_[j] == 0) continue;
            const std::size_t k = g * stride_ + j;
            const auto i = static_cast<std::size_t>(orders.order[j * rows_ + static_cast<std::size_t>(cut_[k])]);
            cutRow_[k] = static_cast<std::int32_t>(i);
            __builtin_prefetch(data.values + i * d + j);
        }
    }
    for (std::size_t g = 0; g < G; ++g) {
        if (touched_[g] == 0) continue;
        for (std::size_t j = j0; j < j0 + width; ++j) {
            if (kept_[j] == 0 || length_[j] == 0) continue;
            const std::size_t k = g * stride_ + j;
            cutValue_[k] = data.values[static_cast<std::size_t>(cutRow_[k]) * d + j];
        }
    }
    const std::size_t moverCount = movers_.size();
    for (std::size_t u = 0; u < moverCount; ++u) {
        const std::int32_t i = movers_[u];
        if (u + kFetchAhead < moverCount) {
            const std::size_t ahead = static_cast<std::size_t>(movers_[u + kFetchAhead]) * d + j0;
            __builtin_prefetch(data.values + ahead);
            __builtin_prefetch(data.mask + ahead);
        }
        const std::size_t from = static_cast<std::size_t>(previous_[static_cast<std::size_t>(i)]) * stride_ + j0;
        const std::size_t to = static_cast<std::size_t>(a[i]) * stride_ + j0;
        const double* x = data.values + static_cast<std::size_t>(i) * d + j0;
        const std::uint8_t* m = data.mask + static_cast<std::size_t>(i) * d + j0;
        const std::uint8_t* k = kept_.data() + j0;
        if (width == kBlock) {
            moveMember<kBlock, true>(before_.data() + from, count_.data() + from, cutValue_.data() + from,
                                cutRow_.data() + from, i, x, m, k, width);
            moveMember<kBlock, false>(before_.data() + to, count_.data() + to, cutValue_.data() + to, cutRow_.data() + to,
                                 i, x, m, k, width);
        } else {
            moveMember<0, true>(before_.data() + from, count_.data() + from, cutValue_.data() + from,
                                cutRow_.data() + from, i, x, m, k, width);
            moveMember<0, false>(before_.data() + to, count_.data() + to, cutValue_.data() + to, cutRow_.data() + to,
                                 i, x, m, k, width);
        }
    }
}

void RankedColumns::finish(std::span<const std::int32_t> assignment) {
    previous_.assign(assignment.begin(), assignment.end());
}

}  // namespace darvolune
