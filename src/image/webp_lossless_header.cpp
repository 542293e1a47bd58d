// The WebP lossless header reader: a bit reader, prefix codes, the entropy-
// coded subimages and the accounting of what libwebp 1.2.4 allocates. Every
// rule here is libwebp's own (src/dec/webp_dec.c, vp8l_dec.c, alpha_dec.c,
// frame_dec.c and src/utils/huffman_utils.c of that version), in its order.
#include "image/webp_lossless_header.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace vorna {
namespace {

// ---- what libwebp allocates ------------------------------------------------------

// Huffman table entries one group may need, by colour cache bits: the worst
// case of the five codes with 8-bit root tables (630 for each of red, blue
// and alpha, 410 for distance, the rest for green with lengths and cache).
constexpr std::uint32_t FIXED_TABLE_SIZE = 630 * 3 + 410;
constexpr std::array<std::uint32_t, 12> TABLE_SIZE = {
    FIXED_TABLE_SIZE + 654,  FIXED_TABLE_SIZE + 656,  FIXED_TABLE_SIZE + 658,  FIXED_TABLE_SIZE + 662,
    FIXED_TABLE_SIZE + 670,  FIXED_TABLE_SIZE + 686,  FIXED_TABLE_SIZE + 718,  FIXED_TABLE_SIZE + 782,
    FIXED_TABLE_SIZE + 912,  FIXED_TABLE_SIZE + 1168, FIXED_TABLE_SIZE + 1680, FIXED_TABLE_SIZE + 2704,
};
constexpr std::uint64_t HUFFMAN_CODE_BYTES = 4;  // an 8-bit length and a 16-bit value
// One group's record: five table pointers, four 32-bit fields and a packed
// table of 64 eight-byte entries (64-bit builds).
constexpr std::uint64_t HTREE_GROUP_BYTES = 5 * 8 + 4 * 4 + 64 * 8;
// The record of a further table segment.
constexpr std::uint64_t TABLE_SEGMENT_BYTES = 32;
// Above this many group indices (or above the image's pixel count) libwebp
// maps the indices in use onto a dense range.
constexpr std::uint32_t GROUP_MAPPING_THRESHOLD = 1000;
// A stream's pixels at 32 bits: its coded width × height, one row of the
// full width above them for the predictor and 16 rows of the full width
// for the rows the transforms are undone into.
constexpr std::uint64_t ARGB_CACHE_ROWS = 16;

std::uint64_t argb_pixel_bytes(std::uint64_t coded_width, std::uint64_t width, std::uint64_t height) {
    return (coded_width * height + width + ARGB_CACHE_ROWS * width) * 4;
}

// A lossy image's working rows, per macroblock column (16 pixels): intra
// modes (4 bytes), top samples (32), macroblock info (2), filter info (4),
// coefficients (800) and the cache of 16 rows plus 8 for the filter, in
// luma and chroma (32 bytes a row, 24 × 3 / 2 rows). libwebp runs here on
// one thread; its threaded decode would double the filter info and the
// coefficients and cache three rows of macroblocks.
constexpr std::uint64_t VP8_MACROBLOCK_COLUMN_BYTES = 4 + 32 + 2 + 4 + 800 + 32 * ((16 + 8) * 3 / 2);

// ---- stream constants --------------------------------------------------------------

constexpr int ROOT_BITS = 8;
constexpr int MAX_CODE_LENGTH = 15;
constexpr int MAX_CACHE_BITS = 11;
constexpr int LITERALS = 256;
constexpr int LENGTH_CODES = 24;
constexpr int DISTANCE_CODES = 40;
constexpr int CODE_LENGTH_CODES = 19;
constexpr std::array<int, CODE_LENGTH_CODES> CODE_LENGTH_ORDER = {17, 18, 0, 1, 2,  3,  4,  5,  16, 6,
                                                                  7,  8,  9, 10, 11, 12, 13, 14, 15};
constexpr int DEFAULT_CODE_LENGTH = 8;
constexpr std::uint8_t VP8L_SIGNATURE = 0x2f;

enum Transform { PREDICTOR = 0, CROSS_COLOUR = 1, SUBTRACT_GREEN = 2, COLOUR_INDEXING = 3 };
enum CodeIndex { GREEN = 0, RED = 1, BLUE = 2, ALPHA = 3, DISTANCE = 4 };

// Distance codes 1 to 120 name a nearby pixel: (dy << 4) | (8 - dx).
constexpr std::array<std::uint8_t, 120> CODE_TO_PLANE = {
    0x18, 0x07, 0x17, 0x19, 0x28, 0x06, 0x27, 0x29, 0x16, 0x1a, 0x26, 0x2a, 0x38, 0x05, 0x37, 0x39, 0x15, 0x1b,
    0x36, 0x3a, 0x25, 0x2b, 0x48, 0x04, 0x47, 0x49, 0x14, 0x1c, 0x35, 0x3b, 0x46, 0x4a, 0x24, 0x2c, 0x58, 0x45,
    0x4b, 0x34, 0x3c, 0x03, 0x57, 0x59, 0x13, 0x1d, 0x56, 0x5a, 0x23, 0x2d, 0x44, 0x4c, 0x55, 0x5b, 0x33, 0x3d,
    0x68, 0x02, 0x67, 0x69, 0x12, 0x1e, 0x66, 0x6a, 0x22, 0x2e, 0x54, 0x5c, 0x43, 0x4d, 0x65, 0x6b, 0x32, 0x3e,
    0x78, 0x01, 0x77, 0x79, 0x53, 0x5d, 0x11, 0x1f, 0x64, 0x6c, 0x42, 0x4e, 0x76, 0x7a, 0x21, 0x2f, 0x75, 0x7b,
    0x31, 0x3f, 0x63, 0x6d, 0x52, 0x5e, 0x00, 0x74, 0x7c, 0x41, 0x4f, 0x10, 0x20, 0x62, 0x6e, 0x30, 0x73, 0x7d,
    0x51, 0x5f, 0x40, 0x72, 0x7e, 0x61, 0x6f, 0x50, 0x71, 0x7f, 0x60, 0x70,
};

std::uint32_t subsample(std::uint32_t size, int bits) { return (size + (1u << bits) - 1) >> bits; }

int green_alphabet(int cache_bits) { return LITERALS + LENGTH_CODES + (cache_bits > 0 ? 1 << cache_bits : 0); }

int alphabet_size(int code, int cache_bits) {
    switch (code) {
        case GREEN: return green_alphabet(cache_bits);
        case DISTANCE: return DISTANCE_CODES;
        default: return LITERALS;
    }
}

// ---- bits --------------------------------------------------------------------------

// Least significant bit first. libwebp holds a stream in a 64-bit window, so
// one shorter than 8 bytes reads as if zero bits followed it up to 64;
// beyond that (or beyond the data) the stream has run out, and the reader
// stays failed. Bytes past the data are never touched.
class BitReader {
public:
    explicit BitReader(std::span<const std::uint8_t> data)
        : data_(data), limit_(8 * static_cast<std::uint64_t>(std::max<std::size_t>(data.size(), 8))) {}

