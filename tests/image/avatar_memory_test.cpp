// What decoding hostile avatars really costs: each file is decoded by the
// memory probe in a process of its own, which reports how much its peak
// memory grew (resident and virtual on Linux; working set and commit on
// Windows, where Wine 8 reports the commit peak as the current use, so
// there the resident peak is the figure that holds).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "avatar_fixtures.h"
#include "image/avatar_image.h"
#include "image/webp_lossless_header.h"
#include "platform/process.h"
#include "support/test_env.h"

namespace vorna {
namespace {

using namespace test;

struct ProbeRun {
    std::uint64_t resident = 0;
    std::uint64_t committed = 0;
    std::uint64_t webp_charge = 0;  // for a WebP file
    std::string result;             // "ok WxH" or "error TEXT"
};

std::uint64_t field(const std::string& line, const std::string& key) {
    const std::size_t at = line.find(key + "=");
    if (at == std::string::npos) return ~std::uint64_t{0};
    return std::strtoull(line.c_str() + at + key.size() + 1, nullptr, 10);
}

class AvatarMemory : public ::testing::Test {
protected:
    // With `libwebp_alone` the probe decodes with libwebp alone, into an
    // output it allocated before measuring.
    std::optional<ProbeRun> probe(const Bytes& file, const Bytes& warm_up, bool libwebp_alone = false) {
        const fs::path path = tmp_ / ("file" + std::to_string(++files_));
        const fs::path warm = tmp_ / ("warm" + std::to_string(files_));
        write_file(path, file);
        write_file(warm, warm_up);
        Command cmd;
        cmd.program = test_exe_dir() / (is_windows() ? "avatar_memory_probe.exe" : "avatar_memory_probe");
        cmd.args = {path.string(), warm.string()};
        if (libwebp_alone) cmd.args.insert(cmd.args.begin(), "--libwebp");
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
        return ProbeRun{field(line, "resident_growth"), field(line, "committed_growth"), field(line, "webp_charge"),
                        text};
    }

