// The data file reader: sizes on line 1, a header, then one line per object; and the
// plain table whose first line is the header.
#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <cstring>
#include <memory>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/thread_pool.hpp"
#include "input/data_reader.hpp"
#include "input/line_reader.hpp"
#include "../support/text_reporter.hpp"

namespace darvolune {
namespace {

using FilePtr = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// The name given along with the open streams. No file of this name has to exist for them, and the
// tests look for it in warnings and failures to check that a message says which input it is about.
const std::string kName = "genes.txt";

// The text as an open file: a temporary file on disk, or a stream over memory.
FilePtr openText(const std::string& text, bool inMemory) {
    if (inMemory) {
        // fmemopen reads straight from the buffer it is given, so the text must outlive the stream
        // and cannot be a local of this function. Each thread has one such buffer: a second
        // in-memory call on the same thread overwrites the text under a stream still open from the
        // first, so close one before opening the next.
        static thread_local std::string keep;
        keep = text;
        return FilePtr(fmemopen(keep.data(), keep.size(), "r"), &std::fclose);
    }
    // A temporary file has no name to clean up and goes away when FilePtr closes it. When tmpfile
    // fails the pointer is null; a unique_ptr never calls its deleter on null, so the null FilePtr
    // can be returned for the caller to test.
    FilePtr file(std::tmpfile(), &std::fclose);
    if (file) {
        // Written by size and not as a C string, so that zero bytes within a text reach the file
        // too.
        std::fwrite(text.data(), 1, text.size(), file.get());
        // C requires a repositioning call between writing to a stream and reading from it. This
        // one also puts the reader at the first byte; without it the read would start at the end
        // of the text.
        std::rewind(file.get());
    }
    return file;
}

// Reads the text; the note and warnings go to the reporter when one is given.
DataMatrix readText(const std::string& text, ReadOptions options = {}, bool inMemory = false,
                    Reporter* reporter = nullptr) {
    FilePtr file = openText(text, inMemory);
    if (!file) throw std::runtime_error("cannot create the test file");
    // The options were taken by value, so setting the reporter here does not reach the caller's
    // copy. With no reporter given, whatever the options already held stays in force.
    if (reporter != nullptr) options.reporter = reporter;
    return readDataMatrix(file.get(), kName, options);
}

// Reads the text; returns the note and warnings, as the program writes them on standard
// error.
std::string readCapturingWarnings(const std::string& text, DataMatrix& data, const ReadOptions& options = {}) {
    TextReporter reporter;
    // The matrix is replaced as a whole, so a test may pass the same one to several reads. An
    // exception from the read is not caught here and fails the calling test.
    data = readText(text, options, false, &reporter);
    return reporter.text();
}

// The message of the Failure that reading the text throws.
std::string failureOf(const std::string& text, const ReadOptions& options = {}) {
    TextReporter reporter;
    try {
        // The matrix is thrown away: the call matters for what it throws. Failure has the first
        // handler, so that any other exception, such as readText's own when the test file cannot
        // be made, is reported as a test error and not taken for a refusal of the text.
        readText(text, options, false, &reporter);
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.status(), 1);
        EXPECT_EQ(reporter.text(), "") << "a refused file gives no warning";
        return failure.what();
    } catch (const std::exception& other) {
        ADD_FAILURE() << "expected a Failure, got: " << other.what();
        return "";
    }
    // Reached when the read returned normally. The test is marked failed here, and the empty
    // string lets the caller run on to its own checks of the message.
    ADD_FAILURE() << "expected a Failure, the file was accepted";
    return "";
}

bool namesLine(const std::string& message, int line) {
    const std::regex pattern("line " + std::to_string(line) + "([^0-9]|$)");
    return std::regex_search(message, pattern);
}

// Counts line feeds, each comparison adding 0 or 1. A last line without its line feed is not
// counted, so a count of 1 means one finished line of output.
int countLines(const std::string& text) {
    int lines = 0;
    for (char c : text) lines += c == '\n';
    return lines;
}

// ---------------------------------------------------------------------------
// Well-formed files

// The rows' texts share one buffer: each text must come back whole and in its place,
// empty ones and long ones included, and columns are equal only with the same texts.
TEST(TextColumn, TextsComeBackWholeInTheirPlaces) {
    const std::string longText(300, 'x');
    const std::vector<std::string> texts = {"", "g1", longText, "", "a\tb", std::string("z")};
    TextColumn column;
    for (const std::string& text : texts) column.push_back(text);
    // Done before the texts are checked, so the checks below also show that giving back spare room
    // leaves the texts and their bounds as they were.
    column.shrinkToFit();
    ASSERT_EQ(column.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(column[i], texts[i]) << "text " << i;
    EXPECT_EQ(column, (TextColumn{"", "g1", longText, "", "a\tb", "z"}));
    EXPECT_NE((TextColumn{"ab", ""}), (TextColumn{"a", "b"}));  // the same characters, other texts
    // An empty text at the end adds no characters but is still a row, so the two columns differ in
    // size and must not compare equal.
    EXPECT_NE((TextColumn{"a"}), (TextColumn{"a", ""}));
}

// The first two header fields head the identifiers and the annotations and give no label, which
// leaves two labels for d = 2. The value 3e1 reads as 30, and the empty annotation of g3 is simply
// an empty text: only value fields can be missing.
TEST(DataReaderTest, ReadsTheThreeByTwoExample) {
    const std::string text =
        "3\t2\n"
        "ID\tNAME\tsample A\tsample B\n"
        "g1\tfirst gene\t1.5\t-2\n"
        "G2\t second \t0\t3e1\n"
        "g3\t\t4\t0.25\n";
    DataMatrix data;
    const std::string warnings = readCapturingWarnings(text, data);
    // A file that states its sizes is read without any message when nothing is odd about it. Plain
    // tables differ: they write one line saying how they were read.
    EXPECT_EQ(warnings, "");
    ASSERT_EQ(data.numObjects, 3);
    ASSERT_EQ(data.numDimensions, 2);
    EXPECT_EQ(data.columnLabels, (std::vector<std::string>{"sample A", "sample B"}));
    EXPECT_EQ(data.geneIDs, (TextColumn{"g1", "G2", "g3"}));
    // Texts stay exactly as read: no trimming, no change of case.
    EXPECT_EQ(data.annotations, (TextColumn{"first gene", " second ", ""}));
    const double expected[3][2] = {{1.5, -2.0}, {0.0, 30.0}, {4.0, 0.25}};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 2; ++j) {
            EXPECT_EQ(data.value(i, j), expected[i][j]) << i << ", " << j;
            EXPECT_TRUE(data.present(i, j)) << i << ", " << j;
        }
    }
    EXPECT_EQ(data.matrix.rows, 3);
    EXPECT_EQ(data.matrix.cols, 2);
    EXPECT_EQ(data.matrix.complete, (std::vector<std::uint8_t>{1, 1, 1}));
}

TEST(DataReaderTest, RestOfLineOneIsIgnored) {
    DataMatrix data = readText("2\t1\tcomment\tmore\nID\tNAME\tA\ng1\ta\t1\ng2\tb\t2\n");
    EXPECT_EQ(data.numObjects, 2);
    EXPECT_EQ(data.numDimensions, 1);
    EXPECT_EQ(data.value(1, 0), 2.0);
}

TEST(DataReaderTest, TheSameFromAStreamOverMemory) {
    const std::string text = "2\t2\nID\tNAME\tA\tB\ng1\ta\t1\tNA\ng2\tb\t3\t4\n";
    DataMatrix data = readText(text, {}, /*inMemory=*/true);
    ASSERT_EQ(data.numObjects, 2);
    EXPECT_EQ(data.value(1, 1), 4.0);
    EXPECT_FALSE(data.present(0, 1));
}

TEST(DataReaderTest, MaskCompleteFlagsAndTheMissingMarker) {
    const std::string text =
        "4\t3\n"
        "ID\tNAME\tA\tB\tC\n"
        "g1\ta\t1\t2\t3\n"
        "g2\ta\t\t2\t3\n"
        "g3\ta\tNA\tNA\tNA\n"
        "g4\ta\t1\t2\t\n";
    DataMatrix data = readText(text);
    ASSERT_EQ(data.numObjects, 4);
    // The flags lie row by row, cell i * 3 + j. Index 3 is the empty A of g2, indexes 6 to 8 are
    // the three NA of g3, and index 11 is the empty last field of g4, which the line ends right
    // after its tab.
    const std::vector<std::uint8_t> mask = {1, 1, 1, 0, 1, 1, 0, 0, 0, 1, 1, 0};
    EXPECT_EQ(std::vector<std::uint8_t>(data.matrix.mask.begin(), data.matrix.mask.end()), mask);
    EXPECT_EQ(data.matrix.complete, (std::vector<std::uint8_t>{1, 0, 0, 0}));
    // Pins the exact double. It is close to 1e30 but not equal to it, so comparing a cell with the
    // literal 1e30 would miss every missing value.
    EXPECT_EQ(kMissingValue, 1.0000000150474662e30);
    // A missing cell holds the marker and not whatever was there before, so the values array is
    // fully defined even where the mask is 0.
    for (std::size_t k = 0; k < mask.size(); ++k) {
        if (mask[k] == 0) {
            EXPECT_EQ(data.matrix.values[k], kMissingValue) << k;
        }
    }
    // The view gives the same cells by row: row(3)[1] is B of g4, the tenth value field after the
    // header counted from 0, and maskRow(3)[2] is its empty C.
    const MatrixView view = data.view();
    EXPECT_EQ(view.rows, 4);
    EXPECT_EQ(view.cols, 3);
    EXPECT_EQ(view.row(3)[1], 2.0);
    EXPECT_EQ(view.maskRow(3)[2], 0);
}