    bool failed() const { return failed_; }

    // The next n bits (n <= 32) without taking them; zero past the data.
    std::uint32_t peek(int n) const {
        if (n == 0) return 0;
        const std::uint64_t first = pos_ >> 3;
        std::uint64_t window = 0;
        for (std::uint64_t i = 0; i < 5; ++i) {
            const std::uint64_t at = first + i;
            if (at < data_.size()) window |= std::uint64_t{data_[static_cast<std::size_t>(at)]} << (8 * i);
        }
        window >>= pos_ & 7;
        return static_cast<std::uint32_t>(window & ((std::uint64_t{1} << n) - 1));
    }

    void skip(int n) {
        if (failed_) return;
        if (pos_ + static_cast<std::uint64_t>(n) > limit_) {
            failed_ = true;
            return;
        }
        pos_ += static_cast<std::uint64_t>(n);
    }

    std::uint32_t read(int n) {
        if (failed_) return 0;
        const std::uint32_t value = peek(n);
        skip(n);
        return failed_ ? 0 : value;
    }

private:
    std::span<const std::uint8_t> data_;
    std::uint64_t limit_;
    std::uint64_t pos_ = 0;
    bool failed_ = false;
};

// ---- prefix codes ------------------------------------------------------------------

// libwebp's table builder accepts a code with exactly one used symbol (it
// reads no bits) and otherwise only a complete one.
bool code_is_valid(const std::vector<int>& lengths) {
    int used = 0;
    std::uint32_t kraft = 0;  // in units of 2^-15
    for (int len : lengths) {
        if (len == 0) continue;
        ++used;
        kraft += 1u << (MAX_CODE_LENGTH - len);
        if (kraft > (1u << MAX_CODE_LENGTH)) return false;  // over-subscribed
    }
    return used == 1 || (used > 1 && kraft == (1u << MAX_CODE_LENGTH));
}

std::uint32_t next_key(std::uint32_t key, int len) {
    std::uint32_t step = 1u << (len - 1);
    while (key & step) step >>= 1;
    return step ? (key & (step - 1)) + step : key;
}

int next_table_bits(const std::array<int, MAX_CODE_LENGTH + 1>& count, int len) {
    int left = 1 << (len - ROOT_BITS);
    while (len < MAX_CODE_LENGTH) {
        left -= count[static_cast<std::size_t>(len)];
        if (left <= 0) break;
        ++len;
        left <<= 1;
    }
    return len - ROOT_BITS;
}

// The table entries libwebp's builder reports for a valid code, which is
// what it reserves in the group's segment: its sizing pass, which walks the
// second-level keys from 0.
std::uint32_t table_entries(const std::vector<int>& lengths) {
    std::array<int, MAX_CODE_LENGTH + 1> count{};
    int used = 0;
    for (int len : lengths) {
        if (len == 0) continue;
        ++count[static_cast<std::size_t>(len)];
        ++used;
    }
    std::uint32_t total = 1u << ROOT_BITS;
    if (used == 1) return total;
    const std::uint32_t mask = total - 1;
    std::uint32_t low = ~0u;
    std::uint32_t key = 0;
    for (int len = ROOT_BITS + 1; len <= MAX_CODE_LENGTH; ++len) {
        for (; count[static_cast<std::size_t>(len)] > 0; --count[static_cast<std::size_t>(len)]) {
            if ((key & mask) != low) {
                total += 1u << next_table_bits(count, len);
                low = key & mask;
            }
            key = next_key(key, len);
        }
    }
    return total;
}

// A decoder for a valid code: one lookup of its longest length.
class PrefixDecoder {
public:
    explicit PrefixDecoder(const std::vector<int>& lengths) {
        int used = 0;
        for (std::size_t s = 0; s < lengths.size(); ++s) {
            if (lengths[s] == 0) continue;
            ++used;
            single_ = static_cast<std::uint32_t>(s);
            bits_ = std::max(bits_, lengths[s]);
        }
        if (used == 1) {
            bits_ = 0;
            return;
        }
        // Canonical code words: shorter first, by symbol within a length.
        std::array<std::uint32_t, MAX_CODE_LENGTH + 2> next{};
        std::array<std::uint32_t, MAX_CODE_LENGTH + 1> count{};
        for (int len : lengths) ++count[static_cast<std::size_t>(len)];
        count[0] = 0;
        for (std::size_t len = 1; len <= MAX_CODE_LENGTH; ++len) next[len + 1] = (next[len] + count[len]) << 1;
        table_.assign(std::size_t{1} << bits_, 0);
        for (std::size_t s = 0; s < lengths.size(); ++s) {
            const int len = lengths[s];
            if (len == 0) continue;
            const std::uint32_t code = next[static_cast<std::size_t>(len)]++;
            std::uint32_t reversed = 0;
            for (int b = 0; b < len; ++b) reversed |= ((code >> b) & 1u) << (len - 1 - b);
            for (std::uint32_t k = reversed; k < table_.size(); k += 1u << len) {
                table_[k] = static_cast<std::uint32_t>(s) | static_cast<std::uint32_t>(len) << 16;
            }
        }
    }