    TempDir tmp_;
    int files_ = 0;
};

constexpr std::uint64_t MIB = 1024 * 1024;

// The charge covers what libwebp alone grew the process by and lies within
// 2 MiB above it: on Linux the peak virtual size holds every byte libwebp
// allocated; the working set on Windows only the pages it wrote, so there
// the charge is held only as the bound.
void expect_charge_fits_libwebp(const ProbeRun& libwebp) {
    const std::uint64_t charge = libwebp.webp_charge;
    const std::uint64_t taken = is_windows() ? libwebp.resident : libwebp.committed;
    EXPECT_LE(taken, charge) << "libwebp took " << taken << " bytes, charged " << charge;
    if (!is_windows()) {
        EXPECT_LE(charge, taken + 2 * MIB) << "libwebp took " << taken << " bytes, charged " << charge;
    }
}

// A decode of a width x height image (side x side) stayed within the budget
// beyond its output.
void expect_within_budget(const ProbeRun& run, int width, int height) {
    const std::uint64_t bound = DECODE_MEMORY_BUDGET + std::uint64_t(width) * std::uint64_t(height) * 4;
    EXPECT_LE(run.resident, bound) << run.resident / MIB << " MiB";
    EXPECT_LE(run.committed, bound) << run.committed / MIB << " MiB";
}
void expect_within_budget(const ProbeRun& run, int side) { expect_within_budget(run, side, side); }

// A file the probe decodes, the file it warms up with first (so that the
// decoder's own start-up is not counted), and for some the image's side.
struct ProbeCase {
    const char* name;
    Bytes file;
    Bytes warm_up;
    int side = 0;
};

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
    const ProbeCase cases[] = {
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
        expect_within_budget(*run, c.side);
    }
}

// Just under what the budget holds: decoded, and the memory it really took
// stays within the budget beyond its output; what libwebp alone takes for
// them is what they are charged, less at most a small constant.
TEST_F(AvatarMemory, WebpsJustWithinTheBudgetDecodeWithinIt) {
    const ProbeCase cases[] = {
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
        expect_within_budget(*run, 512);

        const auto libwebp = probe(c.file, c.warm_up, true);
        ASSERT_TRUE(libwebp);
        EXPECT_EQ(libwebp->result, "ok 512x512");
        expect_charge_fits_libwebp(*libwebp);
    }
}

// What libwebp's encoder makes (at its quickest method) at up to the side
// limit: a round cut-out in lossy with its alpha plane (libwebp decodes that
// plane's stream at a byte a pixel, eight pixels to a byte) and a lossless
// image of 16 colours (its pixels bundled two to one). Each decodes within
// the budget beyond its output. The charge covers what libwebp alone grows the process by, and
// lies within a small constant (the 1 MiB libwebp's records and small
// tables are counted at) above it: on Linux the peak virtual size holds
// every byte libwebp allocated; the working set on Windows only the pages
// it wrote.
TEST_F(AvatarMemory, EncoderImagesUpToTheSideLimitDecode) {
    const Bytes warm_lossy = webp_of(round_cutout(64), false);
    const Bytes warm_lossless = webp_of(few_colours(64, 64, 16), true);
    const ProbeCase cases[] = {
        {"lossy 3300 x 3300 with alpha", webp_lossy_of(round_cutout(3300), 0, 75), warm_lossy, 3300},
        {"lossy 3800 x 3800 with alpha", webp_lossy_of(round_cutout(3800), 0, 75), warm_lossy, 3800},
        {"lossy 4096 x 4096 with alpha", webp_lossy_of(round_cutout(4096), 0, 75), warm_lossy, 4096},
        {"lossless 4096 x 4096 of 16 colours", webp_lossless_of(few_colours(4096, 4096, 16), 0, 0), warm_lossless,
         4096},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto run = probe(c.file, c.warm_up);
        const auto libwebp = probe(c.file, c.warm_up, true);
        ASSERT_TRUE(run && libwebp);
        EXPECT_EQ(run->result, "ok 128x128");
        EXPECT_EQ(libwebp->result, "ok " + std::to_string(c.side) + "x" + std::to_string(c.side));
        expect_within_budget(*run, c.side);

        const std::uint64_t charge = libwebp->webp_charge;
        EXPECT_LE(charge, DECODE_MEMORY_BUDGET);
        expect_charge_fits_libwebp(*libwebp);
        const char* committed = is_windows() ? "commit" : "virtual";
        std::printf("[ figures  ] %s, %zu bytes: charge %.1f MB; libwebp alone grew %.1f MB resident, %.1f MB %s; "
                    "the avatar decode %.1f MB resident, %.1f MB %s\n",
                    c.name, c.file.size(), charge / 1e6, libwebp->resident / 1e6, libwebp->committed / 1e6, committed,
                    run->resident / 1e6, run->committed / 1e6, committed);
    }
}

// libwebp decodes an alpha plane's stream at a byte a pixel where it can
// (colour indexing alone, no colour cache, one-symbol red, blue and alpha
// codes), else at 32 bits: at 2048 x 2048 with 32 colours (no bundling)
// 4 MiB or 17 MiB. The reader tells which, and on Linux what libwebp alone
// takes is what the plane is charged, less at most a small constant.
TEST_F(AvatarMemory, AlphaPlanesAreChargedAtTheDepthLibwebpDecodesThem) {
    const struct {
        const char* name;
        IndexedAlpha stream;
        bool eight_bit;
    } cases[] = {
        {"colour indexing alone", {}, true},
        {"after subtract green", {.subtract_green = true}, false},
        {"with a colour cache", {.cache_bits = 4}, false},
        {"with two red symbols", {.red_symbols = 2}, false},
    };
    const Bytes warm_up = webp_of(round_cutout(64), false);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        IndexedAlpha stream = c.stream;
        stream.width = stream.height = 2048;
        const Bytes alpha = indexed_alpha_stream(stream);
        const Bytes file = webp_lossy_with_alpha(2048, 2048, alpha);
        const LosslessHeaderReading header = read_alpha_lossless_header(
            {reinterpret_cast<const std::uint8_t*>(alpha.data()), alpha.size()}, 2048, 2048, DECODE_MEMORY_BUDGET);
        ASSERT_EQ(header.status, LosslessHeaderStatus::Ok);
        EXPECT_EQ(header.charge.eight_bit, c.eight_bit);
        EXPECT_EQ(header.charge.coded_width, 2048);

        const auto libwebp = probe(file, warm_up, true);
        ASSERT_TRUE(libwebp);
        EXPECT_EQ(libwebp->result, "ok 2048x2048");
        expect_charge_fits_libwebp(*libwebp);
    }
}

