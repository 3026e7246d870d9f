#pragma once
// The third part of reading a data file: its rows, parsed in batches. A batch is the
// lines whole in the reader's buffer (the first of a plain table: the rows read ahead);
// it is cut into stretches of lines that are parsed on threads when there are several,
// each line into its own row of the storage. The warnings and the first error come out
// in the order of the lines, as from one scan of them.
#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "input/data_layout.hpp"

namespace darvolune {

class DataStorage;
class Reporter;
class FieldCursor;
class ThreadPool;

// The lines of one batch and which of them are rows.
struct RowBatch {
    std::vector<std::string_view> lines;
    std::vector<std::size_t> rows;  // places in lines of the lines that are rows, in order
    long firstLine = 0;             // the line number of lines[0]
};

// A kind of warning about single fields: how many there were and the first few.
class WarningList {
public:
    static constexpr int kExamples = 5;
    WarningList() = default;
    explicit WarningList(std::string what) : what_(std::move(what)) {}
    // detail() makes the example's text, only while examples are kept.
    template <class Detail>
    void add(const Detail& detail) {
        if (count_++ < kExamples) examples_.push_back(detail());
    }
    // Adds the warnings of the lines after this list's: the examples stay the first ones.
    void append(const WarningList& later);
    // One warning for them all, the file's name first; none when there were none.
    void report(const std::string& file, Reporter* reporter) const;

private:
    std::string what_;
    std::vector<std::string> examples_;
    long count_ = 0;
};

class RowParser {
public:
    RowParser(const DataLayout& layout, const std::string& displayName, std::size_t stretchLines);

    // Parses the batch's rows into the storage's next rows, on the pool's threads when it
    // has several. Throws Failure with the message of the first row refused (in the order
    // of the lines); the storage then gains no row. alongside, when given, runs on the
    // calling thread while the others parse (or first, on one thread), for example to
    // read the next text.
    void parse(const RowBatch& batch, DataStorage& storage, ThreadPool* pool,
               const std::function<void()>* alongside = nullptr);

    // The warnings about every row parsed so far, in this order: value fields without a
    // number, values that are not finite, rows of a file with sizes with fields beyond
    // the d-th.
    void reportWarnings(Reporter* reporter) const;

private:
    // The outcome of one stretch of lines.
    struct Stretch {
        WarningList notNumbers;
        WarningList notFinite;
        long rowsWithExtra = 0;
        bool failed = false;
        std::string error;
        std::deque<std::string> texts;  // identifiers and annotations with their doubled quotes made single
        std::string scratch;            // a value with its doubled quotes made single
    };

    // Line `at` of the batch into row r; false, with the message, when it is refused.
    bool parseRow(const RowBatch& batch, std::size_t at, std::size_t r, std::size_t first, DataStorage& storage,
                  Stretch& stretch);
    std::string where(long lineNumber) const;
    bool fieldProblem(long lineNumber, std::size_t field, const FieldCursor& fields, Stretch& stretch) const;
    bool wrongCount(long lineNumber, std::string_view id, std::size_t count, Stretch& stretch) const;

    const std::string& name_;
    char separator_;
    bool table_;
    bool checkSecondColumn_;
    std::size_t leading_;
    int dims_;
    std::size_t tableFields_;  // the fields of a row of a table
    long headerLine_;
    std::string rowText_;
    std::size_t stretchLines_;

    WarningList notNumbers_{"value fields have no number and were read as 0"};
    WarningList notFinite_{"values are not finite numbers and were read as missing"};
    long rowsWithExtra_ = 0;
    std::vector<Stretch> stretches_;
    // Per row of the batch: its identifier and annotation, as places in the reader's
    // buffer or in a stretch's texts, added to the storage by the calling thread.
    std::vector<std::string_view> ids_;
    std::vector<std::string_view> annotations_;
};

}  // namespace darvolune
