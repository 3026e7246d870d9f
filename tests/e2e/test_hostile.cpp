// Hostile input: files as spreadsheets, instruments and other tools leave them, broken
// on purpose, and working folders and result paths that cannot take a result. Every
// case ends with a clear message and a non-zero status, or with a correct result; never
// with a signal, a hang, a flood of text or a half-written file.
#include <linux/fs.h>
#include <sys/ioctl.h>

#include <functional>
#include <regex>

#include "../support/encodings.hpp"
#include "harness.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define HOSTILE_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HOSTILE_ADDRESS_SANITIZER 1
#endif
#endif

namespace e2e {
namespace {

using namespace std::string_literals;

// The sanitizer reserves terabytes of address space for itself, so a limit on the
// address space only works in a build without it.
#ifdef HOSTILE_ADDRESS_SANITIZER
constexpr bool kCanLimitAddressSpace = false;
#else
constexpr bool kCanLimitAddressSpace = true;
#endif
// Far below what an allocation sized by a stated count would need, far above what
// reading the content takes (a 100 MB line needs about 300 MB).
constexpr long long kAddressSpaceLimit = 1536LL << 20;
constexpr std::size_t kHundredMegabytes = 100'000'000;
// A message is a few lines, not an echo of the input.
constexpr std::size_t kMaxMessageBytes = 4096;

const std::string kHeader = "ID\tNAME\tx\ty\n";
const std::string kRows =
    "a1\tgene a1\t0\t0\n"
    "b1\tgene b1\t10\t10\n"
    "a2\tgene a2\t2\t0\n"
    "b2\tgene b2\t12\t10\n"
    "a3\tgene a3\t1\t3\n"
    "b3\tgene b3\t11\t13\n";
const std::string kPlain = "6\t2\n" + kHeader + kRows;

const std::vector<std::string> kKmeans = {"1", "w/", "data.txt", "k", "2", "3", "1"};
const std::vector<std::string> kPenalized = {"1", "w/", "data.txt", "p", "2", "3", "1", "1"};
const std::vector<std::string> kWeighted = {"1", "w/", "data.txt", "w", "2", "3", "1", "1", "0.5", "1", "prior.txt"};
const std::vector<std::string> kEstimation = {"2", "w/", "data.txt", "p", "1", "2", "0.5", "1", "2", "2", "1", "1"};

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

std::string randomBytes(std::size_t size, std::uint64_t seed) {
    TestRandom random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random.bits() & 0xFF);
    return bytes;
}

RunOptions hostileOptions(bool limitAddressSpace = false) {
    RunOptions options;
    options.timeoutSeconds = 120.0;
    if (limitAddressSpace && kCanLimitAddressSpace) options.addressSpaceLimit = kAddressSpaceLimit;
    return options;
}

// The names a run adds to w/ beside the given inputs.
std::vector<std::string> newNames(const Workspace& ws, const std::vector<std::string>& inputs) {
    std::vector<std::string> added;
    for (const std::string& name : ws.names()) {
        if (std::find(inputs.begin(), inputs.end(), name) == inputs.end()) added.push_back(name);
    }
    return added;
}

// The result file name of a command, from a run on the plain data in a scratch folder.
std::string resultNameOf(const std::vector<std::string>& args) {
    Workspace ws;
    ws.write("w/data.txt", kPlain);
    ws.write("w/prior.txt", "1\t2\n1\ta1\n1\ta2\n");
    const RunResult r = ws.run(args, hostileOptions());
    if (!exitedWith(r, 0)) throw std::runtime_error("the plain run failed: " + r.describe());
    const std::vector<std::string> added = newNames(ws, {"data.txt", "prior.txt"});
    if (added.size() != 1) throw std::runtime_error("the plain run wrote " + std::to_string(added.size()) + " files");
    return added.front();
}

// A refused run: the status, the message parts, a short standard error and nothing
// written beside the inputs.
void expectRefused(const RunResult& r, const Workspace& ws, const std::vector<std::string>& inputs,
                   const std::vector<std::string>& messages) {
    EXPECT_TRUE(exitedWith(r, 1));
    for (const std::string& m : messages) EXPECT_TRUE(contains(r.err, m)) << "missing '" << m << "' in:\n" << r.err;
    EXPECT_LT(r.err.size(), kMaxMessageBytes) << r.err.substr(0, 400);
    EXPECT_EQ(newNames(ws, inputs), std::vector<std::string>{});
}

// ---------------------------------------------------------------------------
// The data file

struct DataCase {
    const char* name;
    std::function<std::string()> content;
    int status;                         // 0: a result, 1: refused
    std::vector<std::string> messages = {};  // parts of standard error
    // For a result: the data it must equal (same result file and console), if any.
    std::function<std::string()> sameAs = nullptr;
    bool limitAddressSpace = false;
    std::function<void(const std::string& result)> check = nullptr;
};

void PrintTo(const DataCase& c, std::ostream* os) { *os << c.name; }

class HostileDataFile : public ::testing::TestWithParam<DataCase> {};

TEST_P(HostileDataFile, ClearMessageOrCorrectResult) {
    const DataCase& c = GetParam();
    Workspace ws;
    ws.write("w/data.txt", c.content());
    const RunResult r = ws.run(kKmeans, hostileOptions(c.limitAddressSpace));
    ASSERT_TRUE(endedNormally(r));
    if (c.status != 0) {
        expectRefused(r, ws, {"data.txt"}, c.messages);
        EXPECT_FALSE(contains(r.out, "ifound")) << "the run went on after the refusal";
        return;
    }
    ASSERT_TRUE(exitedWith(r, 0));
    for (const std::string& m : c.messages) EXPECT_TRUE(contains(r.err, m)) << "missing '" << m << "' in:\n" << r.err;
    EXPECT_LT(r.err.size(), kMaxMessageBytes) << r.err.substr(0, 400);
    const std::string name = "k_k2_EMnum3_seed1_data.txt";
    ASSERT_EQ(newNames(ws, {"data.txt"}), std::vector<std::string>{name});
    const std::string result = ws.read("w/" + name);
    EXPECT_TRUE(wellFormedResult(result, 6, 2, 2));
    if (c.check) c.check(result);
    if (c.sameAs) {
        Workspace reference;
        reference.write("w/data.txt", c.sameAs());
        const RunResult expected = reference.run(kKmeans, hostileOptions());
        ASSERT_TRUE(exitedWith(expected, 0));
        EXPECT_EQ(result, reference.read("w/" + name));
        EXPECT_EQ(r.out, expected.out);
    }
}

std::string hundredMegabyteLine() { return std::string(kHundredMegabytes, 'x'); }

INSTANTIATE_TEST_SUITE_P(
    Table, HostileDataFile,
    ::testing::Values(
        DataCase{"empty_file", [] { return std::string(); }, 1, {"w/data.txt: the file is empty"}},
        DataCase{"binary_garbage", [] { return randomBytes(1 << 16, 11); }, 1, {"w/data.txt, line "}},
        DataCase{"zero_bytes_only", [] { return std::string(4096, '\0'); }, 1, {"w/data.txt, line 1: expected the number"}},
        DataCase{"rows_10_to_the_12", [] { return "1000000000000\t2\n" + kHeader + kRows; }, 1,
                 {"w/data.txt, line 1: the sizes", "are too large"}, {}, true},
        DataCase{"columns_10_to_the_12", [] { return "6\t1000000000000\n" + kHeader + kRows; }, 1,
                 {"w/data.txt, line 1: the sizes", "are too large"}, {}, true},
        // Within the range of a count, but far beyond the content: nothing is allocated
        // for the stated rows before they arrive.
        DataCase{"rows_two_billion", [] { return "2000000000\t2\n" + kHeader + kRows; }, 1,
                 {"w/data.txt, line 9: the file ends after 6 data rows; line 1 states 2000000000"}, {}, true},
        DataCase{"columns_two_billion", [] { return "6\t2000000000\n" + kHeader + kRows; }, 1,
                 {"w/data.txt, line 2: the header holds 2 column labels, line 1 states 2000000000"}, {}, true},
        DataCase{"negative_rows", [] { return "-6\t2\n" + kHeader + kRows; }, 1,
                 {"w/data.txt, line 1: expected the number of objects"}},
        DataCase{"negative_columns", [] { return "6\t-2\n" + kHeader + kRows; }, 1,
                 {"w/data.txt, line 1: expected the number of objects"}},
        DataCase{"zero_rows", [] { return "0\t2\n" + kHeader + kRows; }, 1,
                 {"w/data.txt, line 1: expected the number of objects"}},
        DataCase{"truncated_mid_row", [] { return kPlain.substr(0, kPlain.size() - 4); }, 1,
                 {"w/data.txt, line 8: the row of 'b3' ends after 1 values; 2 are expected"}},
        // One line of 100 MB without a line feed: refused, and the message quotes only
        // its beginning.
        DataCase{"line_of_100_MB", hundredMegabyteLine, 1, {"w/data.txt, line 1: expected the number", "xxx..."}, {},
                 true},
        // 10^9 rows of one value stated, then one row of 100 MB: the content disproves
        // the count before storage for it is taken.
        DataCase{"row_of_100_MB_after_a_huge_count",
                 [] { return "1000000000\t1\nID\tNAME\tx\ng\t" + std::string(kHundredMegabytes, 'a') + "\t1\n"; }, 1,
                 {"w/data.txt, line 4: the file ends after 1 data rows; line 1 states 1000000000"}, {}, true},
        // An annotation of 100 MB is read and written whole.
        DataCase{"annotation_of_100_MB",
                 [] { return replaceAll(kPlain, "gene b2", std::string(kHundredMegabytes, 'n')); }, 0, {},
                 {}, true,
                 [](const std::string& result) {
                     std::size_t longest = 0;
                     for (const std::string& line : splitLines(result)) {
                         const std::vector<std::string> fields = splitFields(line);
                         if (fields.size() > 2) longest = std::max(longest, fields[2].size());
                     }
                     EXPECT_EQ(longest, kHundredMegabytes);
                 }},
        // A zero byte ends a text; a value field converts up to it.
        DataCase{"zero_bytes_in_fields",
                 [] {
                     std::string text = replaceAll(kPlain, "a1\tgene a1\t0\t0", "a1\0zz\tgene\0a1\t0\0x\t0"s);
                     return replaceAll(text, "\tx\t", "\tx\0q\t"s);
                 },
                 0, {}, [] { return replaceAll(kPlain, "a1\tgene a1", "a1\tgene"); }},
        DataCase{"crlf_line_ends", [] { return replaceAll(kPlain, "\n", "\r\n"); }, 0, {}, [] { return kPlain; }},
        DataCase{"lone_cr_line_ends", [] { return replaceAll(kPlain, "\n", "\r"); }, 1,
                 {"w/data.txt: the file has no line feeds", "carriage returns only"}},
        DataCase{"byte_order_mark", [] { return "\xEF\xBB\xBF" + kPlain; }, 0, {}, [] { return kPlain; }},
        DataCase{"byte_order_mark_and_crlf", [] { return "\xEF\xBB\xBF" + replaceAll(kPlain, "\n", "\r\n"); }, 0, {},
                 [] { return kPlain; }},
        DataCase{"byte_order_mark_before_a_plain_table", [] { return "\xEF\xBB\xBF" + kHeader + kRows; }, 0, {},
                 [] { return kHeader + kRows; }},
        // A header wider than d: its labels after the d-th are dropped (the result's
        // header is as wide as its rows); tabs ending it add none.
        DataCase{"header_wider_than_its_rows", [] { return replaceAll(kPlain, "\tx\ty\n", "\tx\ty\tz\tw\t\n"); }, 0,
                 {"w/data.txt, line 2: the header holds more than the 2 column labels line 1 states; the labels after "
                  "the 2nd were ignored"},
                 [] { return kPlain; }},
        DataCase{"header_ending_in_tabs", [] { return replaceAll(kPlain, "\tx\ty\n", "\tx\ty\t\t\n"); }, 0, {},
                 [] { return kPlain; },
                 false, [](const std::string& result) { EXPECT_TRUE(startsWith(result, "originalid\tgeneID\tannotation\tclustID\tx\ty\t\n")); }},
        DataCase{"lines_after_the_last_row", [] { return kPlain + "\n\nc1\tgene c1\t5\t5\n" + std::string(100000, 'z'); }, 0,
                 {"w/data.txt: more lines follow the last of the 6 data rows that line 1 states; they were ignored"},
                 [] { return kPlain; }},
        // Plain tables as other tools write them read as the file with sizes (with an
        // empty annotation where they have none) or are refused naming the line.
        DataCase{"comma_separated_table", [] { return replaceAll(kHeader + kRows, "\t", ","); }, 0,
                 {"w/data.txt: comma-separated table, 6 rows, 2 samples"}, [] { return kPlain; }},
        DataCase{"no_heading_for_the_identifiers_and_quotes",
                 [] {
                     return "\"x\"\t\"y\"\n" + std::regex_replace(kRows, std::regex("([ab][123])\tgene [ab][123]"), "\"$1\"");
                 },
                 0, {"no heading for the identifiers"},
                 [] { return std::regex_replace(kPlain, std::regex("\tgene [ab][123]"), "\t"); }},
        DataCase{"table_row_shifted_by_a_field",
                 [] { return "x\ty\n" + std::regex_replace(kRows, std::regex("\tgene [ab][12]"), "") ; }, 1,
                 {"w/data.txt, line 6: the row of 'a3' has 4 fields; the rows of this table have 3"}},
        DataCase{"series_matrix",
                 [] {
                     return "!Series_title\t\"x\"\n!series_matrix_table_begin\n\"ID_REF\"\t\"x\"\t\"y\"\n" +
                            std::regex_replace(kRows, std::regex("\tgene [ab][123]"), "") + "!series_matrix_table_end\n";
                 },
                 0, {"w/data.txt: GEO series matrix"},
                 [] { return std::regex_replace(kPlain, std::regex("\tgene [ab][123]"), "\t"); }},
        DataCase{"missing_words_as_empty_cells",
                 [] { return replaceAll(replaceAll(kPlain, "b1\tgene b1\t10", "b1\tgene b1\t#N/A"), "\t13\n", "\tnull\n"); },
                 0, {}, [] { return replaceAll(replaceAll(kPlain, "b1\tgene b1\t10", "b1\tgene b1\t"), "\t13\n", "\t\n"); }},
        DataCase{"semicolon_separated_table", [] { return replaceAll(kHeader + kRows, "\t", ";"); }, 1,
                 {"w/data.txt, line 1: the header is separated by semicolons"}},
        DataCase{"comment_line_first", [] { return "# exported\n" + kPlain; }, 1,
                 {"w/data.txt, line 1: the line starts with '#'"}},
        DataCase{"size_line_with_a_comma", [] { return replaceAll(kPlain, "6\t2\n", "6,2\n"); }, 1,
                 {"w/data.txt, line 1: expected the number", "commas but no tab"}},
        DataCase{"header_only_table", [] { return kHeader; }, 1,
                 {"w/data.txt, line 2: the table has a header (line 1) but no data rows"}},
        DataCase{"table_row_without_its_annotation", [] { return kHeader + replaceAll(kRows, "a2\tgene a2\t", "a2\t"); }, 1,
                 {"w/data.txt, line 4: the row of 'a2' has 3 fields; the rows of this table have 4"}},
        DataCase{"csv_row_with_a_field_more", [] { return replaceAll(replaceAll(kHeader + kRows, "\t", ","), "12,10", "12,10,9"); },
                 1, {"w/data.txt, line 5: the row of 'b2' has 5 fields"}},
        DataCase{"csv_quote_without_its_end", [] { return replaceAll(replaceAll(kHeader + kRows, "\t", ","), "gene b3", "\"gene b3"); },
                 1, {"w/data.txt, line 7, field 2: a quoted field has no closing quote"}},
        DataCase{"series_matrix_cut_short",
                 [] { return "!Series_title\t\"x\"\n!series_matrix_table_begin\nID_REF\tx\ty\na1\t0\t0\nb1\t10\t10\n"; }, 1,
                 {"w/data.txt, line 6: the file ends before the line !series_matrix_table_end"}},
        // Stored text: compressed or UTF-16, found from the first bytes whatever the name.
        DataCase{"gzip", [] { return encodings::gzipMember(kPlain); }, 0, {}, [] { return kPlain; }},
        DataCase{"gzip_members_with_empty_ones",
                 [] { return encodings::gzipMember("") + encodings::gzipMembers(kPlain, {1, 7, 7, 30}) + encodings::gzipMember(""); },
                 0, {}, [] { return kPlain; }},
        DataCase{"gzip_byte_order_mark_and_crlf",
                 [] { return encodings::gzipMember("\xEF\xBB\xBF" + replaceAll(kPlain, "\n", "\r\n")); }, 0, {},
                 [] { return kPlain; }},
        DataCase{"utf16le_spreadsheet_unicode_text", [] { return encodings::utf16le(replaceAll(kPlain, "\n", "\r\n")); },
                 0, {}, [] { return kPlain; }},
        DataCase{"utf16be_plain_table", [] { return encodings::utf16be(kHeader + kRows); }, 0, {},
                 [] { return kHeader + kRows; }},
        DataCase{"gzip_cut_short", [] { const std::string z = encodings::gzipMember(kPlain); return z.substr(0, z.size() / 2); },
                 1, {"w/data.txt: ", "the gzip-compressed data is cut short", "an incomplete download or copy?"}},
        // Every row is there, but the stream's end is not: refused all the same.
        DataCase{"gzip_without_its_trailer",
                 [] { const std::string z = encodings::gzipMember(kPlain); return z.substr(0, z.size() - 8); }, 1,
                 {"w/data.txt: read error: the gzip-compressed data is cut short", ", in line 9"}},
        DataCase{"gzip_check_sum_wrong",
                 [] { std::string z = encodings::gzipMember(kPlain); z[z.size() - 8] ^= 1; return z; }, 1,
                 {"w/data.txt: read error: the gzip-compressed data is corrupt", "incorrect data check"}},
        DataCase{"gzip_then_other_bytes", [] { return encodings::gzipMember(kPlain) + kRows; }, 1,
                 {"w/data.txt: read error: the file goes on after the end of its gzip-compressed data"}},
        DataCase{"gzip_random_after_the_magic", [] { return "\x1F\x8B"s + randomBytes(4096, 13); }, 1,
                 {"w/data.txt: ", "the gzip-compressed data is corrupt"}},
        DataCase{"utf16_odd_byte_count", [] { return encodings::utf16le(kPlain) + "\n"; }, 1,
                 {"w/data.txt: read error: the UTF-16 text has an odd number of bytes"}},
        DataCase{"utf16_unpaired_surrogate",
                 [] { return encodings::utf16le(kPlain).insert(2 * 40, "\x00\xDC"s); }, 1,
                 {"w/data.txt: ", "unpaired surrogate (code unit DC00)"}},
        DataCase{"utf32_byte_order_mark", [] { return "\xFF\xFE\0\0"s + encodings::convert(kPlain, "UTF-32LE"); }, 1,
                 {"w/data.txt: cannot be read: the text is UTF-32", "save it as UTF-8"}},
        DataCase{"utf16_without_byte_order_mark", [] { return encodings::convert(kPlain, "UTF-16LE"); }, 1,
                 {"w/data.txt: cannot be read: the text looks like UTF-16LE without a byte order mark"}},
        DataCase{"xz_compressed", [] { return "\xFD" "7zXZ\0\0\0\x04"s + randomBytes(200, 14); }, 1,
                 {"w/data.txt: cannot be read: the file is compressed with xz, which is not read"}},
        DataCase{"spreadsheet_workbook", [] { return "PK\x03\x04\x14\0\x06\0"s + randomBytes(2000, 15); }, 1,
                 {"w/data.txt: cannot be read: the file is a zip archive", ".xlsx"}},
        // Identifiers need not be unique: rows are told apart by their position.
        DataCase{"duplicated_identifiers",
                 [] {
                     std::string text = kPlain;
                     for (const char* id : {"a1\t", "b1\t", "a2\t", "b2\t", "a3\t", "b3\t"}) text = replaceAll(text, id, "g\t");
                     return text;
                 },
                 0, {}, {}, false,
                 [](const std::string& result) {
                     std::vector<int> groups = groupsByObject(result);
                     ASSERT_EQ(groups.size(), 6u);
                     // The two blobs, whatever their numbers.
                     EXPECT_EQ(groups[0], groups[2]);
                     EXPECT_EQ(groups[0], groups[4]);
                     EXPECT_EQ(groups[1], groups[3]);
                     EXPECT_EQ(groups[1], groups[5]);
                     EXPECT_NE(groups[0], groups[1]);
                     for (const std::string& line : splitLines(result)) {
                         if (!startsWith(line, "originalid")) {
                             EXPECT_EQ(splitFields(line).at(1), "g") << line;
                         }
                     }
                 }}),
    [](const ::testing::TestParamInfo<DataCase>& info) { return std::string(info.param.name); });

// A decompression bomb: 2 MB of gzip members that inflate to one line of 2 GB. The line
// cannot be held within the limit: a message and status 1, no result and no crash.
TEST(HostileDataPath, GzipBombOfOneLine) {
    if (!kCanLimitAddressSpace) GTEST_SKIP() << "the address space cannot be limited under the sanitizer";
    const std::string member = encodings::gzipMember(std::string(std::size_t{1} << 20, 'x'), 9);
    std::string bomb;
    bomb.reserve(member.size() * 2048);
    for (int i = 0; i < 2048; ++i) bomb += member;
    Workspace ws;
    ws.write("w/data.txt", bomb);
    const RunResult r = ws.run(kKmeans, hostileOptions(true));
    ASSERT_TRUE(endedNormally(r));
    expectRefused(r, ws, {"data.txt"}, {"out of memory"});
}

TEST(HostileDataPath, FolderGivenAsTheDataFile) {
    Workspace ws;
    fs::create_directories(ws / "w" / "data.txt");
    const RunResult r = ws.run(kKmeans, hostileOptions());
    ASSERT_TRUE(endedNormally(r));
    expectRefused(r, ws, {"data.txt"}, {"w/data.txt: cannot be read: Is a directory"});
}

// ---------------------------------------------------------------------------
// Values near the end of the double range: distances and centres overflow to infinity,
// yet every run ends with a complete, well-formed result, the same on every thread count.

TEST(ExtremeValues, ResultsStayDefinedOnEveryMethod) {
    const std::string data =
        "8\t3\n"
        "ID\tNAME\tx\ty\tz\n"
        "h1\tmax\t1.7976931348623157e308\t1e308\t-1e308\n"
        "h2\tneg\t-1e308\t-1.7976931348623157e308\t1e308\n"
        "h3\tmix\t1e308\t1\t\n"
        "h4\thalf\t\t-1e308\t1e308\n"
        "n1\tplain\t1\t2\t3\n"
        "n2\tplain\t1.5\t2.5\t3.5\n"
        "t1\ttiny\t4.9e-324\t1e-308\t-2.2250738585072014e-308\n"
        "o1\tover\t1e309\t-1e309\t0\n";  // beyond the range: missing, with a warning
    struct Command {
        const char* name;
        std::vector<std::string> args;
        int groups;  // of a routine 1 result; 0 for the estimation report
    };
    const std::vector<Command> commands = {
        {"kmeans", {"1", "w/", "data.txt", "k", "3", "5", "1"}, 3},
        {"kmedoids", {"1", "w/", "data.txt", "m", "3", "5", "1"}, 3},
        {"penalized", {"1", "w/", "data.txt", "p", "3", "5", "1", "1"}, 4},
        {"weighted", {"1", "w/", "data.txt", "w", "3", "5", "1", "1", "0.5", "1", "prior.txt"}, 4},
        {"estimation", {"2", "w/", "data.txt", "p", "1", "3", "0.5", "2", "3", "3", "1", "2"}, 0},
    };
    for (const Command& c : commands) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> outputs;
        for (const char* threads : {"1", "4"}) {
            Workspace ws;
            ws.write("w/data.txt", data);
            ws.write("w/prior.txt", "2\t3\n1\th1\n1\th2\n2\tn1\n");
            std::vector<std::string> args = {"--threads", threads};
            args.insert(args.end(), c.args.begin(), c.args.end());
            const RunResult r = ws.run(args, hostileOptions());
            ASSERT_TRUE(exitedWith(r, 0));
            EXPECT_TRUE(contains(r.err, "2 values are not finite numbers and were read as missing")) << r.err;
            const std::vector<std::string> added = newNames(ws, {"data.txt", "prior.txt"});
            ASSERT_EQ(added.size(), 1u);
            const std::string result = ws.read("w/" + added.front());
            if (c.groups > 0) {
                EXPECT_TRUE(wellFormedResult(result, 8, 3, c.groups));
            } else {
                // One header line and three rows (mean, spread, scattered count) per K.
                EXPECT_EQ(splitLines(result).size(), 1u + 3u * 3u) << result;
            }
            outputs.push_back(r.out + "\n--- result ---\n" + result);
        }
        EXPECT_EQ(outputs[0], outputs[1]) << "the result depends on the thread count";
    }
}

