// libFuzzer target for the data file reader. The first input byte chooses the reading
// options (bit 0: no annotation column in a plain table); the rest is the file. A
// Failure is the reader's way of refusing bad input; anything else escaping, a crash
// or a sanitizer report is a fault.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "common/error.hpp"
#include "input/data_reader.hpp"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    if (size == 0) return 0;
    darvolune::ReadOptions options;
    options.noAnnotation = (bytes[0] & 1) != 0;
    // fmemopen refuses a zero-sized buffer; keep one byte so an empty file can be read.
    std::vector<char> content(bytes + 1, bytes + size);
    const std::size_t length = content.size();
    if (content.empty()) content.push_back('\0');
    std::FILE* file = fmemopen(content.data(), content.size(), "rb");
    if (file == nullptr) return 0;
    if (length == 0) std::fgetc(file);  // an empty file: consume the placeholder byte
    try {
        darvolune::DataMatrix data = darvolune::readDataMatrix(file, "fuzz.txt", options);
        checkMatrix(data);
    } catch (const darvolune::Failure&) {
        // Refused: the expected outcome for a malformed file.
    }
    std::fclose(file);
    return 0;
}
