// Throughput of the data file reader: writes a 20000 x 200 data file with its size line
// (about 40 MB) and the same matrix as a plain comma-separated table with quoted
// identifiers (R's write.csv layout) into a fresh temporary folder, reads each back with
// readDataMatrix several times on one thread, then as often with its rows parsed on all
// hardware threads, and prints the size, the time of every read and the throughput in
// MB/s of text (1 MB = 10^6 bytes).
//
//   bench_reader [rows [cols [reads]]]     defaults: 20000 200 5
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/error.hpp"
#include "common/thread_pool.hpp"
#include "input/data_reader.hpp"

#include "bench_random.hpp"

namespace {

// The matrix with its size line and annotations, or (csv) as R's write.csv writes it:
// an empty first heading, quoted labels and identifiers, no annotation.
std::uintmax_t writeDataFile(const std::filesystem::path& path, int rows, int cols, bool csv) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        std::perror(path.c_str());
        std::exit(1);
    }
    if (csv) {
        std::fprintf(f, "\"\"");
        for (int j = 0; j < cols; ++j) std::fprintf(f, ",\"sample%d\"", j + 1);
    } else {
        std::fprintf(f, "%d\t%d\ngeneID\tannotation", rows, cols);
        for (int j = 0; j < cols; ++j) std::fprintf(f, "\tsample%d", j + 1);
    }
    std::fputc('\n', f);
    SplitMix rng{20240601};
    for (int i = 0; i < rows; ++i) {
        if (csv) {
            std::fprintf(f, "\"G%06d\"", i + 1);
        } else {
            std::fprintf(f, "G%06d\tprobe set %d", i + 1, i + 1);
        }
        for (int j = 0; j < cols; ++j) {
            // log2-expression-like values: 2 to 14 with 8 significant digits.
            std::fprintf(f, csv ? ",%.8g" : "\t%.8g", 2.0 + 12.0 * rng.uniform());
        }
        std::fputc('\n', f);
    }
    if (std::fclose(f) != 0) {
        std::perror(path.c_str());
        std::exit(1);
    }
    return std::filesystem::file_size(path);
}

}  // namespace

int main(int argc, char** argv) {
    const int rows = argc > 1 ? std::atoi(argv[1]) : 20000;
    const int cols = argc > 2 ? std::atoi(argv[2]) : 200;
    const int reads = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;

    std::string templ = (std::filesystem::temp_directory_path() / "darvolune-bench-XXXXXX").string();
    if (mkdtemp(templ.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::filesystem::path dir(templ);
    const std::string workingDir = dir.string() + "/";
    darvolune::ThreadPool pool(static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
    int status = 0;
    // The reads of one file on one pool (null: one thread); false when one failed.
    auto readAll = [&](const std::string& fileName, double megabytes, darvolune::ThreadPool* threads,
                       const std::string& label) {
        std::vector<double> seconds;
        try {
            for (int r = 0; r < reads; ++r) {
                const auto start = std::chrono::steady_clock::now();
                const darvolune::DataMatrix data = darvolune::readDataMatrix(workingDir, fileName, {}, threads);
                const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                if (data.numObjects != rows || data.numDimensions != cols) {
                    std::fprintf(stderr, "read %d x %d, expected %d x %d\n", data.numObjects, data.numDimensions, rows,
                                 cols);
                    return false;
                }
                seconds.push_back(s);
                std::printf("%s, read %d: %.3f s, %.1f MB/s\n", label.c_str(), r + 1, s, megabytes / s);
            }
        } catch (const darvolune::Failure& e) {
            std::fprintf(stderr, "bench_reader: %s\n", e.what());
            return false;
        }
        std::sort(seconds.begin(), seconds.end());
        const double best = seconds.front();
        const double median = seconds[seconds.size() / 2];
        std::printf("readDataMatrix, %s: best %.3f s (%.1f MB/s), median %.3f s (%.1f MB/s) over %d reads\n",
                    label.c_str(), best, megabytes / best, median, megabytes / median, reads);
        return true;
    };
    const std::string all = std::to_string(pool.size()) + " threads";
    for (const bool csv : {false, true}) {
        const std::string fileName = csv ? "bench_reader_data.csv" : "bench_reader_data.txt";
        const std::uintmax_t bytes = writeDataFile(dir / fileName, rows, cols, csv);
        const double megabytes = static_cast<double>(bytes) / 1e6;
        const char* what = csv ? "plain comma-separated table" : "file with sizes";
        std::printf("%s: %d x %d, %ju bytes (%.1f MB), in %s\n", what, rows, cols, bytes, megabytes, dir.c_str());
        const std::string kind = csv ? "plain table, " : "sizes, ";
        if (!readAll(fileName, megabytes, nullptr, kind + "1 thread") ||
            !readAll(fileName, megabytes, &pool, kind + all)) {
            status = 1;
        }
    }
    std::filesystem::remove_all(dir);
    if (status != 0) return 1;
    return 0;
}
