// The text under the line reader: plain, gzip-compressed (one member or several, empty
// ones too) and UTF-16 files read as the same UTF-8 lines, through buffers of every
// size; corrupt, cut-short and unreadable encodings end with a reason naming the
// problem, after a prefix of the true lines only.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../support/encodings.hpp"
#include "common/error.hpp"
#include "input/data_reader.hpp"
#include "input/line_reader.hpp"

namespace darvolune {
namespace {

using namespace std::string_literals;
using encodings::gzipMember;
using encodings::gzipMembers;
using encodings::utf16be;
using encodings::utf16le;
using FilePtr = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

FilePtr openBytes(const std::string& bytes) {
    FilePtr file(std::tmpfile(), &std::fclose);
    if (!file) throw std::runtime_error("tmpfile failed");
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), file.get());
    std::rewind(file.get());
    return file;
}

// The lines of a UTF-8 text as the reader gives them: split at line feeds, a carriage
// return before one dropped, no line after a final line feed.
std::vector<std::string> expectedLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t lf = text.find('\n', start);
        const bool whole = lf != std::string::npos;
        if (!whole) lf = text.size();
        std::string line = text.substr(start, lf - start);
        if (whole && !line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        start = lf + 1;
    }
    return lines;
}

struct Reading {
    std::vector<std::string> lines;
    bool failed = false;
    std::string reason;
    std::string storage;
};

// aheadEvery > 0: readAhead() after every aheadEvery-th line, between the lines still
// whole in the buffer too, as while threads parse them; the lines given since next()
// are copied only after it, so they must have stayed valid.
Reading readAll(const std::string& bytes, std::size_t chunk, int aheadEvery = 0) {
    FilePtr file = openBytes(bytes);
    LineReader reader(file.get(), chunk);
    Reading out;
    std::string_view line;
    std::vector<std::string_view> batch;
    std::size_t given = 0;
    auto take = [&] {
        batch.push_back(line);
        if (aheadEvery > 0 && ++given % static_cast<std::size_t>(aheadEvery) == 0) reader.readAhead();
    };
    while (reader.next(line)) {
        batch.clear();
        take();
        while (reader.nextInBuffer(line)) take();
        for (std::string_view v : batch) out.lines.emplace_back(v);
    }
    out.failed = reader.failed();
    if (out.failed) out.reason = reader.failureReason();
    out.storage = reader.storage();
    // Once ended, it stays ended.
    EXPECT_FALSE(reader.next(line));
    return out;
}

const std::vector<std::size_t> kChunks = {1, 3, 64, 4096, 1 << 16};
// Never read ahead, after every line, after every seventh.
const std::vector<int> kAhead = {0, 1, 7};

// A data file with CR LF line ends, characters of one to four UTF-8 bytes (the last a
// surrogate pair in UTF-16) and a last line without a line feed.
const std::string kSmall =
    "3\t2\r\n"
    "geneID\tannotation\tsample \xC3\xA9t\xC3\xA9\tB\r\n"
    "G1\tcaf\xC3\xA9 \xE2\x82\xAC\t1.5\t-0.25\r\n"
    "G2\tclef \xF0\x9D\x84\x9E\t\t2\r\n"
    "G3\tend\tNA\t1e-3";

