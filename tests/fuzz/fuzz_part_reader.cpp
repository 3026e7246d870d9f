// libFuzzer target for the reading of an estimation's part (the files that
// "darvolune merge" reads). A Failure is the reader's way of refusing bad input;
// anything else escaping, a crash, a sanitizer report or too much memory is a fault.
// A part that is read is written again, and that text reads back to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "estimation/shards.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string again;
    try {
        again = darvolune::partText(darvolune::parsePart(text, "fuzz.part"));
    } catch (const darvolune::Failure&) {
        return 0;
    }
    if (darvolune::partText(darvolune::parsePart(again, "again.part")) != again) std::abort();
    return 0;
}
