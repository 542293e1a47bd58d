// The decoder of the program's own images (stb_image).
#include "image/own_image.h"

#include <gtest/gtest.h>

#include <stb_image_write.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vorna {
namespace {

RgbaImage solid(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255) {
    RgbaImage img;
    img.width = w;
    img.height = h;
    for (int i = 0; i < w * h; ++i) img.pixels.insert(img.pixels.end(), {r, g, b, a});
    return img;
}

void append(void* context, void* data, int size) {
    auto* out = static_cast<std::string*>(context);
    out->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

std::string png_of(const RgbaImage& img) {
    std::string out;
    stbi_write_png_to_func(&append, &out, img.width, img.height, 4, img.pixels.data(), img.width * 4);
    return out;
}

// Only the signature and the header chunk of a PNG of that size: enough for
// the header to be read, nothing to decode.
std::string png_header_only(std::uint32_t w, std::uint32_t h) {
    std::string s("\x89PNG\r\n\x1a\n", 8);
    const auto be32 = [&](std::uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<char>((v >> shift) & 0xFF));
    };
    be32(13);
    s += "IHDR";
    be32(w);
    be32(h);
    s += std::string("\x08\x06\x00\x00\x00", 5);
    be32(0);  // CRC, not checked by the header read
    return s;
}

TEST(DecodeImage, PngKeepsUnmultipliedPixels) {
    RgbaImage img = solid(3, 2, 10, 20, 30, 128);
    img.pixels[4] = 200;  // second pixel's red
    const std::string bytes = png_of(img);
    auto back = decode_image(bytes);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, img);
}

TEST(DecodeImage, RefusesImagesAbove4096FromTheirHeader) {
    for (auto [w, h] : {std::pair<std::uint32_t, std::uint32_t>{4097, 1}, {1, 4097}, {5000, 5000}}) {
        auto back = decode_image(png_header_only(w, h));
        ASSERT_FALSE(back.ok()) << w << "x" << h;
        EXPECT_EQ(back.error(), "image decode: " + std::to_string(w) + " x " + std::to_string(h) +
                                    " is larger than 4096 x 4096");
    }
    EXPECT_FALSE(decode_image(png_header_only(100000, 100000)).ok());
    // At the limit the header passes and the missing data fails the decode.
    auto at_limit = decode_image(png_header_only(4096, 4096));
    ASSERT_FALSE(at_limit.ok());
    EXPECT_EQ(at_limit.error().find("larger than"), std::string::npos) << at_limit.error();
}

TEST(DecodeImage, RefusesWhatIsNotAnImage) {
    EXPECT_FALSE(decode_image(std::string_view()).ok());
    EXPECT_FALSE(decode_image(std::string(40, 'x')).ok());
    const std::string png = png_of(solid(4, 4, 1, 1, 1));
    EXPECT_FALSE(decode_image(png.substr(0, png.size() / 2)).ok()) << "a cut-off PNG";
}

}  // namespace
}  // namespace vorna
