// Result files written whole or not at all: the registry of temporary paths that the
// signal handler removes, the output file's life cycle in it, and the estimation
// report's header line written ahead of its rows.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/output_file.hpp"
#include "common/temporary_files.hpp"
#include "estimation/estimation.hpp"
#include "test_data.hpp"

namespace darvolune {
namespace {

namespace fs = std::filesystem;

// Each test on this fixture gets a new, empty directory of its own, which is removed with its
// contents afterwards, so a full listing through names() shows every leftover file. The output
// file tests follow one path: open registers and creates a temporary file, write and flush fill
// it, and commit puts it under the final name, while destruction without commit drops it. The
// registry of temporary paths is shared by the whole process, so most checks compare its count
// with a value taken at the start. The tests outside the fixture cover the registry alone and the
// report's header.
class ResultFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "darvolune-files-XXXXXX").string();
        // mkdtemp writes the chosen name over the X characters, so it needs the string's own
        // writable buffer, and dir_ may be set only after it has succeeded.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(dir_)) out.push_back(entry.path().filename().string());
        // A directory iterator gives its entries in no specified order; sorting makes the list
        // comparable with a fixed one.
        std::sort(out.begin(), out.end());
        return out;
    }
    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    fs::path dir_;
};

TEST(TemporaryPathTest, PublishedUntilWithdrawn) {
    // Other owners may already hold entries, so the counts below are relative to this one.
    const int before = publishedTemporaryPaths();
    {
        TemporaryPath a;
        TemporaryPath b;
        EXPECT_TRUE(a.publish("/tmp/one"));
        EXPECT_TRUE(b.publish("/tmp/two"));
        EXPECT_EQ(publishedTemporaryPaths(), before + 2);
        EXPECT_STREQ(a.c_str(), "/tmp/one");
        // A second publication replaces the first.
        EXPECT_TRUE(a.publish("/tmp/three"));
        // Still two more than before: publishing again through the same object must not use up a
        // second slot.
        EXPECT_EQ(publishedTemporaryPaths(), before + 2);
        EXPECT_STREQ(a.c_str(), "/tmp/three");
        a.withdraw();
        EXPECT_TRUE(a.empty());
        EXPECT_EQ(publishedTemporaryPaths(), before + 1);
    }
    // Only b was still published at the end of the block, so its destructor must have withdrawn
    // it.
    EXPECT_EQ(publishedTemporaryPaths(), before);
}

TEST(TemporaryPathTest, AFullRegistryKeepsThePathButDoesNotPublishIt) {
    std::vector<std::unique_ptr<TemporaryPath>> paths;
    int published = 0;
    int refused = 0;
    // No path is withdrawn inside the loop, so 300 only has to exceed the registry's capacity for
    // the later calls to be refused. If the registry is ever enlarged to 300 or more, this number
    // must grow too.
    for (int i = 0; i < 300; ++i) {
        paths.push_back(std::make_unique<TemporaryPath>());
        (paths.back()->publish("/tmp/p" + std::to_string(i)) ? published : refused) += 1;
    }
    EXPECT_GT(published, 0);
    EXPECT_GT(refused, 0);
    // The last path is one that came after the registry was full, yet its object must still hold
    // the text.
    EXPECT_STREQ(paths.back()->c_str(), "/tmp/p299");
    paths.clear();
    // This count is absolute, unlike those of the other tests, so nothing else in the process may
    // have a path published here.
    EXPECT_EQ(publishedTemporaryPaths(), 0);
}

// While a file is being written its temporary path is registered, beside the final
// name; committed, discarded or failed, nothing stays registered or on the disk.
TEST_F(ResultFileTest, TheTemporaryFileIsRegisteredWhileItExists) {
    const int before = publishedTemporaryPaths();
    const fs::path path = dir_ / "result.txt";
    {
        OutputFile file;
        ASSERT_TRUE(file.open(path.string()));
        EXPECT_EQ(publishedTemporaryPaths(), before + 1);
        const std::string temporary = file.temporaryPath();
        // With a start position of 0, rfind can match only at the very beginning, which makes this
        // a test for a prefix.
        EXPECT_EQ(temporary.rfind(path.string() + ".partial-", 0), 0u) << temporary;
        EXPECT_TRUE(fs::exists(temporary));
        file.write("complete\n");
        // The content is read back through a second stream while the file is still open, so it has
        // to leave the buffer first.
        ASSERT_TRUE(file.flush());
        EXPECT_EQ(read(temporary), "complete\n");
        EXPECT_FALSE(fs::exists(path));
        ASSERT_TRUE(file.commit());
        EXPECT_EQ(publishedTemporaryPaths(), before);
        EXPECT_FALSE(fs::exists(temporary));
    }
    EXPECT_EQ(read(path), "complete\n");
    EXPECT_EQ(names(), std::vector<std::string>{"result.txt"});
    // The usual permissions of a new file: 0666 less the umask.
    const mode_t mask = umask(0);
    // The mask can only be read by setting another one, so the old value is put back at once.
    umask(mask);
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // With a mask of 022, for example, the file must have mode 0644.
    EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);

    {
        OutputFile file;
        ASSERT_TRUE(file.open(path.string()));
        file.write("abandoned");
        EXPECT_EQ(publishedTemporaryPaths(), before + 1);
    }  // discarded by the destructor
    EXPECT_EQ(publishedTemporaryPaths(), before);
    // The abandoned write went to the temporary file only, so the earlier result under the same
    // name is untouched.
    EXPECT_EQ(read(path), "complete\n");
    EXPECT_EQ(names(), std::vector<std::string>{"result.txt"});

    OutputFile nowhere;
    // The parent directory does not exist, so no temporary file can be created beside the result,
    // and the failed open must leave no entry behind.
    EXPECT_FALSE(nowhere.open((dir_ / "missing" / "result.txt").string()));
    EXPECT_EQ(publishedTemporaryPaths(), before);
}

