// Conversion of the program's colours into Dear ImGui colours.
#include "bin/ui/colors.h"

#include <algorithm>
#include <cmath>

namespace vorna::ui {

float srgb_to_linear(float v) {
    return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
}

float linear_to_srgb(float v) {
    return v <= 0.0031308f ? v * 12.92f : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
}

namespace {

std::uint8_t to_byte(float v01) {
    return static_cast<std::uint8_t>(std::lround(std::clamp(v01, 0.0f, 1.0f) * 255.0f));
}

}  // namespace

Color toolkit_color(Color c) {
    if (c.a == 255) return c;
    if (c.a == 0) return Color{0, 0, 0, 0};
    const float a = static_cast<float>(c.a) / 255.0f;
    auto channel = [a](std::uint8_t v) {
        const float premultiplied = linear_to_srgb(srgb_to_linear(static_cast<float>(v) / 255.0f) * a);
        return to_byte(premultiplied / a);
    };
    return Color{channel(c.r), channel(c.g), channel(c.b), c.a};
}

void premultiply_pixels(std::uint8_t* rgba, std::size_t count) {
    // One table per alpha seen, built on first use: images repeat their
    // alphas (a glow is one colour at many alphas).
    std::uint8_t table[256][256];
    bool built[256] = {};
    for (std::size_t i = 0; i < count; ++i, rgba += 4) {
        const std::uint8_t a = rgba[3];
        if (a == 255) continue;
        if (!built[a]) {
            const float f = static_cast<float>(a) / 255.0f;
            for (int v = 0; v < 256; ++v) {
                table[a][v] = to_byte(linear_to_srgb(srgb_to_linear(static_cast<float>(v) / 255.0f) * f));
            }
            built[a] = true;
        }
        rgba[0] = table[a][rgba[0]];
        rgba[1] = table[a][rgba[1]];
        rgba[2] = table[a][rgba[2]];
    }
}

ImU32 to_u32(Color c) {
    const Color t = toolkit_color(c);
    return IM_COL32(t.r, t.g, t.b, t.a);
}

ImVec4 to_vec4(Color c) {
    const Color t = toolkit_color(c);
    return ImVec4(static_cast<float>(t.r) / 255.0f, static_cast<float>(t.g) / 255.0f,
                  static_cast<float>(t.b) / 255.0f, static_cast<float>(t.a) / 255.0f);
}

Color blend_over(Color dst, Color src) {
    const Color t = toolkit_color(src);
    const float a = static_cast<float>(t.a) / 255.0f;
    auto mix = [a](std::uint8_t d, std::uint8_t s) {
        return to_byte((static_cast<float>(s) * a + static_cast<float>(d) * (1.0f - a)) / 255.0f);
    };
    return Color{mix(dst.r, t.r), mix(dst.g, t.g), mix(dst.b, t.b), 255};
}

}  // namespace vorna::ui