// ---------------------------------------------------------------------------
// Arguments. A value that would give nonsense is refused before the data file is read
// (the banner and the first four echo lines are out, nothing else); a value that keeps
// its documented but surprising meaning gets one warning; a routine and method that
// select nothing keep their echo and end with exit status 2 and the list of what there is.

struct ArgumentCase {
    const char* name;
    std::vector<std::string> args;
    int status;                          // 1: refused; 2: selects nothing; 0: runs
    std::vector<std::string> messages;   // each once on standard error; none: it is empty
    std::vector<std::string> files = {};  // what a run adds to w/
};

void PrintTo(const ArgumentCase& c, std::ostream* os) { *os << c.name; }

class HostileArguments : public ::testing::TestWithParam<ArgumentCase> {};

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

TEST_P(HostileArguments, RefusedWarnedOrListed) {
    const ArgumentCase& c = GetParam();
    Workspace ws;
    ws.write("w/data.txt", kPlain);
    ws.write("w/prior.txt", "1\t2\n1\ta1\n1\ta2\n");
    const RunResult r = ws.run(c.args, std::string("1\n2\n"));
    ASSERT_TRUE(exitedWith(r, c.status));
    for (const std::string& m : c.messages) EXPECT_EQ(occurrences(r.err, m), 1u) << "'" << m << "' in:\n" << r.err;
    if (c.messages.empty()) {
        EXPECT_EQ(r.err, "");
    }
    EXPECT_LT(r.err.size(), kMaxMessageBytes) << r.err.substr(0, 400);
    EXPECT_EQ(newNames(ws, {"data.txt", "prior.txt"}), c.files);
    const std::string method = c.args[3].substr(0, 1);
    if (c.status == 1) {
        // Before the data file is read: no size line, no "Failed reading".
        EXPECT_TRUE(startsWith(r.err, "darvolune: ")) << r.err;
        EXPECT_TRUE(r.out.size() >= method.size() + 15 &&
                    r.out.compare(r.out.size() - method.size() - 15, std::string::npos, "\nclustMethod: " + method + "\n") == 0)
            << r.out;
        EXPECT_FALSE(contains(r.out, "A data matrix") || contains(r.out, "Failed")) << r.out;
        EXPECT_EQ(r.stdinConsumed, 0);
    } else if (c.status == 2) {
        // The echo stays as it was: it ends with the size line and an empty line.
        EXPECT_TRUE(r.out.size() > 30 && r.out.compare(r.out.size() - 24, std::string::npos, "successfully read in!!\n\n") == 0)
            << r.out;
        EXPECT_TRUE(contains(r.err, "selects nothing; nothing was computed")) << r.err;
        EXPECT_TRUE(contains(r.err, "routines 2 and 3, method p: the estimation of K and lambda\n")) << r.err;
    }
}

