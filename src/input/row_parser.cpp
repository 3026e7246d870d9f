/*
 * Turns a batch of text lines into rows of numbers, a presence mask and two text columns in the
 * storage, on several threads when the pool has them. The storage is grown first, then stretches
 * of rows are parsed independently, and at the end the calling thread joins their outcomes in line
 * order and hands over the identifiers and annotations. During the parallel part a task writes to
 * its own stretch and to the places of its own rows, so no lock is taken here. Warnings add up
 * over successive batches until they are reported.
 */
#include "input/row_parser.hpp"

#include <algorithm>
#include <cmath>
#include <functional>

#include "common/error.hpp"
#include "common/thread_pool.hpp"
#include "darvolune/reporter.hpp"
#include "input/data_storage.hpp"
#include "input/fields.hpp"
#include "input/quoted.hpp"

namespace darvolune {

// A later list holds its own first examples, so filling up from it keeps the first ones overall.
// With 3 examples here and 4 there, 2 are taken, while the count grows by the full later count.
void WarningList::append(const WarningList& later) {
    for (const std::string& example : later.examples_) {
        if (examples_.size() < static_cast<std::size_t>(kExamples)) examples_.push_back(example);
    }
    count_ += later.count_;
}

void WarningList::report(const std::string& file, Reporter* reporter) const {
    if (count_ == 0 || reporter == nullptr) return;
    std::string message = file + ": " + std::to_string(count_) + " " + what_ + ": ";
    for (std::size_t e = 0; e < examples_.size(); ++e) message += (e == 0 ? "" : "; ") + examples_[e];
    // The count can exceed the examples kept, and the dots tell the reader so: 7 warnings show 5
    // examples and then the dots.
    if (count_ > kExamples) message += "; ...";
    reporter->warning(message);
}

// The name is kept as a reference, so displayName must outlive the parser. At least one line a
// stretch is enforced because parse() divides by the stretch length.
RowParser::RowParser(const DataLayout& layout, const std::string& displayName, std::size_t stretchLines)
    : name_(displayName),
      separator_(layout.separator),
      table_(layout.table),
      checkSecondColumn_(layout.checkSecondColumn),
      leading_(layout.leading),
      dims_(layout.dims),
      tableFields_(layout.leading + static_cast<std::size_t>(layout.dims)),
      headerLine_(layout.headerLine),
      rowText_(layout.rowText),
      stretchLines_(std::max<std::size_t>(1, stretchLines)) {}

std::string RowParser::where(long lineNumber) const { return name_ + ", line " + std::to_string(lineNumber); }

// Returns false like wrongCount(), so that parseRow() can store the message and refuse the row in
// one return statement. The field number is 1-based.
bool RowParser::fieldProblem(long lineNumber, std::size_t field, const FieldCursor& fields, Stretch& stretch) const {
    stretch.error = where(lineNumber) + ", field " + std::to_string(field) + ": " + fields.problem();
    return false;
}

bool RowParser::wrongCount(long lineNumber, std::string_view id, std::size_t count, Stretch& stretch) const {
    stretch.error = where(lineNumber) + ": the row of " + quoted(id) + " has " + std::to_string(count) +
                    " fields; the rows of this table have " + std::to_string(tableFields_) + " (" + rowText_ +
                    ", as the header on line " + std::to_string(headerLine_) + " and the first rows show)";
    return false;
}

bool RowParser::parseRow(const RowBatch& batch, std::size_t at, std::size_t r, std::size_t first,
                         DataStorage& storage, Stretch& stretch) {
    // The layout in locals: no store into the row can change them.
    const bool table = table_;
    const std::size_t leading = leading_;
    const int dims = dims_;
    const long lineNumber = batch.firstLine + static_cast<long>(at);
    // A table's field, its doubled quotes made single in storage of the stretch.
    auto tableText = [&](std::string_view field, const FieldCursor& fields) {
        if (!fields.doubled()) return field;
        // The returned view points into the deque, whose elements stay where they are when more
        // are pushed. In a vector, growth could move short strings and leave earlier views
        // dangling.
        stretch.texts.push_back(unquoted(field));
        return std::string_view(stretch.texts.back());
    };
    FieldCursor fields(batch.lines[at], separator_, table);
    std::string_view id = fields.next();
    if (table) {
        if (fields.problem() != nullptr) return fieldProblem(lineNumber, 1, fields, stretch);
        id = tableText(id, fields);
    }
    id = textField(id);
    std::string_view annotation;
    if (leading == 2) {
        if (table && fields.atEnd()) return wrongCount(lineNumber, id, 1, stretch);
        annotation = fields.next();
        if (table) {
            if (fields.problem() != nullptr) return fieldProblem(lineNumber, 2, fields, stretch);
            annotation = tableText(annotation, fields);
        }
        annotation = textField(annotation);
    }
    double* values = storage.values(r);
    std::uint8_t* mask = storage.mask(r);
    bool complete = true;
    for (int j = 0; j < dims; ++j) {
        if (fields.atEnd()) {
            // The fields found so far are the leading ones and j values: with 2 leading fields and
            // j = 3 the message says 5.
            if (table) return wrongCount(lineNumber, id, leading + static_cast<std::size_t>(j), stretch);
            stretch.error = where(lineNumber) + ": the row of " + quoted(id) + " ends after " + std::to_string(j) +
                            " values; " + std::to_string(dims) + " are expected" + separatorHint(batch.lines[at]);
            return false;
        }
        std::string_view field = fields.next();
        if (table) {
            if (fields.problem() != nullptr) {
                return fieldProblem(lineNumber, leading + 1 + static_cast<std::size_t>(j), fields, stretch);
            }
            if (fields.doubled()) {
                // One scratch string serves all values of the stretch, so this view holds until
                // the next value with doubled quotes. That is enough, as the number and any
                // message text are made from it within this pass of the loop.
                stretch.scratch = unquoted(field);
                field = stretch.scratch;
            }
            if (checkSecondColumn_ && j == 0 && !isMissingField(field) && !isNumberField(field)) {
                stretch.error = where(lineNumber) + ", column 2: " + quoted(field) +
                                " is text, but the first rows hold numbers in column 2, so it was read as the "
                                "first sample; give --annotation if column 2 is an annotation";
                return false;
            }
        }
        // A value counts as missing until a finite number is found, so an empty-handed field and a
        // non-finite one both leave the mask at 0 and the row incomplete.
        double value = kMissingValue;
        std::uint8_t present = 0;
        if (!isMissingField(field)) {
            bool numeric = false;
            const double v = convertValue(field, numeric);
            if (!numeric) {
                // The text is built inside the lambda, so a file full of such fields costs a few
                // strings per stretch and otherwise just counting. Columns are 1-based and include
                // the leading fields: j = 0 after 2 leading fields is column 3.
                stretch.notNumbers.add([&] {
                    return "line " + std::to_string(lineNumber) + " column " +
                           std::to_string(j + 1 + static_cast<int>(leading)) + " " + quoted(field);
                });
            }
            if (std::isfinite(v)) {
                value = v;
                present = 1;
            } else {
                stretch.notFinite.add([&] {
                    return "line " + std::to_string(lineNumber) + " column " +
                           std::to_string(j + 1 + static_cast<int>(leading)) + " " + quoted(field);
                });
            }
        }
        complete = complete && present;
        values[j] = value;
        mask[j] = present;
    }
    if (table) {
        // A row of a table holds its fields and nothing more than separators ending the line.
        std::size_t count = tableFields_;
        bool extra = false;
        while (!fields.atEnd()) {
            // next() stands first in the expression so that it runs even when extra is already
            // true; otherwise the cursor would not advance and the loop would not end.
            extra = !fields.next().empty() || extra;
            ++count;
            if (fields.problem() != nullptr) return fieldProblem(lineNumber, count, fields, stretch);
        }
        if (extra) return wrongCount(lineNumber, id, count, stretch);
    } else if (fields.rest().find_first_not_of('\t') != std::string_view::npos) {
        // Fields after the d-th value are ignored; a trailing tab alone is harmless.
        ++stretch.rowsWithExtra;
    }
    storage.setComplete(r, complete);
    ids_[r - first] = id;
    annotations_[r - first] = annotation;
    return true;
}

void RowParser::parse(const RowBatch& batch, DataStorage& storage, ThreadPool* pool,
                      const std::function<void()>* alongside) {
    // Taken before the batch is added: its row q goes to storage row first + q.
    const std::size_t first = storage.rows();
    const std::size_t count = batch.rows.size();
    const bool parallel = pool != nullptr && pool->size() > 1;
    // Tasks after the stretches back the storage's pages ahead of these rows.
    const std::size_t backing = storage.grow(first + count, parallel ? pool : nullptr);
    // At most stretchLines_ lines a stretch, fewer when the batch has few lines (wide
    // rows fill the buffer with a few hundred): a few stretches for each thread, so that
    // every thread parses.
    const std::size_t spread = parallel ? static_cast<std::size_t>(pool->size()) * 4 : 1;
    // Rounded up, with a floor of 1 for an empty batch. With 8 threads spread is 32, so 200 rows
    // give stretches of 7 lines, unless stretchLines_ is smaller, and 29 stretches.
    const std::size_t stretchLines = std::max<std::size_t>(1, std::min(stretchLines_, (count + spread - 1) / spread));
    const std::size_t stretchCount = (count + stretchLines - 1) / stretchLines;
    // Fresh stretches clear the failures, counts and texts of the previous batch. Old views in
    // ids_ and annotations_ may point to those texts, but they are overwritten before addTexts()
    // reads them.
    stretches_.assign(stretchCount, Stretch());
    ids_.resize(count);
    annotations_.resize(count);
    auto parseStretch = [&](std::size_t k, int) {
        if (k >= stretchCount) {
            storage.backAhead(k - stretchCount);
            return;
        }
        Stretch& stretch = stretches_[k];
        const std::size_t end = std::min(count, (k + 1) * stretchLines);
        for (std::size_t q = k * stretchLines; q < end; ++q) {
            // A refused row ends its own stretch, so the error kept there is that of the stretch's
            // first bad row.
            if (!parseRow(batch, batch.rows[q], first + q, first, storage, stretch)) {
                stretch.failed = true;
                return;
            }
        }
    };
    if (parallel && stretchCount + backing > 1) {
        pool->forEach(stretchCount + backing, std::ref(parseStretch), alongside);
    } else {
        if (alongside != nullptr) (*alongside)();
        for (std::size_t k = 0; k < stretchCount; ++k) {
            parseStretch(k, 0);
            // Later stretches can stay unparsed, because the loop below throws at this one before
            // it reaches them.
            if (stretches_[k].failed) break;
        }
    }
    // Going through the stretches in line order makes the first failed one hold the batch's first
    // error, whichever thread finished first, and keeps the earliest warning examples.
    for (const Stretch& stretch : stretches_) {
        if (stretch.failed) throw Failure(stretch.error);
        notNumbers_.append(stretch.notNumbers);
        notFinite_.append(stretch.notFinite);
        rowsWithExtra_ += stretch.rowsWithExtra;
    }
    // Reached when no row was refused. The views must still be valid here, so the reader's buffer
    // and stretches_ have to stay untouched until this call.
    storage.addTexts(ids_, annotations_);
}

void RowParser::reportWarnings(Reporter* reporter) const {
    if (reporter == nullptr) return;
    notNumbers_.report(name_, reporter);
    notFinite_.report(name_, reporter);
    // Rows of a table do not add to this count, since parseRow() refuses them when a surplus field
    // has content.
    if (rowsWithExtra_ > 0) {
        reporter->warning(name_ + ": " + std::to_string(rowsWithExtra_) + " data rows have more than " +
                          std::to_string(dims_) + " values; the extra fields were ignored");
    }
}

}  // namespace darvolune
