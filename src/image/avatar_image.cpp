// Avatar decoding with libpng, libjpeg-turbo, giflib and libwebp under fixed
// bounds, and the area-average downscale.
//
// libpng and libjpeg report errors by longjmp: each decoder runs its library
// calls in a small function that holds no object with a destructor, and
// everything with one (the output pixels) lives in its caller.
#include "image/avatar_image.h"

#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE
#include <cstdlib>
#include <cstring>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <webp/decode.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <optional>
#include <string>

#include "image/webp_lossless_header.h"

namespace vorna {
namespace {

constexpr std::uint8_t PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

std::string side_text(std::uint64_t width, std::uint64_t height) {
    return std::to_string(width) + " x " + std::to_string(height);
}

constexpr const char* OUT_OF_MEMORY = "image decode: out of memory";

// The output pixels, transparent black, for a size that has passed
// check_image_side. Throws nothing, so the decoders' C callbacks can call it.
bool allocate_pixels(RgbaImage& image, std::uint64_t width, std::uint64_t height) noexcept {
    image.width = static_cast<int>(width);
    image.height = static_cast<int>(height);
    try {
        image.pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, 0);
    } catch (...) {
        return false;
    }
    return true;
}

// The output, allocated once the declared size has passed check_image_side.
Result<RgbaImage> blank_image(std::uint64_t width, std::uint64_t height) {
    if (auto ok = check_image_side(width, height); !ok) return Error{ok.error()};
    RgbaImage image;
    if (!allocate_pixels(image, width, height)) return make_error(OUT_OF_MEMORY);
    return image;
}

// Where a decoder that scales while it decodes (JPEG, WebP) is to aim: the
// image fitted into fit_side × fit_side, or nothing where the image is to be
// decoded whole. That is so where it needs no fitting, and where a side is
// under 16 px: that side lies within one JPEG block (16 px where the colour
// is subsampled), whose smaller scales mix the encoder's padding into every
// pixel, while the whole image (at most 15 × 4096) is small.
std::optional<std::pair<int, int>> scaled_target(std::uint64_t width, std::uint64_t height, int fit_side) {
    constexpr std::uint64_t SMALLEST_SCALED_SIDE = 16;
    if (fit_side <= 0 || width < SMALLEST_SCALED_SIDE || height < SMALLEST_SCALED_SIDE) return std::nullopt;
    const auto fitted = fit_size(static_cast<int>(width), static_cast<int>(height), fit_side);
    if (static_cast<std::uint64_t>(fitted.first) == width && static_cast<std::uint64_t>(fitted.second) == height) {
        return std::nullopt;
    }
    return fitted;
}

// What an image decoded at a smaller scale stands for: the image's own
// size, and how many of the decoded columns and rows it covers. A JPEG
// decoded at M/8 covers width × M / 8 columns: the decoder rounds a last
// block column that is partly beyond the image's edge up to a whole pixel.
struct DecodedFrom {
    int width = 0;
    int height = 0;
    double columns = 0;
    double rows = 0;
};

std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// ---- PNG (libpng, progressive reader) ---------------------------------------
//
// The progressive reader inflates only as far as the rows need and stops at
// the first byte of image data beyond them, which is an error here; the
// sequential reader would inflate the rest of the stream to look at it. Every
// allocation libpng makes goes through png_budget_alloc and counts against
// the budget.

struct PngRun {
    RgbaImage* image = nullptr;  // the output, allocated by the info callback
    png_uint_32 width = 0;       // the size the header chunk declares
    png_uint_32 height = 0;
    std::size_t used = 0;  // libpng's live allocations, in bytes
    bool interlaced = false;
    bool out_of_memory = false;
    bool rows_done = false;
    bool ended = false;
    char message[200] = {};
};

// Each block carries its size in front, so the free hook can give it back.
constexpr std::size_t BLOCK_HEADER = alignof(std::max_align_t) > sizeof(std::size_t) ? alignof(std::max_align_t)
                                                                                    : sizeof(std::size_t);

png_voidp png_budget_alloc(png_structp png, png_alloc_size_t size) {
    auto* run = static_cast<PngRun*>(png_get_mem_ptr(png));
    if (size > DECODE_MEMORY_BUDGET || run->used + size + BLOCK_HEADER > DECODE_MEMORY_BUDGET) return nullptr;
    void* block = std::malloc(size + BLOCK_HEADER);
    if (block == nullptr) return nullptr;
    const std::size_t total = size + BLOCK_HEADER;
    std::memcpy(block, &total, sizeof total);
    run->used += total;
    return static_cast<char*>(block) + BLOCK_HEADER;
}

void png_budget_free(png_structp png, png_voidp ptr) {
    if (ptr == nullptr) return;
    auto* run = static_cast<PngRun*>(png_get_mem_ptr(png));
    char* block = static_cast<char*>(ptr) - BLOCK_HEADER;
    std::size_t total = 0;
    std::memcpy(&total, block, sizeof total);
    run->used -= total;
    std::free(block);
}

void png_fail(png_structp png, png_const_charp message) {
    auto* run = static_cast<PngRun*>(png_get_error_ptr(png));
    std::snprintf(run->message, sizeof run->message, "%s", message ? message : "unreadable PNG image");
    png_longjmp(png, 1);
}

// Warnings mean damaged or surplus data (extra image data, a bad checksum):
// errors here.
void png_warn(png_structp png, png_const_charp message) { png_fail(png, message); }

void png_on_info(png_structp png, png_infop info) {
    auto* run = static_cast<PngRun*>(png_get_progressive_ptr(png));
    png_uint_32 width = 0, height = 0;
    int depth = 0, colour = 0, interlace = 0;
    png_get_IHDR(png, info, &width, &height, &depth, &colour, &interlace, nullptr, nullptr);
    if (width != run->width || height != run->height) png_error(png, "header size changed");
    if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colour == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    if (depth == 16) png_set_strip_16(png);
    if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    run->interlaced = interlace == PNG_INTERLACE_ADAM7;
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != static_cast<std::size_t>(width) * 4) png_error(png, "unexpected row layout");
    // libpng calls this at the first image data, with the header chunk and
    // its checksum read: only now is the output worth its memory.
    if (!allocate_pixels(*run->image, width, height)) {
        run->out_of_memory = true;
        png_error(png, "out of memory");
    }
}

