// Throughput of the data file reader: writes a 20000 x 200 data file with its size line
// (about 40 MB) into a fresh temporary folder, the same file gzip-compressed (zlib, level
// 6) and the same matrix as a plain comma-separated table with quoted identifiers (R's
// write.csv layout); reads each
// back with readDataMatrix several times on one thread, then as often with its rows
// parsed on all hardware threads, and prints the size, the time of every read and the
// throughput in MB/s of text (1 MB = 10^6 bytes of the uncompressed file, also for the
// gzipped one). For
// comparison it also times zlib alone inflating the compressed file into a buffer, the
// bound that a read of the gzipped file approaches when the parser keeps up.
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

#include <zlib.h>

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

// The file gzip-compressed beside it; returns the compressed size.
std::uintmax_t writeGzipCopy(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::FILE* in = std::fopen(from.c_str(), "rb");
    gzFile out = gzopen(to.c_str(), "wb6");
    if (in == nullptr || out == nullptr) {
        std::fprintf(stderr, "cannot write %s\n", to.c_str());
        std::exit(1);
    }
    std::vector<char> buffer(1 << 20);
    for (std::size_t got; (got = std::fread(buffer.data(), 1, buffer.size(), in)) > 0;) {
        if (gzwrite(out, buffer.data(), static_cast<unsigned>(got)) != static_cast<int>(got)) {
            std::fprintf(stderr, "gzwrite failed\n");
            std::exit(1);
        }
    }
    std::fclose(in);
    if (gzclose(out) != Z_OK) {
        std::fprintf(stderr, "gzclose failed\n");
        std::exit(1);
    }
    return std::filesystem::file_size(to);
}

// zlib alone: inflates the whole file into a buffer of the reader's size, nothing else.
std::uintmax_t inflateOnly(const std::filesystem::path& path) {
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr) std::exit(1);
    z_stream z{};
    if (inflateInit2(&z, 15 + 16) != Z_OK) std::exit(1);
    std::vector<unsigned char> input(1 << 17), output(1 << 20);
    std::uintmax_t total = 0;
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        if (z.avail_in == 0) {
            z.avail_in = static_cast<uInt>(std::fread(input.data(), 1, input.size(), in));
            z.next_in = input.data();
            if (z.avail_in == 0) break;
        }
        z.next_out = output.data();
        z.avail_out = static_cast<uInt>(output.size());
        rc = inflate(&z, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) std::exit(1);
        total += output.size() - z.avail_out;
    }
    inflateEnd(&z);
    std::fclose(in);
    return total;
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
    const std::string plainName = "bench_reader_data.txt";
    const std::string gzipName = "bench_reader_data.txt.gz";
    const std::string csvName = "bench_reader_data.csv";
    const std::uintmax_t bytes = writeDataFile(dir / plainName, rows, cols, false);
    const std::uintmax_t csvBytes = writeDataFile(dir / csvName, rows, cols, true);
    const std::uintmax_t gzipBytes = writeGzipCopy(dir / plainName, dir / gzipName);
    const double megabytes = static_cast<double>(bytes) / 1e6;
    const double csvMegabytes = static_cast<double>(csvBytes) / 1e6;
    std::printf("data file: %d x %d, %ju bytes (%.1f MB), in %s; gzip-compressed: %ju bytes; as a plain "
                "comma-separated table: %ju bytes (%.1f MB)\n",
                rows, cols, bytes, megabytes, dir.c_str(), gzipBytes, csvBytes, csvMegabytes);

    const std::string workingDir = dir.string() + "/";
    darvolune::ThreadPool pool(static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
    int status = 0;
    // The reads of one file (megabytes of its text) on one pool (null: one thread); false
    // when one failed.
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
    if (!readAll(plainName, megabytes, nullptr, "sizes, 1 thread") ||
        !readAll(plainName, megabytes, &pool, "sizes, " + all) ||
        !readAll(gzipName, megabytes, nullptr, "gzip, 1 thread") || !readAll(gzipName, megabytes, &pool, "gzip, " + all) ||
        !readAll(csvName, csvMegabytes, nullptr, "plain table, 1 thread") ||
        !readAll(csvName, csvMegabytes, &pool, "plain table, " + all)) {
        status = 1;
    }
    {
        std::vector<double> seconds;
        for (int r = 0; r < reads; ++r) {
            const auto start = std::chrono::steady_clock::now();
            const std::uintmax_t inflated = inflateOnly(dir / gzipName);
            seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            if (inflated != bytes) {
                std::fprintf(stderr, "inflated %ju bytes, expected %ju\n", inflated, bytes);
                status = 1;
            }
        }
        std::sort(seconds.begin(), seconds.end());
        std::printf("zlib inflate alone: best %.3f s (%.1f MB/s), median %.3f s (%.1f MB/s) over %d runs\n",
                    seconds.front(), megabytes / seconds.front(), seconds[seconds.size() / 2],
                    megabytes / seconds[seconds.size() / 2], reads);
    }
    std::filesystem::remove_all(dir);
    if (status != 0) return 1;
    return 0;
}
