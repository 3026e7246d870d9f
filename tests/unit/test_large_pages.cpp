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

// The pages of a large block are handed out once each, in order, whole pages only (the
// block's last part, less than a page, was not advised and is never touched); a small
// block has none.
TEST(LargePages, PagesAheadAreHandedOutOnceAndOnlyWithinTheBlock) {
    constexpr std::size_t kPage = std::size_t{2} << 20;
    const std::size_t bytes = 3 * kPage + 12345;
    void* block = allocateLarge(bytes);
    LargePagesAhead pages(block, bytes);
    EXPECT_EQ(pages.block(), block);
    auto expectPages = [](LargePagesAhead::Pages got, std::size_t first, std::size_t last) {
        EXPECT_EQ(got.first, first);
        EXPECT_EQ(got.last, last);
    };
    expectPages(pages.upTo(0), 0, 0);
    expectPages(pages.upTo(1), 0, 1);           // the page holding byte 0
    expectPages(pages.upTo(kPage), 1, 1);       // still within page 0: nothing more
    expectPages(pages.upTo(kPage + 1), 1, 2);
    EXPECT_EQ(pages.end(), 2 * kPage);
    expectPages(pages.upTo(100 * kPage), 2, 3);  // up to the last whole page
    expectPages(pages.upTo(100 * kPage), 3, 3);
    for (std::size_t page = 0; page < 3; ++page) pages.back(page);
    releaseLarge(block, bytes);

    const std::size_t smallBytes = std::size_t{1} << 20;
    void* small = allocateLarge(smallBytes);
    LargePagesAhead none(small, smallBytes);
    expectPages(none.upTo(smallBytes), 0, 0);
    releaseLarge(small, smallBytes);
    expectPages(LargePagesAhead().upTo(kPage), 0, 0);
}

}  // namespace
}  // namespace darvolune
