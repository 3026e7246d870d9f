#pragma once
// The first part of reading a data file: what its lines hold. Line 1 tells the format
// (the two sizes, the header of a plain table, or the metadata of a GEO series
// matrix); then the header gives the column labels, and in a plain table the header and
// the first rows, read ahead, give the separator and the layout of a row (a heading for
// the identifiers or none, an annotation column or none). Nothing of the rows' values is
// stored here.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "input/data_reader.hpp"

namespace darvolune {

class LineReader;

enum class DataFormat {
    sized,         // line 1 holds n and d, line 2 the header, then n rows
    table,         // line 1 is the header of a plain table
    seriesMatrix,  // a GEO series matrix: the plain table between its markers
};

struct DataLayout {
    DataFormat format = DataFormat::sized;
    long long statedRows = 0;  // n, as line 1 of a file with sizes states it
    int dims = 0;              // values per row (d)
    // A plain table or a series matrix: fields may be quoted, the rows are counted
    // from the file, and a row holds its fields and nothing more.
    bool table = false;
    char separator = '\t';
    std::size_t leading = 2;         // fields before the values: identifier (and annotation)
    bool hasAnnotation = true;       // column 2 is an annotation
    bool checkSecondColumn = false;  // column 2 was found to hold values: text there is an error
    bool headingForIds = true;       // the header has a heading for the identifiers
    long headerLine = 1;             // the header's line number
    bool tableEnded = false;         // a series matrix's end marker was read ahead
    bool labelsBeyond = false;       // the header of a file with sizes holds more than d labels
    std::string rowText;             // what a row of a table holds, for messages
    // Lines read ahead, from the line after the header on: the first rows of a table.
    std::vector<std::string> ahead;
    std::vector<std::string> columnLabels;  // d labels from the header
};

// Reads line 1, the header and (in a plain table) the first rows; the reader then
// stands after the last line read ahead. Throws Failure, naming the file and line, when
// the lines give no layout.
DataLayout readDataLayout(LineReader& reader, const std::string& displayName, const ReadOptions& options);

// Whether the line is the end marker of a series matrix's table.
bool isSeriesTableEnd(std::string_view line);

// The message for a series matrix that ends, at the given line, before its end marker.
std::string seriesMatrixCutShort(const std::string& displayName, long lineNumber);

// How a plain table (or series matrix) of `rows` rows was read, for the note after it,
// the file's name first; empty for a file with sizes.
std::string layoutNote(const DataLayout& layout, const std::string& displayName, long long rows,
                       const ReadOptions& options);

// The warning for the labels beyond the d-th in the header of a file with sizes; empty
// when there are none.
std::string labelsBeyondWarning(const DataLayout& layout, const std::string& displayName);

}  // namespace darvolune
