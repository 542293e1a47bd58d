// Image fixtures for the avatar decoder tests, made by the formats' own
// encoders (libjpeg, giflib, libwebp, zlib) or byte by byte.
#include "avatar_fixtures.h"

#include <cstdio>  // jpeglib.h needs FILE

#include <gif_lib.h>
#include <jpeglib.h>
#include <webp/encode.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <stdexcept>
#include <utility>

namespace vorna::test {

namespace {

// The fixtures serve the benchmarks too, so they do not use GoogleTest.
void require(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("fixture: ") + what);
}

}  // namespace


RgbaImage solid(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    RgbaImage img;
    img.width = w;
    img.height = h;
    img.pixels.reserve(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
    for (int i = 0; i < w * h; ++i) img.pixels.insert(img.pixels.end(), {r, g, b, a});
    return img;
}

// Every pixel different, so a decoder that mixes up rows or channels shows.
RgbaImage gradient(int w, int h, bool with_alpha) {
    RgbaImage img;
    img.width = w;
    img.height = h;
    img.pixels.reserve(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            img.pixels.insert(img.pixels.end(),
                              {static_cast<std::uint8_t>(x * 255 / std::max(w - 1, 1)),
                               static_cast<std::uint8_t>(y * 255 / std::max(h - 1, 1)),
                               static_cast<std::uint8_t>((x + y) % 256),
                               static_cast<std::uint8_t>(with_alpha ? 1 + (x * 7 + y * 3) % 255 : 255)});
        }
    }
    return img;
}

RgbaImage few_colours(int w, int h, int colours) {
    RgbaImage img = solid(w, h, 0, 0, 0);
    for (std::size_t i = 0; i < img.pixels.size(); i += 4) {
        const std::size_t p = i / 4;
        const int c = static_cast<int>((p * 7 + p / static_cast<std::size_t>(w)) % static_cast<std::size_t>(colours));
        img.pixels[i] = static_cast<std::uint8_t>(c * 255 / std::max(colours - 1, 1));
        img.pixels[i + 1] = static_cast<std::uint8_t>(c * 37);
        img.pixels[i + 2] = static_cast<std::uint8_t>(255 - c * 11);
    }
    return img;
}

RgbaImage round_cutout(int side) {
    RgbaImage img = gradient(side, side, false);
    const double centre = side / 2.0;
    const double radius = side * 0.45;
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            const double dx = x + 0.5 - centre;
            const double dy = y + 0.5 - centre;
            if (dx * dx + dy * dy >= radius * radius) {
                img.pixels[(static_cast<std::size_t>(y) * side + x) * 4 + 3] = 0;
            }
        }
    }
    return img;
}

RgbaImage photo(int w, int h, bool with_alpha) {
    RgbaImage img;
    img.width = w;
    img.height = h;
    unsigned seed = 12345;
    for (int y = 0; y < h; ++y) {
        // The same scene at every size: coordinates as if it were 512 × 512.
        const double sy = y * 512.0 / h;
        for (int x = 0; x < w; ++x) {
            const double sx = x * 512.0 / w;
            seed = seed * 1103515245u + 12345u;
            const int grain = static_cast<int>((seed >> 16) % 17) - 8;
            const double d = std::hypot(sx - 256.0, sy - 200.0) / 362.0;
            const auto ch = [&](double v) { return static_cast<std::uint8_t>(std::clamp(v + grain, 0.0, 255.0)); };
            const auto alpha = with_alpha ? static_cast<std::uint8_t>(std::clamp(255.0 - 200.0 * d, 0.0, 255.0))
                                          : std::uint8_t{255};
            img.pixels.insert(img.pixels.end(), {ch(220 - 140 * d + 20 * std::sin(sx / 23.0)),
                                                 ch(170 - 90 * d + 25 * std::cos(sy / 31.0)), ch(120 + 80 * d), alpha});
        }
    }
    return img;
}

RgbaImage photo_with_coloured_edges(int w, int h) {
    RgbaImage img = photo(w, h);
    const auto paint = [&](int x, int y, std::initializer_list<std::uint8_t> rgb) {
        std::copy(rgb.begin(), rgb.end(), img.pixels.begin() + (static_cast<std::ptrdiff_t>(y) * w + x) * 4);
    };
    for (int y = 0; y < h; ++y) paint(w - 1, y, {230, 30, 40});
    for (int x = 0; x < w; ++x) paint(x, h - 1, {30, 60, 230});
    return img;
}

// ---- PNG, chunk by chunk ----------------------------------------------------------------

void put_be32(Bytes& s, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<char>((v >> shift) & 0xFF));
}

