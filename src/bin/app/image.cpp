// Image decoding (stb_image for PNG, JPEG and GIF; libwebp for WebP) and the
// area-average downscale.
#include "bin/app/image.h"

#include <stb_image.h>

#include <webp/decode.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>

namespace vorna {
namespace {

bool is_webp(const std::uint8_t* data, std::size_t size) {
    return size >= 12 && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "WEBP", 4) == 0;
}

Result<void> check_side(int width, int height) {
    if (width > MAX_IMAGE_SIDE || height > MAX_IMAGE_SIDE) {
        return make_error("image decode: " + std::to_string(width) + " x " + std::to_string(height) +
                          " is larger than 4096 x 4096");
    }
    if (width <= 0 || height <= 0) return make_error("image decode: no pixels");
    return {};
}

RgbaImage take_pixels(const std::uint8_t* pixels, int width, int height) {
    RgbaImage image;
    image.width = width;
    image.height = height;
    image.pixels.assign(pixels, pixels + static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    return image;
}

Result<RgbaImage> decode_webp(const std::uint8_t* data, std::size_t size) {
    int width = 0, height = 0;
    if (!WebPGetInfo(data, size, &width, &height)) return make_error("image decode: not a readable WebP image");
    if (auto ok = check_side(width, height); !ok) return Error{ok.error()};
    std::uint8_t* pixels = WebPDecodeRGBA(data, size, &width, &height);
    if (pixels == nullptr) return make_error("image decode: the WebP image could not be decoded");
    RgbaImage image = take_pixels(pixels, width, height);
    WebPFree(pixels);
    return image;
}

// The source columns (or rows) one target column covers and by how much:
// target i covers [i * scale, (i + 1) * scale) of the source.
struct Span {
    int first = 0;
    std::vector<float> weights;  // for source first, first + 1, …
};

std::vector<Span> spans(int source, int target) {
    std::vector<Span> out(static_cast<std::size_t>(target));
    const double scale = static_cast<double>(source) / static_cast<double>(target);
    for (int i = 0; i < target; ++i) {
        const double lo = i * scale;
        const double hi = std::min(static_cast<double>(source), (i + 1) * scale);
        Span& s = out[static_cast<std::size_t>(i)];
        s.first = static_cast<int>(std::floor(lo));
        for (int k = s.first; k < source && k < hi; ++k) {
            const double cover = std::min(hi, k + 1.0) - std::max(lo, static_cast<double>(k));
            if (cover > 0) s.weights.push_back(static_cast<float>(cover / scale));
        }
    }
    return out;
}

}  // namespace

Result<RgbaImage> decode_image(const std::uint8_t* data, std::size_t size) {
    if (data == nullptr || size == 0) return make_error("image decode: no bytes");
    if (is_webp(data, size)) return decode_webp(data, size);
    if (size > static_cast<std::size_t>(INT_MAX)) return make_error("image decode: too many bytes");
    const int length = static_cast<int>(size);
    int width = 0, height = 0, channels = 0;
    if (!stbi_info_from_memory(data, length, &width, &height, &channels)) {
        const char* why = stbi_failure_reason();
        return make_error(std::string("image decode: ") + (why ? why : "unknown format"));
    }
    if (auto ok = check_side(width, height); !ok) return Error{ok.error()};
    stbi_uc* pixels = stbi_load_from_memory(data, length, &width, &height, &channels, 4);
    if (pixels == nullptr) {
        const char* why = stbi_failure_reason();
        return make_error(std::string("image decode: ") + (why ? why : "unknown format"));
    }
    RgbaImage image = take_pixels(pixels, width, height);
    stbi_image_free(pixels);
    return image;
}

std::pair<int, int> fit_size(int width, int height, int max_side) {
    if (width <= max_side && height <= max_side) return {width, height};
    const double factor = std::min(static_cast<double>(max_side) / width, static_cast<double>(max_side) / height);
    const auto side = [&](int v) {
        const long rounded = std::lround(static_cast<double>(v) * factor);
        return static_cast<int>(std::clamp<long>(rounded, 1, max_side));
    };
    return {side(width), side(height)};
}

RgbaImage downscale_to_fit(const RgbaImage& image, int max_side) {
    if (!image.valid()) return image;
    const auto [tw, th] = fit_size(image.width, image.height, max_side);
    if (tw == image.width && th == image.height) return image;

    const std::vector<Span> columns = spans(image.width, tw);
    const std::vector<Span> rows = spans(image.height, th);
    const auto sw = static_cast<std::size_t>(image.width);
    const auto utw = static_cast<std::size_t>(tw);

    // Columns first: every source row shrunk to the target width.
    std::vector<float> narrow(static_cast<std::size_t>(image.height) * utw * 4, 0.0f);
    for (int y = 0; y < image.height; ++y) {
        const std::uint8_t* src = image.pixels.data() + static_cast<std::size_t>(y) * sw * 4;
        float* dst = narrow.data() + static_cast<std::size_t>(y) * utw * 4;
        for (std::size_t x = 0; x < utw; ++x) {
            const Span& s = columns[x];
            float acc[4] = {0, 0, 0, 0};
            for (std::size_t k = 0; k < s.weights.size(); ++k) {
                const std::uint8_t* p = src + (static_cast<std::size_t>(s.first) + k) * 4;
                for (int c = 0; c < 4; ++c) acc[c] += s.weights[k] * p[c];
            }
            for (int c = 0; c < 4; ++c) dst[x * 4 + static_cast<std::size_t>(c)] = acc[c];
        }
    }

    // Then rows.
    RgbaImage out;
    out.width = tw;
    out.height = th;
    out.pixels.resize(utw * static_cast<std::size_t>(th) * 4);
    for (std::size_t y = 0; y < static_cast<std::size_t>(th); ++y) {
        const Span& s = rows[y];
        for (std::size_t x = 0; x < utw; ++x) {
            float acc[4] = {0, 0, 0, 0};
            for (std::size_t k = 0; k < s.weights.size(); ++k) {
                const float* p = narrow.data() + ((static_cast<std::size_t>(s.first) + k) * utw + x) * 4;
                for (int c = 0; c < 4; ++c) acc[c] += s.weights[k] * p[c];
            }
            for (int c = 0; c < 4; ++c) {
                out.pixels[(y * utw + x) * 4 + static_cast<std::size_t>(c)] =
                    static_cast<std::uint8_t>(std::clamp(std::lround(acc[c]), 0L, 255L));
            }
        }
    }
    return out;
}

}  // namespace vorna
