// Image fixtures for the avatar decoder tests, made by the formats' own
// encoders (libjpeg, giflib, libwebp, zlib) or byte by byte.
#include "avatar_fixtures.h"

#include <cstdio>  // jpeglib.h needs FILE

#include <gif_lib.h>
#include <jpeglib.h>
#include <webp/encode.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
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
    for (int i = 0; i < w * h; ++i) img.pixels.insert(img.pixels.end(), {r, g, b, a});
    return img;
}

// Every pixel different, so a decoder that mixes up rows or channels shows.
RgbaImage gradient(int w, int h, bool with_alpha) {
    RgbaImage img;
    img.width = w;
    img.height = h;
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

Bytes png_of(const RgbaImage& img) {
    Bytes raw;
    for (int y = 0; y < img.height; ++y) {
        raw.push_back(0);  // no filter
        raw.append(reinterpret_cast<const char*>(img.pixels.data()) + static_cast<std::size_t>(y) * img.width * 4,
                   static_cast<std::size_t>(img.width) * 4);
    }
    return png_start(img.width, img.height) + chunk("IDAT", zlib_of(raw)) + chunk("IEND", "");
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
    c.in_color_space = JCS_EXT_RGBA;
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
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(img.pixels.data() + static_cast<std::size_t>(c.next_scanline) * img.width * 4);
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