// A chunk whose length field says `declared`, whatever its data holds.
Bytes chunk_declaring(std::uint32_t declared, std::string_view type, std::string_view data) {
    Bytes out;
    put_be32(out, declared);
    Bytes body(type);
    body += data;
    out += body;
    put_be32(out, static_cast<std::uint32_t>(
                      crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
    return out;
}

Bytes chunk(std::string_view type, std::string_view data) {
    return chunk_declaring(static_cast<std::uint32_t>(data.size()), type, data);
}

Bytes png_start(std::uint32_t w, std::uint32_t h, int depth, int colour, int interlace) {
    Bytes ihdr;
    put_be32(ihdr, w);
    put_be32(ihdr, h);
    ihdr += {static_cast<char>(depth), static_cast<char>(colour), 0, 0, static_cast<char>(interlace)};
    return Bytes("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr);
}

Bytes zlib_of(const Bytes& raw) {
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    Bytes out(size, '\0');
    require(compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
                      static_cast<uLong>(raw.size()), 9) == Z_OK,
            "compress2");
    out.resize(size);
    return out;
}

Bytes png_of(const RgbaImage& img) { return png_of(img, PngLayout{}); }

namespace {

// Adam7: the first column and row of each pass and its steps.
constexpr int ADAM7[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                             {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};

void put_samples(Bytes& raw, const std::uint8_t* p, const PngLayout& layout, int x, int y) {
    const auto sample = [&](std::uint8_t v) {
        raw.push_back(static_cast<char>(v));
        if (layout.depth == 16) raw.push_back(static_cast<char>((x * 31 + y * 17 + v) & 0xFF));
    };
    switch (layout.colour) {
        case 0: sample(p[0]); break;
        case 2: sample(p[0]), sample(p[1]), sample(p[2]); break;
        case 4: sample(p[0]), sample(p[3]); break;
        default: sample(p[0]), sample(p[1]), sample(p[2]), sample(p[3]); break;
    }
}

}  // namespace

Bytes png_of(const RgbaImage& img, PngLayout layout) {
    Bytes raw;
    // One pass: the rows from y0 by dy, each with the pixels from x0 by dx;
    // a pass without columns has no rows at all.
    const auto pass = [&](int x0, int y0, int dx, int dy) {
        if (x0 >= img.width) return;
        for (int y = y0; y < img.height; y += dy) {
            raw.push_back(0);  // no filter
            for (int x = x0; x < img.width; x += dx) {
                put_samples(raw, &img.pixels[(static_cast<std::size_t>(y) * img.width + x) * 4], layout, x, y);
            }
        }
    };
    if (layout.interlaced) {
        for (const auto& p : ADAM7) pass(p[0], p[1], p[2], p[3]);
    } else {
        pass(0, 0, 1, 1);
    }
    return png_start(img.width, img.height, layout.depth, layout.colour, layout.interlaced ? 1 : 0) +
           chunk("IDAT", zlib_of(raw)) + chunk("IEND", "");
}

RgbaImage png_layout_pixels(const RgbaImage& img, PngLayout layout) {
    RgbaImage out = img;
    for (std::size_t i = 0; i < out.pixels.size(); i += 4) {
        std::uint8_t* p = &out.pixels[i];
        if (layout.colour == 0 || layout.colour == 4) p[1] = p[2] = p[0];
        if (layout.colour == 0 || layout.colour == 2) p[3] = 255;
    }
    return out;
}

// 3 × 1 with a palette of red, green and blue, green half transparent.
Bytes png_palette() {
    return png_start(3, 1, 8, 3) + chunk("PLTE", Bytes("\xFF\x00\x00\x00\xFF\x00\x00\x00\xFF", 9)) +
           chunk("tRNS", Bytes("\xFF\x80", 2)) + chunk("IDAT", zlib_of(Bytes("\x00\x00\x01\x02", 4))) +
           chunk("IEND", "");
}

// Raw deflate of `raw` ending in a full flush: a byte-aligned piece that does
// not look back, so copies of it can follow one another in one stream.
Bytes deflate_piece(const Bytes& raw) {
    z_stream z{};
    require(deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) == Z_OK, "deflateInit2");
    Bytes out(deflateBound(&z, static_cast<uLong>(raw.size())) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
    z.avail_in = static_cast<uInt>(raw.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    require(deflate(&z, Z_FULL_FLUSH) == Z_OK, "deflate");
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    return out;
}

// A 1 × 1 PNG whose image data inflates to `mib` MiB more than its one row:
// about 1 KB of file for each MiB.
Bytes png_bomb(int mib) {
    const Bytes row("\x00\x10\x20\x30\xFF", 5);
    const Bytes zeros(1u << 20, '\0');
    const Bytes piece = deflate_piece(zeros);
    Bytes stream("\x78\xDA", 2);
    stream += deflate_piece(row);
    uLong adler = adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(row.data()), 5);
    const uLong zeros_adler = adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(zeros.data()),
                                      static_cast<uInt>(zeros.size()));
    for (int i = 0; i < mib; ++i) {
        stream += piece;
        adler = adler32_combine(adler, zeros_adler, static_cast<z_off_t>(zeros.size()));
    }
    stream += Bytes("\x03\x00", 2);  // the last block, empty
    put_be32(stream, static_cast<std::uint32_t>(adler));
    // In chunks of 64 KiB, as encoders write them.
    Bytes png = png_start(1, 1);
    for (std::size_t at = 0; at < stream.size(); at += 65536) png += chunk("IDAT", stream.substr(at, 65536));
    return png + chunk("IEND", "");
}

// A 1 × 1 PNG whose next chunk claims 1.7 GB and holds 6 KB.
Bytes png_huge_chunk(std::string_view type) {
    return png_start(1, 1) + chunk_declaring(0x6A000000u, type, Bytes(6000, 'x'));
}

// ---- JPEG through libjpeg's own encoder ----------------------------------------------------


Bytes jpeg_of(const RgbaImage& img, JpegOptions opt) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = static_cast<JDIMENSION>(img.width);
    c.image_height = static_cast<JDIMENSION>(img.height);
    c.input_components = 4;
    c.in_color_space = opt.cmyk ? JCS_CMYK : JCS_EXT_RGBA;
    jpeg_set_defaults(&c);
    if (opt.gray) jpeg_set_colorspace(&c, JCS_GRAYSCALE);
    jpeg_set_quality(&c, opt.quality, TRUE);
    std::vector<jpeg_scan_info> scans;
    if (opt.scan_per_coefficient) {
        const int components = opt.gray ? 1 : 3;
        jpeg_scan_info dc{};
        dc.comps_in_scan = components;
        for (int i = 0; i < components; ++i) dc.component_index[i] = i;
        scans.push_back(dc);
        for (int i = 0; i < components; ++i) {
            for (int k = 1; k < 64; ++k) {
                jpeg_scan_info ac{};
                ac.comps_in_scan = 1;
                ac.component_index[0] = i;
                ac.Ss = k;
                ac.Se = k;
                scans.push_back(ac);
            }
        }
        c.scan_info = scans.data();
        c.num_scans = static_cast<int>(scans.size());
    }
    jpeg_start_compress(&c, TRUE);
    std::vector<std::uint8_t> inks(static_cast<std::size_t>(img.width) * 4);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(img.pixels.data() + static_cast<std::size_t>(c.next_scanline) * img.width * 4);
        if (opt.cmyk) {
            // Black carries the brightness, the inks the hue: r = c * k / 255.
            for (std::size_t x = 0; x < inks.size(); x += 4) {
                const int k = std::max({row[x], row[x + 1], row[x + 2]});
                for (std::size_t i = 0; i < 3; ++i) {
                    inks[x + i] = static_cast<std::uint8_t>(k == 0 ? 0 : (row[x + i] * 255 + k / 2) / k);
                }
                inks[x + 3] = static_cast<std::uint8_t>(k);
            }
            row = inks.data();
        }
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    Bytes bytes(reinterpret_cast<const char*>(out), size);
    std::free(out);
    return bytes;
}

// A good JPEG with one more Huffman table in front whose sixteen counts add
// up to 272, more than the 256 symbols a table can hold.
Bytes jpeg_oversized_huffman() {
    Bytes dht("\xFF\xC4", 2);
    const int length = 2 + 1 + 16 + 16 * 17;
    dht += {static_cast<char>(length >> 8), static_cast<char>(length & 0xFF), 0x00};
    dht += Bytes(16, 17);
    for (int i = 0; i < 16 * 17; ++i) dht.push_back(static_cast<char>(i & 0xFF));
    const Bytes good = jpeg_of(gradient(16, 16, false));
    return good.substr(0, 2) + dht + good.substr(2);
}

// The frame header's height and width set to h and w.
Bytes jpeg_declaring(int w, int h) {
    Bytes bytes = jpeg_of(solid(8, 8, 1, 2, 3));
    const std::size_t sof = bytes.find("\xFF\xC0");
    require(sof != Bytes::npos, "no frame header");
    bytes[sof + 5] = static_cast<char>(h >> 8);
    bytes[sof + 6] = static_cast<char>(h & 0xFF);
    bytes[sof + 7] = static_cast<char>(w >> 8);
    bytes[sof + 8] = static_cast<char>(w & 0xFF);
    return bytes;
}

// ---- GIF through giflib's own encoder ------------------------------------------------------

// A 2 × 2 GIF of two frames: all red, then all blue.
extern const Bytes TWO_FRAME_GIF;
const Bytes TWO_FRAME_GIF{
    "\x47\x49\x46\x38\x39\x61\x02\x00\x02\x00\xF1\x00\x00\xFF\x00\x00\x00\x00\xFF\x00\xFF\x00\xFF\xFF\xFF\x21\xF9"
    "\x04\x00\x0A\x00\x00\x00\x2C\x00\x00\x00\x00\x02\x00\x02\x00\x00\x02\x04\x04\x41\x10\x2C\x00\x21\xF9\x04\x00"
    "\x0A\x00\x00\x00\x2C\x00\x00\x00\x00\x02\x00\x02\x00\x00\x02\x04\x0C\xC3\x30\x2C\x00\x3B",
    76};

namespace {

constexpr GifColorType GIF_COLOURS[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};

int gif_write(GifFileType* gif, const GifByteType* data, int size) {
    static_cast<Bytes*>(gif->UserData)->append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size));
    return size;
}

}  // namespace