void png_on_row(png_structp png, png_bytep row, png_uint_32 number, int pass) {
    auto* run = static_cast<PngRun*>(png_get_progressive_ptr(png));
    if (run->rows_done) png_error(png, "image data beyond its rows");
    if (number >= run->height) png_error(png, "row outside the image");
    png_progressive_combine_row(png, run->image->pixels.data() + static_cast<std::size_t>(number) * run->width * 4,
                                row);
    // The last row of the last pass. With interlace handling the reader
    // hands over every row of each pass, and pass 6 always comes (rows that
    // an empty pass or a short image leave out come as null rows), so an
    // interlaced image ends with pass 6 whatever its size.
    const int last_pass = run->interlaced ? 6 : 0;
    if (number + 1 == run->height && pass == last_pass) run->rows_done = true;
}

void png_on_end(png_structp png, png_infop) {
    static_cast<PngRun*>(png_get_progressive_ptr(png))->ended = true;
}

// Ancillary chunks that do not change the pixels are skipped unread, so no
// text, profile or other side data is inflated or kept.
constexpr png_byte PNG_SKIPPED_CHUNKS[] = "bKGD\0cHRM\0eXIf\0gAMA\0hIST\0iCCP\0iTXt\0oFFs\0pCAL\0pHYs\0"
                                          "sBIT\0sCAL\0sPLT\0sRGB\0tEXt\0tIME\0zTXt";

bool run_png(const std::uint8_t* data, std::size_t size, PngRun* run) {
    png_structp png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, run, png_fail, png_warn, run,
                                               png_budget_alloc, png_budget_free);
    if (png == nullptr) return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_user_limits(png, MAX_IMAGE_SIDE, MAX_IMAGE_SIDE);
    png_set_chunk_cache_max(png, 64);
    png_set_chunk_malloc_max(png, 1u << 20);
    png_set_benign_errors(png, 0);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, PNG_SKIPPED_CHUNKS,
                                static_cast<int>(sizeof PNG_SKIPPED_CHUNKS / 5));
    png_set_progressive_read_fn(png, run, png_on_info, png_on_row, png_on_end);
    png_process_data(png, info, const_cast<png_bytep>(data), size);
    if (!run->ended) png_error(png, run->rows_done ? "no end chunk" : "the image data ends early");
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