const std::string kTooFarToCount = "is not a finite number";

INSTANTIATE_TEST_SUITE_P(
    Table, HostileArguments,
    ::testing::Values(
        // Not-a-number or infinite: refused, naming the argument.
        ArgumentCase{"K_inf", {"1", "w/", "data.txt", "k", "inf", "3", "1"}, 1,
                     {"K = 'inf' (argument 5) is not a finite number"}},
        ArgumentCase{"K_nan_kmedoids", {"1", "w/", "data.txt", "m", "nan", "3", "1"}, 1,
                     {"K = 'nan' (argument 5) " + kTooFarToCount}},
        ArgumentCase{"EMnum_1e999", {"1", "w/", "data.txt", "k", "2", "1e999", "1"}, 1,
                     {"EMnum = '1e999' (argument 6) " + kTooFarToCount}},
        ArgumentCase{"seed_minus_infinity", {"1", "w/", "data.txt", "k", "2", "3", "-Infinity"}, 1,
                     {"seed = '-Infinity' (argument 7) " + kTooFarToCount}},
        ArgumentCase{"lambda_nan", {"1", "w/", "data.txt", "p", "2", "3", "1", "nan"}, 1,
                     {"lambda = 'nan' (argument 8) " + kTooFarToCount}},
        ArgumentCase{"lambda_1e999_weighted", {"1", "w/", "data.txt", "w", "2", "3", "1", "1e999", "0.5", "1", "prior.txt"},
                     1, {"lambda = '1e999' (argument 8) " + kTooFarToCount}},
        ArgumentCase{"alpha_inf", {"1", "w/", "data.txt", "w", "2", "3", "1", "1", "inf", "1", "prior.txt"}, 1,
                     {"alpha = 'inf' (argument 9) " + kTooFarToCount}},
        ArgumentCase{"tau_nan", {"1", "w/", "data.txt", "w", "2", "3", "1", "1", "0.5", "NAN", "prior.txt"}, 1,
                     {"tau = 'NAN' (argument 10) " + kTooFarToCount}},
        ArgumentCase{"min_k_nan", {"2", "w/", "data.txt", "p", "nan", "2", "0.5", "1", "2", "2", "1", "1"}, 1,
                     {"min_k = 'nan' (argument 5) " + kTooFarToCount}},
        ArgumentCase{"max_k_inf", {"2", "w/", "data.txt", "p", "1", "inf", "0.5", "1", "2", "2", "1", "1"}, 1,
                     {"max_k = 'inf' (argument 6) " + kTooFarToCount}},
        ArgumentCase{"min_lambda_minus_inf", {"2", "w/", "data.txt", "p", "1", "2", "-inf", "1", "2", "2", "1", "1"}, 1,
                     {"min_lambda = '-inf' (argument 7) " + kTooFarToCount}},
        ArgumentCase{"max_lambda_1e999", {"2", "w/", "data.txt", "p", "1", "2", "0.5", "1e999", "2", "2", "1", "1"}, 1,
                     {"max_lambda = '1e999' (argument 8) " + kTooFarToCount}},
        ArgumentCase{"int_lambda_nan", {"2", "w/", "data.txt", "p", "1", "2", "0.5", "1", "nan", "2", "1", "1"}, 1,
                     {"int_lambda = 'nan' (argument 9) " + kTooFarToCount}},
        ArgumentCase{"estimation_EMnum_inf", {"2", "w/", "data.txt", "p", "1", "2", "0.5", "1", "2", "inf", "1", "1"}, 1,
                     {"EMnum = 'inf' (argument 10) " + kTooFarToCount}},
        ArgumentCase{"estimation_seed_1e400", {"3", "w/", "data.txt", "p", "1", "2", "0.5", "1", "2", "2", "1e400", "1"},
                     1, {"seed = '1e400' (argument 11) " + kTooFarToCount}},
        ArgumentCase{"CVnum_nan", {"2", "w/", "data.txt", "p", "1", "2", "0.5", "1", "2", "2", "1", "nan(7)"}, 1,
                     {"CVnum = 'nan(7)' (argument 12) " + kTooFarToCount}},
        // Refused before the data file is even opened.
        ArgumentCase{"refused_before_a_missing_data_file", {"1", "w/", "missing.txt", "k", "inf", "3", "1"}, 1,
                     {"K = 'inf' (argument 5) " + kTooFarToCount}},
        // A negative alpha gives negative weights.
        ArgumentCase{"alpha_negative", {"1", "w/", "data.txt", "w", "2", "3", "1", "1", "-0.5", "1", "prior.txt"}, 1,
                     {"alpha = -0.5: alpha must be at least 0"}},
        // Accepted as documented, with one warning.
        ArgumentCase{"EMnum_0", {"1", "w/", "data.txt", "k", "2", "0", "1"}, 0,
                     {"warning: EMnum = 0: below 1, one random start is made"}, {"k_k2_EMnum0_seed1_data.txt"}},
        ArgumentCase{"EMnum_negative_estimation", {"2", "w/", "data.txt", "p", "1", "2", "0.5", "1", "2", "-3", "1", "1"}, 0,
                     {"warning: EMnum = -3: below 1, one random start is made"},
                     {"parEst_p_k1_2_lambda0.5_1._2._EMnum-3_CVnum1_data.txt"}},
        ArgumentCase{"lambda_0", {"1", "w/", "data.txt", "p", "2", "3", "1", "0"}, 0,
                     {"warning: lambda = 0: a penalty at or below 0 is never more than a distance, so every gene is "
                      "scattered except the last one of each cluster"},
                     {"p_k2_lambda0._EMnum3_seed1_data.txt"}},
        ArgumentCase{"lambda_negative_weighted", {"1", "w/", "data.txt", "w", "2", "3", "1", "-2", "0.5", "1", "prior.txt"},
                     0, {"warning: lambda = -2: a penalty at or below 0"},
                     {"w_k2_lambda-2._alpha0.5_tau1._EMnum3_seed1_data.txt"}},
        ArgumentCase{"max_k_below_min_k", {"2", "w/", "data.txt", "p", "2", "1", "0.5", "1", "2", "2", "1", "1"}, 0,
                     {"warning: max_k = 1 is below min_k = 2: no K is tried, and the report holds only its header line"},
                     {"parEst_p_k2_1_lambda0.5_1._2._EMnum2_CVnum1_data.txt"}},
        ArgumentCase{"min_lambda_above_max_lambda", {"2", "w/", "data.txt", "p", "1", "2", "1", "0.5", "2", "2", "1", "1"},
                     0, {"warning: min_lambda = 1 is above max_lambda = 0.5: the lambda grid runs downwards, from 1 to 0.5"},
                     {"parEst_p_k1_2_lambda1._0.5_2._EMnum2_CVnum1_data.txt"}},
        ArgumentCase{"lambda_grid_from_0", {"2", "w/", "data.txt", "p", "1", "2", "0", "1", "2", "2", "1", "1"}, 0,
                     {"warning: min_lambda = 0: the lambda grid reaches 0 or below; there a penalty at or below 0"},
                     {"parEst_p_k1_2_lambda0._1._2._EMnum2_CVnum1_data.txt"}},
        // A method word is read by its first letter; a word that is not that method's
        // name says which method runs.
        ArgumentCase{"method_kmedoids", {"1", "w/", "data.txt", "kmedoids", "2", "3", "1"}, 0,
                     {"warning: clustMethod 'kmedoids' is read by its first letter: method k, K-means, runs (K-medoids is "
                      "method m)"},
                     {"k_k2_EMnum3_seed1_data.txt"}},
        ArgumentCase{"method_means", {"1", "w/", "data.txt", "means", "2", "3", "1"}, 0,
                     {"warning: clustMethod 'means' is read by its first letter: method m, K-medoids, runs (K-means is "
                      "method k)"},
                     {"m_k2_EMnum3_seed1_data.txt"}},
        ArgumentCase{"method_p_weighted", {"1", "w/", "data.txt", "p_weighted", "2", "3", "1", "1"}, 0,
                     {"method p, penalized K-means, runs (penalized and weighted K-means is method w)"},
                     {"p_k2_lambda1._EMnum3_seed1_data.txt"}},
        ArgumentCase{"method_word_of_the_estimation", {"2", "w/", "data.txt", "penalty", "1", "2", "0.5", "1", "2", "2", "1", "1"},
                     0, {"warning: clustMethod 'penalty' is read by its first letter: method p, the estimation of K and "
                         "lambda, runs\n"},
                     {"parEst_p_k1_2_lambda0.5_1._2._EMnum2_CVnum1_data.txt"}},
        // The names of the methods pass silently.
        ArgumentCase{"method_k_means", {"1", "w/", "data.txt", "k-means", "2", "3", "1"}, 0, {}, {"k_k2_EMnum3_seed1_data.txt"}},
        ArgumentCase{"method_medoids", {"1", "w/", "data.txt", "medoids", "2", "3", "1"}, 0, {}, {"m_k2_EMnum3_seed1_data.txt"}},
        ArgumentCase{"method_penalized", {"1", "w/", "data.txt", "penalized", "2", "3", "1", "1"}, 0, {},
                     {"p_k2_lambda1._EMnum3_seed1_data.txt"}},
        ArgumentCase{"method_weighted", {"1", "w/", "data.txt", "weighted", "2", "3", "1", "1", "0.5", "1", "prior.txt"}, 0,
                     {}, {"w_k2_lambda1._alpha0.5_tau1._EMnum3_seed1_data.txt"}},
        // Routines 2 and 3 with k or m only echo: a note says so.
        ArgumentCase{"echo_only_k", {"2", "w/", "data.txt", "k", "1", "2", "3", "1", "2", "0.5"}, 0,
                     {"warning: routine 2 with method k only echoes its parameters: nothing was estimated (the estimation "
                      "of K and lambda is method p)"}},
        ArgumentCase{"echo_only_m_with_a_nan", {"3", "w/", "data.txt", "m", "1", "nan", "3", "1", "2", "0.5"}, 0,
                     {"warning: routine 3 with method m only echoes its parameters: nothing was estimated"}},
        // Nothing selected: the echo, then the list and exit status 2.
        ArgumentCase{"routine_4", {"4", "w/", "data.txt", "k"}, 2, {"routine 4 with clustMethod 'k' selects nothing"}},
        ArgumentCase{"routine_0", {"0", "w/", "data.txt", "p", "2", "3", "1", "1"}, 2,
                     {"routine 0 with clustMethod 'p' selects nothing"}},
        ArgumentCase{"method_capital_K", {"1", "w/", "data.txt", "K", "2", "3", "1"}, 2,
                     {"routine 1 with clustMethod 'K' selects nothing"}},
        ArgumentCase{"routine_2_method_w", {"2", "w/", "data.txt", "w"}, 2, {"routine 2 with clustMethod 'w' selects nothing"}},
        ArgumentCase{"empty_method", {"1", "w/", "data.txt", "", "2", "3", "1"}, 2,
                     {"routine 1 with clustMethod '' selects nothing"}},
        ArgumentCase{"nothing_selected_before_a_nan", {"1", "w/", "data.txt", "x", "nan", "3", "1"}, 2,
                     {"routine 1 with clustMethod 'x' selects nothing"}}),
    [](const ::testing::TestParamInfo<ArgumentCase>& info) { return std::string(info.param.name); });

