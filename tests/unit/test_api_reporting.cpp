// What the public interface tells a caller's reporter: the reading of a file hands its
// notes and warnings to it (and writes nothing to standard error), and the estimation
// asks it whether to stop, as the clustering does.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "darvolune/darvolune.hpp"

namespace {

// Keeps messages in separate lists and counts the calls, so that a test can check both what was
// said and how often the library asked.
class Recorder : public darvolune::Reporter {
public:
    std::vector<std::string> warnings;
    std::vector<std::string> notes;
    std::size_t progressCalls = 0;
    int questions = 0;
    int stopAfter = -1;  // answer "stop" from this question on; -1: never

    void warning(const std::string& message) override { warnings.push_back(message); }
    void note(const std::string& message) override { notes.push_back(message); }
    void progress(std::size_t, std::size_t) override { ++progressCalls; }
    bool cancelled() override {
        ++questions;
        // The count is raised first, so stopAfter 0 stops at the first question and 5 answers "go
        // on" five times, then "stop" from the sixth on.
        return stopAfter >= 0 && questions > stopAfter;
    }
};

std::string writeFile(const std::string& name, const std::string& text) {
    const std::string path = (std::filesystem::path(::testing::TempDir()) / name).string();
    // Binary mode keeps the line ends as given. The temporary stream closes at the end of this
    // statement, so the file is complete before its path is returned.
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

TEST(ApiReporting, ReadingHandsItsNotesAndWarningsToTheReporter) {
    // Two cells are bad in different ways: x is not a number at all, while inf is one but not
    // finite. Each must lead to its own warning.
    const std::string path = writeFile("darvolune-api-reporting.csv", "gene,s1,s2\na,1,x\nb,2,inf\nc,3,4\n");
    Recorder recorder;
    darvolune::ReadFileOptions options;
    options.reporter = &recorder;
    testing::internal::CaptureStderr();
    const darvolune::Dataset data = darvolune::readDataMatrix(path, options);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // ASSERT leaves the test here on a wrong count, so the indexing below stays in range.
    ASSERT_EQ(recorder.notes.size(), 1u);
    EXPECT_NE(recorder.notes[0].find("comma-separated table, 3 rows, 2 samples"), std::string::npos);
    ASSERT_EQ(recorder.warnings.size(), 2u);
    EXPECT_NE(recorder.warnings[0].find("have no number and were read as 0"), std::string::npos);
    EXPECT_NE(recorder.warnings[1].find("not finite numbers and were read as missing"), std::string::npos);
    // Values lie row by row with two samples each: index 1 is gene a in s2 (the x), index 3 is
    // gene b in s2 (the inf).
    EXPECT_EQ(data.values[1], 0.0);
    EXPECT_TRUE(std::isnan(data.values[3]));

    // Without a reporter the library says nothing at all: no console text of its own.
    testing::internal::CaptureStderr();
    const darvolune::Dataset again = darvolune::readDataMatrix(path);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(again.identifiers, data.identifiers);
    std::filesystem::remove(path);
}

// Runs the same estimation with a reporter that never stops it, with none, and with reporters that
// stop it early or later.
TEST(ApiReporting, TheEstimationStopsWhenTheReporterAsks) {
    // The fixed seed gives the same matrix on each run of the test.
    std::mt19937_64 random(5);
    std::normal_distribution<double> normal;
    const std::size_t rows = 400;
    const std::size_t cols = 6;
    std::vector<double> values(rows * cols);
    for (double& v : values) v = normal(random);
    darvolune::EstimateOptions options;
    options.minK = 2;
    options.maxK = 4;
    options.CVnum = 4;
    options.EMnum = 3;
    options.threads = 3;
    const darvolune::MatrixRef matrix = darvolune::MatrixRef::withNaN(values.data(), rows, cols);

    Recorder listening;
    options.reporter = &listening;
    const darvolune::Estimation whole = darvolune::estimate(matrix, options);
    // Shows that the estimation asks at all; otherwise the stopping cases below would have nothing
    // to act on.
    EXPECT_GT(listening.questions, 0);
    EXPECT_GT(listening.progressCalls, 0u);
    EXPECT_TRUE(listening.warnings.empty());
    options.reporter = nullptr;
    // The scores are compared exactly: listening must not change the result, and two runs on three
    // threads must agree.
    EXPECT_EQ(darvolune::estimate(matrix, options).scores, whole.scores);

    // 0 refuses at the very first question, 5 only after several were answered. The second case
    // needs a run that asks at least six times, or nothing is thrown and the check fails.
    for (int stopAfter : {0, 5}) {
        Recorder stopping;
        stopping.stopAfter = stopAfter;
        options.reporter = &stopping;
        EXPECT_THROW(darvolune::estimate(matrix, options), darvolune::Cancelled) << stopAfter;
    }
}

}  // namespace