Result<RgbaImage> decode_png(const std::uint8_t* data, std::size_t size) {
    // The header chunk comes first; its size is checked before libpng runs.
    if (size < 33 || std::memcmp(data + 12, "IHDR", 4) != 0) return make_error("image decode: not a readable PNG image");
    const std::uint32_t width = be32(data + 16);
    const std::uint32_t height = be32(data + 20);
    if (auto ok = check_image_side(width, height); !ok) return Error{ok.error()};
    RgbaImage image;
    PngRun run;
    run.image = &image;
    run.width = width;
    run.height = height;
    if (!run_png(data, size, &run)) {
        if (run.out_of_memory) return make_error(OUT_OF_MEMORY);
        return make_error(std::string("image decode: PNG: ") + run.message);
    }
    return image;
}

// ---- JPEG (libjpeg-turbo) -----------------------------------------------------
//
// Warnings (corrupt data, a file that ends early) are errors here. The memory
// manager's limit covers the coefficient buffers of multi-scan images, and the
// progress hook refuses more than MAX_JPEG_SCANS scans.

struct JpegRun {
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    jpeg_progress_mgr progress{};
    std::jmp_buf jump{};
    char message[JMSG_LENGTH_MAX] = {};
    bool created = false;

    ~JpegRun() {
        if (created) jpeg_destroy_decompress(&info);
    }
};

JpegRun* jpeg_run_of(j_common_ptr c) { return reinterpret_cast<JpegRun*>(c->client_data); }

[[noreturn]] void jpeg_fail(j_common_ptr c) {
    JpegRun* run = jpeg_run_of(c);
    (*c->err->format_message)(c, run->message);
    std::longjmp(run->jump, 1);
}

void jpeg_note(j_common_ptr c, int level) {
    if (level < 0) jpeg_fail(c);  // a warning; trace messages (level >= 0) are dropped
}

void jpeg_on_progress(j_common_ptr c) {
    auto* d = reinterpret_cast<j_decompress_ptr>(c);
    if (d->input_scan_number > MAX_JPEG_SCANS) {
        JpegRun* run = jpeg_run_of(c);
        std::snprintf(run->message, sizeof run->message, "more than %d scans", MAX_JPEG_SCANS);
        std::longjmp(run->jump, 1);
    }
}

bool jpeg_read_size(JpegRun* run, const std::uint8_t* data, std::size_t size) {
    if (setjmp(run->jump)) return false;
    run->info.err = jpeg_std_error(&run->errors);
    run->errors.error_exit = jpeg_fail;
    run->errors.emit_message = jpeg_note;
    jpeg_create_decompress(&run->info);
    run->created = true;
    run->info.client_data = run;
    run->info.mem->max_memory_to_use = static_cast<long>(DECODE_MEMORY_BUDGET);
    run->progress.progress_monitor = jpeg_on_progress;
    run->info.progress = &run->progress;
    jpeg_mem_src(&run->info, data, static_cast<unsigned long>(size));
    return jpeg_read_header(&run->info, TRUE) == JPEG_HEADER_OK;
}

// The smallest of the scales 1/8, 2/8 and 4/8 at which the image still
// covers want_width × want_height whole pixels (width × M / 8 at least
// want_width, and the same for the height), else 8/8: libjpeg-turbo then
// decodes straight to that size, and the area average does the rest. Its
// output size is rounded up, but a last block partly beyond the image's
// edge gives a pixel that is partly the encoder's padding, so only what the
// image covers counts. The scales between (3/8, 5/8, 6/8, 7/8) are left
// out: their IDCTs ring at a sharp line (a coloured frame's edge comes out
// up to 32 levels off), and they would serve only images of about 512 px a
// side or less, for which the next larger scale costs next to nothing.
bool jpeg_choose_scale(JpegRun* run, unsigned want_width, unsigned want_height) {
    if (setjmp(run->jump)) return false;
    jpeg_decompress_struct& info = run->info;
    const std::uint64_t width = info.image_width;
    const std::uint64_t height = info.image_height;
    unsigned m = 1;
    while (m < 8 && (width * m < 8u * std::uint64_t{want_width} || height * m < 8u * std::uint64_t{want_height})) {
        m *= 2;
    }
    info.scale_num = m;
    info.scale_denom = 8;
    jpeg_calc_output_dimensions(&info);
    return true;
}