// The two pauses of methods k and m prompt on standard error when standard input is a
// terminal, and only then; standard output is the same either way.
TEST(Pauses, PromptOnATerminal) {
    const std::string prompt = "type a number and press Enter to go on\n";
    for (const char* method : {"k", "m"}) {
        SCOPED_TRACE(method);
        const std::vector<std::string> args = {"1", "w/", "data.txt", method, "2", "3", "1"};
        Workspace plain;
        plain.write("w/data.txt", kPlain);
        const RunResult fromFile = plain.run(args, std::string("1\n2\n"));
        ASSERT_TRUE(exitedWith(fromFile, 0));
        EXPECT_EQ(fromFile.err, "");

        Workspace ws;
        ws.write("w/data.txt", kPlain);
        RunOptions options = hostileOptions();
        options.stdinTerminal = true;
        options.stdinText = "1\n2\n";
        const RunResult typed = ws.run(args, options);
        ASSERT_TRUE(exitedWith(typed, 0));
        EXPECT_EQ(typed.err, prompt + prompt);
        EXPECT_EQ(typed.out, fromFile.out);
        EXPECT_EQ(ws.read("w/" + newNames(ws, {"data.txt"}).at(0)), plain.read("w/" + newNames(plain, {"data.txt"}).at(0)));
    }
    // Methods without pauses say nothing, on a terminal too.
    Workspace ws;
    ws.write("w/data.txt", kPlain);
    RunOptions options = hostileOptions();
    options.stdinTerminal = true;
    EXPECT_TRUE(exitedWith(ws.run(kPenalized, options), 0));
    EXPECT_EQ(ws.run(kPenalized, options).err, "");
}

