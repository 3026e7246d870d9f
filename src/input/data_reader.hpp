#pragma once
// The data file: line 1 holds n, a tab and d; line 2 is the header (two headings, then
// the d column labels); then one line per object: identifier, annotation, d values,
// all separated by tabs. A file whose content contradicts line 1 is refused with the
// line number.
//
// Reading is in three parts: the layout (line 1, the header and, in a plain table, the
// first rows: data_layout.hpp), the storage the rows fill (data_storage.hpp) and the
// rows, parsed in batches (row_parser.hpp); readDataMatrix runs them in that order.
//
// A file whose first line is a header instead of the two sizes is read as a plain
// table, tab- or comma-separated (found from the header), with fields in double quotes
// where they need them: n and d are counted from the file, and the layout (a heading for
// the identifiers or none, an annotation column or none) is found from the header and
// the first rows. A GEO series matrix (metadata lines starting with '!') is read as the
// plain table between its table markers. A note to the caller's reporter says how a plain
// table was read. In every format a cell that is empty, starts with NA or is one of the
// usual words for a missing value (#N/A, N/A, n/a, na, NaN, nan, null, NULL, None) is
// missing.
#include <cstdio>
#include <string>

#include "input/data_matrix.hpp"

namespace darvolune {

class Reporter;
class ThreadPool;

struct ReadOptions {
    // Plain tables only: the second column is already the first value column
    // (noAnnotation) or is an annotation (annotation), whatever it holds. Neither: it is
    // an annotation when the first rows hold text there.
    bool noAnnotation = false;
    bool annotation = false;
    // The rows are read in batches of the lines whole in a buffer of this many bytes
    // (it grows for a longer line), each batch parsed in stretches of at most this many
    // lines (fewer in a batch of few lines, so that every thread has some),
    // on the threads of a pool when one is given. The result does not depend on either.
    std::size_t bufferBytes = std::size_t{1} << 20;
    std::size_t stretchLines = 64;
    // Hears the note on how a plain table was read and the warnings about the file's
    // content, after the whole file was read (nothing when the read fails); null: none
    // are made.
    Reporter* reporter = nullptr;
};

struct DataSize {
    int numObjects = 0;
    int numDimensions = 0;
};

class LineReader;

// Reads the sizes from line 1, the next line of the reader (a UTF-8 byte order mark
// before it is ignored); the reader then stands after line 1, whatever way the file
// stores its text (a file read through a buffer or inflated has no position of its own
// after a line).
DataSize readDataSize(LineReader& reader, const std::string& displayName);

// Reads the whole file in one buffered pass, its values parsed on the pool's threads
// when one is given. displayName names the file in messages. Throws Failure on a
// structural error (the first in the file); the note and warnings go to
// options.reporter.
DataMatrix readDataMatrix(std::FILE* file, const std::string& displayName, const ReadOptions& options = {},
                          ThreadPool* pool = nullptr);

// Opens workingDir + oldDataFileName and reads it; throws Failure when it cannot be opened.
DataMatrix readDataMatrix(const std::string& workingDir, const std::string& oldDataFileName,
                          const ReadOptions& options = {}, ThreadPool* pool = nullptr);

// True when the field is missing: empty, its first two characters are N and A, or one of
// #N/A, N/A, n/a, na, NaN, nan, null, NULL, None.
bool isMissingField(std::string_view field);

// A hint for a data file that cannot be opened: when workingDir + name does not exist
// but workingDir + "/" + name does, the sentence saying so (" did you mean `out/`? ..."),
// otherwise empty.
std::string workingDirHint(const std::string& workingDir, const std::string& oldDataFileName);

// The standard atof reading of a field (leading blanks skipped, the longest valid
// prefix converted, 0 when there is none). `numeric` tells whether a prefix existed.
double convertValue(std::string_view field, bool& numeric);

}  // namespace darvolune
