#include "input/data_storage.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <limits>

#include "common/thread_pool.hpp"
#include "input/data_layout.hpp"

namespace darvolune {

namespace {

// The most memory reserved for rows before they are read; beyond it storage grows.
constexpr std::size_t kReserveBytes = std::size_t{64} << 20;

}  // namespace

DataStorage::DataStorage(std::FILE* file, DataLayout& layout)
    : cols_(static_cast<std::size_t>(layout.dims)), backAll_(!layout.table) {
    data_.columnLabels = std::move(layout.columnLabels);
    const int dims = layout.dims;
    // A file on disk may have room reserved up to twice its own size, which its rows
    // need (a value takes more than one byte of text, and a value 9 bytes in memory), so
    // that a matrix stated on line 1 is read without growing, that is without a copy.
    std::size_t reserveRows = layout.table ? 1024 : static_cast<std::size_t>(layout.statedRows);
    std::size_t reserveBytes = kReserveBytes;
    struct stat info {};
    if (fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode)) {
        const std::size_t fits = static_cast<std::size_t>(info.st_size) / (static_cast<std::size_t>(dims) + 2) + 1;
        if (layout.table || reserveRows > fits) reserveRows = fits;
        reserveBytes = std::max(reserveBytes, 2 * static_cast<std::size_t>(info.st_size));
    } else if (reserveRows > 4096) {
        reserveRows = 4096;
    }
    const std::size_t bytesPerRow = static_cast<std::size_t>(dims) * (sizeof(double) + 1) + 1 + 2 * sizeof(std::size_t);
    reserveRows = std::min(reserveRows, std::max<std::size_t>(1, reserveBytes / bytesPerRow));
    data_.matrix.cols = dims;
    data_.matrix.values.reserve(reserveRows * cols_);
    data_.matrix.mask.reserve(reserveRows * cols_);
    data_.matrix.complete.reserve(reserveRows);
    data_.geneIDs.reserve(reserveRows, 0);
    data_.annotations.reserve(reserveRows, 0);
}

std::size_t DataStorage::grow(std::size_t total, ThreadPool* pool) {
    const std::size_t before = data_.matrix.values.size();
    data_.matrix.values.resize(total * cols_);
    data_.matrix.mask.resize(total * cols_);
    data_.matrix.complete.resize(total);
    valuesAhead_ = {};
    maskAhead_ = {};
    if (pool == nullptr || pool->size() <= 1) return 0;
    // Room moved by growing: its rows so far were copied, which backed their pages.
    auto follow = [before](LargePagesAhead& pages, auto& room, std::size_t bytesPerElement) {
        if (pages.block() == room.data()) return;
        pages = LargePagesAhead(room.data(), room.capacity() * bytesPerElement);
        (void)pages.upTo(before * bytesPerElement);
    };
    follow(valuePages_, data_.matrix.values, sizeof(double));
    follow(maskPages_, data_.matrix.mask, 1);
    const std::size_t valueBytes = total * cols_ * sizeof(double);
    const std::size_t maskBytes = total * cols_;
    // Room for the rows that line 1 states is filled whole (or the file is refused): all
    // of it is backed at once. A table's room is only what its file could hold.
    const std::size_t ahead = backAll_ ? std::numeric_limits<std::size_t>::max() / 4 : kBackAhead;
    const std::size_t aheadMask = ahead / sizeof(double);  // the mask's bytes of as many values
    LargePagesAhead::Pages values = valuePages_.upTo(valueBytes);
    LargePagesAhead::Pages mask = maskPages_.upTo(maskBytes);
    if (values.size() + mask.size() > 0) {
        // Pages of these rows themselves: backed before any of them is parsed, with those
        // ahead, all at once.
        values.last = valuePages_.upTo(valueBytes + ahead).last;
        mask.last = maskPages_.upTo(maskBytes + aheadMask).last;
        pool->forEach(values.size() + mask.size(), [&](std::size_t task, int) {
            if (task < values.size()) {
                valuePages_.back(values.first + task);
            } else {
                maskPages_.back(mask.first + task - values.size());
            }
        });
        return 0;
    }
    // Ahead of a table's rows, a window at a time once half of it is left: each task may
    // wait for the system's memory, and the parsing waits for the last of them.
    if (valuePages_.end() >= valueBytes + ahead / 2 && maskPages_.end() >= maskBytes + aheadMask / 2) {
        return 0;
    }
    valuesAhead_ = valuePages_.upTo(valueBytes + ahead);
    maskAhead_ = maskPages_.upTo(maskBytes + aheadMask);
    return valuesAhead_.size() + maskAhead_.size();
}

void DataStorage::backAhead(std::size_t task) const {
    if (task < valuesAhead_.size()) {
        valuePages_.back(valuesAhead_.first + task);
    } else {
        maskPages_.back(maskAhead_.first + task - valuesAhead_.size());
    }
}

void DataStorage::addTexts(std::span<const std::string_view> ids, std::span<const std::string_view> annotations) {
    for (std::size_t q = 0; q < ids.size(); ++q) {
        data_.geneIDs.push_back(ids[q]);
        data_.annotations.push_back(annotations[q]);
    }
    rows_ += ids.size();
}

DataMatrix DataStorage::take() {
    data_.geneIDs.shrinkToFit();
    data_.annotations.shrinkToFit();
    data_.numObjects = static_cast<int>(rows_);
    data_.numDimensions = static_cast<int>(cols_);
    data_.matrix.rows = data_.numObjects;
    return std::move(data_);
}

}  // namespace darvolune