// ---------------------------------------------------------------------------
// The prior information file (method w)

struct PriorCase {
    const char* name;
    std::function<std::string()> content;
    int status;
    std::vector<std::string> messages = {};
    std::function<std::string()> sameAs = nullptr;  // a prior file giving the same run
    bool limitAddressSpace = false;
};

void PrintTo(const PriorCase& c, std::ostream* os) { *os << c.name; }

class HostilePriorFile : public ::testing::TestWithParam<PriorCase> {};

TEST_P(HostilePriorFile, ClearMessageOrCorrectResult) {
    const PriorCase& c = GetParam();
    Workspace ws;
    ws.write("w/data.txt", kPlain);
    ws.write("w/prior.txt", c.content());
    const RunResult r = ws.run(kWeighted, hostileOptions(c.limitAddressSpace));
    ASSERT_TRUE(endedNormally(r));
    if (c.status != 0) {
        expectRefused(r, ws, {"data.txt", "prior.txt"}, c.messages);
        return;
    }
    ASSERT_TRUE(exitedWith(r, 0));
    for (const std::string& m : c.messages) EXPECT_TRUE(contains(r.err, m)) << "missing '" << m << "' in:\n" << r.err;
    EXPECT_LT(r.err.size(), kMaxMessageBytes) << r.err.substr(0, 400);
    const std::vector<std::string> added = newNames(ws, {"data.txt", "prior.txt"});
    ASSERT_EQ(added.size(), 1u);
    const std::string result = ws.read("w/" + added.front());
    EXPECT_TRUE(wellFormedResult(result, 6, 2, 3));
    if (c.sameAs) {
        Workspace reference;
        reference.write("w/data.txt", kPlain);
        reference.write("w/prior.txt", c.sameAs());
        const RunResult expected = reference.run(kWeighted, hostileOptions());
        ASSERT_TRUE(exitedWith(expected, 0));
        EXPECT_EQ(result, reference.read("w/" + added.front()));
        EXPECT_EQ(r.out, expected.out);
    }
}