    std::uint32_t decode(BitReader& bits) const {
        if (bits_ == 0) return single_;
        const std::uint32_t entry = table_[bits.peek(bits_)];
        bits.skip(static_cast<int>(entry >> 16));
        return entry & 0xffff;
    }

private:
    int bits_ = 0;
    std::uint32_t single_ = 0;
    std::vector<std::uint32_t> table_;
};

// One prefix code's lengths for an alphabet, as libwebp reads them; false
// where libwebp fails.
bool read_code(BitReader& bits, int alphabet, std::vector<int>& lengths) {
    lengths.assign(static_cast<std::size_t>(alphabet), 0);
    if (bits.read(1)) {  // simple: one or two symbols of length 1
        const int symbols = static_cast<int>(bits.read(1)) + 1;
        const int first = static_cast<int>(bits.read(bits.read(1) ? 8 : 1));
        // A symbol beyond the alphabet is written outside the lengths
        // libwebp builds from, so it counts as unused.
        if (first < alphabet) lengths[static_cast<std::size_t>(first)] = 1;
        if (symbols == 2) {
            const int second = static_cast<int>(bits.read(8));
            if (second < alphabet) lengths[static_cast<std::size_t>(second)] = 1;
        }
    } else {
        std::vector<int> length_code(CODE_LENGTH_CODES, 0);
        const int codes = static_cast<int>(bits.read(4)) + 4;
        for (int i = 0; i < codes; ++i) {
            length_code[static_cast<std::size_t>(CODE_LENGTH_ORDER[static_cast<std::size_t>(i)])] =
                static_cast<int>(bits.read(3));
        }
        if (!code_is_valid(length_code)) return false;
        const PrefixDecoder length_decoder(length_code);
        int max_symbol = alphabet;
        if (bits.read(1)) {
            const int width = 2 + 2 * static_cast<int>(bits.read(3));
            max_symbol = 2 + static_cast<int>(bits.read(width));
            if (max_symbol > alphabet) return false;
        }
        int previous = DEFAULT_CODE_LENGTH;
        int symbol = 0;
        while (symbol < alphabet) {
            if (max_symbol-- == 0) break;
            if (bits.failed()) return false;
            const int len = static_cast<int>(length_decoder.decode(bits));
            if (len < 16) {
                lengths[static_cast<std::size_t>(symbol++)] = len;
                if (len != 0) previous = len;
                continue;
            }
            // 16 repeats the previous non-zero length 3 to 6 times, 17 and
            // 18 write 3 to 10 and 11 to 138 zeros.
            static constexpr int EXTRA_BITS[3] = {2, 3, 7};
            static constexpr int OFFSET[3] = {3, 3, 11};
            const int repeat = static_cast<int>(bits.read(EXTRA_BITS[len - 16])) + OFFSET[len - 16];
            if (symbol + repeat > alphabet) return false;
            const int value = len == 16 ? previous : 0;
            for (int i = 0; i < repeat; ++i) lengths[static_cast<std::size_t>(symbol++)] = value;
        }
    }
    return !bits.failed() && code_is_valid(lengths);
}

// Length and distance prefixes share one form: symbols 0 to 3 stand for
// themselves plus one, larger ones carry extra bits.
std::uint32_t prefix_value(std::uint32_t symbol, BitReader& bits) {
    if (symbol < 4) return symbol + 1;
    const int extra = static_cast<int>((symbol - 2) >> 1);
    const std::uint32_t offset = (2 + (symbol & 1)) << extra;
    return offset + bits.read(extra) + 1;
}

std::uint64_t plane_distance(std::uint64_t xsize, std::uint32_t code) {
    if (code > CODE_TO_PLANE.size()) return code - CODE_TO_PLANE.size();
    const int plane = CODE_TO_PLANE[code - 1];
    const std::int64_t dist =
        static_cast<std::int64_t>(plane >> 4) * static_cast<std::int64_t>(xsize) + 8 - (plane & 0xf);
    return dist >= 1 ? static_cast<std::uint64_t>(dist) : 1;
}

// An entropy-coded subimage (a transform's data or the entropy image): its
// colour cache, one group of five codes and every pixel. The pixels are kept
// only where `pixels` is given.
bool read_subimage(BitReader& bits, std::uint32_t xsize, std::uint32_t ysize, std::vector<std::uint32_t>* pixels) {
    int cache_bits = 0;
    if (bits.read(1)) {
        cache_bits = static_cast<int>(bits.read(4));
        if (cache_bits < 1 || cache_bits > MAX_CACHE_BITS) return false;
    }
    if (bits.failed()) return false;
    std::vector<PrefixDecoder> codes;
    std::vector<int> lengths;
    for (int c = 0; c < 5; ++c) {
        if (!read_code(bits, alphabet_size(c, cache_bits), lengths)) return false;
        codes.emplace_back(lengths);
    }

    const std::uint64_t total = static_cast<std::uint64_t>(xsize) * ysize;
    std::vector<std::uint32_t> cache;
    if (pixels != nullptr) {
        pixels->assign(static_cast<std::size_t>(total), 0);
        if (cache_bits > 0) cache.assign(std::size_t{1} << cache_bits, 0);
    }
    std::uint64_t pos = 0;
    std::uint64_t cached = 0;  // pixels before this one are in the cache
    const auto insert_up_to = [&](std::uint64_t end) {
        for (; cached < end; ++cached) {
            const std::uint32_t argb = (*pixels)[static_cast<std::size_t>(cached)];
            cache[(argb * 0x1e35a7bdu) >> (32 - cache_bits)] = argb;
        }
    };
    while (pos < total) {
        const std::uint32_t green = codes[GREEN].decode(bits);
        if (green < LITERALS) {
            const std::uint32_t red = codes[RED].decode(bits);
            const std::uint32_t blue = codes[BLUE].decode(bits);
            const std::uint32_t alpha = codes[ALPHA].decode(bits);
            if (pixels != nullptr) {
                (*pixels)[static_cast<std::size_t>(pos)] = alpha << 24 | red << 16 | green << 8 | blue;
            }
            ++pos;
        } else if (green < LITERALS + LENGTH_CODES) {
            const std::uint64_t length = prefix_value(green - LITERALS, bits);
            const std::uint32_t code = prefix_value(codes[DISTANCE].decode(bits), bits);
            const std::uint64_t dist = plane_distance(xsize, code);
            if (bits.failed()) return false;
            if (dist > pos || length > total - pos) return false;  // before the first pixel, or past the last
            if (pixels != nullptr) {
                std::vector<std::uint32_t>& px = *pixels;
                for (std::uint64_t i = pos; i < pos + length; ++i) {
                    px[static_cast<std::size_t>(i)] = px[static_cast<std::size_t>(i - dist)];
                }
            }
            pos += length;
        } else {
            if (pixels != nullptr) {
                insert_up_to(pos);
                (*pixels)[static_cast<std::size_t>(pos)] = cache[green - LITERALS - LENGTH_CODES];
            }
            ++pos;
        }
        if (bits.failed()) return false;
    }
    return !bits.failed();
}

// ---- the level-0 header ------------------------------------------------------------

class HeaderReader {
public:
    // `alpha`: the stream is an alpha plane's, which libwebp may decode at
    // 8 bits a pixel.
    HeaderReader(std::span<const std::uint8_t> stream, std::uint64_t limit, std::uint64_t pixel_cap, bool alpha)
        : bits_(stream), limit_(limit), pixel_cap_(pixel_cap), alpha_(alpha) {}

