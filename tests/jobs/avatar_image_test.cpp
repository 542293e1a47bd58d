// The avatar decoders: good images of each format, hostile ones (a JPEG
// Huffman table whose counts overflow, PNG decompression bombs and chunk
// lengths, bodies of other formats, cut-off files, oversized headers), and the
// downscale. Every fixture is made here, by the formats' own encoders or byte
// by byte.
#include "jobs/avatar_image.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "avatar_fixtures.h"

namespace vorna {
namespace {

using namespace test;

// Tests the avatar decoders through decode_untrusted_image, image_format_of, decode_avatar,
// fit_size and downscale_to_fit, with every input built by the fixtures header. This wrapper lets
// each case hand its Bytes straight to the decoder. Good images are compared channel by channel
// within a per-format tolerance. Each hostile or foreign body must fail, and where /proc gives a
// reading, peak_growth checks that the process's peak resident memory grew no more than
// DECODE_MEMORY_BUDGET while decoding it. The last tests pin down the sizes fit_size picks and the
// area averaging of the downscale.
Result<RgbaImage> decode(const Bytes& bytes) { return decode_untrusted_image(bytes); }

// Growth of the process's peak resident memory while fn runs, where the
// system tells it (Linux's /proc/self); nothing elsewhere.
std::optional<std::size_t> status_kib(const char* key) {
    // Lines look like "VmRSS:   51234 kB": rfind(key, 0) == 0 matches only at the line's start,
    // and strtoull skips the spaces after the key and stops at " kB", giving KiB. A missing file
    // or key gives nullopt.
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) == 0) return static_cast<std::size_t>(std::strtoull(line.c_str() + std::strlen(key), nullptr, 10));
    }
    return std::nullopt;
}

std::optional<std::size_t> peak_growth(const std::function<void()>& fn) {
    const auto before = status_kib("VmRSS:");
    {
        // The stream is scoped so the write is flushed and the file closed before fn runs.
        std::ofstream reset("/proc/self/clear_refs");
        // Without a reading fn still runs, so the caller's checks on its result hold; only the
        // measurement is skipped.
        if (!before || !reset) {
            fn();
            return std::nullopt;
        }
        reset << "5";  // the peak starts again from the current size
    }
    fn();
    const auto peak = status_kib("VmHWM:");
    if (!peak) return std::nullopt;
    // KiB to bytes, and never negative: before 50000 and peak 52048 give 2048 * 1024 = 2 MiB; a
    // peak not above before gives 0.
    return *peak > *before ? (*peak - *before) * 1024 : 0;
}

// ---- good images -----------------------------------------------------------------------------

TEST(AvatarDecode, GoodImagesOfEachFormat) {
    const RgbaImage rgba = gradient(37, 23, true);
    const RgbaImage opaque = gradient(40, 24, false);
    const struct {
        const char* name;
        Bytes bytes;
        RgbaImage expected;
        // 0 for the lossless formats and GIF, so those must match exactly.
        int tolerance;  // per channel, for the lossy encoders
    } cases[] = {
        {"png rgba", png_of(rgba), rgba, 0},
        {"png palette with transparency", png_palette(),
         RgbaImage{3, 1, {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 255}}, 0},
        {"jpeg colour", jpeg_of(opaque, {.quality = 98}), opaque, 12},
        {"jpeg gray", jpeg_of(solid(16, 8, 90, 90, 90), {.gray = true}), solid(16, 8, 90, 90, 90), 2},
        {"jpeg with 64 scans", jpeg_of(solid(16, 16, 60, 60, 60), {.gray = true, .scan_per_coefficient = true}),
         solid(16, 16, 60, 60, 60), 2},
        {"gif", gif_of(9, 5, false, -1), gif_pixels(9, 5, -1), 0},
        {"gif interlaced with transparency", gif_of(7, 19, true, 2), gif_pixels(7, 19, 2), 0},
        {"gif, first frame of two", TWO_FRAME_GIF, solid(2, 2, 255, 0, 0), 0},
        {"webp lossless", webp_of(rgba, true), rgba, 0},
        {"webp lossy", webp_of(solid(32, 16, 200, 100, 50), false), solid(32, 16, 200, 100, 50), 6},
    };
    // All cases share one decode path; SCOPED_TRACE names the failing case in each assertion's
    // message.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = decode(c.bytes);
        ASSERT_TRUE(got.ok()) << got.error();
        ASSERT_EQ(got->width, c.expected.width);
        ASSERT_EQ(got->height, c.expected.height);
        ASSERT_TRUE(got->valid());
        // Indexes both buffers alike, so it only makes sense after the width, height and validity
        // checks above have passed.
        int worst = 0;
        for (std::size_t i = 0; i < got->pixels.size(); ++i) {
            worst = std::max(worst, std::abs(int{got->pixels[i]} - int{c.expected.pixels[i]}));
        }
        EXPECT_LE(worst, c.tolerance);
    }
}

// ---- hostile and foreign bodies ------------------------------------------------------------------

