// libFuzzer target for the data file reader. The first input byte chooses the reading
// options (bit 0: no annotation column in a plain table; bits 1 to 4: the buffer and
// stretch sizes of a second reading on threads; bit 5: an annotation column in a plain
// table); the rest is the file, which may be gzip-compressed or UTF-16 (the seeds hold
// both). A Failure is the reader's way of refusing bad input; anything else escaping, a
// crash or a sanitizer report is a fault, and so is a second reading that differs from
// the first.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/thread_pool.hpp"
#include "input/data_reader.hpp"
#include "../support/text_reporter.hpp"

namespace {

// Checks the invariants that every accepted matrix must satisfy.
void checkMatrix(const darvolune::DataMatrix& data) {
    const auto n = static_cast<std::size_t>(data.numObjects);
    const auto d = static_cast<std::size_t>(data.numDimensions);
    const darvolune::ValueMatrix& m = data.matrix;
    bool ok = data.numObjects > 0 && data.numDimensions > 0 && m.rows == data.numObjects &&
              m.cols == data.numDimensions && m.values.size() == n * d && m.mask.size() == n * d &&
              m.complete.size() == n && data.geneIDs.size() == n && data.annotations.size() == n &&
              data.columnLabels.size() == d;
    for (std::size_t i = 0; ok && i < n; ++i) {
        bool complete = true;
        for (std::size_t j = 0; j < d; ++j) {
            const double v = m.values[i * d + j];
            const std::uint8_t present = m.mask[i * d + j];
            if (present > 1) ok = false;
            if (present == 1 && !std::isfinite(v)) ok = false;
            if (present == 0 && v != darvolune::kMissingValue) ok = false;
            complete = complete && present == 1;
        }
        if (m.complete[i] != (complete ? 1 : 0)) ok = false;
    }
    if (!ok) {
        std::fprintf(stderr, "fuzz_data_reader: accepted matrix violates its invariants\n");
        std::abort();
    }
}

// What a reading gives: the matrix or the message of its refusal, and the note and
// warnings it reported.
struct Outcome {
    bool refused = false;
    std::string message;
    std::string reported;
    darvolune::DataMatrix data;
};

Outcome readOnce(const std::vector<char>& content, std::size_t length, darvolune::ReadOptions options,
                 darvolune::ThreadPool* pool) {
    Outcome out;
    darvolune::TextReporter reporter;
    options.reporter = &reporter;
    std::vector<char> copy(content);
    std::FILE* file = fmemopen(copy.data(), copy.size(), "rb");
    if (file == nullptr) std::abort();
    if (length == 0) std::fgetc(file);  // an empty file: consume the placeholder byte
    try {
        out.data = darvolune::readDataMatrix(file, "fuzz.txt", options, pool);
    } catch (const darvolune::Failure& failure) {
        out.refused = true;  // the expected outcome for a malformed file
        out.message = failure.what();
    }
    std::fclose(file);
    out.reported = reporter.text();
    if (out.refused && !out.reported.empty()) {
        std::fprintf(stderr, "fuzz_data_reader: a refused file was reported on\n");
        std::abort();
    }
    return out;
}

void checkSame(const Outcome& a, const Outcome& b) {
    const darvolune::ValueMatrix& x = a.data.matrix;
    const darvolune::ValueMatrix& y = b.data.matrix;
    const bool same = a.refused == b.refused && a.message == b.message && a.reported == b.reported &&
                      a.data.numObjects == b.data.numObjects &&
                      a.data.numDimensions == b.data.numDimensions && a.data.columnLabels == b.data.columnLabels &&
                      a.data.geneIDs == b.data.geneIDs && a.data.annotations == b.data.annotations &&
                      x.values.size() == y.values.size() &&
                      (x.values.empty() ||
                       std::memcmp(x.values.data(), y.values.data(), x.values.size() * sizeof(double)) == 0) &&
                      std::equal(x.mask.begin(), x.mask.end(), y.mask.begin(), y.mask.end()) && x.complete == y.complete;
    if (!same) {
        std::fprintf(stderr, "fuzz_data_reader: the reading on threads differs from the plain one\n");
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    if (size == 0) return 0;
    darvolune::ReadOptions options;
    options.noAnnotation = (bytes[0] & 1) != 0;
    options.annotation = !options.noAnnotation && (bytes[0] & 32) != 0;
    // fmemopen refuses a zero-sized buffer; keep one byte so an empty file can be read.
    std::vector<char> content(bytes + 1, bytes + size);
    const std::size_t length = content.size();
    if (content.empty()) content.push_back('\0');
    const Outcome plain = readOnce(content, length, options, nullptr);
    if (!plain.refused) checkMatrix(plain.data);
    // Small batches and stretches on threads must give the same.
    static darvolune::ThreadPool pool(3);
    darvolune::ReadOptions batched = options;
    batched.bufferBytes = std::size_t{64} << ((bytes[0] >> 1) & 3);
    batched.stretchLines = std::size_t{1} + ((bytes[0] >> 3) & 3);
    checkSame(plain, readOnce(content, length, batched, &pool));
    return 0;
}
