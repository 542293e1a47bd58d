// The avatar decoders: good images of each format, hostile ones (a JPEG
// Huffman table whose counts overflow, PNG decompression bombs and chunk
// lengths, bodies of other formats, cut-off files, oversized headers), and the
// downscale. Every fixture is made here, by the formats' own encoders or byte
// by byte.
#include "image/avatar_image.h"

#include <gtest/gtest.h>

#include <webp/decode.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "avatar_fixtures.h"

namespace vorna {
namespace {

using namespace test;

Result<RgbaImage> decode(const Bytes& bytes) { return decode_untrusted_image(bytes); }

// Growth of the process's peak resident memory while fn runs, where the
// system tells it (Linux's /proc/self); nothing elsewhere.
std::optional<std::size_t> status_kib(const char* key) {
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
        std::ofstream reset("/proc/self/clear_refs");
        if (!before || !reset) {
            fn();
            return std::nullopt;
        }
        reset << "5";  // the peak starts again from the current size
    }
    fn();
    const auto peak = status_kib("VmHWM:");
    if (!peak) return std::nullopt;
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
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = decode(c.bytes);
        ASSERT_TRUE(got.ok()) << got.error();
        ASSERT_EQ(got->width, c.expected.width);
        ASSERT_EQ(got->height, c.expected.height);
        ASSERT_TRUE(got->valid());
        int worst = 0;
        for (std::size_t i = 0; i < got->pixels.size(); ++i) {
            worst = std::max(worst, std::abs(int{got->pixels[i]} - int{c.expected.pixels[i]}));
        }
        EXPECT_LE(worst, c.tolerance);
    }
}

// ---- hostile and foreign bodies ------------------------------------------------------------------

TEST(AvatarDecode, HostileAndForeignBodiesFailWithinTheBudget) {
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
        const auto growth = peak_growth([&] { failed = !decode(c.bytes).ok(); });
        EXPECT_TRUE(failed);
        if (growth) {
            EXPECT_LE(*growth, DECODE_MEMORY_BUDGET);
        }
    }
    EXPECT_LT(png_bomb(1024).size(), 1'100'000u) << "the bomb is a small file";
}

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
        EXPECT_EQ(got.error(), std::string("image decode: ") + c.size + " is larger than 4096 x 4096");
    }
}

// A smooth picture with some texture, as a photo avatar is.
RgbaImage picture(int side, bool alpha) {
    RgbaImage img = gradient(side, side, alpha);
    unsigned seed = 12345;
    for (std::size_t i = 0; i < img.pixels.size(); i += 4) {
        seed = seed * 1103515245u + 12345u;
        img.pixels[i + 2] = static_cast<std::uint8_t>((img.pixels[i + 2] + (seed >> 28)) & 0xFF);
    }
    return img;
}

int worst_difference(const RgbaImage& a, const RgbaImage& b, int channel_from, int channel_to) {
    int worst = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i) {
        const int c = static_cast<int>(i % 4);
        if (c < channel_from || c > channel_to) continue;
        worst = std::max(worst, std::abs(int{a.pixels[i]} - int{b.pixels[i]}));
    }
    return worst;
}

// libwebp sizes a lossless stream's Huffman tables by what its entropy image
// names: ordinary lossless avatars name a few groups and decode; only what
// a file really names counts against the budget.
TEST(AvatarDecode, OrdinaryWebpAvatarsDecode) {
    for (int side : {256, 512}) {
        SCOPED_TRACE(side);
        const RgbaImage img = picture(side, true);
        auto got = decode(webp_of(img, true));
        ASSERT_TRUE(got.ok()) << got.error();
        EXPECT_EQ(*got, img);
    }
    // Lossy with alpha: the alpha plane is lossless, the colours close.
    RgbaImage smooth = solid(512, 512, 0, 0, 0);
    for (int y = 0; y < 512; ++y) {
        for (int x = 0; x < 512; ++x) {
            std::uint8_t* p = &smooth.pixels[(static_cast<std::size_t>(y) * 512 + x) * 4];
            p[0] = static_cast<std::uint8_t>(x / 2);
            p[1] = static_cast<std::uint8_t>(y / 2);
            p[2] = 128;
            p[3] = static_cast<std::uint8_t>(64 + (x + y) / 8);
        }
    }
    auto lossy = decode(webp_of(smooth, false));
    ASSERT_TRUE(lossy.ok()) << lossy.error();
    ASSERT_EQ(lossy->width, 512);
    EXPECT_LE(worst_difference(*lossy, smooth, 3, 3), 2) << "alpha";
    EXPECT_LE(worst_difference(*lossy, smooth, 0, 2), 8) << "colour";
}

