// Images from outside the program (account avatars): decoding with decoders
// made for hostile input (libpng, libjpeg-turbo, giflib, libwebp) under
// fixed bounds, and the area-average downscale that fits an avatar into
// 128 × 128.
//
// Only PNG, JPEG, GIF (its first frame) and WebP are read, each recognised by
// its signature; any other body is a failed decode. The declared size is read
// and checked before any pixel memory is allocated, and the output only once
// the header is known good (PNG: its header chunk and checksum read; GIF:
// the frame's first line decoded; JPEG, WebP: their headers read). The
// decoders' working memory is held to DECODE_MEMORY_BUDGET beyond the RGBA
// output (libwebp's counted beforehand from what the file names), and image
// data beyond what the declared size needs is an error, never more memory or
// more work.
//
// Pure functions of their inputs; any thread. The avatar job runs them on its
// own thread, so the window's frame only uploads a ready image.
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

// The largest width and height a decoder accepts.
inline constexpr int MAX_IMAGE_SIDE = 4096;

// The side of the square the avatar is fitted into.
inline constexpr int AVATAR_MAX_SIDE = 128;

// Working memory one decode may use beyond its RGBA output (at most
// 4096 × 4096 × 4 bytes): the decoder's tables, row buffers, inflate state
// and, for progressive JPEG, its coefficient buffers.
inline constexpr std::size_t DECODE_MEMORY_BUDGET = 64u * 1024u * 1024u;

// The most scans a progressive JPEG may have; each scan is another pass over
// the whole image.
inline constexpr int MAX_JPEG_SCANS = 64;

// A declared size, checked before anything is allocated for it: "image
// decode: {w} x {h} is larger than 4096 x 4096", or "image decode: no
// pixels" for a side of 0.
Result<void> check_image_side(std::uint64_t width, std::uint64_t height);

enum class ImageFormat { Unknown, Png, Jpeg, Gif, WebP };

// The format the bytes' signature names.
ImageFormat image_format_of(const std::uint8_t* data, std::size_t size);

// Decodes an image downloaded from outside. Errors: "image decode: {reason}"
// for bytes that are not a readable PNG, JPEG, GIF or WebP image or that
// break a bound, "image decode: {w} x {h} is larger than 4096 x 4096".
Result<RgbaImage> decode_untrusted_image(const std::uint8_t* data, std::size_t size);
inline Result<RgbaImage> decode_untrusted_image(std::string_view bytes) {
    return decode_untrusted_image(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

// The image fitted into AVATAR_MAX_SIDE × AVATAR_MAX_SIDE (fit_size): the
// image the window uploads as the avatar. JPEG and WebP are decoded smaller
// where their decoders can do it without getting the edge wrong: a JPEG at
// the smallest of 1/8, 2/8 and 4/8 at which the image still covers the
// fitted size, a WebP straight to the fitted size by libwebp's rescaler
// where that at least halves it (not a lossy one of odd width or height).
// The rest is decoded whole: PNG and GIF, images that need no fitting, and
// those with a side under 16 px. The area average does the rest.
// Equal to downscale_to_fit of decode_untrusted_image where decoded whole,
// close to it elsewhere. The same bounds and errors as
// decode_untrusted_image.
Result<RgbaImage> decode_avatar(const std::uint8_t* data, std::size_t size);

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