// w × h, pixel (x, y) of colour (x + y) % 4; `transparent` is the index drawn
// transparent, or -1. An interlaced file sends its rows in the four passes.
Bytes gif_of(int w, int h, bool interlace, int transparent, int frame_left) {
    Bytes out;
    int err = 0;
    GifFileType* gif = EGifOpen(&out, gif_write, &err);
    ColorMapObject* map = GifMakeMapObject(4, GIF_COLOURS);
    EGifSetGifVersion(gif, true);
    EGifPutScreenDesc(gif, w, h, 2, 0, map);
    if (transparent >= 0) {
        GraphicsControlBlock gcb{};
        gcb.TransparentColor = transparent;
        GifByteType ext[4];
        EGifGCBToExtension(&gcb, ext);
        EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext);
    }
    EGifPutImageDesc(gif, frame_left, 0, w, h, interlace, nullptr);
    std::vector<int> order;
    if (interlace) {
        for (auto [first, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}}) {
            for (int y = first; y < h; y += step) order.push_back(y);
        }
    } else {
        for (int y = 0; y < h; ++y) order.push_back(y);
    }
    std::vector<GifPixelType> line(static_cast<std::size_t>(w));
    for (int y : order) {
        for (int x = 0; x < w; ++x) line[static_cast<std::size_t>(x)] = static_cast<GifPixelType>((x + y) % 4);
        EGifPutLine(gif, line.data(), w);
    }
    EGifCloseFile(gif, &err);
    GifFreeMapObject(map);
    return out;
}

