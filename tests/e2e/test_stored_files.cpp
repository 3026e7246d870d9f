// The bundled example as users often keep it: gzip-compressed by gzip itself or in
// bgzip's blocks of members, and as a spreadsheet's "Unicode text" (UTF-16 with a byte
// order mark and CR LF line ends), also gzip-compressed. Every run gives exactly the
// bytes of the plain file's run, in files named as for the plain file.
#include <cstdlib>
#include <functional>
#include <map>

#include "../support/encodings.hpp"
#include "harness.hpp"

namespace e2e {
namespace {

const std::string kPlainName = "ALL_300x40.txt";

std::string exampleText() { return readFile(fs::path(DARVOLUNE_EXAMPLES) / kPlainName); }

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// The example compressed by the gzip program (empty when it is not installed).
std::string gzipByTheTool(const std::string& text) {
    if (!fs::exists("/usr/bin/gzip")) return {};
    TempDir dir;
    writeFile(dir / "in.txt", text);
    const std::string command = "/usr/bin/gzip -n -c '" + (dir / "in.txt").string() + "' > '" +
                                (dir / "in.txt.gz").string() + "'";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("gzip failed: " + command);
    return readFile(dir / "in.txt.gz");
}

// bgzip's layout: blocks of 65280 bytes of text, one member each, then an empty member.
std::string bgzipLike(const std::string& text) {
    std::vector<std::size_t> cuts;
    for (std::size_t at = 65280; at < text.size(); at += 65280) cuts.push_back(at);
    return encodings::gzipMembers(text, cuts) + encodings::gzipMember("");
}

std::string spreadsheetUnicodeText(const std::string& text) { return encodings::utf16le(replaceAll(text, "\n", "\r\n")); }

struct Stored {
    const char* name;
    const char* fileName;
    std::function<std::string(const std::string&)> store;
};

void PrintTo(const Stored& s, std::ostream* os) { *os << s.name; }

struct Command {
    const char* name;
    std::vector<std::string> args;  // "DATA" stands for the data file's name
};

const std::vector<Command> kCommands = {
    {"kmeans", {"1", "w/", "DATA", "k", "5", "7", "7"}},
    {"penalized_with_heatmap", {"--plot", "1", "w/", "DATA", "p", "3", "10", "1", "1"}},
    {"estimation_with_plot", {"--plot", "2", "w/", "DATA", "p", "2", "3", "0.5", "1", "2", "3", "1", "2"}},
};

// The files a command writes beside the data file, by name, and its console texts, with
// the data file's name put back to the plain one where the program echoes it.
struct Outputs {
    std::map<std::string, std::string> files;
    std::string out;
    std::string err;
};

Outputs runOn(const std::string& fileName, const std::string& bytes, const Command& command) {
    Workspace ws;
    ws.write("w/" + fileName, bytes);
    std::vector<std::string> args = command.args;
    for (std::string& a : args) {
        if (a == "DATA") a = fileName;
    }
    const RunResult r = ws.run(args);
    EXPECT_TRUE(exitedWith(r, 0)) << command.name;
    Outputs outputs;
    for (const std::string& name : ws.names()) {
        if (name != fileName) outputs.files[name] = replaceAll(ws.read("w/" + name), fileName, kPlainName);
    }
    outputs.out = replaceAll(r.out, fileName, kPlainName);
    outputs.err = replaceAll(r.err, fileName, kPlainName);
    return outputs;
}

class StoredExample : public ::testing::TestWithParam<Stored> {};

TEST_P(StoredExample, GivesThePlainFilesBytesUnderThePlainName) {
    const Stored& s = GetParam();
    const std::string plain = exampleText();
    const std::string bytes = s.store(plain);
    if (bytes.empty()) GTEST_SKIP() << "/usr/bin/gzip is not installed";
    ASSERT_NE(bytes, plain);
    for (const Command& command : kCommands) {
        SCOPED_TRACE(command.name);
        const Outputs expected = runOn(kPlainName, plain, command);
        const Outputs got = runOn(s.fileName, bytes, command);
        ASSERT_FALSE(expected.files.empty());
        std::vector<std::string> expectedNames, gotNames;
        for (const auto& [name, content] : expected.files) expectedNames.push_back(name);
        for (const auto& [name, content] : got.files) gotNames.push_back(name);
        ASSERT_EQ(gotNames, expectedNames);
        for (const auto& [name, content] : expected.files) {
            EXPECT_TRUE(got.files.at(name) == content) << name << " differs";
        }
        EXPECT_EQ(got.out, expected.out);
        EXPECT_EQ(got.err, expected.err);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, StoredExample,
    ::testing::Values(Stored{"gzip_program", "ALL_300x40.txt.gz", gzipByTheTool},
                      Stored{"bgzip_like_members", "ALL_300x40.txt.gz", bgzipLike},
                      Stored{"spreadsheet_unicode_text", "ALL_300x40.txt", spreadsheetUnicodeText},
                      Stored{"gzip_utf16be", "ALL_300x40.txt.gz",
                             [](const std::string& t) { return encodings::gzipMember(encodings::utf16be(t)); }}),
    [](const ::testing::TestParamInfo<Stored>& info) { return std::string(info.param.name); });

// The names, checked literally once: the ".gz" goes from every output's name.
TEST(StoredExampleNames, DropTheFinalGz) {
    const std::string bytes = bgzipLike(exampleText());
    const Outputs k = runOn("ALL_300x40.txt.gz", bytes, kCommands[0]);
    ASSERT_EQ(k.files.size(), 1u);
    EXPECT_EQ(k.files.begin()->first, "k_k5_EMnum7_seed7_ALL_300x40.txt");
    const Outputs p = runOn("ALL_300x40.txt.gz", bytes, kCommands[1]);
    std::vector<std::string> names;
    for (const auto& [name, content] : p.files) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"p_k3_lambda1._EMnum10_seed1_ALL_300x40.png",
                                               "p_k3_lambda1._EMnum10_seed1_ALL_300x40.txt",
                                               "p_k3_lambda1._EMnum10_seed1_ALL_300x40_profiles.png"}));
    const Outputs e = runOn("ALL_300x40.txt.gz", bytes, kCommands[2]);
    names.clear();
    for (const auto& [name, content] : e.files) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"parEst_p_k2_3_lambda0.5_1._2._EMnum3_CVnum2_ALL_300x40.svg",
                                               "parEst_p_k2_3_lambda0.5_1._2._EMnum3_CVnum2_ALL_300x40.txt"}));
}

}  // namespace
}  // namespace e2e
