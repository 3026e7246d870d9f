// The matrix's storage: large blocks start on a 2 MiB boundary (so that whole large
// pages can back them), small ones come from the ordinary allocator, and a vector
// growing across the threshold keeps its values.
#include <gtest/gtest.h>

#include <cstdint>

#include "common/large_pages.hpp"

namespace darvolune {
namespace {

TEST(LargePages, LargeBlocksStartOnALargePageAndVectorsKeepTheirValues) {
    LargeVector<double> values;
    std::uintptr_t lastAddress = 0;
    bool sawLargeBlock = false;
    for (std::size_t i = 0; i < (std::size_t{3} << 20); ++i) {  // 24 MiB of doubles by push_back
        values.push_back(static_cast<double>(i) * 0.5);
        const auto address = reinterpret_cast<std::uintptr_t>(values.data());
        if (address != lastAddress && values.capacity() * sizeof(double) >= (std::size_t{4} << 20)) {
            EXPECT_EQ(address % (std::size_t{2} << 20), 0u) << "capacity " << values.capacity();
            sawLargeBlock = true;
        }
        lastAddress = address;
    }
    EXPECT_TRUE(sawLargeBlock);
    for (std::size_t i = 0; i < values.size(); i += 4099) ASSERT_EQ(values[i], static_cast<double>(i) * 0.5) << i;
    LargeVector<std::uint8_t> small(100, 7);
    LargeVector<std::uint8_t> copy = small;
    EXPECT_EQ(copy, small);
    values.clear();
    values.shrink_to_fit();
    EXPECT_EQ(values.capacity(), 0u);
}

}  // namespace
}  // namespace darvolune
