// What decoding hostile avatars really costs: each file is decoded by the
// memory probe in a process of its own, which reports how much its peak
// memory grew (resident and virtual on Linux; working set and commit on
// Windows, where Wine 8 reports the commit peak as the current use, so
// there the resident peak is the figure that holds).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "avatar_fixtures.h"
#include "image/avatar_image.h"
#include "platform/process.h"
#include "support/test_env.h"

namespace vorna {
namespace {

using namespace test;

struct ProbeRun {
    std::uint64_t resident = 0;
    std::uint64_t committed = 0;
    std::string result;  // "ok WxH" or "error TEXT"
};

std::uint64_t field(const std::string& line, const std::string& key) {
    const std::size_t at = line.find(key + "=");
    if (at == std::string::npos) return ~std::uint64_t{0};
    return std::strtoull(line.c_str() + at + key.size() + 1, nullptr, 10);
}

class AvatarMemory : public ::testing::Test {
protected:
    std::optional<ProbeRun> probe(const Bytes& file, const Bytes& warm_up) {
        const fs::path path = tmp_ / ("file" + std::to_string(++files_));
        const fs::path warm = tmp_ / ("warm" + std::to_string(files_));
        write_file(path, file);
        write_file(warm, warm_up);
        Command cmd;
        cmd.program = test_exe_dir() / (is_windows() ? "avatar_memory_probe.exe" : "avatar_memory_probe");
        cmd.args = {path.string(), warm.string()};
        cmd.std_in = Stdio::Null;
        cmd.std_out = Stdio::Capture;
        cmd.std_err = Stdio::Capture;
        auto run = run_to_completion(cmd);
        EXPECT_TRUE(run.ok()) << (run.ok() ? "" : run.error());
        if (!run.ok()) return std::nullopt;
        EXPECT_EQ(run->exit_code, 0) << run->stdout_bytes << run->stderr_bytes;
        const std::string& line = run->stdout_bytes;
        const std::size_t result = line.find("result=");
        if (run->exit_code != 0 || result == std::string::npos) return std::nullopt;
        std::string text = line.substr(result + 7);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        return ProbeRun{field(line, "resident_growth"), field(line, "committed_growth"), text};
    }

    TempDir tmp_;
    int files_ = 0;
};

constexpr std::uint64_t MIB = 1024 * 1024;

// One group per 4 x 4 block in a lossless image and in the lossless alpha
// plane of a lossy one: hundreds of MiB of Huffman tables if libwebp were
// let to build them; refused from the header within the budget.
TEST_F(AvatarMemory, CraftedWebpsStayWithinTheBudget) {
    const Bytes warm_lossless = webp_of(gradient(64, 64, true), true);
    const Bytes warm_lossy = webp_of(gradient(64, 64, true), false);
    const auto alpha = [](int side, int cache_bits) {
        return webp_lossy_with_alpha(side, side,
                                     lossless_group_stream({.width = side, .height = side, .groups = 65536,
                                                            .cache_bits = cache_bits, .header = false}));
    };
    const auto lossless = [](int side) {
        return webp_vp8l_file(lossless_group_stream({.width = side, .height = side, .groups = 65536}));
    };
    const struct {
        const char* name;
        Bytes file;
        const Bytes& warm_up;
        int side;
    } cases[] = {
        {"lossless 512 x 512, 16384 groups", lossless(512), warm_lossless, 512},
        {"lossless 1024 x 1024, 65536 groups", lossless(1024), warm_lossless, 1024},
        {"lossy 512 x 512, its alpha naming 16384 groups", alpha(512, 0), warm_lossy, 512},
        {"lossy 1024 x 1024, its alpha naming 65536 groups", alpha(1024, 0), warm_lossy, 1024},
        {"lossy 1024 x 1024, its alpha naming 65536 groups with an 11-bit cache", alpha(1024, 11), warm_lossy, 1024},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_LE(c.file.size(), 4'000'000u) << "a body the avatar download accepts";
        const auto run = probe(c.file, c.warm_up);
        ASSERT_TRUE(run);
        EXPECT_EQ(run->result, "error image decode: WebP: needs more working memory than allowed");
        const std::uint64_t bound = DECODE_MEMORY_BUDGET + std::uint64_t(c.side) * c.side * 4;
        EXPECT_LE(run->resident, bound) << run->resident / MIB << " MiB";
        EXPECT_LE(run->committed, bound) << run->committed / MIB << " MiB";
    }
}

// Just under what the budget holds: decoded, and the memory it really took
// stays within the budget beyond its output.
TEST_F(AvatarMemory, WebpsJustWithinTheBudgetDecodeWithinIt) {
    const struct {
        const char* name;
        Bytes file;
        Bytes warm_up;
    } cases[] = {
        {"lossless 512 x 512, 5200 groups",
         webp_vp8l_file(lossless_group_stream({.width = 512, .height = 512, .groups = 5200})),
         webp_of(gradient(64, 64, true), true)},
        {"lossy 512 x 512, its alpha naming 5100 groups",
         webp_lossy_with_alpha(512, 512,
                               lossless_group_stream({.width = 512, .height = 512, .groups = 5100, .header = false})),
         webp_of(gradient(64, 64, true), false)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto run = probe(c.file, c.warm_up);
        ASSERT_TRUE(run);
        EXPECT_EQ(run->result, "ok 128x128");
        const std::uint64_t bound = DECODE_MEMORY_BUDGET + 512u * 512u * 4;
        EXPECT_LE(run->resident, bound) << run->resident / MIB << " MiB";
        EXPECT_LE(run->committed, bound) << run->committed / MIB << " MiB";
    }
}

// A header that claims 4096 x 4096 and nothing behind it costs no pixel
// memory: the output comes only after the header chunk and its checksum
// (PNG) or the frame's first line (GIF).
TEST_F(AvatarMemory, ShortBodiesThatClaimALargeImageCostNoPixelMemory) {
    const Bytes png = png_start(4096, 4096);
    const Bytes gif = gif_claiming(4096, 4096);
    ASSERT_EQ(png.size(), 33u);
    ASSERT_EQ(gif.size(), 34u);
    const struct {
        const char* name;
        Bytes file;
        Bytes warm_up;
    } cases[] = {
        {"png", png, png_of(gradient(8, 8, true))},
        {"gif", gif, gif_of(8, 8, false, -1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto run = probe(c.file, c.warm_up);
        ASSERT_TRUE(run);
        EXPECT_EQ(run->result.rfind("error image decode: ", 0), 0u) << run->result;
        EXPECT_LT(run->resident, MIB);
        EXPECT_LT(run->committed, MIB);
    }
}

// A large JPEG or lossy WebP avatar is decoded at its size: its whole
// pixels (16 MiB at 2048 x 2048) are never held.
TEST_F(AvatarMemory, LargeJpegAndLossyWebpAvatarsAreDecodedAtTheirSize) {
    const RgbaImage big = photo(2048, 2048);
    const struct {
        const char* name;
        Bytes file;
        Bytes warm_up;
    } cases[] = {
        {"jpeg", jpeg_of(big), jpeg_of(photo(64, 64))},
        {"webp lossy", webp_of(big, false), webp_of(photo(64, 64), false)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto run = probe(c.file, c.warm_up);
        ASSERT_TRUE(run);
        EXPECT_EQ(run->result, "ok 128x128");
        EXPECT_LT(run->resident, 4 * MIB) << run->resident / MIB << " MiB";
    }
}

}  // namespace
}  // namespace vorna