    BitReader& bits() { return bits_; }

    LosslessHeaderReading read(std::uint32_t width, std::uint32_t height) {
        out_.charge.width = static_cast<int>(width);
        out_.charge.height = static_cast<int>(height);
        out_.status = read_stream(width, height);
        return out_;
    }

private:
    // False once the charge is past the limit.
    bool charge(std::uint64_t bytes) {
        out_.charge.bytes += bytes;
        return out_.charge.bytes <= limit_;
    }

    // False, with nothing walked, where a subimage would take the pixels
    // walked past the cap.
    bool walk(std::uint64_t pixels) {
        if (pixels > pixel_cap_ - out_.charge.subimage_pixels) return false;
        out_.charge.subimage_pixels += pixels;
        return true;
    }

    LosslessHeaderStatus read_stream(std::uint32_t xsize, std::uint32_t ysize) {
        using S = LosslessHeaderStatus;
        const std::uint32_t width = xsize;
        unsigned seen = 0;
        while (bits_.read(1)) {
            const unsigned type = bits_.read(2);
            if (seen & (1u << type)) return S::Unreadable;  // each transform at most once
            seen |= 1u << type;
            if (type == PREDICTOR || type == CROSS_COLOUR) {
                const int block_bits = static_cast<int>(bits_.read(3)) + 2;
                const std::uint32_t sw = subsample(xsize, block_bits);
                const std::uint32_t sh = subsample(ysize, block_bits);
                if (!charge(std::uint64_t{sw} * sh * 4)) return S::OverLimit;
                if (!walk(std::uint64_t{sw} * sh)) return S::OverWork;
                if (!read_subimage(bits_, sw, sh, nullptr)) return S::Unreadable;
            } else if (type == COLOUR_INDEXING) {
                const std::uint32_t colours = bits_.read(8) + 1;
                // Pixels are bundled 8, 4 or 2 to one for at most 2, 4 or
                // 16 colours: what follows is that much narrower.
                const int bundle_bits = colours > 16 ? 0 : colours > 4 ? 1 : colours > 2 ? 2 : 3;
                xsize = subsample(xsize, bundle_bits);
                if (!charge(std::uint64_t{colours} * 4 + (std::uint64_t{1} << (8 >> bundle_bits)) * 4)) {
                    return S::OverLimit;
                }
                if (!walk(colours)) return S::OverWork;
                if (!read_subimage(bits_, colours, 1, nullptr)) return S::Unreadable;
            }
            if (bits_.failed()) return S::Unreadable;
        }
        out_.charge.coded_width = static_cast<int>(xsize);

        int cache_bits = 0;
        if (bits_.read(1)) {
            cache_bits = static_cast<int>(bits_.read(4));
            if (cache_bits < 1 || cache_bits > MAX_CACHE_BITS) return S::Unreadable;
        }
        out_.charge.colour_cache_bits = cache_bits;

        // The pixels the stream is decoded into, allocated once its header
        // is read. An alpha plane's stream of colour indexing alone and no
        // colour cache takes a byte a pixel, unless a group it keeps has a
        // red, blue or alpha code of more than one symbol (known only once
        // every code is read: the rest is charged then).
        const std::uint64_t coded_pixels = std::uint64_t{xsize} * ysize;
        const std::uint64_t argb_bytes = argb_pixel_bytes(xsize, width, ysize);
        const bool may_be_eight_bit = alpha_ && seen == 1u << COLOUR_INDEXING && cache_bits == 0;
        if (!charge(may_be_eight_bit ? coded_pixels : argb_bytes)) return S::OverLimit;

        std::vector<std::uint8_t> used;  // by group index, where libwebp maps them
        std::uint32_t limit_index = 1;
        std::uint32_t groups = 1;
        if (bits_.read(1)) {
            const int block_bits = static_cast<int>(bits_.read(3)) + 2;
            const std::uint32_t ew = subsample(xsize, block_bits);
            const std::uint32_t eh = subsample(ysize, block_bits);
            if (!charge(std::uint64_t{ew} * eh * 4)) return S::OverLimit;
            if (!walk(std::uint64_t{ew} * eh)) return S::OverWork;
            std::vector<std::uint32_t> entropy;
            if (!read_subimage(bits_, ew, eh, &entropy)) return S::Unreadable;
            for (std::uint32_t& pixel : entropy) {
                pixel = (pixel >> 8) & 0xffff;
                limit_index = std::max(limit_index, pixel + 1);
            }
            groups = limit_index;
            if (limit_index > GROUP_MAPPING_THRESHOLD || limit_index > std::uint64_t{xsize} * ysize) {
                if (!charge(std::uint64_t{limit_index} * 4)) return S::OverLimit;
                used.assign(limit_index, 0);
                groups = 0;
                for (std::uint32_t index : entropy) {
                    if (!used[index]) ++groups;
                    used[index] = 1;
                }
            }
        }
        if (bits_.failed()) return S::Unreadable;
        out_.charge.group_index_limit = limit_index;
        out_.charge.groups = groups;

        // Allocated before any code is read: the code lengths, the group
        // records, one segment of tables for the worst case of every group,
        // and (after the codes) the colour cache.
        const std::uint64_t segment = std::uint64_t{groups} * TABLE_SIZE[static_cast<std::size_t>(cache_bits)];
        if (!charge(static_cast<std::uint64_t>(green_alphabet(cache_bits)) * 4 + groups * HTREE_GROUP_BYTES +
                    segment * HUFFMAN_CODE_BYTES + (cache_bits > 0 ? (std::uint64_t{1} << cache_bits) * 4 : 0))) {
            return S::OverLimit;
        }

        // Every index's five codes, used or not; the used ones are packed
        // into the segment, and a table that would reach its end opens a
        // new segment at least as large.
        std::uint64_t capacity = segment;
        std::uint64_t filled = 0;
        std::vector<int> lengths;
        bool trivial_red_blue_alpha = true;
        for (std::uint32_t index = 0; index < limit_index; ++index) {
            const bool stored = used.empty() || used[index];
            for (int c = 0; c < 5; ++c) {
                if (!read_code(bits_, alphabet_size(c, cache_bits), lengths)) return S::Unreadable;
                if (!stored) continue;
                if (c == RED || c == BLUE || c == ALPHA) {
                    trivial_red_blue_alpha = trivial_red_blue_alpha &&
                                             std::count_if(lengths.begin(), lengths.end(),
                                                           [](int len) { return len != 0; }) == 1;
                }
                const std::uint64_t entries = table_entries(lengths);
                if (filled + entries >= capacity) {
                    capacity = std::max(entries, capacity);
                    filled = 0;
                    if (!charge(capacity * HUFFMAN_CODE_BYTES + TABLE_SEGMENT_BYTES)) return S::OverLimit;
                }
                filled += entries;
            }
        }
        if (bits_.failed()) return S::Unreadable;
        out_.charge.eight_bit = may_be_eight_bit && trivial_red_blue_alpha;
        if (may_be_eight_bit && !out_.charge.eight_bit && !charge(argb_bytes - coded_pixels)) return S::OverLimit;
        return S::Ok;
    }