RgbaImage gif_pixels(int w, int h, int transparent) {
    RgbaImage img = solid(w, h, 0, 0, 0, 0);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const int index = (x + y) % 4;
            if (index == transparent) continue;
            std::uint8_t* p = &img.pixels[(static_cast<std::size_t>(y) * w + x) * 4];
            p[0] = GIF_COLOURS[index].Red;
            p[1] = GIF_COLOURS[index].Green;
            p[2] = GIF_COLOURS[index].Blue;
            p[3] = 255;
        }
    }
    return img;
}

Bytes gif_screen(int w, int h) {
    Bytes s("GIF89a", 6);
    s += {static_cast<char>(w & 0xFF), static_cast<char>(w >> 8), static_cast<char>(h & 0xFF),
          static_cast<char>(h >> 8), 0, 0, 0, ';'};
    return s;
}

Bytes gif_claiming(int w, int h) {
    const Bytes size{static_cast<char>(w & 0xFF), static_cast<char>(w >> 8), static_cast<char>(h & 0xFF),
                     static_cast<char>(h >> 8)};
    Bytes s("GIF89a", 6);
    s += size + Bytes("\x80\x00\x00", 3);                // a colour table of two entries
    s += Bytes("\x00\x00\x00\xFF\xFF\xFF", 6);           // black, white
    s += Bytes(",\x00\x00\x00\x00", 5) + size + '\0';    // the frame, at 0, 0
    s += Bytes("\x02\x02\x2C\x00\x00", 5);               // 2-bit codes: clear, end; no more blocks
    return s;
}

// ---- WebP through libwebp's own encoder ----------------------------------------------------

Bytes webp_of(const RgbaImage& img, bool lossless) {
    std::uint8_t* out = nullptr;
    const std::size_t n =
        lossless ? WebPEncodeLosslessRGBA(img.pixels.data(), img.width, img.height, img.width * 4, &out)
                 : WebPEncodeRGBA(img.pixels.data(), img.width, img.height, img.width * 4, 90.0f, &out);
    Bytes bytes(reinterpret_cast<const char*>(out), n);
    WebPFree(out);
    return bytes;
}

