// The header of a WebP lossless bit stream, read the way libwebp 1.2.4 reads
// it, to learn before libwebp runs what it will allocate for the stream, and
// from that what libwebp allocates for a whole file. libwebp takes no
// allocator, and a lossless stream sizes its Huffman tables by what it names:
// up to one group of five prefix codes per pixel of its entropy image, each
// group about 12 KiB (20 KiB with the largest colour cache). The reader
// follows libwebp's order and validity rules exactly and refuses what libwebp
// would refuse; it never reads past the data it is given.
//
// It reads the transforms (with their subimages), the colour cache, the
// meta prefix codes with the entropy image, and every group's five codes,
// and stops before the image's own pixels. Its own work is the subimage
// pixels it walks (a subimage coded with one-symbol codes costs no bits, so
// the data does not bound it) and the codes it reads; the caller caps the
// pixels.
//
// Pure functions of their inputs; any thread. No libwebp dependency.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>

namespace vorna {

// The lossless stream libwebp decodes in a WebP file, found by its own chunk
// rules (RIFF, VP8X, ALPH, "VP8 ", VP8L; other chunks skipped by their
// padded size).
struct WebpLosslessStreams {
    bool lossless = false;  // the image chunk is VP8L (else "VP8 ")
    // A lossless image's stream from its 5-byte header to the end of the
    // file: libwebp reads on past the chunk's declared size.
    std::span<const std::uint8_t> image;
    // A lossy image's ALPH chunks before its image chunk: whether there is
    // any, and the lossless stream (after its first byte) of the last one
    // when its compression is 1. libwebp keeps only the last ALPH chunk it
    // meets and never looks at the others.
    bool has_alpha_chunk = false;
    std::optional<std::span<const std::uint8_t>> alpha;
};

// The chunks of a RIFF WebP file, walked as libwebp walks them when it has
// the whole file; nothing when they break its rules (libwebp then fails
// too).
std::optional<WebpLosslessStreams> find_webp_lossless_streams(std::span<const std::uint8_t> file);

// What libwebp 1.2.4 allocates for a lossless stream and keeps while the
// stream's pixels are decoded.
struct LosslessHeaderCharge {
    int width = 0;   // the stream's size: its own header's, or the given one
    int height = 0;
    int coded_width = 0;  // the width its pixels are coded at: after bundling
    int colour_cache_bits = 0;
    // An alpha plane's stream that libwebp decodes at one byte a pixel: its
    // one transform colour indexing, no colour cache, and one-symbol red,
    // blue and alpha codes in every group it keeps. Every other stream is
    // decoded at 32 bits a pixel.
    bool eight_bit = false;
    std::uint32_t group_index_limit = 1;  // the largest group index named + 1
    std::uint32_t groups = 1;             // the Huffman groups libwebp allocates
    // The groups' Huffman tables (with a second segment where libwebp
    // starts one) and records, the entropy image, the index mapping, the
    // code lengths, the transforms' data, the colour cache and the pixels
    // the stream is decoded into, in bytes.
    std::uint64_t bytes = 0;
    // The reader's own work: the pixels of the subimages it walked.
    std::uint64_t subimage_pixels = 0;
};

enum class LosslessHeaderStatus {
    Ok,
    Unreadable,  // libwebp would refuse the stream, or it runs out
    OverLimit,   // the charge passed the limit (reading stopped there)
    OverWork,    // its subimages have more pixels than the cap (none walked past it)
};

struct LosslessHeaderReading {
    LosslessHeaderStatus status = LosslessHeaderStatus::Unreadable;
    LosslessHeaderCharge charge;
};

inline constexpr std::uint64_t NO_SUBIMAGE_PIXEL_CAP = std::numeric_limits<std::uint64_t>::max();

// A VP8L chunk's stream, from its 5-byte header (signature 0x2f, 14 + 14
// bits of size minus one, the alpha bit, 3 version bits that must be 0).
// Reading stops with OverLimit as soon as the charge exceeds `limit`, and
// with OverWork before a subimage would take the pixels walked past
// `pixel_cap`.
LosslessHeaderReading read_vp8l_header(std::span<const std::uint8_t> stream, std::uint64_t limit,
                                       std::uint64_t pixel_cap = NO_SUBIMAGE_PIXEL_CAP);

// An ALPH chunk's lossless stream (after its first byte): no header of its
// own, the image's width × height, decoded into an alpha plane.
LosslessHeaderReading read_alpha_lossless_header(std::span<const std::uint8_t> stream, int width, int height,
                                                 std::uint64_t limit,
                                                 std::uint64_t pixel_cap = NO_SUBIMAGE_PIXEL_CAP);

// What libwebp allocates however small the file: its decoders' records,
// the one-group tables of a lossless stream's subimages, a lossy image's
// row of upsampled samples.
inline constexpr std::uint64_t WEBP_FIXED_BYTES = 1u << 20;

struct WebpReadLimits {
    std::uint64_t bytes = std::numeric_limits<std::uint64_t>::max();  // the charge may not pass this
    // Nor may the subimage pixels the reader walks, summed over every
    // stream it reads.
    std::uint64_t subimage_pixels = NO_SUBIMAGE_PIXEL_CAP;
};

struct WebpWorkingMemory {
    // Unreadable also for chunks that break libwebp's rules.
    LosslessHeaderStatus status = LosslessHeaderStatus::Unreadable;
    std::uint64_t bytes = 0;  // as far as it was counted
    std::uint64_t subimage_pixels = 0;
};

// What libwebp 1.2.4 allocates beyond its output to decode a whole file of
// width × height (the size its header declares): WEBP_FIXED_BYTES; for a
// lossless image what its stream takes; for a lossy one its macroblock rows
// and, with an ALPH chunk, two alpha planes of a byte a pixel and what the
// last ALPH chunk's lossless stream takes. It reads one lossless stream at
// most, as libwebp does.
WebpWorkingMemory webp_working_memory(std::span<const std::uint8_t> file, int width, int height,
                                      const WebpReadLimits& limits);

}  // namespace vorna
