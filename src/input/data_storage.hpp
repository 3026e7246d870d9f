#pragma once
// The second part of reading a data file: the DataMatrix that its rows fill. Room is
// reserved before the first row for what the file can hold, and grows as batches of
// rows arrive; each batch's rows are made ready first, filled (on any threads, each row
// by one), then given their texts, which makes them rows of the matrix.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string_view>

#include "common/large_pages.hpp"
#include "input/data_matrix.hpp"

namespace darvolune {

struct DataLayout;
class ThreadPool;

class DataStorage {
public:
    // An empty matrix of the layout's values per row and column labels (moved out of
    // the layout), with room reserved for the rows: what line 1 states, but only what the
    // file can hold (a file that is no regular file: a few thousand rows) and no more than
    // 64 MB, so that an absurd size on line 1 (or a file of a few very long lines) costs
    // nothing before the content proves it.
    DataStorage(std::FILE* file, DataLayout& layout);
    DataStorage(const DataStorage&) = delete;
    DataStorage& operator=(const DataStorage&) = delete;

    // The rows that have their texts.
    std::size_t rows() const { return rows_; }
    // Makes rows [rows(), total) ready to be filled: their values and mask are not set
    // (first touched by the threads that parse them, or by the tasks that back their
    // pages), every one must be written.
    //
    // With a pool of several threads, the large pages of the room are backed before the
    // threads that parse reach them, each by one thread (LargePagesAhead): at the first
    // rows, all the room for the rows that line 1 states, or in a table the pages of
    // these rows and of the next kBackAhead bytes of values, on the pool, before this
    // returns. Later, a table's next kBackAhead bytes beyond the rows are left, once half
    // of them are left, to as many tasks as this returns, backAhead(0 ..), to be run
    // beside the parsing of the rows.
    std::size_t grow(std::size_t total, ThreadPool* pool = nullptr);
    void backAhead(std::size_t task) const;
    // Row r's values and mask (d each), and its flag telling that none is missing.
    double* values(std::size_t r) { return data_.matrix.values.data() + r * cols_; }
    std::uint8_t* mask(std::size_t r) { return data_.matrix.mask.data() + r * cols_; }
    void setComplete(std::size_t r, bool complete) { data_.matrix.complete[r] = complete ? 1 : 0; }
    // The identifiers and annotations of the rows from rows() on, in order; they are
    // rows from now on.
    void addTexts(std::span<const std::string_view> ids, std::span<const std::string_view> annotations);
    // The matrix of the rows that have their texts.
    DataMatrix take();

private:
    // Values' bytes of the room backed ahead of the rows being parsed.
    static constexpr std::size_t kBackAhead = std::size_t{16} << 20;

    DataMatrix data_;
    std::size_t cols_ = 0;
    std::size_t rows_ = 0;
    bool backAll_ = false;  // line 1 states the rows: their room is filled whole
    LargePagesAhead valuePages_;
    LargePagesAhead maskPages_;
    LargePagesAhead::Pages valuesAhead_;  // the pages of backAhead's tasks
    LargePagesAhead::Pages maskAhead_;
};

}  // namespace darvolune