bool jpeg_read_pixels(JpegRun* run, std::uint8_t* pixels, unsigned width, unsigned height) {
    if (setjmp(run->jump)) return false;
    jpeg_decompress_struct& info = run->info;
    const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
    jpeg_start_decompress(&info);
    if (info.output_width != width || info.output_height != height || info.output_components != 4) {
        std::snprintf(run->message, sizeof run->message, "unexpected output layout");
        return false;
    }
    const std::size_t stride = static_cast<std::size_t>(info.output_width) * 4;
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = pixels + static_cast<std::size_t>(info.output_scanline) * stride;
        if (jpeg_read_scanlines(&info, &row, 1) != 1) return false;
        if (cmyk) {
            // Adobe writes CMYK inverted; either way the ink is multiplied out.
            for (std::size_t x = 0; x < stride; x += 4) {
                unsigned c = row[x], m = row[x + 1], y = row[x + 2], k = row[x + 3];
                if (!info.saw_Adobe_marker) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
                row[x] = static_cast<std::uint8_t>((c * k + 127) / 255);
                row[x + 1] = static_cast<std::uint8_t>((m * k + 127) / 255);
                row[x + 2] = static_cast<std::uint8_t>((y * k + 127) / 255);
                row[x + 3] = 255;
            }
        }
    }
    jpeg_finish_decompress(&info);
    return true;
}

Result<RgbaImage> decode_jpeg(const std::uint8_t* data, std::size_t size, int fit_side, DecodedFrom* from) {
    JpegRun run;
    if (!jpeg_read_size(&run, data, size)) {
        return make_error(std::string("image decode: JPEG: ") + (run.message[0] ? run.message : "no image header"));
    }
    const JDIMENSION width = run.info.image_width;
    const JDIMENSION height = run.info.image_height;
    if (auto ok = check_image_side(width, height); !ok) return Error{ok.error()};
    JDIMENSION out_width = width, out_height = height;
    if (const auto target = scaled_target(width, height, fit_side)) {
        const auto [fit_width, fit_height] = *target;
        if (!jpeg_choose_scale(&run, static_cast<unsigned>(fit_width), static_cast<unsigned>(fit_height))) {
            return make_error(std::string("image decode: JPEG: ") + (run.message[0] ? run.message : "unreadable"));
        }
        out_width = run.info.output_width;
        out_height = run.info.output_height;
        const double scale = static_cast<double>(run.info.scale_num) / run.info.scale_denom;
        *from = {static_cast<int>(width), static_cast<int>(height), width * scale, height * scale};
    }
    auto image = blank_image(out_width, out_height);
    if (!image) return image;
    if (!jpeg_read_pixels(&run, image->pixels.data(), out_width, out_height)) {
        return make_error(std::string("image decode: JPEG: ") + (run.message[0] ? run.message : "unreadable"));
    }
    return image;
}

// ---- GIF (giflib), the first frame ----------------------------------------------
//
// Only records up to the first image are read: later frames are never
// decoded. The frame must lie inside the logical screen, so the work is
// bounded by the checked size. giflib's own memory is a fixed few tens of
// kilobytes (its LZW tables and the colour maps).

struct GifInput {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at;
};

int gif_read(GifFileType* gif, GifByteType* out, int wanted) {
    auto* in = static_cast<GifInput*>(gif->UserData);
    const std::size_t n = std::min(static_cast<std::size_t>(std::max(wanted, 0)), in->size - in->at);
    std::memcpy(out, in->data + in->at, n);
    in->at += n;
    return static_cast<int>(n);
}

struct GifCloser {
    GifFileType* gif;
    ~GifCloser() {
        if (gif != nullptr) DGifCloseFile(gif, nullptr);
    }
};