// Where libwebp itself needs more than the budget the file stays refused: a
// lossless picture of many colours at 4096 x 4096 (its pixel buffer alone,
// 32 bits a pixel, is over 64 MiB) and a lossy one at 3400 x 3400 whose
// soft alpha edge the encoder's default settings code with a predictor, so
// that libwebp decodes it at 32 bits a pixel beside its two alpha planes.
// On Linux libwebp alone is seen to grow past the budget.
TEST_F(AvatarMemory, ImagesLibwebpNeedsMoreThanTheBudgetForStayRefused) {
    RgbaImage soft = round_cutout(3400);
    for (std::size_t i = 3; i < soft.pixels.size(); i += 4) {
        if (soft.pixels[i] != 0) soft.pixels[i] = static_cast<std::uint8_t>(128 + (i / 4) % 3400 % 128);
    }
    const ProbeCase cases[] = {
        {"lossless 4096 x 4096 picture", webp_lossless_of(gradient(4096, 4096, true), 0, 0),
         webp_of(gradient(64, 64, true), true)},
        {"lossy 3400 x 3400 with a soft alpha", webp_of(soft, false), webp_of(round_cutout(64), false)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto run = probe(c.file, c.warm_up);
        const auto libwebp = probe(c.file, c.warm_up, true);
        ASSERT_TRUE(run && libwebp);
        EXPECT_EQ(run->result, "error image decode: WebP: needs more working memory than allowed");
        EXPECT_GT(libwebp->webp_charge, DECODE_MEMORY_BUDGET);
        if (!is_windows()) {
            EXPECT_GT(libwebp->committed, DECODE_MEMORY_BUDGET);
        }
        std::printf("[ figures  ] %s, %zu bytes: charge %.1f MB; libwebp alone grew %.1f MB resident, %.1f MB %s\n",
                    c.name, c.file.size(), libwebp->webp_charge / 1e6, libwebp->resident / 1e6,
                    libwebp->committed / 1e6, is_windows() ? "commit" : "virtual");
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
    const ProbeCase cases[] = {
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

// What the avatar decode takes whole where a smaller scale would get the
// edge wrong: JPEGs with a side under 16 px, lossy WebPs of odd width or
// height, up to the side limit (a round cut-out, whose alpha plane libwebp
// decodes at a byte a pixel). Each stays within the budget beyond its whole
// output.
TEST_F(AvatarMemory, ImagesDecodedWholeStayWithinTheBudget) {
    const Bytes warm_jpeg = jpeg_of(photo(64, 64));
    const Bytes warm_lossy = webp_of(round_cutout(64), false);
    const struct {
        const char* name;
        Bytes file;
        const Bytes& warm_up;
        int width, height;
    } cases[] = {
        {"jpeg 4096 x 3", jpeg_of(photo(4096, 3)), warm_jpeg, 4096, 3},
        {"jpeg 15 x 4096", jpeg_of(photo(15, 4096)), warm_jpeg, 15, 4096},
        {"webp lossy 17 x 4095", webp_of(photo(17, 4095), false), warm_lossy, 17, 4095},
        {"webp lossy 4095 x 4095 with alpha", webp_lossy_of(round_cutout(4095), 0, 75), warm_lossy, 4095, 4095},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto run = probe(c.file, c.warm_up);
        ASSERT_TRUE(run);
        const auto [w, h] = fit_size(c.width, c.height, AVATAR_MAX_SIDE);
        EXPECT_EQ(run->result, "ok " + std::to_string(w) + "x" + std::to_string(h));
        expect_within_budget(*run, c.width, c.height);
        std::printf("[ figures  ] %s: the avatar decode grew %.1f MB resident, %.1f MB %s\n", c.name,
                    run->resident / 1e6, run->committed / 1e6, is_windows() ? "commit" : "virtual");
    }
}

// A large JPEG or lossy WebP avatar (of even sides) is decoded at its size:
// its whole pixels (16 MiB at 2048 x 2048) are never held.
TEST_F(AvatarMemory, LargeJpegAndLossyWebpAvatarsAreDecodedAtTheirSize) {
    const RgbaImage big = photo(2048, 2048);
    const ProbeCase cases[] = {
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