namespace {

Bytes webp_encoded(const RgbaImage& img, bool lossless, int method, float quality) {
    WebPConfig config;
    require(WebPConfigInit(&config) != 0, "WebPConfigInit");
    config.lossless = lossless ? 1 : 0;
    config.exact = lossless ? 1 : 0;
    config.method = method;
    config.quality = quality;
    require(WebPValidateConfig(&config) != 0, "WebPValidateConfig");
    WebPPicture picture;
    require(WebPPictureInit(&picture) != 0, "WebPPictureInit");
    picture.use_argb = lossless ? 1 : 0;
    picture.width = img.width;
    picture.height = img.height;
    require(WebPPictureImportRGBA(&picture, img.pixels.data(), img.width * 4) != 0, "WebPPictureImportRGBA");
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &writer;
    const bool encoded = WebPEncode(&config, &picture) != 0;
    WebPPictureFree(&picture);
    Bytes bytes(reinterpret_cast<const char*>(writer.mem), writer.size);
    WebPMemoryWriterClear(&writer);
    require(encoded, "WebPEncode");
    return bytes;
}

}  // namespace

Bytes webp_lossless_of(const RgbaImage& img, int method, float quality) {
    return webp_encoded(img, true, method, quality);
}

Bytes webp_lossy_of(const RgbaImage& img, int method, float quality) {
    return webp_encoded(img, false, method, quality);
}

// ---- WebP lossless streams, bit by bit -------------------------------------------------

void BitWriter::put(std::uint32_t value, int bits) {
    for (int i = 0; i < bits; ++i, ++bits_) {
        if (bits_ % 8 == 0) bytes_.push_back('\0');
        if ((value >> i) & 1u) bytes_.back() = static_cast<char>(bytes_.back() | (1 << (bits_ % 8)));
    }
}

void BitWriter::put_code(std::uint32_t code, int length) {
    for (int b = length - 1; b >= 0; --b) put((code >> b) & 1u, 1);
}

void put_single_symbol_code(BitWriter& w, int symbol) {
    w.put(1, 1);  // simple
    w.put(0, 1);  // one symbol
    if (symbol < 2) {
        w.put(0, 1);
        w.put(static_cast<std::uint32_t>(symbol), 1);
    } else {
        w.put(1, 1);
        w.put(static_cast<std::uint32_t>(symbol), 8);
    }
}

std::vector<std::uint32_t> canonical_codes(const std::vector<int>& lengths) {
    std::vector<std::uint32_t> count(17, 0), next(17, 0), codes(lengths.size(), 0);
    for (int len : lengths) ++count[static_cast<std::size_t>(len)];
    count[0] = 0;
    for (std::size_t len = 1; len < 16; ++len) next[len + 1] = (next[len] + count[len]) << 1;
    for (std::size_t s = 0; s < lengths.size(); ++s) {
        if (lengths[s] > 0) codes[s] = next[static_cast<std::size_t>(lengths[s])]++;
    }
    return codes;
}

