#include "input/data_reader.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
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

// Splits a line into fields at a separator, one field at a time. With quotes (plain
// tables), a field that starts with a double quote runs to the closing quote and may hold
// the separator and doubled quotes; anything else is taken as it stands.
class FieldCursor {
public:
    explicit FieldCursor(std::string_view line, char separator = '\t', bool quotes = false)
        : line_(line), separator_(separator), quotes_(quotes) {}
    bool atEnd() const { return position_ > line_.size(); }
    // The next field up to the next separator (or the end of the line); a quoted field
    // without its quotes, its doubled quotes still doubled when doubled() tells so.
    std::string_view next() {
        doubled_ = false;
        if (atEnd()) return {};
        if (quotes_ && position_ < line_.size() && line_[position_] == '"') return quotedField();
        const std::size_t at = line_.find(separator_, position_);
        const std::size_t stop = at == std::string_view::npos ? line_.size() : at;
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
    // Whether the field given last held doubled quotes (see unquoted()).
    bool doubled() const { return doubled_; }
    // What was wrong with a quoted field, or null; the cursor is then at the end.
    const char* problem() const { return problem_; }

private:
    std::string_view quotedField() {
        std::size_t from = position_ + 1;
        for (;;) {
            const std::size_t q = line_.find('"', from);
            if (q == std::string_view::npos) {
                problem_ = "a quoted field has no closing quote (a field cannot hold a line break)";
                std::string_view field = line_.substr(position_ + 1);
                position_ = line_.size() + 1;
                return field;
            }
            if (q + 1 < line_.size() && line_[q + 1] == '"') {
                doubled_ = true;
                from = q + 2;
                continue;
            }
            std::string_view field = line_.substr(position_ + 1, q - position_ - 1);
            if (q + 1 == line_.size()) {
                position_ = line_.size() + 1;
            } else if (line_[q + 1] == separator_) {
                position_ = q + 2;
            } else {
                problem_ = "text follows the closing quote of a field";
                position_ = line_.size() + 1;
            }
            return field;
        }
    }

    std::string_view line_;
    std::size_t position_ = 0;
    char separator_;
    bool quotes_;
    bool doubled_ = false;
    const char* problem_ = nullptr;
};

// A quoted field's text with each doubled quote made single.
std::string unquoted(std::string_view field) {
    std::string text;
    text.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        text.push_back(field[i]);
        if (field[i] == '"' && i + 1 < field.size() && field[i + 1] == '"') ++i;
    }
    return text;
}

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
    if (field.empty()) return true;
    const char c = field[0];
    // Numbers never start with these, so most fields are decided by their first byte.
    if (c != 'N' && c != 'n' && c != '#') return false;
    if (field.size() >= 2 && c == 'N' && field[1] == 'A') return true;
    switch (field.size()) {
        case 2:
            return field == "na";
        case 3:
            return field == "N/A" || field == "n/a" || field == "NaN" || field == "nan";
        case 4:
            return field == "#N/A" || field == "null" || field == "NULL" || field == "None";
        default:
            return false;
    }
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