    BitReader bits_;
    std::uint64_t limit_;
    std::uint64_t pixel_cap_;
    bool alpha_;
    LosslessHeaderReading out_;
};

// ---- chunks ------------------------------------------------------------------------

std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

std::uint32_t le24(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16;
}

bool tag_is(const std::uint8_t* p, const char* tag) { return std::memcmp(p, tag, 4) == 0; }

constexpr std::size_t CHUNK_HEADER = 8;
constexpr std::uint32_t MAX_CHUNK_PAYLOAD = ~0u - CHUNK_HEADER - 1;
constexpr std::uint32_t VP8X_PAYLOAD = 10;
constexpr std::uint32_t ALPHA_LOSSLESS = 1;

}  // namespace

std::optional<WebpLosslessStreams> find_webp_lossless_streams(std::span<const std::uint8_t> file) {
    if (file.size() < 12 || !tag_is(file.data(), "RIFF") || !tag_is(file.data() + 8, "WEBP")) return std::nullopt;
    const std::uint32_t riff_size = le32(file.data() + 4);
    if (riff_size < 4 + CHUNK_HEADER || riff_size > MAX_CHUNK_PAYLOAD || riff_size > file.size() - CHUNK_HEADER) {
        return std::nullopt;
    }
    std::size_t at = 12;
    const auto left = [&] { return file.size() - at; };
    const std::uint8_t* p = file.data();

    WebpLosslessStreams found;
    if (left() < CHUNK_HEADER) return std::nullopt;
    if (tag_is(p + at, "VP8X")) {
        if (le32(p + at + 4) != VP8X_PAYLOAD || left() < CHUNK_HEADER + VP8X_PAYLOAD) return std::nullopt;
        const std::uint64_t w = std::uint64_t{le24(p + at + 12)} + 1;
        const std::uint64_t h = std::uint64_t{le24(p + at + 15)} + 1;
        if (w * h >= (std::uint64_t{1} << 32)) return std::nullopt;
        at += CHUNK_HEADER + VP8X_PAYLOAD;
        // Optional chunks up to the image chunk; the RIFF size bounds them.
        std::uint64_t total = 4 + CHUNK_HEADER + VP8X_PAYLOAD;
        for (;;) {
            if (left() < CHUNK_HEADER) return std::nullopt;
            const std::uint32_t size = le32(p + at + 4);
            if (size > MAX_CHUNK_PAYLOAD) return std::nullopt;
            const std::uint64_t padded = (CHUNK_HEADER + std::uint64_t{size} + 1) & ~std::uint64_t{1};
            total += padded;
            if (total > riff_size) return std::nullopt;
            if (tag_is(p + at, "VP8 ") || tag_is(p + at, "VP8L")) break;
            if (left() < padded) return std::nullopt;
            if (tag_is(p + at, "ALPH")) {
                // A later ALPH chunk replaces an earlier one unread.
                found.has_alpha_chunk = true;
                found.alpha.reset();
                if (size >= 1 && (p[at + CHUNK_HEADER] & 0x03) == ALPHA_LOSSLESS) {
                    found.alpha = file.subspan(at + CHUNK_HEADER + 1, size - 1);
                }
            }
            at += static_cast<std::size_t>(padded);
        }
    }

    if (left() < CHUNK_HEADER) return std::nullopt;
    if (tag_is(p + at, "VP8 ") || tag_is(p + at, "VP8L")) {
        const std::uint32_t size = le32(p + at + 4);
        if (size > riff_size - (4 + CHUNK_HEADER) || size > left() - CHUNK_HEADER) return std::nullopt;
        found.lossless = tag_is(p + at, "VP8L");
        at += CHUNK_HEADER;
    } else {
        // No chunk header: libwebp takes the rest as the bit stream itself.
        found.lossless = left() >= 5 && p[at] == VP8L_SIGNATURE && (p[at + 4] >> 5) == 0;
    }
    if (found.lossless) {
        found.image = file.subspan(at);
        found.has_alpha_chunk = false;  // a lossless image carries its own alpha
        found.alpha.reset();
    }
    return found;
}

