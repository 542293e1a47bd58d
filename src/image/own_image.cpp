// The program's own images through stb_image.
#include "image/own_image.h"

#include <stb_image.h>

#include <algorithm>
#include <climits>
#include <string>

namespace vorna {

Result<RgbaImage> decode_image(const std::uint8_t* data, std::size_t size) {
    if (data == nullptr || size == 0) return make_error("image decode: no bytes");
    if (size > static_cast<std::size_t>(INT_MAX)) return make_error("image decode: too many bytes");
    const int length = static_cast<int>(size);
    int width = 0, height = 0, channels = 0;
    if (!stbi_info_from_memory(data, length, &width, &height, &channels)) {
        const char* why = stbi_failure_reason();
        return make_error(std::string("image decode: ") + (why ? why : "unknown format"));
    }
    if (auto ok = check_image_side(static_cast<std::uint64_t>(std::max(width, 0)),
                                   static_cast<std::uint64_t>(std::max(height, 0)));
        !ok) {
        return Error{ok.error()};
    }
    stbi_uc* pixels = stbi_load_from_memory(data, length, &width, &height, &channels, 4);
    if (pixels == nullptr) {
        const char* why = stbi_failure_reason();
        return make_error(std::string("image decode: ") + (why ? why : "unknown format"));
    }
    RgbaImage image;
    image.width = width;
    image.height = height;
    image.pixels.assign(pixels, pixels + static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    stbi_image_free(pixels);
    return image;
}

}  // namespace vorna