void put_normal_code(BitWriter& w, const std::vector<int>& lengths) {
    constexpr int ORDER[19] = {17, 18, 0, 1, 2, 3, 4, 5, 16, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    // The lengths as code-length symbols: 0 to 15 themselves, runs of zeros
    // as 17 (3 to 10, 3 extra bits) and 18 (11 to 138, 7 extra bits).
    struct Step {
        int symbol;
        int extra;
    };
    std::vector<Step> steps;
    for (std::size_t i = 0; i < lengths.size();) {
        std::size_t run = 0;
        while (i + run < lengths.size() && lengths[i + run] == 0 && run < 138) ++run;
        if (run >= 11) {
            steps.push_back({18, static_cast<int>(run) - 11});
        } else if (run >= 3) {
            steps.push_back({17, static_cast<int>(run) - 3});
        } else {
            run = 1;
            steps.push_back({lengths[i], 0});
        }
        i += run;
    }
    // The code-length code: complete over the symbols it uses, or one
    // symbol (read with no bits).
    std::vector<int> used;
    for (const Step& s : steps) {
        if (std::find(used.begin(), used.end(), s.symbol) == used.end()) used.push_back(s.symbol);
    }
    std::sort(used.begin(), used.end());
    std::vector<int> cl(19, 0);
    const int k = static_cast<int>(used.size());
    int bits = 0;
    while ((1 << bits) < k) ++bits;
    const int shorter = k == 1 ? 0 : (1 << bits) - k;
    for (std::size_t i = 0; i < used.size(); ++i) {
        const int length = k == 1 ? 1 : static_cast<int>(i) < shorter ? bits - 1 : bits;
        cl[static_cast<std::size_t>(used[i])] = length;
    }
    int codes = 4;
    for (int i = 0; i < 19; ++i) {
        if (cl[static_cast<std::size_t>(ORDER[i])] != 0) codes = std::max(codes, i + 1);
    }
    w.put(0, 1);  // normal
    w.put(static_cast<std::uint32_t>(codes - 4), 4);
    for (int i = 0; i < codes; ++i) w.put(static_cast<std::uint32_t>(cl[static_cast<std::size_t>(ORDER[i])]), 3);
    w.put(0, 1);  // every length is written
    const std::vector<std::uint32_t> words = canonical_codes(cl);
    for (const Step& s : steps) {
        const auto sym = static_cast<std::size_t>(s.symbol);
        if (k > 1) w.put_code(words[sym], cl[sym]);
        if (s.symbol == 17) w.put(static_cast<std::uint32_t>(s.extra), 3);
        if (s.symbol == 18) w.put(static_cast<std::uint32_t>(s.extra), 7);
    }
}

namespace {

void put_vp8l_header(BitWriter& w, int width, int height, int version = 0) {
    w.put(0x2f, 8);
    w.put(static_cast<std::uint32_t>(width - 1), 14);
    w.put(static_cast<std::uint32_t>(height - 1), 14);
    w.put(1, 1);  // alpha is used
    w.put(static_cast<std::uint32_t>(version), 3);
}

std::vector<int> lengths_of(std::size_t alphabet, std::initializer_list<std::pair<int, int>> symbol_lengths) {
    std::vector<int> lengths(alphabet, 0);
    for (auto [symbol, length] : symbol_lengths) lengths[static_cast<std::size_t>(symbol)] = length;
    return lengths;
}

// Every symbol below `symbols` 8 bits long: symbol s's code word is s.
std::vector<int> eight_bit_lengths(std::size_t alphabet, std::size_t symbols = 256) {
    std::vector<int> lengths(alphabet, 0);
    std::fill(lengths.begin(), lengths.begin() + static_cast<std::ptrdiff_t>(symbols), 8);
    return lengths;
}

constexpr std::size_t GREEN_ALPHABET = 256 + 24;

Bytes riff(const Bytes& chunks) {
    Bytes out("RIFF", 4);
    const auto size = static_cast<std::uint32_t>(4 + chunks.size());
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((size >> shift) & 0xFF));
    return out + "WEBP" + chunks;
}

Bytes riff_chunk(std::string_view tag, const Bytes& payload) {
    Bytes out(tag);
    const auto size = static_cast<std::uint32_t>(payload.size());
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((size >> shift) & 0xFF));
    out += payload;
    if (payload.size() % 2) out.push_back('\0');
    return out;
}

}  // namespace

Bytes lossless_group_stream(const GroupStream& opt) {
    BitWriter w;
    if (opt.header) put_vp8l_header(w, opt.width, opt.height);
    w.put(0, 1);  // no transform
    if (opt.cache_bits > 0) {
        w.put(1, 1);
        w.put(static_cast<std::uint32_t>(opt.cache_bits), 4);
    } else {
        w.put(0, 1);
    }
    w.put(1, 1);  // meta prefix codes
    w.put(0, 3);  // in blocks of 4 x 4
    const std::uint32_t blocks = static_cast<std::uint32_t>((opt.width + 3) / 4) * ((opt.height + 3) / 4);
    const std::uint32_t indices = (std::min(blocks, opt.groups) - 1) * opt.stride + 1;
    // The entropy image: the group index in green (low byte) and red.
    w.put(0, 1);  // no colour cache
    put_normal_code(w, eight_bit_lengths(GREEN_ALPHABET));
    const bool red = indices > 256;
    if (red) {
        put_normal_code(w, eight_bit_lengths(256));
    } else {
        put_single_symbol_code(w, 0);
    }
    for (int c = 0; c < 3; ++c) put_single_symbol_code(w, 0);  // blue, alpha, distance
    for (std::uint32_t b = 0; b < blocks; ++b) {
        const std::uint32_t group = b % opt.groups * opt.stride;
        w.put_code(group & 0xFF, 8);
        if (red) w.put_code(group >> 8, 8);
    }
    // Each index: green g % 256, red 0, blue 0, alpha 255, distance 0.
    for (std::uint32_t g = 0; g < indices; ++g) {
        put_single_symbol_code(w, static_cast<int>(g % 256));
        put_single_symbol_code(w, 0);
        put_single_symbol_code(w, 0);
        put_single_symbol_code(w, 255);
        put_single_symbol_code(w, 0);
    }
    return w.bytes();
}

RgbaImage lossless_group_pixels(const GroupStream& opt) {
    RgbaImage img = solid(opt.width, opt.height, 0, 0, 0, 255);
    const int blocks_across = (opt.width + 3) / 4;
    for (int y = 0; y < opt.height; ++y) {
        for (int x = 0; x < opt.width; ++x) {
            const auto block = static_cast<std::uint32_t>((y / 4) * blocks_across + x / 4);
            img.pixels[(static_cast<std::size_t>(y) * opt.width + x) * 4 + 1] =
                static_cast<std::uint8_t>(block % opt.groups * opt.stride % 256);
        }
    }
    return img;
}