namespace {

// How many rows at most, and how many bytes of them, the layout of a plain table is
// found from (the same rows however the file is read).
constexpr std::size_t kSampleRows = 1000;
constexpr std::size_t kSampleBytes = std::size_t{8} << 20;
// After the n-th row of a file with sizes, empty lines are looked through up to this
// many for a line that would be one more row.
constexpr int kLinesAfterLooked = 100;

const std::string_view kTableBegin = "!series_matrix_table_begin";
const std::string_view kTableEnd = "!series_matrix_table_end";

std::string_view trimmedRight(std::string_view text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

// Whether the whole field, blanks around it aside, is a number: a column of values
// holds only these and missing cells; anything else in it is text.
bool isNumberField(std::string_view field) {
    while (!field.empty() && field.front() == ' ') field.remove_prefix(1);
    while (!field.empty() && field.back() == ' ') field.remove_suffix(1);
    if (field.empty()) return false;
    const std::string copy(field);
    char* end = nullptr;
    std::strtod(copy.c_str(), &end);
    return end == copy.c_str() + copy.size();
}

// The fields of a line of a plain table with their quotes removed; the problem of a
// malformed quoted field, with the field's number, or null.
const char* splitTableLine(std::string_view line, char separator, std::vector<std::string>& out,
                           std::size_t& badField) {
    out.clear();
    FieldCursor fields(line, separator, true);
    while (!fields.atEnd()) {
        const std::string_view field = fields.next();
        if (fields.problem() != nullptr) {
            badField = out.size() + 1;
            return fields.problem();
        }
        out.push_back(fields.doubled() ? unquoted(field) : std::string(field));
    }
    return nullptr;
}

// The separators of a line outside double quotes.
struct SeparatorCounts {
    std::size_t tabs = 0, commas = 0, semicolons = 0;
};

SeparatorCounts countSeparators(std::string_view line) {
    SeparatorCounts counts;
    bool inQuotes = false;
    for (char c : line) {
        if (c == '"') inQuotes = !inQuotes;
        if (inQuotes) continue;
        counts.tabs += c == '\t';
        counts.commas += c == ',';
        counts.semicolons += c == ';';
    }
    return counts;
}

// For a message about a line of a file with sizes that holds separators other than tabs.
std::string separatorHint(std::string_view line) {
    if (line.find('\t') != std::string_view::npos) return {};
    if (line.find(',') != std::string_view::npos) {
        return " (the line holds commas but no tab: the size line, the header and the rows of a file with sizes "
               "are tab-separated; a comma-separated table has no size line)";
    }
    if (line.find(';') != std::string_view::npos) {
        return " (the line holds semicolons but no tab: the size line, the header and the rows of a file with "
               "sizes are tab-separated)";
    }
    return {};
}

std::string ordinal(long long k) {
    const long long tens = k % 100;
    const char* suffix = (tens >= 11 && tens <= 13) ? "th" : k % 10 == 1 ? "st" : k % 10 == 2 ? "nd" : k % 10 == 3 ? "rd" : "th";
    return std::to_string(k) + suffix;
}

}  // namespace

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

    enum class Kind { sized, table, seriesMatrix };
    DataMatrix data;
    Kind kind = Kind::sized;
    long long n = 0, d = 0;
    std::string header1(line);  // line 1 is reused as the header of a plain table
    long headerLine = 1;
    // Lines read ahead, from the line after the header on: the first rows of a table.
    std::vector<std::string> ahead;
    auto lineOneExpected = [&](std::string_view found) {
        return where(1) + ": expected the number of objects, a tab and the number of dimensions "
                          "(two positive integers), or a header of tab- or comma-separated labels, found " +
               quoted(found) + separatorHint(found);
    };
    if (!line.empty() && line[0] == '!') {
        kind = Kind::seriesMatrix;
    } else if (!line.empty() && line[0] == '#') {
        throw Failure(where(1) + ": the line starts with '#', found " + quoted(line) +
                      "; comment lines are not read: remove the lines starting with '#', so that line 1 holds the "
                      "number of objects and of dimensions, or the header of a table");
    } else {
        FieldCursor fields(line);
        const bool hasNumber = parseCount(fields.next(), n);
        const SeparatorCounts separators = countSeparators(line);
        if (!hasNumber && (separators.tabs > 0 || separators.commas > 0 || separators.semicolons > 0)) {
            kind = Kind::table;
        } else {
            if (!hasNumber || n <= 0) throw Failure(lineOneExpected(line));
            if (fields.atEnd() || !parseCount(fields.rest(), d) || d <= 0) throw Failure(lineOneExpected(line));
            if (n > INT_MAX || d > INT_MAX) {
                throw Failure(where(1) + ": the sizes " + quoted(line) + " are too large");
            }
        }
    }

