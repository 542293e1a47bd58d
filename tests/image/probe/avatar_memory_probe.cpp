// Decodes one image file as the avatar job does (decode_avatar) and prints
// how much this process's peak memory grew while it ran:
//   avatar_memory_probe [--libwebp] FILE [WARM_UP_FILE]
// WARM_UP_FILE is decoded first and brings in the decoders' code and their
// one-time tables, so that the growth is what FILE itself costs. With
// --libwebp both are WebP files decoded by libwebp alone (WebPDecode into
// an RGBA output allocated and written before the measurement), so the
// growth is libwebp's own working memory. One line on standard output:
//   resident_growth=N committed_growth=N [webp_charge=N ]result=ok WxH
//   resident_growth=N committed_growth=N [webp_charge=N ]result=error TEXT
// (bytes; process_memory_peaks tells what each peak is on each system).
// webp_charge, for a WebP file whose header declares a size, is what the
// decoder counts libwebp's working memory at (webp_working_memory, read
// whole with no limit), worked out after the measurement.
// Exit code 0 when it measured, 2 when it could not.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <webp/decode.h>

#include "image/avatar_image.h"
#include "image/webp_lossless_header.h"
#include "platform/system.h"

namespace {

bool read_file(const char* path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

const std::uint8_t* data_of(const std::string& bytes) { return reinterpret_cast<const std::uint8_t*>(bytes.data()); }

// libwebp alone: the output comes from `prepare`, before the measurement.
struct LibwebpRun {
    std::vector<std::uint8_t> output;
    int width = 0;
    int height = 0;
    WebPDecoderConfig config{};

    bool prepare(const std::string& bytes) {
        if (!WebPGetInfo(data_of(bytes), bytes.size(), &width, &height) || !WebPInitDecoderConfig(&config)) {
            return false;
        }
        output.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, 1);
        config.output.colorspace = MODE_RGBA;
        config.output.is_external_memory = 1;
        config.output.u.RGBA.rgba = output.data();
        config.output.u.RGBA.stride = width * 4;
        config.output.u.RGBA.size = output.size();
        return true;
    }

    VP8StatusCode decode(const std::string& bytes) {
        const VP8StatusCode status = WebPDecode(data_of(bytes), bytes.size(), &config);
        WebPFreeDecBuffer(&config.output);
        return status;
    }
};

}  // namespace

int main(int argc, char** argv) {
    const bool libwebp_alone = argc > 1 && std::strcmp(argv[1], "--libwebp") == 0;
    const int first = libwebp_alone ? 2 : 1;
    if (argc - first < 1 || argc - first > 2) {
        std::fprintf(stderr, "usage: avatar_memory_probe [--libwebp] FILE [WARM_UP_FILE]\n");
        return 2;
    }
    std::string bytes, warm_up;
    const bool warm = argc - first == 2;
    if (!read_file(argv[first], bytes) || (warm && !read_file(argv[first + 1], warm_up))) {
        std::fprintf(stderr, "avatar_memory_probe: cannot read the files\n");
        return 2;
    }

    std::string result;
    std::optional<vorna::MemoryPeaks> before, after;
    if (libwebp_alone) {
        if (warm) {
            LibwebpRun run;
            if (run.prepare(warm_up)) (void)run.decode(warm_up);
        }
        LibwebpRun run;
        if (!run.prepare(bytes)) {
            std::fprintf(stderr, "avatar_memory_probe: not a WebP file libwebp can size\n");
            return 2;
        }
        before = vorna::process_memory_peaks();
        const VP8StatusCode status = run.decode(bytes);
        after = vorna::process_memory_peaks();
        result = status == VP8_STATUS_OK
                     ? "ok " + std::to_string(run.width) + "x" + std::to_string(run.height)
                     : "error libwebp status " + std::to_string(static_cast<int>(status));
    } else {
        if (warm) (void)vorna::decode_avatar(data_of(warm_up), warm_up.size());
        before = vorna::process_memory_peaks();
        const auto decoded = vorna::decode_avatar(data_of(bytes), bytes.size());
        after = vorna::process_memory_peaks();
        result = decoded ? "ok " + std::to_string(decoded->width) + "x" + std::to_string(decoded->height)
                         : "error " + decoded.error();
    }
    if (!before || !after) {
        std::fprintf(stderr, "avatar_memory_probe: the system tells no peak memory\n");
        return 2;
    }
    const auto growth = [](std::uint64_t from, std::uint64_t to) {
        return static_cast<unsigned long long>(to > from ? to - from : 0);
    };
    std::printf("resident_growth=%llu committed_growth=%llu ", growth(before->resident, after->resident),
                growth(before->committed, after->committed));
    int width = 0, height = 0;
    if (vorna::image_format_of(data_of(bytes), bytes.size()) == vorna::ImageFormat::WebP &&
        WebPGetInfo(data_of(bytes), bytes.size(), &width, &height)) {
        const auto charge = vorna::webp_working_memory({data_of(bytes), bytes.size()}, width, height, {});
        std::printf("webp_charge=%llu ", static_cast<unsigned long long>(charge.bytes));
    }
    std::printf("result=%s\n", result.c_str());
    return 0;
}
