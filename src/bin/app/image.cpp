// The program's own images through stb_image.
#include "bin/app/image.h"

#include <stb_image.h>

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
    if (width > MAX_IMAGE_SIDE || height > MAX_IMAGE_SIDE) {
        return make_error("image decode: " + std::to_string(width) + " x " + std::to_string(height) +
                          " is larger than 4096 x 4096");
    }
    if (width <= 0 || height <= 0) return make_error("image decode: no pixels");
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
