// Golden cases: tests/fixtures/golden/<case>/{args, input/..., expected/{stdout, status, files}}.
// Each case runs in a fresh folder holding a copy of input/; standard output, the exit
// status and every expected file must match byte for byte, and the working folder w/
// must hold nothing but the inputs and the expected files.
#include <cctype>
#include <set>

#include "harness.hpp"

namespace e2e {
namespace {

std::vector<std::string> goldenCases() {
    std::vector<std::string> cases;
    const fs::path root = fixturesDir() / "golden";
    if (!fs::is_directory(root)) return cases;
    for (const auto& entry : fs::directory_iterator(root)) {
        if (entry.is_directory()) cases.push_back(entry.path().filename().string());
    }
    std::sort(cases.begin(), cases.end());
    return cases;
}

TEST(Golden, CasesAreFound) {
    // Guards the discovery itself: an empty list would make the suite below vacuous.
    EXPECT_GE(goldenCases().size(), 6u);
}

class GoldenCase : public ::testing::TestWithParam<std::string> {};

TEST_P(GoldenCase, MatchesByteForByte) {
    const fs::path caseDir = fixturesDir() / "golden" / GetParam();
    const fs::path expectedDir = caseDir / "expected";
    ASSERT_TRUE(fs::is_regular_file(caseDir / "args"));
    ASSERT_TRUE(fs::is_regular_file(expectedDir / "stdout"));
    ASSERT_TRUE(fs::is_regular_file(expectedDir / "status"));

    Workspace ws;
    fs::remove_all(ws / "w");
    if (fs::is_directory(caseDir / "input")) copyTree(caseDir / "input", ws.root());
    const std::vector<std::string> inputs = listFilesRecursive(ws.root());

    const std::vector<std::string> args = splitWords(readFile(caseDir / "args"));
    ASSERT_FALSE(args.empty());
    const RunResult r = ws.run(args);

    ASSERT_TRUE(endedNormally(r));
    EXPECT_EQ(r.status, std::atoi(readFile(expectedDir / "status").c_str())) << r.describe();
    EXPECT_EQ(r.out, readFile(expectedDir / "stdout"));

    // Every expected file, byte for byte, in the working folder w/.
    std::set<std::string> allowed(inputs.begin(), inputs.end());
    for (const auto& entry : fs::directory_iterator(expectedDir)) {
        const std::string name = entry.path().filename().string();
        if (name == "stdout" || name == "status") continue;
        const fs::path produced = ws / "w" / name;
        allowed.insert("w/" + name);
        ASSERT_TRUE(fs::is_regular_file(produced)) << "missing result file w/" << name;
        EXPECT_EQ(readFile(produced), readFile(entry.path())) << "file w/" << name << " differs";
    }

    // Nothing else: no temporary or partial file, no stray output anywhere in the folder.
    for (const std::string& file : listFilesRecursive(ws.root())) {
        EXPECT_TRUE(allowed.count(file) == 1) << "unexpected file " << file;
    }
    for (const std::string& name : listNames(ws / "w")) {
        EXPECT_TRUE(fs::is_regular_file(ws / "w" / name)) << "unexpected folder w/" << name;
    }
}

std::string caseName(const ::testing::TestParamInfo<std::string>& info) {
    std::string name;
    for (char c : info.param) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, GoldenCase, ::testing::ValuesIn(goldenCases()), caseName);

}  // namespace
}  // namespace e2e
