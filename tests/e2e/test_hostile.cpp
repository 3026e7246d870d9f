// Hostile input: files as spreadsheets, instruments and other tools leave them, broken
// on purpose, and working folders and result paths that cannot take a result. Every
// case ends with a clear message and a non-zero status, or with a correct result; never
// with a signal, a hang, a flood of text or a half-written file.
#include <linux/fs.h>
#include <sys/ioctl.h>

#include <functional>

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

}  // namespace
}  // namespace e2e