Result<RgbaImage> decode_gif(const std::uint8_t* data, std::size_t size) {
    GifInput input{data, size, 0};
    int why = 0;
    GifCloser file{DGifOpen(&input, gif_read, &why)};
    GifFileType* gif = file.gif;
    const auto failed = [&](const char* what) {
        const char* detail = gif != nullptr ? GifErrorString(gif->Error) : GifErrorString(why);
        return make_error(std::string("image decode: GIF: ") + what + (detail ? std::string(" (") + detail + ")" : ""));
    };
    if (gif == nullptr) return failed("no screen header");
    const auto screen_width = static_cast<std::uint64_t>(std::max(gif->SWidth, 0));
    const auto screen_height = static_cast<std::uint64_t>(std::max(gif->SHeight, 0));
    if (auto ok = check_image_side(screen_width, screen_height); !ok) return Error{ok.error()};

    int transparent = -1;
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif, &type) != GIF_OK) return failed("unreadable record");
        if (type == TERMINATE_RECORD_TYPE) return failed("no image");
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif, &code, &block) != GIF_OK) return failed("unreadable extension");
            if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4) {
                transparent = (block[1] & 0x01) ? block[4] : -1;
            }
            while (block != nullptr) {
                if (DGifGetExtensionNext(gif, &block) != GIF_OK) return failed("unreadable extension");
            }
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE) return failed("unknown record");
        if (DGifGetImageDesc(gif) != GIF_OK) return failed("unreadable image descriptor");
        break;
    }

    const GifImageDesc& desc = gif->Image;
    if (desc.Left < 0 || desc.Top < 0 || desc.Width <= 0 || desc.Height <= 0 ||
        static_cast<std::uint64_t>(desc.Left) + static_cast<std::uint64_t>(desc.Width) > screen_width ||
        static_cast<std::uint64_t>(desc.Top) + static_cast<std::uint64_t>(desc.Height) > screen_height) {
        return make_error("image decode: GIF: the frame lies outside the screen");
    }
    const ColorMapObject* map = desc.ColorMap != nullptr ? desc.ColorMap : gif->SColorMap;
    if (map == nullptr || map->Colors == nullptr) return make_error("image decode: GIF: no colour table");

    // The output comes once the first line has decoded: a frame header that
    // claims a large screen with no data behind it costs no pixel memory.
    RgbaImage image;
    bool allocated = false;
    std::vector<GifPixelType> line(static_cast<std::size_t>(desc.Width));
    // Interlaced frames send every 8th row from 0, every 8th from 4, every
    // 4th from 2, then every 2nd from 1.
    constexpr int FIRST[4] = {0, 4, 2, 1};
    constexpr int STEP[4] = {8, 8, 4, 2};
    const int passes = desc.Interlace ? 4 : 1;
    for (int pass = 0; pass < passes; ++pass) {
        const int first = desc.Interlace ? FIRST[pass] : 0;
        const int step = desc.Interlace ? STEP[pass] : 1;
        for (int y = first; y < desc.Height; y += step) {
            if (DGifGetLine(gif, line.data(), desc.Width) != GIF_OK) return failed("unreadable image data");
            if (!allocated) {
                if (!allocate_pixels(image, screen_width, screen_height)) return make_error(OUT_OF_MEMORY);
                allocated = true;
            }
            std::uint8_t* out = image.pixels.data() +
                                (static_cast<std::size_t>(desc.Top + y) * static_cast<std::size_t>(image.width) +
                                 static_cast<std::size_t>(desc.Left)) * 4;
            for (int x = 0; x < desc.Width; ++x, out += 4) {
                const int index = line[static_cast<std::size_t>(x)];
                if (index == transparent) continue;  // stays transparent black
                if (index >= map->ColorCount) return make_error("image decode: GIF: colour outside its table");
                const GifColorType& c = map->Colors[index];
                out[0] = c.Red;
                out[1] = c.Green;
                out[2] = c.Blue;
                out[3] = 255;
            }
        }
    }
    return image;
}

// ---- WebP (libwebp) -----------------------------------------------------------
//
// libwebp decodes into our output buffer and takes no allocator, so what it
// will allocate is counted from the file before it runs, by its own rules
// (webp_lossless_header.h, webp_working_memory): its records and small
// tables; a lossless image's pixels (32 bits each at the width after pixel
// bundling) and what its header names (above all one set of Huffman tables
// for each group its entropy image names); a lossy image's macroblock rows,
// with an ALPH chunk two alpha planes of a byte a pixel and what the last
// ALPH chunk's lossless stream takes (its pixels at 8 or 32 bits, its
// header). The header reader's own work is capped too: no stream of a
// 4096 x 4096 image has subimages of more pixels than WEBP_SUBIMAGE_PIXEL_CAP
// (predictor and cross-colour data and an entropy image at one pixel per
// 4 x 4 block, a colour map of 256).
constexpr std::uint64_t WEBP_SUBIMAGE_PIXEL_CAP =
    3 * std::uint64_t{MAX_IMAGE_SIDE / 4} * std::uint64_t{MAX_IMAGE_SIDE / 4} + 256;
