#include "input/data_reader.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/thread_pool.hpp"
#include "input/quoted.hpp"
#include "input/line_reader.hpp"

namespace darvolune {

namespace {

constexpr int kMaxWarnings = 5;
// The most memory reserved for rows before they are read; beyond it storage grows.
constexpr std::size_t kReserveBytes = std::size_t{64} << 20;

// Splits a line at tabs, one field at a time.
class FieldCursor {
public:
    explicit FieldCursor(std::string_view line) : line_(line) {}
    bool atEnd() const { return position_ > line_.size(); }
    // The next field up to the next tab (or the end of the line).
    std::string_view next() {
        if (atEnd()) return {};
        const std::size_t tab = line_.find('\t', position_);
        const std::size_t stop = tab == std::string_view::npos ? line_.size() : tab;
        std::string_view field = line_.substr(position_, stop - position_);
        position_ = stop + 1;
        return field;
    }
    // Everything from the current position to the end of the line.
    std::string_view rest() {
        std::string_view field = position_ <= line_.size() ? line_.substr(position_) : std::string_view{};
        position_ = line_.size() + 1;
        return field;
    }

private:
    std::string_view line_;
    std::size_t position_ = 0;
};

// Texts are kept as read, up to a zero byte, which ends a text.
std::string_view textField(std::string_view field) {
    const std::size_t nul = field.find('\0');
    return nul == std::string_view::npos ? field : field.substr(0, nul);
}


// Line 1: a positive count in atoi's reading (leading blanks, a sign, digits).
bool parseCount(std::string_view field, long long& value) {
    std::size_t i = 0;
    while (i < field.size() && (field[i] == ' ' || (field[i] >= '\t' && field[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < field.size() && (field[i] == '+' || field[i] == '-')) negative = field[i++] == '-';
    if (i >= field.size() || field[i] < '0' || field[i] > '9') return false;
    value = 0;
    for (; i < field.size() && field[i] >= '0' && field[i] <= '9'; ++i) {
        value = value * 10 + (field[i] - '0');
        if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) value = -value;
    return true;
}

class WarningList {
public:
    WarningList() = default;
    explicit WarningList(std::string what) : what_(std::move(what)) {}
    // detail() makes the example's text, only while examples are kept.
    template <class Detail>
    void add(const Detail& detail) {
        if (count_++ < kMaxWarnings) examples_.push_back(detail());
    }
    // Adds the warnings of the lines after this list's: the examples stay the first ones.
    void append(const WarningList& later) {
        for (const std::string& example : later.examples_) {
            if (examples_.size() < static_cast<std::size_t>(kMaxWarnings)) examples_.push_back(example);
        }
        count_ += later.count_;
    }
    void emit(const std::string& file) const {
        if (count_ == 0) return;
        std::string message = file + ": " + std::to_string(count_) + " " + what_ + ": ";
        for (std::size_t e = 0; e < examples_.size(); ++e) message += (e == 0 ? "" : "; ") + examples_[e];
        if (count_ > kMaxWarnings) message += "; ...";
        warn(message);
    }

private:
    std::string what_;
    std::vector<std::string> examples_;
    long count_ = 0;
};

}  // namespace

bool isMissingField(std::string_view field) {
    return field.empty() || (field.size() >= 2 && field[0] == 'N' && field[1] == 'A');
}

double convertValue(std::string_view field, bool& numeric) {
    double value = 0.0;
    // Fast path: a plain decimal number that fills the field converts the same way
    // under from_chars as under atof.
    if (!field.empty() && field[0] != '+' && field[0] != ' ' && !(field[0] >= '\t' && field[0] <= '\r')) {
        auto res = std::from_chars(field.data(), field.data() + field.size(), value);
        if (res.ec == std::errc() && res.ptr == field.data() + field.size()) {
            numeric = true;
            return value;
        }
    }
    // Anything else (leading blanks, a sign, hexadecimal, trailing text, overflow):
    // the C conversion on a terminated copy.
    std::string copy(field);
    char* end = nullptr;
    value = std::strtod(copy.c_str(), &end);
    numeric = end != copy.c_str();
    return numeric ? value : 0.0;
}

DataSize readDataSize(LineReader& reader, const std::string& displayName) {
    std::string_view line;
    DataSize size;
    if (!reader.next(line)) {
        throw Failure(reader.failed() ? displayName + ": cannot be read: " + reader.failureReason()
                                      : displayName + ": the file is empty");
    }
    if (line.size() >= 3 && std::memcmp(line.data(), "\xEF\xBB\xBF", 3) == 0) line.remove_prefix(3);
    FieldCursor fields(line);
    long long n = 0, d = 0;
    parseCount(fields.next(), n);
    parseCount(fields.rest(), d);
    size.numObjects = static_cast<int>(n);
    size.numDimensions = static_cast<int>(d);
    return size;
}

DataMatrix readDataMatrix(std::FILE* file, const std::string& displayName, const ReadOptions& options,
                          ThreadPool* pool) {
    LineReader reader(file, std::max<std::size_t>(options.bufferBytes, 64));
    std::string_view line;
    const std::string& name = displayName;
    auto where = [&](long lineNumber) { return name + ", line " + std::to_string(lineNumber); };

    if (!reader.next(line)) {
        throw Failure(reader.failed() ? name + ": cannot be read: " + reader.failureReason() : name + ": the file is empty");
    }
    // A UTF-8 byte order mark before the first line is read as if absent.
    if (line.size() >= 3 && std::memcmp(line.data(), "\xEF\xBB\xBF", 3) == 0) line.remove_prefix(3);
    if (!reader.endedWithLineFeed() && line.find('\r') != std::string_view::npos) {
        throw Failure(name + ": the file has no line feeds; its lines seem to end with carriage returns only. "
                             "Save it with line feeds (or carriage return and line feed) as line ends");
    }

    DataMatrix data;
    bool plainTable = false;
    long long n = 0, d = 0;
    std::string header1(line);  // line 1 is reused as the header of a plain table
    {
        FieldCursor fields(line);
        std::string_view first = fields.next();
        const bool hasNumber = parseCount(first, n);
        std::size_t fieldCount = 1;
        for (char c : line) fieldCount += c == '\t';
        if (!hasNumber && fieldCount >= 3) {
            plainTable = true;
        } else {
            if (!hasNumber || n <= 0) {
                throw Failure(where(1) + ": expected the number of objects, a tab and the number of dimensions "
                              "(two positive integers), found " + quoted(line));
            }
            if (fields.atEnd() || !parseCount(fields.rest(), d) || d <= 0) {
                throw Failure(where(1) + ": expected the number of objects, a tab and the number of dimensions "
                              "(two positive integers), found " + quoted(line));
            }
            if (n > INT_MAX || d > INT_MAX) {
                throw Failure(where(1) + ": the sizes " + quoted(line) + " are too large");
            }
        }
    }

    const std::size_t leading = plainTable && options.noAnnotation ? 1 : 2;
    long headerLine = plainTable ? 1 : 2;
    if (plainTable) {
        FieldCursor fields(header1);
        std::size_t count = 0;
        while (!fields.atEnd()) {
            std::string_view f = fields.next();
            if (count++ >= leading) data.columnLabels.emplace_back(textField(f));
        }
        // Tabs that end the header (as on lines written by many tools) add no column.
        while (!data.columnLabels.empty() && data.columnLabels.back().empty()) data.columnLabels.pop_back();
        d = static_cast<long long>(data.columnLabels.size());
        if (d == 0) throw Failure(where(1) + ": the header names no value column");
    } else {
        if (!reader.next(line)) {
            if (reader.failed()) throw Failure(name + ": read error: " + reader.failureReason());
            throw Failure(where(2) + ": the header line is missing (line 1 states " + std::to_string(n) + " objects of " +
                          std::to_string(d) + " dimensions)");
        }
        FieldCursor fields(line);
        fields.next();
        fields.next();
        for (long long j = 0; j < d; ++j) {
            if (fields.atEnd()) {
                throw Failure(where(2) + ": the header holds " + std::to_string(j) + " column labels, line 1 states " +
                              std::to_string(d));
            }
            // The last label runs to the end of the line.
            data.columnLabels.emplace_back(textField(j + 1 < d ? fields.next() : fields.rest()));
        }
    }

    const int dims = static_cast<int>(d);
    // Storage grows as rows arrive; only what the file can hold is reserved up front,
    // and no more than kReserveBytes, so an absurd size on line 1 (or a file of a few
    // very long lines) costs nothing before the content proves it.
    std::size_t reserveRows = plainTable ? 1024 : static_cast<std::size_t>(n);
    struct stat info {};
    if (fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode)) {
        const std::size_t fits = static_cast<std::size_t>(info.st_size) / (static_cast<std::size_t>(dims) + 2) + 1;
        if (plainTable || reserveRows > fits) reserveRows = fits;
    } else if (reserveRows > 4096) {
        reserveRows = 4096;
    }
    const std::size_t bytesPerRow = static_cast<std::size_t>(dims) * (sizeof(double) + 1) + 1 + 2 * sizeof(std::size_t);
    reserveRows = std::min(reserveRows, std::max<std::size_t>(1, kReserveBytes / bytesPerRow));
    ValueMatrix& m = data.matrix;
    m.cols = dims;
    m.values.reserve(reserveRows * static_cast<std::size_t>(dims));
    m.mask.reserve(reserveRows * static_cast<std::size_t>(dims));
    m.complete.reserve(reserveRows);
    data.geneIDs.reserve(reserveRows, 0);
    data.annotations.reserve(reserveRows, 0);

    // The rows come in batches, each the lines that are whole in the reader's buffer,
    // cut into stretches of lines that are parsed on threads when there are several,
    // each line into its own row. The warnings and the first error come out in the
    // order of the lines, as from one scan of them.
    struct Stretch {
        WarningList notNumbers;
        WarningList notFinite;
        long rowsWithExtra = 0;
        bool failed = false;
        std::string error;
    };
    WarningList notNumbers("value fields have no number and were read as 0");
    WarningList notFinite("values are not finite numbers and were read as missing");
    long rowsWithExtra = 0;
    long extraLines = 0;
    long long rows = 0;
    std::vector<std::string_view> batch;
    std::vector<std::size_t> dataLines;  // places in batch of the lines that are rows
    std::vector<Stretch> stretches;
    // Per data line of the batch: its identifier and annotation, as places in the
    // reader's buffer, added to the matrix's texts by the calling thread.
    std::vector<std::string_view> ids;
    std::vector<std::string_view> annotations;
    long firstNumber = 0;                // the line number of batch[0]

    // Data line `at` of the batch into row r; false, with the message, when it is short.
    auto parseRow = [&](std::size_t at, std::size_t r, Stretch& stretch) {
        const long lineNumber = firstNumber + static_cast<long>(at);
        FieldCursor fields(batch[at]);
        const std::string_view id = textField(fields.next());
        const std::string_view annotation = leading == 2 ? textField(fields.next()) : std::string_view();
        double* values = m.values.data() + r * static_cast<std::size_t>(dims);
        std::uint8_t* mask = m.mask.data() + r * static_cast<std::size_t>(dims);
        bool complete = true;
        for (int j = 0; j < dims; ++j) {
            if (fields.atEnd()) {
                stretch.error = where(lineNumber) + ": the row of " + quoted(id) + " ends after " + std::to_string(j) +
                                " values; " + std::to_string(dims) + " are expected";
                return false;
            }
            std::string_view field = fields.next();
            double value = kMissingValue;
            std::uint8_t present = 0;
            if (!isMissingField(field)) {
                bool numeric = false;
                const double v = convertValue(field, numeric);
                if (!numeric) {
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
        // Fields after the d-th value are ignored; a trailing tab alone is harmless.
        if (fields.rest().find_first_not_of('\t') != std::string_view::npos) ++stretch.rowsWithExtra;
        m.complete[r] = complete ? 1 : 0;
        ids[r - static_cast<std::size_t>(rows)] = id;
        annotations[r - static_cast<std::size_t>(rows)] = annotation;
        return true;
    };

    while (plainTable || rows < n) {
        if (!reader.next(line)) {
            if (reader.failed()) throw Failure(name + ": read error: " + reader.failureReason());
            if (plainTable) break;
            throw Failure(where(reader.lineNumber() + 1) + ": the file ends after " + std::to_string(rows) +
                          " data rows; line 1 states " + std::to_string(n));
        }
        firstNumber = reader.lineNumber();
        batch.clear();
        batch.push_back(line);
        while (reader.nextInBuffer(line)) batch.push_back(line);
        // Its rows: every line up to the n-th row (the lines after it are counted), or in
        // a plain table every line but the empty ones.
        dataLines.clear();
        for (std::size_t at = 0; at < batch.size(); ++at) {
            const bool isRow = plainTable ? !batch[at].empty()
                                          : rows + static_cast<long long>(dataLines.size()) < n;
            if (isRow) {
                dataLines.push_back(at);
                // A line of fewer characters than values cannot hold them: its row is
                // refused, the lines after it are never read and no room is made for
                // them (room for the rows of a batch is then at most 9 bytes per byte of
                // text, however many values line 1 and the header claim).
                if (batch[at].size() < static_cast<std::size_t>(dims)) break;
            } else if (!batch[at].empty() || plainTable) {
                ++extraLines;
            }
        }
        const long long total = rows + static_cast<long long>(dataLines.size());
        if (total > INT_MAX) throw Failure(name + ": more than " + std::to_string(INT_MAX) + " data rows");
        const std::size_t newRows = static_cast<std::size_t>(total);
        m.values.resize(newRows * static_cast<std::size_t>(dims));
        m.mask.resize(newRows * static_cast<std::size_t>(dims));
        m.complete.resize(newRows);
        const std::size_t stretchLines = std::max<std::size_t>(1, options.stretchLines);
        const std::size_t stretchCount = (dataLines.size() + stretchLines - 1) / stretchLines;
        stretches.assign(stretchCount, Stretch());
        ids.resize(dataLines.size());
        annotations.resize(dataLines.size());
        auto parseStretch = [&](std::size_t k, int) {
            Stretch& stretch = stretches[k];
            const std::size_t end = std::min(dataLines.size(), (k + 1) * stretchLines);
            for (std::size_t q = k * stretchLines; q < end; ++q) {
                if (!parseRow(dataLines[q], static_cast<std::size_t>(rows) + q, stretch)) {
                    stretch.failed = true;
                    return;
                }
            }
        };
        if (pool != nullptr && pool->size() > 1 && stretchCount > 1) {
            pool->forEach(stretchCount, std::ref(parseStretch));
        } else {
            for (std::size_t k = 0; k < stretchCount; ++k) {
                parseStretch(k, 0);
                if (stretches[k].failed) break;
            }
        }
        for (const Stretch& stretch : stretches) {
            if (stretch.failed) throw Failure(stretch.error);
            notNumbers.append(stretch.notNumbers);
            notFinite.append(stretch.notFinite);
            rowsWithExtra += stretch.rowsWithExtra;
        }
        for (std::size_t q = 0; q < dataLines.size(); ++q) {
            data.geneIDs.push_back(ids[q]);
            data.annotations.push_back(annotations[q]);
        }
        rows = total;
    }
    if (!plainTable) {
        while (reader.next(line)) {
            if (!line.empty()) ++extraLines;
        }
    }
    if (reader.failed()) throw Failure(name + ": read error: " + reader.failureReason());
    if (plainTable && rows == 0) throw Failure(name + ": the table has a header but no data rows");
    (void)headerLine;

    data.geneIDs.shrinkToFit();
    data.annotations.shrinkToFit();
    data.numObjects = static_cast<int>(rows);
    data.numDimensions = dims;
    m.rows = data.numObjects;
    notNumbers.emit(name);
    notFinite.emit(name);
    if (rowsWithExtra > 0) {
        warn(name + ": " + std::to_string(rowsWithExtra) + " data rows have more than " + std::to_string(dims) +
             " values; the extra fields were ignored");
    }
    if (extraLines > 0 && !plainTable) {
        warn(name + ": " + std::to_string(extraLines) + " lines after the last of the " + std::to_string(n) +
             " data rows were ignored");
    }
    return data;
}

DataMatrix readDataMatrix(const std::string& workingDir, const std::string& oldDataFileName,
                          const ReadOptions& options, ThreadPool* pool) {
    const std::string path = workingDir + oldDataFileName;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) throw Failure("cannot open " + path + ": " + systemReason());
    return readDataMatrix(file.get(), path, options, pool);
}

}  // namespace darvolune
