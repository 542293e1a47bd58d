#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

#include "platform/system.h"

namespace vorna {
namespace {

// 100-ns units between 1601-01-01 and 1970-01-01.
constexpr std::uint64_t kUnixEpochInFileTime = 116444736000000000ull;

TEST(PreciseClock, FileTimeScaleAgreesWithTheSystemClockAndNeverGoesBack) {
    const auto before = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch()).count();
    const std::uint64_t t = precise_system_time();
    const auto after = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch()).count();
    ASSERT_GT(t, kUnixEpochInFileTime);
    const auto seconds = static_cast<long long>((t - kUnixEpochInFileTime) / 10000000ull);
    EXPECT_GE(seconds, before - 1);
    EXPECT_LE(seconds, after + 1);

    // Finer than whole milliseconds: some reading of many has a sub-millisecond part.
    bool sub_ms = false;
    std::uint64_t last = t;
    for (int i = 0; i < 1000; ++i) {
        const std::uint64_t now = precise_system_time();
        EXPECT_GE(now, last);
        last = now;
        if (now % 10000 != 0) sub_ms = true;
    }
    EXPECT_TRUE(sub_ms);
}

}  // namespace
}  // namespace vorna