constexpr const char* WEBP_OVER_BUDGET = "image decode: WebP: needs more working memory than allowed";
constexpr const char* WEBP_UNREADABLE = "image decode: WebP: unreadable image data";

// libwebp's working memory for the file, or the error that refuses it.
Result<std::uint64_t> webp_working_bytes(const std::uint8_t* data, std::size_t size, std::uint64_t width,
                                         std::uint64_t height) {
    const WebpWorkingMemory memory =
        webp_working_memory({data, size}, static_cast<int>(width), static_cast<int>(height),
                            {.bytes = DECODE_MEMORY_BUDGET, .subimage_pixels = WEBP_SUBIMAGE_PIXEL_CAP});
    switch (memory.status) {
        case LosslessHeaderStatus::Ok: return memory.bytes;
        case LosslessHeaderStatus::OverLimit: return make_error(WEBP_OVER_BUDGET);
        case LosslessHeaderStatus::Unreadable:
        case LosslessHeaderStatus::OverWork: break;
    }
    return make_error(WEBP_UNREADABLE);
}

// The size libwebp decodes an image to that is to be fitted into fit_side
// (0: whole). libwebp scales while it decodes, with an area average of its
// own, so this is the fitted size itself, where that is at most half the
// image (rounded up) both ways: a lossy image's colour planes are half its
// size, and libwebp 1.2.4's rescaler gives wrong colours where it enlarges
// a plane one pixel wide. A lossy image of odd width or height comes whole
// too: its colour planes' last column or row stands for one pixel of the
// image, and the rescaler counts it as two, which colours the avatar's
// edge with it. Other images come whole where they need no fitting or a
// side is under 16 px (scaled_target). The rescaler's rows (a few KiB at
// 128 wide) are within WEBP_FIXED_BYTES; what libwebp allocates for the
// stream is the same at any output size.
std::pair<int, int> webp_decoded_size(int width, int height, bool lossy, int fit_side) {
    const auto target = scaled_target(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height), fit_side);
    if (!target || (lossy && (width % 2 != 0 || height % 2 != 0))) return {width, height};
    const auto [fit_width, fit_height] = *target;
    if (fit_width > (width + 1) / 2 || fit_height > (height + 1) / 2) return {width, height};
    return {fit_width, fit_height};
}

Result<RgbaImage> decode_webp(const std::uint8_t* data, std::size_t size, int fit_side) {
    WebPBitstreamFeatures features{};
    if (WebPGetFeatures(data, size, &features) != VP8_STATUS_OK) {
        return make_error("image decode: WebP: no readable header");
    }
    if (auto ok = check_image_side(static_cast<std::uint64_t>(std::max(features.width, 0)),
                             static_cast<std::uint64_t>(std::max(features.height, 0)));
        !ok) {
        return Error{ok.error()};
    }
    if (features.has_animation) return make_error("image decode: WebP: animated images are not read");
    const auto width = static_cast<std::uint64_t>(features.width);
    const auto height = static_cast<std::uint64_t>(features.height);
    if (auto bytes = webp_working_bytes(data, size, width, height); !bytes) return Error{bytes.error()};
    // A lossy image's colour is held in half-size planes; a lossless one
    // (format 2) has none.
    const bool lossy = features.format != 2;
    const auto [out_width, out_height] = webp_decoded_size(features.width, features.height, lossy, fit_side);
    auto image = blank_image(static_cast<std::uint64_t>(out_width), static_cast<std::uint64_t>(out_height));
    if (!image) return image;

    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) return make_error("image decode: WebP: decoder unavailable");
    config.output.colorspace = MODE_RGBA;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = image->pixels.data();
    config.output.u.RGBA.stride = image->width * 4;
    config.output.u.RGBA.size = image->pixels.size();
    if (out_width != features.width || out_height != features.height) {
        config.options.use_scaling = 1;
        config.options.scaled_width = out_width;
        config.options.scaled_height = out_height;
    }
    const VP8StatusCode status = WebPDecode(data, size, &config);
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK) return make_error(WEBP_UNREADABLE);
    return image;
}

// ---- downscale ------------------------------------------------------------------

// The source columns (or rows) one target column covers and by how much:
// target i covers [i * scale, (i + 1) * scale) of the source.
struct Span {
    int first = 0;
    std::vector<float> weights;  // for source first, first + 1, …
};

