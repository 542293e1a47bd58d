// Images of the window: decoding PNG, JPEG, GIF (its first frame) and WebP
// into unmultiplied 8-bit RGBA, and the area-average downscale that fits the
// account avatar into 128 × 128.
//
// Pure functions of their inputs; any thread. The decoder reads the header's
// dimensions before it decodes and refuses images wider or higher than
// MAX_IMAGE_SIDE, so a small download cannot make it allocate gigabytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace vorna {

// 8-bit RGBA pixels, unmultiplied, rows top to bottom.
struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  // width * height * 4 bytes

    bool valid() const {
        return width > 0 && height > 0 &&
               pixels.size() == static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    }
    bool operator==(const RgbaImage&) const = default;
};

// The largest width and height the decoder accepts.
inline constexpr int MAX_IMAGE_SIDE = 4096;

// The side of the square the avatar is fitted into.
inline constexpr int AVATAR_MAX_SIDE = 128;

// Decodes an image held in memory. Errors: "image decode: {reason}" for bytes
// that are not a readable image, "image decode: {w} x {h} is larger than
// 4096 x 4096".
Result<RgbaImage> decode_image(const std::uint8_t* data, std::size_t size);
inline Result<RgbaImage> decode_image(std::string_view bytes) {
    return decode_image(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

// The size an image of width × height takes when fitted into
// max_side × max_side with its aspect kept: factor = min(max/width,
// max/height), each side rounded to the nearest whole number (halves up) and
// at least 1. Sides that already fit stay as they are.
std::pair<int, int> fit_size(int width, int height, int max_side);

// The image fitted into max_side × max_side (fit_size); each target pixel is
// the average of the source pixels it covers, weighted by the covered area.
// An image that already fits, or one that is not valid, is returned as it is.
RgbaImage downscale_to_fit(const RgbaImage& image, int max_side);

}  // namespace vorna