// ---------------------------------------------------------------------------
// Value fields

struct ValueCase {
    // Placed as it stands in the one value field of a one by one file, with nothing trimmed or
    // quoted.
    const char* field;
    bool present;
    double value;    // when present
    int warning;     // 0: none, 1: one naming line 3 and column 3, 2: not checked
};

// googletest finds this overload through the namespace of ValueCase and uses it to show a failing
// parameter. Without it the report would show the raw bytes of the struct in place of the field.
void PrintTo(const ValueCase& c, std::ostream* os) { *os << "'" << c.field << "'"; }

class DataReaderValueTest : public testing::TestWithParam<ValueCase> {};

TEST_P(DataReaderValueTest, OneValueField) {
    const ValueCase& c = GetParam();
    DataMatrix data;
    const std::string warnings =
        readCapturingWarnings(std::string("1\t1\nID\tNAME\tA\ng1\tan\t") + c.field + "\n", data);
    ASSERT_EQ(data.numObjects, 1);
    ASSERT_EQ(data.numDimensions, 1);
    EXPECT_EQ(data.present(0, 0), c.present);
    if (c.present) {
        // An exact comparison: the tables below state the double that must result, not a value
        // near it.
        EXPECT_EQ(data.value(0, 0), c.value);
    } else {
        EXPECT_EQ(data.value(0, 0), kMissingValue);
    }
    EXPECT_EQ(data.matrix.complete[0], c.present ? 1 : 0);
    // The value 2 passes both of these tests, so for such a field the messages are not looked at
    // and only the value and the mask count.
    if (c.warning == 0) {
        EXPECT_EQ(warnings, "");
    }
    if (c.warning == 1) {
        EXPECT_NE(warnings.find(kName), std::string::npos) << warnings;
        EXPECT_TRUE(namesLine(warnings, 3)) << warnings;
        EXPECT_NE(warnings.find("column 3"), std::string::npos) << warnings;
        // One odd field must give one line of output, so a warning repeated or split over lines
        // fails here.
        EXPECT_EQ(countLines(warnings), 1) << warnings;
    }
}

// Two rules meet in these cases. The capitals NA at the start are enough, so NAxyz is missing,
// while the other words must match as a whole: N/A is missing but N/AB has no numeric start and
// becomes a present 0 with a warning. NaN is a known word and silent, but -nan is not, so it
// converts to a NaN and warns.
INSTANTIATE_TEST_SUITE_P(
    MissingRules, DataReaderValueTest,
    testing::Values(
        // Empty, or starting with the capitals N and A.
        ValueCase{"", false, 0, 0}, ValueCase{"NA", false, 0, 0}, ValueCase{"NAN", false, 0, 0},
        ValueCase{"NA123", false, 0, 0}, ValueCase{"NAxyz", false, 0, 0},
        // The words of spreadsheets, R, pandas and SQL exports: missing, without a warning.
        ValueCase{"#N/A", false, 0, 0}, ValueCase{"N/A", false, 0, 0}, ValueCase{"n/a", false, 0, 0},
        ValueCase{"na", false, 0, 0}, ValueCase{"NaN", false, 0, 0}, ValueCase{"nan", false, 0, 0},
        ValueCase{"null", false, 0, 0}, ValueCase{"NULL", false, 0, 0}, ValueCase{"None", false, 0, 0},
        // Other values that convert to NaN or infinity are missing, with a warning.
        ValueCase{"-nan", false, 0, 1}, ValueCase{"inf", false, 0, 1}, ValueCase{"-inf", false, 0, 2},
        ValueCase{"1e999", false, 0, 2}, ValueCase{"-1e999", false, 0, 2},
        // No numeric prefix: present 0 with a warning; the words are whole and of their case.
        ValueCase{"abc", true, 0.0, 1}, ValueCase{"-", true, 0.0, 1}, ValueCase{"N", true, 0.0, 1},
        ValueCase{" ", true, 0.0, 1}, ValueCase{"none", true, 0.0, 1}, ValueCase{"Null", true, 0.0, 1},
        ValueCase{"nulls", true, 0.0, 1}, ValueCase{"#N/A!", true, 0.0, 1}, ValueCase{"N/AB", true, 0.0, 1},
        ValueCase{"n/a ", true, 0.0, 1}, ValueCase{"#NA", true, 0.0, 1}));

// The forms accepted are wider than plain decimals: a sign, a leading blank, no digit before the
// point, and hexadecimal, where 0x10 gives 16. The value 1e-320 is below the smallest normal
// double and must stay a tiny nonzero number, not be flushed to 0. In 4e the exponent has no
// digits, so the prefix converted is 4.
INSTANTIATE_TEST_SUITE_P(
    Conversion, DataReaderValueTest,
    testing::Values(ValueCase{"0", true, 0.0, 0}, ValueCase{"1.5e2", true, 150.0, 0},
                    ValueCase{"-0.125", true, -0.125, 0}, ValueCase{"+3", true, 3.0, 0},
                    ValueCase{" 7", true, 7.0, 0}, ValueCase{".5", true, 0.5, 0},
                    ValueCase{"1e-320", true, 1e-320, 0}, ValueCase{"0x10", true, 16.0, 0},
                    ValueCase{"0.1", true, 0.1, 0}, ValueCase{"123456789012345678", true, 123456789012345678.0, 0},
                    // The longest valid prefix is converted, the rest ignored.
                    ValueCase{"2.5xyz", true, 2.5, 2}, ValueCase{"4e", true, 4.0, 2},
                    ValueCase{"1.5 2.5", true, 1.5, 2}));

TEST(DataReaderTest, WarningsNameTheirLineAndColumn) {
    const std::string text =
        "3\t3\n"
        "ID\tNAME\tA\tB\tC\n"
        "g1\ta\t1\t2\t3\n"
        "g2\ta\t1\tx\t3\n"
        "g3\ta\t1\t2\tnb\n";
    DataMatrix data;
    const std::string warnings = readCapturingWarnings(text, data);
    EXPECT_TRUE(data.present(1, 1));
    EXPECT_EQ(data.value(1, 1), 0.0);
    EXPECT_TRUE(data.present(2, 2));
    EXPECT_EQ(data.value(2, 2), 0.0);
    EXPECT_TRUE(namesLine(warnings, 4)) << warnings;
    EXPECT_NE(warnings.find("column 4"), std::string::npos) << warnings;
    EXPECT_TRUE(namesLine(warnings, 5)) << warnings;
    EXPECT_NE(warnings.find("column 5"), std::string::npos) << warnings;
}

// ---------------------------------------------------------------------------
// Line ends, byte order mark, surplus fields