// `covered` is how much of the source's `source` pixels the image spans
// (source, or less when its last pixel stands for only part of one).
std::vector<Span> spans(int source, double covered, int target) {
    std::vector<Span> out(static_cast<std::size_t>(target));
    const double scale = covered / static_cast<double>(target);
    for (int i = 0; i < target; ++i) {
        const double lo = i * scale;
        const double hi = std::min(covered, (i + 1) * scale);
        Span& s = out[static_cast<std::size_t>(i)];
        s.first = static_cast<int>(std::floor(lo));
        for (int k = s.first; k < source && k < hi; ++k) {
            const double cover = std::min(hi, k + 1.0) - std::max(lo, static_cast<double>(k));
            if (cover > 0) s.weights.push_back(static_cast<float>(cover / scale));
        }
    }
    return out;
}

// The image shrunk to tw × th, each target pixel the average of the source
// pixels it covers, weighted by the covered area. The image stands for
// `columns` × `rows` of its pixels, counted from its top left: all of them,
// or less where its last column or row covers only part of a pixel's width.
RgbaImage area_average(const RgbaImage& image, int tw, int th, double columns_covered, double rows_covered) {
    const std::vector<Span> columns = spans(image.width, columns_covered, tw);
    const std::vector<Span> rows = spans(image.height, rows_covered, th);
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

// The image, decoded whole (fit_side 0) or, where its decoder scales while
// it decodes (JPEG, WebP), at the smallest size it offers that is still at
// least the image fitted into fit_side × fit_side. PNG and GIF come whole.
// `from` tells what a smaller image stands for; it is left as it is for an
// image decoded whole.
Result<RgbaImage> decode_image(const std::uint8_t* data, std::size_t size, int fit_side, DecodedFrom* from) {
    try {
        switch (image_format_of(data, size)) {
            case ImageFormat::Png: return decode_png(data, size);
            case ImageFormat::Jpeg: return decode_jpeg(data, size, fit_side, from);
            case ImageFormat::Gif: return decode_gif(data, size);
            case ImageFormat::WebP: return decode_webp(data, size, fit_side);
            case ImageFormat::Unknown: break;
        }
    } catch (const std::bad_alloc&) {
        return make_error("image decode: out of memory");
    }
    return make_error("image decode: not a PNG, JPEG, GIF or WebP image");
}

}  // namespace

Result<void> check_image_side(std::uint64_t width, std::uint64_t height) {
    if (width > static_cast<std::uint64_t>(MAX_IMAGE_SIDE) || height > static_cast<std::uint64_t>(MAX_IMAGE_SIDE)) {
        return make_error("image decode: " + side_text(width, height) + " is larger than 4096 x 4096");
    }
    if (width == 0 || height == 0) return make_error("image decode: no pixels");
    return {};
}

ImageFormat image_format_of(const std::uint8_t* data, std::size_t size) {
    if (data == nullptr) return ImageFormat::Unknown;
    if (size >= 8 && std::memcmp(data, PNG_SIGNATURE, 8) == 0) return ImageFormat::Png;
    if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) return ImageFormat::Jpeg;
    if (size >= 6 && (std::memcmp(data, "GIF87a", 6) == 0 || std::memcmp(data, "GIF89a", 6) == 0)) {
        return ImageFormat::Gif;
    }
    if (size >= 12 && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "WEBP", 4) == 0) {
        return ImageFormat::WebP;
    }
    return ImageFormat::Unknown;
}

Result<RgbaImage> decode_untrusted_image(const std::uint8_t* data, std::size_t size) {
    DecodedFrom whole;
    return decode_image(data, size, 0, &whole);
}

Result<RgbaImage> decode_avatar(const std::uint8_t* data, std::size_t size) {
    DecodedFrom from;
    auto image = decode_image(data, size, AVATAR_MAX_SIDE, &from);
    if (!image) return image;
    if (from.width == 0) {  // decoded whole
        from = {image->width, image->height, static_cast<double>(image->width), static_cast<double>(image->height)};
    }
    const auto [width, height] = fit_size(from.width, from.height, AVATAR_MAX_SIDE);
    if (width == image->width && height == image->height && from.columns == width && from.rows == height) {
        return image;
    }
    try {
        return area_average(*image, width, height, from.columns, from.rows);
    } catch (const std::bad_alloc&) {
        return make_error("image decode: out of memory");
    }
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
    return area_average(image, tw, th, image.width, image.height);
}

}  // namespace vorna
