// Image fixtures for the avatar decoder tests: good images of each format
// made by the formats' own encoders, and hostile bodies made byte by byte.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "jobs/avatar_image.h"

namespace vorna::test {

using Bytes = std::string;

RgbaImage solid(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255);
// Every pixel different, so a decoder that mixes up rows or channels shows.
RgbaImage gradient(int w, int h, bool with_alpha);

// ---- PNG, chunk by chunk
void put_be32(Bytes& s, std::uint32_t v);
// A chunk whose length field says `declared`, whatever its data holds.
Bytes chunk_declaring(std::uint32_t declared, std::string_view type, std::string_view data);
Bytes chunk(std::string_view type, std::string_view data);
// The signature and the header chunk.
Bytes png_start(std::uint32_t w, std::uint32_t h, int depth = 8, int colour = 6, int interlace = 0);
Bytes zlib_of(const Bytes& raw);
Bytes png_of(const RgbaImage& img);
// 3 × 1 with a palette of red, green and blue, green half transparent.
Bytes png_palette();
// A 1 × 1 PNG whose image data inflates to `mib` MiB more than its one row:
// about 1 KB of file for each MiB.
Bytes png_bomb(int mib);
// A 1 × 1 PNG whose next chunk claims 1.7 GB and holds 6 KB.
Bytes png_huge_chunk(std::string_view type);

// ---- JPEG through libjpeg's encoder
struct JpegOptions {
    int quality = 92;
    bool gray = false;
    // One scan for each coefficient of each component, after one DC scan:
    // 64 scans for a gray image, 190 for a colour one.
    bool scan_per_coefficient = false;
};
Bytes jpeg_of(const RgbaImage& img, JpegOptions opt = {});
// A good JPEG with one more Huffman table in front whose sixteen counts add
// up to 272, more than the 256 symbols a table can hold.
Bytes jpeg_oversized_huffman();
// A good 8 × 8 JPEG whose frame header says w × h.
Bytes jpeg_declaring(int w, int h);

// ---- GIF through giflib's encoder
// A 2 × 2 GIF of two frames: all red, then all blue.
extern const Bytes TWO_FRAME_GIF;
// w × h, pixel (x, y) of colour (x + y) % 4 of red, green, blue, white;
// `transparent` is the index drawn transparent, or -1. An interlaced file
// sends its rows in the four passes; the frame starts at column frame_left.
Bytes gif_of(int w, int h, bool interlace, int transparent, int frame_left = 0);
// The pixels gif_of's first frame shows.
RgbaImage gif_pixels(int w, int h, int transparent);
// Only a logical screen of w × h, no image.
Bytes gif_screen(int w, int h);

// ---- WebP through libwebp's encoder
Bytes webp_of(const RgbaImage& img, bool lossless);

// ---- other formats
// An uncompressed true-colour TGA of 2 × 2 (TGA has no signature at all).
Bytes tga_body();
// A 2 × 2 BMP.
Bytes bmp_body();

}  // namespace vorna::test