TEST(DataReaderTest, CarriageReturnLineFeedReadsAsLineFeed) {
    const std::string text =
        "2\t2\r\n"
        "ID\tNAME\tA\tB\r\n"
        "g1\ta1\t1\tNA\r\n"
        "g2\ta2\t\t4\r\n";
    DataMatrix data;
    // The carriage return belongs to the line end. Were it kept, the last label would be "B" with
    // a carriage return after it, which the comparison of the labels below would show.
    EXPECT_EQ(readCapturingWarnings(text, data), "");
    ASSERT_EQ(data.numObjects, 2);
    ASSERT_EQ(data.numDimensions, 2);
    EXPECT_EQ(data.columnLabels, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(data.annotations, (TextColumn{"a1", "a2"}));
    EXPECT_FALSE(data.present(0, 1));
    EXPECT_FALSE(data.present(1, 0));
    EXPECT_EQ(data.value(1, 1), 4.0);
}

TEST(DataReaderTest, ByteOrderMarkBeforeLineOneIsIgnored) {
    // The literal is in two pieces because a hexadecimal escape takes every hexadecimal digit that
    // follows: written in one piece, the 2 of the size would become part of the escape for the
    // third byte.
    DataMatrix data = readText("\xEF\xBB\xBF" "2\t1\nID\tNAME\tA\ng1\ta\t1\ng2\tb\t2\n");
    EXPECT_EQ(data.numObjects, 2);
    EXPECT_EQ(data.numDimensions, 1);
    EXPECT_EQ(data.value(1, 0), 2.0);
}

// Without a line feed the whole text is one long line. The refusal must name carriage returns,
// because a message about sizes or fields would not tell the user what is wrong with the file.
TEST(DataReaderTest, CarriageReturnsOnlyAreRefusedClearly) {
    const std::string message = failureOf("2\t1\rID\tNAME\tA\rg1\ta\t1\rg2\tb\t2\r");
    EXPECT_NE(message.find(kName), std::string::npos) << message;
    EXPECT_NE(message.find("carriage return"), std::string::npos) << message;
}

TEST(DataReaderTest, SurplusFieldsAreIgnoredWithOneWarning) {
    const std::string text =
        "4\t3\n"
        "ID\tNAME\tA\tB\tC\n"
        "g1\ta\t1\t2\t3\t4\t5\n"   // surplus
        "g2\ta\t1\t2\t3\t\n"       // a trailing tab only: harmless
        "g3\ta\t1\t2\t\t\n"        // empty last value followed by a tab: missing
        "g4\ta\t1\t2\t2.0\t3.0\n"; // surplus
    DataMatrix data;
    const std::string warnings = readCapturingWarnings(text, data);
    ASSERT_EQ(data.numObjects, 4);
    EXPECT_EQ(data.value(0, 2), 3.0);
    EXPECT_EQ(data.value(1, 2), 3.0);
    // The third value of g3 is empty and is missing. The tab after it ends the line and is no
    // fourth value, so this row is not among those with surplus fields.
    EXPECT_FALSE(data.present(2, 2));
    EXPECT_EQ(data.value(2, 2), kMissingValue);
    EXPECT_EQ(data.value(3, 2), 2.0);
    EXPECT_EQ(data.matrix.complete, (std::vector<std::uint8_t>{1, 1, 0, 1}));
    EXPECT_EQ(countLines(warnings), 1) << warnings;
    // The single warning covers all rows with surplus fields and must hold the number 2 standing
    // alone: g1 and g4 have such fields, while the trailing tabs of g2 and g3 do not count.
    EXPECT_TRUE(std::regex_search(warnings, std::regex("(^|[^0-9])2([^0-9]|$)"))) << warnings;
}

TEST(DataReaderTest, TrailingTabAloneGivesNoWarning) {
    DataMatrix data;
    EXPECT_EQ(readCapturingWarnings("1\t2\nID\tNAME\tA\tB\ng1\ta\t1\t2\t\n", data), "");
    EXPECT_EQ(data.value(0, 1), 2.0);
    EXPECT_TRUE(data.present(0, 1));
}

// Every label ends at its tab, the last one too: labels beyond d are dropped with one
// warning, and tabs ending the header add none.
TEST(DataReaderTest, HeaderLabelsEndAtTheirTab) {
    DataMatrix data;
    // The header has two tabs after B. They leave empty fields beyond the second label, and empty
    // ones at the end are dropped without a message.
    EXPECT_EQ(readCapturingWarnings("1\t2\nID\tNAME\tA\tB\t\t\ng1\ta\t1\t2\n", data), "");
    EXPECT_EQ(data.columnLabels, (std::vector<std::string>{"A", "B"}));
    std::string warnings = readCapturingWarnings("1\t2\nID\tNAME\tA\tB\tC\tD\ng1\ta\t1\t2\n", data);
    EXPECT_EQ(data.columnLabels, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(countLines(warnings), 1) << warnings;
    EXPECT_TRUE(namesLine(warnings, 2)) << warnings;
    EXPECT_NE(warnings.find("after the 2nd"), std::string::npos) << warnings;
    // An empty d-th label is still a label.
    EXPECT_EQ(readCapturingWarnings("1\t2\nID\tNAME\tA\t\t\ng1\ta\t1\t2\n", data), "");
    EXPECT_EQ(data.columnLabels, (std::vector<std::string>{"A", ""}));
}

TEST(DataReaderTest, RowsAfterTheLastAreIgnoredWithAWarning) {
    DataMatrix data;
    const std::string warnings =
        readCapturingWarnings("1\t1\nID\tNAME\tA\ng1\ta\t1\ng2\tb\t2\ng3\tc\tx\n", data);
    EXPECT_EQ(data.numObjects, 1);
    EXPECT_EQ(data.geneIDs, (TextColumn{"g1"}));
    // The value of g3 is not a number and would give a warning of its own if it were parsed. A
    // single line of output therefore shows that rows after the stated count are not converted.
    EXPECT_EQ(countLines(warnings), 1) << warnings;
    EXPECT_NE(warnings.find(kName), std::string::npos) << warnings;
}

TEST(DataReaderTest, LongFieldsAreReadWhole) {
    const std::string id(100000, 'x');
    const std::string annotation(200000, 'y');
    const std::string label(100000, 'L');
    const std::string value = "0." + std::string(100000, '0') + "1";  // underflows to 0, a present value
    const std::string text = "2\t2\nID\tNAME\t" + label + "\tB\n" + id + "\t" + annotation + "\t1.25\t" + value +
                             "\n" + "g2\tshort\t3\t4\n";
    DataMatrix data = readText(text);
    ASSERT_EQ(data.numObjects, 2);
    EXPECT_EQ(data.columnLabels[0], label);
    EXPECT_EQ(data.columnLabels[1], "B");
    EXPECT_EQ(data.geneIDs[0], id);
    EXPECT_EQ(data.annotations[0], annotation);
    EXPECT_EQ(data.value(0, 0), 1.25);
    EXPECT_TRUE(data.present(0, 1));
    EXPECT_EQ(data.value(0, 1), 0.0);
    // The row after the long one is read in its own place.
    EXPECT_EQ(data.geneIDs[1], "g2");
    EXPECT_EQ(data.annotations[1], "short");
    EXPECT_EQ(data.value(1, 0), 3.0);
    EXPECT_EQ(data.value(1, 1), 4.0);
}

TEST(DataReaderTest, ZeroByteEndsATextButNotTheField) {
    using namespace std::string_literals;
    // The s suffix makes a std::string of the literal's full length. Without it the text would be
    // built from a C string and would stop at the first zero byte, inside the header. The letters
    // after each zero byte matter too: a digit from 0 to 7 there would become part of the escape.
    const std::string text = "1\t2\nID\tNAME\tA\0hidden\tB\ng\0rest\tan\0x\t5\t6\n"s;
    DataMatrix data = readText(text);
    ASSERT_EQ(data.numObjects, 1);
    // Characters after the zero byte are dropped from the label, yet the field still ends at its
    // tab: B stays the second label, and 5 and 6 stay in their columns.
    EXPECT_EQ(data.columnLabels, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(data.geneIDs[0], "g");
    EXPECT_EQ(data.annotations[0], "an");
    EXPECT_EQ(data.value(0, 0), 5.0);
    EXPECT_EQ(data.value(0, 1), 6.0);
}

TEST(DataReaderTest, LastLineWithoutLineFeed) {
    // The end of the file ends the last row just as a line feed would, so the row of g2 is read
    // and counted.
    DataMatrix data = readText("2\t1\nID\tNAME\tA\ng1\ta\t1\ng2\tb\t2");
    ASSERT_EQ(data.numObjects, 2);
    EXPECT_EQ(data.value(1, 0), 2.0);
}

// ---------------------------------------------------------------------------
// Structural errors

struct StructureCase {
    const char* what;
    std::string text;
    // The line the message must name. For something that is absent, it is the line where it should
    // have been.
    int line;
};

void PrintTo(const StructureCase& c, std::ostream* os) { *os << c.what; }

class DataReaderStructureTest : public testing::TestWithParam<StructureCase> {};

TEST_P(DataReaderStructureTest, FailureNamesFileAndLine) {
    const StructureCase& c = GetParam();
    const std::string message = failureOf(c.text);
    EXPECT_NE(message.find(kName), std::string::npos) << message;
    EXPECT_TRUE(namesLine(message, c.line)) << "expected line " << c.line << " in: " << message;
}

const std::string kRows = "ID\tNAME\tA\tB\ng1\ta\t1\t2\ng2\ta\t3\t4\n";

// Both sizes must be present, whole and positive, and they must fit an int. 2147483648 is 2 to the
// power 31, the first count that a 32-bit int cannot hold; converted without a check it would wrap
// to a negative number.
INSTANTIATE_TEST_SUITE_P(
    LineOne, DataReaderStructureTest,
    testing::Values(StructureCase{"letters", "abc\t2\n" + kRows, 1}, StructureCase{"zero objects", "0\t2\n" + kRows, 1},
                    StructureCase{"negative objects", "-2\t2\n" + kRows, 1},
                    StructureCase{"zero dimensions", "2\t0\n" + kRows, 1},
                    StructureCase{"negative dimensions", "2\t-2\n" + kRows, 1},
                    StructureCase{"no tab", "2\n" + kRows, 1}, StructureCase{"no dimensions", "2\t\n" + kRows, 1},
                    StructureCase{"dimensions not a number", "2\tx\n" + kRows, 1},
                    StructureCase{"blank line", "\n" + kRows, 1},
                    StructureCase{"huge objects", "99999999999\t2\n" + kRows, 1},
                    StructureCase{"huge dimensions", "2\t99999999999\n" + kRows, 1},
                    StructureCase{"objects just above int", "2147483648\t2\n" + kRows, 1}));

INSTANTIATE_TEST_SUITE_P(
    Content, DataReaderStructureTest,
    testing::Values(StructureCase{"header missing", "2\t2\n", 2},
                    StructureCase{"too few labels", "2\t3\n" + kRows, 2},
                    StructureCase{"header without labels", "1\t1\nID\tNAME\ng1\ta\t1\n", 2},
                    StructureCase{"short first row", "2\t2\nID\tNAME\tA\tB\ng1\ta\t1\ng2\ta\t3\t4\n", 3},
                    StructureCase{"short second row", "2\t2\nID\tNAME\tA\tB\ng1\ta\t1\t2\ng2\ta\t3\n", 4},
                    StructureCase{"row of the identifier only", "2\t1\nID\tNAME\tA\ng1\ta\t1\ng2\n", 4},
                    StructureCase{"blank line among the rows", "2\t1\nID\tNAME\tA\ng1\ta\t1\n\ng2\ta\t2\n", 4},
                    // The third row is missing where line 5 should be.
                    StructureCase{"too few rows", "3\t2\n" + kRows, 5},
                    StructureCase{"no rows at all", "1\t2\nID\tNAME\tA\tB\n", 3},
                    StructureCase{"huge object count, few rows", "2000000000\t2\n" + kRows, 5}));

TEST(DataReaderErrorTest, EmptyFileNamesTheFile) {
    const std::string message = failureOf("");
    EXPECT_NE(message.find(kName), std::string::npos) << message;
}

TEST(DataReaderErrorTest, HugeObjectCountFailsFromMemoryStreamsToo) {
    // A stream over memory has no file descriptor, so the size of the input cannot be asked for
    // through one. The stated count must not lead to a huge allocation here either: a Failure is
    // expected, not std::bad_alloc.
    FilePtr file = openText("2000000000\t2\n" + kRows, /*inMemory=*/true);
    ASSERT_TRUE(file);
    EXPECT_THROW(readDataMatrix(file.get(), kName, {}), Failure);
}

TEST(DataReaderErrorTest, FileThatCannotBeOpened) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "darvolune-reader-test-missing";
    // Removes what an earlier run or another test may have left, so that the folder is sure to be
    // absent when the read is tried.
    std::filesystem::remove_all(dir);
    const std::string workingDir = dir.string() + "/";
    try {
        readDataMatrix(workingDir, "nothing.txt");
        ADD_FAILURE() << "a missing file was read";
    } catch (const Failure& failure) {
        // The message must give the joined path, folder and name, since that is what the program
        // tried to open.
        EXPECT_NE(std::string(failure.what()).find(workingDir + "nothing.txt"), std::string::npos) << failure.what();
        EXPECT_EQ(failure.status(), 1);
    }
}

TEST(DataReaderPathTest, JoinsWorkingDirAndNameWithoutSeparator) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "darvolune-reader-test";
    std::filesystem::create_directories(dir);
    const std::filesystem::path file = dir / "pre_genes.txt";
    {
        // The inner block closes the file before the read below. Until then the text may still sit
        // in the stream's buffer, and the reader could find an empty file.
        FilePtr out(std::fopen(file.c_str(), "wb"), &std::fclose);
        ASSERT_TRUE(out);
        std::fputs("1\t1\nID\tNAME\tA\ng1\ta\t7\n", out.get());
    }
    // The working directory is put before the name as a plain prefix. It may therefore end in part
    // of a file name: here ".../pre_" and "genes.txt" give pre_genes.txt. Adding a separator
    // between the two would break such uses.
    DataMatrix data = readDataMatrix((dir / "pre_").string(), "genes.txt");
    EXPECT_EQ(data.numObjects, 1);
    EXPECT_EQ(data.value(0, 0), 7.0);
    std::filesystem::remove_all(dir);
}

TEST(DataReaderSizeTest, ReadsLineOne) {
    FilePtr file = openText("3\t2\nID\tNAME\tA\tB\n", false);
    ASSERT_TRUE(file);
    LineReader reader(file.get());
    // The sizes are read through a LineReader on their own. The file has a header but no rows, and
    // the call still succeeds: it does not check that the stated objects exist.
    const DataSize size = readDataSize(reader, kName);
    EXPECT_EQ(size.numObjects, 3);
    EXPECT_EQ(size.numDimensions, 2);
}

// ---------------------------------------------------------------------------
// Plain tables

TEST(PlainTableTest, SizesAreCountedFromTheFile) {
    const std::string text =
        "ID\tNAME\tA\tB\tC\n"
        "g1\ta1\t1\t2\t3\n"
        "g2\ta2\tNA\t5\t6\n";
    DataMatrix data = readText(text);
    ASSERT_EQ(data.numObjects, 2);
    ASSERT_EQ(data.numDimensions, 3);
    EXPECT_EQ(data.columnLabels, (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(data.geneIDs, (TextColumn{"g1", "g2"}));
    EXPECT_EQ(data.annotations, (TextColumn{"a1", "a2"}));
    EXPECT_EQ(data.value(0, 2), 3.0);
    EXPECT_FALSE(data.present(1, 0));
    EXPECT_EQ(data.matrix.complete, (std::vector<std::uint8_t>{1, 0}));
}

TEST(PlainTableTest, TabsEndingEveryLineAddNoColumn) {
    // Lines that end with a tab, as many tools write them, read as the same table.
    const DataMatrix plain = readText("ID\tNAME\tA\tB\ng1\ta1\t1\t2\ng2\ta2\t\t4\n");
    // The header ends with two tabs and the rows with one, so the tabs at the line ends do not
    // even agree. The empty A of g2 lies between other fields and must stay a missing value.
    const DataMatrix tabbed = readText("ID\tNAME\tA\tB\t\t\ng1\ta1\t1\t2\t\ng2\ta2\t\t4\t\n");
    ASSERT_EQ(tabbed.numDimensions, 2);
    EXPECT_EQ(tabbed.columnLabels, plain.columnLabels);
    EXPECT_EQ(tabbed.matrix.values, plain.matrix.values);
    EXPECT_EQ(tabbed.matrix.mask, plain.matrix.mask);
}

TEST(PlainTableTest, WithCarriageReturnsAndByteOrderMark) {
    // Here the byte order mark and the text can share one literal: the next letter, I, is no
    // hexadecimal digit and so cannot extend the escape.
    DataMatrix data = readText("\xEF\xBB\xBFID\tNAME\tA\tB\r\ng1\ta1\t1\t2\r\n");
    ASSERT_EQ(data.numObjects, 1);
    ASSERT_EQ(data.numDimensions, 2);
    EXPECT_EQ(data.columnLabels, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(data.value(0, 1), 2.0);
}

TEST(PlainTableTest, NoAnnotationMakesTheSecondColumnAValueColumn) {
    ReadOptions options;
    options.noAnnotation = true;
    DataMatrix data = readText("ID\tA\tB\ng1\t1\t2\ng2\t3\tNA\n", options);
    ASSERT_EQ(data.numObjects, 2);
    ASSERT_EQ(data.numDimensions, 2);
    EXPECT_EQ(data.columnLabels, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(data.geneIDs, (TextColumn{"g1", "g2"}));
    // Without an annotation column there is still one annotation per object, an empty text, so the
    // annotations can be indexed by object in either case.
    EXPECT_EQ(data.annotations, (TextColumn{"", ""}));
    EXPECT_EQ(data.value(0, 0), 1.0);
    EXPECT_EQ(data.value(1, 0), 3.0);
    EXPECT_FALSE(data.present(1, 1));
}

TEST(PlainTableTest, NoAnnotationDoesNotChangeAFileWithSizes) {
    ReadOptions options;
    options.noAnnotation = true;
    DataMatrix data = readText("1\t2\nID\tNAME\tA\tB\ng1\tann\t1\t2\n", options);
    ASSERT_EQ(data.numDimensions, 2);
    EXPECT_EQ(data.annotations, (TextColumn{"ann"}));
    EXPECT_EQ(data.value(0, 0), 1.0);
    EXPECT_EQ(data.value(0, 1), 2.0);
}

TEST(PlainTableTest, ShortRowIsAnErrorWithItsLine) {
    const std::string message = failureOf("ID\tNAME\tA\tB\ng1\ta\t1\t2\ng2\ta\t3\ng3\ta\t5\t6\n");
    EXPECT_NE(message.find(kName), std::string::npos) << message;
    EXPECT_TRUE(namesLine(message, 3)) << message;
}

TEST(PlainTableTest, HeaderWithoutRowsIsAnError) {
    const std::string message = failureOf("ID\tNAME\tA\tB\n");
    EXPECT_NE(message.find(kName), std::string::npos) << message;
}

// ---------------------------------------------------------------------------
// Layouts of plain tables, as R, pandas, spreadsheets and GEO write them

constexpr double M = kMissingValue;  // a missing cell in the tables below

// One plain table and all that must come out of it. A parameter with more than one of these wrong
// shows every difference in a single run, as the test mostly uses EXPECT.
struct LayoutCase {
    const char* what;
    std::string text;
    std::vector<std::string> ids;
    // One text for each row, empty ones when the table has no annotation column.
    std::vector<std::string> annotations;
    std::vector<std::string> labels;
    std::vector<double> values;  // row by row, M where missing
    std::string note;            // a part of the line that says how the file was read
    int force = 0;               // 1: --annotation, -1: --no-annotation
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.what; }

class PlainTableLayoutTest : public testing::TestWithParam<LayoutCase> {};

// Copies texts known only at run time into a TextColumn, so that the expected and the read column
// can be compared with their own equality.
TextColumn columnOf(const std::vector<std::string>& texts) {
    TextColumn column;
    for (const std::string& text : texts) column.push_back(text);
    return column;
}

TEST_P(PlainTableLayoutTest, ReadsIdentifiersAnnotationsLabelsAndValues) {
    const LayoutCase& c = GetParam();
    ReadOptions options;
    // At most one of the two options is set. A force of 0 leaves both off, and the reader finds
    // the layout from the table itself.
    options.annotation = c.force > 0;
    options.noAnnotation = c.force < 0;
    DataMatrix data;
    const std::string messages = readCapturingWarnings(c.text, data, options);
    EXPECT_EQ(data.geneIDs, columnOf(c.ids));
    EXPECT_EQ(data.annotations, columnOf(c.annotations));
    EXPECT_EQ(data.columnLabels, c.labels);
    // A fatal check, because the loop below indexes the values and the mask up to the expected
    // count and would run past their end if the table came out smaller.
    ASSERT_EQ(static_cast<std::size_t>(data.numObjects) * static_cast<std::size_t>(data.numDimensions), c.values.size());
    for (std::size_t k = 0; k < c.values.size(); ++k) {
        EXPECT_EQ(data.matrix.values[k], c.values[k]) << "cell " << k;
        // The expected mask follows from the values: a cell given as M must be marked missing and
        // every other one present. The marker is an ordinary finite number, so the comparison
        // works, which it would not with NaN.
        EXPECT_EQ(data.matrix.mask[k], c.values[k] == M ? 0 : 1) << "cell " << k;
    }
    // One line says how the file was read, naming it; nothing else is written.
    EXPECT_EQ(countLines(messages), 1) << messages;
    // Searching backwards from position 0 can match only at the start, so this checks that the
    // line begins with the program's name and the file's.
    EXPECT_EQ(messages.rfind("darvolune: " + kName + ": ", 0), 0u) << messages;
    EXPECT_NE(messages.find(c.note), std::string::npos) << messages;
}

// A header one field shorter than the rows lacks the heading of the identifiers: the labels A and
// B over the row g1, 1, 2 make column 1 the identifiers. Column 2 is an annotation as soon as one
// of its cells is text, so "7" below "kinase" stays a text, while numbers and missing cells alone
// make a sample. The cases are named by index because googletest allows no spaces or punctuation
// in test names; PrintTo shows their descriptions.
INSTANTIATE_TEST_SUITE_P(
    Layouts, PlainTableLayoutTest,
    testing::Values(
        LayoutCase{"identifier, annotation, samples",
                   "ID\tNAME\tA\tB\ng1\tkinase\t1\t2\ng2\tzinc finger\t3\t\n",
                   {"g1", "g2"}, {"kinase", "zinc finger"}, {"A", "B"}, {1, 2, 3, M},
                   "tab-separated table, 2 rows, 2 samples, identifiers in column 1, annotations in column 2"},
        LayoutCase{"identifier and samples", "ID\tA\tB\ng1\t1\t2\ng2\tNA\t4\n", {"g1", "g2"}, {"", ""},
                   {"A", "B"}, {1, 2, M, 4}, "2 rows, 2 samples, identifiers in column 1, no annotation column"},
        LayoutCase{"R's write.table default: no heading for the identifiers, quotes",
                   "\"A\"\t\"B\"\n\"g1\"\t1\t2\n\"g2\"\t3\t4\n", {"g1", "g2"}, {"", ""}, {"A", "B"}, {1, 2, 3, 4},
                   "no annotation column, no heading for the identifiers"},
        LayoutCase{"R's col.names = NA", "\"\"\t\"A\"\t\"B\"\n\"g1\"\t1\t2\n", {"g1"}, {""}, {"A", "B"}, {1, 2},
                   "no annotation column"},
        LayoutCase{"R's quote = FALSE, col.names = NA", "\tA\tB\ng1\t1\tNA\n", {"g1"}, {""}, {"A", "B"}, {1, M},
                   "tab-separated"},
        LayoutCase{"R's quote = FALSE with sample labels that are numbers", "01005\t01010\t03002\ng1\t1\t2\t3\n",
                   {"g1"}, {""}, {"01005", "01010", "03002"}, {1, 2, 3}, "no heading for the identifiers"},
        LayoutCase{"R's write.csv", "\"\",\"A\",\"B\"\n\"g1\",1,2\n\"g2\",NA,4\n", {"g1", "g2"}, {"", ""},
                   {"A", "B"}, {1, 2, M, 4}, "comma-separated table, 2 rows, 2 samples"},
        LayoutCase{"pandas to_csv", ",A,B\ng1,1.5,\ng2,,4\n", {"g1", "g2"}, {"", ""}, {"A", "B"}, {1.5, M, M, 4},
                   "comma-separated table"},
        LayoutCase{"pandas to_csv with sep tab and an index name", "gene\tA\tB\ng1\t1.5\t\n", {"g1"}, {""},
                   {"A", "B"}, {1.5, M}, "tab-separated table"},
        LayoutCase{"quotes holding the separator and doubled quotes",
                   "id,desc,\"A, 1h\"\ng1,\"kinase, \"\"big\"\"\",1\n\"g\"\"2\",\"\",\"2\"\n", {"g1", "g\"2"},
                   {"kinase, \"big\"", ""}, {"A, 1h"}, {1, 2}, "annotations in column 2"},
        LayoutCase{"no heading for the identifiers, with an annotation",
                   "\"desc\"\t\"A\"\n\"g1\"\t\"kinase\"\t1\n\"g2\"\t\"7\"\t2\n", {"g1", "g2"}, {"kinase", "7"}, {"A"},
                   {1, 2}, "annotations in column 2, no heading for the identifiers"},
        LayoutCase{"a second column of numbers and missing cells only is a sample",
                   "ID\tA\tB\ng1\tNA\t1\ng2\t\t2\ng3\t-0.5\t3\n", {"g1", "g2", "g3"}, {"", "", ""}, {"A", "B"},
                   {M, 1, M, 2, -0.5, 3}, "no annotation column"},
        LayoutCase{"--annotation on a column of numbers", "ID\tX\tA\ng1\t5\t1\n", {"g1"}, {"5"}, {"A"}, {1},
                   "annotations in column 2", 1},
        LayoutCase{"--no-annotation on a table without annotation", "ID\tA\tB\ng1\t5\t1\n", {"g1"}, {""},
                   {"A", "B"}, {5, 1}, "no annotation column", -1},
        LayoutCase{"separators ending the lines add no column", "ID\tA\tB\t\ng1\t1\t2\t\ng2\t3\t\t\n",
                   {"g1", "g2"}, {"", ""}, {"A", "B"}, {1, 2, 3, M}, "2 samples"},
        LayoutCase{"rows ending with a separator after a header without one", "ID,A,B\ng1,1,2,\ng2,3,4,\n",
                   {"g1", "g2"}, {"", ""}, {"A", "B"}, {1, 2, 3, 4}, "comma-separated table, 2 rows, 2 samples"},
        LayoutCase{"byte order mark, carriage returns and empty lines", "\xEF\xBB\xBFid,A\r\n\r\ng1,1\r\n\r\ng2,2\r\n",
                   {"g1", "g2"}, {"", ""}, {"A"}, {1, 2}, "comma-separated table, 2 rows, 1 sample"},
        LayoutCase{"missing words and quoted numbers", "id,A,B,C\ng1,#N/A,\"2.5\",null\ng2,NaN,None,n/a\n",
                   {"g1", "g2"}, {"", ""}, {"A", "B", "C"}, {M, 2.5, M, M, M, M}, "no annotation column"},
        LayoutCase{"GEO series matrix",
                   "!Series_title\t\"Leukaemia\"\n!Series_sample_id\t\"GSM1 GSM2 \"\n\n"
                   "!series_matrix_table_begin\n\"ID_REF\"\t\"GSM1\"\t\"GSM2\"\n1007_s_at\t1.5\tnull\n"
                   "\"1053_at\"\t2\t3\n!series_matrix_table_end\n",
                   {"1007_s_at", "1053_at"}, {"", ""}, {"GSM1", "GSM2"}, {1.5, M, 2, 3},
                   "GEO series matrix, tab-separated table from line 5, 2 rows, 2 samples, identifiers in column 1, "
                   "no annotation column"}),
    [](const testing::TestParamInfo<LayoutCase>& info) { return "case" + std::to_string(info.index); });

struct RefusalCase {
    const char* what;
    std::string text;
    // The line the message must start with, counted from the first line of the file: empty and
    // metadata lines count as well.
    int line;
    std::string message;  // a part of the message
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.what; }

class PlainTableRefusalTest : public testing::TestWithParam<RefusalCase> {};

// Stricter than a search for the line number: the message must begin with the file name and the
// line, and then contain the words that tell the user what was found.
TEST_P(PlainTableRefusalTest, NamesFileLineAndWhatWasFound) {
    const RefusalCase& c = GetParam();
    const std::string message = failureOf(c.text);
    EXPECT_EQ(message.rfind(kName + ", line " + std::to_string(c.line), 0), 0u) << message;
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
}

// Column 2 holds numbers in the header's first 1000 rows, so it is taken for a sample, and then a
// text turns up far below. Reading that text as 0 would hide a wrong layout, so the table is
// refused and the message names the option that settles it.
std::string numericRowsThenText() {
    std::string text = "ID\tA\tB\n";
    for (int i = 0; i < 1000; ++i) text += "g" + std::to_string(i) + "\t" + std::to_string(i) + "\t1\n";
    return text + "late\tkinase\t1\n";  // line 1002
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, PlainTableRefusalTest,
    testing::Values(
        RefusalCase{"semicolons", "ID;A;B\ng1;1,5;2\n", 1, "separated by semicolons"},
        RefusalCase{"a comment line first", "# exported\nID\tA\ng1\t1\n", 1, "starts with '#'"},
        RefusalCase{"sizes separated by a comma", "3,2\nID,NAME,A,B\n", 1, "commas but no tab"},
        RefusalCase{"header only", "ID\tA\tB\n", 2, "a header (line 1) but no data rows"},
        RefusalCase{"header and empty lines only", "ID,A\n\n\n", 4, "no data rows"},
        RefusalCase{"a row with a field more", "ID\tA\tB\ng1\t1\t2\ng2\t1\t2\t3\n", 3,
                    "the row of 'g2' has 4 fields; the rows of this table have 3 (an identifier and 2 values, as the "
                    "header on line 1"},
        RefusalCase{"a row with a field fewer", "id,A,B\ng1,1,2\ng2,1\n", 3, "the row of 'g2' has 2 fields"},
        RefusalCase{"an annotation row with a field fewer", "id,ann,A\ng1,x,1\ng2,y\n", 3,
                    "has 2 fields; the rows of this table have 3 (an identifier, an annotation and 1 value"},
        RefusalCase{"a first row of two fields more", "ID\tA\tB\ng1\t1\t2\t3\t4\n", 2,
                    "the row has 5 fields, the header (line 1) has 3"},
        RefusalCase{"a first row too short", "ID\tNAME\tA\tB\ng1\t1\n", 2, "the row has 2 fields, the header (line 1) has 4"},
        // A header ending with a separator has no label for a column that holds values:
        // never read as a header without a heading for the identifiers (a shift).
        RefusalCase{"values under an empty last heading", "ID\tA\tB\t\ng1\t1\t2\t3\n", 2,
                    "the row of 'g1' has 4 fields; the rows of this table have 3"},
        RefusalCase{"a quote without its end", "id,A\n\"g1,1\n", 2, "field 1: a quoted field has no closing quote"},
        RefusalCase{"text after a closing quote", "id,A\ng1,\"1\"x\n", 2, "field 2: text follows the closing quote"},
        RefusalCase{"a quote without its end in the header", "id,\"A\n", 1, "field 2: a quoted field has no closing"},
        RefusalCase{"text in column 2 after the first rows", numericRowsThenText(), 1002, "give --annotation"},
        RefusalCase{"no sample column", "ID\tNAME\ng1\tkinase\n", 1, "the header names no sample column"},
        RefusalCase{"series matrix without its table", "!Series_title\t\"x\"\n!Series_id\t1\n", 3,
                    "without a line !series_matrix_table_begin"},
        RefusalCase{"series matrix cut short", "!a\n!series_matrix_table_begin\nID_REF\tGSM1\ng\t1\n", 5, "cut short"},
        RefusalCase{"series matrix with a line that is not metadata", "!a\nID\tA\n", 2,
                    "expected a metadata line starting with '!'"},
        RefusalCase{"series matrix with an empty table",
                    "!a\n!series_matrix_table_begin\nID_REF\tGSM1\n!series_matrix_table_end\n", 4, "no data rows"},
        RefusalCase{"series matrix without a header", "!a\n!series_matrix_table_begin\n!series_matrix_table_end\n", 3,
                    "no header line"}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return "case" + std::to_string(info.index); });

// A row of a table shifted by one field would shift every value after it: refused on
// every line, not only on the first rows that decide the layout.
TEST(PlainTableTest, ALaterRowOfAnotherLengthIsRefused) {
    std::string text = "id,A,B\n";
    for (int i = 0; i < 3000; ++i) text += "g" + std::to_string(i) + ",1,2\n";
    text += "g3000,1,2,3\n";  // line 3002
    const std::string message = failureOf(text);
    EXPECT_EQ(message.rfind(kName + ", line 3002: the row of 'g3000' has 4 fields", 0), 0u) << message;
}

// The same values from every layout, and #N/A-style cells the same as empty ones.
TEST(PlainTableTest, MissingWordsReadAsEmptyCells) {
    DataMatrix words, empty;
    // Nine words for d = 9, one in each value field. Both files are read for their matrices, and
    // the returned messages are not needed.
    readCapturingWarnings("1\t9\nID\tNAME\tA\tB\tC\tD\tE\tF\tG\tH\tI\ng\tx\t#N/A\tN/A\tn/a\tna\tNaN\tnan\tnull\tNULL\tNone\n", words);
    readCapturingWarnings("1\t9\nID\tNAME\tA\tB\tC\tD\tE\tF\tG\tH\tI\ng\tx\t\t\t\t\t\t\t\t\t\n", empty);
    // Comparing the doubles by value works because a missing cell holds a finite marker. If it
    // held NaN, equal matrices would compare as different.
    EXPECT_TRUE(std::equal(words.matrix.values.begin(), words.matrix.values.end(), empty.matrix.values.begin(),
                           empty.matrix.values.end()));
    EXPECT_TRUE(std::equal(words.matrix.mask.begin(), words.matrix.mask.end(), empty.matrix.mask.begin(),
                           empty.matrix.mask.end()));
    EXPECT_EQ(words.matrix.complete, (std::vector<std::uint8_t>{0}));
}

// After the n-th row the reader stops at the first line that is not empty: an endless
// input after the data is never read to its end, in one buffer or in many, on one
// thread or on several (which read the next text while they parse).
TEST(DataReaderTest, StopsAtTheFirstLineAfterTheLastRow) {
    struct Source {
        std::string head;
        // How many bytes have been handed out, which is also the position in the endless stream.
        // The test reads it afterwards to see how far the reader went.
        std::size_t served = 0;
    };
    std::string many = "300\t1\nID\tNAME\tA\n";
    for (int r = 0; r < 300; ++r) many += "g" + std::to_string(r) + "\ta\t" + std::to_string(r) + "\n";
    // The first input fits whole into one buffer of 1 MiB. The second needs many refills of 256
    // bytes, so the stop must also work when the last row and the lines after it arrive in
    // different buffers.
    const struct {
        std::string head;
        long long rows;
        std::size_t bufferBytes;
    } cases[] = {{"2\t1\nID\tNAME\tA\ng1\ta\t1\ng2\tb\t2\n\n\n", 2, std::size_t{1} << 20},
                 {many + "\n\n", 300, 256}};
    ThreadPool pool(4);
    for (const auto& c : cases) {
        for (ThreadPool* threads : {static_cast<ThreadPool*>(nullptr), &pool}) {
            SCOPED_TRACE(testing::Message() << c.rows << " rows, buffer " << c.bufferBytes
                                            << (threads != nullptr ? ", 4 threads" : ", 1 thread"));
            // Declared before the file, so it is destroyed after it: the stream keeps a pointer to
            // it until it is closed.
            Source source{c.head};
            // Only the read function is set. With the others null the stream cannot be
            // repositioned and closing it does nothing more, so the reader has to take the input
            // as it comes.
            cookie_io_functions_t io{};
            // The lambda captures nothing, which lets it convert to the plain function pointer
            // that the C interface takes. Its state comes in through the cookie.
            io.read = [](void* cookie, char* buffer, std::size_t size) -> ssize_t {
                auto* s = static_cast<Source*>(cookie);
                // Ends the input after 1 GiB, so a reader that fails to stop makes the test fail
                // on the byte count below instead of running for ever.
                if (s->served >= (std::size_t{1} << 30)) return 0;  // a gigabyte: the reader did not stop
                for (std::size_t k = 0; k < size; ++k, ++s->served) {
                    // First the head, then lines of seven letters without end: every eighth byte
                    // of the stream is a line feed. These lines are not empty, so the reader meets
                    // one soon after the last row.
                    buffer[k] = s->served < s->head.size() ? s->head[s->served] : (s->served % 8 == 7 ? '\n' : 'x');
                }
                return static_cast<ssize_t>(size);
            };
            FilePtr file(fopencookie(&source, "r", io), &std::fclose);
            ASSERT_TRUE(file);
            TextReporter reporter;
            ReadOptions options;
            options.reporter = &reporter;
            options.bufferBytes = c.bufferBytes;
            const DataMatrix data = readDataMatrix(file.get(), kName, options, threads);
            const std::string warnings = reporter.text();
            EXPECT_EQ(data.numObjects, c.rows);
            // The bound is 16 MiB and not the exact length, since the reader and the C library
            // fetch whole buffers, and the threaded read also fetches the next text ahead. It is
            // still far below the 1 GiB limit.
            EXPECT_LT(source.served, std::size_t{16} << 20);
            EXPECT_EQ(countLines(warnings), 1) << warnings;
            EXPECT_NE(warnings.find("more lines follow the last of the " + std::to_string(c.rows) + " data rows"),
                      std::string::npos)
                << warnings;
        }
    }
}

TEST(DataReaderTest, EmptyLinesAfterTheLastRowGiveNoWarning) {
    DataMatrix data;
    // The warning about further lines needs one that is not empty; blank lines at the end of a
    // file are common and harmless.
    EXPECT_EQ(readCapturingWarnings("1\t1\nID\tNAME\tA\ng1\ta\t1\n\n\n\n", data), "");
    EXPECT_EQ(data.numObjects, 1);
}

TEST(DataReaderPathTest, AWorkingFolderWithoutItsSeparatorIsNamed) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "darvolune-reader-hint";
    std::filesystem::create_directories(dir);
    {
        // The file may stay empty: the hint depends on its being there, not on what it holds.
        FilePtr out(std::fopen((dir / "genes.txt").c_str(), "wb"), &std::fclose);
        ASSERT_TRUE(out);
    }
    // The folder lacks its final separator, so the joined name points beside the folder, but the
    // file does exist inside it. That is when the hint offers the folder with the separator added.
    EXPECT_NE(workingDirHint(dir.string(), "genes.txt").find("did you mean `" + dir.string() + "/`?"), std::string::npos);
    // With the separator in place there is nothing to suggest, and likewise in the next line,
    // where no such file is in the folder and a hint would mislead.
    EXPECT_EQ(workingDirHint(dir.string() + "/", "genes.txt"), "");
    EXPECT_EQ(workingDirHint(dir.string(), "other.txt"), "");
    try {
        // The name tried is the folder's name run together with genes.txt, which does not exist.
        // The failure must carry the hint as well as the path.
        readDataMatrix(dir.string(), "genes.txt");
        ADD_FAILURE() << "the joined name was read";
    } catch (const Failure& failure) {
        EXPECT_NE(std::string(failure.what()).find("did you mean"), std::string::npos) << failure.what();
    }
    std::filesystem::remove_all(dir);
}

// ---------------------------------------------------------------------------
// Reading in batches on threads

// What a read gives: the matrix and its texts, or the message of its failure, and the
// warnings written meanwhile.
struct ReadOutcome {
    // Empty when the read succeeded. After a failure the matrix keeps its initial state, as the
    // assignment from the read never took place.
    std::string failure;
    std::string warnings;
    DataMatrix data;
};

// Each read gets a file and a reporter of its own, so outcomes can be compared without traces of
// an earlier read. A null pool means one thread.
ReadOutcome readOutcome(const std::string& text, ReadOptions options, ThreadPool* pool) {
    ReadOutcome out;
    FilePtr file = openText(text, false);
    TextReporter reporter;
    options.reporter = &reporter;
    try {
        out.data = readDataMatrix(file.get(), kName, options, pool);
    } catch (const Failure& failure) {
        out.failure = failure.what();
    }
    // Taken after the handler, so that warnings are recorded for failed reads too and a warning
    // that came before a refusal can be seen.
    out.warnings = reporter.text();
    return out;
}

void expectSameOutcome(const ReadOutcome& a, const ReadOutcome& b) {
    EXPECT_EQ(a.failure, b.failure);
    EXPECT_EQ(a.warnings, b.warnings);
    EXPECT_EQ(a.data.numObjects, b.data.numObjects);
    EXPECT_EQ(a.data.numDimensions, b.data.numDimensions);
    EXPECT_EQ(a.data.columnLabels, b.data.columnLabels);
    EXPECT_EQ(a.data.geneIDs, b.data.geneIDs);
    EXPECT_EQ(a.data.annotations, b.data.annotations);
    const ValueMatrix& x = a.data.matrix;
    const ValueMatrix& y = b.data.matrix;
    // A fatal check leaves only this function, not the calling test. It has to come before the
    // memcmp, which assumes that both arrays have the same length.
    ASSERT_EQ(x.values.size(), y.values.size());
    if (!x.values.empty()) {
        // Compares the bits, which is stricter than comparing the numbers: 0.0 and -0.0 would
        // differ here.
        EXPECT_EQ(std::memcmp(x.values.data(), y.values.data(), x.values.size() * sizeof(double)), 0);
    }
    EXPECT_TRUE(std::equal(x.mask.begin(), x.mask.end(), y.mask.begin(), y.mask.end()));
    EXPECT_EQ(x.complete, y.complete);
}

// Rows of every kind a file holds: numbers, missing and non-numeric values, values that
// are not finite, surplus fields, carriage returns.
// Surplus fields only where the layout allows them (files with sizes).
std::string generatedRows(std::mt19937& gen, int rows, int dims, int firstNumber, bool extras = true) {
    std::string text;
    for (int i = 0; i < rows; ++i) {
        text += 'g';
        text += std::to_string(firstNumber + i);
        text += "\tgene ";
        text += std::to_string(i);
        for (int j = 0; j < dims; ++j) {
            // Out of 100 rolls, 0 to 4 give a missing value, 5 and 6 a text that is no number, 7
            // an infinity and the other 92 a decimal. Each kind that warns is thus spread over
            // many rows, and so over many batches.
            const unsigned roll = gen() % 100;
            text += '\t';
            if (roll < 5) {
                text += "NA";
            } else if (roll < 7) {
                text += 'x';  // no number: read as 0 with a warning
                text += std::to_string(roll);
            } else if (roll < 8) {
                text += "inf";
            } else {
                // The remainder is cast to int before 10000 is taken off. Subtracted while still
                // unsigned, small remainders would wrap to huge numbers instead of going negative.
                text += std::to_string(static_cast<int>(gen() % 20001) - 10000) + "." + std::to_string(gen() % 1000);
            }
        }
        // The generator is drawn from before extras is tested, so a table without surplus fields
        // uses up as many random numbers as one with them.
        if (gen() % 10 == 0 && extras) text += "\textra";
        text += gen() % 7 == 0 ? "\r\n" : "\n";
    }
    return text;
}

// Each piece keeps its line feed, so joining the pieces gives back the text exactly. A last line
// without one is kept too, and an empty text gives no pieces.
std::vector<std::string> splitLinesKeepingEnds(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t lf = text.find('\n', start);
        const std::size_t stop = lf == std::string::npos ? text.size() : lf + 1;
        lines.push_back(text.substr(start, stop - start));
        start = stop;
    }
    return lines;
}

std::string sizedHeader(int rows, int dims) {
    std::string text = std::to_string(rows) + "\t" + std::to_string(dims) + "\nID\tNAME";
    for (int j = 0; j < dims; ++j) text += "\tS" + std::to_string(j + 1);
    return text + "\n";
}

// Batches of a few lines (small buffers), stretches of one to a few lines, on four
// threads: the same matrix, the same warnings and the same first error as one scan.
TEST(DataReaderBatchTest, ThreadsAndBatchesGiveWhatOneScanGives) {
    // A fixed seed: the standard defines the sequence of this generator, so the rows are the same
    // in each run.
    std::mt19937 gen(2024);
    const int dims = 6;
    std::vector<std::pair<std::string, std::string>> cases;
    const std::string rows = generatedRows(gen, 300, dims, 1);
    cases.emplace_back("sized, warnings in many stretches", sizedHeader(300, dims) + rows);
    {
        std::string text = sizedHeader(300, dims) + generatedRows(gen, 150, dims, 1);
        text += "short1\tgene\t1\t2\n";  // line 153: the first short row
        text += generatedRows(gen, 50, dims, 152);
        text += "short2\tgene\t1\n";  // a later one is not the one named
        text += generatedRows(gen, 98, dims, 203);
        cases.emplace_back("sized, two short rows", text);
    }
    // States 400 objects over 300 rows, so the read must fail at the end of the file, with the
    // same message however the lines were split among the threads.
    cases.emplace_back("sized, ends early", sizedHeader(400, dims) + rows);
    // States 250 objects over 300 rows. The rows beyond the 250th must be ignored in every split,
    // including their odd values, which may share a batch with rows that count.
    cases.emplace_back("sized, lines after the last row", sizedHeader(250, dims) + rows + "\n\nmore\n");
    {
        std::string text = "ID\tNAME";
        for (int j = 0; j < dims; ++j) text += "\tS" + std::to_string(j + 1);
        text += "\n";
        std::string body = generatedRows(gen, 200, dims, 1, false);
        // Empty lines among the rows of a plain table are skipped.
        for (std::size_t at = body.find('\n', 500); at != std::string::npos && at + 1 < body.size();
             at = body.find('\n', at + 700)) {
            // Puts a line feed right after an existing one, which makes an empty line. The loop
            // goes on some 700 characters later, so the empty lines fall at changing places within
            // the batches.
            body.insert(at + 1, "\n");
        }
        cases.emplace_back("plain table with empty lines", text + body);
        cases.emplace_back("plain table, no line feed at the end", text + body.substr(0, body.size() - 1));
    }
    {
        // A comma-separated table with quoted texts, longer than the rows its layout is
        // found from; R's layout without a heading for the identifiers; a series matrix.
        const std::string body = generatedRows(gen, 1500, dims, 1, false);
        // The CSV header has an empty heading for the identifiers, while the tab-separated one
        // starts at once with the annotation's and so is a field shorter than its rows. The series
        // matrix has a metadata line and its table marker first.
        std::string csv = "\"\",\"desc\"", noHeading, series = "!Series_title\t\"t\"\n!series_matrix_table_begin\nID_REF";
        for (int j = 0; j < dims; ++j) {
            // These labels contain the separator inside quotes, so splitting at each comma without
            // regard to quotes would give twice as many labels.
            csv += ",\"S, " + std::to_string(j + 1) + "\"";
            noHeading += (j == 0 ? "\"desc\"\t\"S" : "\t\"S") + std::to_string(j + 1) + "\"";
            series += "\tGSM" + std::to_string(j + 1);
        }
        csv += "\n";
        noHeading += "\n";
        series += "\n";
        std::string seriesBody;
        for (const std::string& row : splitLinesKeepingEnds(body)) {
            const std::size_t tab = row.find('\t');
            const std::size_t tab2 = row.find('\t', tab + 1);
            // The annotation ends with a doubled quote before the closing one: gene 0 is written
            // with three quotes at its end and reads as gene 0 followed by one quote.
            std::string quotedRow = "\"" + row.substr(0, tab) + "\",\"" + row.substr(tab + 1, tab2 - tab - 1) + "\"\"\"";
            // The rest of the row starts at the tab before the first value. Every tab becomes a
            // comma and the line end is kept, so carriage returns remain in the CSV rows as well.
            for (char c : row.substr(tab2)) quotedRow += c == '\t' ? ',' : c;
            csv += quotedRow;
            noHeading += "\"" + row.substr(0, tab) + "\"" + row.substr(tab);
            // A series matrix has no annotation column, so the second field is left out: the
            // identifier is followed directly by the tab before the first value.
            seriesBody += row.substr(0, tab) + row.substr(tab2);
        }
        cases.emplace_back("comma-separated, quoted", csv);
        cases.emplace_back("no heading for the identifiers", noHeading);
        // The line after the end marker is not part of the table and must not be read as a row of
        // the wrong length.
        cases.emplace_back("series matrix", series + seriesBody + "!series_matrix_table_end\nrest\n");
        std::string shifted = csv;
        // Inserted after the first line feed past the middle, so the row starts a line. It has 3
        // fields where the others have 8, and it comes long after the layout was settled.
        shifted.insert(shifted.find('\n', shifted.size() / 2) + 1, "\"g\",\"d\",1\n");
        cases.emplace_back("comma-separated, a short row late", shifted);
    }
    ThreadPool pool(4);
    for (const auto& [label, text] : cases) {
        SCOPED_TRACE(label);
        // The reference: default buffer and stretches and no pool. Every other way of reading the
        // same text is measured against it.
        const ReadOutcome once = readOutcome(text, {}, nullptr);
        // The comparisons below would also hold if all reads failed alike. For these three layouts
        // the reference itself is checked, so that they compare matrices and not equal refusals.
        if (label == "comma-separated, quoted" || label == "no heading for the identifiers" || label == "series matrix") {
            EXPECT_EQ(once.failure, "");
            EXPECT_EQ(once.data.numObjects, 1500);
            EXPECT_EQ(once.data.numDimensions, dims);
        }
        // 64 bytes is less than many of these rows need, so a row may have to be put together from
        // several fills. The larger sizes hold a few rows or many.
        for (std::size_t bufferBytes : {64, 333, 4096}) {
            for (std::size_t stretchLines : {1, 3, 64}) {
                SCOPED_TRACE("buffer " + std::to_string(bufferBytes) + ", stretches of " + std::to_string(stretchLines));
                ReadOptions options;
                options.bufferBytes = bufferBytes;
                options.stretchLines = stretchLines;
                expectSameOutcome(once, readOutcome(text, options, &pool));
                // The same options without a pool, which tells a fault of the batching from one of
                // the threads.
                expectSameOutcome(once, readOutcome(text, options, nullptr));
            }
        }
    }
}

// Rooms of several large pages, which the threads' rows are given backed ahead of the
// parsing: all at once for the rows line 1 states, a window at a time in a table, and
// again after the room grows (a stream's room starts small). Nothing parsed is
// overwritten, and the matrix is what one scan reads.
TEST(DataReaderBatchTest, LargeRoomsBackedAheadHoldWhatOneScanReads) {
    const int rows = 9000;
    const int dims = 300;  // 21.6 MB of values: more than the table's first window
    std::string body;
    body.reserve(static_cast<std::size_t>(rows) * dims * 6);
    for (int i = 0; i < rows; ++i) {
        body += "g" + std::to_string(i) + "\tgene";
        for (int j = 0; j < dims; ++j) {
            body += '\t';
            // A fixed formula in place of a generator, with a result from 0 to 20010. The largest
            // sum is about 103 million, well within an int. Neighbouring cells differ, so a row or
            // a window stored in the wrong place changes the matrix.
            const int v = (i * 7919 + j * 104729) % 20011;
            // About one cell in 97 is missing, so the mask is checked for real as well and not
            // only as an array of ones.
            if (v % 97 == 0) {
                body += "NA";
            } else {
                body += std::to_string(v - 10005);
                body += ".5";
            }
        }
        body += '\n';
    }
    std::string header = "ID\tNAME";
    for (int j = 0; j < dims; ++j) header += "\tS" + std::to_string(j + 1);
    header += '\n';
    const std::string sized = std::to_string(rows) + "\t" + std::to_string(dims) + "\n" + header + body;
    const std::string table = header + body;
    ThreadPool pool(4);
    for (const bool inMemory : {false, true}) {
        for (const std::string* text : {&sized, &table}) {
            SCOPED_TRACE(std::string(text == &sized ? "sized" : "table") + (inMemory ? ", memory stream" : ", file"));
            // Opens the text anew for each read, as a stream is used up by it. The file is closed
            // on return, which in-memory texts need: the next opening reuses their buffer.
            auto read = [&](ThreadPool* threads) {
                FilePtr file = openText(*text, inMemory);
                return readDataMatrix(file.get(), kName, ReadOptions{}, threads);
            };
            const DataMatrix once = read(nullptr);
            const DataMatrix threaded = read(&pool);
            // Both counts are checked before the memcmp below, which takes its length from one
            // matrix and reads as much from the other.
            ASSERT_EQ(once.numObjects, rows);
            ASSERT_EQ(threaded.numObjects, rows);
            EXPECT_EQ(std::memcmp(once.matrix.values.data(), threaded.matrix.values.data(),
                                  once.matrix.values.size() * sizeof(double)),
                      0);
            EXPECT_TRUE(std::equal(once.matrix.mask.begin(), once.matrix.mask.end(), threaded.matrix.mask.begin(),
                                   threaded.matrix.mask.end()));
            EXPECT_EQ(once.geneIDs, threaded.geneIDs);
        }
    }
}

// A header of many columns followed by many short lines: the first short line is
// refused before room is made for the others (room for every line of the batch would be
// gigabytes).
TEST(DataReaderBatchTest, ShortLinesAfterAWideHeaderAreRefusedCheaply) {
    // Room for 200000 rows of 50000 values would take 80 GB, at 8 bytes each, while the text
    // itself is small. Passing the test therefore depends on finding the short line before
    // reserving by the number of lines.
    const int dims = 50000;
    std::string text = std::to_string(200000) + "\t" + std::to_string(dims) + "\nID\tNAME";
    for (int j = 0; j < dims; ++j) text += "\tc";
    text += "\n";
    for (int i = 0; i < 200000; ++i) text += "g\n";
    ThreadPool pool(4);
    const ReadOutcome out = readOutcome(text, {}, &pool);
    EXPECT_TRUE(namesLine(out.failure, 3)) << out.failure;
    EXPECT_NE(out.failure.find("ends after 0 values"), std::string::npos) << out.failure;
}

// The first error named is the first in the file, also when a later stretch fails first.
TEST(DataReaderBatchTest, TheFirstShortRowIsNamed) {
    std::mt19937 gen(7);
    std::string text = sizedHeader(100, 3) + generatedRows(gen, 10, 3, 1) + "early\tgene\t1\n" +
                       generatedRows(gen, 80, 3, 12) + "late\tgene\n" + generatedRows(gen, 8, 3, 93);
    ThreadPool pool(4);
    ReadOptions options;
    // With stretches of two lines the two short rows are in different stretches, so threads may
    // reach the late one first. The failure reported must not depend on that timing.
    options.stretchLines = 2;
    const ReadOutcome out = readOutcome(text, options, &pool);
    EXPECT_TRUE(namesLine(out.failure, 13)) << out.failure;
    EXPECT_NE(out.failure.find("'early'"), std::string::npos) << out.failure;
    EXPECT_EQ(out.warnings, "");  // no warning of a file that is refused
}

}  // namespace
}  // namespace darvolune

namespace darvolune {
namespace {

// A value field converts to the correctly rounded double, the one from_chars gives, bit
// for bit: plain decimals of every length (up to the digits a double holds and past
// them, so that both the quotient of two exact doubles and the general conversion are
// taken), with and without a point, leading zeros, negative zero, whole numbers around
// 2^53 and halfway cases between two doubles; and fields of other forms, converted by
// the general path, keep their values.
TEST(ValueConversionTest, SameDoubleAsFromChars) {
    // The reference value. from_chars must take the whole field; if it stopped early, the test
    // would compare with the value of a shorter text, so this is checked as well.
    auto expected = [](const std::string& text) {
        double v = 0.0;
        const auto res = std::from_chars(text.data(), text.data() + text.size(), v);
        EXPECT_TRUE(res.ec == std::errc() && res.ptr == text.data() + text.size()) << text;
        return v;
    };
    // Compares the bits and not the values, so that "-0" must give negative zero and not merely
    // something equal to 0.
    auto same = [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; };
    // The number 9007199254740993 is 2^53 + 1, halfway between two doubles, and rounds to the even
    // one, 9007199254740992. 18446744073709551615 is the largest unsigned 64-bit integer, and the
    // number after it no longer fits one. Reading the digits into an integer first must cope with
    // both.
    std::vector<std::string> fields = {"0", "-0", "-0.0", "0.000", "00012.5000", "1", "9007199254740992",
                                       "9007199254740993", "9007199254740994", "-9007199254740993.0",
                                       "18446744073709551615", "184467440737095516161", "0.1", "0.30000000000000004",
                                       "2.675", "1.00000000000000011102230246251565", "123456789012345678.9",
                                       "0.0000000000000000000001", "0.00000000000000000000001", "1e5", "-2.5E-3",
                                       "1234.5678e2", ".5", "5."};
    std::mt19937_64 gen(31415);
    for (int c = 0; c < 20000; ++c) {
        std::string text;
        if (gen() % 2 == 0) text.push_back('-');
        // Up to 12 digits before the point and 13 after it, so up to 25 in all, while a double
        // holds 15 to 17. Short and overlong fields both occur often, and so do leading zeros,
        // since the first digit may be 0.
        const int before = 1 + static_cast<int>(gen() % 12);
        const int after = static_cast<int>(gen() % 14);
        for (int q = 0; q < before; ++q) text.push_back(static_cast<char>('0' + gen() % 10));
        if (after > 0) text.push_back('.');
        for (int q = 0; q < after; ++q) text.push_back(static_cast<char>('0' + gen() % 10));
        fields.push_back(text);
    }
    // Halfway between two doubles: 2^53 + 1, + 3, ... and the halves of small odd numbers
    // times powers of two, written out in full.
    for (std::uint64_t odd = 1; odd < 40; odd += 2) fields.push_back(std::to_string((std::uint64_t{1} << 53) + odd));
    for (const char* text : {"0.5", "0.25", "0.125", "0.0625", "1.5", "2.5", "0.75", "1099511627776.5"}) fields.push_back(text);
    for (const std::string& field : fields) {
        // Starts as false for each field, so a true afterwards can come only from the call.
        bool numeric = false;
        const double got = convertValue(field, numeric);
        EXPECT_TRUE(numeric) << field;
        EXPECT_TRUE(same(got, expected(field))) << field << ": " << got;
    }
    // Not numbers, and numbers with a leading sign or blank (the general conversion).
    bool numeric = true;
    // The flag was set to true just above, so this shows that the conversion clears it. The value
    // 0 alone would not tell "-" from a real zero; the caller needs the flag for its warning.
    EXPECT_EQ(convertValue("-", numeric), 0.0);
    EXPECT_FALSE(numeric);
    EXPECT_EQ(convertValue("abc", numeric), 0.0);
    EXPECT_FALSE(numeric);
    // from_chars accepts neither a leading plus sign nor a blank, so these fields cannot go
    // through the comparison above and are checked against literals.
    EXPECT_EQ(convertValue("+2.5", numeric), 2.5);
    EXPECT_TRUE(numeric);
    EXPECT_EQ(convertValue(" -1.25", numeric), -1.25);
    EXPECT_TRUE(numeric);
    // A numeric start is enough for the flag: the value is 1.5 and the x is ignored.
    EXPECT_EQ(convertValue("1.5x", numeric), 1.5);
    EXPECT_TRUE(numeric);
}

}  // namespace
}  // namespace darvolune