TEST(AvatarDecode, CraftedWebpsAreReadByWhatTheyName) {
    // Each 4 x 4 block its own group: 5000 groups take about 60 MiB of
    // tables and decode; 5500, or one for every block, do not fit.
    const GroupStream fits{.width = 512, .height = 512, .groups = 5000};
    auto lossless = decode(webp_vp8l_file(lossless_group_stream(fits)));
    ASSERT_TRUE(lossless.ok()) << lossless.error();
    EXPECT_EQ(*lossless, lossless_group_pixels(fits));

    GroupStream alpha_fits = fits;
    alpha_fits.header = false;
    auto lossy = decode(webp_lossy_with_alpha(512, 512, lossless_group_stream(alpha_fits)));
    ASSERT_TRUE(lossy.ok()) << lossy.error();
    const RgbaImage groups = lossless_group_pixels(fits);
    for (std::size_t i = 0; i < lossy->pixels.size(); i += 4) {
        ASSERT_EQ(lossy->pixels[i + 3], groups.pixels[i + 1]) << "alpha is the stream's green, pixel " << i / 4;
    }

    const std::string over = "image decode: WebP: needs more working memory than allowed";
    const struct {
        const char* name;
        Bytes file;
    } refused[] = {
        {"lossless, 5500 groups", webp_vp8l_file(lossless_group_stream({.width = 512, .height = 512, .groups = 5500}))},
        {"lossless, 16384 groups", webp_vp8l_file(lossless_group_stream({.width = 512, .height = 512}))},
        {"alpha, 5500 groups",
         webp_lossy_with_alpha(512, 512,
                               lossless_group_stream({.width = 512, .height = 512, .groups = 5500, .header = false}))},
        {"alpha, 65536 groups",
         webp_lossy_with_alpha(1024, 1024, lossless_group_stream({.width = 1024, .height = 1024, .header = false}))},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        auto got = decode(c.file);
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(got.error(), over);
    }

    // A stream libwebp would refuse is refused before it runs (or from its
    // first five bytes, where libwebp's own header check refuses it).
    for (const BrokenStream& b : broken_lossless_streams()) {
        SCOPED_TRACE(b.name);
        auto got = decode(webp_vp8l_file(b.stream));
        ASSERT_FALSE(got.ok());
        EXPECT_TRUE(got.error() == "image decode: WebP: unreadable image data" ||
                    got.error() == "image decode: WebP: no readable header")
            << got.error();
    }
}

