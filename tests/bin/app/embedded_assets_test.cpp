// The images the window program carries inside itself, through the decoder
// of the program's own images.
#include "bin/app/embedded_assets.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/own_image.h"

namespace vorna {
namespace {

TEST(EmbeddedImages, LogoAndIconAreOurArtworkAsRgbaPngs) {
    auto logo = decode_image(embedded_logo_png());
    ASSERT_TRUE(logo.ok()) << logo.error();
    EXPECT_EQ(logo->width, 128);
    EXPECT_EQ(logo->height, 128);
    auto icon = decode_image(embedded_icon_png());
    ASSERT_TRUE(icon.ok()) << icon.error();
    EXPECT_EQ(icon->width, 256);
    EXPECT_EQ(icon->height, 256);

    const auto at = [](const RgbaImage& img, int x, int y) {
        const std::uint8_t* p =
            &img.pixels[(static_cast<std::size_t>(y) * static_cast<std::size_t>(img.width) + static_cast<std::size_t>(x)) * 4];
        return std::vector<int>{p[0], p[1], p[2], p[3]};
    };
    // Transparent corners outside the rounded square.
    EXPECT_EQ(at(*logo, 0, 0)[3], 0);
    EXPECT_EQ(at(*logo, 127, 127)[3], 0);
    // Violet at the top, emerald at the bottom (left edge, clear of the drawings).
    const auto top = at(*logo, 20, 10);
    const auto bottom = at(*logo, 20, 117);
    EXPECT_EQ(top[3], 255);
    EXPECT_GT(top[2], top[1]) << "blue over green at the top";
    EXPECT_GT(top[0], 120) << "violet has red";
    EXPECT_EQ(bottom[3], 255);
    EXPECT_GT(bottom[1], bottom[0]) << "green over red at the bottom";
    EXPECT_GT(bottom[1], bottom[2]);
}

}  // namespace
}  // namespace vorna
