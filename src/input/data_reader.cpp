#include "input/data_reader.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string_view>

#include "common/error.hpp"
#include "common/thread_pool.hpp"
#include "darvolune/reporter.hpp"
#include "input/data_layout.hpp"
#include "input/data_storage.hpp"
#include "input/line_reader.hpp"
#include "input/row_parser.hpp"

namespace darvolune {

namespace {

// After the n-th row of a file with sizes, empty lines are looked through up to this
// many for a line that would be one more row.
constexpr int kLinesAfterLooked = 100;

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

namespace {

constexpr double kExactPowersOfTen[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                          1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// A field of the plain form [-]digits[.digits] whose digits, the point left out, make a
// whole number m of at most 2^53, with at most 22 digits behind the point: m and the
// power of ten are doubles exactly, so their quotient, rounded once, is the correctly
// rounded value of the field, the one from_chars gives. False for any other field.
inline bool plainDecimal(std::string_view field, double& value) {
    const char* p = field.data();
    const char* const end = p + field.size();
    const bool negative = p != end && *p == '-';
    if (negative) ++p;
    std::uint64_t m = 0;
    int digits = 0;
    const char* const first = p;
    for (; p != end && static_cast<unsigned>(*p - '0') <= 9; ++p, ++digits) m = m * 10 + static_cast<unsigned>(*p - '0');
    if (p == first) return false;
    int behind = 0;
    if (p != end && *p == '.') {
        const char* const point = ++p;
        for (; p != end && static_cast<unsigned>(*p - '0') <= 9; ++p, ++digits) m = m * 10 + static_cast<unsigned>(*p - '0');
        behind = static_cast<int>(p - point);
        if (behind == 0) return false;
    }
    if (p != end || digits > 19 || m > (std::uint64_t{1} << 53) || behind > 22) return false;
    double v = static_cast<double>(m);
    if (behind > 0) v /= kExactPowersOfTen[behind];
    value = negative ? -v : v;
    return true;
}

}  // namespace

double convertValue(std::string_view field, bool& numeric) {
    double value = 0.0;
    if (plainDecimal(field, value)) {
        numeric = true;
        return value;
    }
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

DataMatrix readDataMatrix(std::FILE* file, const std::string& displayName, const ReadOptions& options,
                          ThreadPool* pool) {
    LineReader reader(file, std::max<std::size_t>(options.bufferBytes, 64));
    const std::string& name = displayName;
    auto where = [&](long lineNumber) { return name + ", line " + std::to_string(lineNumber); };

    DataLayout layout = readDataLayout(reader, name, options);
    DataStorage storage(file, layout);
    RowParser parser(layout, name, options.stretchLines);
    const bool table = layout.table;
    const bool seriesMatrix = layout.format == DataFormat::seriesMatrix;
    const long long n = layout.statedRows;
    const int dims = layout.dims;

    // The batches: the rows read ahead (a plain table's first batch), then the lines
    // whole in the reader's buffer, one batch at a time.
    bool moreLines = false;  // a line follows the n-th row
    int linesAfterLooked = 0;
    bool tableEnded = layout.tableEnded;
    long long rows = 0;
    std::string_view line;
    RowBatch batch;
    bool useAhead = table;
    for (;;) {
        if (!table && rows >= n) break;
        if (tableEnded && !useAhead) break;
        batch.lines.clear();
        if (useAhead) {
            useAhead = false;
            batch.firstLine = layout.headerLine + 1;
            for (const std::string& text : layout.ahead) batch.lines.emplace_back(text);
            if (batch.lines.empty()) continue;
        } else {
            if (!reader.next(line)) {
                if (reader.failed()) throw Failure(name + ": read error: " + reader.failureReason());
                if (seriesMatrix) throw Failure(seriesMatrixCutShort(name, reader.lineNumber() + 1));
                if (table) break;
                throw Failure(where(reader.lineNumber() + 1) + ": the file ends after " + std::to_string(rows) +
                              " data rows; line 1 states " + std::to_string(n));
            }
            batch.firstLine = reader.lineNumber();
            batch.lines.push_back(line);
            while (reader.nextInBuffer(line)) batch.lines.push_back(line);
        }
        // Its rows: every line up to the n-th row (the lines after it are looked at for
        // one that is not empty), or in a plain table every line but the empty ones, up
        // to the end marker of a series matrix.
        batch.rows.clear();
        for (std::size_t at = 0; at < batch.lines.size(); ++at) {
            const std::string_view text = batch.lines[at];
            bool isRow = false;
            if (table) {
                if (seriesMatrix && isSeriesTableEnd(text)) {
                    tableEnded = true;
                    break;
                }
                isRow = !text.empty();
            } else if (rows + static_cast<long long>(batch.rows.size()) < n) {
                isRow = true;
            } else {
                if (!text.empty()) moreLines = true;
                if (moreLines || ++linesAfterLooked >= kLinesAfterLooked) break;
                continue;
            }
            if (isRow) {
                batch.rows.push_back(at);
                // A line of fewer characters than values cannot hold them: its row is
                // refused, the lines after it are never read and no room is made for
                // them (room for the rows of a batch is then at most 9 bytes per byte of
                // text, however many values line 1 and the header claim).
                if (text.size() < static_cast<std::size_t>(dims)) break;
            }
        }
        const long long total = rows + static_cast<long long>(batch.rows.size());
        if (total > INT_MAX) throw Failure(name + ": more than " + std::to_string(INT_MAX) + " data rows");
        // On threads, the next text is read while they parse this batch, unless these
        // rows may be the last that are needed (on one thread nothing would overlap,
        // and the second buffer would only add to the memory).
        const std::function<void()> readAhead = [&reader] { reader.readAhead(); };
        const bool overlaps = pool != nullptr && pool->size() > 1;
        const bool moreNeeded = !moreLines && !tableEnded && (table || total < n);
        parser.parse(batch, storage, pool, overlaps && moreNeeded ? &readAhead : nullptr);
        rows = total;
        if (moreLines) break;
    }
    // After the n-th row: the next lines, up to the first that is not empty, are looked
    // at; the rest of the file is never read.
    if (!table) {
        while (!moreLines && linesAfterLooked < kLinesAfterLooked && reader.next(line)) {
            ++linesAfterLooked;
            moreLines = !line.empty();
        }
    }
    if (reader.failed()) throw Failure(name + ": read error: " + reader.failureReason());
    if (table && rows == 0) throw Failure(name + ": the table has a header but no data rows");

    DataMatrix data = storage.take();
    if (Reporter* reporter = options.reporter; reporter != nullptr) {
        if (table) reporter->note(layoutNote(layout, name, rows, options));
        if (const std::string warning = labelsBeyondWarning(layout, name); !warning.empty()) {
            reporter->warning(warning);
        }
        parser.reportWarnings(reporter);
        if (moreLines) {
            reporter->warning(name + ": more lines follow the last of the " + std::to_string(n) +
                              " data rows that line 1 states; they were ignored");
        }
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