TEST(AvatarDecode, HostileAndForeignBodiesFailWithinTheBudget) {
    // Good 30 × 20 files, cut below to test decoding of truncated input.
    const Bytes png = png_of(gradient(30, 20, true));
    const Bytes jpeg = jpeg_of(gradient(30, 20, false));
    const Bytes gif = gif_of(30, 20, false, -1);
    const Bytes webp_lossless = webp_of(gradient(30, 20, true), true);
    const Bytes webp_lossy = webp_of(gradient(30, 20, false), false);
    const struct {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"jpeg with a Huffman table of more than 256 symbols", jpeg_oversized_huffman()},
        {"jpeg with 190 scans", jpeg_of(solid(16, 16, 1, 2, 3), {.scan_per_coefficient = true})},
        {"png bomb, 1 GiB of image data for one pixel", png_bomb(1024)},
        {"png whose image data claims 1.7 GB", png_huge_chunk("IDAT")},
        {"png whose text chunk claims 1.7 GB", png_huge_chunk("tEXt")},
        {"png with one byte of image data too many", png_start(1, 1) +
                                                          chunk("IDAT", zlib_of(Bytes("\x00\x01\x02\x03\x04\x05", 6))) +
                                                          chunk("IEND", "")},
        {"tga (no signature)", tga_body()},
        {"bmp", bmp_body()},
        {"text", Bytes("<html><body>Not found</body></html>")},
        {"nothing", Bytes()},
        {"png cut in half", png.substr(0, png.size() / 2)},
        {"png without its end chunk", png.substr(0, png.size() - 12)},
        {"jpeg cut in half", jpeg.substr(0, jpeg.size() / 2)},
        {"gif cut in half", gif.substr(0, gif.size() / 2)},
        {"webp lossless cut in half", webp_lossless.substr(0, webp_lossless.size() / 2)},
        {"webp lossy cut in half", webp_lossy.substr(0, webp_lossy.size() / 2)},
        {"gif frame outside its screen", gif_of(8, 8, false, -1, 4)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool failed = false;
        // failed is set by reference inside the measured call, so the decode is both checked and
        // measured in one run.
        const auto growth = peak_growth([&] { failed = !decode(c.bytes).ok(); });
        EXPECT_TRUE(failed);
        // Where memory cannot be read, only the failure is checked.
        if (growth) {
            EXPECT_LE(*growth, DECODE_MEMORY_BUDGET);
        }
    }
    // 1024 MiB at about 1 KB of file per MiB stays under 1.1 MB, so the bomb's ratio is what the
    // budget is tested against.
    EXPECT_LT(png_bomb(1024).size(), 1'100'000u) << "the bomb is a small file";
}

