// Image fixtures for the avatar decoder tests: good images of each format
// made by the formats' own encoders, and hostile bodies made byte by byte.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "image/avatar_image.h"

namespace vorna::test {

using Bytes = std::string;

RgbaImage solid(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255);
// Every pixel different, so a decoder that mixes up rows or channels shows.
RgbaImage gradient(int w, int h, bool with_alpha);
// A picture of few colours (at most 256): colour indexing with pixels
// bundled 8, 4 or 2 to a byte, or not bundled.
RgbaImage few_colours(int w, int h, int colours);
// A side × side gradient cut to a disc, as round avatars are: opaque
// inside, transparent outside, no alpha in between.
RgbaImage round_cutout(int side);
// A photo-like picture: smooth shading with some grain, so that the
// encoders neither collapse it nor see noise only (the decode benchmark's
// avatar at 512 × 512). With alpha it fades out from the centre.
RgbaImage photo(int w, int h, bool with_alpha = false);
// photo() with its last column red and its last row blue (the corner blue),
// as an avatar drawn with a coloured frame: what a decoder's scaled edge
// gets wrong shows there.
RgbaImage photo_with_coloured_edges(int w, int h);

// ---- PNG, chunk by chunk
void put_be32(Bytes& s, std::uint32_t v);
// A chunk whose length field says `declared`, whatever its data holds.
Bytes chunk_declaring(std::uint32_t declared, std::string_view type, std::string_view data);
Bytes chunk(std::string_view type, std::string_view data);
// The signature and the header chunk.
Bytes png_start(std::uint32_t w, std::uint32_t h, int depth = 8, int colour = 6, int interlace = 0);
Bytes zlib_of(const Bytes& raw);
Bytes png_of(const RgbaImage& img);
// The image in another layout: grey (0, from the red channel), RGB (2),
// grey and alpha (4) or RGBA (6), 8 or 16 bits (a 16-bit sample is the
// 8-bit one and a low byte that varies), plain or Adam7-interlaced. Every
// row has filter type 0.
struct PngLayout {
    int colour = 6;
    int depth = 8;
    bool interlaced = false;
};
Bytes png_of(const RgbaImage& img, PngLayout layout);
// What a decoder shows for the image stored in that layout (8-bit RGBA).
RgbaImage png_layout_pixels(const RgbaImage& img, PngLayout layout);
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
    // Four inks, as print files are: four components at full size in 8 × 8
    // blocks, with an Adobe marker, whose inverted samples the decoder
    // multiplies out to the image's own colours.
    bool cmyk = false;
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
// 34 bytes: a screen and a frame of w × h with two colours, and two bytes
// of image data.
Bytes gif_claiming(int w, int h);

// ---- WebP through libwebp's encoder
Bytes webp_of(const RgbaImage& img, bool lossless);
// The advanced encoder: lossless at a method (0 to 6) and quality (0 to
// 100), so that each of its tools (colour indexing, colour cache, meta
// prefix codes) is used where it pays.
Bytes webp_lossless_of(const RgbaImage& img, int method, float quality);
// The advanced encoder, lossy at a method and quality; the alpha plane
// lossless, as by default (method 0 is the quickest for large pictures).
Bytes webp_lossy_of(const RgbaImage& img, int method, float quality);

// ---- WebP lossless streams, bit by bit
// Least significant bit first, as the lossless format reads its bits.
class BitWriter {
public:
    void put(std::uint32_t value, int bits);
    // A prefix code's code word, most significant bit first.
    void put_code(std::uint32_t code, int length);
    std::size_t bit_count() const { return bits_; }
    // Padded with zero bits to whole bytes.
    Bytes bytes() const { return bytes_; }

private:
    Bytes bytes_;
    std::size_t bits_ = 0;
};

// A prefix code as the stream declares it: the "simple" form with one
// symbol (below 256; it reads no bits), or the normal form with these
// lengths (one per symbol of the alphabet, a valid or a broken code alike).
void put_single_symbol_code(BitWriter& w, int symbol);
void put_normal_code(BitWriter& w, const std::vector<int>& lengths);
// The canonical code words for lengths, by symbol.
std::vector<std::uint32_t> canonical_codes(const std::vector<int>& lengths);

// A lossless stream whose entropy image gives each 4 x 4 block of
// width x height its own group: block b (row by row) names group
// (b % groups) * stride, so it names min(blocks, groups) groups. Every
// index up to the largest has five codes of one symbol each (index g:
// green g % 256, alpha 255), so the pixels cost no bits. With `header` the
// stream starts with the 5-byte VP8L header; without it is an ALPH chunk's
// stream.
struct GroupStream {
    int width = 512;
    int height = 512;
    std::uint32_t groups = 65536;
    int cache_bits = 0;  // the colour cache the image declares
    bool header = true;
    std::uint32_t stride = 1;
};
Bytes lossless_group_stream(const GroupStream& opt);
// What that stream decodes to, as RGBA: (0, green of the block's group, 0, 255).
RgbaImage lossless_group_pixels(const GroupStream& opt);

// An ALPH chunk's lossless stream of 13 bytes that walks the most
// subimage pixels for the fewest bits: a predictor and a cross-colour
// transform and an entropy image, all at one pixel per 4 x 4 block and
// coded with one-symbol codes (their pixels cost no bits), then one group of
// one-symbol codes. At 3000 x 3000 that is 3 x 750 x 750 pixels walked; the
// plane decodes to one value.
Bytes walking_alpha_stream();

// An ALPH chunk's lossless stream for width x height coded through colour
// indexing (a map of `colours` entries, all 0), optionally after subtract
// green, with an optional colour cache, and one group whose codes have one
// symbol each but red, which has `red_symbols` (1 or 2; with 2 every pixel
// reads a zero bit for it). libwebp decodes it at a byte a pixel only with
// colour indexing alone, no cache and one red symbol.
struct IndexedAlpha {
    int width = 256;
    int height = 256;
    int colours = 32;
    bool subtract_green = false;
    int cache_bits = 0;
    int red_symbols = 1;
};
Bytes indexed_alpha_stream(const IndexedAlpha& opt);

// WebP files around lossless streams: a VP8L image, and a lossy image
// (libwebp's encoder, quality 90, of a flat colour) with an ALPH chunk of
// compression 1 holding `alpha_stream`, or one such chunk for each stream
// in order (libwebp decodes only the last).
Bytes webp_vp8l_file(const Bytes& vp8l_stream);
Bytes webp_lossy_with_alpha(int width, int height, const Bytes& alpha_stream);
Bytes webp_lossy_with_alphas(int width, int height, const std::vector<Bytes>& alpha_streams);

// Small lossless streams (with the 5-byte header) that libwebp refuses.
struct BrokenStream {
    const char* name;
    Bytes stream;
};
std::vector<BrokenStream> broken_lossless_streams();

// ---- other formats
// An uncompressed true-colour TGA of 2 × 2 (TGA has no signature at all).
Bytes tga_body();
// A 2 × 2 BMP.
Bytes bmp_body();

}  // namespace vorna::test