const std::string kPrior = "2\t3\n1\ta1\n1\tA2\n2\tb3\n";

INSTANTIATE_TEST_SUITE_P(
    Table, HostilePriorFile,
    ::testing::Values(
        PriorCase{"empty_file", [] { return std::string(); }, 1, {"w/prior.txt: the file is empty"}},
        PriorCase{"binary_garbage", [] { return randomBytes(1 << 16, 12); }, 1, {"w/prior.txt, line "}},
        // Found by fuzzing: a group count of 10^8 on a file without entries took gigabytes.
        PriorCase{"groups_10_to_the_8_without_entries", [] { return std::string("100000000\t0\n"); }, 1,
                  {"w/prior.txt, line 1: 100000000 prior groups for 0 entry lines"}, {}, true},
        PriorCase{"groups_10_to_the_12", [] { return "1000000000000\t3\n1\ta1\n1\tA2\n2\tb3\n"; }, 1,
                  {"w/prior.txt, line 1: "}, {}, true},
        PriorCase{"entries_10_to_the_11", [] { return std::string("1\t99999999999\n1\ta1\n"); }, 1,
                  {"w/prior.txt, line 1: ", "entry lines are too many"}, {}, true},
        PriorCase{"negative_counts", [] { return std::string("-2\t3\n1\ta1\n"); }, 1,
                  {"w/prior.txt, line 1: expected the number of prior groups"}},
        PriorCase{"fewer_entries_than_stated", [] { return kPrior.substr(0, kPrior.size() - 6); }, 1,
                  {"w/prior.txt, line 4: the file ends after 2 entry lines; line 1 states 3"}},
        // Groups without entries are harmless, up to a bound that fits in memory.
        PriorCase{"a_million_groups_without_entries", [] { return std::string("1000000\t0\n"); }, 0, {},
                  [] { return std::string("0\t0\n"); }},
        PriorCase{"crlf_line_ends", [] { return replaceAll(kPrior, "\n", "\r\n"); }, 0, {}, [] { return kPrior; }},
        PriorCase{"lone_cr_line_ends", [] { return replaceAll(kPrior, "\n", "\r"); }, 1,
                  {"w/prior.txt: the file has no line feeds"}},
        PriorCase{"byte_order_mark", [] { return "\xEF\xBB\xBF" + kPrior; }, 0, {}, [] { return kPrior; }},
        PriorCase{"gzip", [] { return encodings::gzipMembers(kPrior, {5, 9}); }, 0, {}, [] { return kPrior; }},
        PriorCase{"utf16le_crlf", [] { return encodings::utf16le(replaceAll(kPrior, "\n", "\r\n")); }, 0, {},
                  [] { return kPrior; }},
        PriorCase{"gzip_utf16be", [] { return encodings::gzipMember(encodings::utf16be(kPrior)); }, 0, {},
                  [] { return kPrior; }},
        // The entries are complete before the wrong check sum at the end: refused.
        PriorCase{"gzip_check_sum_wrong",
                  [] { std::string z = encodings::gzipMember(kPrior + "ignored line\n"); z[z.size() - 8] ^= 1; return z; }, 1,
                  {"w/prior.txt: read error: the gzip-compressed data is corrupt", "incorrect data check"}},
        PriorCase{"gzip_cut_short", [] { const std::string z = encodings::gzipMember(kPrior); return z.substr(0, z.size() - 3); },
                  1, {"w/prior.txt: read error: the gzip-compressed data is cut short"}},
        PriorCase{"utf32_byte_order_mark", [] { return "\0\0\xFE\xFF"s + encodings::convert(kPrior, "UTF-32BE"); }, 1,
                  {"w/prior.txt: cannot be read: the text is UTF-32"}},
        PriorCase{"zero_byte_in_a_name", [] { return replaceAll(kPrior, "b3\n", "b3\0junk\n"s); }, 0, {},
                  [] { return kPrior; }},
        // A name of 100 MB matches nothing; the warning quotes only its beginning.
        PriorCase{"name_of_100_MB", [] { return "1\t1\n1\t" + std::string(kHundredMegabytes, 'q') + "\n"; }, 0,
                  {"1 names match no gene identifier", "qqq..."}, [] { return std::string("1\t1\n1\tnothing\n"); }}),
    [](const ::testing::TestParamInfo<PriorCase>& info) { return std::string(info.param.name); });

TEST(HostilePriorPath, MissingOrAFolder) {
    {
        Workspace ws;
        ws.write("w/data.txt", kPlain);
        const RunResult r = ws.run(kWeighted, hostileOptions());
        ASSERT_TRUE(endedNormally(r));
        expectRefused(r, ws, {"data.txt"}, {"cannot open the prior information file w/prior.txt: No such file or directory"});
    }
    {
        Workspace ws;
        ws.write("w/data.txt", kPlain);
        fs::create_directories(ws / "w" / "prior.txt");
        const RunResult r = ws.run(kWeighted, hostileOptions());
        ASSERT_TRUE(endedNormally(r));
        expectRefused(r, ws, {"data.txt", "prior.txt"}, {"w/prior.txt: cannot be read: Is a directory"});
    }
}

// Duplicated identifiers in the data: a prior name matches every row that bears it;
// one console line per row, and the member is the later row.
TEST(HostilePriorPath, NameOfDuplicatedIdentifiers) {
    Workspace ws;
    ws.write("w/data.txt", replaceAll(kPlain, "a3\t", "a1\t"));
    ws.write("w/prior.txt", "1\t1\n1\tA1\n");
    const RunResult r = ws.run(kWeighted, hostileOptions());
    ASSERT_TRUE(exitedWith(r, 0));
    EXPECT_TRUE(contains(r.out, "priorInfo: w/prior.txt\n0\t0\t0\n0\t0\t4\n")) << r.out;
    const std::vector<std::string> added = newNames(ws, {"data.txt", "prior.txt"});
    ASSERT_EQ(added.size(), 1u);
    EXPECT_TRUE(wellFormedResult(ws.read("w/" + added.front()), 6, 2, 3));
}

// ---------------------------------------------------------------------------
// Working folders and result paths

// The working folder is a prefix: without its separator the joined name does not exist,
// and the message names the folder that was meant.
TEST(WorkingFolder, WithoutItsSeparator) {
    Workspace ws;
    ws.write("w/data.txt", kPlain);
    const RunResult r = ws.run({"1", "w", "data.txt", "k", "2", "3", "1"}, hostileOptions());
    ASSERT_TRUE(endedNormally(r));
    expectRefused(r, ws, {"data.txt"}, {"cannot open the data file wdata.txt: No such file or directory; did you mean `w/`?"});
    EXPECT_TRUE(contains(r.out, "Failed reading wdata.txt\n")) << r.out;
}

TEST(WorkingFolder, ThatDoesNotExist) {
    Workspace ws;
    const RunResult r = ws.run({"1", "nowhere/", "data.txt", "k", "2", "3", "1"}, hostileOptions());
    ASSERT_TRUE(exitedWith(r, 1));
    EXPECT_TRUE(contains(r.out, "Failed reading nowhere/data.txt\n")) << r.out;
    EXPECT_TRUE(contains(r.err, "cannot open the data file nowhere/data.txt: No such file or directory")) << r.err;
    EXPECT_EQ(listNames(ws.root()), std::vector<std::string>{"w"});
}

// Makes a folder refuse new files for as long as it lives: its permission bits for an
// ordinary user, the immutable attribute for root (whom permission bits do not stop).
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(fs::path dir) : dir_(std::move(dir)) {
        if (geteuid() != 0) {
            fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
            active_ = true;
        } else {
            active_ = setImmutable(true);
        }
        if (active_) {
            // Check that it really refuses.
            const std::string probe = (dir_ / "probe").string();
            const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd >= 0) {
                close(fd);
                unlink(probe.c_str());
                restore();
            }
        }
    }
    ~ReadOnlyFolder() { restore(); }
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;
    bool active() const { return active_; }