LosslessHeaderReading read_vp8l_header(std::span<const std::uint8_t> stream, std::uint64_t limit,
                                       std::uint64_t pixel_cap) {
    if (stream.size() < 5) return {};
    HeaderReader reader(stream, limit, pixel_cap, false);
    BitReader& bits = reader.bits();
    const bool signed_ok = bits.read(8) == VP8L_SIGNATURE;
    const std::uint32_t width = bits.read(14) + 1;
    const std::uint32_t height = bits.read(14) + 1;
    bits.read(1);  // alpha is a hint only
    const bool version_ok = bits.read(3) == 0;
    if (!signed_ok || !version_ok || bits.failed()) return {};
    return reader.read(width, height);
}

LosslessHeaderReading read_alpha_lossless_header(std::span<const std::uint8_t> stream, int width, int height,
                                                 std::uint64_t limit, std::uint64_t pixel_cap) {
    if (width <= 0 || height <= 0) return {};
    HeaderReader reader(stream, limit, pixel_cap, true);
    return reader.read(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
}

WebpWorkingMemory webp_working_memory(std::span<const std::uint8_t> file, int width, int height,
                                      const WebpReadLimits& limits) {
    using S = LosslessHeaderStatus;
    WebpWorkingMemory out;
    const auto streams = find_webp_lossless_streams(file);
    if (!streams || width <= 0 || height <= 0) return out;
    const auto w = static_cast<std::uint64_t>(width);
    const auto h = static_cast<std::uint64_t>(height);
    out.bytes = WEBP_FIXED_BYTES;
    if (!streams->lossless) {
        // The frame's memory holds the macroblock rows and, with an ALPH
        // chunk, an alpha plane that goes unused; the alpha decoder
        // allocates the plane it fills.
        out.bytes += (w + 15) / 16 * VP8_MACROBLOCK_COLUMN_BYTES;
        if (streams->has_alpha_chunk) out.bytes += 2 * w * h;
    }
    if (out.bytes > limits.bytes) {
        out.status = S::OverLimit;
        return out;
    }
    // libwebp decodes one lossless stream of a file at most: a lossless
    // image's, or a lossy image's alpha plane from its last ALPH chunk.
    LosslessHeaderReading stream;
    if (streams->lossless) {
        stream = read_vp8l_header(streams->image, limits.bytes - out.bytes, limits.subimage_pixels);
    } else if (streams->alpha) {
        stream = read_alpha_lossless_header(*streams->alpha, width, height, limits.bytes - out.bytes,
                                            limits.subimage_pixels);
    } else {
        stream.status = S::Ok;
    }
    out.bytes += stream.charge.bytes;
    out.subimage_pixels = stream.charge.subimage_pixels;
    out.status = stream.status;
    return out;
}

}  // namespace vorna
