// The WebP lossless header reader against libwebp itself: real streams from
// libwebp's encoder read without error, crafted streams name the groups they
// were made with, and every stream the reader refuses, libwebp refuses too.
#include "image/webp_lossless_header.h"

#include <gtest/gtest.h>

#include <webp/decode.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "avatar_fixtures.h"

namespace vorna {
namespace {

using namespace test;

constexpr std::uint64_t NO_LIMIT = std::numeric_limits<std::uint64_t>::max();

std::span<const std::uint8_t> span_of(const Bytes& b) {
    return {reinterpret_cast<const std::uint8_t*>(b.data()), b.size()};
}

// The stream of a file's VP8L chunk, found as the decoder finds it.
LosslessHeaderReading read_file(const Bytes& file, std::uint64_t limit = NO_LIMIT) {
    const auto streams = find_webp_lossless_streams(span_of(file));
    if (!streams || !streams->lossless) return {};
    return read_vp8l_header(streams->image, limit);
}

bool libwebp_decodes(const Bytes& file) {
    int w = 0, h = 0;
    std::uint8_t* px = WebPDecodeRGBA(reinterpret_cast<const std::uint8_t*>(file.data()), file.size(), &w, &h);
    WebPFree(px);
    return px != nullptr;
}

// A picture with smooth parts, edges and noise, so that the encoder's
// transforms and several prefix-code groups all pay off.
RgbaImage photo(int w, int h, bool alpha) {
    RgbaImage img = gradient(w, h, alpha);
    unsigned seed = 99;
    for (std::size_t i = 0; i < img.pixels.size(); i += 4) {
        const std::size_t p = i / 4;
        const int x = static_cast<int>(p % static_cast<std::size_t>(w));
        const int y = static_cast<int>(p / static_cast<std::size_t>(w));
        seed = seed * 1103515245u + 12345u;
        if ((x / 37 + y / 23) % 3 == 0) img.pixels[i + 2] = static_cast<std::uint8_t>(seed >> 24);
        if (x > w / 2 && y > h / 2) img.pixels[i] = static_cast<std::uint8_t>((x * y) & 0xFF);
    }
    return img;
}

TEST(WebpLosslessHeader, StreamsFromLibwebpsEncoderAreRead) {
    struct Case {
        std::string name;
        Bytes file;
    };
    std::vector<Case> cases;
    cases.push_back({"simple encoder, 1 x 1", webp_of(solid(1, 1, 1, 2, 3), true)});
    cases.push_back({"simple encoder, gradient with alpha", webp_of(gradient(37, 23, true), true)});
    cases.push_back({"simple encoder, 512 x 512 picture", webp_of(photo(512, 512, false), true)});
    const struct {
        int method;
        float quality;
        int w, h;
    } settings[] = {{0, 0, 200, 150}, {2, 25, 200, 150}, {3, 50, 200, 150},
                    {4, 75, 200, 150}, {5, 90, 200, 150}, {6, 100, 64, 48}};
    for (const auto& e : settings) {
        cases.push_back({"method " + std::to_string(e.method) + " quality " + std::to_string(int(e.quality)),
                         webp_lossless_of(photo(e.w, e.h, true), e.method, e.quality)});
    }
    for (int colours : {2, 3, 4, 5, 16, 17, 200}) {
        cases.push_back({std::to_string(colours) + " colours", webp_lossless_of(few_colours(61, 19, colours), 4, 75)});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(libwebp_decodes(c.file));
        const LosslessHeaderReading got = read_file(c.file);
        ASSERT_EQ(got.status, LosslessHeaderStatus::Ok);
        EXPECT_GE(got.charge.groups, 1u);
        EXPECT_LE(got.charge.groups, got.charge.group_index_limit);
        EXPECT_GT(got.charge.bytes, 0u);
    }
    // The larger pictures are coded with meta prefix codes: many groups,
    // and every one of their codes read.
    const LosslessHeaderReading big = read_file(webp_lossless_of(photo(512, 512, false), 4, 75));
    ASSERT_EQ(big.status, LosslessHeaderStatus::Ok);
    EXPECT_GT(big.charge.groups, 1u);
    EXPECT_EQ(big.charge.width, 512);
    EXPECT_EQ(big.charge.height, 512);
}

// One group per 4 x 4 block, as in the crafted files: what libwebp
// allocates is every index up to the largest named, or only the indices in
// use when that largest is above 1000 or above the image's pixel count.
TEST(WebpLosslessHeader, CraftedStreamsNameTheirGroups) {
    const struct {
        GroupStream stream;
        std::uint32_t groups;
        std::uint32_t index_limit;
    } cases[] = {
        {{.width = 64, .height = 64, .groups = 256}, 256, 256},
        {{.width = 64, .height = 64, .groups = 7}, 7, 7},
        {{.width = 256, .height = 256, .groups = 4096}, 4096, 4096},
        {{.width = 256, .height = 256, .groups = 1500, .cache_bits = 11}, 1500, 1500},
        // Sparse indices: 0 and 500 allocate all 501; 0 to 30000 by 10000
        // are mapped onto 4; so are 0 to 90 by 30 in an image of 64 pixels.
        {{.width = 64, .height = 64, .groups = 2, .stride = 500}, 501, 501},
        {{.width = 64, .height = 64, .groups = 4, .stride = 10000}, 4, 30001},
        {{.width = 8, .height = 8, .groups = 4, .stride = 30}, 4, 91},
        {{.width = 8, .height = 8, .groups = 4, .stride = 20}, 61, 61},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.stream.width) + " with " + std::to_string(c.stream.groups) + " groups by " +
                     std::to_string(c.stream.stride));
        const Bytes file = webp_vp8l_file(lossless_group_stream(c.stream));
        const LosslessHeaderReading got = read_file(file);
        ASSERT_EQ(got.status, LosslessHeaderStatus::Ok);
        EXPECT_EQ(got.charge.groups, c.groups);
        EXPECT_EQ(got.charge.group_index_limit, c.index_limit);
        EXPECT_EQ(got.charge.colour_cache_bits, c.stream.cache_bits);
        // libwebp decodes the same stream to the same blocks.
        int w = 0, h = 0;
        std::uint8_t* px = WebPDecodeRGBA(reinterpret_cast<const std::uint8_t*>(file.data()), file.size(), &w, &h);
        ASSERT_NE(px, nullptr);
        const RgbaImage expected = lossless_group_pixels(c.stream);
        EXPECT_TRUE(std::equal(expected.pixels.begin(), expected.pixels.end(), px));
        WebPFree(px);
    }
    // Twice the groups, twice the tables: the charge grows by the groups.
    const auto charge = [](std::uint32_t groups, int cache_bits) {
        return read_file(webp_vp8l_file(lossless_group_stream({.width = 256, .height = 256, .groups = groups,
                                                               .cache_bits = cache_bits})))
            .charge.bytes;
    };
    EXPECT_GT(charge(2000, 0) - charge(1000, 0), 1000u * 11'000);
    EXPECT_GT(charge(2000, 11) - charge(1000, 11), 1000u * 19'000) << "a larger colour cache, larger tables";
}

TEST(WebpLosslessHeader, ReadingStopsAtTheLimit) {
    // 65536 groups at 1024 x 1024: about 800 MB of tables, refused as soon
    // as the entropy image is read.
    const Bytes file = webp_vp8l_file(lossless_group_stream({.width = 1024, .height = 1024, .groups = 65536}));
    const LosslessHeaderReading got = read_file(file, 64u << 20);
    EXPECT_EQ(got.status, LosslessHeaderStatus::OverLimit);
    EXPECT_EQ(got.charge.groups, 65536u);
    EXPECT_GT(got.charge.bytes, 64u << 20);
    EXPECT_EQ(read_file(file).status, LosslessHeaderStatus::Ok) << "and read whole without a limit";
}

TEST(WebpLosslessHeader, BrokenStreamsAreRefusedAsLibwebpRefusesThem) {
    for (const BrokenStream& b : broken_lossless_streams()) {
        SCOPED_TRACE(b.name);
        const Bytes file = webp_vp8l_file(b.stream);
        EXPECT_FALSE(libwebp_decodes(file));
        EXPECT_EQ(read_file(file).status, LosslessHeaderStatus::Unreadable);
    }
}

// Cut anywhere in its header, a stream runs out: refused, never read past.
TEST(WebpLosslessHeader, TruncatedStreamsAreRefused) {
    const Bytes stream = lossless_group_stream({.width = 64, .height = 64, .groups = 300});
    for (std::size_t cut = 0; cut < stream.size(); cut += 7) {
        SCOPED_TRACE(cut);
        const Bytes part = stream.substr(0, cut);
        EXPECT_EQ(read_vp8l_header(span_of(part), NO_LIMIT).status, LosslessHeaderStatus::Unreadable);
        EXPECT_FALSE(libwebp_decodes(webp_vp8l_file(part)));
    }
}

// Damage anywhere in real streams: whatever libwebp decodes, the reader
// reads; whatever the reader refuses, libwebp refuses.
TEST(WebpLosslessHeader, DamagedStreamsAgreeWithLibwebp) {
    const Bytes originals[] = {webp_lossless_of(photo(96, 64, true), 5, 90),
                               webp_lossless_of(few_colours(40, 30, 12), 4, 75),
                               webp_vp8l_file(lossless_group_stream({.width = 64, .height = 32, .groups = 128}))};
    int refused = 0;
    unsigned seed = 7;
    for (const Bytes& original : originals) {
        for (int round = 0; round < 300; ++round) {
            Bytes file = original;
            seed = seed * 1103515245u + 12345u;
            // Only the first few hundred bytes (the header) after the chunk header.
            const std::size_t at = 20 + (seed >> 8) % std::min<std::size_t>(file.size() - 20, 400);
            file[at] = static_cast<char>(file[at] ^ (1 << ((seed >> 4) % 8)));
            const bool read = read_file(file).status == LosslessHeaderStatus::Ok;
            if (libwebp_decodes(file)) {
                EXPECT_TRUE(read) << "byte " << at;
            }
            refused += read ? 0 : 1;
        }
    }
    EXPECT_GT(refused, 100) << "the damage reaches the reader's checks";
}

TEST(WebpChunks, TheStreamsLibwebpDecodes) {
    const Bytes lossless = webp_of(gradient(9, 7, true), true);
    auto found = find_webp_lossless_streams(span_of(lossless));
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->lossless);
    EXPECT_EQ(found->image.size(), lossless.size() - 20) << "from the VP8L payload to the end";

    const Bytes alpha = lossless_group_stream({.width = 32, .height = 32, .groups = 5, .header = false});
    const Bytes lossy = webp_lossy_with_alpha(32, 32, alpha);
    found = find_webp_lossless_streams(span_of(lossy));
    ASSERT_TRUE(found);
    EXPECT_FALSE(found->lossless);
    EXPECT_TRUE(found->has_alpha_chunk);
    ASSERT_TRUE(found->alpha);
    EXPECT_EQ(found->alpha->size(), alpha.size());
    const LosslessHeaderReading plane = read_alpha_lossless_header(*found->alpha, 32, 32, NO_LIMIT);
    EXPECT_EQ(plane.status, LosslessHeaderStatus::Ok);
    EXPECT_EQ(plane.charge.groups, 5u);

    // libwebp's encoder writes its alpha planes losslessly too.
    const Bytes encoded = webp_of(gradient(40, 30, true), false);
    found = find_webp_lossless_streams(span_of(encoded));
    ASSERT_TRUE(found);
    EXPECT_FALSE(found->lossless);
    ASSERT_TRUE(found->alpha);
    EXPECT_EQ(read_alpha_lossless_header(*found->alpha, 40, 30, NO_LIMIT).status, LosslessHeaderStatus::Ok);

    const Bytes plain = webp_of(solid(16, 16, 1, 2, 3), false);
    found = find_webp_lossless_streams(span_of(plain));
    ASSERT_TRUE(found);
    EXPECT_FALSE(found->has_alpha_chunk);
    EXPECT_FALSE(found->alpha);

    // Chunks whose sizes break the rules libwebp decodes by.
    Bytes riff_too_long = lossless;
    riff_too_long[4] = static_cast<char>(riff_too_long[4] + 2);
    Bytes chunk_too_long = lossless;
    chunk_too_long[16] = static_cast<char>(chunk_too_long[16] + 2);
    for (const Bytes& bad : {riff_too_long, chunk_too_long, lossless.substr(0, 18), lossy.substr(0, 40)}) {
        EXPECT_FALSE(libwebp_decodes(bad));
        EXPECT_FALSE(find_webp_lossless_streams(span_of(bad)));
    }
}

// libwebp keeps the last ALPH chunk it meets: that chunk's stream is the one
// found, and the only one read, however many come before it. The reader's
// walk over subimage pixels stops at the cap, before a subimage would pass
// it.
TEST(WebpChunks, TheLastAlphChunkAloneIsRead) {
    const Bytes first = lossless_group_stream({.width = 32, .height = 32, .groups = 5, .header = false});
    const Bytes last = lossless_group_stream({.width = 32, .height = 32, .groups = 9, .header = false});
    const Bytes two = webp_lossy_with_alphas(32, 32, {first, last});
    const auto found = find_webp_lossless_streams(span_of(two));
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->has_alpha_chunk);
    ASSERT_TRUE(found->alpha);
    const std::span<const std::uint8_t> expected = span_of(last);
    EXPECT_TRUE(std::equal(found->alpha->begin(), found->alpha->end(), expected.begin(), expected.end()));

