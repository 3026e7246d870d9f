#include "input/data_storage.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "input/data_layout.hpp"

namespace darvolune {

namespace {

// The most memory reserved for rows before they are read; beyond it storage grows.
constexpr std::size_t kReserveBytes = std::size_t{64} << 20;

}  // namespace

DataStorage::DataStorage(std::FILE* file, DataLayout& layout) : cols_(static_cast<std::size_t>(layout.dims)) {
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

void DataStorage::grow(std::size_t total) {
    data_.matrix.values.resize(total * cols_);
    data_.matrix.mask.resize(total * cols_);
    data_.matrix.complete.resize(total);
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