private:
    bool setImmutable(bool on) {
        const int fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return false;
        int flags = 0;
        bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (ok) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            ok = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        close(fd);
        return ok;
    }
    void restore() {
        if (!active_) return;
        if (geteuid() != 0) {
            fs::permissions(dir_, fs::perms::owner_all);
        } else {
            setImmutable(false);
        }
        active_ = false;
    }

    fs::path dir_;
    bool active_ = false;
};

// A command whose result cannot be written, and the start of the message refusing it.
struct RefusedCommand {
    const char* name;
    std::vector<std::string> args;
    std::string message;
};

TEST(WorkingFolder, ThatIsNotWritable) {
    const std::vector<RefusedCommand> commands = {
        {"kmeans", kKmeans, "cannot write the result file w/"},
        {"penalized", kPenalized, "cannot write the result file w/"},
        {"estimation", kEstimation, "cannot create the estimation report w/"},
    };
    for (const RefusedCommand& c : commands) {
        SCOPED_TRACE(c.name);
        const std::string name = resultNameOf(c.args);
        Workspace ws;
        ws.write("w/data.txt", kPlain);
        ReadOnlyFolder readOnly(ws / "w");
        if (!readOnly.active()) GTEST_SKIP() << "no way to make a folder refuse new files here";
        const RunResult r = ws.run(c.args, hostileOptions());
        ASSERT_TRUE(endedNormally(r));
        expectRefused(r, ws, {"data.txt"}, {c.message + name + ": "});
        if (c.args[0] == "1") {
            EXPECT_TRUE(contains(r.out, "Failed w/" + name + "\n")) << r.out;
        } else {
            // Refused before any computation: no repetition was started.
            EXPECT_FALSE(contains(r.out, "\n0\n") || contains(r.out, "K=")) << r.out;
        }
    }
}

// A result path taken by a folder: refused, the folder left as it was.
TEST(ResultPath, ThatIsAFolder) {
    const std::vector<RefusedCommand> commands = {
        {"kmeans", kKmeans, "cannot write the result file w/"},
        {"penalized", kPenalized, "cannot write the result file w/"},
        {"weighted", kWeighted, "cannot write the result file w/"},
        {"estimation", kEstimation, "cannot create the estimation report w/"},
    };
    for (const RefusedCommand& c : commands) {
        SCOPED_TRACE(c.name);
        const std::string name = resultNameOf(c.args);
        Workspace ws;
        ws.write("w/data.txt", kPlain);
        ws.write("w/prior.txt", "1\t2\n1\ta1\n1\ta2\n");
        ws.write("w/" + name + "/inside.txt", "kept");
        const RunResult r = ws.run(c.args, hostileOptions());
        ASSERT_TRUE(endedNormally(r));
        expectRefused(r, ws, {"data.txt", "prior.txt", name}, {c.message + name + ": Is a directory"});
        EXPECT_EQ(listNames(ws / "w" / name), std::vector<std::string>{"inside.txt"});
        EXPECT_EQ(ws.read("w/" + name + "/inside.txt"), "kept");
        if (c.args[0] == "1") {
            EXPECT_TRUE(contains(r.out, "Failed w/" + name + "\n")) << r.out;
        } else {
            EXPECT_FALSE(contains(r.out, "\n0\n") || contains(r.out, "K=")) << "the estimation started: " << r.out;
        }
    }
}

// A result path taken by a folder is refused before any work, that is before the engine
// runs and reports ifound.
TEST(ResultPath, ThatIsAFolderIsRefusedBeforeTheEngineRuns) {
    for (const std::vector<std::string>& args : {kKmeans, kPenalized, kWeighted}) {
        const std::string name = resultNameOf(args);
        Workspace ws;
        ws.write("w/data.txt", kPlain);
        ws.write("w/prior.txt", "1\t2\n1\ta1\n1\ta2\n");
        fs::create_directories(ws / "w" / name);
        const RunResult r = ws.run(args, hostileOptions());
        EXPECT_TRUE(exitedWith(r, 1));
        EXPECT_FALSE(contains(r.out, "ifound")) << r.out;
    }
}

// A data file name with a folder part: the result name embeds it, and its folder does
// not exist under the working folder.
TEST(ResultPath, InAFolderThatDoesNotExist) {
    Workspace ws;
    ws.write("w/sub/data.txt", kPlain);
    const RunResult r = ws.run({"1", "w/", "sub/data.txt", "k", "2", "3", "1"}, hostileOptions());
    ASSERT_TRUE(endedNormally(r));
    expectRefused(r, ws, {"sub"},
                  {"cannot write the result file w/k_k2_EMnum3_seed1_sub/data.txt: No such file or directory"});
    EXPECT_TRUE(contains(r.out, "Failed w/k_k2_EMnum3_seed1_sub/data.txt\n")) << r.out;
    EXPECT_EQ(listNames(ws / "w" / "sub"), std::vector<std::string>{"data.txt"});
}

// ---------------------------------------------------------------------------
// A failed write leaves no partial result: with the file size limited (as on a full
// disk) the run fails, no result and no temporary file remain, and a result of an
// earlier run under the same name is left exactly as it was.

TEST(NoPartialResult, WhenTheResultDoesNotFit) {
    // Long annotations make every result far larger than the limit; standard output
    // (a few kilobytes) still fits.
    std::string data = "40\t3\nID\tNAME\tx\ty\tz\n";
    TestRandom random(5);
    for (int i = 0; i < 40; ++i) {
        data += 'g';
        data += std::to_string(i);
        data += '\t';
        data += std::string(2000, static_cast<char>('a' + i % 26));
        for (int j = 0; j < 3; ++j) {
            data += '\t';
            data += std::to_string((i % 3) * 10 + random.uniform());
        }
        data += "\n";
    }
    constexpr long long kLimit = 8 << 10;
    const std::vector<RefusedCommand> commands = {
        {"kmeans", {"1", "w/", "data.txt", "k", "3", "3", "1"}, "cannot write the result file w/"},
        {"penalized", {"1", "w/", "data.txt", "p", "3", "3", "1", "1"}, "cannot write the result file w/"},
        // 3 x 3 rows of 401 columns: a report of about 15 kB.
        {"estimation", {"2", "w/", "data.txt", "p", "1", "3", "0.5", "2", "400", "2", "1", "1"},
         "cannot write the estimation report w/"},
    };
    for (const RefusedCommand& c : commands) {
        SCOPED_TRACE(c.name);
        Workspace ws;
        ws.write("w/data.txt", data);
        const RunResult complete = ws.run(c.args, hostileOptions());
        ASSERT_TRUE(exitedWith(complete, 0));
        const std::vector<std::string> added = newNames(ws, {"data.txt"});
        ASSERT_EQ(added.size(), 1u);
        const std::string name = added.front();
        const std::string earlier = ws.read("w/" + name);
        ASSERT_GT(earlier.size(), static_cast<std::size_t>(kLimit));

        RunOptions limited = hostileOptions();
        limited.fileSizeLimit = kLimit;
        // Over an earlier result: it stays as it was.
        const RunResult over = ws.run(c.args, limited);
        ASSERT_TRUE(endedNormally(over));
        expectRefused(over, ws, {"data.txt", name}, {c.message + name + ": File too large"});
        EXPECT_EQ(ws.read("w/" + name), earlier);
        if (c.args[0] == "1") {
            EXPECT_TRUE(contains(over.out, "Failed w/" + name + "\n")) << over.out;
        }

        // In a fresh folder: nothing at all.
        Workspace fresh;
        fresh.write("w/data.txt", data);
        const RunResult first = fresh.run(c.args, limited);
        ASSERT_TRUE(endedNormally(first));
        expectRefused(first, fresh, {"data.txt"}, {c.message + name + ": File too large"});
    }
}

// The estimation writes its report's header line as soon as it creates the report: a
// disk without room for it is found before any computation.
TEST(NoPartialResult, AFullDiskStopsTheEstimationBeforeItStarts) {
    // 401 lambdas: a header of about 5 kB, above the limit; the console text is below it.
    const std::vector<std::string> args = {"2", "w/", "data.txt", "p", "1", "2", "0.5", "2", "400", "2", "1", "1"};
    const std::string name = resultNameOf(args);
    Workspace ws;
    ws.write("w/data.txt", kPlain);
    RunOptions limited = hostileOptions();
    limited.fileSizeLimit = 3 << 10;
    const RunResult r = ws.run(args, limited);
    ASSERT_TRUE(endedNormally(r));
    expectRefused(r, ws, {"data.txt"}, {"cannot write the estimation report w/" + name + ": File too large"});
    // No repetition was started.
    EXPECT_TRUE(r.out.size() > 3 && r.out.compare(r.out.size() - 3, 3, "\n\n\n") == 0) << r.out;
}