    const Bytes walking = walking_alpha_stream();
    EXPECT_EQ(walking.size(), 13u) << "a 22-byte chunk";
    const Bytes many = webp_lossy_with_alphas(3000, 3000, std::vector<Bytes>(2000, walking));
    constexpr std::uint64_t subimage = 750 * 750;
    constexpr std::uint64_t one_chunk = 3 * subimage;
    const WebpWorkingMemory read = webp_working_memory(span_of(many), 3000, 3000, {});
    EXPECT_EQ(read.status, LosslessHeaderStatus::Ok);
    EXPECT_EQ(read.subimage_pixels, one_chunk) << "one chunk's subimages, not 2000 chunks'";

    for (const std::uint64_t cap : {one_chunk - 1, 2 * subimage + 1, subimage, std::uint64_t{0}}) {
        SCOPED_TRACE(cap);
        const WebpWorkingMemory capped = webp_working_memory(span_of(many), 3000, 3000, {.subimage_pixels = cap});
        EXPECT_EQ(capped.status, LosslessHeaderStatus::OverWork);
        EXPECT_EQ(capped.subimage_pixels, cap / subimage * subimage) << "whole subimages, none past the cap";
    }
    EXPECT_EQ(webp_working_memory(span_of(many), 3000, 3000, {.subimage_pixels = one_chunk}).status,
              LosslessHeaderStatus::Ok);
}

}  // namespace
}  // namespace vorna
