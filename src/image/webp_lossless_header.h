// The header of a WebP lossless bit stream, read the way libwebp 1.2.4 reads
// it, to learn before libwebp runs what it will allocate for the stream.
// libwebp takes no allocator, and a lossless stream sizes its Huffman tables
// by what it names: up to one group of five prefix codes per pixel of its
// entropy image, each group about 12 KiB (20 KiB with the largest colour
// cache). The reader follows libwebp's order and validity rules exactly and
// refuses what libwebp would refuse; it never reads past the data it is
// given.
//
// It reads the transforms (with their subimages), the colour cache, the
// meta prefix codes with the entropy image, and every group's five codes,
// and stops before the image's own pixels.
//
// Pure functions of their inputs; any thread. No libwebp dependency.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vorna {

// The lossless streams libwebp decodes in a WebP file, found by its own
// chunk rules (RIFF, VP8X, ALPH, "VP8 ", VP8L; other chunks skipped by their
// padded size).
struct WebpLosslessStreams {
    bool lossless = false;  // the image chunk is VP8L (else "VP8 ")
    // A lossless image's stream from its 5-byte header to the end of the
    // file: libwebp reads on past the chunk's declared size.
    std::span<const std::uint8_t> image;
    // A lossy image's ALPH chunks before its image chunk (libwebp decodes
    // the last one): whether there is any, and the lossless streams of
    // those with compression 1, each after its first byte.
    bool has_alpha_chunk = false;
    std::vector<std::span<const std::uint8_t>> alpha;
};

// The chunks of a RIFF WebP file, walked as libwebp walks them when it has
// the whole file; nothing when they break its rules (libwebp then fails
// too).
std::optional<WebpLosslessStreams> find_webp_lossless_streams(std::span<const std::uint8_t> file);

// What libwebp 1.2.4 allocates for a lossless stream's header and keeps
// while the stream's pixels are decoded.
struct LosslessHeaderCharge {
    int width = 0;   // the stream's size: its own header's, or the given one
    int height = 0;
    int colour_cache_bits = 0;
    std::uint32_t group_index_limit = 1;  // the largest group index named + 1
    std::uint32_t groups = 1;             // the Huffman groups libwebp allocates
    // The groups' Huffman tables (with a second segment where libwebp
    // starts one) and records, the entropy image, the index mapping, the
    // code lengths, the transforms' data and the colour cache, in bytes.
    std::uint64_t bytes = 0;
};

enum class LosslessHeaderStatus {
    Ok,
    Unreadable,  // libwebp would refuse the stream, or it runs out
    OverLimit,   // the charge passed the limit (reading stopped there)
};

struct LosslessHeaderReading {
    LosslessHeaderStatus status = LosslessHeaderStatus::Unreadable;
    LosslessHeaderCharge charge;
};

// A VP8L chunk's stream, from its 5-byte header (signature 0x2f, 14 + 14
// bits of size minus one, the alpha bit, 3 version bits that must be 0).
// Reading stops with OverLimit as soon as the charge exceeds `limit`.
LosslessHeaderReading read_vp8l_header(std::span<const std::uint8_t> stream, std::uint64_t limit);

// An ALPH chunk's lossless stream (after its first byte): no header of its
// own, the image's width × height.
LosslessHeaderReading read_alpha_lossless_header(std::span<const std::uint8_t> stream, int width, int height,
                                                 std::uint64_t limit);

}  // namespace vorna
