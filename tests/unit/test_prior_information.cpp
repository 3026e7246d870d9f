// The prior information file: Q and M on line 1, then M lines of a group number and
// a gene identifier; names are matched to the data's identifiers ignoring ASCII case.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "common/console.hpp"
#include "common/error.hpp"
#include "input/prior_information.hpp"
#include "../support/text_reporter.hpp"

namespace darvolune {
namespace {

using FilePtr = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// A label, not a path: the stream overload receives it beside a file that is already open, and the
// tests look for it in warnings and failure messages.
const std::string kName = "prior.txt";

// A console that writes into memory.
class MemoryConsole {
public:
    MemoryConsole() : stream_(open_memstream(&buffer_, &size_)), console_(stream_, nullptr) {}
    ~MemoryConsole() {
        // Closing comes first: it flushes and stores the final address in buffer_, and freeing
        // earlier would leave the stream with released memory. The buffer made by open_memstream
        // belongs to the caller, so closing does not free it.
        std::fclose(stream_);
        std::free(buffer_);
    }
    Console& console() { return console_; }
    std::string text() {
        // buffer_ and size_ are current only after a flush or a close, so without this the latest
        // output could be missing. The result is a copy because a later write may move the buffer.
        std::fflush(stream_);
        return std::string(buffer_, size_);
    }

private:
    // Declared before stream_, since members are initialised in this order: open_memstream is
    // given the addresses of both, and initialising them afterwards would overwrite what it
    // stored.
    char* buffer_ = nullptr;
    std::size_t size_ = 0;
    std::FILE* stream_;
    Console console_;
};

// Puts the text into an unnamed temporary file and hands it over positioned at the start. A failed
// tmpfile gives an empty pointer, which the caller has to test.
FilePtr openText(const std::string& text) {
    FilePtr file(std::tmpfile(), &std::fclose);
    if (file) {
        std::fwrite(text.data(), 1, text.size(), file.get());
        // Without the rewind the reader would begin at the end of the text; a stream also needs
        // repositioning between writing and reading.
        std::rewind(file.get());
    }
    return file;
}

struct PriorRun {
    PriorInformation prior;
    std::string console;
    std::string warnings;
};

// Runs the stream overload on a text. The console and the reporter are local, so their texts are
// copied into the result before both are destroyed.
PriorRun readPrior(const std::string& text, const TextColumn& geneIDs) {
    FilePtr file = openText(text);
    // Not a Failure, so failureOf reports it as the wrong exception instead of taking it for a
    // rejected file.
    if (!file) throw std::runtime_error("cannot create the test file");
    MemoryConsole console;
    PriorRun run;
    TextReporter reporter;
    run.prior = readPriorInformation(file.get(), kName, geneIDs, console.console(), &reporter);
    run.warnings = reporter.text();
    run.console = console.text();
    return run;
}

// Returns the message of the Failure that the text must cause and checks its status on the way.
// When the file is accepted or something else is thrown, the test is marked failed, and the empty
// result makes the caller's search for the file name fail too.
std::string failureOf(const std::string& text, const TextColumn& geneIDs) {
    try {
        readPrior(text, geneIDs);
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.status(), 1);
        return failure.what();
    } catch (const std::exception& other) {
        ADD_FAILURE() << "expected a Failure, got: " << other.what();
        return "";
    }
    ADD_FAILURE() << "expected a Failure, the file was accepted";
    return "";
}

bool namesLine(const std::string& message, int line) {
    return std::regex_search(message, std::regex("line " + std::to_string(line) + "([^0-9]|$)"));
}

int countLines(const std::string& text) {
    int lines = 0;
    for (char c : text) lines += c == '\n';
    return lines;
}

// ---------------------------------------------------------------------------
// Name comparison

struct CompareCase {
    std::string a;
    std::string b;
    bool equal;
};

void PrintTo(const CompareCase& c, std::ostream* os) { *os << "'" << c.a << "' vs '" << c.b << "'"; }

class EqualsIgnoringCaseTest : public testing::TestWithParam<CompareCase> {};

TEST_P(EqualsIgnoringCaseTest, Compare) {
    const CompareCase& c = GetParam();
    EXPECT_EQ(equalsIgnoringCase(c.a, c.b), c.equal);
    // The comparison has to be symmetric; the swapped call also puts the longer name first, as
    // with ABC12X against ABC12.
    EXPECT_EQ(equalsIgnoringCase(c.b, c.a), c.equal);
}

// The non-ASCII pairs differ by 32 in one byte, just as a and A do: a9 against 89, e9 against c9,
// ff against df. A comparison that ignored that bit in every byte would call them equal.
INSTANTIATE_TEST_SUITE_P(
    Cases, EqualsIgnoringCaseTest,
    testing::Values(CompareCase{"abc12x", "ABC12X", true}, CompareCase{"ABC12", "ABC12X", false},
                    CompareCase{"", "", true}, CompareCase{"", "a", false}, CompareCase{"Gene-1_a", "gENE-1_A", true},
                    CompareCase{"abcd", "abce", false}, CompareCase{"xabc", "yabc", false},
                    // Only the letters change: characters 32 apart that are not letters stay apart.
                    CompareCase{"[", "{", false}, CompareCase{"@", "`", false}, CompareCase{"]", "}", false},
                    CompareCase{"a b", "A B", true},
                    // Bytes outside ASCII are compared unchanged.
                    CompareCase{"\xc3\xa9", "\xc3\x89", false}, CompareCase{"\xe9", "\xc9", false},
                    CompareCase{"\xe9t\xe9", "\xe9T\xe9", true}, CompareCase{"\xff", "\xdf", false},
                    // A blank is part of the name.
                    CompareCase{"abc ", "ABC", false}));

TEST(EqualsIgnoringCaseTest, EmbeddedZeroBytesCount) {
    // The explicit length 3 keeps the bytes after the zero. Built from the bare literals, both
    // views would end at the zero, hold just "a" and compare equal.
    EXPECT_FALSE(equalsIgnoringCase(std::string_view("a\0b", 3), std::string_view("a\0c", 3)));
    EXPECT_TRUE(equalsIgnoringCase(std::string_view("a\0b", 3), std::string_view("A\0B", 3)));
}

// ---------------------------------------------------------------------------
// Reading and matching

const TextColumn kGenes = {"a", "b", "c"};

// Groups count from 1 in the file and from 0 in the result, and members are indices into kGenes.
// Group 1 lists b and c, giving {1, 2}; group 2 lists a, giving {0}. A console line holds group,
// position within the group and gene index.
TEST(PriorInformationTest, EntryOrderDoesNotMatter) {
    const PriorRun first = readPrior("2\t3\n2\ta\n1\tb\n1\tc\n", kGenes);
    const PriorRun second = readPrior("2\t3\n1\tb\n1\tc\n2\ta\n", kGenes);
    for (const PriorRun* run : {&first, &second}) {
        EXPECT_EQ(run->prior.priorGroupCount, 2);
        EXPECT_EQ(run->prior.priorGroupSizes, (std::vector<int>{2, 1}));
        EXPECT_EQ(run->prior.priorGroupMembers, (std::vector<std::vector<int>>{{1, 2}, {0}}));
        // Group by group, within a group in the order of the lines.
        EXPECT_EQ(run->console, "0\t0\t1\n0\t1\t2\n1\t0\t0\n");
        EXPECT_EQ(run->warnings, "");
    }
}

// c, a, b become 2, 0, 1, so the members are sorted neither by name nor by index.
TEST(PriorInformationTest, MembersKeepTheOrderOfTheirLines) {
    const PriorRun run = readPrior("1\t3\n1\tc\n1\ta\n1\tb\n", kGenes);
    EXPECT_EQ(run.prior.priorGroupMembers, (std::vector<std::vector<int>>{{2, 0, 1}}));
    EXPECT_EQ(run.console, "0\t0\t2\n0\t1\t0\n0\t2\t1\n");
}

TEST(PriorInformationTest, NamesMatchRegardlessOfCase) {
    const PriorRun run = readPrior("1\t2\n1\tabc12x\n1\tABC12\n", {"ABC12X", "other"});
    // ABC12 matches nothing: there is no prefix match.
    EXPECT_EQ(run.prior.priorGroupMembers, (std::vector<std::vector<int>>{{0}}));
    // The size counts matched genes, not entry lines: two entries were read and one matched.
    EXPECT_EQ(run.prior.priorGroupSizes, (std::vector<int>{1}));
    EXPECT_EQ(run.console, "0\t0\t0\n");
}

// The entry dup matches the data at indices 1 and 3. Both matches are printed with position 0, but
// the entry has one member slot, which ends up holding 3, so the size is 2 and not 3.
TEST(PriorInformationTest, DuplicateIdentifierPrintsTwoLinesAndKeepsTheLaterIndex) {
    const PriorRun run = readPrior("1\t2\n1\tdup\n1\ty\n", {"x", "dup", "y", "DUP"});
    EXPECT_EQ(run.prior.priorGroupMembers, (std::vector<std::vector<int>>{{3, 2}}));
    EXPECT_EQ(run.prior.priorGroupSizes, (std::vector<int>{2}));
    EXPECT_EQ(run.console, "0\t0\t1\n0\t0\t3\n0\t1\t2\n");
}

// A gene may belong to several groups: b and B both resolve to index 1, and each group keeps it.
TEST(PriorInformationTest, SameNameInTwoGroups) {
    const PriorRun run = readPrior("2\t2\n1\tb\n2\tB\n", kGenes);
    EXPECT_EQ(run.prior.priorGroupMembers, (std::vector<std::vector<int>>{{1}, {1}}));
    EXPECT_EQ(run.console, "0\t0\t1\n1\t0\t1\n");
}

// Group 2 stays as an empty list, so group 3 keeps its index 2 instead of moving up.
TEST(PriorInformationTest, GroupWithoutEntriesHasSizeZero) {
    const PriorRun run = readPrior("3\t2\n1\ta\n3\tc\n", kGenes);
    EXPECT_EQ(run.prior.priorGroupCount, 3);
    EXPECT_EQ(run.prior.priorGroupSizes, (std::vector<int>{1, 0, 1}));
    EXPECT_EQ(run.prior.priorGroupMembers, (std::vector<std::vector<int>>{{0}, {}, {2}}));
    EXPECT_EQ(run.console, "0\t0\t0\n2\t0\t2\n");
}

// Group 1 holds a, zzz, b at positions 0, 1, 2. Dropping zzz leaves two members, yet b is still
// printed with position 2; in the same way c in group 2 is printed with position 1 after qqq.
TEST(PriorInformationTest, UnmatchedNamesAreLeftOutWithOneWarning) {
    const PriorRun run = readPrior("2\t5\n1\ta\n1\tzzz\n2\tqqq\n1\tb\n2\tc\n", kGenes);
    EXPECT_EQ(run.prior.priorGroupSizes, (std::vector<int>{2, 1}));
    EXPECT_EQ(run.prior.priorGroupMembers, (std::vector<std::vector<int>>{{0, 1}, {2}}));
    // j keeps counting over all entries of the group, matched or not.
    EXPECT_EQ(run.console, "0\t0\t0\n0\t2\t1\n1\t1\t2\n");
    EXPECT_EQ(countLines(run.warnings), 1) << run.warnings;
    EXPECT_NE(run.warnings.find(kName), std::string::npos) << run.warnings;
    EXPECT_NE(run.warnings.find("zzz"), std::string::npos) << run.warnings;
    EXPECT_NE(run.warnings.find("qqq"), std::string::npos) << run.warnings;
    // Two names are unmatched, and the 2 must stand alone, so a 12 or a 25 would not do. The file
    // name has no digit that could satisfy the search by accident.
    EXPECT_TRUE(std::regex_search(run.warnings, std::regex("(^|[^0-9])2([^0-9]|$)"))) << run.warnings;
}

TEST(PriorInformationTest, AllNamesUnmatched) {
    const PriorRun run = readPrior("1\t2\n1\tx\n1\ty\n", kGenes);
    EXPECT_EQ(run.prior.priorGroupSizes, (std::vector<int>{0}));
    // One group with an empty list, which is not the same as having no groups.
    EXPECT_EQ(run.prior.priorGroupMembers, (std::vector<std::vector<int>>{{}}));
    EXPECT_EQ(run.console, "");
    EXPECT_EQ(countLines(run.warnings), 1) << run.warnings;
}

// The second line would be rejected as an entry because its group field is no number, so accepting
// the file shows that parsing ends at the first line when no entries are declared.
TEST(PriorInformationTest, NoGroupsReadsNothingMore) {
    const PriorRun run = readPrior("0\t0\nthis line\tis never read\n0\tnor this\n", kGenes);
    EXPECT_EQ(run.prior.priorGroupCount, 0);
    EXPECT_TRUE(run.prior.priorGroupSizes.empty());
    EXPECT_TRUE(run.prior.priorGroupMembers.empty());
    EXPECT_EQ(run.console, "");
    EXPECT_EQ(run.warnings, "");
}

TEST(PriorInformationTest, LinesAfterTheLastEntryAreNeverRead) {
    const PriorRun run = readPrior("1\t1\n1\tc\nno tab here\n7\tb\n", kGenes);
    EXPECT_EQ(run.prior.priorGroupMembers, (std::vector<std::vector<int>>{{2}}));
}

// The carriage return must go from names as well as from numbers, or "a\r" would match no gene. A
// leading blank and a plus sign are accepted in the group field.
TEST(PriorInformationTest, CarriageReturnsAndBlanksInNumbers) {
    const PriorRun run = readPrior("2\t2\r\n 2\ta\r\n+1\tb\r\n", kGenes);
    EXPECT_EQ(run.prior.priorGroupMembers, (std::vector<std::vector<int>>{{1}, {0}}));
    EXPECT_EQ(run.console, "0\t0\t1\n1\t0\t0\n");
}

TEST(PriorInformationTest, NamesAreTakenWhole) {
    // The name runs to the line end: blanks and further tabs are part of it.
    const PriorRun run = readPrior("1\t3\n1\ta \n1\tb\tx\n1\tc\n", {"a", "b\tx", "c"});
    EXPECT_EQ(run.prior.priorGroupMembers, (std::vector<std::vector<int>>{{1, 2}}));
    // "a " with its trailing blank matches nothing but takes position 0, so the first printed
    // position is 1.
    EXPECT_EQ(run.console, "0\t1\t1\n0\t2\t2\n");
}

// The column also holds the name with an X appended, so neither a name cut to a fixed length nor a
// prefix match would give index 2 here.
TEST(PriorInformationTest, LongNamesAreMatchedWhole) {
    const std::string longName(5000, 'g');
    const PriorRun run = readPrior("1\t2\n1\t" + longName + "\n1\tb\n", {"b", longName + "X", longName});
    EXPECT_EQ(run.prior.priorGroupMembers, (std::vector<std::vector<int>>{{2, 0}}));
}

// ---------------------------------------------------------------------------
// Errors

struct PriorErrorCase {
    const char* what;
    std::string text;
    // Counted from 1 with the Q and M line included, so entry k stands on line k + 1.
    int line;
};

void PrintTo(const PriorErrorCase& c, std::ostream* os) { *os << c.what; }

class PriorInformationErrorTest : public testing::TestWithParam<PriorErrorCase> {};

TEST_P(PriorInformationErrorTest, FailureNamesFileAndLine) {
    const PriorErrorCase& c = GetParam();
    const std::string message = failureOf(c.text, kGenes);
    EXPECT_NE(message.find(kName), std::string::npos) << message;
    EXPECT_TRUE(namesLine(message, c.line)) << "expected line " << c.line << " in: " << message;
}

INSTANTIATE_TEST_SUITE_P(
    FirstLine, PriorInformationErrorTest,
    testing::Values(PriorErrorCase{"letters", "abc\t1\n1\ta\n", 1}, PriorErrorCase{"no tab", "1\n1\ta\n", 1},
                    PriorErrorCase{"second not a number", "1\tx\n1\ta\n", 1},
                    PriorErrorCase{"second empty", "1\t\n1\ta\n", 1},
                    PriorErrorCase{"negative groups", "-1\t1\n1\ta\n", 1},
                    PriorErrorCase{"negative entries", "1\t-1\n1\ta\n", 1},
                    PriorErrorCase{"blank first line", "\n1\ta\n", 1}));

INSTANTIATE_TEST_SUITE_P(
    Entries, PriorInformationErrorTest,
    testing::Values(PriorErrorCase{"group 0", "2\t2\n1\ta\n0\tb\n", 3},
                    PriorErrorCase{"group above Q", "2\t1\n3\ta\n", 2},
                    PriorErrorCase{"negative group", "2\t1\n-1\ta\n", 2},
                    PriorErrorCase{"empty group field", "2\t1\n\ta\n", 2},
                    PriorErrorCase{"group with no groups declared", "0\t1\n1\ta\n", 2},
                    PriorErrorCase{"missing tab", "2\t2\n1\ta\n2 b\n", 3},
                    PriorErrorCase{"blank entry line", "1\t2\n1\ta\n\n1\tb\n", 3},
                    // The third entry is missing where line 4 should be.
                    PriorErrorCase{"fewer entry lines", "2\t3\n1\ta\n2\tb\n", 4},
                    PriorErrorCase{"no entry lines", "1\t1\n", 2}));

TEST(PriorInformationErrorTest, EmptyFileNamesTheFile) {
    const std::string message = failureOf("", kGenes);
    EXPECT_NE(message.find(kName), std::string::npos) << message;
}

// ---------------------------------------------------------------------------
// Reading by path

TEST(PriorInformationPathTest, PrintsThePathThenTheMatches) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "darvolune-prior-test";
    std::filesystem::create_directories(dir);
    {
        // The inner scope closes the file before it is read; until then the text could still sit
        // in the stream's buffer.
        FilePtr out(std::fopen((dir / "x_prior.txt").c_str(), "wb"), &std::fclose);
        ASSERT_TRUE(out);
        std::fputs("1\t1\n1\tB\n", out.get());
    }
    // The directory is a plain prefix joined without a separator: "x_" and "prior.txt" together
    // name the file x_prior.txt created above.
    const std::string workingDir = (dir / "x_").string();
    MemoryConsole console;
    const PriorInformation prior = readPriorInformation(workingDir, "prior.txt", kGenes, console.console());
    EXPECT_EQ(prior.priorGroupMembers, (std::vector<std::vector<int>>{{1}}));
    EXPECT_EQ(console.text(), "priorInfo: " + workingDir + "prior.txt\n0\t0\t1\n");
    std::filesystem::remove_all(dir);
}

TEST(PriorInformationPathTest, FileThatCannotBeOpened) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "darvolune-prior-test-missing";
    // A directory left by an earlier run could hold the file, so it is removed first.
    std::filesystem::remove_all(dir);
    const std::string workingDir = dir.string() + "/";
    MemoryConsole console;
    try {
        readPriorInformation(workingDir, "prior.txt", kGenes, console.console());
        ADD_FAILURE() << "a missing file was read";
    } catch (const Failure& failure) {
        EXPECT_NE(std::string(failure.what()).find(workingDir + "prior.txt"), std::string::npos) << failure.what();
        EXPECT_EQ(failure.status(), 1);
    }
    // The path line is printed even though the file cannot be opened.
    EXPECT_EQ(console.text(), "priorInfo: " + workingDir + "prior.txt\n");
}

}  // namespace
}  // namespace darvolune