    bool labelsBeyond = false;  // the header of a file with sizes holds more than d labels
    if (kind == Kind::sized) {
        if (!reader.next(line)) {
            if (reader.failed()) throw Failure(name + ": read error: " + reader.failureReason());
            throw Failure(where(2) + ": the header line is missing (line 1 states " + std::to_string(n) + " objects of " +
                          std::to_string(d) + " dimensions)");
        }
        std::size_t headerFields = 1;
        for (char c : line) headerFields += c == '\t';
        // Line 1 of numbers only, too many for sizes (the header of a table whose sample
        // labels are numbers, with no heading for the identifiers) and not matched by
        // the header: a plain table, whose first row is line 2.
        bool numbersOnly = true;
        std::size_t lineOneFields = 0;
        for (FieldCursor f(header1); !f.atEnd();) {
            const std::string_view field = f.next();
            if (field.empty() && f.atEnd()) break;  // a tab ending the line
            ++lineOneFields;
            numbersOnly = numbersOnly && isNumberField(field);
        }
        if (numbersOnly && lineOneFields >= 3 && headerFields < static_cast<std::size_t>(d) + 2) {
            kind = Kind::table;
            ahead.emplace_back(line);
        } else {
            FieldCursor fields(line);
            fields.next();
            fields.next();
            for (long long j = 0; j < d; ++j) {
                if (fields.atEnd()) {
                    throw Failure(where(2) + ": the header holds " + std::to_string(j) + " column labels, line 1 states " +
                                  std::to_string(d) + separatorHint(line));
                }
                // Each label ends at its tab, the last one too.
                data.columnLabels.emplace_back(textField(fields.next()));
            }
            // Labels beyond the d-th are dropped; tabs ending the line add none.
            labelsBeyond = fields.rest().find_first_not_of('\t') != std::string_view::npos;
        }
    }

