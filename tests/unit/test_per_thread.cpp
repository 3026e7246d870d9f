// The threads' scratch arrays: each starts on a cache line of its own and no line holds
// elements of two threads' arrays, whatever the length and element type, also after the
// arrays were resized larger or smaller (every element written, so that the address
// sanitizer sees any array reach past the allocation).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "common/per_thread.hpp"

namespace darvolune {
namespace {

template <class T>
void expectOwnLines(PerThreadArrays<T>& arrays, std::size_t threads, std::size_t length, const std::string& name) {
    arrays.resize(threads, length);
    ASSERT_EQ(arrays.threads(), threads) << name;
    ASSERT_EQ(arrays.length(), length) << name;
    for (std::size_t t = 0; t < threads; ++t) {
        const auto start = reinterpret_cast<std::uintptr_t>(arrays.of(t));
        EXPECT_EQ(start % kCacheLine, 0u) << name << ", thread " << t;
        if (t + 1 < threads && length > 0) {
            const auto last = reinterpret_cast<std::uintptr_t>(arrays.of(t) + length - 1);
            const auto next = reinterpret_cast<std::uintptr_t>(arrays.of(t + 1));
            EXPECT_LT(last / kCacheLine, next / kCacheLine) << name << ", thread " << t;
        }
        for (std::size_t e = 0; e < length; ++e) arrays.of(t)[e] = static_cast<T>(t * 1000 + e);
    }
    for (std::size_t t = 0; t < threads; ++t) {
        for (std::size_t e = 0; e < length; ++e) {
            ASSERT_EQ(arrays.of(t)[e], static_cast<T>(t * 1000 + e)) << name << ", thread " << t << ", element " << e;
        }
    }
}

TEST(PerThreadArrays, EachThreadOnLinesOfItsOwn) {
    PerThreadArrays<std::int32_t> counts;
    PerThreadArrays<double> rows;
    // Growing and shrinking in turn: the same objects are resized between the cases.
    for (const std::size_t threads : {1, 3, 15, 2}) {
        for (const std::size_t length : {0, 1, 15, 16, 17, 100, 3, 700}) {
            const std::string name = std::to_string(threads) + " x " + std::to_string(length);
            expectOwnLines(counts, threads, length, "int32 " + name);
            expectOwnLines(rows, threads, length, "double " + name);
        }
    }
}

}  // namespace
}  // namespace darvolune
