// libFuzzer target for the prior information reader, matched against a fixed list of
// gene identifiers (one appears twice, two differ only in letter case). The console
// writes to the null device. A Failure is the reader's way of refusing bad input;
// anything else escaping, a crash or a sanitizer report is a fault.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "common/console.hpp"
#include "common/error.hpp"
#include "input/prior_information.hpp"

namespace {

const darvolune::TextColumn kGeneIDs = {"YAL001C", "gene2", "GENE2", "abc", "YAL001C", ""};

std::FILE* nullOutput() {
    static std::FILE* out = std::fopen("/dev/null", "w");
    return out;
}

void checkPrior(const darvolune::PriorInformation& prior) {
    bool ok = prior.priorGroupCount >= 0 &&
              prior.priorGroupSizes.size() == static_cast<std::size_t>(prior.priorGroupCount) &&
              prior.priorGroupMembers.size() == static_cast<std::size_t>(prior.priorGroupCount);
    for (std::size_t g = 0; ok && g < prior.priorGroupMembers.size(); ++g) {
        if (prior.priorGroupSizes[g] != static_cast<int>(prior.priorGroupMembers[g].size())) ok = false;
        for (int i : prior.priorGroupMembers[g]) {
            if (i < 0 || static_cast<std::size_t>(i) >= kGeneIDs.size()) ok = false;
        }
    }
    if (!ok) {
        std::fprintf(stderr, "fuzz_prior_reader: accepted prior information violates its invariants\n");
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    std::FILE* out = nullOutput();
    if (out == nullptr) return 0;
    // fmemopen refuses a zero-sized buffer; keep one byte so an empty file can be read.
    std::vector<char> content(bytes, bytes + size);
    if (content.empty()) content.push_back('\0');
    std::FILE* file = fmemopen(content.data(), content.size(), "rb");
    if (file == nullptr) return 0;
    if (size == 0) std::fgetc(file);  // an empty file: consume the placeholder byte
    darvolune::Console console(out, nullptr);
    try {
        darvolune::PriorInformation prior = darvolune::readPriorInformation(file, "prior.txt", kGeneIDs, console);
        checkPrior(prior);
    } catch (const darvolune::Failure&) {
        // Refused: the expected outcome for a malformed file.
    }
    std::fclose(file);
    return 0;
}