// About 700 kB: longer than every internal buffer, with lines of many lengths.
std::string largeText() {
    std::string text;
    for (int i = 0; text.size() < 700'000; ++i) {
        text += "gene" + std::to_string(i) + "\tprobe \xE2\x82\xAC" + std::string(static_cast<std::size_t>(i % 97), 'x');
        for (int j = 0; j < 10; ++j) {
            text += '\t';
            text += std::to_string(i * 31 + j);
            text += ".25";
        }
        text += (i % 5 == 0) ? "\r\n" : "\n";
    }
    text += std::string(300'000, 'L') + "\n";  // one line longer than the staging buffer
    return text;
}

struct Stored {
    const char* name;
    std::function<std::string(const std::string&)> store;
    const char* storage;
};

void PrintTo(const Stored& s, std::ostream* os) { *os << s.name; }

class StoredText : public ::testing::TestWithParam<Stored> {};

TEST_P(StoredText, ReadsAsTheSameLinesThroughEveryBufferSize) {
    const Stored& s = GetParam();
    for (const std::string& text : {kSmall, largeText(), std::string("one line"), std::string("\n\n")}) {
        const std::string bytes = s.store(text);
        const std::vector<std::string> expected = expectedLines(text);
        for (std::size_t chunk : kChunks) {
            if (chunk < 64 && text.size() > 100'000) continue;  // one-byte refills of 1 MB are slow and add nothing
            for (int ahead : kAhead) {
                SCOPED_TRACE("text of " + std::to_string(text.size()) + " bytes, chunk " + std::to_string(chunk) +
                             ", read ahead every " + std::to_string(ahead));
                const Reading r = readAll(bytes, chunk, ahead);
                EXPECT_FALSE(r.failed) << r.reason;
                EXPECT_EQ(r.storage, s.storage);
                ASSERT_EQ(r.lines.size(), expected.size());
                for (std::size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(r.lines[i], expected[i]) << "line " << i + 1;
            }
        }
    }
}

// Cuts at a third and at two thirds, and an empty member between them.
std::vector<std::size_t> thirds(const std::string& text) { return {text.size() / 3, text.size() / 3, 2 * text.size() / 3}; }

INSTANTIATE_TEST_SUITE_P(
    Table, StoredText,
    ::testing::Values(
        Stored{"plain", [](const std::string& t) { return t; }, ""},
        Stored{"gzip", [](const std::string& t) { return gzipMember(t); }, "gzip-compressed"},
        Stored{"gzip_stored_blocks", [](const std::string& t) { return gzipMember(t, 0); }, "gzip-compressed"},
        Stored{"gzip_best", [](const std::string& t) { return gzipMember(t, 9); }, "gzip-compressed"},
        // bgzip's layout: blocks of at most 64 KiB, each its own member, and an empty
        // member at the end.
        Stored{"gzip_bgzip_like_blocks",
               [](const std::string& t) {
                   std::vector<std::size_t> cuts;
                   for (std::size_t at = 65280; at < t.size(); at += 65280) cuts.push_back(at);
                   return gzipMembers(t, cuts) + gzipMember("");
               },
               "gzip-compressed"},
        // Members cut inside lines, inside a CR LF and inside multi-byte characters.
        Stored{"gzip_members_cut_anywhere", [](const std::string& t) { return gzipMembers(t, thirds(t)); },
               "gzip-compressed"},
        Stored{"gzip_member_per_byte_of_the_start",
               [](const std::string& t) {
                   std::vector<std::size_t> cuts;
                   for (std::size_t at = 1; at < std::min<std::size_t>(t.size(), 40); ++at) cuts.push_back(at);
                   return gzipMembers(t, cuts);
               },
               "gzip-compressed"},
        Stored{"gzip_then_zero_padding", [](const std::string& t) { return gzipMember(t) + std::string(700, '\0'); },
               "gzip-compressed"},
        Stored{"utf16le", [](const std::string& t) { return utf16le(t); }, "UTF-16LE"},
        Stored{"utf16be", [](const std::string& t) { return utf16be(t); }, "UTF-16BE"},
        Stored{"gzip_utf16le", [](const std::string& t) { return gzipMember(utf16le(t)); }, "gzip-compressed UTF-16LE"},
        // Members cut at odd bytes, between the halves of a surrogate pair or inside one
        // unit.
        Stored{"gzip_members_utf16be",
               [](const std::string& t) {
                   const std::string u = utf16be(t);
                   return gzipMembers(u, {1, 3, u.size() / 3, u.size() / 3 + 1, u.size() - 1});
               },
               "gzip-compressed UTF-16BE"}),
    [](const ::testing::TestParamInfo<Stored>& info) { return std::string(info.param.name); });

TEST(StoredTextMarks, ASecondMarkBecomesTheUtf8Mark) {
    const Reading r = readAll(encodings::kUtf16BeMark + utf16be("a\tb\n"), 64);
    ASSERT_EQ(r.lines.size(), 1u);
    EXPECT_EQ(r.lines[0], "\xEF\xBB\xBF" "a\tb");
}

TEST(StoredTextMarks, SurrogatePairsBecomeFourBytes) {
    // U+1D11E and U+10FFFF (the last code point), written out by hand.
    const Reading le = readAll("\xFF\xFE" "\x34\xD8\x1E\xDD" "\xFF\xDB\xFF\xDF" "\n\x00"s, 1);
    ASSERT_EQ(le.lines.size(), 1u) << le.reason;
    EXPECT_EQ(le.lines[0], "\xF0\x9D\x84\x9E" "\xF4\x8F\xBF\xBF");
    const Reading be = readAll("\xFE\xFF" "\xD8\x34\xDD\x1E" "\x00\x41"s, 64);
    ASSERT_EQ(be.lines.size(), 1u) << be.reason;
    EXPECT_EQ(be.lines[0], "\xF0\x9D\x84\x9E" "A");
}

// ---------------------------------------------------------------------------
// Refusals

struct Broken {
    const char* name;
    std::function<std::string()> bytes;
    std::vector<std::string> reason;  // parts of the reason
    long line = 0;                    // the line named in the reason (0: none named)
    // Whether the lines before the failure are true ones: not when a changed byte still
    // inflates (wrongly), which only the check sum at the end of the member shows.
    bool truePrefix = true;
};

void PrintTo(const Broken& b, std::ostream* os) { *os << b.name; }

class BrokenText : public ::testing::TestWithParam<Broken> {};

// Every refusal: a prefix of the true lines, then the failure, with the same reason
// through every buffer size.
TEST_P(BrokenText, EndsWithTheReasonAfterTrueLinesOnly) {
    const Broken& b = GetParam();
    const std::string bytes = b.bytes();
    const std::vector<std::string> truth = expectedLines(kSmall);
    std::string firstReason;
    for (std::size_t chunk : kChunks) {
        for (int ahead : kAhead) {
            SCOPED_TRACE("chunk " + std::to_string(chunk) + ", read ahead every " + std::to_string(ahead));
            const Reading r = readAll(bytes, chunk, ahead);
            ASSERT_TRUE(r.failed) << r.lines.size() << " lines and no failure";
            for (const std::string& part : b.reason) EXPECT_NE(r.reason.find(part), std::string::npos) << r.reason;
            ASSERT_LE(r.lines.size(), truth.size());
            for (std::size_t i = 0; b.truePrefix && i < r.lines.size(); ++i) EXPECT_EQ(r.lines[i], truth[i]) << "line " << i + 1;
            const std::string named = ", in line " + std::to_string(r.lines.size() + 1);
            if (b.line != 0) {
                EXPECT_NE(r.reason.find(", in line " + std::to_string(b.line)), std::string::npos) << r.reason;
            }
            if (r.reason.find(", in line ") != std::string::npos) {
                // The line named is the one the text stopped in, after the lines given.
                EXPECT_NE(r.reason.find(named), std::string::npos) << r.reason;
            }
            if (firstReason.empty()) firstReason = r.reason;
            EXPECT_EQ(r.reason, firstReason);
        }
    }
}

std::string flipByte(std::string bytes, std::size_t at) {
    bytes[at] = static_cast<char>(bytes[at] ^ 0x55);
    return bytes;
}

const std::string kGz = gzipMember(kSmall);
// kSmall in UTF-16LE with a malformed unit put at the start of line `line` (2..5).
std::string utf16WithUnit(const std::string& unit, int line) {
    std::size_t at = 0;
    for (int l = 1; l < line; ++l) at = kSmall.find('\n', at) + 1;
    return encodings::kUtf16LeMark + encodings::convert(kSmall.substr(0, at), "UTF-16LE") + unit +
           encodings::convert(kSmall.substr(at), "UTF-16LE");
}

INSTANTIATE_TEST_SUITE_P(
    Table, BrokenText,
    ::testing::Values(
        Broken{"gzip_magic_only", [] { return std::string("\x1F\x8B"); }, {"the gzip-compressed data is cut short", "after 2 bytes"}, 1},
        Broken{"gzip_header_only", [] { return kGz.substr(0, 10); }, {"cut short: the file ends after 10 bytes"}, 1},
        Broken{"gzip_cut_in_the_middle", [] { return kGz.substr(0, kGz.size() / 2); }, {"cut short"}},
        Broken{"gzip_without_its_trailer", [] { return kGz.substr(0, kGz.size() - 8); }, {"cut short"}, 5},
        Broken{"gzip_second_member_cut",
               [] { return gzipMembers(kSmall, {40}).substr(0, gzipMember(kSmall.substr(0, 40)).size() + 12); },
               {"cut short"}},
        Broken{"gzip_check_sum_wrong", [] { return flipByte(kGz, kGz.size() - 6); },
               {"the gzip-compressed data is corrupt", "incorrect data check"}, 5},
        Broken{"gzip_length_wrong", [] { return flipByte(kGz, kGz.size() - 2); },
               {"the gzip-compressed data is corrupt", "incorrect length check"}, 5},
        Broken{"gzip_data_corrupt", [] { return flipByte(kGz, 14); }, {"the gzip-compressed data is corrupt at about byte"}, 0,
               false},
        Broken{"gzip_unknown_method", [] { return flipByte(kGz, 2); }, {"corrupt", "unknown compression method"}, 1},
        Broken{"gzip_then_other_bytes", [] { return kGz + "more text\n"; },
               {"goes on after the end of its gzip-compressed data", "at byte " + std::to_string(kGz.size() + 1)}, 5},
        Broken{"gzip_then_zeros_then_bytes", [] { return kGz + "\0\0\0x"s; }, {"not gzip data", "at byte " + std::to_string(kGz.size() + 4)}},
        Broken{"gzip_of_gzip", [] { return gzipMember(kGz); }, {"gzip-compressed once more"}},
        Broken{"utf16_odd_byte_count", [] { return utf16le(kSmall) + "x"; },
               {"the UTF-16 text has an odd number of bytes (" + std::to_string(utf16le(kSmall).size() + 1) + ")"}, 5},
        Broken{"utf16_unpaired_low_surrogate", [] { return utf16WithUnit("\x00\xDC"s, 3); },
               {"unpaired surrogate (code unit DC00) at byte"}, 3},
        Broken{"utf16_high_surrogate_before_a_letter", [] { return utf16WithUnit("\x3D\xD8"s, 4); },
               {"unpaired surrogate (code unit D83D)"}, 4},
        Broken{"utf16_ends_with_a_high_surrogate", [] { return utf16le(kSmall) + "\x3D\xD8"; },
               {"ends with an unpaired surrogate (code unit D83D) at byte " + std::to_string(utf16le(kSmall).size() + 1)}, 5},
        Broken{"gzip_utf16_unpaired", [] { return gzipMember(utf16WithUnit("\x00\xDC"s, 2)); },
               {"unpaired surrogate (code unit DC00)"}, 2},
        Broken{"utf32le_mark", [] { return "\xFF\xFE\0\0"s + encodings::convert(kSmall, "UTF-32LE"); },
               {"the text is UTF-32", "UTF-32LE byte order mark", "save it as UTF-8"}},
        Broken{"utf32be_mark", [] { return "\0\0\xFE\xFF"s + encodings::convert(kSmall, "UTF-32BE"); },
               {"UTF-32BE byte order mark"}},
        Broken{"utf16le_without_mark", [] { return encodings::convert(kSmall, "UTF-16LE"); },
               {"looks like UTF-16LE without a byte order mark"}},
        Broken{"utf16be_without_mark", [] { return encodings::convert(kSmall, "UTF-16BE"); },
               {"looks like UTF-16BE without a byte order mark"}},
        Broken{"utf32le_without_mark", [] { return encodings::convert(kSmall, "UTF-32LE"); },
               {"looks like UTF-32LE without a byte order mark"}},
        Broken{"gzip_utf32be_without_mark", [] { return gzipMember(encodings::convert(kSmall, "UTF-32BE")); },
               {"looks like UTF-32BE without a byte order mark"}},
        Broken{"xz", [] { return "\xFD" "7zXZ\0\0\0"s + kSmall; }, {"the file is compressed with xz, which is not read"}},
        Broken{"zstd", [] { return "\x28\xB5\x2F\xFD"s + kSmall; }, {"compressed with zstd"}},
        Broken{"bzip2", [] { return "BZh91AY&SY"s + kSmall; }, {"compressed with bzip2"}},
        Broken{"zip_archive", [] { return "PK\x03\x04"s + kSmall; }, {"is a zip archive", "xlsx"}},
        Broken{"gzip_of_xz", [] { return gzipMember("\xFD" "7zXZ\0\0\0"s + kSmall); },
               {"the gzip-compressed text is compressed with xz"}}),
    [](const ::testing::TestParamInfo<Broken>& info) { return std::string(info.param.name); });

// Text that only resembles a mark or a magic number stays plain text.
TEST(PlainTextLookalikes, StayPlain) {
    for (const std::string& text : {"BZh9 is a gene\tx\n"s, "PK\tkinase\n"s, "\x1F" "abc\n"s, "\0\0\0\0\0\0"s,
                                    "a\0\0b\n"s}) {
        const Reading r = readAll(text, 64);
        EXPECT_FALSE(r.failed) << r.reason;
        EXPECT_EQ(r.storage, "");
        EXPECT_EQ(r.lines, expectedLines(text));
    }
}

// ---------------------------------------------------------------------------
// The readers above it

TEST(DataSizeThroughTheReader, LeavesItAfterLineOne) {
    for (const std::string& bytes : {kSmall, kGz, utf16le(kSmall), gzipMembers(kSmall, {2, 3})}) {
        FilePtr file = openBytes(bytes);
        LineReader reader(file.get(), 16);
        const DataSize size = readDataSize(reader, "genes.txt");
        EXPECT_EQ(size.numObjects, 3);
        EXPECT_EQ(size.numDimensions, 2);
        std::string_view line;
        ASSERT_TRUE(reader.next(line));
        EXPECT_EQ(line, expectedLines(kSmall)[1]);
        EXPECT_EQ(reader.lineNumber(), 2);
    }
}

TEST(DataMatrixThroughTheReader, StoredFilesGiveTheSameMatrix) {
    auto read = [](const std::string& bytes, std::size_t bufferBytes) {
        FilePtr file = openBytes(bytes);
        ReadOptions options;
        options.bufferBytes = bufferBytes;
        return readDataMatrix(file.get(), "genes.txt", options);
    };
    const DataMatrix plain = read(kSmall, 1 << 20);
    for (const std::string& bytes : {kGz, utf16le(kSmall), gzipMember(utf16be(kSmall)), gzipMembers(kSmall, {5, 50})}) {
        for (std::size_t buffer : {std::size_t{64}, std::size_t{1} << 20}) {
            const DataMatrix data = read(bytes, buffer);
            EXPECT_EQ(data.columnLabels, plain.columnLabels);
            EXPECT_EQ(data.geneIDs, plain.geneIDs);
            EXPECT_EQ(data.annotations, plain.annotations);
            EXPECT_EQ(data.matrix.values, plain.matrix.values);
            EXPECT_EQ(data.matrix.mask, plain.matrix.mask);
        }
    }
}

TEST(DataMatrixThroughTheReader, CutShortGzipIsAnErrorNamingTheFile) {
    // Without its trailer every row is there, yet the file is refused.
    for (const std::string& bytes : {kGz.substr(0, kGz.size() - 8), kGz.substr(0, kGz.size() / 2)}) {
        FilePtr file = openBytes(bytes);
        try {
            readDataMatrix(file.get(), "genes.txt.gz");
            ADD_FAILURE() << "a cut-short file was read";
        } catch (const Failure& failure) {
            const std::string message = failure.what();
            EXPECT_EQ(message.rfind("genes.txt.gz: ", 0), 0u) << message;
            EXPECT_NE(message.find("cut short"), std::string::npos) << message;
        }
    }
}

}  // namespace
}  // namespace darvolune