Bytes walking_alpha_stream() {
    BitWriter w;
    // A subimage at the smallest blocks: no colour cache, five one-symbol
    // codes (symbol 0, four bits each).
    const auto one_symbol_subimage = [&] {
        w.put(0, 1);
        for (int c = 0; c < 5; ++c) put_single_symbol_code(w, 0);
    };
    for (const std::uint32_t transform : {0u, 1u}) {  // predictor, cross-colour
        w.put(1, 1);
        w.put(transform, 2);
        w.put(0, 3);  // blocks of 4 x 4
        one_symbol_subimage();
    }
    w.put(0, 1);  // no more transforms
    w.put(0, 1);  // no colour cache
    w.put(1, 1);  // meta prefix codes
    w.put(0, 3);  // in blocks of 4 x 4
    one_symbol_subimage();  // every block names group 0
    for (int c = 0; c < 5; ++c) put_single_symbol_code(w, 0);
    return w.bytes();
}

Bytes indexed_alpha_stream(const IndexedAlpha& opt) {
    BitWriter w;
    if (opt.subtract_green) {
        w.put(1, 1);
        w.put(2, 2);
    }
    w.put(1, 1);
    w.put(3, 2);  // colour indexing
    w.put(static_cast<std::uint32_t>(opt.colours - 1), 8);
    w.put(0, 1);  // the map: no colour cache, one-symbol codes
    for (int c = 0; c < 5; ++c) put_single_symbol_code(w, 0);
    w.put(0, 1);  // no more transforms
    if (opt.cache_bits > 0) {
        w.put(1, 1);
        w.put(static_cast<std::uint32_t>(opt.cache_bits), 4);
    } else {
        w.put(0, 1);
    }
    w.put(0, 1);  // one group
    put_single_symbol_code(w, 0);  // green: index 0
    if (opt.red_symbols == 2) {
        w.put(1, 1);  // simple, two symbols: 0 and 1, a bit each
        w.put(1, 1);
        w.put(0, 1);
        w.put(0, 1);
        w.put(1, 8);
    } else {
        put_single_symbol_code(w, 0);
    }
    for (int c = 0; c < 3; ++c) put_single_symbol_code(w, 0);  // blue, alpha, distance
    Bytes out = w.bytes();
    if (opt.red_symbols == 2) {
        const int bundle_bits = opt.colours > 16 ? 0 : opt.colours > 4 ? 1 : opt.colours > 2 ? 2 : 3;
        const std::size_t coded = static_cast<std::size_t>((opt.width + (1 << bundle_bits) - 1) >> bundle_bits) *
                                  static_cast<std::size_t>(opt.height);
        out += Bytes(coded / 8 + 8, '\0');
    }
    return out;
}

Bytes webp_vp8l_file(const Bytes& vp8l_stream) { return riff(riff_chunk("VP8L", vp8l_stream)); }

Bytes webp_lossy_with_alpha(int width, int height, const Bytes& alpha_stream) {
    return webp_lossy_with_alphas(width, height, {alpha_stream});
}

Bytes webp_lossy_with_alphas(int width, int height, const std::vector<Bytes>& alpha_streams) {
    const RgbaImage flat = solid(width, height, 40, 120, 200);
    std::uint8_t* out = nullptr;
    const std::size_t n = WebPEncodeRGBA(flat.pixels.data(), width, height, width * 4, 90.0f, &out);
    const Bytes lossy(reinterpret_cast<const char*>(out), n);
    WebPFree(out);
    require(lossy.size() > 20 && lossy.compare(12, 4, "VP8 ") == 0, "a plain lossy file");
    Bytes vp8x(10, '\0');
    vp8x[0] = 0x10;  // alpha
    for (int i = 0; i < 3; ++i) {
        vp8x[static_cast<std::size_t>(4 + i)] = static_cast<char>(((width - 1) >> (8 * i)) & 0xFF);
        vp8x[static_cast<std::size_t>(7 + i)] = static_cast<char>(((height - 1) >> (8 * i)) & 0xFF);
    }
    Bytes chunks = riff_chunk("VP8X", vp8x);
    for (const Bytes& stream : alpha_streams) chunks += riff_chunk("ALPH", Bytes("\x01", 1) + stream);
    return riff(chunks + lossy.substr(12));
}