    // A plain table: its separator, header, layout and sample labels.
    char separator = '\t';
    bool table = kind != Kind::sized;
    bool hasAnnotation = true;
    bool checkSecondColumn = false;  // column 2 was found to hold values: text there is an error
    bool headingForIds = true;
    bool tableEnded = false;  // a series matrix's end marker was read
    std::size_t rowFields = 0;
    std::string layoutText;  // what a row holds, for messages
    if (kind == Kind::seriesMatrix) {
        // Metadata lines starting with '!' (and empty lines) up to the table's begin marker.
        for (;;) {
            if (!reader.next(line)) {
                if (reader.failed()) throw Failure(name + ": read error: " + reader.failureReason());
                throw Failure(where(reader.lineNumber() + 1) + ": the file ends without a line " + std::string(kTableBegin) +
                              "; its lines start with '!' as in a GEO series matrix, which holds its table between " +
                              std::string(kTableBegin) + " and " + std::string(kTableEnd));
            }
            if (trimmedRight(line) == kTableBegin) break;
            if (!line.empty() && line[0] != '!') {
                throw Failure(where(reader.lineNumber()) + ": expected a metadata line starting with '!' before the line " +
                              std::string(kTableBegin) + " of a GEO series matrix, found " + quoted(line));
            }
        }
        if (!reader.next(line) || trimmedRight(line) == kTableEnd) {
            if (reader.failed()) throw Failure(name + ": read error: " + reader.failureReason());
            throw Failure(where(reader.lineNumber() + (reader.lineNumber() > 0 && trimmedRight(line) == kTableEnd ? 0 : 1)) +
                          ": the table of the series matrix has no header line (ID_REF and the sample accessions)");
        }
        headerLine = reader.lineNumber();
        header1.assign(line);
    }
    if (table) {
        const SeparatorCounts separators = countSeparators(header1);
        if (separators.tabs == 0 && separators.commas == 0 && separators.semicolons > 0) {
            throw Failure(where(headerLine) +
                          ": the header is separated by semicolons, as spreadsheets save CSV in some languages (with "
                          "decimal commas); save the file as tab-separated text, or as CSV with commas between the "
                          "fields and decimal points in the numbers");
        }
        separator = separators.tabs > 0 ? '\t' : separators.commas > 0 ? ',' : '\t';
        std::vector<std::string> header;
        std::size_t badField = 0;
        if (const char* problem = splitTableLine(header1, separator, header, badField)) {
            throw Failure(where(headerLine) + ", field " + std::to_string(badField) + ": " + problem);
        }
        // Fields ending the header empty (separators ending the line) add no column.
        const std::size_t rawHeaderFields = header.size();
        while (!header.empty() && header.back().empty()) header.pop_back();
        const std::size_t headerFields = header.size();

        // The first rows, read ahead (whole lines, so the same however the file is buffered).
        std::size_t sampleRows = 0, sampleBytes = 0;
        for (const std::string& text : ahead) sampleRows += !text.empty();
        while (sampleRows < kSampleRows && sampleBytes < kSampleBytes) {
            if (!reader.next(line)) {
                if (reader.failed()) throw Failure(name + ": read error: " + reader.failureReason());
                break;
            }
            if (kind == Kind::seriesMatrix && trimmedRight(line) == kTableEnd) {
                tableEnded = true;
                break;
            }
            ahead.emplace_back(line);
            sampleRows += !line.empty();
            sampleBytes += line.size();
        }
        if (sampleRows == 0) {
            if (kind == Kind::seriesMatrix && !tableEnded) {
                throw Failure(where(reader.lineNumber() + 1) + ": the file ends before the line " + std::string(kTableEnd) +
                              " of the series matrix; it may be cut short");
            }
            throw Failure(where(headerLine + 1 + static_cast<long>(ahead.size())) +
                          ": the table has a header (line " + std::to_string(headerLine) + ") but no data rows");
        }
        // The layout, from the header and the first rows: a heading for the identifiers
        // (as many fields in the rows as in the header) or none (one field more, R's
        // default); then column 2 is an annotation when it holds text.
        std::vector<std::string> fields;
        std::size_t firstRow = 0;
        while (ahead[firstRow].empty()) ++firstRow;
        const long firstRowLine = headerLine + 1 + static_cast<long>(firstRow);
        if (const char* problem = splitTableLine(ahead[firstRow], separator, fields, badField)) {
            throw Failure(where(firstRowLine) + ", field " + std::to_string(badField) + ": " + problem);
        }
        const std::size_t firstFields = fields.size();
        std::size_t firstUsed = firstFields;  // up to its last field that is not empty
        while (firstUsed > 0 && fields[firstUsed - 1].empty()) --firstUsed;
        if (firstFields < headerFields || headerFields == 0 || firstUsed > headerFields + 1) {
            throw Failure(where(firstRowLine) + ": the row has " + std::to_string(firstFields) + " fields, the header (line " +
                          std::to_string(headerLine) + ") has " + std::to_string(headerFields) +
                          "; a row holds as many fields as the header, or one more when the header has no heading "
                          "for the identifiers");
        }
        bool textInSecond = false, valueInExtra = false;
        std::string second;
        for (std::size_t at = firstRow; at < ahead.size(); ++at) {
            if (ahead[at].empty()) continue;
            const long lineNumber = headerLine + 1 + static_cast<long>(at);
            FieldCursor cursor(ahead[at], separator, true);
            for (std::size_t k = 0; !cursor.atEnd(); ++k) {
                const std::string_view field = cursor.next();
                if (cursor.problem() != nullptr) {
                    throw Failure(where(lineNumber) + ", field " + std::to_string(k + 1) + ": " + cursor.problem());
                }
                if (k == headerFields && !field.empty()) valueInExtra = true;
                if (k == 1 && !textInSecond) {
                    second = cursor.doubled() ? unquoted(field) : std::string(field);
                    textInSecond = !isMissingField(second) && !isNumberField(second);
                }
            }
        }
        // No heading for the identifiers: the rows hold a value after the header's last
        // field, and the header does not end with separators (a column without a label).
        headingForIds = !(firstFields > headerFields && valueInExtra && rawHeaderFields == headerFields);
        rowFields = headingForIds ? headerFields : headerFields + 1;
        if (options.annotation) {
            hasAnnotation = true;
        } else if (options.noAnnotation || kind == Kind::seriesMatrix) {
            hasAnnotation = false;
        } else {
            hasAnnotation = textInSecond;
            checkSecondColumn = !textInSecond;
        }
        const std::size_t leadingFields = hasAnnotation ? 2 : 1;
        if (rowFields <= leadingFields) {
            throw Failure(where(headerLine) + ": the header names no sample column (" + std::to_string(headerFields) +
                          " fields: the identifier" + (hasAnnotation ? " and the annotation" : "") + ")");
        }
        for (std::size_t k = headingForIds ? leadingFields : leadingFields - 1; k < headerFields; ++k) {
            data.columnLabels.emplace_back(textField(header[k]));
        }
        d = static_cast<long long>(data.columnLabels.size());
        layoutText = "an identifier" + std::string(hasAnnotation ? ", an annotation" : "") + " and " + std::to_string(d) +
                     (d == 1 ? " value" : " values");
    }
    const std::size_t leading = table ? (hasAnnotation ? 1 + 1 : 1) : 2;
    (void)headerLine;
    const int dims = static_cast<int>(d);
    // Storage grows as rows arrive; only what the file can hold is reserved up front,
    // and no more than kReserveBytes, so an absurd size on line 1 (or a file of a few
    // very long lines) costs nothing before the content proves it.
    // A file on disk may have room reserved up to twice its own size, which its rows
    // need (a value takes more than one byte of text, and a value 9 bytes in memory), so
    // that a matrix stated on line 1 is read without growing, that is without a copy.
    std::size_t reserveRows = table ? 1024 : static_cast<std::size_t>(n);
    std::size_t reserveBytes = kReserveBytes;
    struct stat info {};
    if (fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode)) {
        const std::size_t fits = static_cast<std::size_t>(info.st_size) / (static_cast<std::size_t>(dims) + 2) + 1;
        if (table || reserveRows > fits) reserveRows = fits;
        reserveBytes = std::max(reserveBytes, 2 * static_cast<std::size_t>(info.st_size));
    } else if (reserveRows > 4096) {
        reserveRows = 4096;
    }
    const std::size_t bytesPerRow = static_cast<std::size_t>(dims) * (sizeof(double) + 1) + 1 + 2 * sizeof(std::size_t);
    reserveRows = std::min(reserveRows, std::max<std::size_t>(1, reserveBytes / bytesPerRow));
    ValueMatrix& m = data.matrix;
    m.cols = dims;
    m.values.reserve(reserveRows * static_cast<std::size_t>(dims));
    m.mask.reserve(reserveRows * static_cast<std::size_t>(dims));
    m.complete.reserve(reserveRows);
    data.geneIDs.reserve(reserveRows, 0);
    data.annotations.reserve(reserveRows, 0);

    // The rows come in batches, each the lines that are whole in the reader's buffer
    // (the first batch of a plain table: the rows read ahead), cut into stretches of
    // lines that are parsed on threads when there are several, each line into its own
    // row. The warnings and the first error come out in the order of the lines, as
    // from one scan of them.
    struct Stretch {
        WarningList notNumbers;
        WarningList notFinite;
        long rowsWithExtra = 0;
        bool failed = false;
        std::string error;
        std::deque<std::string> texts;  // identifiers and annotations with their doubled quotes made single
        std::string scratch;            // a value with its doubled quotes made single
    };
    WarningList notNumbers("value fields have no number and were read as 0");
    WarningList notFinite("values are not finite numbers and were read as missing");
    long rowsWithExtra = 0;
    bool moreLines = false;  // a line follows the n-th row
    int linesAfterLooked = 0;
    long long rows = 0;
    std::vector<std::string_view> batch;
    std::vector<std::size_t> dataLines;  // places in batch of the lines that are rows
    std::vector<Stretch> stretches;
    // Per data line of the batch: its identifier and annotation, as places in the
    // reader's buffer, added to the matrix's texts by the calling thread.
    std::vector<std::string_view> ids;
    std::vector<std::string_view> annotations;
    long firstNumber = 0;                // the line number of batch[0]
    const std::size_t tableFields = leading + static_cast<std::size_t>(dims);
    (void)rowFields;

    // A table's field, its doubled quotes made single in storage of the stretch.
    auto tableText = [&](std::string_view field, const FieldCursor& fields, Stretch& stretch) {
        if (!fields.doubled()) return field;
        stretch.texts.push_back(unquoted(field));
        return std::string_view(stretch.texts.back());
    };
    auto fieldProblem = [&](long lineNumber, std::size_t field, const FieldCursor& fields, Stretch& stretch) {
        stretch.error = where(lineNumber) + ", field " + std::to_string(field) + ": " + fields.problem();
        return false;
    };
    auto wrongCount = [&](long lineNumber, std::string_view id, std::size_t count, Stretch& stretch) {
        stretch.error = where(lineNumber) + ": the row of " + quoted(id) + " has " + std::to_string(count) +
                        " fields; the rows of this table have " + std::to_string(tableFields) + " (" + layoutText +
                        ", as the header on line " + std::to_string(headerLine) + " and the first rows show)";
        return false;
    };

    // Data line `at` of the batch into row r; false, with the message, when it is refused.
    auto parseRow = [&](std::size_t at, std::size_t r, Stretch& stretch) {
        const long lineNumber = firstNumber + static_cast<long>(at);
        FieldCursor fields(batch[at], separator, table);
        std::string_view id = fields.next();
        if (table) {
            if (fields.problem() != nullptr) return fieldProblem(lineNumber, 1, fields, stretch);
            id = tableText(id, fields, stretch);
        }
        id = textField(id);
        std::string_view annotation;
        if (leading == 2) {
            if (table && fields.atEnd()) return wrongCount(lineNumber, id, 1, stretch);
            annotation = fields.next();
            if (table) {
                if (fields.problem() != nullptr) return fieldProblem(lineNumber, 2, fields, stretch);
                annotation = tableText(annotation, fields, stretch);
            }
            annotation = textField(annotation);
        }
        double* values = m.values.data() + r * static_cast<std::size_t>(dims);
        std::uint8_t* mask = m.mask.data() + r * static_cast<std::size_t>(dims);
        bool complete = true;
        for (int j = 0; j < dims; ++j) {
            if (fields.atEnd()) {
                if (table) return wrongCount(lineNumber, id, leading + static_cast<std::size_t>(j), stretch);
                stretch.error = where(lineNumber) + ": the row of " + quoted(id) + " ends after " + std::to_string(j) +
                                " values; " + std::to_string(dims) + " are expected" + separatorHint(batch[at]);
                return false;
            }
            std::string_view field = fields.next();
            if (table) {
                if (fields.problem() != nullptr) {
                    return fieldProblem(lineNumber, leading + 1 + static_cast<std::size_t>(j), fields, stretch);
                }
                if (fields.doubled()) {
                    stretch.scratch = unquoted(field);
                    field = stretch.scratch;
                }
                if (checkSecondColumn && j == 0 && !isMissingField(field) && !isNumberField(field)) {
                    stretch.error = where(lineNumber) + ", column 2: " + quoted(field) +
                                    " is text, but the first rows hold numbers in column 2, so it was read as the "
                                    "first sample; give --annotation if column 2 is an annotation";
                    return false;
                }
            }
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
        if (table) {
            // A row of a table holds its fields and nothing more than separators ending the line.
            std::size_t count = tableFields;
            bool extra = false;
            while (!fields.atEnd()) {
                extra = !fields.next().empty() || extra;
                ++count;
                if (fields.problem() != nullptr) return fieldProblem(lineNumber, count, fields, stretch);
            }
            if (extra) return wrongCount(lineNumber, id, count, stretch);
        } else if (fields.rest().find_first_not_of('\t') != std::string_view::npos) {
            // Fields after the d-th value are ignored; a trailing tab alone is harmless.
            ++stretch.rowsWithExtra;
        }
        m.complete[r] = complete ? 1 : 0;
        ids[r - static_cast<std::size_t>(rows)] = id;
        annotations[r - static_cast<std::size_t>(rows)] = annotation;
        return true;
    };

    bool useAhead = table;
    for (;;) {
        if (kind == Kind::sized && rows >= n) break;
        if (tableEnded && !useAhead) break;
        batch.clear();
        if (useAhead) {
            useAhead = false;
            firstNumber = headerLine + 1;
            for (const std::string& text : ahead) batch.emplace_back(text);
            if (batch.empty()) continue;
        } else {
            if (!reader.next(line)) {
                if (reader.failed()) throw Failure(name + ": read error: " + reader.failureReason());
                if (kind == Kind::seriesMatrix) {
                    throw Failure(where(reader.lineNumber() + 1) + ": the file ends before the line " +
                                  std::string(kTableEnd) + " of the series matrix; it may be cut short");
                }
                if (table) break;
                throw Failure(where(reader.lineNumber() + 1) + ": the file ends after " + std::to_string(rows) +
                              " data rows; line 1 states " + std::to_string(n));
            }
            firstNumber = reader.lineNumber();
            batch.push_back(line);
            while (reader.nextInBuffer(line)) batch.push_back(line);
        }
        // Its rows: every line up to the n-th row (the lines after it are looked at for
        // one that is not empty), or in a plain table every line but the empty ones, up
        // to the end marker of a series matrix.
        dataLines.clear();
        for (std::size_t at = 0; at < batch.size(); ++at) {
            bool isRow = false;
            if (table) {
                if (kind == Kind::seriesMatrix && trimmedRight(batch[at]) == kTableEnd) {
                    tableEnded = true;
                    break;
                }
                isRow = !batch[at].empty();
            } else if (rows + static_cast<long long>(dataLines.size()) < n) {
                isRow = true;
            } else {
                if (!batch[at].empty()) moreLines = true;
                if (moreLines || ++linesAfterLooked >= kLinesAfterLooked) break;
                continue;
            }
            if (isRow) {
                dataLines.push_back(at);
                // A line of fewer characters than values cannot hold them: its row is
                // refused, the lines after it are never read and no room is made for
                // them (room for the rows of a batch is then at most 9 bytes per byte of
                // text, however many values line 1 and the header claim).
                if (batch[at].size() < static_cast<std::size_t>(dims)) break;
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
        if (moreLines) break;
    }
    // After the n-th row: the next lines, up to the first that is not empty, are looked
    // at; the rest of the file is never read.
    if (kind == Kind::sized) {
        while (!moreLines && linesAfterLooked < kLinesAfterLooked && reader.next(line)) {
            ++linesAfterLooked;
            moreLines = !line.empty();
        }
    }
    if (reader.failed()) throw Failure(name + ": read error: " + reader.failureReason());
    if (table && rows == 0) throw Failure(name + ": the table has a header but no data rows");

    data.geneIDs.shrinkToFit();
    data.annotations.shrinkToFit();
    data.numObjects = static_cast<int>(rows);
    data.numDimensions = dims;
    m.rows = data.numObjects;
    if (table) {
        std::string how = kind == Kind::seriesMatrix ? "GEO series matrix, tab-separated table from line " +
                                                           std::to_string(headerLine)
                          : separator == ',' ? "comma-separated table"
                                             : "tab-separated table";
        how += ", " + std::to_string(rows) + (rows == 1 ? " row, " : " rows, ") + std::to_string(dims) +
               (dims == 1 ? " sample" : " samples") + ", identifiers in column 1, ";
        how += hasAnnotation ? "annotations in column 2" : "no annotation column";
        if (!headingForIds) how += ", no heading for the identifiers in the header";
        if (!options.annotation && !options.noAnnotation && kind != Kind::seriesMatrix) {
            how += hasAnnotation ? " (column 2 holds text; --no-annotation reads it as a sample)"
                                 : " (column 2 holds numbers; --annotation reads it as annotations)";
        }
        note(name + ": " + how);
    }
    if (labelsBeyond) {
        warn(where(2) + ": the header holds more than the " + std::to_string(d) +
             " column labels line 1 states; the labels after the " + ordinal(d) + " were ignored");
    }
    notNumbers.emit(name);
    notFinite.emit(name);
    if (rowsWithExtra > 0) {
        warn(name + ": " + std::to_string(rowsWithExtra) + " data rows have more than " + std::to_string(dims) +
             " values; the extra fields were ignored");
    }
    if (moreLines) {
        warn(name + ": more lines follow the last of the " + std::to_string(n) +
             " data rows that line 1 states; they were ignored");
    }
    return data;
}

DataMatrix readDataMatrix(const std::string& workingDir, const std::string& oldDataFileName,
                          const ReadOptions& options, ThreadPool* pool) {
    const std::string path = workingDir + oldDataFileName;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) {
        const std::string reason = systemReason();
        throw Failure("cannot open " + path + ": " + reason + workingDirHint(workingDir, oldDataFileName));
    }
    return readDataMatrix(file.get(), path, options, pool);
}

std::string workingDirHint(const std::string& workingDir, const std::string& oldDataFileName) {
    if (workingDir.empty() || workingDir.back() == '/') return {};
    const std::string joined = workingDir + "/" + oldDataFileName;
    struct stat info {};
    if (stat((workingDir + oldDataFileName).c_str(), &info) == 0 || stat(joined.c_str(), &info) != 0) return {};
    return "; did you mean `" + workingDir + "/`? The working folder is joined to the file name as it is written, "
           "so it needs its own separator at the end (" + joined + " exists)";
}

}  // namespace darvolune
