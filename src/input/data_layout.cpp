#include "input/data_layout.hpp"

#include <climits>
#include <cstring>

#include "common/error.hpp"
#include "input/fields.hpp"
#include "input/line_reader.hpp"
#include "input/quoted.hpp"

namespace darvolune {

namespace {

// How many rows at most, and how many bytes of them, the layout of a plain table is
// found from (the same rows however the file is read).
constexpr std::size_t kSampleRows = 1000;
constexpr std::size_t kSampleBytes = std::size_t{8} << 20;

const std::string_view kTableBegin = "!series_matrix_table_begin";
const std::string_view kTableEnd = "!series_matrix_table_end";

std::string_view trimmedRight(std::string_view text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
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

std::string ordinal(long long k) {
    const long long tens = k % 100;
    const char* suffix = (tens >= 11 && tens <= 13) ? "th" : k % 10 == 1 ? "st" : k % 10 == 2 ? "nd" : k % 10 == 3 ? "rd" : "th";
    return std::to_string(k) + suffix;
}

// The steps of reading a layout, in the order of the lines: line 1, then the header of
// a file with sizes, or the metadata of a series matrix and its table's header, then the
// header and first rows of a plain table.
class LayoutReader {
public:
    LayoutReader(LineReader& reader, const std::string& name, const ReadOptions& options)
        : reader_(reader), name_(name), options_(options) {}

    DataLayout read() {
        readLineOne();
        if (layout_.format == DataFormat::sized) readSizedHeader();
        layout_.table = layout_.format != DataFormat::sized;
        if (layout_.format == DataFormat::seriesMatrix) readSeriesMatrixHeader();
        if (layout_.table) readTableLayout();
        layout_.leading = layout_.table ? (layout_.hasAnnotation ? 1 + 1 : 1) : 2;
        layout_.dims = static_cast<int>(d_);
        return std::move(layout_);
    }

private:
    std::string where(long lineNumber) const { return name_ + ", line " + std::to_string(lineNumber); }

    // The format, from line 1: the sizes (n and d), the header of a plain table, or a
    // series matrix's first metadata line.
    void readLineOne() {
        std::string_view line;
        if (!reader_.next(line)) {
            throw Failure(reader_.failed() ? name_ + ": cannot be read: " + reader_.failureReason()
                                           : name_ + ": the file is empty");
        }
        // A UTF-8 byte order mark before the first line is read as if absent.
        if (line.size() >= 3 && std::memcmp(line.data(), "\xEF\xBB\xBF", 3) == 0) line.remove_prefix(3);
        if (!reader_.endedWithLineFeed() && line.find('\r') != std::string_view::npos) {
            throw Failure(name_ + ": the file has no line feeds; its lines seem to end with carriage returns only. "
                                  "Save it with line feeds (or carriage return and line feed) as line ends");
        }
        header_.assign(line);
        auto lineOneExpected = [&](std::string_view found) {
            return where(1) + ": expected the number of objects, a tab and the number of dimensions "
                              "(two positive integers), or a header of tab- or comma-separated labels, found " +
                   quoted(found) + separatorHint(found);
        };
        if (!line.empty() && line[0] == '!') {
            layout_.format = DataFormat::seriesMatrix;
        } else if (!line.empty() && line[0] == '#') {
            throw Failure(where(1) + ": the line starts with '#', found " + quoted(line) +
                          "; comment lines are not read: remove the lines starting with '#', so that line 1 holds the "
                          "number of objects and of dimensions, or the header of a table");
        } else {
            long long& n = layout_.statedRows;
            FieldCursor fields(line);
            const bool hasNumber = parseCount(fields.next(), n);
            const SeparatorCounts separators = countSeparators(line);
            if (!hasNumber && (separators.tabs > 0 || separators.commas > 0 || separators.semicolons > 0)) {
                layout_.format = DataFormat::table;
            } else {
                if (!hasNumber || n <= 0) throw Failure(lineOneExpected(line));
                if (fields.atEnd() || !parseCount(fields.rest(), d_) || d_ <= 0) throw Failure(lineOneExpected(line));
                if (n > INT_MAX || d_ > INT_MAX) {
                    throw Failure(where(1) + ": the sizes " + quoted(line) + " are too large");
                }
            }
        }
    }

    // Line 2 of a file with sizes: the d column labels after two headings. A line 1 of
    // numbers only that line 2 does not match makes the file a plain table after all.
    void readSizedHeader() {
        std::string_view line;
        const long long n = layout_.statedRows;
        if (!reader_.next(line)) {
            if (reader_.failed()) throw Failure(name_ + ": read error: " + reader_.failureReason());
            throw Failure(where(2) + ": the header line is missing (line 1 states " + std::to_string(n) +
                          " objects of " + std::to_string(d_) + " dimensions)");
        }
        std::size_t headerFields = 1;
        for (char c : line) headerFields += c == '\t';
        // Line 1 of numbers only, too many for sizes (the header of a table whose sample
        // labels are numbers, with no heading for the identifiers) and not matched by
        // the header: a plain table, whose first row is line 2.
        bool numbersOnly = true;
        std::size_t lineOneFields = 0;
        for (FieldCursor f(header_); !f.atEnd();) {
            const std::string_view field = f.next();
            if (field.empty() && f.atEnd()) break;  // a tab ending the line
            ++lineOneFields;
            numbersOnly = numbersOnly && isNumberField(field);
        }
        if (numbersOnly && lineOneFields >= 3 && headerFields < static_cast<std::size_t>(d_) + 2) {
            layout_.format = DataFormat::table;
            layout_.ahead.emplace_back(line);
            return;
        }
        FieldCursor fields(line);
        fields.next();
        fields.next();
        for (long long j = 0; j < d_; ++j) {
            if (fields.atEnd()) {
                throw Failure(where(2) + ": the header holds " + std::to_string(j) + " column labels, line 1 states " +
                              std::to_string(d_) + separatorHint(line));
            }
            // Each label ends at its tab, the last one too.
            layout_.columnLabels.emplace_back(textField(fields.next()));
        }
        // Labels beyond the d-th are dropped; tabs ending the line add none.
        layout_.labelsBeyond = fields.rest().find_first_not_of('\t') != std::string_view::npos;
    }

    // Metadata lines starting with '!' (and empty lines) up to the table's begin
    // marker; then the table's header.
    void readSeriesMatrixHeader() {
        std::string_view line;
        for (;;) {
            if (!reader_.next(line)) {
                if (reader_.failed()) throw Failure(name_ + ": read error: " + reader_.failureReason());
                throw Failure(where(reader_.lineNumber() + 1) + ": the file ends without a line " +
                              std::string(kTableBegin) +
                              "; its lines start with '!' as in a GEO series matrix, which holds its table between " +
                              std::string(kTableBegin) + " and " + std::string(kTableEnd));
            }
            if (trimmedRight(line) == kTableBegin) break;
            if (!line.empty() && line[0] != '!') {
                throw Failure(where(reader_.lineNumber()) + ": expected a metadata line starting with '!' before the line " +
                              std::string(kTableBegin) + " of a GEO series matrix, found " + quoted(line));
            }
        }
        if (!reader_.next(line) || trimmedRight(line) == kTableEnd) {
            if (reader_.failed()) throw Failure(name_ + ": read error: " + reader_.failureReason());
            throw Failure(where(reader_.lineNumber() +
                                (reader_.lineNumber() > 0 && trimmedRight(line) == kTableEnd ? 0 : 1)) +
                          ": the table of the series matrix has no header line (ID_REF and the sample accessions)");
        }
        layout_.headerLine = reader_.lineNumber();
        header_.assign(line);
    }

    // A plain table: its separator, header, layout and sample labels.
    void readTableLayout() {
        std::string_view line;
        const long headerLine = layout_.headerLine;
        const bool seriesMatrix = layout_.format == DataFormat::seriesMatrix;
        std::vector<std::string>& ahead = layout_.ahead;
        const SeparatorCounts separators = countSeparators(header_);
        if (separators.tabs == 0 && separators.commas == 0 && separators.semicolons > 0) {
            throw Failure(where(headerLine) +
                          ": the header is separated by semicolons, as spreadsheets save CSV in some languages (with "
                          "decimal commas); save the file as tab-separated text, or as CSV with commas between the "
                          "fields and decimal points in the numbers");
        }
        const char separator = separators.tabs > 0 ? '\t' : separators.commas > 0 ? ',' : '\t';
        layout_.separator = separator;
        std::vector<std::string> header;
        std::size_t badField = 0;
        if (const char* problem = splitTableLine(header_, separator, header, badField)) {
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
            if (!reader_.next(line)) {
                if (reader_.failed()) throw Failure(name_ + ": read error: " + reader_.failureReason());
                break;
            }
            if (seriesMatrix && trimmedRight(line) == kTableEnd) {
                layout_.tableEnded = true;
                break;
            }
            ahead.emplace_back(line);
            sampleRows += !line.empty();
            sampleBytes += line.size();
        }
        if (sampleRows == 0) {
            if (seriesMatrix && !layout_.tableEnded) throw Failure(seriesMatrixCutShort(name_, reader_.lineNumber() + 1));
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
            throw Failure(where(firstRowLine) + ": the row has " + std::to_string(firstFields) +
                          " fields, the header (line " + std::to_string(headerLine) + ") has " +
                          std::to_string(headerFields) +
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
        const bool headingForIds = !(firstFields > headerFields && valueInExtra && rawHeaderFields == headerFields);
        layout_.headingForIds = headingForIds;
        const std::size_t rowFields = headingForIds ? headerFields : headerFields + 1;
        bool& hasAnnotation = layout_.hasAnnotation;
        if (options_.annotation) {
            hasAnnotation = true;
        } else if (options_.noAnnotation || seriesMatrix) {
            hasAnnotation = false;
        } else {
            hasAnnotation = textInSecond;
            layout_.checkSecondColumn = !textInSecond;
        }
        const std::size_t leadingFields = hasAnnotation ? 2 : 1;
        if (rowFields <= leadingFields) {
            throw Failure(where(headerLine) + ": the header names no sample column (" + std::to_string(headerFields) +
                          " fields: the identifier" + (hasAnnotation ? " and the annotation" : "") + ")");
        }
        for (std::size_t k = headingForIds ? leadingFields : leadingFields - 1; k < headerFields; ++k) {
            layout_.columnLabels.emplace_back(textField(header[k]));
        }
        d_ = static_cast<long long>(layout_.columnLabels.size());
        layout_.rowText = "an identifier" + std::string(hasAnnotation ? ", an annotation" : "") + " and " +
                          std::to_string(d_) + (d_ == 1 ? " value" : " values");
    }

    LineReader& reader_;
    const std::string& name_;
    const ReadOptions& options_;
    DataLayout layout_;
    long long d_ = 0;     // the values per row, as line 1 states them or the header counts them
    std::string header_;  // line 1, reused as the header of a plain table; a series matrix's header
};

}  // namespace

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

DataLayout readDataLayout(LineReader& reader, const std::string& displayName, const ReadOptions& options) {
    return LayoutReader(reader, displayName, options).read();
}

bool isSeriesTableEnd(std::string_view line) { return trimmedRight(line) == kTableEnd; }

std::string seriesMatrixCutShort(const std::string& displayName, long lineNumber) {
    return displayName + ", line " + std::to_string(lineNumber) + ": the file ends before the line " +
           std::string(kTableEnd) + " of the series matrix; it may be cut short";
}

std::string layoutNote(const DataLayout& layout, const std::string& displayName, long long rows,
                       const ReadOptions& options) {
    if (!layout.table) return {};
    const int dims = layout.dims;
    const bool seriesMatrix = layout.format == DataFormat::seriesMatrix;
    std::string how = seriesMatrix ? "GEO series matrix, tab-separated table from line " +
                                         std::to_string(layout.headerLine)
                      : layout.separator == ',' ? "comma-separated table"
                                                : "tab-separated table";
    how += ", " + std::to_string(rows) + (rows == 1 ? " row, " : " rows, ") + std::to_string(dims) +
           (dims == 1 ? " sample" : " samples") + ", identifiers in column 1, ";
    how += layout.hasAnnotation ? "annotations in column 2" : "no annotation column";
    if (!layout.headingForIds) how += ", no heading for the identifiers in the header";
    if (!options.annotation && !options.noAnnotation && !seriesMatrix) {
        how += layout.hasAnnotation ? " (column 2 holds text; --no-annotation reads it as a sample)"
                                    : " (column 2 holds numbers; --annotation reads it as annotations)";
    }
    return displayName + ": " + how;
}

std::string labelsBeyondWarning(const DataLayout& layout, const std::string& displayName) {
    if (!layout.labelsBeyond) return {};
    const long long d = layout.dims;
    return displayName + ", line 2: the header holds more than the " + std::to_string(d) +
           " column labels line 1 states; the labels after the " + ordinal(d) + " were ignored";
}

}  // namespace darvolune