TEST_F(ResultFileTest, TwoFilesForOneNameGetTheirOwnTemporaryFiles) {
    const fs::path path = dir_ / "result.txt";
    OutputFile first;
    OutputFile second;
    ASSERT_TRUE(first.open(path.string()));
    ASSERT_TRUE(second.open(path.string()));
    EXPECT_NE(first.temporaryPath(), second.temporaryPath());
    first.write("first\n");
    second.write("second\n");
    ASSERT_TRUE(first.commit());
    ASSERT_TRUE(second.commit());
    // Both commits succeed and the later one replaces the earlier, whichever file was opened
    // first.
    EXPECT_EQ(read(path), "second\n");
    EXPECT_EQ(names(), std::vector<std::string>{"result.txt"});
}

// A file of many MiB, written in pieces of every size and sent on to the disk as it
// grows, comes out whole and in order, the second time through the same object too.
TEST_F(ResultFileTest, ALargeFileWrittenInPiecesComesOutWhole) {
    const fs::path path = dir_ / "large.txt";
    OutputFile file;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        ASSERT_TRUE(file.open(path.string()));
        std::string expected;
        std::string piece;
        for (int line = 0; expected.size() < (std::size_t{20} << 20); ++line) {
            piece += std::to_string(line * 7 + round);
            piece += line % 5 == 0 ? '\n' : '\t';
            // Pieces from a few bytes to a few MiB.
            if (piece.size() >= (line % 97 == 0 ? std::size_t{3} << 20 : std::size_t(line % 1000))) {
                file.write(piece);
                expected += piece;
                piece.clear();
            }
        }
        file.write(piece);
        expected += piece;
        ASSERT_TRUE(file.commit());
        ASSERT_EQ(read(path), expected);
        EXPECT_EQ(names(), std::vector<std::string>{"large.txt"});
    }
}

// The header written when the report is created is the first line of the whole report.
TEST(ReportHeaderTest, IsTheFirstLineOfTheReport) {
    struct Grid {
        double min, max;
        int intervals;
    };
    const DataMatrix data = testdata::dataMatrixFrom(
        testdata::matrixFromRows({{0, 0}, {1, 1}, {5, 5}, {6, 6}, {0, 1}, {1, 0}, {5, 6}, {6, 5}, {20, 20}, {-9, 3}}));
    // The grids include a falling one, from 2 to -1, and one whose ends differ by many orders of
    // magnitude, since the header must agree with the report for any way the lambdas are printed.
    for (const Grid& g : {Grid{0.0, 2.0, 4}, Grid{0.1, 0.7, 3}, Grid{2.0, -1.0, 7}, Grid{1e-7, 1234567.0, 1}}) {
        EstimationParameters p;
        p.workingDir = "out/";
        p.oldDataFileName = "genes.txt";
        p.min_k = 1;
        p.max_k = 2;
        p.min_lambda = g.min;
        p.max_lambda = g.max;
        p.int_lambda = g.intervals;
        p.EMnum = 1;
        p.seed = 1;
        p.CVnum = 1;
        const EstimationResults results = computeEstimation(data, p, nullptr);
        const std::string whole = reportText(p, results);
        const std::string header = reportHeader(p);
        // The + 1 takes in the newline, so the header has to end with its own line break.
        EXPECT_EQ(whole.substr(0, whole.find('\n') + 1), header);
        EXPECT_EQ(header + reportRows(p, results), whole);
        // One header line and six lines of rows for the two values of K; the number of lambdas
        // widens the lines but adds none.
        EXPECT_EQ(std::count(whole.begin(), whole.end(), '\n'), 7);
    }
}

}  // namespace
}  // namespace darvolune
