// Colours of the window, written as the screens quote them: sRGB components
// 0..255 with an unmultiplied alpha 0..255 (255 opaque, (0, 0, 0, 0) fully
// transparent). Every colour reaches Dear ImGui through the converters here,
// the one place where the convention meets the toolkit.
//
// The look is defined with the alpha premultiplied in linear light (each
// component to linear, times a / 255, back to sRGB). Dear ImGui blends with a
// straight alpha in sRGB, so the converters hand it the straight colour that
// gives that same premultiplied value; where a bright component at a low alpha
// would need more than 255, it is capped at 255. Opaque colours pass unchanged.
#pragma once

#include <imgui.h>

#include <cstddef>
#include <cstdint>

namespace vorna::ui {

struct Color {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;

    friend constexpr bool operator==(Color, Color) = default;
};

constexpr Color rgb(int r, int g, int b) {
    return Color{static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g),
                 static_cast<std::uint8_t>(b), 255};
}
constexpr Color rgba(int r, int g, int b, int a) {
    return Color{static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g),
                 static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(a)};
}

// The straight-alpha colour Dear ImGui should be given for c (see above).
Color toolkit_color(Color c);

// Textures take the look's form exactly: `count` unmultiplied RGBA pixels
// turned, in place, into colours premultiplied in linear light (each
// component to linear, times a / 255, back to sRGB), alpha unchanged. They
// are drawn with a premultiplied blend (ui::begin_premultiplied_images), so
// no component is capped as the straight form must. Opaque pixels stay.
void premultiply_pixels(std::uint8_t* rgba, std::size_t count);

// Draw-list colour (ImU32) and style colour (ImVec4) of c.
ImU32 to_u32(Color c);
ImVec4 to_vec4(Color c);

// sRGB <-> linear light, components 0..1.
float srgb_to_linear(float v);
float linear_to_srgb(float v);

// What a straight-alpha "source over" blend of the toolkit colour of src onto
// the opaque dst gives, rounded to 8 bits: the expected pixel of a screenshot.
Color blend_over(Color dst, Color src);

// Colours that recur across the screens.
namespace colors {
inline constexpr Color WINDOW_BG = rgb(2, 6, 23);
inline constexpr Color TEXT = rgb(241, 245, 249);
inline constexpr Color ON_EMERALD = rgb(167, 243, 208);
inline constexpr Color EMERALD = rgb(52, 211, 153);
inline constexpr Color SECONDARY = rgb(148, 163, 184);
inline constexpr Color CAPTION = rgb(100, 116, 139);
inline constexpr Color HYPERLINK = rgb(56, 189, 248);
inline constexpr Color TRANSPARENT = rgba(0, 0, 0, 0);
}  // namespace colors

}  // namespace vorna::ui
