// Images the program carries itself (its logo and window icon): decoding
// with stb_image into unmultiplied 8-bit RGBA. Images from outside (the
// account avatar) never come here: the avatar job decodes them with the
// bounded decoders of image/avatar_image.h.
//
// Pure functions of their inputs; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "image/avatar_image.h"
#include "platform/result.h"

namespace vorna {

// Decodes one of the program's own images held in memory. Errors:
// "image decode: {reason}", "image decode: {w} x {h} is larger than
// 4096 x 4096".
Result<RgbaImage> decode_image(const std::uint8_t* data, std::size_t size);
inline Result<RgbaImage> decode_image(std::string_view bytes) {
    return decode_image(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace vorna