std::vector<BrokenStream> broken_lossless_streams() {
    std::vector<BrokenStream> out;
    // A 1 x 1 image with no transform, colour cache or meta codes, whose
    // five codes are `codes`.
    const auto plain = [](const std::function<void(BitWriter&)>& codes) {
        BitWriter w;
        put_vp8l_header(w, 1, 1);
        w.put(0, 3);
        codes(w);
        return w.bytes();
    };
    const auto singles = [](BitWriter& w, int n) {
        for (int i = 0; i < n; ++i) put_single_symbol_code(w, 0);
    };
    {
        BitWriter w;
        put_vp8l_header(w, 1, 1, 1);
        w.put(0, 3);
        singles(w, 5);
        out.push_back({"version bits that are not 0", w.bytes()});
    }
    {
        BitWriter w;
        put_vp8l_header(w, 1, 1);
        for (int i = 0; i < 2; ++i) {
            w.put(1, 1);
            w.put(2, 2);  // subtract green
        }
        w.put(0, 3);
        singles(w, 5);
        out.push_back({"a transform used twice", w.bytes()});
    }
    {
        BitWriter w;
        put_vp8l_header(w, 1, 1);
        w.put(0, 1);
        w.put(1, 1);
        w.put(12, 4);
        out.push_back({"a colour cache of 12 bits", w.bytes()});
    }
    out.push_back({"an incomplete prefix code (lengths 1 and 2)", plain([](BitWriter& w) {
                       put_normal_code(w, lengths_of(GREEN_ALPHABET, {{0, 1}, {1, 2}}));
                   })});
    out.push_back({"an over-subscribed prefix code (three of length 1)", plain([](BitWriter& w) {
                       put_normal_code(w, lengths_of(GREEN_ALPHABET, {{0, 1}, {1, 1}, {2, 1}}));
                   })});
    out.push_back({"a distance code whose one symbol lies beyond its alphabet", plain([&](BitWriter& w) {
                       singles(w, 4);
                       put_single_symbol_code(w, 200);
                   })});
    out.push_back({"a run of zero lengths past the alphabet", plain([&](BitWriter& w) {
                       singles(w, 4);
                       w.put(0, 1);     // normal
                       w.put(0, 4);     // four code-length lengths: 17, 18, 0, 1
                       w.put(0, 3);
                       w.put(1, 3);     // only 18: read with no bits
                       w.put(0, 3);
                       w.put(0, 3);
                       w.put(0, 1);     // every length
                       w.put(127, 7);   // 138 zeros for an alphabet of 40
                   })});
    // An 8 x 8 image whose predictor data (2 x 2) starts with a copy or
    // copies past its end.
    const auto predictor = [](std::initializer_list<std::pair<int, int>> green, int distance_symbol,
                              const std::vector<std::pair<std::uint32_t, int>>& pixel_bits) {
        BitWriter w;
        put_vp8l_header(w, 8, 8);
        w.put(1, 1);
        w.put(0, 2);  // predictor
        w.put(0, 3);  // blocks of 4 x 4
        w.put(0, 1);  // no colour cache
        put_normal_code(w, lengths_of(GREEN_ALPHABET, green));
        for (int c = 0; c < 3; ++c) put_single_symbol_code(w, 0);
        put_single_symbol_code(w, distance_symbol);
        for (auto [code, length] : pixel_bits) w.put_code(code, length);
        return w.bytes();
    };
    // Green 256 is a copy of one pixel; distance code 1 is the pixel above
    // (two back in a row of two).
    out.push_back({"a back-reference before the first pixel", predictor({{0, 1}, {256, 1}}, 0, {{1, 1}})});
    // A literal, then green 259 copies four pixels from distance code 2 (the
    // pixel to the left): three are left.
    out.push_back({"a back-reference past the last pixel", predictor({{0, 1}, {259, 1}}, 1, {{0, 1}, {1, 1}})});
    return out;
}

// ---- other formats -------------------------------------------------------------------------

// An uncompressed true-colour TGA of 2 × 2 (TGA has no signature at all).
Bytes tga_body() {
    Bytes s(18, '\0');
    s[2] = 2;   // uncompressed true colour
    s[12] = 2;  // width
    s[14] = 2;  // height
    s[16] = 24;
    s += Bytes(12, '\x7F');
    s += Bytes(8, '\0');  // to the smallest body the download accepts
    return s;
}

Bytes bmp_body() {
    Bytes s("BM", 2);
    s += Bytes("\x46\x00\x00\x00\x00\x00\x00\x00\x36\x00\x00\x00\x28\x00\x00\x00\x02\x00\x00\x00\x02\x00\x00\x00"
               "\x01\x00\x18\x00\x00\x00\x00\x00\x10\x00\x00\x00\x13\x0B\x00\x00\x13\x0B\x00\x00\x00\x00\x00\x00"
               "\x00\x00\x00\x00",
               52);
    s += Bytes(16, '\x40');
    return s;
}

}  // namespace vorna::test