// A complete file reaches the disk before it replaces the earlier one, and the rename
// after it: the system calls, as strace sees them, are fsync of the temporary file, its
// rename into place, then fsync of the folder.
TEST(ResultFiles, SynchronisedBeforeAndAfterTheRename) {
    const std::string strace = "/usr/bin/strace";
    if (access(strace.c_str(), X_OK) != 0) GTEST_SKIP() << "no strace here";
    for (const std::vector<std::string>& args : {kPenalized, kEstimation}) {
        SCOPED_TRACE(args[0] + " " + args[3]);
        const std::string name = resultNameOf(args);
        Workspace ws;
        ws.write("w/data.txt", kPlain);
        TempDir traceDir;
        const std::string trace = (traceDir / "trace").string();
        RunOptions options = hostileOptions();
        options.launcher = {strace, "-f", "-qq", "-o", trace, "-e", "trace=openat,fsync,rename"};
        std::vector<std::string> withOneThread = {"--threads", "1"};
        withOneThread.insert(withOneThread.end(), args.begin(), args.end());
        const RunResult r = ws.run(withOneThread, options);
        if (!fs::exists(trace) || !exitedWith(r, 0)) GTEST_SKIP() << "strace cannot trace here: " << r.describe();
        const std::string text = readFile(trace);
        // The descriptor that a call at `at` returned.
        auto result = [&](std::size_t at) {
            const std::size_t equals = text.find(") = ", at);
            return equals == std::string::npos ? std::string("?") : text.substr(equals + 4, text.find('\n', equals) - equals - 4);
        };
        const std::size_t created = text.find("\"w/" + name + ".partial-");
        ASSERT_NE(created, std::string::npos) << text;
        const std::size_t synced = text.find("fsync(" + result(created) + ")", created);
        const std::size_t renamed = text.find("rename(\"w/" + name + ".partial-", created);
        ASSERT_NE(synced, std::string::npos) << text;
        ASSERT_NE(renamed, std::string::npos) << text;
        EXPECT_LT(synced, renamed) << text;
        EXPECT_NE(text.find("\"w/" + name + "\") = 0", renamed), std::string::npos) << text;
        const std::size_t folder = text.find("openat(AT_FDCWD, \"w\", ", renamed);
        ASSERT_NE(folder, std::string::npos) << text;
        EXPECT_NE(text.find("fsync(" + result(folder) + ")", folder), std::string::npos) << text;
    }
}

// Routine 1 creates its result file before the engine runs: an unwritable folder is
// refused right after the echo, without clustering.
TEST(WorkingFolder, ThatIsNotWritableIsRefusedBeforeClustering) {
    for (const std::vector<std::string>& args : {kKmeans, kPenalized, kWeighted}) {
        SCOPED_TRACE(args[3]);
        const std::string name = resultNameOf(args);
        Workspace ws;
        ws.write("w/data.txt", kPlain);
        ws.write("w/prior.txt", "1\t2\n1\ta1\n1\ta2\n");
        ReadOnlyFolder readOnly(ws / "w");
        if (!readOnly.active()) GTEST_SKIP() << "no way to make a folder refuse new files here";
        const RunResult r = ws.run(args, std::string("1\n2\n"));
        expectRefused(r, ws, {"data.txt", "prior.txt"}, {"cannot write the result file w/" + name + ": "});
        const std::string tail = "\n\n\nFailed w/" + name + "\n";
        EXPECT_TRUE(r.out.size() > tail.size() && r.out.compare(r.out.size() - tail.size(), tail.size(), tail) == 0)
            << r.out;
        EXPECT_EQ(r.stdinConsumed, 0) << "a pause came before the refusal";
    }
}

// ---------------------------------------------------------------------------
// Interrupted runs: SIGINT, SIGTERM and SIGHUP remove the program's temporary files and
// end it with exit status 128 + the signal; a result of an earlier run under the final
// name stays exactly as it was.

bool holdsTemporaryFile(const Workspace& ws) {
    for (const std::string& name : ws.names()) {
        if (contains(name, ".partial-")) return true;
    }
    return false;
}

const int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
const std::string kEarlier = "an earlier, complete result\n";

// At a pause of method k, waiting on a terminal: the result's temporary file exists
// (it is created before the engine) and is removed.
TEST(Interrupted, AtAPauseOfMethodK) {
    const std::string name = resultNameOf(kKmeans);
    for (int sig : kSignals) {
        SCOPED_TRACE(strsignal(sig));
        Workspace ws;
        ws.write("w/data.txt", kPlain);
        ws.write("w/" + name, kEarlier);
        RunOptions options = hostileOptions();
        options.timeoutSeconds = 30;
        options.stdinTerminal = true;  // nothing is typed: the first pause waits
        options.signal = sig;
        options.signalWhen = "press Enter";
        options.signalDelay = 0.05;
        bool temporaryBefore = false;
        options.beforeSignal = [&] { temporaryBefore = holdsTemporaryFile(ws); };
        const RunResult r = ws.run(kKmeans, options);
        ASSERT_TRUE(r.signalSent) << r.describe();
        EXPECT_TRUE(exitedWith(r, 128 + sig));
        EXPECT_TRUE(temporaryBefore);
        EXPECT_EQ(ws.names(), (std::vector<std::string>{"data.txt", name}));
        EXPECT_EQ(ws.read("w/" + name), kEarlier);
    }
}

// Long runs signalled at several points: while the data file is read or the arguments
// checked, as the computation starts, and some way into it.
TEST(Interrupted, LongRunsAtSeveralPoints) {
    static const std::string data = generatedData(3000, 20, 4, 0.05, 6.0, 3);
    struct LongRun {
        const char* name;
        std::vector<std::string> args;  // each runs for many seconds
    };
    const std::vector<LongRun> runs = {
        {"estimation", {"2", "w/", "big.txt", "p", "2", "8", "0.2", "3", "12", "5", "1", "50"}},
        {"penalized", {"1", "w/", "big.txt", "p", "6", "5000", "1", "1"}},
        {"kmedoids", {"1", "w/", "big.txt", "m", "6", "5000", "1"}},
    };
    struct Point {
        const char* when;
        double delay;
        bool temporary;  // the temporary file surely exists by then
    };
    const std::vector<Point> points = {
        {"clustMethod: ", 0.0, false}, {"\n\n\n", 0.0, false}, {"\n\n\n", 0.15, true}, {"\n\n\n", 0.4, true}};
    int turn = 0;
    for (const LongRun& run : runs) {
        const std::string name = run.args[0] == "2" ? "parEst_p_k2_8_lambda0.2_3._12._EMnum5_CVnum50_big.txt"
                                 : run.args[3] == "p" ? "p_k6_lambda1._EMnum5000_seed1_big.txt"
                                                      : "m_k6_EMnum5000_seed1_big.txt";
        for (const Point& point : points) {
            const int sig = kSignals[turn++ % 3];
            SCOPED_TRACE(std::string(run.name) + ", " + strsignal(sig) + " " + std::to_string(point.delay) +
                         " s after '" + (point.when[0] == '\n' ? "the echo" : point.when) + "'");
            Workspace ws;
            ws.write("w/big.txt", data);
            ws.write("w/" + name, kEarlier);
            RunOptions options = hostileOptions();
            options.timeoutSeconds = 60;
            options.signal = sig;
            options.signalWhen = point.when;
            options.signalDelay = point.delay;
            bool temporaryBefore = false;
            options.beforeSignal = [&] { temporaryBefore = holdsTemporaryFile(ws); };
            const RunResult r = ws.run(run.args, options);
            ASSERT_TRUE(r.signalSent) << "the run ended before the signal: " << r.describe();
            EXPECT_TRUE(exitedWith(r, 128 + sig));
            if (point.temporary) {
                EXPECT_TRUE(temporaryBefore) << "no temporary file while the run computed";
            }
            EXPECT_EQ(ws.names(), (std::vector<std::string>{"big.txt", name}));
            EXPECT_EQ(ws.read("w/" + name), kEarlier);
        }
    }
}

}  // namespace
}  // namespace e2e