// libwebp keeps the last ALPH chunk it meets and never reads the others;
// so does the decoder, whatever the earlier ones hold: a broken stream, one
// that names more groups than the budget holds, or thousands of copies of a
// stream that walks 1.7 M subimage pixels for no bits.
TEST(AvatarDecode, OnlyTheLastAlphChunkCounts) {
    const auto stream_of = [](const char* name) {
        for (const BrokenStream& b : broken_lossless_streams()) {
            if (std::string(b.name) == name) return b.stream.substr(5);  // the 5-byte VP8L header off
        }
        return Bytes();
    };
    const Bytes broken = stream_of("an incomplete prefix code (lengths 1 and 2)");
    ASSERT_FALSE(broken.empty());
    const Bytes sound = lossless_group_stream({.width = 512, .height = 512, .groups = 40, .header = false});
    const Bytes bomb = lossless_group_stream({.width = 512, .height = 512, .groups = 16384, .header = false});
    const std::string over = "image decode: WebP: needs more working memory than allowed";
    const struct {
        const char* name;
        Bytes file;
        const char* error;  // or decoded as libwebp decodes it
    } cases[] = {
        {"a broken chunk, then a sound one", webp_lossy_with_alphas(512, 512, {broken, sound}), nullptr},
        {"a chunk over the budget, then a small one", webp_lossy_with_alphas(512, 512, {bomb, sound}), nullptr},
        {"a small chunk, then one over the budget", webp_lossy_with_alphas(512, 512, {sound, bomb}), over.c_str()},
        {"a sound chunk, then a broken one", webp_lossy_with_alphas(512, 512, {sound, broken}),
         "image decode: WebP: unreadable image data"},
        {"20,000 chunks walking 1.7 M pixels each, 3000 x 3000",
         webp_lossy_with_alphas(3000, 3000, std::vector<Bytes>(20'000, walking_alpha_stream())), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = decode(c.file);
        int w = 0, h = 0;
        std::uint8_t* px =
            WebPDecodeRGBA(reinterpret_cast<const std::uint8_t*>(c.file.data()), c.file.size(), &w, &h);
        if (c.error != nullptr) {
            ASSERT_FALSE(got.ok());
            EXPECT_EQ(got.error(), c.error);
        } else {
            ASSERT_TRUE(got.ok()) << got.error();
            ASSERT_NE(px, nullptr);
            ASSERT_EQ(got->width, w);
            ASSERT_EQ(got->height, h);
            EXPECT_TRUE(std::equal(got->pixels.begin(), got->pixels.end(), px));
        }
        WebPFree(px);
    }
}

// Adam7 at small sizes leaves passes empty (a 1 x 1 image has pixels in
// the first pass only); every size and layout comes out as its plain twin.
TEST(AvatarDecode, InterlacedPngsEqualTheirPlainTwins) {
    std::vector<std::pair<int, int>> sizes;
    for (int w : {1, 2, 3, 5}) {
        for (int h : {1, 2, 3, 5}) sizes.emplace_back(w, h);
    }
    for (auto size : {std::pair{33, 17}, {8, 8}, {9, 9}, {16, 1}, {1, 16}, {7, 100}, {100, 37}}) sizes.push_back(size);
    const PngLayout layouts[] = {{6, 8}, {6, 16}, {2, 8}, {2, 16}, {0, 8}, {0, 16}, {4, 8}, {4, 16}};
    for (auto [w, h] : sizes) {
        const RgbaImage img = gradient(w, h, true);
        for (PngLayout layout : layouts) {
            SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h) + ", colour type " +
                         std::to_string(layout.colour) + ", " + std::to_string(layout.depth) + " bits");
            auto plain = decode(png_of(img, layout));
            layout.interlaced = true;
            auto interlaced = decode(png_of(img, layout));
            ASSERT_TRUE(plain.ok()) << plain.error();
            ASSERT_TRUE(interlaced.ok()) << interlaced.error();
            EXPECT_EQ(*interlaced, *plain);
            EXPECT_EQ(*plain, png_layout_pixels(img, layout));
        }
    }
}

// The output is allocated once the header is known good: these are
// refused from what they hold (the probe's test measures the memory).
TEST(AvatarDecode, ShortBodiesClaimingALargeImageAreRefused) {
    auto png = decode(png_start(4096, 4096));
    ASSERT_FALSE(png.ok());
    EXPECT_EQ(png.error(), "image decode: PNG: the image data ends early");
    Bytes bad_checksum = png_start(4096, 4096);
    bad_checksum[32] = static_cast<char>(bad_checksum[32] ^ 1);
    auto crc = decode(bad_checksum);
    ASSERT_FALSE(crc.ok());
    EXPECT_EQ(crc.error().rfind("image decode: PNG: ", 0), 0u);
    auto gif = decode(gif_claiming(4096, 4096));
    ASSERT_FALSE(gif.ok());
    EXPECT_EQ(gif.error().rfind("image decode: GIF: unreadable image data", 0), 0u) << gif.error();
    // The same claims with their pixels behind them decode.
    auto small_gif = decode(gif_of(4, 3, false, -1));
    ASSERT_TRUE(small_gif.ok());
    EXPECT_EQ(*small_gif, gif_pixels(4, 3, -1));
}

TEST(AvatarDecode, FormatIsChosenBySignatureAlone) {
    const auto format = [](const Bytes& b) {
        return image_format_of(reinterpret_cast<const std::uint8_t*>(b.data()), b.size());
    };
    EXPECT_EQ(format(png_start(1, 1)), ImageFormat::Png);
    EXPECT_EQ(format(Bytes("\xFF\xD8\xFF\xE0", 4)), ImageFormat::Jpeg);
    EXPECT_EQ(format(Bytes("GIF87a")), ImageFormat::Gif);
    EXPECT_EQ(format(Bytes("GIF89a")), ImageFormat::Gif);
    EXPECT_EQ(format(Bytes("RIFF\x10\x00\x00\x00WEBP", 12)), ImageFormat::WebP);
    EXPECT_EQ(format(Bytes("RIFF\x10\x00\x00\x00WAVE", 12)), ImageFormat::Unknown);
    EXPECT_EQ(format(tga_body()), ImageFormat::Unknown);
    EXPECT_EQ(format(bmp_body()), ImageFormat::Unknown);
    EXPECT_EQ(format(Bytes("GIF8")), ImageFormat::Unknown);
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
    const Bytes bomb = png_bomb(64);
    EXPECT_FALSE(decode_avatar(reinterpret_cast<const std::uint8_t*>(bomb.data()), bomb.size()).ok());
}

// The largest difference of any channel of any pixel, where it is, and the
// mean difference of each channel.
struct PixelErrors {
    int worst = 0;
    int worst_x = 0, worst_y = 0, worst_channel = 0;
    double mean[4] = {0, 0, 0, 0};
};

PixelErrors pixel_errors(const RgbaImage& got, const RgbaImage& want) {
    PixelErrors e;
    for (std::size_t i = 0; i < got.pixels.size(); ++i) {
        const int d = std::abs(int{got.pixels[i]} - int{want.pixels[i]});
        e.mean[i % 4] += d;
        if (d > e.worst) {
            e.worst = d;
            e.worst_x = static_cast<int>(i / 4 % static_cast<std::size_t>(got.width));
            e.worst_y = static_cast<int>(i / 4 / static_cast<std::size_t>(got.width));
            e.worst_channel = static_cast<int>(i % 4);
        }
    }
    for (double& m : e.mean) m /= static_cast<double>(got.pixels.size() / 4);
    return e;
}

// The file decoded whole, and as the avatar, which must have the fitted
// size of a w x h image.
void decode_whole_and_avatar(const Bytes& bytes, int w, int h, RgbaImage& whole, RgbaImage& avatar) {
    auto all = decode(bytes);
    ASSERT_TRUE(all.ok()) << all.error();
    auto got = decode_avatar(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    ASSERT_TRUE(got.ok()) << got.error();
    ASSERT_EQ(std::pair(got->width, got->height), fit_size(w, h, AVATAR_MAX_SIDE));
    ASSERT_TRUE(got->valid());
    whole = std::move(*all);
    avatar = std::move(*got);
}

// JPEG and WebP avatars are decoded at their size (libjpeg-turbo's scaled
// IDCT, libwebp's rescaler); the result has the fitted size and stays close
// to the whole image decoded and then fitted.
TEST(DecodeAvatar, DecodedAtItsSizeItStaysCloseToTheWholeImageFitted) {
    const struct {
        const char* name;
        Bytes (*encode)(const RgbaImage&);
        bool alpha;
    } formats[] = {
        {"jpeg", [](const RgbaImage& img) { return jpeg_of(img, {.quality = 90}); }, false},
        {"webp lossy", [](const RgbaImage& img) { return webp_of(img, false); }, false},
        {"webp lossless", [](const RgbaImage& img) { return webp_of(img, true); }, false},
        {"webp lossy with alpha", [](const RgbaImage& img) { return webp_of(img, false); }, true},
        {"webp lossless with alpha", [](const RgbaImage& img) { return webp_of(img, true); }, true},
    };
    // 512: a quarter exactly; 300 x 200: JPEG at 4/8, then the area average;
    // 1000 x 130: 128 x 17, which 1/8 (125 wide) would miss; 130 x 512: at
    // a quarter its 32.5 columns fall short of the fitted 33, so JPEG takes
    // half; 129 x 128: no smaller scale keeps 128 x 127; 1 x 200: a lossy
    // image's colour planes, 1 x 100, would have to be enlarged to 1 x 128,
    // which libwebp's rescaler gets wrong.
    const std::pair<int, int> sizes[] = {{512, 512}, {300, 200}, {1000, 130}, {130, 512}, {129, 128}, {1, 200}};
    for (const auto& f : formats) {
        for (auto [w, h] : sizes) {
            SCOPED_TRACE(std::string(f.name) + ", " + std::to_string(w) + " x " + std::to_string(h));
            RgbaImage whole, got;
            ASSERT_NO_FATAL_FAILURE(decode_whole_and_avatar(f.encode(photo(w, h, f.alpha)), w, h, whole, got));
            const PixelErrors e = pixel_errors(got, downscale_to_fit(whole, AVATAR_MAX_SIDE));
            for (int c = 0; c < 4; ++c) EXPECT_LE(e.mean[c], 2.0) << "channel " << c;
        }
    }
}

// Tiny and thin images, odd sizes and partial last blocks, each with a red
// last column and a blue last row (where a scaled decode's edge goes wrong),
// against the whole image decoded and fitted, pixel by pixel. An image that
// needs no fitting comes out as the whole image itself. Elsewhere the bound
// is what scaling while decoding costs at such a one-pixel line of colour:
// a JPEG's smaller IDCTs ring next to it, libwebp's rescaler has no fancy
// upsampling of the colour planes, and where a JPEG's last block lies partly
// beyond the image's edge and its last scaled pixel holds real pixels and
// the encoder's padding together, that pixel leans to the edge's colour.
TEST(DecodeAvatar, EveryPixelStaysCloseToTheWholeImageFittedAtEverySize) {
    const struct {
        const char* name;
        Bytes (*encode)(const RgbaImage&);
        int worst;          // the largest difference of any channel of any pixel
        int worst_padded;   // the same beside a last scaled pixel that is partly padding
    } formats[] = {
        {"jpeg", [](const RgbaImage& img) { return jpeg_of(img, {.quality = 90}); }, 16, 32},
        {"cmyk jpeg", [](const RgbaImage& img) { return jpeg_of(img, {.quality = 90, .cmyk = true}); }, 16, 32},
        {"webp lossy", [](const RgbaImage& img) { return webp_lossy_of(img, 4, 90); }, 20, 20},
    };
    struct Size {
        int w, h;
        bool padded = false;  // at its JPEG scale, the last pixel is real pixels and padding
    };
    std::vector<Size> sizes;
    for (int w = 1; w <= 7; ++w) {
        for (int h = 1; h <= 7; ++h) sizes.push_back({w, h});
    }
    // Thin (a side under 16: the first four), odd, or fitted at one of the
    // JPEG scales: 1/8 (4095 x 17 and 17 x 4095, their last block rows 7
    // pixels of 8; 1028 x 300, 4 of 8), 2/8 (1020 x 300, whose last of 128
    // columns at 1/8 would be half padding; 514 x 514, 2 of 4), 4/8
    // (256 x 256, 257 x 257, 130 x 512); 35 x 200 and 129 x 128 come whole.
    for (const Size size : {Size{3, 1000}, {1000, 3}, {4096, 3}, {1000, 9}, {4095, 17}, {17, 4095}, {35, 200},
                            {129, 128}, {256, 256}, {257, 257}, {130, 512}, {514, 514, true}, {1020, 300},
                            {1028, 300, true}}) {
        sizes.push_back(size);
    }
    for (const auto& f : formats) {
        int worst[2] = {0, 0};  // the largest error seen, elsewhere and beside a padded edge
        std::string worst_at[2];
        for (const Size& size : sizes) {
            const auto [w, h, padded] = size;
            SCOPED_TRACE(std::string(f.name) + ", " + std::to_string(w) + " x " + std::to_string(h));
            const Bytes bytes = f.encode(photo_with_coloured_edges(w, h));
            RgbaImage whole, got;
            ASSERT_NO_FATAL_FAILURE(decode_whole_and_avatar(bytes, w, h, whole, got));
            if (w <= AVATAR_MAX_SIDE && h <= AVATAR_MAX_SIDE) {
                EXPECT_EQ(got, whole) << "an image that needs no fitting is not changed";
                continue;
            }
            const PixelErrors e = pixel_errors(got, downscale_to_fit(whole, AVATAR_MAX_SIDE));
            EXPECT_LE(e.worst, padded ? f.worst_padded : f.worst)
                << "at (" << e.worst_x << ", " << e.worst_y << "), channel " << e.worst_channel;
            for (int c = 0; c < 4; ++c) EXPECT_LE(e.mean[c], 2.0) << "channel " << c;
            if (e.worst > worst[padded]) {
                worst[padded] = e.worst;
                worst_at[padded] = std::to_string(w) + " x " + std::to_string(h);
            }
        }
        std::printf("[ figures  ] %s: the largest error of a pixel %d (%s), beside a padded JPEG edge %d (%s)\n",
                    f.name, worst[0], worst_at[0].c_str(), worst[1], worst_at[1].c_str());
    }
}

TEST(FitSize, KeepsTheAspectAndRoundsEachSide) {
    const struct {
        int w, h, tw, th;
    } cases[] = {
        {512, 256, 128, 64}, {100, 300, 43, 128}, {64, 64, 64, 64},   {128, 128, 128, 128}, {129, 128, 128, 127},
        {4096, 1, 128, 1},   {1, 4096, 1, 128},   {300, 100, 128, 43}, {200, 200, 128, 128},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fit_size(c.w, c.h, 128), std::make_pair(c.tw, c.th)) << c.w << "x" << c.h;
    }
}

TEST(DownscaleToFit, EachPixelIsTheAverageOfTheAreaItCovers) {
    // 256 × 2 with columns alternating black and white: every target pixel
    // covers one black and one white column.
    RgbaImage stripes = solid(256, 2, 0, 0, 0);
    for (int y = 0; y < 2; ++y) {
        for (int x = 1; x < 256; x += 2) {
            std::uint8_t* p = &stripes.pixels[(static_cast<std::size_t>(y) * 256 + static_cast<std::size_t>(x)) * 4];
            p[0] = p[1] = p[2] = 255;
        }
    }
    const RgbaImage out = downscale_to_fit(stripes, 128);
    ASSERT_EQ(out.width, 128);
    ASSERT_EQ(out.height, 1);
    ASSERT_TRUE(out.valid());
    for (int x = 0; x < 128; ++x) {
        EXPECT_NEAR(out.pixels[static_cast<std::size_t>(x) * 4], 128, 1) << x;
        EXPECT_EQ(out.pixels[static_cast<std::size_t>(x) * 4 + 3], 255) << x;
    }

    // A factor that is not whole: 300 → 128 still averages a flat colour to itself.
    const RgbaImage flat = downscale_to_fit(solid(300, 100, 40, 80, 120, 200), 128);
    EXPECT_EQ(flat, solid(128, 43, 40, 80, 120, 200));
}

TEST(DownscaleToFit, SmallImagesStayAsTheyAre) {
    const RgbaImage img = solid(64, 64, 9, 8, 7);
    EXPECT_EQ(downscale_to_fit(img, 128), img);
}

}  // namespace
}  // namespace vorna
