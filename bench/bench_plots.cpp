// Drawing time of the pictures: a generated 20000 x 100 matrix (20 clusters of genes
// around their centres, 5% of the values missing, 300 genes scattered) drawn as the
// heatmap and as the cluster profiles in PNG, SVG and PDF, each written to a file in a
// fresh temporary folder. Prints the fastest of `repeat` draws of each, and the file
// sizes. The goal: the 20000 x 100 heatmap in under half a second.
//
//   bench_plots [rows [cols [repeat]]]     defaults: 20000 100 3
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>
#include <string>
#include <vector>

#include "runs/cluster_file.hpp"
#include "runs/heatmap.hpp"

#include "bench_random.hpp"

// Builds one synthetic matrix in memory, with the group of each row decided while its values are
// drawn, then hands the same data, grouping and picture settings to both drawing functions. No
// clustering runs: the grouping comes straight from the generator, so the times cover drawing and
// file writing alone. The matrix, labels and groups must be complete before the job table is
// walked, since each job only reads them.
int main(int argc, char** argv) {
    using namespace darvolune;
    const int rows = argc > 1 ? std::atoi(argv[1]) : 20000;
    const int cols = argc > 2 ? std::atoi(argv[2]) : 100;
    // At least one draw per job, since the file size is read afterwards and the best time needs a
    // measurement.
    const int repeat = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    const int K = 20;

    // The fixed seed gives the same matrix on every run with the same sizes, so times can be
    // compared between builds.
    SplitMix rng{20261224};
    std::vector<std::vector<double>> centres(K, std::vector<double>(static_cast<std::size_t>(cols)));
    for (auto& c : centres) {
        for (double& v : c) v = 2.0 + 12.0 * rng.uniform();
    }
    DataMatrix data;
    data.numObjects = rows;
    data.numDimensions = cols;
    data.matrix.resize(rows, cols);
    std::vector<std::int32_t> assignment(static_cast<std::size_t>(rows));
    for (int i = 0; i < rows; ++i) {
        const int g = static_cast<int>(rng.next() % K);
        // With 20000 rows the step is 20000 / 300 = 66, so rows 0, 66, 132 up to 19998 are
        // scattered, 304 in all. The fallback to 1 avoids a modulo by zero below 300 rows.
        const bool scattered = i % (rows / 300 > 0 ? rows / 300 : 1) == 0;
        assignment[static_cast<std::size_t>(i)] = scattered ? K : g;
        bool complete = true;
        for (int j = 0; j < cols; ++j) {
            // Row-major position, widened before multiplying so that large sizes don't overflow
            // int: row 2, column 5 of 100 columns is cell 205.
            const std::size_t cell = static_cast<std::size_t>(i) * static_cast<std::size_t>(cols) + static_cast<std::size_t>(j);
            const bool present = rng.uniform() >= 0.05;
            const double v = scattered ? 2.0 + 12.0 * rng.uniform() : centres[static_cast<std::size_t>(g)][static_cast<std::size_t>(j)] + rng.normal();
            data.matrix.setCell(cell, v, present);
            complete = complete && present;
        }
        // Must agree with the cells' present flags. At 100 columns a row is complete with chance
        // 0.95^100, about 0.6%.
        data.matrix.complete[static_cast<std::size_t>(i)] = complete ? 1 : 0;
        data.geneIDs.push_back(std::string("G").append(std::to_string(i + 1)));
        data.annotations.push_back(std::string());
    }
    for (int j = 0; j < cols; ++j) data.columnLabels.push_back(std::string("sample").append(std::to_string(j + 1)));
    RunOutput run;
    // Label K, here 20, is the scattered group after clusters 0 to 19, hence K + 1 groups and the
    // flag below.
    run.grouped = groupObjects(assignment, K + 1);
    run.lastGroupScattered = true;
    ClusterPictureInfo info;
    info.dataName = "generated.txt";
    info.method = 'p';
    info.K = K;
    info.lambda = 1.0;
    info.seed = 1;

    // The process id keeps simultaneous runs apart.
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("darvolune-bench-plots-" + std::to_string(static_cast<long>(getpid())));
    std::filesystem::create_directories(dir);
    std::printf("%d x %d, K = %d, %d repeats (fastest shown)\n", rows, cols, K, repeat);
    struct Job {
        const char* what;
        const char* file;
        bool profiles;
    } jobs[] = {{"heatmap PNG", "heatmap.png", false}, {"heatmap SVG", "heatmap.svg", false},
                {"heatmap PDF", "heatmap.pdf", false}, {"profiles PNG", "profiles.png", true},
                {"profiles SVG", "profiles.svg", true}, {"profiles PDF", "profiles.pdf", true}};
    for (const Job& job : jobs) {
        double best = 1e300;
        const std::string path = (dir / job.file).string();
        for (int r = 0; r < repeat; ++r) {
            const auto start = std::chrono::steady_clock::now();
            if (job.profiles) {
                writeProfiles(path, data, run, info);
            } else {
                writeHeatmap(path, data, run, info);
            }
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            // The minimum drops draws slowed by other load on the machine.
            best = std::min(best, seconds);
        }
        std::printf("%-14s %8.3f s  %10ju bytes\n", job.what, best,
                    static_cast<std::uintmax_t>(std::filesystem::file_size(path)));
    }
    std::filesystem::remove_all(dir);
    return 0;
}