// The refusal must come from the header alone: the PNG cases carry no image data at all and the
// GIF one only a screen.
TEST(AvatarDecode, DeclaredSizesAbove4096AreRefusedFromTheHeader) {
    const struct {
        const char* name;
        Bytes bytes;
        const char* size;
    } cases[] = {
        {"png", png_start(4097, 1), "4097 x 1"},
        {"png, both sides", png_start(100000, 100000), "100000 x 100000"},
        {"jpeg", jpeg_declaring(8, 5000), "8 x 5000"},
        {"gif", gif_screen(5000, 5000), "5000 x 5000"},
        {"webp", webp_of(solid(4097, 1, 1, 2, 3), true), "4097 x 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = decode(c.bytes);
        ASSERT_FALSE(got.ok());
        // The error quotes the declared size as width x height.
        EXPECT_EQ(got.error(), std::string("image decode: ") + c.size + " is larger than 4096 x 4096");
    }
}

// libwebp sizes a lossless image's Huffman tables by what its data names,
// with no allocator to refuse them: the worst case its size allows counts.
TEST(AvatarDecode, LosslessWebpIsReadOnlyWhereItsWorstCaseFitsTheBudget) {
    // 200 × 200 lossless passes while 256 × 256 lossless fails, so the refusal is tied to the
    // declared size, not to a plain colour's small data.
    EXPECT_TRUE(decode(webp_of(solid(200, 200, 9, 8, 7), true)).ok());
    // A larger lossy image still decodes, showing the limit applies to lossless only.
    EXPECT_TRUE(decode(webp_of(solid(512, 512, 9, 8, 7), false)).ok()) << "lossy images are bounded by their rows";
    auto big = decode(webp_of(solid(256, 256, 9, 8, 7), true));
    ASSERT_FALSE(big.ok());
    EXPECT_EQ(big.error(), "image decode: WebP: needs more working memory than allowed");
}

TEST(AvatarDecode, FormatIsChosenBySignatureAlone) {
    // Only a pointer and length go in, so no decoder runs.
    const auto format = [](const Bytes& b) {
        return image_format_of(reinterpret_cast<const std::uint8_t*>(b.data()), b.size());
    };
    EXPECT_EQ(format(png_start(1, 1)), ImageFormat::Png);
    EXPECT_EQ(format(Bytes("\xFF\xD8\xFF\xE0", 4)), ImageFormat::Jpeg);
    EXPECT_EQ(format(Bytes("GIF87a")), ImageFormat::Gif);
    EXPECT_EQ(format(Bytes("GIF89a")), ImageFormat::Gif);
    // RIFF alone is not enough: bytes 8 to 11 must read WEBP, as the WAVE case shows.
    EXPECT_EQ(format(Bytes("RIFF\x10\x00\x00\x00WEBP", 12)), ImageFormat::WebP);
    EXPECT_EQ(format(Bytes("RIFF\x10\x00\x00\x00WAVE", 12)), ImageFormat::Unknown);
    EXPECT_EQ(format(tga_body()), ImageFormat::Unknown);
    EXPECT_EQ(format(bmp_body()), ImageFormat::Unknown);
    // The GIF signature needs all six bytes; four are Unknown.
    EXPECT_EQ(format(Bytes("GIF8")), ImageFormat::Unknown);
    // An Unknown format is refused with this message rather than handed to any decoder.
    EXPECT_EQ(decode(tga_body()).error(), "image decode: not a PNG, JPEG, GIF or WebP image");
}

// ---- the avatar: decoded and fitted -----------------------------------------------------------

TEST(DecodeAvatar, FitsTheImageInto128KeepingItsAspect) {
    const struct {
        int w, h, tw, th;
    } cases[] = {{512, 256, 128, 64}, {100, 300, 43, 128}, {64, 64, 64, 64}};
    for (const auto& c : cases) {
        const Bytes bytes = png_of(solid(c.w, c.h, 200, 100, 50));
        auto got = decode_avatar(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        ASSERT_TRUE(got.ok()) << got.error();
        EXPECT_EQ(*got, solid(c.tw, c.th, 200, 100, 50)) << c.w << "x" << c.h;
    }
    // decode_avatar refuses a 64 MiB bomb too, so fitting does not skip the decode limits.
    const Bytes bomb = png_bomb(64);
    EXPECT_FALSE(decode_avatar(reinterpret_cast<const std::uint8_t*>(bomb.data()), bomb.size()).ok());
}

TEST(FitSize, KeepsTheAspectAndRoundsEachSide) {
    const struct {
        int w, h, tw, th;
    } cases[] = {
        {512, 256, 128, 64}, {100, 300, 43, 128}, {64, 64, 64, 64},   {128, 128, 128, 128}, {129, 128, 128, 127},
        {4096, 1, 128, 1},   {1, 4096, 1, 128},   {300, 100, 128, 43}, {200, 200, 128, 128},
    };
    for (const auto& c : cases) {
        // The result is compared as a (width, height) pair.
        EXPECT_EQ(fit_size(c.w, c.h, 128), std::make_pair(c.tw, c.th)) << c.w << "x" << c.h;
    }
}

TEST(DownscaleToFit, EachPixelIsTheAverageOfTheAreaItCovers) {
    // 256 × 2 with columns alternating black and white: every target pixel
    // covers one black and one white column.
    RgbaImage stripes = solid(256, 2, 0, 0, 0);
    // Odd columns are made white, so columns alternate black and white.
    for (int y = 0; y < 2; ++y) {
        for (int x = 1; x < 256; x += 2) {
            std::uint8_t* p = &stripes.pixels[(static_cast<std::size_t>(y) * 256 + static_cast<std::size_t>(x)) * 4];
            p[0] = p[1] = p[2] = 255;
        }
    }
    // 256 × 2 fits as 128 × 1, each target pixel covering a 2 × 2 block of two black and two white
    // pixels: (0 + 0 + 255 + 255) / 4 = 127.5, hence 128 within 1.
    const RgbaImage out = downscale_to_fit(stripes, 128);
    ASSERT_EQ(out.width, 128);
    ASSERT_EQ(out.height, 1);
    ASSERT_TRUE(out.valid());
    for (int x = 0; x < 128; ++x) {
        EXPECT_NEAR(out.pixels[static_cast<std::size_t>(x) * 4], 128, 1) << x;
        // Alpha was 255 everywhere, so averaging must keep it 255.
        EXPECT_EQ(out.pixels[static_cast<std::size_t>(x) * 4 + 3], 255) << x;
    }

    // A factor that is not whole: 300 → 128 still averages a flat colour to itself.
    const RgbaImage flat = downscale_to_fit(solid(300, 100, 40, 80, 120, 200), 128);
    // A factor of 300 / 128 = 2.34 splits source pixels across targets, yet a flat colour, alpha
    // 200 included, must come out exact.
    EXPECT_EQ(flat, solid(128, 43, 40, 80, 120, 200));
}

TEST(DownscaleToFit, SmallImagesStayAsTheyAre) {
    const RgbaImage img = solid(64, 64, 9, 8, 7);
    // A 64 × 64 image already fits in 128, so it is returned unchanged, pixel for pixel.
    EXPECT_EQ(downscale_to_fit(img, 128), img);
}

}  // namespace
}  // namespace vorna
