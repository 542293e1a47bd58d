#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>

#include "platform/system.h"

namespace vorna {
namespace {

// Memory this process touches shows in both peaks, in bytes, and the
// resident peak stays when the memory is given back. (The systems keep
// their counters a few pages behind, so the figures are compared with room
// for that.)
TEST(MemoryPeaks, GrowWithTouchedMemoryAndStay) {
    constexpr std::size_t SIZE = 48u << 20;
    const auto before = process_memory_peaks();
    ASSERT_TRUE(before);
    EXPECT_GT(before->resident, 1u << 20);
    EXPECT_GT(before->committed, 1u << 20);
    std::optional<MemoryPeaks> during;
    {
        auto block = std::make_unique<char[]>(SIZE);
        std::memset(block.get(), 1, SIZE);
        during = process_memory_peaks();
        ASSERT_TRUE(during);
        EXPECT_EQ(block[SIZE / 2], 1);
    }
    const auto after = process_memory_peaks();
    ASSERT_TRUE(after);
    constexpr std::size_t SLACK = 4u << 20;
    EXPECT_GE(during->resident, before->resident + SIZE - SLACK);
    EXPECT_GE(during->committed, before->committed + SIZE - SLACK);
    EXPECT_GE(after->resident, before->resident + SIZE - SLACK);
}

}  // namespace
}  // namespace vorna
