// Decodes one image file as the avatar job does (decode_avatar) and prints
// how much this process's peak memory grew while it ran:
//   avatar_memory_probe FILE [WARM_UP_FILE]
// WARM_UP_FILE is decoded first and brings in the decoders' code and their
// one-time tables, so that the growth is what FILE itself costs. One line
// on standard output:
//   resident_growth=N committed_growth=N result=ok WxH
//   resident_growth=N committed_growth=N result=error TEXT
// (bytes; process_memory_peaks tells what each peak is on each system).
// Exit code 0 when it measured, 2 when it could not.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "image/avatar_image.h"
#include "platform/system.h"

namespace {

bool read_file(const char* path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

vorna::Result<vorna::RgbaImage> decode(const std::string& bytes) {
    return vorna::decode_avatar(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: avatar_memory_probe FILE [WARM_UP_FILE]\n");
        return 2;
    }
    std::string bytes, warm_up;
    if (!read_file(argv[1], bytes) || (argc == 3 && !read_file(argv[2], warm_up))) {
        std::fprintf(stderr, "avatar_memory_probe: cannot read the files\n");
        return 2;
    }
    if (argc == 3) (void)decode(warm_up);
    const auto before = vorna::process_memory_peaks();
    const auto result = decode(bytes);
    const auto after = vorna::process_memory_peaks();
    if (!before || !after) {
        std::fprintf(stderr, "avatar_memory_probe: the system tells no peak memory\n");
        return 2;
    }
    const auto growth = [](std::uint64_t from, std::uint64_t to) {
        return static_cast<unsigned long long>(to > from ? to - from : 0);
    };
    std::printf("resident_growth=%llu committed_growth=%llu ", growth(before->resident, after->resident),
                growth(before->committed, after->committed));
    if (result) {
        std::printf("result=ok %dx%d\n", result->width, result->height);
    } else {
        std::printf("result=error %s\n", result.error().c_str());
    }
    return 0;
}
